#include "PosterPages.h"

#include "FilterJob.h"
#include "Filter_Debug.h"
#include "JobTicketAccess.h"
#include "PSUtil.h"
#include "PSUtilNup.h"
#include "SecondPass.h"
#include "SecondPassText.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr PosterTileOrder makeTiles(int n) {
    PosterTileOrder t{};
    t.n = n;
    for (int k = 0; k < n * n; ++k) {
        t.x[k] = n - k / n;
        t.y[k] = k % n + 1;
    }
    return t;
}

constexpr PosterTileOrder kTiles[] = {makeTiles(2), makeTiles(3), makeTiles(4)};
constexpr PosterTileOrder kNoTiles{};

// Two halves for 1x2, n x n tiles for the n x n codes.
int tileCountOf(int code) {
    if (code == kPoster1x2) return 2;
    return code >= kPoster2x2 && code <= kPoster4x4 ? code * code : 1;
}

// Tile (row X from the bottom, column Y from the left) of an n x n grid. The
// translation moves the tile's part of the enlarged page onto the imageable area of
// the sheet: each step is one sheet less its two margins.
void gridPlacement(const PosterGeometry& g, int n, int X, int Y, float* x, float* y, float* sx,
                   float* sy) {
    const float W = g.width, H = g.height, mx = g.marginX, my = g.marginY;
    const float fn = static_cast<float>(n);
    *sx = fn * (W / (W + 2.0f * mx));
    *sy = fn * (H / (H + 2.0f * my));
    const float fX = static_cast<float>(X), fY = static_cast<float>(Y);
    if (!g.landscapeLike) {
        *x = 2.0f * mx * (fY - 1.0f) - W * (fY - 1.0f);
        *y = 2.0f * my * (fX - 1.0f) - H * (fX - 1.0f);
    } else {
        // The sheet was turned by 90 degrees before this translation.
        *y = 2.0f * mx * fX - W * fX;
        *x = 2.0f * my * (fY - 1.0f) - H * (fY - 1.0f);
    }
}

// Whether the sheet is turned by 90 degrees before a tile is placed: the two halves
// of a portrait page lie across portrait sheets, and the grid tiles of a landscape
// page along them.
bool turnedFor(const PosterGeometry& g) {
    return g.landscapeLike ? g.code >= kPoster2x2 : g.code == kPoster1x2;
}

}  // namespace

const PosterTileOrder& stPosterTiles(int n) { return n >= 2 && n <= 4 ? kTiles[n - 2] : kNoTiles; }

void vReadPosterGeometry(const FilterJob& job, PosterGeometry* g) {
    const int numOptions = job.numOptions;
    cups_option_t* const options = job.options;
    int size[2] = {0, 0};
    int margin[2] = {0, 0};
    vGetPaperSize(job.ppd, numOptions, options, size);
    vGetPaperMargin(job.ppd, numOptions, options, margin);
    const Orientation orientation = iGetOrient(numOptions, options);
    g->code = iGetPoster(numOptions, options);
    g->landscapeLike = bLandscapeLike(orientation);
    g->filterType = job.producer;
    g->width = static_cast<float>(size[0]);
    g->height = static_cast<float>(size[1]);
    g->marginX = static_cast<float>(margin[0]);
    g->marginY = static_cast<float>(margin[1]);
}

void vCreateOffsetWholePagePoster(const PosterGeometry& g, float* x, float* y, float* sx,
                                  float* sy) {
    gridPlacement(g, 1, 1, 1, x, y, sx, sy);
}

