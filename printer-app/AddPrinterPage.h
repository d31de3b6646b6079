// The system's Add Printer page (/addprinter), in place of PAPPL's: PAPPL 1.3.1's
// page lists the devices it discovers and, where no avahi daemon runs, aborts the
// whole server while it browses DNS-SD. This one discovers nothing: it takes the
// printer's host name or address, for `socket://` or for `obrenta-socket://` with the
// printer's hardware address for Wake-on-LAN.
#pragma once

#include <pappl/pappl.h>

namespace papp {

void vAddPrinterPage(pappl_system_t* system);

}  // namespace papp
