// Second passes over spool file A: they read the spooled first-pass output back and
// write the laid-out job to standard output. Each returns 0, or -1 when it could not
// open its spool file (the job is then lost and must be reported).
#pragma once

#include <cups/cups.h>

// Writes spool file A to standard output unchanged.
int iCopyThroughSpoolFile();

// Layout passes. Until booklet, poster and insert-sheet layout exist, these are
// placeholders that copy the spooled job through unchanged.
int vConvertBooklet1stPhase(int numOptions, cups_option_t* options);
int vConvertBooklet2ndPhase(int numOptions, cups_option_t* options);
int vConvertPoster(int numOptions, cups_option_t* options);
int vConvertInsertPage2ndPhase(int numOptions, cups_option_t* options);
