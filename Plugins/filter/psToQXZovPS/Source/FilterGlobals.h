// Process-wide values of one filter job (one job per process).
#pragma once

#include <cups/ppd.h>

// The job's PPD, marked with its defaults and the job's options; null without one.
// Written by the driver, read by the paper-size and media-type code.
extern ppd_file_t* gPpdFileT;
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
// The job's producing-filter code (FilterType). Written by the first pass.
extern int gFilterType;
// 1 for a banner page job, or a poster job copied through. First pass and driver.
extern int giCupsBanner;
// Pages counted by the first pass.
extern int gPageCount;
