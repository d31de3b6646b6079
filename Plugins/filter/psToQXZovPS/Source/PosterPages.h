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

#include <cups/cups.h>

#include <cstdio>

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
    int code;                // iGetPoster: 1 "1x2", 2 "2x2", 3 "3x3", 4 "4x4"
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
