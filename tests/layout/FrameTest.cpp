// Page frames: which frame each border type draws, its widths and insets per N-up
// class, the size swap of landscape-like pages and the printed precision.
#include "PSUtilNup.h"

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

namespace {

// One call of vWriteFrame and the complete bytes it must write, an empty string where no frame is
// drawn. Width and height are given in portrait order; orientations 2 and 4 swap them in the
// expected rectangle, so 595 x 842 with an inset of 6.60 becomes 828.80 by 581.80.
struct FrameCase {
    const char* name;
    int borderType;
    int orientation;
    // A count without a class of its own, such as 3, gets the same figures as 1.
    int nup;
    float width;
    float height;
    const char* expected;
};

// A rectangle loses its inset on both sides: 595 - 2 * 14.20 = 566.60. Double types 2 and 4 write
// the inner rectangle first and the outer one second within one gsave, so the order of the strings
// matters.
const FrameCase kFrames[] = {
    {"none", 0, 1, 4, 595, 842, ""},
    {"type5_none", 5, 1, 4, 595, 842, ""},
    {"negative_type_none", -1, 1, 4, 595, 842, ""},
    // A page of its own (cover sheets): class 0.
    {"single_thin_nup1", 3, 1, 1, 595, 842,
     "gsave\n0.50 setlinewidth 0 setgray newpath\n14.20 14.20 566.60 813.60 ESPrs\ngrestore\n"},
    {"single_thin_3up_is_class0", 3, 1, 3, 595, 842,
     "gsave\n0.50 setlinewidth 0 setgray newpath\n14.20 14.20 566.60 813.60 ESPrs\ngrestore\n"},
    {"single_hair_4up", 1, 3, 4, 595, 842,
     "gsave\n0.50 setlinewidth 0 setgray newpath\n4.70 4.70 585.60 832.60 ESPrs\ngrestore\n"},
    {"single_hair_16up_letter", 1, 1, 16, 612, 792,
     "gsave\n1.00 setlinewidth 0 setgray newpath\n9.60 9.60 592.80 772.80 ESPrs\ngrestore\n"},
    {"single_thin_6up_reverse_landscape", 3, 4, 6, 595, 842,
     "gsave\n1.48 setlinewidth 0 setgray newpath\n6.60 6.60 828.80 581.80 ESPrs\ngrestore\n"},
    // The class-1 thin width 0.737 prints as 0.74 first and 0.737 second.
    {"double_thin_2up", 4, 1, 2, 595, 842,
     "gsave\n0.74 setlinewidth 0 setgray newpath\n6.30 6.30 582.40 829.40 ESPrs\n"
     "0.737 setlinewidth 0 setgray newpath\n3.30 3.30 588.40 835.40 ESPrs\ngrestore\n"},
    {"double_thin_2up_landscape", 4, 2, 2, 595, 842,
     "gsave\n0.74 setlinewidth 0 setgray newpath\n6.30 6.30 829.40 582.40 ESPrs\n"
     "0.737 setlinewidth 0 setgray newpath\n3.30 3.30 835.40 588.40 ESPrs\ngrestore\n"},
    {"double_hair_9up", 2, 1, 9, 595, 842,
     "gsave\n0.75 setlinewidth 0 setgray newpath\n13.30 13.30 568.40 815.40 ESPrs\n"
     "0.751 setlinewidth 0 setgray newpath\n7.00 7.00 581.00 828.00 ESPrs\ngrestore\n"},
    {"double_hair_nup1_landscape_letter", 2, 2, 1, 612, 792,
     "gsave\n0.24 setlinewidth 0 setgray newpath\n16.20 16.20 759.60 579.60 ESPrs\n"
     "0.240 setlinewidth 0 setgray newpath\n14.20 14.20 763.60 583.60 ESPrs\ngrestore\n"},
    {"double_thin_16up", 4, 1, 16, 595, 842,
     "gsave\n2.08 setlinewidth 0 setgray newpath\n17.70 17.70 559.60 806.60 ESPrs\n"
     "2.084 setlinewidth 0 setgray newpath\n9.60 9.60 575.80 822.80 ESPrs\ngrestore\n"},
};

class Frame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frame, WritesTheFramePostScript) {
    const FrameCase& c = GetParam();
    // The case is captured by reference, which holds because CaptureStream runs the lambda before
    // it returns.
    const std::string written = CaptureStream([&](FILE* out) {
        vWriteFrame(out, c.borderType, c.orientation, c.nup, c.width, c.height);
    });
    EXPECT_EQ(written, c.expected);
}

// gtest needs the names that CaseName returns to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Borders, Frame, ::testing::ValuesIn(kFrames), CaseName());

}  // namespace
