#include "InsertPages.h"

#include "FilterJob.h"
#include "JobTicketAccess.h"
#include "Layout.h"
#include "PSUtilNup.h"
#include "SecondPass.h"
#include "SecondPassText.h"
#include "SheetWriters.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The lines a page repeats that depend only on the job (and, for the placement, on
// the position modulo the N-up count), formatted once instead of once per page.
struct PageText {
    std::string turn;        // the -90 degree turn of a turned output page
    std::string clip;        // the clip to the logical page
    std::string endTurned;   // the block that ends a turned output page
    std::string endUpright;  // ... and any other output page
    std::string frameNup;    // the frame of an N-up cell
    std::string frameOneUp;  // the frame of a page placed one-up
    static constexpr int kCached = 16;
    std::string transform[kCached];  // by position modulo the N-up count
    bool haveTransform[kCached] = {};
    std::string uncached;  // the latest transform of a position beyond the cached ones
};

// What one run reads from the job, once, and where the set being written goes.
struct InsertJob {
    const FilterJob* filter;
    int nup;          // logical pages per output page, at least 1
    int border;       // frame type, 0 none
    int orientation;  // 1 to 4
    bool landscapeLike;
    bool rotate180;
    int front;            // front cover code, 0 to 3
    int back;             // back cover code, 0 to 3
    int interleave;       // 0 none, 1 blank, 2 printed
    bool duplexed;        // long or short edge
    int frontCoverPages;  // document pages printed as the front cover
    NupJob placement;
    PageText* text;  // the lines every page repeats, formatted once
    // Set for each set.
    int documentTotal;  // document page total
    int bodyLimit;      // document pages before those of a printed back cover
    int pageCount;      // logical pages in the spool file
    const std::int64_t* pageOffsets;
    SpoolReader* in;
    FILE* out;
    CopyCounters* copies;  // counted across the job's collated sets
};

// Counters of the cycle loop, passed to every placement.
struct PlacementCounters {
    int printed;     // document pages whose body has been placed
    int ordinal;     // "%%Page:" comments written
    int posOnSheet;  // 1-based placement within the current output page
    int lastIndex;   // document page number of the latest placement
};

// An output page is laid on its side for 2-up and 6-up portrait-like jobs, and for
// every other layout of a landscape-like job.
bool turned(const InsertJob& job, int nupCall) {
    return bNupTurnsSheet(nupCall) ? !job.landscapeLike : job.landscapeLike;
}

const std::string& transformFor(const InsertJob& job, int position) {
    const int k = position % job.nup;
    const bool cache = k < PageText::kCached;
    if (cache && job.text->haveTransform[k]) return job.text->transform[k];
    float x = 0.0f, y = 0.0f, scale = 1.0f;
    if (job.rotate180)
        vCreateOffsetWithNupR180For(job.placement, &x, &y, &scale, position);
    else
        vCreateOffsetWithNupFor(job.placement, &x, &y, &scale, position);
    std::string text =
        sFormatLine("%.1f %.1f translate %.03f %.03f scale\n", static_cast<double>(x),
                    static_cast<double>(y), static_cast<double>(scale), static_cast<double>(scale));
    if (!cache) {
        job.text->uncached = std::move(text);
        return job.text->uncached;
    }
    job.text->transform[k] = std::move(text);
    job.text->haveTransform[k] = true;
    return job.text->transform[k];
}

void formatPageText(const InsertJob& job, PageText* text) {
    const float w = static_cast<float>(job.placement.size[0]);
    const float h = static_cast<float>(job.placement.size[1]);
    text->turn =
        sFormatLine("%.1f %.1f translate %d rotate\n", 0.0, static_cast<double>(h - 24.0f), -90);
    text->clip =
        job.landscapeLike
            ? sFormatLine("0 0 %.1f %.1f ESPrc\n", static_cast<double>(h), static_cast<double>(w))
            : sFormatLine("0 0 %.1f %.1f ESPrc\n", static_cast<double>(w), static_cast<double>(h));
    text->endTurned =
        sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\nESPshowpage\n", 0.0,
                    static_cast<double>(h), -90);
    text->endUpright =
        sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\nESPshowpage\n",
                    static_cast<double>(w), static_cast<double>(h), 180);
    text->frameNup = sFrameText(job.border, job.orientation, job.nup, w, h);
    text->frameOneUp = sFrameText(job.border, job.orientation, 1, w, h);
}