void vCreateOffsetWithPosterFor(const PosterGeometry& g, float* x, float* y, float* sx, float* sy,
                                int tileIndex) {
    const float W = g.width, H = g.height, mx = g.marginX, my = g.marginY;
    if (g.code >= kPoster2x2 && g.code <= kPoster4x4) {
        const PosterTileOrder& tiles = stPosterTiles(g.code);
        const int count = g.code * g.code;
        const int k = (tileIndex % count + count) % count;
        // Every producer's tiles follow the same order: the page read row by row
        // from its top left.
        gridPlacement(g, g.code, tiles.x[k], tiles.y[k], x, y, sx, sy);
        return;
    }
    if (g.code != kPoster1x2) {
        vCreateOffsetWholePagePoster(g, x, y, sx, sy);
        return;
    }
    const int k = (tileIndex % 2 + 2) % 2;
    if (!g.landscapeLike) {
        // The page lies across both sheets, turned by 90 degrees; half X = 2 is its
        // top. Its top comes first, as it is read, except from pictwpstops, whose
        // jobs have always printed the bottom half first.
        *sx = (H / (H + 2.0f * my)) * (H / W);
        *sy = (W / (W + 2.0f * mx)) * (2.0f * W / H);
        int X = k == 0 ? 2 : 1;
        if (g.filterType == kFilterPictwpstops) X = k == 0 ? 1 : 2;
        const float fX = static_cast<float>(X);
        *y = 2.0f * mx * fX - W * fX;
        *x = 0.0f;
    } else {
        // Left half first, then the right half.
        *sx = (W / (W + 2.0f * mx)) * (2.0f * W / H);
        *sy = (H / (H + 2.0f * my)) * (H / W);
        const float fY = static_cast<float>(k == 0 ? 1 : 2);
        *x = 2.0f * mx * (fY - 1.0f) - W * (fY - 1.0f);
        *y = 0.0f;
    }
}

void vCreateOffsetWithPoster(float* x, float* y, float* sx, float* sy, int tileIndex,
                             const FilterJob& job) {
    PosterGeometry g{};
    vReadPosterGeometry(job, &g);
    vCreateOffsetWithPosterFor(g, x, y, sx, sy, tileIndex);
}

namespace {

std::string cutLineText(float W, float H, float mx, float my) {
    const float a = mx + 0.24f;
    const float b = my + 0.24f;
    return sFormatLine(
        "gsave\n[2.5 2.5] 0 setdash\n%.2f setlinewidth 0 setgray newpath\n"
        "%.2f %.2f %.2f %.2f ESPrs\ngrestore\n",
        0.12, static_cast<double>(a), static_cast<double>(b), static_cast<double>(W - 2.0f * a),
        static_cast<double>(H - 2.0f * b));
}

std::string placementLine(float x, float y, float sx, float sy) {
    return sFormatLine("%.1f %.1f translate %.03f %.03f scale\n", static_cast<double>(x),
                       static_cast<double>(y), static_cast<double>(sx), static_cast<double>(sy));
}

void formatPageText(const PosterJob& job, bool cutLines, PosterText* text) {
    const PosterGeometry& g = job.geometry;
    const double W = g.width, H = g.height;
    const std::string turn = sFormatLine("%.1f %.1f translate %d rotate\n", 0.0, 0.0, 90);
    const std::string clip = g.landscapeLike ? sFormatLine("0 0 %.1f %.1f ESPrc\n", H, W)
                                             : sFormatLine("0 0 %.1f %.1f ESPrc\n", W, H);
    const std::string hook =
        g.landscapeLike
            ? sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\n", 0.0, -H, 90)
            : sFormatLine("gsave\n%.1f %.1f translate %d rotate\nESPwl\ngrestore\n", W, H, 180);
    const std::string tileTurn = turnedFor(g) ? turn : std::string();
    for (int k = 0; k < job.tileCount && k < 16; ++k) {
        float x = 0.0f, y = 0.0f, sx = 1.0f, sy = 1.0f;
        vCreateOffsetWithPosterFor(g, &x, &y, &sx, &sy, k);
        text->tilePrefix[k] = kShiftLine + tileTurn + placementLine(x, y, sx, sy) + clip;
    }
    float x = 0.0f, y = 0.0f, sx = 1.0f, sy = 1.0f;
    vCreateOffsetWholePagePoster(g, &x, &y, &sx, &sy);
    // A whole page is placed as the one tile of a 1 x 1 grid, turned as the grid tiles
    // of the job are.
    text->wholePrefix =
        kShiftLine + (g.landscapeLike ? turn : std::string()) + placementLine(x, y, sx, sy) + clip;
    text->wholeEnd = std::string(kPageRestoreLine) + hook + "ESPshowpage\n";
    text->tileEnd =
        std::string(kPageRestoreLine) + hook +
        (cutLines ? cutLineText(g.width, g.height, g.marginX, g.marginY) : std::string()) +
        "ESPshowpage\n";
}

}  // namespace

void vWriteFramePoster(FILE* out, float width, float height, float marginX, float marginY) {
    vPutText(cutLineText(width, height, marginX, marginY), out);
}

