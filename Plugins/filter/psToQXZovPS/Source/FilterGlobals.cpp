#include "FilterGlobals.h"

// Defined beside the units that read them (the PostScript fragments, the paper size,
// the rotated placement), so that the library holding those units needs nothing from
// the passes built over it.
ppd_file_t* gPpdFileT = nullptr;
int gFilterType = 0;
int giCupsBanner = 0;
int gPageCount = 0;
