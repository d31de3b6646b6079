#include "BookletPages.h"

#include "FilterJob.h"
#include "Filter_Debug.h"
#include "JobTicketAccess.h"
#include "Layout.h"
#include "PSUtil.h"
#include "PSUtilNup.h"
#include "SecondPass.h"
#include "SecondPassText.h"
#include "SheetWriters.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace {

// ---------------------------------------------------------------------------------
// Counts and positions.
//
// A booklet of T positions is T / 4 folded sheets; position p is the p-th page of
// the folded booklet. With a cover sheet, the outer sheet's four positions are the
// cover's: 0 the front outside, 1 the front inside, T - 2 the back inside and T - 1
// the back outside. A printed cover takes document pages: the first (and second) for
// the front, the last (and second last) for the back; the document's other pages
// fill the positions inside the cover in order, and whatever is left over is blank.

// Document pages a cover shows.
constexpr int iCoverPages(int code) {
    return code == kCoverPrintedDouble ? 2 : (code == kCoverPrintedSingle ? 1 : 0);
}

// The blank pages to add: without a cover sheet the document is padded to whole
// sheets; with one, the cover sheet's four positions come on top, less the ones its
// printed sides fill with document pages.
template <int kFront, int kBack>
int iAddWhite(int pages) {
    const bool cover = kFront != kCoverNone || kBack != kCoverNone;
    const int needed = cover ? pages + 4 - iCoverPages(kFront) - iCoverPages(kBack) : pages;
    return (needed + 3) / 4 * 4 - pages;
}

// What a position of the outer sheet holds.
enum class Side : unsigned char {
    kInside,  // no rule of its own: the rule of the inner positions decides
    kBlank,
    kFirstPage,       // document page 0
    kSecondPage,      // document page 1
    kSecondLastPage,  // document page N - 2
    kLastPage,        // document page N - 1
};

// Where every position of a booklet takes its page from.
struct PositionRules {
    Side frontOutside, frontInside, backInside, backOutside;  // 0, 1, T - 2, T - 1
    int shift;      // an inner position p shows document page p - shift ...
    int backPages;  // ... while that page is below N - backPages (the back cover's)
};

// The rules follow from the cover codes: without covers every position is an inner
// one; with a cover sheet its sides show the pages their cover prints and are blank
// otherwise, and the inner positions start with the first page the front cover does
// not show. With both covers printed on both sides the front sides, too, show pages 0
// and 1 by rules of their own: from four pages on that is what the inner rule would
// give them, and a shorter document keeps its first pages on the front.
constexpr PositionRules stPositionRules(int front, int back) {
    if (front == kCoverNone && back == kCoverNone)
        return {Side::kInside, Side::kInside, Side::kInside, Side::kInside, 0, 0};
    return {iCoverPages(front) >= 1 ? Side::kFirstPage : Side::kBlank,
            iCoverPages(front) >= 2 ? Side::kSecondPage : Side::kBlank,
            iCoverPages(back) >= 2 ? Side::kSecondLastPage : Side::kBlank,
            iCoverPages(back) >= 1 ? Side::kLastPage : Side::kBlank,
            2 - iCoverPages(front),
            iCoverPages(back)};
}

// Resolves one position by its rules. A document shorter than the pages its covers
// print never has a page outside it named: a cover side whose page the document does
// not have is blank, and so is a back-cover side whose page the front cover already
// shows, so that no page is printed twice (the front cover takes the first pages, as
// in the cover pass).
bool bResolve(const PositionRules& rules, int* position, int total, int pages) {
    const int p = *position;
    Side side = Side::kInside;
    if (p == 0)
        side = rules.frontOutside;
    else if (p == 1)
        side = rules.frontInside;
    else if (p == total - 2)
        side = rules.backInside;
    else if (p == total - 1)
        side = rules.backOutside;

    int page = -1;
    switch (side) {
        case Side::kBlank:
            return false;
        case Side::kFirstPage:
            page = 0;
            break;
        case Side::kSecondPage:
            page = 1;
            break;
        case Side::kSecondLastPage:
        case Side::kLastPage: {
            page = pages - (side == Side::kLastPage ? 1 : 2);
            const int onFront = (rules.frontOutside == Side::kFirstPage ? 1 : 0) +
                                (rules.frontInside == Side::kSecondPage ? 1 : 0);
            if (page < onFront) return false;
            break;
        }
        case Side::kInside:
            page = p - rules.shift;
            if (page >= pages - rules.backPages) return false;
            break;
    }
    if (page < 0 || page >= pages) return false;
    *position = page;
    return true;
}

