// Translate-and-scale of each logical page: upright and turned placement over a
// table of jobs (every layout, direction class and orientation class, booklets and
// counts without a layout), then the same through the job's options.
#include "PSUtilNup.h"

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row feeds a job's values straight to the placement, with no option string or PPD in between,
// so a failure here points to the arithmetic and not to the reading of options.
struct PlacementCase {
    const char* name;
    // Filled by position in the rows, so the order of NupJob's fields matters: swapping two int
    // fields there would still compile and silently change what the rows mean. The margins are
    // left then bottom, and the 18/9 rows keep the two apart.
    NupJob job;  // nup, direction code, orientation, booklet, size, margins
    // Counted from 0 and taken modulo the pages per sheet for a layout: 7 in 4-up is cell 3, and
    // 20 in 16-up is cell 4, the start of the second row.
    int position;
    // Chooses the R180 function, which mirrors the cell order. Cell 0 of 4-up in direction 1 is
    // upper left (0, 404.16) when upright and lower right (285.6, 0) when turned.
    bool turned;
    // In 4-up a column step is the paper width times the scale, 595 * 0.48 = 285.6. Upright 2-up
    // steps by the fitted scale instead, 595 * 0.695271 = 413.69, although 0.678 is the scale
    // handed back. Turned 2-up steps by the fixed one, 595 * 0.678 = 403.41, and has no centring
    // offset.
    float x;
    float y;
    // Fixed per layout, for example 0.678 for 2-up and 0.339 for 6-up, and 1 for counts that have
    // no layout, such as 3 or 8. An upright booklet takes the fitted scale, a turned booklet stays
    // at 0.678.
    float scale;
    // Offsets are printed with one decimal and the scale with three, so 404.160004 becomes 404.2
    // and 0.479999989 becomes 0.480.
    const char* text;
};

