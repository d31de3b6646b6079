// The obrenta-socket:// device: a raw socket to the printer's port 9100 that first
// wakes the printer. Its open sends the Wake-on-LAN magic packet and returns at once;
// the connection is made by the first write (or read), so the printer wakes while the
// document converts, and PAPPL's printer stays answerable meanwhile (it holds the
// printer's lock while a device opens). The first write retries the connection, and
// repeats the magic packet, until the URI's wait has passed; after that the write
// fails and the job ends aborted, with nothing sent.
#pragma once

#include <pappl/pappl.h>

namespace papp {

// Registers the scheme with PAPPL (once, before the server or a sub-command runs).
void RegisterWakeDeviceScheme();

}  // namespace papp
