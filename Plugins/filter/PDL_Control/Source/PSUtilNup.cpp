#include "PSUtilNup.h"

#include "FilterJob.h"
#include "JobTicketAccess.h"

#include <cups/ppd.h>

#include <array>
#include <cstdint>

// The PPD interface is how a filter reads its job's PPD; libcups marks it deprecated
// in favour of destination queries that a filter cannot use.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// ---- cell orders -------------------------------------------------------------------

constexpr int kGridColumns[kGridCount] = {2, 2, 3, 2, 3, 4};
constexpr int kGridRows[kGridCount] = {1, 2, 2, 3, 3, 4};

// The fill rule of a direction for a grid of C columns and R rows, position k:
//   Z   column k mod C + 1,   row R - k div C
//   RZ  column C - k mod C,   row R - k div C
//   N   column k div R + 1,   row R - k mod R
//   RN  column C - k div R,   row R - k mod R
// Turned by 180 degrees, column c becomes C + 1 - c and row r becomes R + 1 - r, so
// that the output page reads in the same order once it is turned upside down.
constexpr CellOrder BuildCellOrder(int grid, int direction, bool mirrored) {
    const int c = kGridColumns[grid];
    const int r = kGridRows[grid];
    CellOrder t{c, r, {}, {}};
    for (int k = 0; k < c * r; ++k) {
        int x = 1;
        int y = 1;
        switch (direction) {
            case kDirRZ:
                x = c - k % c;
                y = r - k / c;
                break;
            case kDirN:
                x = k / r + 1;
                y = r - k % r;
                break;
            case kDirRN:
                x = c - k / r;
                y = r - k % r;
                break;
            default:  // Z
                x = k % c + 1;
                y = r - k / c;
                break;
        }
        if (mirrored) {
            x = c + 1 - x;
            y = r + 1 - y;
        }
        t.x[k] = x;
        t.y[k] = y;
    }
    return t;
}

constexpr std::size_t kCellOrderCount = 2 * kGridCount * kDirCount;

constexpr std::size_t CellOrderIndex(int grid, int direction, bool mirrored) {
    return (static_cast<std::size_t>(mirrored ? 1 : 0) * kGridCount +
            static_cast<std::size_t>(grid)) *
               kDirCount +
           static_cast<std::size_t>(direction);
}

// Every iConv<layout><direction>_X/_Y pair, then every iR180Conv pair.
constexpr std::array<CellOrder, kCellOrderCount> BuildCellOrders() {
    std::array<CellOrder, kCellOrderCount> all{};
    for (int m = 0; m < 2; ++m)
        for (int g = 0; g < kGridCount; ++g)
            for (int d = 0; d < kDirCount; ++d)
                all[CellOrderIndex(g, d, m == 1)] = BuildCellOrder(g, d, m == 1);
    return all;
}

constexpr std::array<CellOrder, kCellOrderCount> stCellOrders = BuildCellOrders();

// ---- fixed scales and frames -------------------------------------------------------

constexpr float kScale2up = 0.678f;
constexpr float kScale4up = 0.48f;
constexpr float kScale6up = 0.339f;
constexpr float kScale9up = 0.32f;
constexpr float kScale16up = 0.24f;
constexpr float kScaleUnplaced = 1.0f;

// The fixed scale of an N-up count, the written scale of its logical pages.
float fFixedScale(int nup) {
    switch (nup) {
        case kNup2:
            return kScale2up;
        case kNup4:
            return kScale4up;
        case kNup6:
            return kScale6up;
        case kNup9:
            return kScale9up;
        case kNup16:
            return kScale16up;
        default:
            return kScaleUnplaced;
    }
}

// vConvertNupScale's kinds.
constexpr int kFit2up = 1;
constexpr int kFit6up = 3;

