#include "InsertPages.h"

#include "FilterJob.h"
#include "Filter_Debug.h"
#include "JobTicketAccess.h"
#include "PSUtil.h"
#include "SecondPass.h"
#include "SecondPassText.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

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

}  // namespace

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
    if ((record->flags & (PAGE_INFO_ROTATE | PAGE_INFO_SCALE | PAGE_INFO_OFFSET)) != 0 &&
        nupCall != kNup1) {
        PUT_LITERAL(kShiftLine, out);
        if (isTurned) vPutText(job.text->turn, out);
        const int position = c->printed - job.frontCoverPages;
        vPutText(transformFor(job, position < 0 ? 0 : position), out);
        vPutText(job.text->clip, out);
    } else if (job.landscapeLike && nupCall == kNup1) {
        vPutText(job.text->turn, out);
    }

    if (exists) {
        vWritePageBody(static_cast<int>(index), job.pageOffsets, *job.in, out);
        c->printed += 1;
    }
    if (job.border != kFrameNone)
        vPutText(nupCall == kNup1 ? job.text->frameOneUp : job.text->frameNup, out);
    PUT_LITERAL(kPageRestoreLine, out);

    if (c->posOnSheet == nupCall || c->printed == job.bodyLimit) {
        vPutText(isTurned ? job.text->endTurned : job.text->endUpright, out);
        job.copies->sides += 1;
    }
}

namespace {

void addEmptySide(const InsertJob& job) {
    vAddEmptyPage(job.out);
    job.copies->sides += 1;
}

}  // namespace

void vRearrangeNupWithoutBookletEveryCirculation(const InsertJob& job, std::int64_t totalSlots,
                                                 const PageInfo* chain) {
    const int duplexed = bTwoSided(job.duplex);

    if (job.front == kCoverBlank) {
        vSelectSheet(*job.filter, job.out, kSheetFrontCover);
        addEmptySide(job);
        if (duplexed) addEmptySide(job);
        vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
        job.copies->sides = 0;  // a cover is whole sheets
    }

    PlacementCounters c = {0, job.copies->ordinal, 1, 0};
    std::int64_t sheetBase = 0;
    bool firstCycle = true;
    while (sheetBase < totalSlots) {
        c.posOnSheet = 1;
        c.lastIndex = 0;

        if (firstCycle && (job.front == kCoverPrintedSingle || job.front == kCoverPrintedDouble)) {
            vSelectSheet(*job.filter, job.out, kSheetFrontCover);
            WritePS_ModifyToCoverPageDuplex_BottomHalf(job.numOptions, job.options, job.out,
                                                       job.front);
            const int count = iCoverPageCount(job.front);
            for (int i = 0; i < count; ++i) vPrintLogicalPage(job, chain, sheetBase + i, 1, &c);
            sheetBase += count;
            vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
            WritePS_RestoreDuplex_BottomHalf(job.numOptions, job.options, job.out);
            job.copies->sides = 0;
        }
        firstCycle = false;

        const PlacementCounters snapshot = c;
        const bool placed = c.printed < job.bodyLimit && chain != nullptr;
        if (placed) {
            int k = 1;
            for (const PageInfo* r = chain; r != nullptr; r = r->next, ++k) {
                c.posOnSheet = k;
                vPrintLogicalPage(job, r, sheetBase, job.nup, &c);
                if (c.printed >= job.bodyLimit) break;
            }
        }

        // An interleave sheet follows every output page of the body. A cycle that
        // placed no page (covers can leave one at the end) printed no output page
        // and gets none.
        if (placed && c.lastIndex < job.pageCount &&
            (job.interleave == kInterleaveBlank || job.interleave == kInterleavePrinted)) {
            vSelectSheet(*job.filter, job.out, kSheetInterleave);
            if (job.interleave == kInterleaveBlank) {
                addEmptySide(job);
            } else {
                // The copy repeats the page's numbers and cells and leaves the main
                // counters where the original left them.
                PlacementCounters copy = snapshot;
                int k = 1;
                for (const PageInfo* r = chain; r != nullptr; r = r->next, ++k) {
                    copy.posOnSheet = k;
                    vPrintLogicalPage(job, r, sheetBase, job.nup, &copy);
                    if (copy.printed >= job.bodyLimit) break;
                }
            }
            vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
        }
        sheetBase += job.nup;
    }

    if (job.back != kCoverNone) {
        if (bNeedToAddEmptyPageWithBackCoverPageFor(job.numOptions, job.options, job.documentTotal))
            addEmptySide(job);
        vSelectSheet(*job.filter, job.out, kSheetBackCover);
        if (job.back == kCoverBlank) {
            addEmptySide(job);
            if (duplexed) addEmptySide(job);
        } else {
            WritePS_ModifyToCoverPageDuplex_BottomHalf(job.numOptions, job.options, job.out,
                                                       job.back);
            const int count = iCoverPageCount(job.back);
            for (int i = 0; i < count; ++i) {
                c.posOnSheet = 1;
                // The last pages of the document; in a document shorter than its
                // covers, pages the front cover showed are not shown again.
                std::int64_t page = static_cast<std::int64_t>(job.documentTotal) - count + i;
                if (page < job.frontCoverPages) page = -1;
                vPrintLogicalPage(job, chain, page, 1, &c);
            }
        }
        vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
        if (job.back != kCoverBlank)
            WritePS_RestoreDuplex_BottomHalf(job.numOptions, job.options, job.out);
        job.copies->sides = 0;
    }
    job.copies->ordinal = c.ordinal;
}

