// The driver obrenta_790: what the printer offers (formats, media, sides, vendor
// attributes) and how a job's attributes are read back into PrintSettings.
#pragma once

#include "AppConfig.h"
#include "DriverName.h"
#include "OptionMap.h"

#include <pappl/pappl.h>

namespace papp {

extern const char kDriverDescription[];

// PAPPL's driver callback; `data` is the AppConfig.
bool bDriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                     const char* deviceId, pappl_pr_driver_data_t* driverData, ipp_t** driverAttrs,
                     void* data);

// Reads the job's standard attributes (from PAPPL's options, which carry the
// printer's defaults) and resolves its vendor attributes against the printer's
// defaults and supported values. Returns false when the job asked for a value the
// printer does not support; `rejectedName` then names the attribute.
bool bReadSettings(pappl_job_t* job, const pappl_pr_options_t* options, PrintSettings* settings,
                   std::string* rejectedName);

}  // namespace papp
