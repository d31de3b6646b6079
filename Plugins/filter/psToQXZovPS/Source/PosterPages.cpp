#include "PosterPages.h"
#include "SecondPass.h"

#include "Filter_Debug.h"

// PLACEHOLDER: copies the spooled job through until poster tiling exists.
int vConvertPoster(int, cups_option_t*) {
    int r = iCopyThroughSpoolFile();
    if (r != 0) vDebugMessage("[Filter] - <FATAL> can't open input file \n");
    return r;
}
