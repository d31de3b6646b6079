#include "SecondPass.h"

#include "Filter_Debug.h"
#include "SpoolUtil.h"

#include <cstdio>

int iCopyThroughSpoolFile() {
    if (cpSpoolFileAwithPID == nullptr) return -1;
    FILE* in = std::fopen(cpSpoolFileAwithPID, "rbe");
    if (in == nullptr) return -1;
    char line[4096];
    for (;;) {
        std::size_t len = sizeof line;
        if (psgets(line, &len, in) == nullptr) break;
        fwrite_unlocked(line, 1, len, stdout);
    }
    std::fclose(in);
    return 0;
}

// PLACEHOLDER: booklet imposition is not built yet; the first phase has nothing to
// prepare and the second copies the job through.
int vConvertBooklet1stPhase(int, cups_option_t*) { return 0; }

// PLACEHOLDER: copies the spooled job through until booklet imposition exists.
int vConvertBooklet2ndPhase(int, cups_option_t*) {
    int r = iCopyThroughSpoolFile();
    if (r != 0) vDebugMessage("[Filter] - <FATAL> can't open input file \n");
    return r;
}

// PLACEHOLDER: copies the spooled job through until poster tiling exists.
int vConvertPoster(int, cups_option_t*) {
    int r = iCopyThroughSpoolFile();
    if (r != 0) vDebugMessage("[Filter] - <FATAL> can't open input file \n");
    return r;
}

// PLACEHOLDER: copies the spooled job through until cover, interleave and N-up
// placement exist.
int vConvertInsertPage2ndPhase(int, cups_option_t*) {
    int r = iCopyThroughSpoolFile();
    if (r != 0) vDebugMessage("[Filter] - <FATAL> can't open input file \n");
    return r;
}
