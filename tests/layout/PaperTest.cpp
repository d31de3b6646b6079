// Paper size and margins from the job (custom media size) or its parsed PPD, the job
// values read once for the placement, and the fitted 2-up / 6-up scale.
#include "PSUtilNup.h"

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Fractional figures show the truncation toward zero.
const char* const kOddAndLetter[] = {"Odd 595.9 842.7 12.9 13.5 583 830",
                                     "Letter 612 792 18 9 594 783"};
const char kHwMargins[] = "*HWMargins: 18.7 20.2 12 12\n";

struct PaperCase {
    const char* name;
    const char* options;
    bool withPpd;
    int size[2];    // expected, from a preset of (7, 9)
    int margin[2];  // expected, from a preset of (-1, -1)
};

const PaperCase kPaperCases[] = {
    {"marked_default_truncated", "", true, {595, 842}, {12, 13}},
    {"marked_by_job", "PageSize=Letter", true, {612, 792}, {18, 9}},
    {"custom_size_with_ppd_margins", "media=Custom.612x792", true, {612, 792}, {18, 20}},
    {"custom_size_drops_fraction_and_unit", "media=Custom.8.5x11in", true, {8, 11}, {18, 20}},
    {"custom_size_without_ppd", "media=Custom.300x400", false, {300, 400}, {12, 12}},
    // A custom value without a height is no size: the PPD's marked size stands.
    {"custom_without_height_is_not_custom", "media=Custom.612", true, {595, 842}, {12, 13}},
    {"no_ppd_leaves_size", "", false, {7, 9}, {12, 12}},
    {"no_ppd_named_size_leaves_size", "media=A4", false, {7, 9}, {12, 12}},
};

class PaperSize : public ::testing::TestWithParam<PaperCase> {};

TEST_P(PaperSize, SizeAndMargins) {
    const PaperCase& c = GetParam();
    JobOptions job(c.options);
    const std::string text = PpdText("Odd", {kOddAndLetter[0], kOddAndLetter[1]}, kHwMargins);
    std::unique_ptr<JobPpd> ppd;
    if (c.withPpd) {
        ppd = std::make_unique<JobPpd>(text, job);
        ASSERT_TRUE(ppd->ok());
    }
    int size[2] = {7, 9};
    int margin[2] = {-1, -1};
    const ppd_file_t* jobPpd = ppd ? ppd->get() : nullptr;
    vGetPaperSize(jobPpd, job.count(), job.options(), size);
    vGetPaperMargin(jobPpd, job.count(), job.options(), margin);
    EXPECT_EQ(size[0], c.size[0]);
    EXPECT_EQ(size[1], c.size[1]);
    EXPECT_EQ(margin[0], c.margin[0]);
    EXPECT_EQ(margin[1], c.margin[1]);
}

INSTANTIATE_TEST_SUITE_P(Jobs, PaperSize, ::testing::ValuesIn(kPaperCases), CaseName());

TEST(PaperSizeMarks, FirstMarkedEntryWinsAndNoMarkLeavesThePreset) {
    JobOptions job("");
    JobPpd ppd(PpdText("A4", {"A4 595 842 12 12 583 830", "Letter 612 792 18 9 594 783",
                              "Legal 612 1008 20 21 592 987"}),
               job);
    ASSERT_TRUE(ppd.ok());
    ppd_file_t* p = ppd.get();
    ASSERT_EQ(p->num_sizes, 3);
    for (int i = 0; i < p->num_sizes; ++i) p->sizes[i].marked = 0;
    int size[2] = {7, 9};
    int margin[2] = {0, 0};
    vGetPaperSize(p, 0, nullptr, size);
    vGetPaperMargin(p, 0, nullptr, margin);
    EXPECT_EQ(size[0], 7);
    EXPECT_EQ(size[1], 9);
    EXPECT_EQ(margin[0], 12);
    EXPECT_EQ(margin[1], 12);

    p->sizes[1].marked = 1;
    p->sizes[2].marked = 1;
    vGetPaperSize(p, 0, nullptr, size);
    vGetPaperMargin(p, 0, nullptr, margin);
    EXPECT_EQ(size[1], 792);
    EXPECT_EQ(margin[0], 18);
    EXPECT_EQ(margin[1], 9);
}