// The cell pitch (scale on both axes) and centring offset of an N-up count: its fixed
// scale, fitted to the paper for 6-up and, when `fit2up`, for 2-up.
void vCellScale(const int size[2], const int margin[2], int nup, bool fit2up, float* scaleX,
                float* scaleY, float* offsetX, float* offsetY) {
    *scaleX = *scaleY = fFixedScale(nup);
    if (nup == kNup2 && fit2up)
        vConvertNupScale(size, margin, scaleX, scaleY, offsetX, offsetY, kFit2up);
    else if (nup == kNup6)
        vConvertNupScale(size, margin, scaleX, scaleY, offsetX, offsetY, kFit6up);
}

constexpr int kFrameClassCount = 6;

// Frame class of an N-up count: 0 for a page of its own (cover sheets, N-up 1, or a
// count without a layout), then one class per layout.
int iFrameClass(int nup) {
    switch (nup) {
        case kNup2:
            return 1;
        case kNup4:
            return 2;
        case kNup6:
            return 3;
        case kNup9:
            return 4;
        case kNup16:
            return 5;
        default:
            return 0;
    }
}

// Line widths and insets per frame class, in the logical page's own coordinates:
// they grow with the count so that the frame keeps its printed size once the page is
// scaled into its cell. A single and a double frame of the same line share a width;
// the outside inset is also the inset of a single frame; X and Y insets are the same.
struct FrameClassRow {
    float thinWidth;
    float hairWidth;
    float outsideInset;
    float insideInset;
};
// clang-format off
constexpr FrameClassRow stFrameClass[kFrameClassCount] = {
    {0.5f, 0.24f, 14.2f, 16.2f},   {0.737f, 0.354f, 3.3f, 6.3f},
    {1.042f, 0.5f, 4.7f, 8.9f},    {1.475f, 0.708f, 6.6f, 12.5f},
    {1.565f, 0.751f, 7.0f, 13.3f}, {2.084f, 1.0f, 9.6f, 17.7f},
};
// clang-format on

constexpr char kSingleFrameFormat[] =
    "gsave\n%.2f setlinewidth 0 setgray newpath\n%.2f %.2f %.2f %.2f ESPrs\ngrestore\n";
constexpr char kDoubleFrameFormat[] =
    "gsave\n%.2f setlinewidth 0 setgray newpath\n%.2f %.2f %.2f %.2f ESPrs\n"
    "%.03f setlinewidth 0 setgray newpath\n%.2f %.2f %.2f %.2f ESPrs\ngrestore\n";

constexpr char kPlacementFormat[] = "%.1f %.1f translate %.03f %.03f scale\n";
constexpr char kPlacementScan[] = "%f %f translate %f %f scale\n";
constexpr std::size_t kComposedLineSize = 2048;

constexpr int kFallbackMargin = 12;

// ---- helpers -----------------------------------------------------------------------

// position mod count, never negative (the count is at least 1).
int iCellNumber(int position, int count) {
    int k = position % count;
    return k < 0 ? k + count : k;
}

// Smaller of a and b; b when the two do not compare (a NaN), as the figures were
// always computed.
float fMin(float a, float b) { return a < b ? a : b; }

// The custom size of the job, or false when it has none. A "Custom." value that
// yields no size (no "x" in it) counts as no custom size, as its accessor treats it.
bool bJobCustomSize(int numOptions, cups_option_t* options, int* width, int* height) {
    if (bGetCustomPaperSize(numOptions, options) == 0) return false;
    const std::uint64_t packed = sGetCustomPaperSize(numOptions, options);
    if (packed == 0) return false;
    *width = iCustomPaperWidth(packed);
    *height = iCustomPaperHeight(packed);
    return true;
}

// The first marked page size of the job's PPD, or null.
const ppd_size_t* pMarkedPpdSize(const ppd_file_t* ppd) {
    if (ppd == nullptr || ppd->sizes == nullptr) return nullptr;
    for (int i = 0; i < ppd->num_sizes; ++i)
        if (ppd->sizes[i].marked) return &ppd->sizes[i];
    return nullptr;
}

