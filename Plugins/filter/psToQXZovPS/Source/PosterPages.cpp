#include "PosterPages.h"

#include "FilterJob.h"
#include "JobTicketAccess.h"
#include "Layout.h"
#include "PSUtil.h"
#include "PSUtilNup.h"
#include "SecondPass.h"
#include "SecondPassText.h"
#include "SheetWriters.h"

#include <cstdint>
#include <cstring>
#include <string>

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
    const int orientation = iGetOrient(numOptions, options);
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

// The lines every output page of a job repeats, formatted once per job.
struct PosterText {
    std::string tilePrefix[16];  // shift, turn, placement and clip of tile k
    std::string wholePrefix;     // the same for a cover page (the whole page)
    std::string tileEnd;         // restore, label hook, cut lines and the page end
    std::string wholeEnd;        // the same without cut lines
};

// What one run reads from the job, once, and where the set being written goes.
struct PosterJob {
    const FilterJob* filter;
    PosterGeometry geometry;
    int nup;              // the print dialog's pages per sheet, at least 1
    int border;           // its frame type, 0 none
    int tileCount;        // tiles per document page: 2, 4, 9 or 16
    int front;            // front cover code, 0 to 3
    int back;             // back cover code, 0 to 3
    int interleave;       // 0 none, 1 blank, 2 printed
    bool duplexed;        // long or short edge
    int frontCoverPages;  // document pages a printed front cover shows
    int backCoverPages;   // ... and a printed back cover
    PosterText text;
    // Set for each set.
    int documentTotal;  // the page-total option when at least 1, else pageCount
    int pageCount;      // logical pages in the spool file
    const std::int64_t* pageOffsets;
    SpoolReader* in;
    FILE* out;
    CopyCounters* copies;  // counted across the job's collated sets
};

// Counters of the tile loop, passed to every output page of a document page.
struct PosterCounters {
    int placed;   // output pages written with a page body (gives the tile number)
    int ordinal;  // "%%Page:" comments written
};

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

