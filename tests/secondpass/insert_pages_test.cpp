// Covers, interleave sheets and N-up placement of a spooled job, byte for byte: the
// pass reads a spool file made by the test and writes the job to standard output.
// Each cell gets the placement of its position, written out as figures (how they are
// computed is checked in tests/layout).
#include "FilterJob.h"
#include "InsertPages.h"
#include "PassTestSupport.h"
#include "SecondPass.h"
#include "SpoolUtil.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using passtest::Options;

struct Result {
    int status = 0;
    std::string out;
};

// Runs the pass over `spool` as a job of producing filter `filterType` with `options`.
Result RunPass(const std::string& spool, const std::string& options, int filterType = 0) {
    passtest::WriteSpoolA(spool);
    Options opts(options);
    Result r;
    r.out = passtest::CaptureStdout(
        [&] { return vConvertInsertPage2ndPhase(passtest::Job(opts, filterType), stdout); },
        &r.status);
    return r;
}

// A spooled document of `pages` pages, labels (1) (2) ..., bodies "body N\n".
std::string Doc(int pages, const std::string& head = "%!PS-Adobe-3.0\n%%Pages: (atend)\n") {
    std::string d = head +
                    "%%EndComments\n%%BeginProlog\n/x{}def\n%%EndProlog\n"
                    "%%BeginSetup\nsetup\n%%EndSetup\n";
    for (int i = 1; i <= pages; ++i)
        d += "%%Page: (" + std::to_string(i) + ") " + std::to_string(i) + "\nbody " +
             std::to_string(i) + "\nshowpage\n";
    return d + "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

std::string Lines(const char* const* lines) {
    std::string s;
    for (; *lines; ++lines) s += *lines;
    return s;
}

const std::string kHeadOf = "%!PS-Adobe-3.0\n";
const std::string kProlog = "/x{}def\n%%EndProlog\n%%BeginSetup\nsetup\n";
const std::string kSetupTail = "%%EndSetup\n";
const std::string kTrailer = "%%Trailer\n";
const std::string kBack = "userdict/showpage/ESPshowpage load put\n";
const std::string kBlank = Lines(EMPTY_PAGE_WITH_NUP);
const std::string kProcs = Lines(USER_DICT_ESPs);
const std::string kEndUpright =
    "gsave\n595.0 842.0 translate 180 rotate\nESPwl\ngrestore\nESPshowpage\n";
const std::string kEndTurned =
    "gsave\n0.0 842.0 translate -90 rotate\nESPwl\ngrestore\nESPshowpage\n";
const std::string kTurn = "0.0 818.0 translate -90 rotate\n";
const std::string kClip = "0 0 595.0 842.0 ESPrc\n";
const std::string kTrayDefault =
    "<</ManualFeed false /TraySwitch true /MediaPosition null>>setpagedevice\n";
const std::string kPlain = "<</MediaType (plain)>>setpagedevice\n";

std::string Header(int outputPages) {
    return kHeadOf + "%%Pages: " + std::to_string(outputPages) +
           " 0\n%%EndComments\n%%BeginProlog\n";
}
std::string Trailer(int pages) {
    return kTrailer + "%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

// The placement lines of the cells on A4 with margins of 12 (tests/fixtures/minimal.ppd):
// 2-up on the turned sheet, left then right; 4-up top left, top right, bottom left,
// bottom right, and the same cells turned by 180 degrees.
const std::string k2upAt[2] = {"0.0 1.1 translate 0.678 0.678 scale\n",
                               "413.7 1.1 translate 0.678 0.678 scale\n"};
const std::string k4upAt[4] = {
    "0.0 404.2 translate 0.480 0.480 scale\n", "285.6 404.2 translate 0.480 0.480 scale\n",
    "0.0 0.0 translate 0.480 0.480 scale\n", "285.6 0.0 translate 0.480 0.480 scale\n"};

// One document page placed one-up (upright) and ending its output page.
std::string OneUp(int page, int ordinal) {
    std::string n = std::to_string(page);
    return "%%Page: (" + n + ") " + std::to_string(ordinal) + "\nuserdict/ESPsave save put\nbody " +
           n + "\nshowpage\nuserdict /ESPsave get restore\n" + kEndUpright;
}

// One N-up cell. page 0 = a cell without a document page.
std::string Cell(int page, int ordinal, const std::string& placement, bool turnedSheet,
                 const std::string& end = "") {
    std::string n = std::to_string(page);
    std::string s = "%%Page: " + (page > 0 ? "(" + n + ")" : std::string()) + " " +
                    std::to_string(ordinal) + "\nuserdict/ESPsave save put\n12.0 12.0 translate\n" +
                    (turnedSheet ? kTurn : "") + placement + kClip;
    if (page > 0) s += "body " + n + "\nshowpage\n";
    return s + "userdict /ESPsave get restore\n" + end;
}

const std::string k2up =
    "com.apple.print.PrintSettings.PMLayoutRows..n.=1 com.apple.print.PrintSettings.PMLayoutColumns..n.=2";
const std::string k4up =
    "com.apple.print.PrintSettings.PMLayoutRows..n.=2 com.apple.print.PrintSettings.PMLayoutColumns..n.=2";

// ---------------------------------------------------------------------------------

TEST(InsertPages, TwoUpFivePagesWholeJob) {
    Result r = RunPass(Doc(5), k2up);
    ASSERT_EQ(r.status, kSecondPassOk);
    const std::string& p0 = k2upAt[0];
    const std::string& p1 = k2upAt[1];
    std::string want = Header(3) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                       Cell(1, 1, p0, true) + Cell(2, 2, p1, true, kEndTurned) +
                       Cell(3, 3, p0, true) + Cell(4, 4, p1, true, kEndTurned) +
                       // The body's last page ends its output page alone.
                       Cell(5, 5, p0, true, kEndTurned) + kBack + Trailer(5);
    EXPECT_EQ(r.out, want);
}

TEST(InsertPages, PrintedSingleFrontCoverRestartsPositions) {
    const std::string opts =
        k2up + " FrontCoverPage=true FrontCoverOption=PrintedSingle FrontCoverTray=Tray2";
    Result r = RunPass(Doc(5), opts);
    const std::string& p0 = k2upAt[0];
    const std::string& p1 = k2upAt[1];
    std::size_t at = r.out.find("/MediaPosition 0>>setpagedevice\n}if\n");
    ASSERT_NE(at, std::string::npos) << "front-cover tray";
    std::string want_tail =
        kPlain + "<</Duplex false>>setpagedevice\n<</Tumble false>>setpagedevice\n" +
        // The cover: page 1 one-up on its own output page, turned like any one-up page
        // of a portrait job is not.
        OneUp(1, 1) + kTrayDefault +
        "<</Duplex false>>setpagedevice\n<</Tumble false>>setpagedevice\n" + Cell(2, 2, p0, true) +
        Cell(3, 3, p1, true, kEndTurned) + Cell(4, 4, p0, true) + Cell(5, 5, p1, true, kEndTurned) +
        kBack + Trailer(5);
    EXPECT_NE(r.out.find(want_tail), std::string::npos) << r.out;
    // Output pages counted for the body without covers: ceil(5 / 2).
    EXPECT_EQ(r.out.rfind(Header(3), 0), 0u);
}

TEST(InsertPages, BlankFrontCoverDuplexIsOneSheet) {
    const std::string opts =
        "FrontCoverPage=true FrontCoverOption=BlankPrinter QXDuplex=Duplex Binding=LongEdge";
    Result r = RunPass(Doc(2), opts);
    std::string want = Header(2) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                       kTrayDefault + kPlain + kBlank + kBlank + kTrayDefault + OneUp(1, 1) +
                       OneUp(2, 2) + kBack + Trailer(2);
    EXPECT_EQ(r.out, want);
}

TEST(InsertPages, PrintedDoubleBackCover) {
    // Six pages: the last two are the back cover, printed one-up on both sides after
    // the body; four body pages one-up end on a back side, so no padding page.
    const std::string opts =
        "BackCoverPage=true BackCoverOption=PrintedDouble BackCoverTray=Tray3 "
        "QXDuplex=Duplex Binding=LongEdge";
    Result r = RunPass(Doc(6), opts);
    const std::string duplexBack =
        "<</Duplex true>>setpagedevice\n<</Tumble false>>setpagedevice\n";
    std::string body = OneUp(1, 1) + OneUp(2, 2) + OneUp(3, 3) + OneUp(4, 4);
    std::size_t tray = r.out.find("/MediaPosition 1>>setpagedevice\n}if\n");
    ASSERT_NE(tray, std::string::npos);
    EXPECT_NE(r.out.find(kSetupTail + passtest::kSheetGuards + body), std::string::npos);
    std::string cover = kPlain + duplexBack + OneUp(5, 5) + OneUp(6, 6) + kTrayDefault +
                        duplexBack + kBack + Trailer(6);
    EXPECT_EQ(r.out.substr(r.out.size() - cover.size()), cover);

    // Five pages: three body pages end on a front side; a blank page comes first.
    Result odd = RunPass(Doc(5), opts);
    std::size_t bodyEnd = odd.out.find(OneUp(3, 3)) + OneUp(3, 3).size();
    EXPECT_EQ(odd.out.compare(bodyEnd, kBlank.size(), kBlank), 0) << odd.out.substr(bodyEnd, 200);
}

TEST(InsertPages, InterleaveSheets) {
    const std::string blank = "OHPInterleave=true OHPInterOption=BlankPrinter OHPOpTray=Tray4";
    Result r = RunPass(Doc(3), k2up + " " + blank);
    const std::string& p0 = k2upAt[0];
    const std::string& p1 = k2upAt[1];
    std::size_t trayAt = r.out.find("/MediaPosition 2>>setpagedevice\n}if\n");
    ASSERT_NE(trayAt, std::string::npos);
    std::string tray = r.out.substr(0, trayAt);
    tray = tray.substr(tray.rfind("currentpagedevice /InputAttributes"));
    tray += "/MediaPosition 2>>setpagedevice\n}if\n";
    std::string sheet = tray + kPlain + kBlank + kTrayDefault;
    std::string want = Header(2) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                       Cell(1, 1, p0, true) + Cell(2, 2, p1, true, kEndTurned) + sheet +
                       Cell(3, 3, p0, true, kEndTurned) + sheet + kBack + Trailer(3);
    EXPECT_EQ(r.out, want);

    // A printed interleave sheet repeats its output page with the same numbers.
    Result printed =
        RunPass(Doc(3), k2up + " OHPInterleave=true OHPInterOption=PrintedSingle OHPOpTray=Tray4");
    std::string first = Cell(1, 1, p0, true) + Cell(2, 2, p1, true, kEndTurned);
    std::string second = Cell(3, 3, p0, true, kEndTurned);
    std::string want2 = Header(2) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards + first +
                        tray + kPlain + first + kTrayDefault + second + tray + kPlain + second +
                        kTrayDefault + kBack + Trailer(3);
    EXPECT_EQ(printed.out, want2);
}

TEST(InsertPages, CoversLeaveNoEmptyCycleBehind) {
    // A printed front cover shifts the body by one page: 2-up of 5 pages is then
    // two full output pages, and no interleave sheet follows a cycle with nothing
    // placed in it.
    const std::string opts =
        k2up +
        " FrontCoverPage=true FrontCoverOption=PrintedSingle OHPInterleave=true "
        "OHPInterOption=BlankPrinter";
    Result r = RunPass(Doc(5), opts);
    std::size_t sheets = 0;
    for (std::size_t at = r.out.find(kBlank); at != std::string::npos;
         at = r.out.find(kBlank, at + 1))
        ++sheets;
    EXPECT_EQ(sheets, 2u) << r.out;
}

TEST(InsertPages, PageTotalOption) {
    // A page total above the document's pages fills the last output page with cells
    // that carry no page (placed where the next page would go: positions count the
    // pages placed); one equal to it stops right after the last page.
    const std::string base = k4up + " FrontCoverPage=true FrontCoverOption=BlankPrinter";
    const std::string more = base + " com.apple.print.PrintSettings.PMTotalBeginPages..n.=9";
    Result r = RunPass(Doc(2), more);
    std::string cells = Cell(1, 1, k4upAt[0], false) + Cell(2, 2, k4upAt[1], false) +
                        Cell(0, 3, k4upAt[2], false) + Cell(0, 4, k4upAt[2], false, kEndUpright);
    EXPECT_NE(r.out.find(kTrayDefault + kPlain + kBlank + kTrayDefault + cells + kBack),
              std::string::npos)
        << r.out;
    // The same job without the option, and with it equal to the page count.
    for (const std::string& opts :
         {base, base + " com.apple.print.PrintSettings.PMTotalBeginPages..n.=2"}) {
        Result same = RunPass(Doc(2), opts);
        std::string two = Cell(1, 1, k4upAt[0], false) + Cell(2, 2, k4upAt[1], false, kEndUpright);
        EXPECT_NE(same.out.find(kSetupTail + passtest::kSheetGuards + kTrayDefault + kPlain +
                                kBlank + kTrayDefault + two + kBack),
                  std::string::npos)
            << opts << "\n"
            << same.out;
    }
}

TEST(InsertPages, LandscapeOneUp) {
    Result r = RunPass(
        Doc(1),
        "FrontCoverPage=true FrontCoverOption=BlankPrinter com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2");
    std::string page = "%%Page: (1) 1\nuserdict/ESPsave save put\n" + kTurn +
                       "body 1\nshowpage\nuserdict /ESPsave get restore\n" + kEndTurned;
    EXPECT_NE(r.out.find(kTrayDefault + page + kBack), std::string::npos) << r.out;
}

TEST(InsertPages, RotatedCellsUseTheMirroredOrder) {
    const std::string opts =
        k4up + " Rotate180=true FrontCoverPage=true FrontCoverOption=BlankPrinter";
    Result r = RunPass(Doc(4), opts);
    // Bottom right, bottom left, top right, top left.
    const std::string cells = Cell(1, 1, k4upAt[3], false) + Cell(2, 2, k4upAt[2], false) +
                              Cell(3, 3, k4upAt[1], false) +
                              Cell(4, 4, k4upAt[0], false, kEndUpright);
    EXPECT_NE(r.out.find(cells + kBack), std::string::npos) << r.out;
}

TEST(InsertPages, NupWithoutALayoutPlacesAtTheOrigin) {
    const std::string opts =
        "com.apple.print.PrintSettings.PMLayoutRows..n.=1 com.apple.print.PrintSettings.PMLayoutColumns..n.=3 "
        "FrontCoverPage=true FrontCoverOption=BlankPrinter";
    Result r = RunPass(Doc(3), opts);
    EXPECT_NE(
        r.out.find("12.0 12.0 translate\n0.0 0.0 translate 1.000 1.000 scale\n" + kClip + "body 3"),
        std::string::npos)
        << r.out;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Copies. Collated copies are whole sets, one after the other, in one job: the
// printer is told one copy, "%%Page:" keeps counting, and in a two-sided job every
// set starts a sheet of its own. Uncollated copies are left to the printer.

// The sides of a job in order, each as the document pages it shows ("-": blank).
std::string Sides(const std::string& out) {
    std::string sides;
    std::size_t at = out.find(passtest::kSheetGuards);
    if (at == std::string::npos) return "no guards";
    at += passtest::kSheetGuards.size();
    for (std::size_t end = out.find("ESPshowpage\n", at); end != std::string::npos;
         at = end + 1, end = out.find("ESPshowpage\n", at)) {
        std::string side;
        for (std::size_t b = out.find("body ", at); b < end; b = out.find("body ", b + 1))
            side += (side.empty() ? "" : "+") + out.substr(b + 5, out.find('\n', b) - b - 5);
        sides += (sides.empty() ? "" : " ") + (side.empty() ? "-" : side);
    }
    return sides;
}

// Whether the "%%Page:" ordinals run 1, 2, 3, ... through the whole job.
bool OrdinalsCountUp(const std::string& out) {
    int expected = 1;
    for (std::size_t at = out.find("%%Page: "); at != std::string::npos;
         at = out.find("%%Page: ", at + 1)) {
        const std::size_t eol = out.find('\n', at);
        const std::size_t space = out.rfind(' ', eol);
        if (std::stoi(out.substr(space + 1, eol - space - 1)) != expected++) return false;
    }
    return true;
}

TEST(InsertPages, CollatedCopiesAreWholeSets) {
    const std::string blankFront = "FrontCoverPage=true FrontCoverOption=BlankPrinter ";
    const std::string twoSided = "QXDuplex=Duplex Binding=LongEdge ";
    struct Row {
        std::string options;
        int pages;
        std::string sides;
        bool oneCopy;  // the layout makes the sets and tells the printer one copy
    } rows[] = {
        {blankFront + "copies=2 collate=true", 3, "- 1 2 3 - 1 2 3", true},
        {blankFront + "copies=2 QXCollate=True", 3, "- 1 2 3 - 1 2 3", true},
        {blankFront + "copies=2 multiple-document-handling=separate-documents-collated-copies", 3,
         "- 1 2 3 - 1 2 3", true},
        // A two-sided set that ends on a front side gets its blank back first.
        {blankFront + twoSided + "copies=2 collate=true", 3, "- - 1 2 3 - - - 1 2 3", true},
        {blankFront + twoSided + "copies=2 collate=true", 4, "- - 1 2 3 4 - - 1 2 3 4", true},
        // A back cover ends its set on a sheet of its own already.
        {"BackCoverPage=true BackCoverOption=BlankPrinter " + twoSided + "copies=2 collate=true", 3,
         "1 2 3 - - - 1 2 3 - - -", true},
        {"OHPInterleave=true OHPInterOption=BlankPrinter copies=3 collate=true", 2,
         "1 - 2 - 1 - 2 - 1 - 2 -", true},
        {k2up + " " + blankFront + "copies=2 collate=true", 3, "- 1+2 3 - 1+2 3", true},
        // Uncollated, or one copy: one set, the printer repeats it.
        {blankFront + "copies=2", 3, "- 1 2 3", false},
        {blankFront + "copies=2 collate=false QXCollate=False", 3, "- 1 2 3", false},
        {blankFront + "copies=1 collate=true", 3, "- 1 2 3", false},
    };
    for (const Row& row : rows) {
        Result r = RunPass(Doc(row.pages), row.options);
        ASSERT_EQ(r.status, kSecondPassOk) << row.options;
        EXPECT_EQ(Sides(r.out), row.sides) << row.options;
        EXPECT_EQ(r.out.find(kOneCopyLine) != std::string::npos, row.oneCopy) << row.options;
        EXPECT_TRUE(OrdinalsCountUp(r.out)) << row.options;
        // The document's trailer once, at the end.
        EXPECT_EQ(r.out.find(kTrailer), r.out.rfind(kTrailer)) << row.options;
    }
}
