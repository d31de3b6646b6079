// Job option accessors, on systems of 10.5.0 or later (no version file here).
#include "JobTicketAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Owns one parsed CUPS option array for the length of a scope, so a test can hand the count and
// pointer to an accessor without any cleanup of its own. An object has to stay a local that is not
// copied, because two copies would hold, and free, the same array.
struct Options {
    // The member initializers below run before this body, so cupsParseOptions starts from a count
    // of 0 and a null pointer and builds a fresh array. The count it returns belongs to that
    // array: n and o must stay paired.
    explicit Options(const char* text) { n = cupsParseOptions(text, 0, &o); }
    ~Options() { cupsFreeOptions(n, o); }
    int n = 0;
    cups_option_t* o = nullptr;
};

using Accessor = std::function<long long(int, cups_option_t*)>;

// The row owns no text, only pointers. String literals live for the whole program, but a string
// built at run time must be kept in a variable that outlives the rows.
struct Row {
    const char* what;
    // The common signature lets accessors with different return types sit in one table; ACC builds
    // the matching callable.
    Accessor get;
    const char* options;
    // Needs 64 bits for the paper size rows: Custom.612x792 is expected as 792 in the upper 32
    // bits and 612 in the lower 32. For 8.5x11in the halves are 11 and 8, so the fraction and the
    // unit are dropped.
    long long expected;
};

// Wraps the accessor in a lambda without captures and casts its result, so whatever number type it
// returns is compared as long long.
#define ACC(f) [](int n, cups_option_t* o) { return static_cast<long long>(f(n, o)); }

// Bare key without the equals sign, which nup() adds together with the value.
const char kRows[] = "com.apple.print.PrintSettings.PMLayoutRows..n.";
const char kCols[] = "com.apple.print.PrintSettings.PMLayoutColumns..n.";

// Builds both layout options with one space between them and none at the end, so a caller that
// appends another option must add the space. For example, nup(2, 3) gives the rows key with =2,
// then the columns key with =3. Zero and negative numbers are written as they are, which lets rows
// test bad input.
std::string nup(int r, int c) {
    return std::string(kRows) + "=" + std::to_string(r) + " " + kCols + "=" + std::to_string(c);
}