// Figures are the single-precision results of the placement rules, computed
// independently of this code; the text is what the second pass prints.
// clang-format off
const PlacementCase kPlacements[] = {
    {"4up_Z_portrait_pos0", {4, 1, 1, 0, {595, 842}, {12, 12}}, 0, false,
     0.0f, 404.160004f, 0.479999989f, "0.0 404.2 translate 0.480 0.480 scale\n"},
    {"4up_Z_portrait_pos1", {4, 1, 1, 0, {595, 842}, {12, 12}}, 1, false,
     285.600006f, 404.160004f, 0.479999989f, "285.6 404.2 translate 0.480 0.480 scale\n"},
    {"4up_Z_portrait_pos2", {4, 1, 1, 0, {595, 842}, {12, 12}}, 2, false,
     0.0f, 0.0f, 0.479999989f, "0.0 0.0 translate 0.480 0.480 scale\n"},
    {"4up_Z_portrait_pos3", {4, 1, 1, 0, {595, 842}, {12, 12}}, 3, false,
     285.600006f, 0.0f, 0.479999989f, "285.6 0.0 translate 0.480 0.480 scale\n"},
    {"4up_pos7_is_pos3", {4, 1, 1, 0, {595, 842}, {12, 12}}, 7, false,
     285.600006f, 0.0f, 0.479999989f, "285.6 0.0 translate 0.480 0.480 scale\n"},
    {"4up_Z_landscape_pos1", {4, 1, 2, 0, {595, 842}, {12, 12}}, 1, false,
     404.160004f, 285.600006f, 0.479999989f, "404.2 285.6 translate 0.480 0.480 scale\n"},
    {"4up_Z_reverse_landscape_pos2", {4, 1, 4, 0, {595, 842}, {12, 12}}, 2, false,
     0.0f, 0.0f, 0.479999989f, "0.0 0.0 translate 0.480 0.480 scale\n"},
    {"4up_RN_reverse_portrait_pos1", {4, 6, 3, 0, {595, 842}, {12, 12}}, 1, false,
     285.600006f, 0.0f, 0.479999989f, "285.6 0.0 translate 0.480 0.480 scale\n"},
    {"2up_Z_portrait_pos1", {2, 1, 1, 0, {595, 842}, {12, 12}}, 1, false,
     413.686493f, 1.13397217f, 0.677999973f, "413.7 1.1 translate 0.678 0.678 scale\n"},
    {"2up_RZ_portrait_pos0", {2, 3, 1, 0, {595, 842}, {12, 12}}, 0, false,
     413.686493f, 1.13397217f, 0.677999973f, "413.7 1.1 translate 0.678 0.678 scale\n"},
    {"2up_Z_landscape_pos0_upper", {2, 1, 2, 0, {595, 842}, {12, 12}}, 0, false,
     1.13397217f, 413.686493f, 0.677999973f, "1.1 413.7 translate 0.678 0.678 scale\n"},
    {"2up_Z_landscape_pos1_lower", {2, 1, 2, 0, {595, 842}, {12, 12}}, 1, false,
     1.13397217f, 0.0f, 0.677999973f, "1.1 0.0 translate 0.678 0.678 scale\n"},
    {"2up_RN_landscape_pos0", {2, 6, 2, 0, {595, 842}, {12, 12}}, 0, false,
     1.13397217f, 0.0f, 0.677999973f, "1.1 0.0 translate 0.678 0.678 scale\n"},
    {"2up_letter_margins_18_9", {2, 1, 1, 0, {612, 792}, {18, 9}}, 1, false,
     382.5f, 46.125f, 0.677999973f, "382.5 46.1 translate 0.678 0.678 scale\n"},
    {"6up_Z_portrait_pos0", {6, 1, 1, 0, {595, 842}, {12, 12}}, 0, false,
     110.590759f, 281.524445f, 0.338999987f, "110.6 281.5 translate 0.339 0.339 scale\n"},
    {"6up_Z_portrait_pos4", {6, 1, 1, 0, {595, 842}, {12, 12}}, 4, false,
     309.530243f, 0.0f, 0.338999987f, "309.5 0.0 translate 0.339 0.339 scale\n"},
    {"6up_N_portrait_pos3", {6, 5, 1, 0, {595, 842}, {12, 12}}, 3, false,
     309.530243f, 0.0f, 0.338999987f, "309.5 0.0 translate 0.339 0.339 scale\n"},
    {"6up_Z_landscape_pos0", {6, 1, 2, 0, {595, 842}, {12, 12}}, 0, false,
     0.0f, 508.469727f, 0.338999987f, "0.0 508.5 translate 0.339 0.339 scale\n"},
    {"6up_RZ_landscape_pos5", {6, 3, 2, 0, {595, 842}, {12, 12}}, 5, false,
     0.0f, 110.590759f, 0.338999987f, "0.0 110.6 translate 0.339 0.339 scale\n"},
    {"6up_letter_margins_18_9", {6, 1, 1, 0, {612, 792}, {18, 9}}, 2, false,
     493.744141f, 276.279053f, 0.338999987f, "493.7 276.3 translate 0.339 0.339 scale\n"},
    {"9up_Z_pos4", {9, 1, 1, 0, {595, 842}, {12, 12}}, 4, false,
     190.399994f, 269.440002f, 0.319999993f, "190.4 269.4 translate 0.320 0.320 scale\n"},
    {"9up_RN_pos0", {9, 6, 1, 0, {595, 842}, {12, 12}}, 0, false,
     380.799988f, 538.880005f, 0.319999993f, "380.8 538.9 translate 0.320 0.320 scale\n"},
    {"16up_Z_pos3", {16, 1, 1, 0, {595, 842}, {12, 12}}, 3, false,
     428.400024f, 606.23999f, 0.239999995f, "428.4 606.2 translate 0.240 0.240 scale\n"},
    {"16up_RZ_pos20", {16, 3, 1, 0, {595, 842}, {12, 12}}, 20, false,
     428.400024f, 404.160004f, 0.239999995f, "428.4 404.2 translate 0.240 0.240 scale\n"},
    {"16up_N_landscape_pos13", {16, 5, 2, 0, {595, 842}, {12, 12}}, 13, false,
     606.23999f, 285.600006f, 0.239999995f, "606.2 285.6 translate 0.240 0.240 scale\n"},
    {"3up_origin", {3, 1, 1, 0, {595, 842}, {12, 12}}, 2, false,
     0.0f, 0.0f, 1.0f, "0.0 0.0 translate 1.000 1.000 scale\n"},
    {"5up_origin", {5, 5, 1, 0, {595, 842}, {12, 12}}, 4, false,
     0.0f, 0.0f, 1.0f, "0.0 0.0 translate 1.000 1.000 scale\n"},
    {"8up_origin_landscape", {8, 1, 2, 0, {595, 842}, {12, 12}}, 7, false,
     0.0f, 0.0f, 1.0f, "0.0 0.0 translate 1.000 1.000 scale\n"},
    {"1up_origin", {1, 1, 1, 0, {595, 842}, {12, 12}}, 0, false,
     0.0f, 0.0f, 1.0f, "0.0 0.0 translate 1.000 1.000 scale\n"},
    {"booklet_pos0", {1, 1, 1, 1, {595, 842}, {12, 12}}, 0, false,
     0.0f, 1.13397217f, 0.695271432f, "0.0 1.1 translate 0.695 0.695 scale\n"},
    {"booklet_pos1", {1, 1, 1, 1, {595, 842}, {12, 12}}, 1, false,
     413.686493f, 1.13397217f, 0.695271432f, "413.7 1.1 translate 0.695 0.695 scale\n"},
    {"booklet_RZ_pos1_ignores_direction", {1, 3, 1, 1, {595, 842}, {12, 12}}, 1, false,
     413.686493f, 1.13397217f, 0.695271432f, "413.7 1.1 translate 0.695 0.695 scale\n"},
    {"booklet_4up_ignores_count", {4, 6, 1, 1, {595, 842}, {12, 12}}, 3, false,
     413.686493f, 1.13397217f, 0.695271432f, "413.7 1.1 translate 0.695 0.695 scale\n"},
    {"booklet_landscape_pos1", {1, 1, 2, 1, {595, 842}, {12, 12}}, 1, false,
     1.13397217f, 413.686493f, 0.695271432f, "1.1 413.7 translate 0.695 0.695 scale\n"},
    {"booklet_letter_margins_18_9", {1, 1, 1, 1, {612, 792}, {18, 9}}, 1, false,
     382.5f, 46.125f, 0.625f, "382.5 46.1 translate 0.625 0.625 scale\n"},
    {"r180_4up_Z_pos0_lower_right", {4, 1, 1, 0, {595, 842}, {12, 12}}, 0, true,
     285.600006f, 0.0f, 0.479999989f, "285.6 0.0 translate 0.480 0.480 scale\n"},
    {"r180_4up_Z_pos3_upper_left", {4, 1, 1, 0, {595, 842}, {12, 12}}, 3, true,
     0.0f, 404.160004f, 0.479999989f, "0.0 404.2 translate 0.480 0.480 scale\n"},
    {"r180_2up_Z_pos0", {2, 1, 1, 0, {595, 842}, {12, 12}}, 0, true,
     403.409973f, 0.0f, 0.677999973f, "403.4 0.0 translate 0.678 0.678 scale\n"},
    {"r180_2up_Z_pos1", {2, 1, 1, 0, {595, 842}, {12, 12}}, 1, true,
     0.0f, 0.0f, 0.677999973f, "0.0 0.0 translate 0.678 0.678 scale\n"},
    {"r180_2up_Z_landscape_pos1", {2, 1, 2, 0, {595, 842}, {12, 12}}, 1, true,
     0.0f, 403.409973f, 0.677999973f, "0.0 403.4 translate 0.678 0.678 scale\n"},
    {"r180_6up_N_pos0", {6, 5, 1, 0, {595, 842}, {12, 12}}, 0, true,
     508.469727f, 0.0f, 0.338999987f, "508.5 0.0 translate 0.339 0.339 scale\n"},
    {"r180_6up_Z_landscape_pos1", {6, 1, 2, 0, {595, 842}, {12, 12}}, 1, true,
     0.0f, 110.590759f, 0.338999987f, "0.0 110.6 translate 0.339 0.339 scale\n"},
    {"r180_9up_RZ_pos2", {9, 3, 1, 0, {595, 842}, {12, 12}}, 2, true,
     380.799988f, 0.0f, 0.319999993f, "380.8 0.0 translate 0.320 0.320 scale\n"},
    {"r180_16up_Z_pos0", {16, 1, 1, 0, {595, 842}, {12, 12}}, 0, true,
     428.400024f, 0.0f, 0.239999995f, "428.4 0.0 translate 0.240 0.240 scale\n"},
    {"r180_3up_origin", {3, 1, 1, 0, {595, 842}, {12, 12}}, 1, true,
     0.0f, 0.0f, 1.0f, "0.0 0.0 translate 1.000 1.000 scale\n"},
    {"r180_booklet_pos0_fixed_scale", {1, 1, 1, 1, {595, 842}, {12, 12}}, 0, true,
     413.686493f, 1.13397217f, 0.677999973f, "413.7 1.1 translate 0.678 0.678 scale\n"},
    {"r180_booklet_landscape_pos1", {1, 5, 2, 1, {595, 842}, {12, 12}}, 1, true,
     1.13397217f, 0.0f, 0.677999973f, "1.1 0.0 translate 0.678 0.678 scale\n"},
};
// clang-format on

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, GivesTheCellTranslationAndScale) {
    const PlacementCase& c = GetParam();
    // No row expects -1, so an output the function leaves unwritten fails the test. This matters
    // for the origin rows, where 0, 0 and 1 have to be set explicitly.
    float x = -1.0f, y = -1.0f, scale = -1.0f;
    if (c.turned)
        vCreateOffsetWithNupR180For(c.job, &x, &y, &scale, c.position);
    else
        vCreateOffsetWithNupFor(c.job, &x, &y, &scale, c.position);
    // Exact: the printed figures depend on every rounding step.
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    // The expected literals carry up to nine significant digits, enough to name one float exactly:
    // 0.479999989f is the same value as 0.48f. A tolerance would hide a changed order of
    // operations.
    EXPECT_EQ(scale, c.scale);
    // The text is made from the computed values, not from the row's figures, so it also pins the
    // print format.
    EXPECT_EQ(PlacementText(x, y, scale), c.text);
}

