// The second pass's view of a spool file, on arbitrary bytes: the pieces the reader
// hands out are exactly the line reader's, the page index keeps its invariants, and
// the page copies and the cover/N-up layout run to the end without reading outside
// the file. The first byte chooses the layout's options.
//
// fuzz-link: filtercore pdlcontrol commonutil platform_cf
// fuzz-seeds: tests/corpus
#include "InsertPages.h"
#include "SpoolPages.h"
#include "SpoolUtil.h"

#include <cups/cups.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One temporary file reused for every input.
const std::string& SpoolPath() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz-page-index-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

const char* const kOptionSets[] = {
    "FrontCoverPage=true FrontCoverOption=BlankPrinter",
    "com.apple.print.PrintSettings.PMLayoutRows..n.=2 com.apple.print.PrintSettings.PMLayoutColumns..n.=2 "
    "OHPInterleave=true OHPInterOption=PrintedSingle Rotate180=true",
    "com.apple.print.PrintSettings.PMLayoutRows..n.=1 com.apple.print.PrintSettings.PMLayoutColumns..n.=2 "
    "FrontCoverPage=true FrontCoverOption=PrintedDouble BackCoverPage=true BackCoverOption=PrintedDouble "
    "com.apple.print.PrintSettings.PMBorder..b.=true com.apple.print.PrintSettings.PMBorderType..n.=4",
    "BackCoverPage=true BackCoverOption=PrintedSingle QXDuplex=Duplex Binding=LongEdge "
    "com.apple.print.PrintSettings.PMTotalBeginPages..n.=3",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = SpoolPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The reader's pieces against the line reader's.
    {
        SpoolReader in;
        if (!in.open(path.c_str())) return 0;
        FILE* fp = std::fopen(path.c_str(), "rb");
        char line[4096];
        std::int64_t at = 0;
        for (;;) {
            std::size_t want = sizeof line;
            char* got = psgets(line, &want, fp);
            std::size_t n = 0;
            const char* piece = in.nextPiece(&n);
            if (got == nullptr) {
                if (piece != nullptr) std::abort();
                break;
            }
            if (piece == nullptr || n != want || std::memcmp(piece, line, n) != 0) std::abort();
            at += static_cast<std::int64_t>(n);
            if (in.tell() != at) std::abort();
        }
        std::fclose(fp);
    }

    // The index and its invariants.
    SpoolReader in;
    if (!in.open(path.c_str())) return 0;
    int pageCount = 0;
    std::int64_t* offsets = nullptr;
    std::int64_t headerEnd = 0, pagesCommentPos = 0, setupEnd = 0;
    vSearchPositions(in, &pageCount, &offsets, &headerEnd, &pagesCommentPos, &setupEnd,
                     size > 0 ? data[0] : 0);
    if (offsets == nullptr) return 0;
    const std::int64_t fileSize = static_cast<std::int64_t>(size);
    for (int i = 0; i < pageCount; ++i)
        if (offsets[i] < 0 || offsets[i] >= offsets[i + 1]) std::abort();
    if (offsets[pageCount] > fileSize || setupEnd > offsets[0] || headerEnd > fileSize ||
        pagesCommentPos > fileSize)
        std::abort();

    // Every page copied, in reverse, and the layout of the whole job.
    FILE* sink = std::fopen("/dev/null", "wb");
    int ordinal = 0;
    for (int i = pageCount - 1; i >= 0; --i) vWritePage(i, in, sink, offsets, &ordinal);
    if (ordinal != pageCount) std::abort();
    vWriteTrailer(in, sink, offsets, pageCount);
    std::free(offsets);

    cups_option_t* options = nullptr;
    const char* set =
        kOptionSets[(size > 1 ? data[1] : 0) % (sizeof kOptionSets / sizeof *kOptionSets)];
    int numOptions = cupsParseOptions(set, 0, &options);
    PageInfo records[4] = {};
    const int nup = (size > 1 && data[1] % 4 == 1) ? 4 : (size > 1 && data[1] % 4 == 2) ? 2 : 1;
    for (int i = 0; i < nup; ++i) {
        records[i].pageNo = i;
        records[i].next = i + 1 < nup ? &records[i + 1] : nullptr;
    }
    SpoolReader again;
    FilterJob job;
    job.numOptions = numOptions;
    job.options = options;
    if (again.open(path.c_str())) vRearrangeNupWithoutBooklet(records, again, sink, job);
    cupsFreeOptions(numOptions, options);
    std::fclose(sink);
    return 0;
}
