#include "NupRotate.h"

#include "PSUtilNup.h"
#include "SpoolUtil.h"

#include <cstdio>
#include <cstring>

namespace {

// The producers' markup is recognised by fixed texts, searched up to the line's first
// zero byte. A "whole line" is the text and one LF, nothing else: a line that ends
// with CR LF, or carries anything more, is not that line.
bool contains(const char* line, const char* text) { return std::strstr(line, text) != nullptr; }

template <std::size_t N>
bool isLine(const char* line, std::size_t length, const char (&text)[N]) {
    return length == N - 1 && std::memcmp(line, text, N - 1) == 0;
}

// Whole-line texts, each with its LF.
constexpr char kEp[] = "ep\n";
constexpr char kEnd[] = "end\n";
constexpr char kRestore[] = "userdict /ESPsave get restore\n";
constexpr char kGsave[] = "gsave\n";
constexpr char kGrestore[] = "grestore\n";
constexpr char kSave[] = "userdict/ESPsave save put\n";
constexpr char kWl[] = "ESPwl\n";
constexpr char kShowpage[] = "ESPshowpage\n";

// The comment that opens a logical page the producer placed on an output page
// without one of its own; written as it stands, both percent signs included.
constexpr char kPageComment[] = "%%Page: n \n";

// The placement matrices of pictwpstops N-up and their counterparts turned by 180
// degrees, in the order they are looked for.
struct MatrixSwap {
    const char* found;
    const char* written;
};
constexpr MatrixSwap stMatrixSwap[] = {
    {"/mT[1 0 0 -1", "/mT[-1 0 0 1"},
    {"/mT[-1 0 0 1", "/mT[1 0 0 -1"},
    {"/mT[1 0 0 1", "/mT[-1 0 0 -1"},
    {"/mT[-1 0 0 -1", "/mT[1 0 0 1"},
};

// A spooled cgpdftops job: the second pass places the logical pages itself, so the
// producer's placement of them goes. The rules run in order, each seeing the flags
// the earlier ones left.
void vStripCgpdftopsNup(char* line, int spoolFlag, unsigned char* echo, unsigned char* sawEp,
                        unsigned char* sawEnd, unsigned char* sawRestore,
                        unsigned char* pageCommentNeeded, unsigned char* wrapperSeen,
                        const unsigned char* pageSeen, unsigned char* inShowpageBlock,
                        unsigned char* inFrame, int nupCount, int borderType) {
    const std::size_t length = std::strlen(line);

    // A logical page ends with "ep", "end" and its restore, which goes.
    if (!*sawEp && !*sawEnd && !*sawRestore && isLine(line, length, kEp)) *sawEp = 1;
    if (*sawEp && !*sawEnd && !*sawRestore && isLine(line, length, kEnd)) *sawEnd = 1;
    if (*sawEp && *sawEnd && !*sawRestore && isLine(line, length, kRestore)) {
        *echo = 0;
        *sawRestore = 1;
    }

    // After a closed logical page: a "gsave" begins the output page's closing block,
    // a "%%Page:" says the next logical page brings its comment, and a save line
    // begins the next logical page on the same output page.
    bool nextPageStarted = false;
    if (*sawEp && *sawEnd && *sawRestore) {
        if (isLine(line, length, kGsave)) *sawRestore = 0;
    }
    if (*sawEp && *sawEnd && *sawRestore) {
        if (contains(line, "%%Page:")) *pageCommentNeeded = 0;
    }
    if (*sawEp && *sawEnd && *sawRestore && isLine(line, length, kSave)) {
        *echo = 0;
        if (*pageCommentNeeded) vWrappedFprintf(stdout, kPageComment, spoolFlag);
        *sawEp = *sawEnd = *sawRestore = 0;
        *pageCommentNeeded = 1;
        *wrapperSeen = 1;
        nextPageStarted = true;
    }

    // The placement, clip and save of a logical page whose start has been seen.
    if (!nextPageStarted && (*wrapperSeen || *pageSeen) &&
        (contains(line, "translate") || contains(line, "ESPrc") ||
         contains(line, "userdict/ESPsave save put")))
        *echo = 0;

    // The block that ends an output page: gsave, its turn, the wl call, grestore and
    // the producer's showpage.
    if (*sawEp && *sawEnd && !*inShowpageBlock && isLine(line, length, kGsave)) {
        *echo = 0;
        *inShowpageBlock = 1;
    }
    if (*sawEp && *sawEnd && *inShowpageBlock) {
        if (contains(line, "translate") || contains(line, "rotate")) *echo = 0;
        if (isLine(line, length, kWl)) *echo = 0;
        if (isLine(line, length, kGrestore)) *echo = 0;
        if (isLine(line, length, kShowpage)) {
            *echo = 0;
            *sawEp = *sawEnd = *inShowpageBlock = *sawRestore = 0;
        }
    }

    // Frames: the second pass draws its own.
    if (contains(line, "setlinewidth") && contains(line, "setgray") && contains(line, "newpath")) {
        *echo = 0;
        *inFrame = 1;
    }
    if (*inFrame) {
        if (contains(line, "ESPrs")) *echo = 0;
        if (contains(line, "grestore")) *inFrame = 0;
    }

    // One page per sheet with frames: the producer's showpage goes too.
    if (nupCount == 1 && borderType != 0 && isLine(line, length, kShowpage)) *echo = 0;
}

}  // namespace

