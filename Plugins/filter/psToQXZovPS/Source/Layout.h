// One second pass over a spool file, written once for every layout: the page index,
// the head (header, page procedures, prolog, setup, sheet guards), the job's collated
// sets of sheets and the tail (trailer). A layout is a body that says only what is its
// own: how many document pages an output page counts, which page total it counts
// with, whether the showpage swap applies, and how one set of sheets is written.
#pragma once

#include "FilterJob.h"
#include "SecondPass.h"
#include "SpoolPages.h"

#include <cstdint>
#include <cstdio>

// The page index of one spool file (vSearchPositions), owning its offsets.
class SpoolIndex {
public:
    SpoolIndex() = default;
    ~SpoolIndex();
    SpoolIndex(const SpoolIndex&) = delete;
    SpoolIndex& operator=(const SpoolIndex&) = delete;

    // Indexes `in` from its start; `capacityHint` only sizes the first allocation.
    // False when the index could not be allocated (reported). Leaves `in` at the
    // trailer start.
    bool build(SpoolReader& in, FilterType producer, int capacityHint);
    const SpoolDocument& document() const { return doc_; }

private:
    std::int64_t* offsets_ = nullptr;
    SpoolDocument doc_{};
};

// What a layout is, apart from its sheets.
struct LayoutRules {
    int pagesPerOutputPage = 1;  // document pages one output page of "%%Pages:" counts
    // The print dialog's page-total option, when the job has one, is the document's
    // page total; otherwise the spooled document's pages are.
    bool totalFromOption = true;
    bool swapShowpage = false;  // the showpage swap in front of the page procedures
    bool showpageBack = true;   // showpage its own meaning again in front of the trailer
    bool duplexed = false;      // every set after the first starts a sheet of its own
};

// The rules of a layout that places document pages `nup` to an output page (covers
// and N-up, posters): the page total from the print dialog's option; cgpdftops
// one-up documents without frames swap showpage, and every document but a cgpdftops
// one gets showpage back before its trailer.
LayoutRules stPlacedPageRules(FilterType producer, int nup, int border, bool duplexed);

// What the skeleton has found when the sets are written.
struct LayoutPlan {
    const SpoolDocument* doc;
    int documentTotal;   // the page total the layout counts with (LayoutRules)
    std::int64_t slots;  // the document's pages rounded up to whole output pages
};

class LayoutBody {
public:
    virtual ~LayoutBody() = default;
    virtual LayoutRules rules() const = 0;
    // Writes one whole set of sheets to `out`; `copies` counts across the sets.
    virtual void writeSet(const LayoutPlan& plan, CopyCounters* copies, FILE* out) = 0;
};

// Indexes `in` and writes the whole laid-out job to `out`. Returns kSecondPassOk, or
// kSecondPassNoMemory when the page index could not be allocated (nothing has been
// written then). Read failures stay in `in` (readFailed) for the caller.
SecondPassResult iRunLayout(const FilterJob& job, SpoolReader& in, FILE* out, LayoutBody& body);
// The same over the spool file at `path`: kSecondPassNoSpool as well when it cannot
// be opened, or when a read of it failed (the job would miss what was not read).
SecondPassResult iRunLayoutOnSpool(const FilterJob& job, const char* path, FILE* out,
                                   LayoutBody& body);

// Debug lines for a paper size the placements cannot use (no size, or margins that
// leave no imageable area); the layout is written all the same.
void vReportUnusablePaper(const int size[2], const int margin[2]);
