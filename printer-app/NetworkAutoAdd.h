// The `autoadd` sub-command, for network printers too. PAPPL 1.3.1's own `autoadd`
// lists USB devices only (papplDeviceList with PAPPL_DEVTYPE_USB), so a 790 on the
// network never reaches the auto-add callback. This one runs PAPPL's USB auto-add,
// then asks PAPPL's SNMP device scheme for the printers that answer a broadcast on
// each interface, and has the server add each one whose IEEE 1284 device ID names
// the model, as PAPPL adds a USB printer: Create-Printer with the driver "auto", so
// that the server's auto-add callback chooses the driver.
#pragma once

#include <cups/cups.h>

namespace papp {

// papplMainloop's sub-command name and callback (pappl_ml_subcmd_cb_t). PAPPL
// 1.3.1 looks for an application's sub-command before its own, so this one is run
// for `autoadd`. Returns the exit status: 0 when every printer it tried to add was
// added (none found is not a failure), 1 when the server could not be reached, a
// file was named or a printer was refused.
inline constexpr const char* kAutoAddSubcommand = "autoadd";
int AutoAddSubcommand(const char* baseName, int numOptions, cups_option_t* options, int numFiles,
                      char** files, void* data);

}  // namespace papp