void vSupportedMainNupAndRotate180Pictwpstops(char* line, char* work, int spoolFlag,
                                              unsigned char* inNupProcSet, unsigned char* echo,
                                              unsigned char* inTrailer, int rotate180,
                                              unsigned char* matrixDone) {
    if (spoolFlag != 0) {
        // The embedded N-up procedure set, its start call and its final call go: the
        // second pass lays the pages out.
        if (contains(line, "%%BeginFile: lw8_nup-2.")) *inNupProcSet = 1;
        if (*inNupProcSet) {
            *echo = 0;
            if (contains(line, "%%EndFile")) *inNupProcSet = 0;
        }
        if (contains(line, "/framewidth") && contains(line, "startNup")) *echo = 0;
        if (contains(line, "%%Trailer")) *inTrailer = 1;
        if (!*inTrailer) return;
        if (contains(line, "finalpage")) {
            *echo = 0;
            *inTrailer = 0;
        }
        return;
    }

    // Not spooled: the producer's N-up stays, turned by flipping the signs of its
    // matrix's diagonal. Only the first matrix definition is looked at.
    if (*matrixDone || !contains(line, "/mT[")) return;
    *matrixDone = 1;
    if (!rotate180) return;
    for (const MatrixSwap& swap : stMatrixSwap) {
        const char* found = std::strstr(line, swap.found);
        if (found == nullptr) continue;
        std::snprintf(work, 4096, "%s%s", swap.written, found + std::strlen(swap.found));
        vWrappedFprintf(stdout, work, spoolFlag);
        *echo = 0;
        return;
    }
}

void vSupportedMainNupAndRotate180Cgpdftops(
    int numOptions, cups_option_t* options, char* line, int spoolFlag, unsigned char* echo,
    int rotate180, int layoutNup, unsigned char* sawEp, unsigned char* sawEnd,
    unsigned char* sawRestore, unsigned char* saveSeen, unsigned char* pageCommentNeeded,
    unsigned char* wrapperSeen, unsigned char* pageSeen, unsigned char* inShowpageBlock,
    unsigned char* inFrame, int nupCount, int borderType) {
    // A count below one means one page per sheet.
    const int nup = nupCount < 1 ? 1 : nupCount;
    if (spoolFlag != 0) {
        vStripCgpdftopsNup(line, spoolFlag, echo, sawEp, sawEnd, sawRestore, pageCommentNeeded,
                           wrapperSeen, pageSeen, inShowpageBlock, inFrame, nup, borderType);
        return;
    }

    // Not spooled: the producer's N-up stays; turned by 180 degrees, each logical
    // page's placement (the first translate-and-scale line after its save) is
    // written again for the mirrored cell.
    if (!rotate180 || !layoutNup || nup == 1) return;
    if (contains(line, "userdict/ESPsave save put")) *saveSeen = 1;
    if (!*saveSeen) return;
    if (contains(line, "scale") && contains(line, "translate")) {
        WritePS_Nup_Rotate180_with_cgpdftops(line, numOptions, options, stdout);
        *echo = 0;
        *saveSeen = 0;
    }
}
