#include "NupRotate.h"

#include "PSUtilNup.h"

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

// A logical page ends with "ep", "end" and its restore, which goes. After a closed
// logical page: a "gsave" begins the output page's closing block, a "%%Page:" says
// the next logical page brings its comment, and a save line begins the next logical
// page on the same output page. True when this line began it.
bool bLogicalPageEnd(const FirstPassJob& fp, FirstPassState* st, const char* line,
                     std::size_t length) {
    if (!st->sawEp && !st->sawEnd && !st->sawRestore && isLine(line, length, kEp)) st->sawEp = 1;
    if (st->sawEp && !st->sawEnd && !st->sawRestore && isLine(line, length, kEnd)) st->sawEnd = 1;
    if (st->sawEp && st->sawEnd && !st->sawRestore && isLine(line, length, kRestore)) {
        st->echo = 0;
        st->sawRestore = 1;
    }
    if (st->sawEp && st->sawEnd && st->sawRestore) {
        if (isLine(line, length, kGsave)) st->sawRestore = 0;
    }
    if (st->sawEp && st->sawEnd && st->sawRestore) {
        if (contains(line, "%%Page:")) st->pageCommentNeeded = 0;
    }
    if (st->sawEp && st->sawEnd && st->sawRestore && isLine(line, length, kSave)) {
        st->echo = 0;
        if (st->pageCommentNeeded) std::fputs(kPageComment, fp.out);
        st->sawEp = st->sawEnd = st->sawRestore = 0;
        st->pageCommentNeeded = 1;
        st->wrapperSeen = 1;
        return true;
    }
    return false;
}

// The block that ends an output page: gsave, its turn, the wl call, grestore and the
// producer's showpage.
void vOutputPageEnd(FirstPassState* st, const char* line, std::size_t length) {
    if (st->sawEp && st->sawEnd && !st->inShowpageBlock && isLine(line, length, kGsave)) {
        st->echo = 0;
        st->inShowpageBlock = 1;
    }
    if (!st->sawEp || !st->sawEnd || !st->inShowpageBlock) return;
    if (contains(line, "translate") || contains(line, "rotate")) st->echo = 0;
    if (isLine(line, length, kWl)) st->echo = 0;
    if (isLine(line, length, kGrestore)) st->echo = 0;
    if (isLine(line, length, kShowpage)) {
        st->echo = 0;
        st->sawEp = st->sawEnd = st->inShowpageBlock = st->sawRestore = 0;
    }
}

// Frames: the second pass draws its own.
void vProducerFrames(FirstPassState* st, const char* line) {
    if (contains(line, "setlinewidth") && contains(line, "setgray") && contains(line, "newpath")) {
        st->echo = 0;
        st->inFrame = 1;
    }
    if (st->inFrame) {
        if (contains(line, "ESPrs")) st->echo = 0;
        if (contains(line, "grestore")) st->inFrame = 0;
    }
}

void vStripCgpdftopsNup(const FirstPassJob& fp, FirstPassState* st, const char* line,
                        int nupCount) {
    const std::size_t length = std::strlen(line);
    const bool nextPageStarted = bLogicalPageEnd(fp, st, line, length);
    // The placement, clip and save of a logical page whose start has been seen.
    if (!nextPageStarted && (st->wrapperSeen || st->pageSeen) &&
        (contains(line, "translate") || contains(line, "ESPrc") ||
         contains(line, "userdict/ESPsave save put")))
        st->echo = 0;
    vOutputPageEnd(st, line, length);
    vProducerFrames(st, line);
    // One page per sheet with frames: the producer's showpage goes too.
    if (nupCount == kNup1 && fp.borderType != kFrameNone && isLine(line, length, kShowpage))
        st->echo = 0;
}

}  // namespace

void vSupportedMainNupAndRotate180Pictwpstops(const FirstPassJob& fp, FirstPassState* st,
                                              const char* line) {
    if (fp.job->spooled) {
        // The embedded N-up procedure set, its start call and its final call go: the
        // second pass lays the pages out.
        if (contains(line, "%%BeginFile: lw8_nup-2.")) st->inNupProcSet = 1;
        if (st->inNupProcSet) {
            st->echo = 0;
            if (contains(line, "%%EndFile")) st->inNupProcSet = 0;
        }
        if (contains(line, "/framewidth") && contains(line, "startNup")) st->echo = 0;
        if (contains(line, "%%Trailer")) st->inTrailer = 1;
        if (!st->inTrailer) return;
        if (contains(line, "finalpage")) {
            st->echo = 0;
            st->inTrailer = 0;
        }
        return;
    }

    // Not spooled: the producer's N-up stays, turned by flipping the signs of its
    // matrix's diagonal. Only the first matrix definition is looked at.
    if (st->matrixDone || !contains(line, "/mT[")) return;
    st->matrixDone = 1;
    if (!fp.rotate180) return;
    for (const MatrixSwap& swap : stMatrixSwap) {
        const char* found = std::strstr(line, swap.found);
        if (found == nullptr) continue;
        std::snprintf(st->work, sizeof st->work, "%s%s", swap.written,
                      found + std::strlen(swap.found));
        std::fputs(st->work, fp.out);
        st->echo = 0;
        return;
    }
}

void vSupportedMainNupAndRotate180Cgpdftops(const FirstPassJob& fp, FirstPassState* st,
                                            const char* line) {
    // A count below one means one page per sheet.
    const int nup = fp.nupCount < kNup1 ? kNup1 : fp.nupCount;
    if (fp.job->spooled) {
        vStripCgpdftopsNup(fp, st, line, nup);
        return;
    }

    // Not spooled: the producer's N-up stays; turned by 180 degrees, each logical
    // page's placement (the first translate-and-scale line after its save) is
    // written again for the mirrored cell.
    if (!fp.rotate180 || !fp.layoutNup || nup == kNup1) return;
    if (contains(line, "userdict/ESPsave save put")) st->saveSeen = 1;
    if (!st->saveSeen) return;
    if (contains(line, "scale") && contains(line, "translate")) {
        WritePS_Nup_Rotate180_with_cgpdftops(*fp.job, line, fp.out);
        st->echo = 0;
        st->saveSeen = 0;
    }
}