// Expected results are written as plain numbers here, while ChoiceNames uses the named constants,
// so the two tests together pin the constants' values: Combination=4x4 must give both 4 and
// kPoster4x4. Several rows add text after a known name, such as TRUEx, OffX or BookletLeftEdge,
// and still expect a match, so values are matched by their beginning. Covers, borders and
// interleaving need their switch option to be true as well as a valid kind; otherwise 0 is
// expected.
TEST(Accessors, Table) {
    // These strings are named because the rows keep only their c_str() pointers; a temporary would
    // be gone before the loop reads it. 2 by 3 expects 6 pages per side, while 0 by 4 and -2 by 3,
    // whose products are 0 and -6, both expect 1.
    static const std::string nup21 = nup(2, 1), nup23 = nup(2, 3), nup01 = nup(0, 4),
                             nupNeg = nup(-2, 3);
    // Combines dialog orientation 2 with a layout of 2 rows and 1 column. The expected result is
    // 1, although orientation 2 alone expects 2, so the layout changes the answer. The string must
    // come after nup21, which it copies, and the space after =2 keeps the two options apart.
    static const std::string orient2Nup =
        "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat."
        "PMOrientation..n.=2 " +
        nup21;
    // clang-format off
    const Row rows[] = {
        {"rotate True", ACC(bGetRotate180), "Rotate180=True", 1},
        {"rotate true", ACC(bGetRotate180), "Rotate180=true", 1},
        {"rotate TRUEx", ACC(bGetRotate180), "Rotate180=TRUEx", 1},
        {"rotate yes", ACC(bGetRotate180), "Rotate180=yes", 0},
        {"rotate T", ACC(bGetRotate180), "Rotate180=T", 0},
        {"rotate absent", ACC(bGetRotate180), "", 0},
        {"wol", ACC(bGetWakeOnLan), "WoLEnable=Truely", 1},
        {"border line", ACC(bGetBorderLine), "QXBorderLine=TRUE", 1},
        {"layout nup flag", ACC(bGetLayoutNup), "com.apple.print.PrintSettings.PMLayoutNUp..b.=true", 1},
        {"nup 2x3", ACC(iGetNupFaces), nup23.c_str(), 6},
        {"nup rows only", ACC(iGetNupFaces), "com.apple.print.PrintSettings.PMLayoutRows..n.=2", 1},
        {"nup zero rows counts as 1", ACC(iGetNupFaces), nup01.c_str(), 1},
        {"nup negative counts as 1", ACC(iGetNupFaces), nupNeg.c_str(), 1},
        {"direction 4", ACC(iGetNupOrder), "com.apple.print.PrintSettings.PMLayoutDirection..n.=4", 1},
        {"direction 9", ACC(iGetNupOrder), "com.apple.print.PrintSettings.PMLayoutDirection..n.=9", 1},
        {"direction 5", ACC(iGetNupOrder), "com.apple.print.PrintSettings.PMLayoutDirection..n.=5", 5},
        {"direction 6", ACC(iGetNupOrder), "com.apple.print.PrintSettings.PMLayoutDirection..n.=6", 6},
        {"direction 3", ACC(iGetNupOrder), "com.apple.print.PrintSettings.PMLayoutDirection..n.=3", 3},
        {"booklet L", ACC(iGetBooklet), "QXDuplex=BookletLeftEdge", 2},
        {"booklet R", ACC(iGetBooklet), "QXDuplex=BookletR", 1},
        {"booklet U", ACC(iGetBooklet), "QXDuplex=BookletUp", 4},
        {"booklet D", ACC(iGetBooklet), "QXDuplex=BookletDown", 3},
        {"booklet none", ACC(iGetBooklet), "QXDuplex=Booklet", 0},
        {"duplex single", ACC(iGetDuplex), "QXDuplex=SingleSided Binding=LongEdge", 1},
        {"duplex no binding", ACC(iGetDuplex), "QXDuplex=DoubleSided", 1},
        {"duplex long", ACC(iGetDuplex), "QXDuplex=DoubleSided Binding=LongEdge", 2},
        {"duplex short", ACC(iGetDuplex), "QXDuplex=DoubleSided Binding=ShortEdge", 3},
        {"poster 2x2Wide", ACC(iGetPoster), "Combination=2x2Wide", 2},
        {"poster 2X2", ACC(iGetPoster), "Combination=2X2", 0},
        {"poster 1x2", ACC(iGetPoster), "Combination=1x2", 1},
        {"poster 4x4", ACC(iGetPoster), "Combination=4x4", 4},
        {"front without kind", ACC(iGetFrontCoverPage), "FrontCoverPage=true", 0},
        {"front Off", ACC(iGetFrontCoverPage), "FrontCoverPage=true FrontCoverOption=OffX", 0},
        {"front double", ACC(iGetFrontCoverPage), "FrontCoverPage=true FrontCoverOption=PrintedDoubleX", 3},
        {"front switch off", ACC(iGetFrontCoverPage), "FrontCoverPage=false FrontCoverOption=PrintedDouble", 0},
        {"back blank", ACC(iGetBackCoverPage), "BackCoverPage=True BackCoverOption=BlankPrinter", 1},
        {"interleave double", ACC(iGetTransparencyInterleave), "OHPInterleave=true OHPInterOption=PrintedDouble", 0},
        {"interleave single", ACC(iGetTransparencyInterleave), "OHPInterleave=true OHPInterOption=PrintedSingle", 2},
        {"begin pages", ACC(iGetBeginPages), "com.apple.print.PrintSettings.PMTotalBeginPages..n.=17", 17},
        {"border 3", ACC(iGetPMBorderLine), "com.apple.print.PrintSettings.PMBorder..b.=true com.apple.print.PrintSettings.PMBorderType..n.=3", 3},
        {"border 5", ACC(iGetPMBorderLine), "com.apple.print.PrintSettings.PMBorder..b.=true com.apple.print.PrintSettings.PMBorderType..n.=5", 0},
        {"border -1", ACC(iGetPMBorderLine), "com.apple.print.PrintSettings.PMBorder..b.=true com.apple.print.PrintSettings.PMBorderType..n.=-1", 0},
        {"border type absent", ACC(iGetPMBorderLine), "com.apple.print.PrintSettings.PMBorder..b.=true", 0},
        {"border switch off", ACC(iGetPMBorderLine), "com.apple.print.PrintSettings.PMBorder..b.=no com.apple.print.PrintSettings.PMBorderType..n.=2", 0},
        {"custom size flag", ACC(bGetCustomPaperSize), "media=Custom.612x792", 1},
        {"custom size flag off", ACC(bGetCustomPaperSize), "media=A4", 0},
        {"custom size", ACC(sGetCustomPaperSize), "media=Custom.612x792", (792LL << 32) | 612},
        {"custom size inches", ACC(sGetCustomPaperSize), "media=Custom.8.5x11in", (11LL << 32) | 8},
        {"custom size without x", ACC(sGetCustomPaperSize), "media=Custom.612", 0},
        {"spool none", ACC(bSpoolSetting), "QXDuplex=DoubleSided", 0},
        {"spool booklet", ACC(bSpoolSetting), "QXDuplex=BookletL", 1},
        {"spool poster", ACC(bSpoolSetting), "Combination=3x3", 1},
        {"spool interleave", ACC(bSpoolSetting), "OHPInterleave=true OHPInterOption=BlankPrinter", 1},
        {"orientation 2 with 2-up", ACC(iGetOrient), orient2Nup.c_str(), 1},
        {"orientation 2", ACC(iGetOrient), "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2", 2},
        {"orientation 3", ACC(iGetOrient), "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=3", 1},
        {"orientation 4", ACC(iGetOrient), "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=4", 4},
        {"old key ignored on new systems", ACC(iGetOrient), "QXDocumentOrientation=2", 1},
        // CUPS has turned the pages for orientation-requested before the filter runs:
        // the layouts never turn them again.
        {"ipp 6 already applied", ACC(iGetOrient), "orientation-requested=6", 1},
        {"ipp 4 already applied", ACC(iGetOrient), "orientation-requested=4", 1},
        {"ipp 5 already applied", ACC(iGetOrient), "orientation-requested=5", 1},
        {"ipp 3", ACC(iGetOrient), "orientation-requested=3", 1},
        {"the dialog's own key still counts", ACC(iGetOrient), "orientation-requested=4 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=4", 4},
    };
    // clang-format on
    for (const Row& r : rows) {
        // Parsed anew for each row and freed at the end of the pass, so no option leaks from one
        // case into the next.
        Options o(r.options);
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row;
        // the label and option text tell which one it was.
        EXPECT_EQ(r.get(o.n, o.o), r.expected) << r.what << " (" << r.options << ")";
    }
}