void vPrintPosterPage(const PosterJob& job, std::int64_t index, bool wholePage, PosterCounters* c) {
    FILE* out = job.out;
    const bool exists = index >= 0 && index < job.pageCount;
    char label[4096];
    label[0] = '\0';
    if (exists) {
        std::memset(label, 0, sizeof label);
        vSeekPage(static_cast<int>(index), *job.in, job.pageOffsets, label);
    }
    vWritePageHeader(label, &c->ordinal, out);
    PUT_LITERAL(kPageSaveLine, out);
    if (wholePage) {
        vPutText(job.text.wholePrefix, out);
    } else {
        const int n = job.tileCount < 1 ? 1 : job.tileCount;
        const int k = ((c->placed - job.frontCoverPages) % n + n) % n;
        vPutText(job.text.tilePrefix[k < 16 ? k : 0], out);
    }
    if (exists) {
        vWritePageBody(static_cast<int>(index), job.pageOffsets, *job.in, out);
        c->placed += 1;
    }
    vPutText(wholePage ? job.text.wholeEnd : job.text.tileEnd, out);
    job.copies->sides += 1;
}

namespace {

void addEmptySide(const PosterJob& job) {
    vAddEmptyPage(job.out);
    job.copies->sides += 1;
}

}  // namespace

void vConvertPosterEveryCirculation(const PosterJob& job, std::int64_t pageLimit) {
    const bool duplexed = bTwoSided(job.duplex);
    PosterCounters c = {0, job.copies->ordinal};
    struct KeepOrdinal {
        const PosterJob& job;
        const PosterCounters& c;
        ~KeepOrdinal() { job.copies->ordinal = c.ordinal; }
    } keep{job, c};

    if (job.front == kCoverBlank) {
        vSelectSheet(*job.filter, job.out, kSheetFrontCover);
        addEmptySide(job);
        if (duplexed) addEmptySide(job);
        vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
        job.copies->sides = 0;  // a cover is whole sheets
    }

    // A printed front cover shows its pages whole, one output page each: a cover is
    // one sheet from the cover tray (both sides of it for a two-sided cover), not a
    // piece of an enlarged page whose other pieces would be printed nowhere.
    std::int64_t bodyStart = 0;
    if (pageLimit > 0 && job.frontCoverPages > 0) {
        vSelectSheet(*job.filter, job.out, kSheetFrontCover);
        WritePS_ModifyToCoverPageDuplex_BottomHalf(job.numOptions, job.options, job.out, job.front);
        for (int i = 0; i < job.frontCoverPages; ++i) vPrintPosterPage(job, i, true, &c);
        bodyStart = job.frontCoverPages;
        vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
        WritePS_RestoreDuplex_BottomHalf(job.numOptions, job.options, job.out);
        job.copies->sides = 0;
    }

    // The body ends before the pages of a printed back cover: the last ones of the
    // document's page total.
    std::int64_t bodyEnd = pageLimit;
    if (job.backCoverPages > 0) {
        const std::int64_t beforeBack =
            static_cast<std::int64_t>(job.documentTotal) - job.backCoverPages;
        if (beforeBack < bodyEnd) bodyEnd = beforeBack;
    }

    std::int64_t bodyPages = 0;  // output pages of the body, interleave sheets not counted
    for (std::int64_t page = bodyStart; page < bodyEnd; ++page) {
        // An interleave copy repeats its tile's "%%Page:" number and tile number and
        // leaves the main counters where the tile left them.
        PosterCounters copy = c;
        for (int t = 0; t < job.tileCount; ++t) {
            vPrintPosterPage(job, page, false, &c);
            ++bodyPages;
            if (job.interleave == kInterleaveBlank || job.interleave == kInterleavePrinted) {
                vSelectSheet(*job.filter, job.out, kSheetInterleave);
                if (job.interleave == kInterleavePrinted)
                    vPrintPosterPage(job, page, false, &copy);
                else
                    addEmptySide(job);
                vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
            }
        }
    }

    if (job.back == kCoverNone) return;
    // An empty document has no page for a printed cover to show, front or back.
    if (job.back != kCoverBlank && pageLimit <= 0) return;
    // A two-sided body that ends on a front side gets a blank back side, so that the
    // back cover starts a sheet of its own. The sides are the tiles printed, not the
    // document pages: a 2x2 body always ends on a back side.
    if (duplexed && bodyPages % 2 == 1) addEmptySide(job);
    vSelectSheet(*job.filter, job.out, kSheetBackCover);
    if (job.back == kCoverBlank) {
        addEmptySide(job);
        if (duplexed) addEmptySide(job);
    } else {
        WritePS_ModifyToCoverPageDuplex_BottomHalf(job.numOptions, job.options, job.out, job.back);
        for (int i = 0; i < job.backCoverPages; ++i) {
            // The last pages of the page total, shown whole like the front cover's; in
            // a document shorter than its covers, pages the front cover showed are not
            // shown again and missing ones leave the side blank.
            std::int64_t page =
                static_cast<std::int64_t>(job.documentTotal) - job.backCoverPages + i;
            if (page < bodyStart) page = -1;
            vPrintPosterPage(job, page, true, &c);
        }
    }
    vSelectSheet(*job.filter, job.out, kSheetDocumentPage);
    if (job.back != kCoverBlank)
        WritePS_RestoreDuplex_BottomHalf(job.numOptions, job.options, job.out);
    job.copies->sides = 0;
}