TEST(NupJobRead, ReadsTheLayoutValuesOnce) {
    JobOptions job(std::string("media=Custom.612x792 QXDuplex=BookletLeftEdge ") +
                   NupOptions(2, 3) +
                   " com.apple.print.PrintSettings.PMLayoutDirection..n.=5"
                   " com.apple.print.subTicket.page_format_ticket..d.com.apple.print."
                   "PageFormat.PMOrientation..n.=2");
    NupJob read{-1, -1, -1, -1, {-1, -1}, {-1, -1}};
    vReadNupJob(nullptr, job.count(), job.options(), &read);
    EXPECT_EQ(read.nup, 6);
    EXPECT_EQ(read.direction, 5);
    EXPECT_EQ(read.orientation, 1);  // a layout makes it portrait on current systems
    EXPECT_EQ(read.booklet, 2);
    EXPECT_EQ(read.size[0], 612);
    EXPECT_EQ(read.size[1], 792);
    EXPECT_EQ(read.margin[0], 12);
    EXPECT_EQ(read.margin[1], 12);

    // Without a PPD or a custom size the size is the zero preset, not what was there.
    JobOptions plain(
        "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat."
        "PMOrientation..n.=2");
    vReadNupJob(nullptr, plain.count(), plain.options(), &read);
    EXPECT_EQ(read.nup, 1);
    EXPECT_EQ(read.direction, 1);
    EXPECT_EQ(read.orientation, 2);
    EXPECT_EQ(read.booklet, 0);
    EXPECT_EQ(read.size[0], 0);
    EXPECT_EQ(read.size[1], 0);
}

// ---- fitted scale --------------------------------------------------------------------

constexpr float kUntouched = -7.0f;

struct FitCase {
    const char* name;
    int size[2];
    int margin[2];
    int kind;
    float scale;    // kUntouched: scaleX and scaleY stay
    float offsetX;  // kUntouched: stays
    float offsetY;
};

const FitCase kFitCases[] = {
    {"kind1_a4", {595, 842}, {12, 12}, 1, 0.695271432f, kUntouched, 1.13397217f},
    // Left and bottom margins are used crosswise: swapping them changes the figures.
    {"kind1_letter_18_9", {612, 792}, {18, 9}, 1, 0.625f, kUntouched, 46.125f},
    {"kind1_letter_9_18", {612, 792}, {9, 18}, 1, 0.636363626f, kUntouched, 56.4545441f},
    {"kind3_a4", {595, 842}, {12, 12}, 3, 0.334352076f, 110.590759f, kUntouched},
    {"kind3_letter_18_9", {612, 792}, {18, 9}, 3, 0.348837197f, 66.7674255f, kUntouched},
    {"kind0_changes_nothing", {595, 842}, {12, 12}, 0, kUntouched, kUntouched, kUntouched},
    {"kind2_changes_nothing", {595, 842}, {12, 12}, 2, kUntouched, kUntouched, kUntouched},
    // (0/0) against 0: an unordered comparison gives the second operand.
    {"kind1_nan_first_gives_second", {24, 48}, {12, 12}, 1, 0.0f, kUntouched, 0.0f},
};

class FittedScale : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedScale, SetsOnlyWhatItsKindSets) {
    const FitCase& c = GetParam();
    float sx = kUntouched, sy = kUntouched, ox = kUntouched, oy = kUntouched;
    vConvertNupScale(c.size, c.margin, &sx, &sy, &ox, &oy, c.kind);
    EXPECT_EQ(sx, c.scale);
    EXPECT_EQ(sy, c.scale);
    EXPECT_EQ(ox, c.offsetX);
    EXPECT_EQ(oy, c.offsetY);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FittedScale, ::testing::ValuesIn(kFitCases), CaseName());

TEST(FittedScaleUnordered, NanSecondOperandIsTheResultEvenAgainstMinusInfinity) {
    // (12 - 24) / 0 is minus infinity, (24 - 24) / 0 is not a number.
    const int size[2] = {24, 24};
    const int margin[2] = {12, 12};
    float sx = 0, sy = 0, ox = 0, oy = 0;
    vConvertNupScale(size, margin, &sx, &sy, &ox, &oy, 1);
    EXPECT_TRUE(std::isnan(sx));
    EXPECT_TRUE(std::isnan(sy));
}

}  // namespace
