/*
 * Runs a layout over a spool file: the pages are indexed first, then the head, the collated sets
 * and the tail go to the output in that order. The layout body is asked for its rules once, before
 * indexing, and writes its sheets through a callback for each set. The index lives on the stack of
 * the run, so the plan a body receives points to data that ends with it.
 */
#include "Layout.h"

#include "Filter_Debug.h"
#include "JobTicketAccess.h"
#include "PSUtil.h"
#include "SecondPass.h"
#include "SheetWriters.h"

#include <cstdlib>

SpoolIndex::~SpoolIndex() { std::free(offsets_); }

bool SpoolIndex::build(SpoolReader& in, FilterType producer, int capacityHint) {
    // Dropping the earlier offsets first lets one index be built again; document() only borrows
    // the new ones.
    std::free(offsets_);
    offsets_ = nullptr;
    doc_ = SpoolDocument{};
    vSearchPositions(in, &doc_.pageCount, &offsets_, &doc_.headerEnd, &doc_.pagesCommentPos,
                     &doc_.setupEnd, capacityHint);
    doc_.in = &in;
    doc_.pageOffsets = offsets_;
    doc_.producer = producer;
    return offsets_ != nullptr;
}

LayoutRules stPlacedPageRules(FilterType producer, int nup, int border, bool duplexed) {
    LayoutRules r;
    r.pagesPerOutputPage = nup;
    r.totalFromOption = true;
    r.swapShowpage = producer == kFilterCgpdftops && nup == 1 && border == kFrameNone;
    r.showpageBack = producer != kFilterCgpdftops;
    r.duplexed = duplexed;
    return r;
}

SecondPassResult iRunLayout(const FilterJob& job, SpoolReader& in, FILE* out, LayoutBody& body) {
    const LayoutRules rules = body.rules();
    const int pageTotalOption = iGetBeginPages(job.numOptions, job.options);
    SpoolIndex index;
    if (!index.build(in, job.producer, pageTotalOption)) return kSecondPassNoMemory;
    const SpoolDocument& doc = index.document();

    const int perPage = rules.pagesPerOutputPage < 1 ? 1 : rules.pagesPerOutputPage;
    // Rounds up in 64 bits: 5 pages at 4 per output page give (5 + 3) / 4 = 2 output pages and 8
    // slots.
    const std::int64_t outputPages =
        (static_cast<std::int64_t>(doc.pageCount) + perPage - 1) / perPage;
    const LayoutPlan plan = {
        &doc, rules.totalFromOption && pageTotalOption >= 1 ? pageTotalOption : doc.pageCount,
        outputPages * perPage};

    const int sets = iGetCollatedSets(job.numOptions, job.options);
    vWriteLayoutHead(doc, outputPages * sets, rules.swapShowpage, sets, out);
    // Declared outside the sets so that a body can carry its page numbering from one set into the
    // next.
    CopyCounters copies;
    vWriteCopySets(
        sets, rules.duplexed, &copies, out, [&] { body.writeSet(plan, &copies, out); },
        [&] { vSelectSheet(job, out, kSheetDocumentPage); });
    vWriteLayoutTail(doc, rules.showpageBack, out);
    return kSecondPassOk;
}

SecondPassResult iRunLayoutOnSpool(const FilterJob& job, const char* path, FILE* out,
                                   LayoutBody& body) {
    SpoolReader in;
    if (path == nullptr || !in.open(path)) {
        vDebugMessage("[Filter] - <FATAL> can't open input file \n");
        return kSecondPassNoSpool;
    }
    const SecondPassResult result = iRunLayout(job, in, out, body);
    // An allocation failure is returned ahead of any read failure; a read failure shows only after
    // the output has been written.
    if (result != kSecondPassOk) return result;
    return in.readFailed() ? kSecondPassNoSpool : kSecondPassOk;
}

void vReportUnusablePaper(const int size[2], const int margin[2]) {
    if (size[0] <= 0 || size[1] <= 0)
        vDebugMessage("[Filter] - <FATAL> page width and height must be set\n");
    // A margin of 306 on a width of 612 leaves 0 and is reported.
    if (size[0] - 2 * margin[0] <= 0 || size[1] - 2 * margin[1] <= 0)
        vDebugMessage("[Filter] - <FATAL> paper margins are too large\n");
}