// The grid of an N-up layout for the orientation, false for a count without one.
bool bGridOf(int nup, int orientation, NupGrid* grid) {
    switch (nup) {
        case kNup2:
            *grid = kGrid2up;
            return true;
        case kNup4:
            *grid = kGrid4up;
            return true;
        case kNup6:
            *grid = bLandscapeLike(orientation) ? kGrid6upLand : kGrid6up;
            return true;
        case kNup9:
            *grid = kGrid9up;
            return true;
        case kNup16:
            *grid = kGrid16up;
            return true;
        default:
            return false;
    }
}

// Column and row of cell k of a grid's table. A 2-up sheet laid across reads its
// cells across, and its first page takes the other cell.
void vCellOf(const CellOrder& t, NupGrid grid, bool landscape, int k, int* column, int* row) {
    if (grid == kGrid2up && landscape) {
        k = k == 0 ? 1 : 0;
        *column = t.y[k];
        *row = t.x[k];
    } else {
        *column = t.x[k];
        *row = t.y[k];
    }
}

// Placement of both the upright and the turned layout; `turned` selects the mirrored
// tables and the turned job's fixed 2-up and booklet scale.
void vPlace(const NupJob& job, bool turned, float* x, float* y, float* scale, int position) {
    const float W = static_cast<float>(job.size[0]);
    const float H = static_cast<float>(job.size[1]);
    const bool landscape = bLandscapeLike(job.orientation);
    const NupDirection direction = eNupDirection(job.direction);
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float s = kScaleUnplaced;
    int column = 1;
    int row = 1;

    if (job.booklet != kBookletNone) {
        // A booklet's two halves always fill top to bottom, whatever the direction.
        scaleX = scaleY = s = kScale2up;
        vConvertNupScale(job.size, job.margin, &scaleX, &scaleY, &offsetX, &offsetY, kFit2up);
        if (!turned && scaleX > 0.0f) s = scaleX;
        const CellOrder& t = stCellOrder(kGrid2up, kDirN, turned);
        const int k = iCellNumber(position, 2);
        column = landscape ? t.y[k] : t.x[k];
        row = landscape ? t.x[k] : t.y[k];
    } else {
        NupGrid grid = kGrid2up;
        const bool placed = bGridOf(job.nup, job.orientation, &grid);
        // The cell pitch follows the fitted scale; the written scale stays the fixed
        // one. The turned job's 2-up keeps its fixed pitch too.
        s = fFixedScale(job.nup);
        vCellScale(job.size, job.margin, job.nup, !turned, &scaleX, &scaleY, &offsetX, &offsetY);
        if (placed) {
            const CellOrder& t = stCellOrder(grid, direction, turned);
            vCellOf(t, grid, landscape, iCellNumber(position, t.columns * t.rows), &column, &row);
        }
    }

    if (landscape) {
        *x = H * scaleY * static_cast<float>(column - 1) + offsetY;
        *y = W * scaleX * static_cast<float>(row - 1) + offsetX;
    } else {
        *x = W * scaleX * static_cast<float>(column - 1) + offsetX;
        *y = H * scaleY * static_cast<float>(row - 1) + offsetY;
    }
    *scale = s;
}

}  // namespace

const CellOrder& stCellOrder(NupGrid grid, NupDirection direction, bool mirrored) {
    static constexpr CellOrder kNone{0, 0, {}, {}};
    const int g = static_cast<int>(grid);
    const int d = static_cast<int>(direction);
    if (g < 0 || g >= kGridCount || d < 0 || d >= kDirCount) return kNone;
    return stCellOrders[CellOrderIndex(g, d, mirrored)];
}

NupDirection eNupDirection(int layoutDirection) {
    switch (layoutDirection) {
        case kNupOrderRZ:
            return kDirRZ;
        case kNupOrderN:
            return kDirN;
        case kNupOrderRN:
            return kDirRN;
        default:
            return kDirZ;
    }
}

void vReadNupJob(const ppd_file_t* ppd, int numOptions, cups_option_t* options, NupJob* job) {
    job->nup = iGetNupFaces(numOptions, options);
    job->direction = iGetNupOrder(numOptions, options);
    job->orientation = iGetOrient(numOptions, options);
    job->booklet = iGetBooklet(numOptions, options);
    job->size[0] = 0;
    job->size[1] = 0;
    vGetPaperSize(ppd, numOptions, options, job->size);
    vGetPaperMargin(ppd, numOptions, options, job->margin);
}

