#include "SecondPass.h"

#include "Filter_Debug.h"
#include "SpoolUtil.h"

#include <cstdio>

int iCopyThroughSpoolFile() {
    if (cpSpoolFileAwithPID == nullptr) return -1;
    FILE* in = std::fopen(cpSpoolFileAwithPID, "rbe");
    if (in == nullptr) return -1;
    // Every piece the line reader would return is written unchanged, so the job is
    // copied in blocks: the same bytes in the same order.
    static char block[32 * 1024];
    std::setvbuf(in, nullptr, _IONBF, 0);  // reads go straight into the block
    int result = 0;
    for (;;) {
        std::size_t n = fread_unlocked(block, 1, sizeof block, in);
        if (n > 0) fwrite_unlocked(block, 1, n, stdout);
        if (n < sizeof block) {
            if (std::ferror(in)) result = -1;
            break;
        }
    }
    std::fclose(in);
    return result;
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