namespace {

// Writes one complete output page of document page `index`: its tile number
// placed - frontCoverPages, or the whole page when `wholePage` (a cover page). A page
// outside the document gets its "%%Page:" comment and transform but no body.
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

// The tiles of the body pages [bodyStart, bodyEnd), each followed by its interleave
// sheet; returns the output pages of the body written, interleave sheets not counted.
std::int64_t writeTiles(const PosterJob& job, const SheetWriter& sheets, std::int64_t bodyStart,
                        std::int64_t bodyEnd, PosterCounters* c) {
    const bool interleaved =
        job.interleave == kInterleaveBlank || job.interleave == kInterleavePrinted;
    std::int64_t bodyPages = 0;
    for (std::int64_t page = bodyStart; page < bodyEnd; ++page) {
        // An interleave copy repeats its tile's "%%Page:" number and tile number and
        // leaves the main counters where the tile left them.
        PosterCounters copy = *c;
        for (int t = 0; t < job.tileCount; ++t) {
            vPrintPosterPage(job, page, false, c);
            ++bodyPages;
            if (interleaved)
                sheets.interleaveSheet(job.interleave,
                                       [&] { vPrintPosterPage(job, page, false, &copy); });
        }
    }
    return bodyPages;
}

// One set: the front cover, the tiles of every body page with their interleave
// sheets, and the back cover. pageLimit is the number of document page slots (the
// document's pages rounded up to whole N-up output pages); the body runs from the
// pages a printed front cover shows to those of a printed back cover.
void writePosterSet(const PosterJob& job, std::int64_t pageLimit, PosterCounters* c) {
    const SheetWriter sheets{*job.filter, job.out, job.copies, job.duplexed};
    if (job.front == kCoverBlank) sheets.blankCover(kSheetFrontCover);

    // A printed front cover shows its pages whole, one output page each: a cover is
    // one sheet from the cover tray (both sides of it for a two-sided cover), not a
    // piece of an enlarged page whose other pieces would be printed nowhere.
    std::int64_t bodyStart = 0;
    if (pageLimit > 0 && job.frontCoverPages > 0) {
        sheets.printedCover(kSheetFrontCover, job.front, [&] {
            for (int i = 0; i < job.frontCoverPages; ++i) vPrintPosterPage(job, i, true, c);
        });
        bodyStart = job.frontCoverPages;
    }

    // The body ends before the pages of a printed back cover: the last ones of the
    // document's page total.
    std::int64_t bodyEnd = pageLimit;
    if (job.backCoverPages > 0) {
        const std::int64_t beforeBack =
            static_cast<std::int64_t>(job.documentTotal) - job.backCoverPages;
        if (beforeBack < bodyEnd) bodyEnd = beforeBack;
    }
    const std::int64_t bodyPages = writeTiles(job, sheets, bodyStart, bodyEnd, c);

    if (job.back == kCoverNone) return;
    // An empty document has no page for a printed cover to show, front or back.
    if (job.back != kCoverBlank && pageLimit <= 0) return;
    // A two-sided body that ends on a front side gets a blank back side, so that the
    // back cover starts a sheet of its own. The sides are the tiles printed, not the
    // document pages: a 2x2 body always ends on a back side.
    if (job.duplexed && bodyPages % 2 == 1) sheets.blankSide();
    sheets.cover(kSheetBackCover, job.back, [&] {
        for (int i = 0; i < job.backCoverPages; ++i) {
            // The last pages of the page total, shown whole like the front cover's; in
            // a document shorter than its covers, pages the front cover showed are not
            // shown again and missing ones leave the side blank.
            std::int64_t page =
                static_cast<std::int64_t>(job.documentTotal) - job.backCoverPages + i;
            if (page < bodyStart) page = -1;
            vPrintPosterPage(job, page, true, c);
        }
    });
}

class PosterBody final : public LayoutBody {
public:
    explicit PosterBody(const FilterJob& filter) {
        const int numOptions = filter.numOptions;
        cups_option_t* const options = filter.options;
        job_.filter = &filter;
        job_.border = iGetPMBorderLine(numOptions, options);
        job_.nup = iGetNupFaces(numOptions, options);
        if (job_.nup < 1) job_.nup = 1;
        job_.front = iGetFrontCoverPage(numOptions, options);
        job_.back = iGetBackCoverPage(numOptions, options);
        job_.interleave = iGetTransparencyInterleave(numOptions, options);
        const int duplex = iGetDuplex(numOptions, options);
        job_.duplexed = bTwoSided(duplex);
        job_.frontCoverPages = iCoverPageCount(job_.front);
        job_.backCoverPages = iCoverPageCount(job_.back);
        vReadPosterGeometry(filter, &job_.geometry);
        job_.tileCount = tileCountOf(job_.geometry.code);
        // Placed as without the turn: the page body carries the first pass's rotation
        // operator, which turns the page about its centre inside the tile's transform,
        // so the sheets make up a poster of the turned page.
        formatPageText(job_, bGetBorderLine(numOptions, options) != 0, &job_.text);
    }

    // "%%Pages:" counts document pages placed N-up, not tiles.
    LayoutRules rules() const override {
        return stPlacedPageRules(job_.filter->producer, job_.nup, job_.border, job_.duplexed);
    }

    void writeSet(const LayoutPlan& plan, CopyCounters* copies, FILE* out) override {
        job_.documentTotal = plan.documentTotal;
        job_.pageCount = plan.doc->pageCount;
        job_.pageOffsets = plan.doc->pageOffsets;
        job_.in = plan.doc->in;
        job_.out = out;
        job_.copies = copies;
        PosterCounters c = {0, copies->ordinal};
        writePosterSet(job_, plan.slots, &c);
        copies->ordinal = c.ordinal;
    }

private:
    PosterJob job_{};
};

}  // namespace

SecondPassResult vConvertPoster(const FilterJob& filter, FILE* out) {
    PosterBody body(filter);
    return iRunLayoutOnSpool(filter, filter.spoolA, out, body);
}