template <int kFront, int kBack>
bool bJudgementDetailOfWriteToPage(int* position, int total, int pages) {
    static constexpr PositionRules kRules = stPositionRules(kFront, kBack);
    return bResolve(kRules, position, total, pages);
}

constexpr bool bCoverCode(int code) { return code >= kCoverNone && code <= kCoverPrintedDouble; }

}  // namespace

// One row of a matrix: the back cover code fixed, the front cover code by column.
#define BOOKLET_ROW(fn, back)                                                       \
    {                                                                               \
        fn<kCoverNone, back>, fn<kCoverBlank, back>, fn<kCoverPrintedSingle, back>, \
            fn<kCoverPrintedDouble, back>                                           \
    }
const AddWhiteFn iAddWriteMatrix[4][4] = {
    BOOKLET_ROW(iAddWhite, kCoverNone),
    BOOKLET_ROW(iAddWhite, kCoverBlank),
    BOOKLET_ROW(iAddWhite, kCoverPrintedSingle),
    BOOKLET_ROW(iAddWhite, kCoverPrintedDouble),
};
const JudgementFn bJudgementMatrix[4][4] = {
    BOOKLET_ROW(bJudgementDetailOfWriteToPage, kCoverNone),
    BOOKLET_ROW(bJudgementDetailOfWriteToPage, kCoverBlank),
    BOOKLET_ROW(bJudgementDetailOfWriteToPage, kCoverPrintedSingle),
    BOOKLET_ROW(bJudgementDetailOfWriteToPage, kCoverPrintedDouble),
};
#undef BOOKLET_ROW

AddWhiteFn pfAddWhiteFor(int front, int back) {
    return iAddWriteMatrix[bCoverCode(back) ? back : 0][bCoverCode(front) ? front : 0];
}

JudgementFn pfJudgementFor(int front, int back) {
    return bJudgementMatrix[bCoverCode(back) ? back : 0][bCoverCode(front) ? front : 0];
}

int iBookletPosition(int i, int total, int bookletCode) {
    // "BookletR" and "BookletU" read the sheet sequence from its end.
    if (bookletCode == kBookletRight || bookletCode == kBookletU) i = total - 1 - i;
    // Each sheet of four: the outer pair of the remaining range, then the inner pair.
    const int half = i / 2;
    return (i % 4 == 1 || i % 4 == 2) ? half : total - 1 - half;
}

void vWriteEmptyPageBooklet(FILE* out, int* ordinal) {
    *ordinal += 1;
    std::fprintf(out, "%%%%Page: * %d\n", *ordinal);
    std::fputs("showpage\n", out);
}

namespace {

// Spool file B, written through one large stdio buffer.
class SpoolFileB {
public:
    SpoolFileB() = default;
    ~SpoolFileB() {
        if (fp_ != nullptr) std::fclose(fp_);
    }
    SpoolFileB(const SpoolFileB&) = delete;
    SpoolFileB& operator=(const SpoolFileB&) = delete;

