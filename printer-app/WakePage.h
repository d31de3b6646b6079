// The printer's Wake-on-LAN page: the host, port, hardware address and wait of its
// obrenta-socket:// device, linked from the status box of the printer's home page.
#pragma once

#include <pappl/pappl.h>

namespace papp {

// PAPPL's printer-creation callback (also run for printers loaded from the state
// file): adds the page and the link for a printer with an obrenta-socket:// device.
void vAddWakePage(pappl_printer_t* printer);

}  // namespace papp