// Places one logical page (the record's position on the output page starting at
// document page sheetBase; one-up for nupCall 1) and ends the output page when it
// completes it. A page outside the document gets its "%%Page:" comment and placement
// but no body.
void vPrintLogicalPage(const InsertJob& job, const PageInfo* record, std::int64_t sheetBase,
                       int nupCall, PlacementCounters* c) {
    FILE* out = job.out;
    const std::int64_t index = sheetBase + record->pageNo;
    c->lastIndex = index > 0x7fffffff ? 0x7fffffff : static_cast<int>(index);
    const bool exists = index >= 0 && index < job.pageCount;

    char label[4096];
    label[0] = '\0';
    if (exists) {
        std::memset(label, 0, sizeof label);
        vSeekPage(static_cast<int>(index), *job.in, job.pageOffsets, label);
    }
    vWritePageHeader(label, &c->ordinal, out);
    PUT_LITERAL(kPageSaveLine, out);

    const bool isTurned = turned(job, nupCall);
    if (nupCall != 1) {
        PUT_LITERAL(kShiftLine, out);
        if (isTurned) vPutText(job.text->turn, out);
        const int position = c->printed - job.frontCoverPages;
        vPutText(transformFor(job, position < 0 ? 0 : position), out);
        vPutText(job.text->clip, out);
    } else if (job.landscapeLike) {
        vPutText(job.text->turn, out);
    }

    if (exists) {
        vWritePageBody(static_cast<int>(index), job.pageOffsets, *job.in, out);
        c->printed += 1;
    }
    if (job.border != kFrameNone)
        vPutText(nupCall == 1 ? job.text->frameOneUp : job.text->frameNup, out);
    PUT_LITERAL(kPageRestoreLine, out);

    if (c->posOnSheet == nupCall || c->printed == job.bodyLimit) {
        vPutText(isTurned ? job.text->endTurned : job.text->endUpright, out);
        job.copies->sides += 1;
    }
}

// The cells of one output page of the body, until the body's pages run out.
void placeCells(const InsertJob& job, const PageInfo* chain, std::int64_t sheetBase,
                PlacementCounters* c) {
    int k = 1;
    for (const PageInfo* r = chain; r != nullptr; r = r->next, ++k) {
        c->posOnSheet = k;
        vPrintLogicalPage(job, r, sheetBase, job.nup, c);
        if (c->printed >= job.bodyLimit) break;
    }
}

// One cycle: the output page of the body starting at document page sheetBase and the
// interleave sheet behind it.
void writeCycle(const InsertJob& job, const SheetWriter& sheets, const PageInfo* chain,
                std::int64_t sheetBase, PlacementCounters* c) {
    c->posOnSheet = 1;
    c->lastIndex = 0;
    const PlacementCounters snapshot = *c;
    if (c->printed >= job.bodyLimit || chain == nullptr) return;
    placeCells(job, chain, sheetBase, c);
    // An interleave sheet follows every output page of the body. A cycle that placed
    // no page (covers can leave one at the end) printed no output page and gets none.
    if (c->lastIndex < job.pageCount &&
        (job.interleave == kInterleaveBlank || job.interleave == kInterleavePrinted)) {
        sheets.interleaveSheet(job.interleave, [&] {
            // The copy repeats the page's numbers and cells and leaves the main
            // counters where the original left them.
            PlacementCounters copy = snapshot;
            placeCells(job, chain, sheetBase, &copy);
        });
    }
}

// The back cover: a sheet of its own in a two-sided job, showing the last pages of the
// document when printed.
void writeBackCover(const InsertJob& job, const SheetWriter& sheets, const PageInfo* chain,
                    PlacementCounters* c) {
    if (bNeedToAddEmptyPageWithBackCoverPageFor(job.filter->numOptions, job.filter->options,
                                                job.documentTotal))
        sheets.blankSide();
    sheets.cover(kSheetBackCover, job.back, [&] {
        const int count = iCoverPageCount(job.back);
        for (int i = 0; i < count; ++i) {
            c->posOnSheet = 1;
            // The last pages of the document; in a document shorter than its covers,
            // pages the front cover showed are not shown again.
            std::int64_t page = static_cast<std::int64_t>(job.documentTotal) - count + i;
            if (page < job.frontCoverPages) page = -1;
            vPrintLogicalPage(job, chain, page, 1, c);
        }
    });
}

