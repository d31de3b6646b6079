// What an IPP Everywhere printer must answer besides the driver's own features, where
// PAPPL 1.3.1 leaves it to the driver: rendering intents, preferred attributes,
// overrides, identification, a supply entry before the printer has reported any.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>

namespace papp {

// Adds the printer description attributes PAPPL does not make itself.
void vAddEverywhereAttributes(ipp_t* attrs);

// Identify-Printer: the printer shows a message on its panel.
void vSetIdentify(pappl_pr_driver_data_t* data);

// PAPPL's printer-created callback: the toner as an unknown level until the printer
// reports its own.
void vPrinterCreated(pappl_printer_t* printer, void* data);

// The PJL that puts `message` on the printer's panel: printable ASCII only, no quote,
// at most 16 characters (what the panel shows); "OBRENTA 790" when nothing is left.
// Returns the length written to `out` (always NUL-terminated).
std::size_t PanelMessagePjl(const char* message, char* out, std::size_t size);

}  // namespace papp
