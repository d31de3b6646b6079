// The printer's state reasons and supplies, asked of the printer by SNMP
// (HOST-RESOURCES-MIB and the Printer MIB) whenever PAPPL refreshes its status.
#pragma once

#include "PrinterMib.h"

#include <pappl/pappl.h>

namespace papp {

// The reasons this callback owns: it sets and clears only these, so that reasons
// PAPPL or a job sets stay as they are.
extern const pappl_preason_t kSnmpReasons;

struct StatusReport {
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    int numSupplies = 0;
    pappl_supply_t supplies[PAPPL_MAX_SUPPLY] = {};
};

// What PAPPL is told for what the printer answered: its reasons, and its marker
// supplies (toner, drum, waste toner, ...) with their levels in percent. The input
// trays show only through the media reasons: PAPPL's supply types have none for
// paper.
StatusReport ReportOf(const printermib::Status& status);

// PAPPL's status callback: the printer's host from its device URI (socket:// or
// obrenta-socket://), community "public", SNMPv2c and SNMPv1 for an agent that
// answers v2c with an error. A printer that does not answer is "offline", its last
// known supplies kept. Other devices (file:, usb:) are left alone.
bool bPrinterStatus(pappl_printer_t* printer);

}  // namespace papp
