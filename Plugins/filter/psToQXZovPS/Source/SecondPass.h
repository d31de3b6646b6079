// Second passes over spool file A: they read the spooled first-pass output back and
// write the laid-out job to the job's output. Each returns one of the results below;
// anything but kSecondPassOk means the job was not printed and must be reported.
#pragma once

#include "FilterJob.h"

#include <cstdio>

enum SecondPassResult : int {
    kSecondPassOk = 0,
    kSecondPassNoSpool = -1,       // the spool file could not be opened
    kSecondPassNoMemory = -2,      // the page index or the page chain could not be allocated
    kSecondPassNoSpoolWrite = -3,  // a spool file of the second pass could not be written
};

// Writes spool file A to `out` unchanged.
SecondPassResult iCopyThroughSpoolFile(const FilterJob& job, FILE* out);

// Booklets (BookletPages.cpp): spool file A to spool file B in sheet order, then B
// to `out` two pages to a side.
SecondPassResult vConvertBooklet1stPhase(const FilterJob& job);
SecondPassResult vConvertBooklet2ndPhase(const FilterJob& job, FILE* out);
// Posters (PosterPages.cpp).
SecondPassResult vConvertPoster(const FilterJob& job, FILE* out);

// Covers, interleave sheets and N-up placement (InsertPages.cpp).
SecondPassResult vConvertInsertPage2ndPhase(const FilterJob& job, FILE* out);