int vRearrangeNupWithoutBooklet(const PageInfo* chain, SpoolReader& in, FILE* out,
                                const FilterJob& filter) {
    const int numOptions = filter.numOptions;
    cups_option_t* const options = filter.options;
    InsertJob job = {};
    job.filter = &filter;
    job.numOptions = numOptions;
    job.options = options;
    job.nup = iGetNupFaces(numOptions, options);
    if (job.nup < kNup1) job.nup = kNup1;
    job.border = iGetPMBorderLine(numOptions, options);
    job.orientation = iGetOrient(numOptions, options);
    job.landscapeLike = bLandscapeLike(job.orientation);
    job.rotate180 = bGetRotate180(numOptions, options) != 0;
    job.front = iGetFrontCoverPage(numOptions, options);
    job.back = iGetBackCoverPage(numOptions, options);
    job.interleave = iGetTransparencyInterleave(numOptions, options);
    job.duplex = iGetDuplex(numOptions, options);
    job.frontCoverPages = iCoverPageCount(job.front);
    vReadNupJob(filter.ppd, numOptions, options, &job.placement);
    job.width = static_cast<float>(job.placement.size[0]);
    job.height = static_cast<float>(job.placement.size[1]);

    const int pageTotalOption = iGetBeginPages(numOptions, options);
    int pageCount = 0;
    std::int64_t* pageOffsets = nullptr;
    std::int64_t headerEnd = 0, pagesCommentPos = 0, setupEnd = 0;
    vSearchPositions(in, &pageCount, &pageOffsets, &headerEnd, &pagesCommentPos, &setupEnd,
                     pageTotalOption);
    if (pageOffsets == nullptr) return kSecondPassNoMemory;

    // Only the other platform's print dialog tells the page total; without it the
    // document's own pages are the total.
    job.documentTotal = pageTotalOption >= 1 ? pageTotalOption : pageCount;
    job.bodyLimit = job.documentTotal - iCoverPageCount(job.back);
    job.pageCount = pageCount;
    job.pageOffsets = pageOffsets;
    job.in = &in;
    job.out = out;

    PageText text;
    const float w = job.width, h = job.height;
    text.turn =
        sFormatLine("%.1f %.1f translate %d rotate\n", 0.0, static_cast<double>(h - 24.0f), -90);
    text.clip =
        job.landscapeLike
            ? sFormatLine("0 0 %.1f %.1f ESPrc\n", static_cast<double>(h), static_cast<double>(w))
            : sFormatLine("0 0 %.1f %.1f ESPrc\n", static_cast<double>(w), static_cast<double>(h));
    text.endTurned =
        sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\nESPshowpage\n", 0.0,
                    static_cast<double>(h), -90);
    text.endUpright =
        sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\nESPshowpage\n",
                    static_cast<double>(w), static_cast<double>(h), 180);
    text.frameNup = sFrameText(job.border, job.orientation, job.nup, w, h);
    text.frameOneUp = sFrameText(job.border, job.orientation, kNup1, w, h);
    job.text = &text;

    const std::int64_t outputPages = (static_cast<std::int64_t>(pageCount) + job.nup - 1) / job.nup;
    const std::int64_t totalSlots = outputPages * job.nup;

    const int sets = iGetCollatedSets(numOptions, options);
    const SpoolDocument doc = {&in,      pageOffsets,    pageCount, headerEnd, pagesCommentPos,
                               setupEnd, filter.producer};
    vWriteLayoutHead(
        doc, outputPages * sets,
        filter.producer == kFilterCgpdftops && job.nup == kNup1 && job.border == kFrameNone, sets,
        out);
    CopyCounters copies;
    job.copies = &copies;
    vWriteCopySets(
        sets, bTwoSided(job.duplex), &copies, out,
        [&] { vRearrangeNupWithoutBookletEveryCirculation(job, totalSlots, chain); },
        [&] { vSelectSheet(filter, out, kSheetDocumentPage); });
    vWriteLayoutTail(doc, filter.producer != kFilterCgpdftops, out);
    std::free(pageOffsets);
    return 0;
}

