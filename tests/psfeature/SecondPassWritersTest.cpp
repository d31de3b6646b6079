// Tray, media and duplex fragments the second pass writes between output pages.
#include "PSUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kDefaultTray[] =
    "<</ManualFeed false /TraySwitch true /MediaPosition null>>setpagedevice\n";
// Tray1 also has MediaPosition 3; what sets a manual job apart is ManualFeed true, and this
// fragment does not check that the position exists.
constexpr char kManualTray[] = "<</ManualFeed true /MediaPosition 3>>setpagedevice\n";
// The tray fragment for MediaPosition 1, spelled out.
constexpr char kTray3Fragment[] =
    "currentpagedevice /InputAttributes get 1 known {\n"
    "<</ManualFeed false\n"
    "\tcurrentpagedevice /orgTraySwitch 2 copy known {\n"
    "\t\tget /TraySwitch exch\n"
    "\t}{\n"
    "\t\tpop pop\n"
    "\t}ifelse\n"
    "\t/MediaPosition 1>>setpagedevice\n"
    "}if\n";

// sizeof counts the terminating NUL, hence the minus one.
static_assert(sizeof kDefaultTray - 1 == 72 && sizeof kManualTray - 1 == 51,
              "fixed tray fragments have their documented sizes");

// The tray fragment for any MediaPosition, built line by line.
std::string TrayFragment(const std::string& position) {
    // The position goes in twice: in the known test, so that a printer without that tray skips the
    // whole fragment, and as the MediaPosition to set. In between, if the page device has
    // orgTraySwitch, its value becomes a TraySwitch entry; if not, the two pops drop the
    // dictionary and key left on the stack, and no such entry is made. TrayFragment("1") gives the
    // same text as kTray3Fragment.
    return "currentpagedevice /InputAttributes get " + position + " known {\n" +
           "<</ManualFeed false\n" + "\tcurrentpagedevice /orgTraySwitch 2 copy known {\n" +
           "\t\tget /TraySwitch exch\n" + "\t}{\n" + "\t\tpop pop\n" + "\t}ifelse\n" +
           "\t/MediaPosition " + position + ">>setpagedevice\n" + "}if\n";
}

struct TrayCase {
    // CaseName turns this into the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    int kind;
    const char* options;
    // An owned string, because TrayFragment returns a temporary that a plain pointer would
    // outlive.
    std::string expected;
};

// Slot names match whole and in either case: Tray1 is position 3, Tray2 is 0, Tray3 is 1, Tray4 is
// 2 and Tray5 is 38, while an unknown name such as Tray6 gives the default tray. A cover or
// interleave sheet reads its own tray option, and only if its page switch is true:
// front_cover_no_tray ignores QXInputSlot, and a switch set to yes does not count.
const TrayCase kTrayCases[] = {
    {"page_no_slot", kSheetDocumentPage, "", kDefaultTray},
    {"page_tray3_lower_case", kSheetDocumentPage, "QXInputSlot=tray3", kTray3Fragment},
    {"page_tray1", kSheetDocumentPage, "QXInputSlot=Tray1", TrayFragment("3")},
    {"page_tray2_upper_case", kSheetDocumentPage, "QXInputSlot=TRAY2", TrayFragment("0")},
    {"page_tray4", kSheetDocumentPage, "QXInputSlot=Tray4", TrayFragment("2")},
    {"page_tray5", kSheetDocumentPage, "QXInputSlot=Tray5", TrayFragment("38")},
    {"page_tray6_unknown", kSheetDocumentPage, "QXInputSlot=Tray6", kDefaultTray},
    {"page_tray1x_not_a_prefix_match", kSheetDocumentPage, "QXInputSlot=Tray1x", kDefaultTray},
    {"page_manual", kSheetDocumentPage, "QXInputSlot=manual", kManualTray},
    {"page_manual_upper_case", kSheetDocumentPage, "QXInputSlot=MANUAL", kManualTray},
    {"page_ignores_cover_tray", kSheetDocumentPage, "FrontCoverPage=true FrontCoverTray=Tray2",
     kDefaultTray},
    {"kind3_reads_input_slot", 3, "QXInputSlot=Tray2", TrayFragment("0")},
    {"front_cover_off", kSheetFrontCover, "FrontCoverPage=false FrontCoverTray=Tray2",
     kDefaultTray},
    {"front_cover_on", kSheetFrontCover, "FrontCoverPage=true FrontCoverTray=Tray2",
     TrayFragment("0")},
    {"front_cover_no_tray", kSheetFrontCover, "FrontCoverPage=true QXInputSlot=Tray3",
     kDefaultTray},
    {"back_cover_on", kSheetBackCover, "BackCoverPage=True BackCoverTray=Tray5",
     TrayFragment("38")},
    {"back_cover_switch_absent", kSheetBackCover, "BackCoverTray=Tray5", kDefaultTray},
    {"back_cover_uses_its_own_tray", kSheetBackCover,
     "BackCoverPage=true FrontCoverTray=Tray1 BackCoverTray=Manual", kManualTray},
    {"interleave_on", kSheetInterleave, "OHPInterleave=TRUE OHPOpTray=Manual", kManualTray},
    {"interleave_yes_is_not_true", kSheetInterleave, "OHPInterleave=yes OHPOpTray=Tray1",
     kDefaultTray},
};

