#include "SecondPass.h"

#include "Filter_Debug.h"
#include "SpoolUtil.h"

#include <cstdio>

int iCopyThroughSpoolFile() {
    if (cpSpoolFileAwithPID == nullptr) return kSecondPassNoSpool;
    FILE* in = std::fopen(cpSpoolFileAwithPID, "rbe");
    if (in == nullptr) return kSecondPassNoSpool;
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
