// The second pass of poster jobs ("Combination=1x2|2x2|3x3|4x4"): every document page
// is enlarged and printed in pieces, one tile per output page, so that the sheets can
// be put together into one large picture; n x n sheets for 2x2 to 4x4, two halves for
// 1x2. Front and back covers and transparency interleave sheets come from their own
// trays as in the N-up pass, and each tile may carry a dashed cut-line frame.
//
// All placement arithmetic is single precision in the order the printer job's figures
// were always computed in: the numbers written are part of the job's format.
#pragma once

#include "FilterJob.h"
#include "JobTicketAccess.h"
#include "SpoolPages.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Tile order of an n x n poster: tile k (0-based, the order the sheets come out in)
// shows row x[k] of the enlarged page, counted from its bottom, and column y[k],
// counted from its left. Rows run from the top down, each from left to right:
// x = n - floor(k / n), y = k mod n + 1. Entries from n * n on are 0.
struct PosterTileOrder {
    int n;
    int x[16];
    int y[16];
};
// The order for n = 2, 3 or 4, built at compile time from the rule; any other n gives
// an empty order (n 0). The same order serves every producing filter.
const PosterTileOrder& stPosterTiles(int n);

// What the placement of a tile reads from a job.
struct PosterGeometry {
    int code;                // iGetPoster, a PosterSize
    bool landscapeLike;      // orientation 2 or 4
    FilterType filterType;   // the producing filter
    float width, height;     // paper size in points
    float marginX, marginY;  // left and bottom margins in points
};
void vReadPosterGeometry(const FilterJob& job, PosterGeometry* geometry);

// Translation (x, y) and scale (sx, sy) of tile `tileIndex` (only its remainder by the
// number of tiles matters; a negative index counts back from the last tile). Written
// with "%.1f %.1f translate %.03f %.03f scale\n". A code other than 1 to 4 places the
// whole page as a one-sheet poster (see vCreateOffsetWholePagePoster).
void vCreateOffsetWithPosterFor(const PosterGeometry& geometry, float* x, float* y, float* sx,
                                float* sy, int tileIndex);
void vCreateOffsetWithPoster(float* x, float* y, float* sx, float* sy, int tileIndex,
                             const FilterJob& job);
// The placement of a whole page on one sheet by the same rule with a grid of one:
// the page fills the imageable area. Cover pages of a poster job are printed so.
void vCreateOffsetWholePagePoster(const PosterGeometry& geometry, float* x, float* y, float* sx,
                                  float* sy);

// The dashed cut-line rectangle of one tile, in the output page's own coordinates:
// 0.24 points inside the margins on every side.
void vWriteFramePoster(FILE* out, float width, float height, float marginX, float marginY);

// The lines every output page of a job repeats, formatted once per job.
struct PosterText {
    std::string tilePrefix[16];  // shift, turn, placement and clip of tile k
    std::string wholePrefix;     // the same for a cover page (the whole page)
    std::string tileEnd;         // restore, label hook, cut lines and the page end
    std::string wholeEnd;        // the same without cut lines
};

// What one run reads from the job, once.
struct PosterJob {
    const FilterJob* filter;
    int numOptions;
    cups_option_t* options;
    PosterGeometry geometry;
    int tileCount;  // tiles per document page: 2, 4, 9 or 16
    CoverKind front;
    CoverKind back;
    InterleaveKind interleave;
    DuplexMode duplex;
    int frontCoverPages;  // document pages a printed front cover shows (coverShift)
    int backCoverPages;   // ... and a printed back cover
    int documentTotal;    // the page-total option when at least 1, else pageCount
    int pageCount;        // logical pages in the spool file
    const std::int64_t* pageOffsets;
    SpoolReader* in;
    FILE* out;
    PosterText text;
    CopyCounters* copies;  // counted across the job's collated sets
};

// Counters of the tile loop, passed to every output page of a document page.
struct PosterCounters {
    int placed;   // output pages written with a page body (gives the tile number)
    int ordinal;  // "%%Page:" comments written
};

// Writes one complete output page of document page `index`: its tile number
// placed - frontCoverPages, or the whole page when `wholePage` (a cover page). A page
// outside the document gets its "%%Page:" comment and transform but no body.
void vPrintPosterPage(const PosterJob& job, std::int64_t index, bool wholePage,
                      PosterCounters* counters);

// Front covers, the tiles of every body page with their interleave sheets, and the
// back cover. pageLimit is the number of document page slots (the document's pages
// rounded up to whole N-up output pages); the body runs from the pages a printed
// front cover shows to those of a printed back cover.
void vConvertPosterEveryCirculation(const PosterJob& job, std::int64_t pageLimit);