// Googletest needs the generated names to be unique within the suite and made of letters, digits
// and underscores, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Jobs, Placement, ::testing::ValuesIn(kPlacements), CaseName());

// A booklet whose fitted scale is not positive (margins as wide as the paper) keeps
// the fixed scale for its written scale.
TEST(PlacementScale, BookletWithoutAPositiveFitKeepsTheFixedScale) {
    // Half of the 100-point height is 50, less 2 * 40 of margin leaves -30; over 100 - 80 = 20
    // that gives a fit of -1.5. The smaller ratio wins over the other one, 20 / 20 = 1, so the fit
    // is negative.
    const NupJob booklet{1, 1, 1, 2, {100, 100}, {40, 40}};
    float x = 0, y = 0, scale = 0;
    vCreateOffsetWithNupFor(booklet, &x, &y, &scale, 0);
    EXPECT_EQ(scale, 0.678f);
}

// ---- through the job's options --------------------------------------------------

const char kA4[] = "media=Custom.595x842 ";
// The leading space separates this option from the one before it, and the row appends the code. A
// job without the option reads as direction 1.
const char kDirection[] = " com.apple.print.PrintSettings.PMLayoutDirection..n.=";
// Takes effect without a layout, as in the booklet row; with rows and columns set the job is read
// as portrait.
const char kOrientation[] =
    " com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat."
    "PMOrientation..n.=";

