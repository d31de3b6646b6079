#include "BookletPages.h"
#include "SecondPass.h"

#include "Filter_Debug.h"

// PLACEHOLDER: booklet imposition is not built yet; the first phase has nothing to
// prepare and the second copies the job through.
int vConvertBooklet1stPhase(int, cups_option_t*) { return 0; }

// PLACEHOLDER: copies the spooled job through until booklet imposition exists.
int vConvertBooklet2ndPhase(int, cups_option_t*) {
    int r = iCopyThroughSpoolFile();
    if (r != 0) vDebugMessage("[Filter] - <FATAL> can't open input file \n");
    return r;
}

