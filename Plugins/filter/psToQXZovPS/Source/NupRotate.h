// N-up line handlers of the first pass: they strip the producing filter's own
// N-up markup from a spooled copy or turn it in place for 180-degree rotation.
#pragma once

#include <cups/cups.h>

// pictwpstops documents. May clear *echo and write lines of their own.
void vSupportedMainNupAndRotate180Pictwpstops(char* line, char* work, int spoolFlag,
                                              unsigned char* inNupProcSet, unsigned char* echo,
                                              unsigned char* inTrailer, int rotate180,
                                              unsigned char* matrixDone);

// cgpdftops documents. May clear *echo and write lines of their own.
void vSupportedMainNupAndRotate180Cgpdftops(
    int numOptions, cups_option_t* options, char* line, int spoolFlag, unsigned char* echo,
    int rotate180, int layoutNup, unsigned char* sawEp, unsigned char* sawEnd,
    unsigned char* sawRestore, unsigned char* saveSeen, unsigned char* pageCommentNeeded,
    unsigned char* wrapperSeen, unsigned char* pageSeen, unsigned char* inShowpageBlock,
    unsigned char* inFrame, int nupCount, int borderType);
