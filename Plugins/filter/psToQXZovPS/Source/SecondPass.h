// Second passes over spool file A: they read the spooled first-pass output back and
// write the laid-out job to standard output. Each returns one of the results below;
// anything but kSecondPassOk means the job was not printed and must be reported.
#pragma once

#include <cups/cups.h>

enum {
    kSecondPassOk = 0,
    kSecondPassNoSpool = -1,       // the spool file could not be opened
    kSecondPassNoMemory = -2,      // the page index or the page chain could not be allocated
    kSecondPassNoSpoolWrite = -3,  // a spool file of the second pass could not be written
};

// Writes spool file A to standard output unchanged.
int iCopyThroughSpoolFile();

// Booklets (BookletPages.cpp): spool file A to spool file B in sheet order, then B
// to standard output two pages to a side.
int vConvertBooklet1stPhase(int numOptions, cups_option_t* options);
int vConvertBooklet2ndPhase(int numOptions, cups_option_t* options);
// Posters (PosterPages.cpp).
int vConvertPoster(int numOptions, cups_option_t* options);

// Covers, interleave sheets and N-up placement (InsertPages.cpp).
int vConvertInsertPage2ndPhase(int numOptions, cups_option_t* options);