// Every documented choice of the options read through a table of names gives its
// code by name; a choice the tables do not name (other case, a name it only begins,
// a name from a neighbouring option) gives the option's fallback.
TEST(Accessors, ChoiceNames) {
    // Ends in an equals sign so that each row only appends the frame number. The switch has to be
    // in the string too: with it off, Table expects 0 whatever the type. Types 0 to 4 have their
    // own codes, and Table expects 0 for 5 and -1.
    const std::string border =
        "com.apple.print.PrintSettings.PMBorder..b.=true "
        "com.apple.print.PrintSettings.PMBorderType..n.=";
    // Only 1, 3, 5 and 6 have an order of their own. The row for 2 expects the kNupOrderZ
    // fallback, just as Table expects 1 for 4 and 9.
    const std::string direction = "com.apple.print.PrintSettings.PMLayoutDirection..n.=";
    // The adjacent literals join into one key, so no space may slip in at the line break. Values 2
    // and 4 expect the two landscape codes, while 3 expects kOrientPortrait.
    const std::string orientation =
        "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat."
        "PMOrientation..n.=";
    // A fallback is not always the "none" code: on a duplex job Binding=longedge expects
    // kDuplexShortEdge, whereas Table expects 1 when Binding is missing altogether.
    struct {
        const char* what;
        Accessor get;
        // Owns its text, unlike Row, so rows can be built from temporaries such as border + "3".
        std::string options;
        // The named constants convert to long long here, which keeps the comparison the same as in
        // Table.
        long long expected;
    } rows[] = {
        // clang-format off
        {"poster None", ACC(iGetPoster), "Combination=None", kPosterNone},
        {"poster 1x2", ACC(iGetPoster), "Combination=1x2", kPoster1x2},
        {"poster 2x2", ACC(iGetPoster), "Combination=2x2", kPoster2x2},
        {"poster 3x3", ACC(iGetPoster), "Combination=3x3", kPoster3x3},
        {"poster 4x4", ACC(iGetPoster), "Combination=4x4", kPoster4x4},
        {"poster 4X4", ACC(iGetPoster), "Combination=4X4", kPosterNone},
        {"poster 1x", ACC(iGetPoster), "Combination=1x", kPosterNone},
        {"poster 2x1", ACC(iGetPoster), "Combination=2x1", kPosterNone},
        {"booklet Single", ACC(iGetBooklet), "QXDuplex=Single", kBookletNone},
        {"booklet Duplex", ACC(iGetBooklet), "QXDuplex=Duplex", kBookletNone},
        {"booklet BookletL", ACC(iGetBooklet), "QXDuplex=BookletL", kBookletLeft},
        {"booklet BookletR", ACC(iGetBooklet), "QXDuplex=BookletR", kBookletRight},
        {"booklet BookletD", ACC(iGetBooklet), "QXDuplex=BookletD", kBookletD},
        {"booklet BookletU", ACC(iGetBooklet), "QXDuplex=BookletU", kBookletU},
        {"booklet bookletL", ACC(iGetBooklet), "QXDuplex=bookletL", kBookletNone},
        {"booklet BOOKLETR", ACC(iGetBooklet), "QXDuplex=BOOKLETR", kBookletNone},
        {"duplex Single", ACC(iGetDuplex), "QXDuplex=Single Binding=ShortEdge", kDuplexSimplex},
        {"duplex LongEdge", ACC(iGetDuplex), "QXDuplex=Duplex Binding=LongEdge", kDuplexLongEdge},
        {"duplex ShortEdge", ACC(iGetDuplex), "QXDuplex=Duplex Binding=ShortEdge", kDuplexShortEdge},
        {"duplex longedge", ACC(iGetDuplex), "QXDuplex=Duplex Binding=longedge", kDuplexShortEdge},
        {"booklet binding", ACC(iGetDuplex), "QXDuplex=BookletL Binding=LongEdge", kDuplexLongEdge},
        {"front Off", ACC(iGetFrontCoverPage), "FrontCoverPage=True FrontCoverOption=Off", kCoverNone},
        {"front BlankPrinter", ACC(iGetFrontCoverPage), "FrontCoverPage=True FrontCoverOption=BlankPrinter", kCoverBlank},
        {"front PrintedSingle", ACC(iGetFrontCoverPage), "FrontCoverPage=True FrontCoverOption=PrintedSingle", kCoverPrintedSingle},
        {"front PrintedDouble", ACC(iGetFrontCoverPage), "FrontCoverPage=True FrontCoverOption=PrintedDouble", kCoverPrintedDouble},
        {"front blankprinter", ACC(iGetFrontCoverPage), "FrontCoverPage=True FrontCoverOption=blankprinter", kCoverNone},
        {"front Printed", ACC(iGetFrontCoverPage), "FrontCoverPage=True FrontCoverOption=Printed", kCoverNone},
        {"back Off", ACC(iGetBackCoverPage), "BackCoverPage=True BackCoverOption=Off", kCoverNone},
        {"back BlankPrinter", ACC(iGetBackCoverPage), "BackCoverPage=True BackCoverOption=BlankPrinter", kCoverBlank},
        {"back PrintedSingle", ACC(iGetBackCoverPage), "BackCoverPage=True BackCoverOption=PrintedSingle", kCoverPrintedSingle},
        {"back PrintedDouble", ACC(iGetBackCoverPage), "BackCoverPage=True BackCoverOption=PrintedDouble", kCoverPrintedDouble},
        {"back Tray1", ACC(iGetBackCoverPage), "BackCoverPage=True BackCoverOption=Tray1", kCoverNone},
        {"interleave Off", ACC(iGetTransparencyInterleave), "OHPInterleave=True OHPInterOption=Off", kInterleaveNone},
        {"interleave BlankPrinter", ACC(iGetTransparencyInterleave), "OHPInterleave=True OHPInterOption=BlankPrinter", kInterleaveBlank},
        {"interleave PrintedSingle", ACC(iGetTransparencyInterleave), "OHPInterleave=True OHPInterOption=PrintedSingle", kInterleavePrinted},
        {"interleave printedsingle", ACC(iGetTransparencyInterleave), "OHPInterleave=True OHPInterOption=printedsingle", kInterleaveNone},
        {"frame 0", ACC(iGetPMBorderLine), border + "0", kFrameNone},
        {"frame 1", ACC(iGetPMBorderLine), border + "1", kFrameSingleHairline},
        {"frame 2", ACC(iGetPMBorderLine), border + "2", kFrameDoubleHairline},
        {"frame 3", ACC(iGetPMBorderLine), border + "3", kFrameSingleThin},
        {"frame 4", ACC(iGetPMBorderLine), border + "4", kFrameDoubleThin},
        {"order 1", ACC(iGetNupOrder), direction + "1", kNupOrderZ},
        {"order 3", ACC(iGetNupOrder), direction + "3", kNupOrderRZ},
        {"order 5", ACC(iGetNupOrder), direction + "5", kNupOrderN},
        {"order 6", ACC(iGetNupOrder), direction + "6", kNupOrderRN},
        {"order 2", ACC(iGetNupOrder), direction + "2", kNupOrderZ},
        {"dialog 2", ACC(iGetDialogOrient), orientation + "2", kOrientLandscape},
        {"dialog 4", ACC(iGetDialogOrient), orientation + "4", kOrientReverseLandscape},
        {"dialog 3", ACC(iGetDialogOrient), orientation + "3", kOrientPortrait},
        {"dialog absent", ACC(iGetDialogOrient), "", kOrientUnset},
        // clang-format on
    };
    for (const auto& r : rows) {
        // The pointer stays valid during parsing because the row that owns the string lives in the
        // array until the test ends.
        Options o(r.options.c_str());
        EXPECT_EQ(r.get(o.n, o.o), r.expected) << r.what << " (" << r.options << ")";
    }
}

