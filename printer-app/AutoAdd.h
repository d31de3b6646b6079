// Which driver a printer found by the `autoadd` sub-command or on the Add Printer
// page gets, from the IEEE 1284 device ID it reports. Nothing here knows PAPPL but
// the shape of its auto-add callback, so that the matching is checked without a
// server.
#pragma once

#include <string_view>

namespace papp {

// True when the device ID names this driver's model: MFG (or MANUFACTURER) OBRENTA
// and MDL (or MODEL) 790, the ID the model's PPD gives as *1284DeviceID. Keys and
// values compare without regard to case or surrounding blanks, as printers differ
// in both; other keys (CMD, CLS, ...) and their order do not matter.
bool bIsModelDeviceId(std::string_view deviceId);

// PAPPL's auto-add callback (pappl_pr_autoadd_cb_t): the driver's name for a
// device whose ID names the model, else nullptr (PAPPL then adds no printer).
// Only the device ID is read; the returned name is static.
const char* AutoAddDriver(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                          void* data);

}  // namespace papp
