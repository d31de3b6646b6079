// The sheets the layouts insert around their bodies, written alike by all of them:
// covers from their own trays on plain media (blank, or printed with the cover's own
// duplex setting), interleave sheets, and the blank sides that keep a two-sided job's
// sheets whole.
#pragma once

#include "FilterJob.h"
#include "JobTicketAccess.h"
#include "PSUtil.h"
#include "SpoolPages.h"

#include <cstdio>

// Tray, then media type, for the sheet kind that follows (PSUtil.h).
void vSelectSheet(const FilterJob& job, FILE* out, int sheetKind);

// Where a layout's sheets go; `copies` counts the sides written across the job's sets.
struct SheetWriter {
    const FilterJob& job;
    FILE* out;
    CopyCounters* copies;
    bool duplexed;  // the job prints both sides

    void selectSheet(int sheetKind) const { vSelectSheet(job, out, sheetKind); }
    // One blank side, counted.
    void blankSide() const;
    // A cover with nothing on it from the tray of `sheetKind`: one sheet, both of its
    // sides in a two-sided job; the job's own paper follows.
    void blankCover(int sheetKind) const;
    // Printed cover pages (`pages` writes them) from the tray of `sheetKind`, on one or
    // both sides as cover code `coverCode` says; the job's own paper and duplex
    // setting follow. A cover is whole sheets: the side count starts afresh.
    template <class Pages>
    void printedCover(int sheetKind, int coverCode, Pages pages) const {
        selectSheet(sheetKind);
        WritePS_ModifyToCoverPageDuplex_BottomHalf(job.numOptions, job.options, out, coverCode);
        pages();
        selectSheet(kSheetDocumentPage);
        WritePS_RestoreDuplex_BottomHalf(job.numOptions, job.options, out);
        copies->sides = 0;
    }
    // A cover of code kCoverBlank, kCoverPrintedSingle or kCoverPrintedDouble.
    template <class Pages>
    void cover(int sheetKind, int coverCode, Pages pages) const {
        if (coverCode == kCoverBlank)
            blankCover(sheetKind);
        else
            printedCover(sheetKind, coverCode, pages);
    }
    // An interleave sheet from its tray behind an output page: blank for
    // kInterleaveBlank, else the output page again (`again` writes it).
    template <class Again>
    void interleaveSheet(int interleave, Again again) const {
        selectSheet(kSheetInterleave);
        if (interleave == kInterleaveBlank)
            blankSide();
        else
            again();
        selectSheet(kSheetDocumentPage);
    }
};