class MediaPosition : public ::testing::TestWithParam<TrayCase> {};

TEST_P(MediaPosition, WritesOneTrayFragment) {
    const TrayCase& c = GetParam();
    JobOptions job(c.options);
    const std::string got = CaptureStdout(
        [&] { WritePS_MediaPosition_BottomHalf(job.count(), job.options(), stdout, c.kind); });
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaPosition, ::testing::ValuesIn(kTrayCases), CaseName());

struct DuplexCase {
    const char* name;
    // Code 2 gives a one-sided cover and 3 a two-sided one; 0, 1 and 4 must write nothing, so the
    // duplex setting in force stays as it was.
    int coverCode;  // -1: restore the job's own duplex
    const char* options;
    const char* expected;
};

// Both arguments must be string literals, since they are joined to the text around them at compile
// time.
#define DUPLEX_PAIR(d, t) "<</Duplex " d ">>setpagedevice\n<</Tumble " t ">>setpagedevice\n"

// clang-format off
const DuplexCase kDuplexCases[] = {
    {"cover_single_sided", 2, "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2", DUPLEX_PAIR("false", "false")},
    {"cover_double_portrait", 3, "", DUPLEX_PAIR("true", "false")},
    {"cover_double_reverse_portrait", 3, "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=3",
     DUPLEX_PAIR("true", "false")},
    {"cover_double_landscape", 3, "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2", DUPLEX_PAIR("true", "true")},
    {"cover_double_reverse_landscape", 3, "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=4",
     DUPLEX_PAIR("true", "true")},
    // With N-up the job's orientation counts as portrait.
    {"cover_double_landscape_2up", 3,
     "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2 com.apple.print.PrintSettings.PMLayoutRows..n.=1 "
     "com.apple.print.PrintSettings.PMLayoutColumns..n.=2",
     DUPLEX_PAIR("true", "false")},
    {"cover_none", 0, "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2", ""},
    {"cover_blank", 1, "", ""},
    {"cover_code_4", 4, "", ""},
    {"restore_booklet_ignores_binding", -1, "QXDuplex=BookletL Binding=LongEdge",
     DUPLEX_PAIR("true", "true")},
    {"restore_booklet_without_binding", -1, "QXDuplex=BookletR", DUPLEX_PAIR("true", "true")},
    {"restore_long_edge", -1, "QXDuplex=Duplex Binding=LongEdge", DUPLEX_PAIR("true", "false")},
    {"restore_short_edge", -1, "QXDuplex=Duplex Binding=ShortEdge", DUPLEX_PAIR("true", "true")},
    {"restore_single", -1, "QXDuplex=Single Binding=LongEdge", DUPLEX_PAIR("false", "false")},
    {"restore_no_options", -1, "", DUPLEX_PAIR("false", "false")},
};
// clang-format on

class Duplex : public ::testing::TestWithParam<DuplexCase> {};

// A two-sided cover takes Tumble from PMOrientation: 2 and 4 give true, 3 or none gives false, and
// so does 2 in a 2-up job. Restoring goes by QXDuplex and Binding: a booklet turns both settings
// on even with LongEdge, Duplex gives Tumble false for LongEdge and true for ShortEdge, and Single
// or no options turn both off.
TEST_P(Duplex, WritesDuplexThenTumble) {
    const DuplexCase& c = GetParam();
    JobOptions job(c.options);
    const std::string got = CaptureStdout([&] {
        if (c.coverCode < 0)
            WritePS_RestoreDuplex_BottomHalf(job.count(), job.options(), stdout);
        else
            WritePS_ModifyToCoverPageDuplex_BottomHalf(job.count(), job.options(), stdout,
                                                       c.coverCode);
    });
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Duplex, ::testing::ValuesIn(kDuplexCases), CaseName());

}  // namespace
