// The turned placement line of an unspooled cgpdftops document: the cell of the
// current logical page in the mirrored order, the producer's own scale kept, and the
// line written to the stream the first pass writes to.
#include "PSUtilNup.h"

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The job as the first pass has it after `pageCount` page-setup comments.
FilterJob JobAfterPages(const JobOptions& options, int pageCount) {
    FilterJob job;
    job.numOptions = options.count();
    job.options = options.options();
    job.producer = kFilterCgpdftops;
    job.pageCount = pageCount;
    return job;
}

const char kA4[] = "media=Custom.595x842 ";
const char kDirection[] = " com.apple.print.PrintSettings.PMLayoutDirection..n.=";

struct LineCase {
    const char* name;
    std::string options;
    int pageCount;
    const char* line;
    const char* expected;
};

// clang-format off
const LineCase kLines[] = {
    // The upright first cell (upper left) becomes the lower right one.
    {"4up_Z_first_page", kA4 + NupOptions(2, 2), 0, "0 404.16 translate 0.48 0.48 scale\n",
     "285.6 0.0 translate 0.480 0.480 scale\n"},
    // Page 6 of 4-up is cell 2 (upper right once turned); x steps by the line's first
    // scale, y by its second.
    {"4up_line_scales_used", kA4 + NupOptions(2, 2), 6, "10 20 translate 0.5 0.25 scale\n",
     "297.5 210.5 translate 0.500 0.250 scale\n"},
    {"16up_unparsable_keeps_computed", kA4 + NupOptions(4, 4), 0, "0 0 translate\n",
     "428.4 0.0 translate 0.240 0.240 scale\n"},
    {"16up_one_scale_keeps_both", kA4 + NupOptions(4, 4), 0, "0 0 translate 0.5 scale\n",
     "428.4 0.0 translate 0.240 0.240 scale\n"},
    // 2-up keeps its centring offset even when the line brings the scale.
    {"2up_first_page_line_scale", kA4 + NupOptions(1, 2), 0, "0 0 translate 0.5 0.5 scale\n",
     "297.5 1.1 translate 0.500 0.500 scale\n"},
    {"2up_second_page_fitted", kA4 + NupOptions(1, 2), 5, "ESPrc\n",
     "0.0 1.1 translate 0.695 0.695 scale\n"},
    {"6up_N_fitted", kA4 + NupOptions(2, 3) + kDirection + "5", 4, "gsave\n",
     "110.6 0.0 translate 0.334 0.334 scale\n"},
    {"9up_RN_second_page", kA4 + NupOptions(3, 3) + kDirection + "6", 1, "",
     "0.0 269.4 translate 0.320 0.320 scale\n"},
    {"3up_writes_nothing", kA4 + NupOptions(1, 3), 0, "0 0 translate 0.5 0.5 scale\n", ""},
    {"1up_writes_nothing", kA4, 0, "0 0 translate 0.5 0.5 scale\n", ""},
    // A count below 1 is taken as 1: no layout, nothing written, no division by zero.
    {"zero_rows_writes_nothing", kA4 + NupOptions(0, 2), 3, "0 0 translate 0.5 0.5 scale\n",
     ""},
};
// clang-format on

class Rotate180Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Rotate180Line, WritesTheTurnedPlacement) {
    const LineCase& c = GetParam();
    JobOptions job(c.options);
    const FilterJob filterJob = JobAfterPages(job, c.pageCount);
    EXPECT_EQ(CaptureStream([&](FILE* stream) {
                  WritePS_Nup_Rotate180_with_cgpdftops(filterJob, c.line, stream);
              }),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, Rotate180Line, ::testing::ValuesIn(kLines), CaseName());

// A spooled job's first pass writes to spool file A, which the driver hands it as
// its stream: the line goes to that stream.
TEST(Rotate180LineStream, ASpooledJobWritesToTheStreamItIsGiven) {
    JobOptions job(kA4 + NupOptions(2, 2) + " Combination=2x2");
    FilterJob filterJob = JobAfterPages(job, 0);
    filterJob.spooled = true;
    EXPECT_EQ(CaptureStream([&](FILE* stream) {
                  WritePS_Nup_Rotate180_with_cgpdftops(
                      filterJob, "0 404.16 translate 0.48 0.48 scale\n", stream);
              }),
              "285.6 0.0 translate 0.480 0.480 scale\n");
}

}  // namespace