// The expected flag follows from whether the number of printed sides is odd. With 2 pages per
// side, 7 pages fill 4 sides and expect 0, while 5 pages fill 3 and expect 1. A front cover
// printed on one side shifts that count by one, so the same 5 pages then expect 0; a cover printed
// on both sides leaves 2 pages even. Single-sided jobs expect 0 even with 3 pages, and a 0 by 0
// layout counts as one page per side.
TEST(Accessors, BlankPageBeforeBackCover) {
    // The added space separates the layout from the option that follows it.
    const std::string two = nup(2, 1) + " ";
    // Both options are needed: Table expects 1, the single-sided code, when Binding is absent. The
    // space at the end lets rows append straight away.
    const std::string longEdge = "QXDuplex=DoubleSided Binding=LongEdge ";
    // The page count must be appended directly after this, before any further option.
    const std::string pages = "com.apple.print.PrintSettings.PMTotalBeginPages..n.=";
    struct {
        // Also serves as the failure message, since these rows have no label.
        std::string options;
        int expected;
    } rows[] = {
        {longEdge + two + pages + "7", 0},
        {longEdge + two + pages + "5", 1},
        {longEdge + two + pages + "5 FrontCoverPage=true FrontCoverOption=PrintedSingle", 0},
        {longEdge + pages + "3", 1},
        {longEdge + pages + "4", 0},
        {longEdge + pages + "2 FrontCoverPage=true FrontCoverOption=PrintedDouble", 0},
        {longEdge + pages + "3 BackCoverPage=true BackCoverOption=BlankPrinter", 1},
        {"QXDuplex=SingleSided Binding=LongEdge " + pages + "3", 0},
        {longEdge + nup(0, 0) + " " + pages + "3", 1},
    };
    for (const auto& r : rows) {
        Options o(r.options.c_str());
        EXPECT_EQ(bNeedToAddEmptyPageWithBackCoverPage(o.n, o.o), r.expected) << r.options;
    }
}

// Checks the two matching helpers directly, without a parsed option array.
TEST(Accessors, ValueTests) {
    EXPECT_TRUE(bOptionValueIsTrue("TRUE"));
    // Case counts: Table accepts True, true and TRUE as beginnings, but a mixed form like this one
    // must fail.
    EXPECT_FALSE(bOptionValueIsTrue("tRUE"));
    // A value cut short of the full word must not match, even though longer text such as TRUEx
    // does.
    EXPECT_FALSE(bOptionValueIsTrue("tru"));
    // cupsGetOption returns null for an option that is not set, so null has to read as false and
    // not crash.
    EXPECT_FALSE(bOptionValueIsTrue(nullptr));
    // The value comes first and the prefix second; swapping them would turn this match into a
    // failure.
    EXPECT_TRUE(bOptionValueBeginsWith("LongEdge", "Long"));
    // A value shorter than the prefix must fail, even though all its characters agree.
    EXPECT_FALSE(bOptionValueBeginsWith("Lon", "Long"));
}

}  // namespace