SecondPassResult vConvertInsertPage2ndPhase(const FilterJob& filter, FILE* out) {
    const int numOptions = filter.numOptions;
    cups_option_t* const options = filter.options;
    const int nup =
        iGetNupFaces(numOptions, options) < kNup1 ? kNup1 : iGetNupFaces(numOptions, options);
    int size[2] = {0, 0};
    int margin[2] = {0, 0};
    vGetPaperSize(filter.ppd, numOptions, options, size);
    vGetPaperMargin(filter.ppd, numOptions, options, margin);

    SpoolReader in;
    if (filter.spoolA == nullptr || !in.open(filter.spoolA)) {
        vDebugMessage("[Filter] - <FATAL> can't open input file \n");
        return kSecondPassNoSpool;
    }
    if (size[0] <= 0 || size[1] <= 0)
        vDebugMessage("[Filter] - <FATAL> page width and height must be set\n");
    if (size[0] - 2 * margin[0] <= 0 || size[1] - 2 * margin[1] <= 0)
        vDebugMessage("[Filter] - <FATAL> paper margins are too large\n");

    // One record per position on an output page, reused for every output page.
    PageInfo* chain = nullptr;
    PageInfo** tail = &chain;
    bool outOfMemory = false;
    for (int i = 0; i < nup; ++i) {
        PageInfo* record = pstCreatePageInfo();
        if (record == nullptr) {
            outOfMemory = true;
            break;
        }
        record->pageNo = i;
        record->flags = PAGE_INFO_SCALE | PAGE_INFO_OFFSET | (i + 1 < nup ? PAGE_INFO_FOLLOWED : 0);
        *tail = record;
        tail = &record->next;
    }
    SecondPassResult result = kSecondPassOk;
    if (outOfMemory)
        result = kSecondPassNoMemory;
    else if (vRearrangeNupWithoutBooklet(chain, in, out, filter) != 0)
        result = kSecondPassNoMemory;
    else if (in.readFailed())
        result = kSecondPassNoSpool;  // the job would be missing what could not be read
    while (chain != nullptr) {
        PageInfo* next = chain->next;
        std::free(chain);
        chain = next;
    }
    return result;
}
