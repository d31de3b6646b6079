// The values of one filter job: built by the driver once per job and lent to every
// part that reads them, so that a process can run several jobs at once.
#pragma once

#include "plistAccess.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <string>

// Producing-filter codes, as the first pass finds them in "%%Creator:".
enum FilterType : int {
    kFilterUnknown = 0,
    kFilterCgpdftops = 1,
    kFilterHpgltops = 2,
    kFilterImagetops = 3,
    kFilterPdftops = 4,
    kFilterPictwpstops = 5,
    kFilterPstops = 6,
    kFilterTexttops = 7,
};

struct FilterJob {
    // Set by the driver before the first pass, read-only after.
    int numOptions = 0;
    cups_option_t* options = nullptr;  // the job's options, owned by the driver
    ppd_file_t* ppd = nullptr;         // marked with its defaults and the job's options
    PsPjlTables tables;                // the customization tables, empty when not loaded
    bool tablesLoaded = false;
    std::string root;      // the root the system's fixed paths live under ("" for "/")
    bool pre105 = false;   // the system is older than 10.5 (bIsPre105System)
    bool spooled = false;  // the job has a second pass (bSpoolSetting)
    // Spool file names, null when the job is not spooled.
    const char* spoolA = nullptr;
    const char* spoolB = nullptr;

    // Found by the first pass; read by the second.
    FilterType producer = kFilterUnknown;
    bool banner = false;  // a banner page job, or a job copied through
    int pageCount = 0;    // page-setup comments counted
};

// Producers of the driver's home platform whose N-up handlers place and turn pages
// and whose documents bring their own page procedures.
inline bool bProducerPlacesPages(FilterType producer) {
    return producer == kFilterCgpdftops || producer == kFilterPictwpstops;
}