SecondPassResult vConvertPoster(const FilterJob& filter, FILE* out) {
    const int numOptions = filter.numOptions;
    cups_option_t* const options = filter.options;
    PosterJob job{};
    job.filter = &filter;
    job.numOptions = numOptions;
    job.options = options;
    const int pageTotalOption = iGetBeginPages(numOptions, options);
    job.back = iGetBackCoverPage(numOptions, options);
    const FrameStyle border = iGetPMBorderLine(numOptions, options);
    int nup = iGetNupFaces(numOptions, options);
    if (nup < kNup1) nup = kNup1;
    job.front = iGetFrontCoverPage(numOptions, options);
    job.interleave = iGetTransparencyInterleave(numOptions, options);
    job.duplex = iGetDuplex(numOptions, options);
    job.frontCoverPages = iCoverPageCount(job.front);
    job.backCoverPages = iCoverPageCount(job.back);
    vReadPosterGeometry(filter, &job.geometry);
    job.tileCount = tileCountOf(job.geometry.code);
    // Placed as without the turn: the page body carries the first pass's rotation
    // operator, which turns the page about its centre inside the tile's transform,
    // so the sheets make up a poster of the turned page.
    formatPageText(job, bGetBorderLine(numOptions, options) != 0, &job.text);

    SpoolReader in;
    if (filter.spoolA == nullptr || !in.open(filter.spoolA)) {
        vDebugMessage("[Filter] - <FATAL> can't open input file \n");
        return kSecondPassNoSpool;
    }

    int pageCount = 0;
    std::int64_t* pageOffsets = nullptr;
    std::int64_t headerEnd = 0, pagesCommentPos = 0, setupEnd = 0;
    vSearchPositions(in, &pageCount, &pageOffsets, &headerEnd, &pagesCommentPos, &setupEnd,
                     pageTotalOption);
    if (pageOffsets == nullptr) return kSecondPassNoMemory;
    // Only the other platform's print dialog tells the page total; without it the
    // document's own pages are the total.
    job.documentTotal = pageTotalOption >= 1 ? pageTotalOption : pageCount;
    job.pageCount = pageCount;
    job.pageOffsets = pageOffsets;
    job.in = &in;
    job.out = out;

    // "%%Pages:" counts document pages placed N-up, not tiles.
    const std::int64_t outputPages = (static_cast<std::int64_t>(pageCount) + nup - 1) / nup;
    const std::int64_t pageLimit = outputPages * nup;

    const int sets = iGetCollatedSets(numOptions, options);
    const SpoolDocument doc = {&in,      pageOffsets,    pageCount, headerEnd, pagesCommentPos,
                               setupEnd, filter.producer};
    vWriteLayoutHead(doc, outputPages * sets,
                     filter.producer == kFilterCgpdftops && nup == kNup1 && border == kFrameNone,
                     sets, out);
    CopyCounters copies;
    job.copies = &copies;
    vWriteCopySets(
        sets, bTwoSided(job.duplex), &copies, out,
        [&] { vConvertPosterEveryCirculation(job, pageLimit); },
        [&] { vSelectSheet(filter, out, kSheetDocumentPage); });
    // showpage is the real one again before the trailer, except in cgpdftops
    // documents, which bring their own page procedures.
    vWriteLayoutTail(doc, filter.producer != kFilterCgpdftops, out);
    std::free(pageOffsets);
    // A job missing what could not be read back must not count as printed.
    return in.readFailed() ? kSecondPassNoSpool : kSecondPassOk;
}