    // Removes whatever is at `path` and creates the file afresh. O_EXCL and
    // O_NOFOLLOW: anything that appears at the path between the removal and the open
    // (a planted link included) makes the open fail instead of being written through.
    // Only this pass reads the file, so it is the owner's alone.
    bool create(const char* path) {
        if (path == nullptr) return false;
        ::unlink(path);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        fp_ = ::fdopen(fd, "wb");
        if (fp_ == nullptr) {
            ::close(fd);
            return false;
        }
        buffer_.reset(new (std::nothrow) char[kBufferSize]);
        if (buffer_ != nullptr) std::setvbuf(fp_, buffer_.get(), _IOFBF, kBufferSize);
        return true;
    }
    FILE* get() const { return fp_; }
    // Flushes and closes; false when any write failed.
    bool close() {
        const bool failed = std::ferror(fp_) != 0;
        const bool closeFailed = std::fclose(fp_) != 0;
        fp_ = nullptr;
        return !failed && !closeFailed;
    }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    FILE* fp_ = nullptr;
    std::unique_ptr<char[]> buffer_;
};

// Spool file A's pages into B in sheet order, blanks included.
void writeSheetOrder(const SpoolDocument& doc, int booklet, int front, int back, FILE* out) {
    SpoolReader& in = *doc.in;
    const int total = doc.pageCount + pfAddWhiteFor(front, back)(doc.pageCount);
    const JudgementFn judge = pfJudgementFor(front, back);
    vWriteHeader(total, in, out, doc.pagesCommentPos, doc.headerEnd);
    vWriteProlog(doc.setupEnd, in, out);
    vWriteSetup(doc.pageOffsets, in, out);
    int ordinal = 0;
    for (int i = 0; i < total; ++i) {
        int position = iBookletPosition(i, total, booklet);
        if (judge(&position, total, doc.pageCount))
            vWritePage(position, in, out, doc.pageOffsets, &ordinal);
        else
            vWriteEmptyPageBooklet(out, &ordinal);
    }
    vWriteTrailer(in, out, doc.pageOffsets, doc.pageCount);
}

}  // namespace

SecondPassResult vConvertBooklet1stPhase(const FilterJob& filter) {
    const int numOptions = filter.numOptions;
    cups_option_t* const options = filter.options;
    SpoolReader in;
    if (filter.spoolA == nullptr || !in.open(filter.spoolA)) {
        vDebugMessage("[Filter] - <FATAL> can't open input file \n");
        return kSecondPassNoSpool;
    }
    SpoolFileB spoolB;
    if (!spoolB.create(filter.spoolB)) {
        vDebugMessage("[Filter] - <FATAL> can't open output file \n");
        return kSecondPassNoSpool;
    }
    SpoolIndex index;
    if (!index.build(in, filter.producer, iGetBeginPages(numOptions, options)))
        return kSecondPassNoMemory;
    // The position arithmetic stays within int: at most seven blank pages are added.
    if (index.document().pageCount > std::numeric_limits<int>::max() - 8)
        return kSecondPassNoMemory;
    writeSheetOrder(index.document(), iGetBooklet(numOptions, options),
                    iGetFrontCoverPage(numOptions, options), iGetBackCoverPage(numOptions, options),
                    spoolB.get());

    // A page that could not be read or written would be missing from the booklet.
    const bool written = spoolB.close();
    if (in.readFailed()) return kSecondPassNoSpool;
    if (!written) return kSecondPassNoSpoolWrite;
    return kSecondPassOk;
}

namespace {

// What the second phase reads from the job, and the lines every half repeats,
// formatted once.
struct BookletJob {
    const FilterJob* filter;
    int booklet;
    int front, back;
    std::string turn;          // the -90 degree turn of a portrait-like job's output page
    std::string transform[2];  // the placement of the left and the right half
    std::string clip;
    std::string frame;
    std::string endPage;  // the block that ends an output page
};

void formatHalves(const FilterJob& filter, BookletJob* job) {
    const int numOptions = filter.numOptions;
    cups_option_t* const options = filter.options;
    const int border = iGetPMBorderLine(numOptions, options);
    const bool rotate180 = bGetRotate180(numOptions, options) != 0;
    NupJob placement = {};
    vReadNupJob(filter.ppd, numOptions, options, &placement);
    vReportUnusablePaper(placement.size, placement.margin);
    const int orientation = placement.orientation;
    const bool landscapeLike = bLandscapeLike(orientation);
    const float w = static_cast<float>(placement.size[0]);
    const float h = static_cast<float>(placement.size[1]);

    if (!landscapeLike)
        job->turn = sFormatLine("%.1f %.1f translate %d rotate\n", 0.0,
                                static_cast<double>(h - 24.0f), -90);
    for (int position = 0; position < 2; ++position) {
        float x = 0.0f, y = 0.0f, scale = 1.0f;
        if (rotate180)
            vCreateOffsetWithNupR180For(placement, &x, &y, &scale, position);
        else
            vCreateOffsetWithNupFor(placement, &x, &y, &scale, position);
        job->transform[position] = sFormatLine(
            "%.1f %.1f translate %.03f %.03f scale\n", static_cast<double>(x),
            static_cast<double>(y), static_cast<double>(scale), static_cast<double>(scale));
    }
    const double across = landscapeLike ? h : w, up = landscapeLike ? w : h;
    job->clip = sFormatLine("0 0 %.1f %.1f ESPrc\n", across, up);
    job->frame = sFrameText(border, orientation, 2, w, h);
    job->endPage =
        landscapeLike
            ? sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\nESPshowpage\n",
                          static_cast<double>(w), static_cast<double>(h), 180)
            : sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\nESPshowpage\n",
                          0.0, static_cast<double>(h), -90);
}