// One set: covers, the cycles of output pages with their interleave sheets, and the
// back cover.
void writeInsertSet(const InsertJob& job, std::int64_t totalSlots, const PageInfo* chain) {
    const SheetWriter sheets{*job.filter, job.out, job.copies, job.duplexed};
    if (job.front == kCoverBlank) sheets.blankCover(kSheetFrontCover);

    PlacementCounters c = {0, job.copies->ordinal, 1, 0};
    if (totalSlots > 0) {
        std::int64_t sheetBase = 0;
        if (job.front == kCoverPrintedSingle || job.front == kCoverPrintedDouble) {
            sheets.printedCover(kSheetFrontCover, job.front, [&] {
                for (int i = 0; i < job.frontCoverPages; ++i)
                    vPrintLogicalPage(job, chain, sheetBase + i, 1, &c);
            });
            sheetBase += job.frontCoverPages;
        }
        // The first cycle runs even when the cover took every slot: a page total
        // beyond the spooled pages still has body pages to place.
        do {
            writeCycle(job, sheets, chain, sheetBase, &c);
            sheetBase += job.nup;
        } while (sheetBase < totalSlots);
    }

    if (job.back != kCoverNone) writeBackCover(job, sheets, chain, &c);
    job.copies->ordinal = c.ordinal;
}

class InsertBody final : public LayoutBody {
public:
    InsertBody(const FilterJob& filter, const PageInfo* chain) : chain_(chain) {
        const int numOptions = filter.numOptions;
        cups_option_t* const options = filter.options;
        job_.filter = &filter;
        job_.nup = iGetNupFaces(numOptions, options);
        if (job_.nup < 1) job_.nup = 1;
        job_.border = iGetPMBorderLine(numOptions, options);
        job_.orientation = iGetOrient(numOptions, options);
        job_.landscapeLike = bLandscapeLike(job_.orientation);
        job_.rotate180 = bGetRotate180(numOptions, options) != 0;
        job_.front = iGetFrontCoverPage(numOptions, options);
        job_.back = iGetBackCoverPage(numOptions, options);
        job_.interleave = iGetTransparencyInterleave(numOptions, options);
        const int duplex = iGetDuplex(numOptions, options);
        job_.duplexed = bTwoSided(duplex);
        job_.frontCoverPages = iCoverPageCount(job_.front);
        vReadNupJob(filter.ppd, numOptions, options, &job_.placement);
        vReportUnusablePaper(job_.placement.size, job_.placement.margin);
        formatPageText(job_, &text_);
        job_.text = &text_;
    }

    LayoutRules rules() const override {
        return stPlacedPageRules(job_.filter->producer, job_.nup, job_.border, job_.duplexed);
    }

    void writeSet(const LayoutPlan& plan, CopyCounters* copies, FILE* out) override {
        job_.documentTotal = plan.documentTotal;
        job_.bodyLimit = plan.documentTotal - iCoverPageCount(job_.back);
        job_.pageCount = plan.doc->pageCount;
        job_.pageOffsets = plan.doc->pageOffsets;
        job_.in = plan.doc->in;
        job_.out = out;
        job_.copies = copies;
        writeInsertSet(job_, plan.slots, chain_);
    }

private:
    InsertJob job_{};
    PageText text_;
    const PageInfo* chain_;
};

struct FreeChain {
    void operator()(PageInfo* chain) const {
        while (chain != nullptr) {
            PageInfo* next = chain->next;
            std::free(chain);
            chain = next;
        }
    }
};

}  // namespace

int vRearrangeNupWithoutBooklet(const PageInfo* chain, SpoolReader& in, FILE* out,
                                const FilterJob& filter) {
    InsertBody body(filter, chain);
    return iRunLayout(filter, in, out, body);
}

SecondPassResult vConvertInsertPage2ndPhase(const FilterJob& filter, FILE* out) {
    int nup = iGetNupFaces(filter.numOptions, filter.options);
    if (nup < 1) nup = 1;
    // One record per position on an output page, reused for every output page.
    std::unique_ptr<PageInfo, FreeChain> chain;
    PageInfo* last = nullptr;
    for (int i = 0; i < nup; ++i) {
        PageInfo* record = pstCreatePageInfo();
        if (record == nullptr) return kSecondPassNoMemory;
        record->pageNo = i;
        if (last == nullptr)
            chain.reset(record);
        else
            last->next = record;
        last = record;
    }
    InsertBody body(filter, chain.get());
    return iRunLayoutOnSpool(filter, filter.spoolA, out, body);
}
