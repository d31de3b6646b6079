// Fragments the first pass writes at DSC comments, for jobs with and without a
// second pass (the driver sends the first pass to spool file A for those).
#include "PSUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr char kRotatePortrait[] =
    "currentpagedevice /PageSize get aload pop translate 180 rotate\n";
constexpr char kRotateLandscape[] =
    "currentpagedevice /PageSize get aload pop exch translate 180 rotate\n";
constexpr char kPcl0[] =
    "<</PclOrientation 0>> /QXOptions /ProcSet findresource /setQXoptions get exec\n";
constexpr char kPcl1[] =
    "<</PclOrientation 1>> /QXOptions /ProcSet findresource /setQXoptions get exec\n";

// Options that make a job spooled (a blank front cover sheet).
#define SPOOLED "FrontCoverPage=true FrontCoverOption=BlankPrinter "
#define LAYOUT(rows, cols)                                  \
    "com.apple.print.PrintSettings.PMLayoutRows..n.=" #rows \
    " com.apple.print.PrintSettings.PMLayoutColumns..n.=" #cols " "

struct RotationCase {
    const char* name;
    int filterType;
    const char* options;
    const char* toStdout;
    const char* toSpool;
};

// clang-format off
const RotationCase kRotationCases[] = {
    // A spooled page is turned by this operator inside the layout's save and
    // restore; unspooled, only cgpdftops and pictwpstops pages (not pictwpstops
    // N-up, which its placement matrix turns). Every other unspooled job is turned
    // by the page device, which this operator must then not turn once more.
    {"pstops_unspooled", 6, "Rotate180=true", "", ""},
    {"pstops_spooled", 6, SPOOLED "Rotate180=true", "", kRotatePortrait},
    {"unknown_unspooled", 0, "Rotate180=true", "", ""},
    {"unknown_unspooled_landscape", 0, "Rotate180=true com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2", "", ""},
    {"unknown_spooled_landscape", 0, SPOOLED "Rotate180=true com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2", "", kRotateLandscape},
    {"cgpdftops_portrait", 1, "Rotate180=true", kRotatePortrait, ""},
    {"cgpdftops_landscape", 1, "Rotate180=True com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2", kRotateLandscape, ""},
    {"cgpdftops_reverse_landscape", 1, "Rotate180=TRUE com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=4",
     kRotateLandscape, ""},
    {"cgpdftops_reverse_portrait", 1, "Rotate180=true com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=3", kRotatePortrait,
     ""},
    {"cgpdftops_rotate_off", 1, "Rotate180=false", "", ""},
    {"cgpdftops_rotate_yes", 1, "Rotate180=yes", "", ""},
    {"pictwpstops_single", 5, "Rotate180=true", kRotatePortrait, ""},
    {"pictwpstops_4up", 5, LAYOUT(2, 2) "Rotate180=true", "", ""},
    {"pictwpstops_4up_spooled", 5, SPOOLED LAYOUT(2, 2) "Rotate180=true", "", kRotatePortrait},
    {"booklet_landscape_spooled", 6, "QXDuplex=BookletL Rotate180=true com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2",
     "", kRotateLandscape},
    {"poster_spooled_no_rotate", 6, "Combination=2x2", "", ""},
};
// clang-format on

class PageRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(PageRotation, WritesTheTurnForThePass) {
    const RotationCase& c = GetParam();
    JobOptions job(c.options);
    const FilterJob filterJob = JobOf(job, c.filterType);
    const std::string written =
        CaptureStdout([&] { WritePSOperator_After_BeginPageSetup(filterJob, stdout); });
    // A row's turn lands in spool file A exactly for a spooled job.
    if (*c.toSpool != '\0') {
        EXPECT_TRUE(filterJob.spooled);
    }
    if (*c.toStdout != '\0') {
        EXPECT_FALSE(filterJob.spooled);
    }
    EXPECT_EQ(written, std::string(c.toStdout) + c.toSpool);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageRotation, ::testing::ValuesIn(kRotationCases), CaseName());

struct OrientationCase {
    const char* name;
    const char* options;
    const char* fragment;
    bool spooled;
};

const OrientationCase kOrientationCases[] = {
    {"none", "", kPcl0, false},
    {"requested_portrait", "orientation-requested=3", kPcl0, false},
    {"requested_landscape", "orientation-requested=4", kPcl1, false},
    {"requested_reverse_landscape", "orientation-requested=5", kPcl1, false},
    {"requested_reverse_portrait", "orientation-requested=6", kPcl0, false},
    // 2-up and 6-up turn the sheet, cancelling a landscape request.
    {"landscape_2up", LAYOUT(1, 2) "orientation-requested=4", kPcl0, false},
    {"landscape_4up", LAYOUT(2, 2) "orientation-requested=4", kPcl1, false},
    {"landscape_6up", LAYOUT(2, 3) "orientation-requested=4", kPcl0, false},
    {"portrait_6up", LAYOUT(3, 2), kPcl1, false},
    {"portrait_2up", LAYOUT(2, 1), kPcl1, false},
    {"portrait_4up", LAYOUT(2, 2), kPcl0, false},
    // Only the exact IPP values count.
    {"requested_40", "orientation-requested=40", kPcl0, false},
    {"spooled_landscape", SPOOLED "orientation-requested=4", kPcl1, true},
    {"spooled_interleave", "OHPInterleave=true OHPInterOption=BlankPrinter", kPcl0, true},
};

class PclOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(PclOrientation, WritesTheSetting) {
    const OrientationCase& c = GetParam();
    JobOptions job(c.options);
    EXPECT_EQ(JobOf(job).spooled, c.spooled);
    EXPECT_EQ(CaptureStdout([&] { WritePS_PclOrientation(job.count(), job.options(), stdout); }),
              c.fragment);
}

INSTANTIATE_TEST_SUITE_P(Cases, PclOrientation, ::testing::ValuesIn(kOrientationCases), CaseName());

}  // namespace
