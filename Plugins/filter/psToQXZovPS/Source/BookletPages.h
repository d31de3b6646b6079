// Booklet imposition. A booklet prints the document two pages to a sheet side, in
// the order that folding the sheets in the middle and nesting them needs; the outer
// sheet can be a cover sheet from its own tray, blank or carrying the document's first
// and last pages.
//
// Two passes over spool files, by byte offset, never a page in memory:
// - the first (vConvertBooklet1stPhase, declared in SecondPass.h) writes spool file A
//   again into spool file B with its pages in sheet order, blank pages included;
// - the second (vConvertBooklet2ndPhase) places each consecutive pair of B's pages
//   side by side on one output page, with frames and the cover sheet's tray.
#pragma once

#include "FilterJob.h"
#include "JobTicketAccess.h"

#include <cstdio>

// Blank pages a booklet of `pages` document pages needs, so that the booklet
// positions (pages plus blanks) fill whole folded sheets of four.
using AddWhiteFn = int (*)(int pages);
// Resolves booklet position *position of a booklet of `total` positions over `pages`
// document pages: true with the 0-based document page stored in *position, false for
// a blank page (*position then unchanged).
using JudgementFn = bool (*)(int* position, int total, int pages);

// Both matrices are indexed [back cover code][front cover code], codes 0 to 3.
extern const AddWhiteFn iAddWriteMatrix[4][4];
extern const JudgementFn bJudgementMatrix[4][4];

// The matrices' entries for a job's cover codes; a code outside 0 to 3 counts as no
// cover.
AddWhiteFn pfAddWhiteFor(int front, int back);
JudgementFn pfJudgementFor(int front, int back);

// The booklet position written i-th (0 <= i < total) into spool file B, for a
// booklet of `total` positions (a multiple of 4) and booklet code 1 to 4: codes 2
// ("BookletL") and 3 ("BookletD") run the sheet sequence forwards, codes 1
// ("BookletR") and 4 ("BookletU") backwards.
int iBookletPosition(int i, int total, int bookletCode);

// A blank logical page of spool file B: its "%%Page:" comment labelled "*" with
// *ordinal + 1 (incremented), and a showpage.
void vWriteEmptyPageBooklet(FILE* out, int* ordinal);
