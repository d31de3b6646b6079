#include "SecondPass.h"

#include "Filter_Debug.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {
constexpr std::size_t kBlock = 32 * 1024;
}  // namespace

SecondPassResult iCopyThroughSpoolFile(const FilterJob& job, FILE* out) {
    if (job.spoolA == nullptr) return kSecondPassNoSpool;
    FILE* in = std::fopen(job.spoolA, "rbe");
    if (in == nullptr) return kSecondPassNoSpool;
    // Every piece the line reader would return is written unchanged, so the job is
    // copied in blocks: the same bytes in the same order.
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
    if (block == nullptr) {
        std::fclose(in);
        return kSecondPassNoMemory;
    }
    std::setvbuf(in, nullptr, _IONBF, 0);  // reads go straight into the block
    SecondPassResult result = kSecondPassOk;
    for (;;) {
        std::size_t n = fread_unlocked(block.get(), 1, kBlock, in);
        if (n > 0) fwrite_unlocked(block.get(), 1, n, out);
        if (n < kBlock) {
            if (std::ferror(in)) result = kSecondPassNoSpool;
            break;
        }
    }
    std::fclose(in);
    return result;
}