void vGetPaperSize(const ppd_file_t* ppd, int numOptions, cups_option_t* options, int size[2]) {
    int width = 0;
    int height = 0;
    if (bJobCustomSize(numOptions, options, &width, &height)) {
        size[0] = width;
        size[1] = height;
        return;
    }
    if (const ppd_size_t* marked = pMarkedPpdSize(ppd)) {
        size[0] = static_cast<int>(marked->width);
        size[1] = static_cast<int>(marked->length);
    }
}

void vGetPaperMargin(const ppd_file_t* ppd, int numOptions, cups_option_t* options, int margin[2]) {
    margin[0] = kFallbackMargin;
    margin[1] = kFallbackMargin;
    int width = 0;
    int height = 0;
    if (bJobCustomSize(numOptions, options, &width, &height)) {
        // Without a PPD a custom size has no hardware margins to take: the fallback.
        if (ppd != nullptr) {
            margin[0] = static_cast<int>(ppd->custom_margins[0]);
            margin[1] = static_cast<int>(ppd->custom_margins[1]);
        }
        return;
    }
    if (const ppd_size_t* marked = pMarkedPpdSize(ppd)) {
        margin[0] = static_cast<int>(marked->left);
        margin[1] = static_cast<int>(marked->bottom);
    }
}

void vConvertNupScale(const int size[2], const int margin[2], float* scaleX, float* scaleY,
                      float* offsetX, float* offsetY, int kind) {
    if (kind != kFit2up && kind != kFit6up) return;
    const float W = static_cast<float>(size[0]);
    const float H = static_cast<float>(size[1]);
    const float mx = static_cast<float>(margin[0]);
    const float my = static_cast<float>(margin[1]);
    const float pw = W - 2.0f * mx;
    const float ph = H - 2.0f * my;
    // The left and bottom margins are used crosswise here (the cell of a turned
    // page): that is how these figures have always been computed.
    if (kind == kFit2up) {
        const float s = fMin((H / 2.0f - 2.0f * mx) / pw, (W - 2.0f * my) / ph);
        *scaleX = s;
        *scaleY = s;
        *offsetY = (pw - s * ph) / 2.0f;
    } else {
        const float s = fMin((H / 3.0f - 2.0f * my) / pw, (W / 2.0f - 2.0f * mx) / ph);
        *scaleX = s;
        *scaleY = s;
        *offsetX = (H - 3.0f * s * W) / 2.0f - my;
    }
}

void vCreateOffsetWithNupFor(const NupJob& job, float* x, float* y, float* scale, int position) {
    vPlace(job, false, x, y, scale, position);
}

void vCreateOffsetWithNup(const ppd_file_t* ppd, float* x, float* y, float* scale, int position,
                          int numOptions, cups_option_t* options) {
    NupJob job{};
    vReadNupJob(ppd, numOptions, options, &job);
    vCreateOffsetWithNupFor(job, x, y, scale, position);
}

void vCreateOffsetWithNupR180For(const NupJob& job, float* x, float* y, float* scale,
                                 int position) {
    vPlace(job, true, x, y, scale, position);
}

void vCreateOffsetWithNupR180(const ppd_file_t* ppd, float* x, float* y, float* scale, int position,
                              int numOptions, cups_option_t* options) {
    NupJob job{};
    vReadNupJob(ppd, numOptions, options, &job);
    vCreateOffsetWithNupR180For(job, x, y, scale, position);
}

