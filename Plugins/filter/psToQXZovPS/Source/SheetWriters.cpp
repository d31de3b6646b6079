/*
 * Writes blank sides and covers, selecting the cover's tray first and the document's again
 * afterwards.
 */
#include "SheetWriters.h"

void vSelectSheet(const FilterJob& job, FILE* out, int sheetKind) {
    WritePS_MediaPosition_BottomHalf(job.numOptions, job.options, out, sheetKind);
    WritePS_MediaType_InsertPage_BottomHalf(job, out, sheetKind);
}

void SheetWriter::blankSide() const {
    vAddEmptyPage(out);
    copies->sides += 1;
}

void SheetWriter::blankCover(int sheetKind) const {
    selectSheet(sheetKind);
    blankSide();
    // Without this second side, the next page would land on the cover's back.
    if (duplexed) blankSide();
    selectSheet(kSheetDocumentPage);
    copies->sides = 0;
}