// The output pages of one set: each pair of spool file B's pages side by side, the
// left half first. The outer sheet comes first in forward order and last in backward
// order; in forward order the job's own tray comes back once both of its sides are
// printed.
void writeBookletSet(const BookletJob& job, const SpoolDocument& doc, std::int64_t slotTotal,
                     int* ordinal, FILE* out) {
    if (slotTotal == 0) return;
    const bool cover = job.front != kCoverNone || job.back != kCoverNone;
    const int coverKind = job.front != kCoverNone ? kSheetFrontCover : kSheetBackCover;
    const bool forwards = job.booklet == kBookletLeft || job.booklet == kBookletD;
    const bool backwards = job.booklet == kBookletRight || job.booklet == kBookletU;
    int placed = 0;  // logical pages placed so far: the position of the next one
    char label[4096] = {};
    for (std::int64_t base = 0; base < slotTotal; base += 2) {
        if (cover && ((forwards && base == 0) || (backwards && base + 2 >= slotTotal - 2)))
            vSelectSheet(*job.filter, out, coverKind);
        for (int half = 0; half < 2; ++half) {
            const std::int64_t index = base + half;
            const bool exists = index < doc.pageCount;
            if (exists) {
                // Only the read position matters: the output page has its own label.
                vSeekPage(static_cast<int>(index), *doc.in, doc.pageOffsets, label);
                std::memset(label, 0, std::strlen(label));
            }
            if (half == 0) {
                char pair[64];
                std::snprintf(pair, sizeof pair, "(%lld,%lld)", static_cast<long long>(base),
                              static_cast<long long>(base + 1));
                vWritePageHeader(pair, ordinal, out);
            }
            PUT_LITERAL(kPageSaveLine, out);
            PUT_LITERAL(kShiftLine, out);
            vPutText(job.turn, out);
            vPutText(job.transform[placed % 2], out);
            vPutText(job.clip, out);
            if (exists) {
                vWritePageBody(static_cast<int>(index), doc.pageOffsets, *doc.in, out);
                ++placed;
            }
            vPutText(job.frame, out);
            PUT_LITERAL(kPageRestoreLine, out);
            if (half == 1) vPutText(job.endPage, out);
        }
        if (cover && forwards && base == 2) vSelectSheet(*job.filter, out, kSheetDocumentPage);
    }
}

class BookletBody final : public LayoutBody {
public:
    explicit BookletBody(const FilterJob& filter) {
        const int numOptions = filter.numOptions;
        cups_option_t* const options = filter.options;
        job_.filter = &filter;
        job_.booklet = iGetBooklet(numOptions, options);
        job_.front = iGetFrontCoverPage(numOptions, options);
        job_.back = iGetBackCoverPage(numOptions, options);
        formatHalves(filter, &job_);
    }

    LayoutRules rules() const override {
        LayoutRules r;
        r.pagesPerOutputPage = 2;
        // The booklet counts the pages of spool file B, its blanks included.
        r.totalFromOption = false;
        r.swapShowpage = job_.filter->producer == kFilterCgpdftops;
        // showpage gets its meaning back for whatever follows the document, whichever
        // producer made it.
        r.showpageBack = true;
        // A booklet is whole folded sheets: every set starts a sheet of its own.
        r.duplexed = false;
        return r;
    }

    void writeSet(const LayoutPlan& plan, CopyCounters* copies, FILE* out) override {
        writeBookletSet(job_, *plan.doc, plan.slots, &copies->ordinal, out);
    }

private:
    BookletJob job_{};
};

}  // namespace

SecondPassResult vConvertBooklet2ndPhase(const FilterJob& filter, FILE* out) {
    // Documents of other producers get the page procedures in the job that is
    // printed; spool file B stays the document as the first pass left it.
    BookletBody body(filter);
    return iRunLayoutOnSpool(filter, filter.spoolB, out, body);
}