void vWriteFrame(FILE* out, int borderType, int orientation, int nup, float width, float height) {
    if (out == nullptr) return;
    const std::size_t c = static_cast<std::size_t>(iFrameClass(nup));
    const bool landscape = bLandscapeLike(orientation);
    switch (borderType) {
        case kFrameSingleHairline:
        case kFrameSingleThin: {
            const FrameClassRow& row = stFrameClass[c];
            const float w = borderType == kFrameSingleHairline ? row.hairWidth : row.thinWidth;
            const float ox = row.outsideInset;
            const float oy = row.outsideInset;
            const float rw = landscape ? height - 2.0f * oy : width - 2.0f * ox;
            const float rh = landscape ? width - 2.0f * ox : height - 2.0f * oy;
            std::fprintf(out, kSingleFrameFormat, static_cast<double>(w), static_cast<double>(ox),
                         static_cast<double>(oy), static_cast<double>(rw), static_cast<double>(rh));
            break;
        }
        case kFrameDoubleHairline:
        case kFrameDoubleThin: {
            const FrameClassRow& row = stFrameClass[c];
            const float w = borderType == kFrameDoubleHairline ? row.hairWidth : row.thinWidth;
            const float ix = row.insideInset;
            const float iy = row.insideInset;
            const float ox = row.outsideInset;
            const float oy = row.outsideInset;
            const float iw = landscape ? height - 2.0f * iy : width - 2.0f * ix;
            const float ih = landscape ? width - 2.0f * ix : height - 2.0f * iy;
            const float ow = landscape ? height - 2.0f * oy : width - 2.0f * ox;
            const float oh = landscape ? width - 2.0f * ox : height - 2.0f * oy;
            std::fprintf(out, kDoubleFrameFormat, static_cast<double>(w), static_cast<double>(ix),
                         static_cast<double>(iy), static_cast<double>(iw), static_cast<double>(ih),
                         static_cast<double>(w), static_cast<double>(ox), static_cast<double>(oy),
                         static_cast<double>(ow), static_cast<double>(oh));
            break;
        }
        default:
            break;
    }
}

void WritePS_Nup_Rotate180_with_cgpdftops(const FilterJob& job, const char* line, FILE* out) {
    const int numOptions = job.numOptions;
    cups_option_t* const options = job.options;
    const NupDirection direction = eNupDirection(iGetNupOrder(numOptions, options));
    // A count below 1 cannot name a cell; it is taken as 1, a count without a layout,
    // for which nothing is written.
    int nup = iGetNupFaces(numOptions, options);
    if (nup < kNup1) nup = kNup1;
    const Orientation orientation = iGetOrient(numOptions, options);
    const bool landscape = bLandscapeLike(orientation);
    NupGrid grid = kGrid2up;
    if (!bGridOf(nup, orientation, &grid)) return;
    const int k = iCellNumber(job.pageCount, nup);

    int size[2] = {0, 0};
    int margin[2] = {0, 0};
    vGetPaperSize(job.ppd, numOptions, options, size);
    vGetPaperMargin(job.ppd, numOptions, options, margin);
    const float W = static_cast<float>(size[0]);
    const float H = static_cast<float>(size[1]);
    float sx = 0.0f;
    float sy = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    vCellScale(size, margin, nup, true, &sx, &sy, &offsetX, &offsetY);

    int X = 1;
    int Y = 1;
    vCellOf(stCellOrder(grid, direction, true), grid, landscape, k, &X, &Y);

    // The producer's own scale is kept (its translation is the upright cell's), when
    // the line carries both scale values; otherwise the computed ones stay.
    float found[4] = {};
    if (line != nullptr &&
        std::sscanf(line, kPlacementScan, &found[0], &found[1], &found[2], &found[3]) == 4) {
        sx = found[2];
        sy = found[3];
    }

    float x = 0.0f;
    float y = 0.0f;
    if (landscape) {
        x = offsetY + H * sy * static_cast<float>(X - 1);
        y = offsetX + W * sx * static_cast<float>(Y - 1);
    } else {
        x = offsetX + W * sx * static_cast<float>(X - 1);
        y = offsetY + H * sy * static_cast<float>(Y - 1);
    }

    char text[kComposedLineSize];
    const int n =
        std::snprintf(text, sizeof text, kPlacementFormat, static_cast<double>(x),
                      static_cast<double>(y), static_cast<double>(sx), static_cast<double>(sy));
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return;
    fwrite_unlocked(text, 1, static_cast<std::size_t>(n), out);
}
