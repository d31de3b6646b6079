// Process-wide values of one filter job (one job per process).
#pragma once

#include <cups/ppd.h>

// The job's PPD, marked with its defaults and the job's options; null without one.
// Written by the driver, read by the paper-size and media-type code.
extern ppd_file_t* gPpdFileT;
// Producing-filter code: 0 unknown, 1 cgpdftops, 2 hpgltops, 3 imagetops, 4 pdftops,
// 5 pictwpstops, 6 pstops, 7 texttops. Written by the first pass.
extern int gFilterType;
// 1 for a banner page job, or a poster job copied through. First pass and driver.
extern int giCupsBanner;
// Pages counted by the first pass.
extern int gPageCount;