// Holds just the printed text as its expectation, since the exact floats are covered by the
// Placement rows. What these rows add is the way from option string to job values.
struct OptionCase {
    const char* name;
    // A std::string because the rows join pieces when the program starts. Two character arrays
    // cannot be added, hence the std::string(kA4) in rows that continue with a literal.
    std::string options;
    int position;
    bool turned;
    const char* text;
};

// For 6up_N, 2 rows by 3 columns filled downwards put position 3 at the bottom of the middle
// column: x = 110.59 + 595 * 0.334352 = 309.5, y = 0.
const OptionCase kOptionCases[] = {
    {"4up_Z", kA4 + NupOptions(2, 2), 1, false, "285.6 404.2 translate 0.480 0.480 scale\n"},
    {"4up_RZ", kA4 + NupOptions(2, 2) + kDirection + "3", 0, false,
     "285.6 404.2 translate 0.480 0.480 scale\n"},
    // With a layout the orientation is portrait on current systems, whatever is asked.
    {"4up_landscape_asked_is_portrait", kA4 + NupOptions(2, 2) + kOrientation + "2", 1, false,
     "285.6 404.2 translate 0.480 0.480 scale\n"},
    {"6up_N", kA4 + NupOptions(2, 3) + kDirection + "5", 3, false,
     "309.5 0.0 translate 0.339 0.339 scale\n"},
    {"booklet_landscape", std::string(kA4) + "QXDuplex=BookletLeftEdge" + kOrientation + "2", 1,
     false, "1.1 413.7 translate 0.695 0.695 scale\n"},
    {"3up_origin", kA4 + NupOptions(1, 3), 2, false, "0.0 0.0 translate 1.000 1.000 scale\n"},
    {"turned_4up_Z", kA4 + NupOptions(2, 2), 0, true, "285.6 0.0 translate 0.480 0.480 scale\n"},
    {"turned_2up_Z", kA4 + NupOptions(1, 2), 0, true, "403.4 0.0 translate 0.678 0.678 scale\n"},
    {"turned_booklet", std::string(kA4) + "QXDuplex=BookletRight", 0, true,
     "413.7 1.1 translate 0.678 0.678 scale\n"},
};

// A parameterized fixture is tied to one parameter type, so the option rows cannot share
// Placement.
class OptionPlacement : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionPlacement, ReadsTheJobAndPlaces) {
    const OptionCase& c = GetParam();
    JobOptions job(c.options);
    float x = 0, y = 0, scale = 0;
    // The PPD is null for these rows, so the paper size has to come from the custom media size
    // each of them starts with; without it the size would be 0 by 0. The margins are then the
    // default 12 points.
    if (c.turned)
        vCreateOffsetWithNupR180(nullptr, &x, &y, &scale, c.position, job.count(), job.options());
    else
        vCreateOffsetWithNup(nullptr, &x, &y, &scale, c.position, job.count(), job.options());
    EXPECT_EQ(PlacementText(x, y, scale), c.text);
}

INSTANTIATE_TEST_SUITE_P(Jobs, OptionPlacement, ::testing::ValuesIn(kOptionCases), CaseName());

// The paper size and margins come from the job's PPD when it has no custom size.
TEST(OptionPlacementPpd, UsesTheMarkedPageSizeAndItsMargins) {
    // No custom size here, because one would take precedence over the PPD's marked page size.
    JobOptions job(NupOptions(1, 2) + " PageSize=Letter");
    // A4 is the PPD's default and the job marks Letter instead. Letter's unequal margins, 18 and
    // 9, show a swap: 9 and 18 would fit at 0.636 and give 389.5 56.5.
    JobPpd ppd(PpdText("A4", {"A4 595 842 12 12 583 830", "Letter 612 792 18 9 594 783"}), job);
    // Stops here if the PPD did not parse, as the figures below mean nothing without its sizes.
    ASSERT_TRUE(ppd.ok());
    float x = 0, y = 0, scale = 0;
    vCreateOffsetWithNup(ppd.get(), &x, &y, &scale, 1, job.count(), job.options());
    // Second cell: the fit is (396 - 36) / (612 - 36) = 0.625, so x = 612 * 0.625 = 382.5, and y
    // is the centring offset 46.125. The written scale is still the fixed 0.678.
    EXPECT_EQ(PlacementText(x, y, scale), "382.5 46.1 translate 0.678 0.678 scale\n");
}

}  // namespace
