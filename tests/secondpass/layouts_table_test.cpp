// What the three layouts of a spooled job share, as one table: a row is a layout
// (covers and N-up, posters, booklets) and a case (the page procedures of each
// producer, procedures kept out of the PJL lines, a missing spool file, a document
// shorter than its covers). Each row names its expected bytes and lines; what only
// one layout does is checked in that layout's own tests.
#include "FilterJob.h"
#include "PassTestSupport.h"
#include "SecondPass.h"
#include "SpoolPages.h"
#include "SpoolUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Layout { kInsert, kPoster, kBooklet };

struct LayoutRun {
    int status = 0;      // the first failing phase's result, else kSecondPassOk
    std::string out;     // standard output of the pass (of the booklet's second phase)
    std::string spoolB;  // spool file B after the run ("" when there is none)
    bool madeB = false;  // whether anything is left at the path of spool file B
};

// The one place that calls into the layouts: spool file A holds `spoolA` (no file at
// all when it is empty), the job comes from producer `filterType` with `options`.
LayoutRun runLayout(Layout layout, const std::optional<std::string>& spoolA,
                    const std::string& options, int filterType) {
    unlink(passtest::SpoolB());
    if (spoolA)
        passtest::WriteSpoolA(*spoolA);
    else
        unlink(passtest::SpoolA());
    passtest::Options o(options);
    LayoutRun r;
    switch (layout) {
        case Layout::kInsert:
            r.out = passtest::CaptureStdout(
                [&] { return vConvertInsertPage2ndPhase(passtest::Job(o, filterType), stdout); },
                &r.status);
            break;
        case Layout::kPoster:
            r.out = passtest::CaptureStdout(
                [&] { return vConvertPoster(passtest::Job(o, filterType), stdout); }, &r.status);
            break;
        case Layout::kBooklet:
            r.status = vConvertBooklet1stPhase(passtest::Job(o, filterType));
            if (r.status == kSecondPassOk) {
                r.spoolB = passtest::ReadAll(passtest::SpoolB());
                r.out = passtest::CaptureStdout(
                    [&] { return vConvertBooklet2ndPhase(passtest::Job(o, filterType), stdout); },
                    &r.status);
            }
            break;
    }
    struct stat st {};
    r.madeB = lstat(passtest::SpoolB(), &st) == 0;
    return r;
}

// ---- the documents and the lines every layout writes ------------------------------

std::string Lines(const char* const* lines) {
    std::string s;
    for (; *lines; ++lines) s += *lines;
    return s;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

const std::string kHead = "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%BeginProlog\n";
const std::string kProlog = "/x{}def\n%%EndProlog\n%%BeginSetup\nsetup\n";
const std::string kSetupTail = "%%EndSetup\n";

// A spooled document of `pages` pages, labels (1) (2) ..., bodies "body N".
std::string Doc(int pages) {
    std::string d = kHead + kProlog + kSetupTail;
    for (int i = 1; i <= pages; ++i)
        d += "%%Page: (" + std::to_string(i) + ") " + std::to_string(i) + "\nbody " +
             std::to_string(i) + "\nshowpage\n";
    return d + "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

std::string Header(int outputPages) {
    return "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(outputPages) +
           " 0\n%%EndComments\n%%BeginProlog\n";
}
std::string Trailer(int pages) {
    return "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

const std::string kProcs = Lines(USER_DICT_ESPs);
const std::string kBlank = Lines(EMPTY_PAGE_WITH_NUP);
const std::string kBack = "userdict/showpage/ESPshowpage load put\n";
const std::string kShowpages = "userdict/ESPshowpage/showpage load put\nuserdict/showpage{}put\n";
const std::string kTrayDefault =
    "<</ManualFeed false /TraySwitch true /MediaPosition null>>setpagedevice\n";
const std::string kPlain = "<</MediaType (plain)>>setpagedevice\n";
const std::string kOneSided = "<</Duplex false>>setpagedevice\n<</Tumble false>>setpagedevice\n";
const std::string kTwoSided = "<</Duplex true>>setpagedevice\n<</Tumble false>>setpagedevice\n";
const std::string kUel = "\033%-12345X";
const std::string kPjl = kUel + "@PJL JOB\n@PJL SET X=1\n@PJL ENTER LANGUAGE = POSTSCRIPT\n";
const std::string kEoj = kUel + "@PJL EOJ\n" + kUel + "\n";

// A prolog that defines the page procedures from the document's own showpage (CUPS
// pstops with its own N-up).
const std::string kOwnProcedures = "%!PS-Adobe-3.0\n%%EndComments\n%%BeginProlog\n" + kShowpages +
                                   "%%EndProlog\n%%Page: 1 1\nbody 1\nESPshowpage\n"
                                   "%%Trailer\n%%EOF\n";

// Two pages without a "%%BeginProlog" comment inside the filter's PJL job: the
// document's header ends inside the PJL lines.
std::string PjlDoc() {
    std::string doc = Doc(2);
    doc.replace(doc.find("%%BeginProlog\n"), 14, "");
    return kPjl + doc + kEoj;
}

// The output pages after the sheet guards (after the setup where there are none),
// each as the bodies of its placed pages joined by '|' ("-": nothing placed).
std::string Sides(const std::string& out) {
    std::size_t at = out.find(passtest::kSheetGuards);
    if (at != std::string::npos)
        at += passtest::kSheetGuards.size();
    else if ((at = out.find(kSetupTail)) != std::string::npos)
        at += kSetupTail.size();
    else
        return "no setup";
    const std::string save = "userdict/ESPsave save put\n";
    const std::string restore = "userdict /ESPsave get restore\n";
    std::string sides;
    for (std::size_t end = out.find("ESPshowpage\n", at); end != std::string::npos;
         at = end + 1, end = out.find("ESPshowpage\n", at)) {
        std::string side;
        for (std::size_t cell = out.find(save, at); cell < end; cell = out.find(save, cell + 1)) {
            const std::size_t close = out.find(restore, cell);
            const std::size_t body = out.find("body ", cell);
            if (!side.empty()) side += '|';
            side += body < close ? out.substr(body + 5, out.find('\n', body) - body - 5) : "-";
        }
        sides += (sides.empty() ? "" : " ") + (side.empty() ? "-" : side);
    }
    return sides;
}

// ---- what each layout makes of one page -------------------------------------------

// Covers and N-up: a blank front cover, then the page one-up.
const std::string kInsertOptions = "FrontCoverPage=true FrontCoverOption=BlankPrinter";
const std::string kEndUpright =
    "gsave\n595.0 842.0 translate 180 rotate\nESPwl\ngrestore\nESPshowpage\n";
std::string OneUp(int page, int ordinal) {
    const std::string n = std::to_string(page);
    return "%%Page: (" + n + ") " + std::to_string(ordinal) + "\nuserdict/ESPsave save put\nbody " +
           n + "\nshowpage\nuserdict /ESPsave get restore\n" + kEndUpright;
}
const std::string kInsertBody = kTrayDefault + kPlain + kBlank + kTrayDefault + OneUp(1, 1);

// Posters: 2x2 tiles of A4 (tests/fixtures/minimal.ppd), top left to bottom right.
const std::string kPosterOptions = "Combination=2x2";
const std::string kShift = "12.0 12.0 translate\n";
const std::string kClip = "0 0 595.0 842.0 ESPrc\n";
const std::string kHook = "gsave\n595.0 842.0 translate 180 rotate\nESPwl\ngrestore\n";
std::string Sheet(int page, int ordinal, const std::string& prefix) {
    const std::string n = std::to_string(page);
    std::string s = "%%Page: " + (page > 0 ? "(" + n + ")" : std::string()) + " " +
                    std::to_string(ordinal) + "\nuserdict/ESPsave save put\n" + prefix;
    if (page > 0) s += "body " + n + "\nshowpage\n";
    return s + "userdict /ESPsave get restore\n" + kHook + "ESPshowpage\n";
}
const std::string k2x2[4] = {
    "0.0 -818.0 translate 1.922 1.945 scale\n", "-571.0 -818.0 translate 1.922 1.945 scale\n",
    "0.0 0.0 translate 1.922 1.945 scale\n", "-571.0 0.0 translate 1.922 1.945 scale\n"};
std::string Tiles2x2(int page, int firstOrdinal) {
    std::string s;
    for (int k = 0; k < 4; ++k) s += Sheet(page, firstOrdinal + k, kShift + k2x2[k] + kClip);
    return s;
}
// A cover page shown whole on the imageable area.
const std::string kWhole = kShift + "0.0 0.0 translate 0.961 0.972 scale\n" + kClip;

// Booklets bound on the left: one page is the right half of the first output page.
const std::string kBookletOptions = "QXDuplex=BookletL";
std::string Half(const char* place, const std::string& body) {
    return std::string(
               "userdict/ESPsave save put\n12.0 12.0 translate\n"
               "0.0 818.0 translate -90 rotate\n") +
           place + kClip + body + "userdict /ESPsave get restore\n";
}
const char kLeft[] = "0.0 1.1 translate 0.695 0.695 scale\n";
const char kRight[] = "413.7 1.1 translate 0.695 0.695 scale\n";
const std::string kEndTurned =
    "gsave\n0.0 842.0 translate -90 rotate\nESPwl\ngrestore\nESPshowpage\n";
const std::string kBookletBody = "%%Page: (0,1) 1\n" + Half(kLeft, "showpage\n") +
                                 Half(kRight, "body 1\nshowpage\n") + kEndTurned +
                                 "%%Page: (2,3) 2\n" + Half(kLeft, "showpage\n") +
                                 Half(kRight, "showpage\n") + kEndTurned;

const std::string& OptionsOf(Layout layout) {
    switch (layout) {
        case Layout::kInsert:
            return kInsertOptions;
        case Layout::kPoster:
            return kPosterOptions;
        case Layout::kBooklet:
            break;
    }
    return kBookletOptions;
}

// ---- the table ----------------------------------------------------------------------

struct Row {
    std::string name;
    Layout layout;
    std::optional<std::string> spoolA;  // nullopt: no spool file A
    std::string options;                // after the layout's own
    int filterType = kFilterUnknown;
    int status = kSecondPassOk;
    std::string want;  // the whole output, when not empty
    std::string startsWith, endsWith;
    std::vector<std::string> has, lacks;
    std::vector<std::pair<std::string, std::size_t>> counts;
    std::string sides;                // Sides(), when not empty
    std::vector<std::string> bLacks;  // never in spool file B (booklets)
};

const std::pair<Layout, const char*> kLayouts[] = {
    {Layout::kInsert, "Insert"}, {Layout::kPoster, "Poster"}, {Layout::kBooklet, "Booklet"}};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    auto row = [&](Layout layout, const char* layoutName, const char* caseName,
                   std::optional<std::string> spoolA, int filterType = kFilterUnknown,
                   const std::string& options = "") -> Row& {
        Row r;
        r.name = std::string(layoutName) + "_" + caseName;
        r.layout = layout;
        r.spoolA = std::move(spoolA);
        r.options = options;
        r.filterType = filterType;
        rows.push_back(std::move(r));
        return rows.back();
    };
    const std::string frame =
        " com.apple.print.PrintSettings.PMBorder..b.=true "
        "com.apple.print.PrintSettings.PMBorderType..n.=3";
    for (const auto& [layout, name] : kLayouts) {
        const bool booklet = layout == Layout::kBooklet;
        const int pages = layout == Layout::kBooklet ? 2 : 1;  // output pages of one page
        const std::string body = layout == Layout::kInsert   ? kInsertBody
                                 : layout == Layout::kPoster ? Tiles2x2(1, 1)
                                                             : kBookletBody;
        const std::string before = Header(pages) + kProcs + kProlog + kSetupTail +
                                   passtest::kSheetGuards + body + kBack + Trailer(1);

        // Producers without procedures of their own get ours after the header, before
        // the prolog; showpage gets its meaning back before the trailer.
        for (auto [type, producer] : {std::pair{kFilterUnknown, "UnknownProducer"},
                                      {kFilterHpgltops, "Hpgltops"},
                                      {kFilterPstops, "Pstops"},
                                      {kFilterTexttops, "Texttops"}}) {
            Row& r = row(layout, name, producer, Doc(1), type);
            r.want = before;
            if (booklet) r.bLacks = {"ESPrc/rectclip"};
        }
        // pictwpstops: the procedures before the setup's end.
        Row& pict = row(layout, name, "Pictwpstops", Doc(1), kFilterPictwpstops);
        pict.want = Header(pages) + kProlog + kProcs + kSetupTail + body + kBack + Trailer(1);
        if (booklet) pict.bLacks = {"ESPrc/rectclip"};
        // cgpdftops without a frame: showpage handed over after the header, no
        // procedures; a booklet gives showpage back before the trailer as well.
        Row& cg = row(layout, name, "Cgpdftops", Doc(1), kFilterCgpdftops);
        cg.want = Header(pages) + kShowpages + kProlog + kSetupTail + body +
                  (booklet ? kBack : "") + Trailer(1);
        if (booklet) cg.bLacks = {"ESPrc/rectclip"};
        // cgpdftops with a frame: no showpage lines either (a booklet hands showpage
        // over whatever its frames; see the booklet's own tests).
        if (!booklet) {
            Row& framed = row(layout, name, "CgpdftopsFramed", Doc(1), kFilterCgpdftops, frame);
            framed.lacks = {"userdict/showpage{}put", "ESPrc/rectclip"};
            if (layout == Layout::kPoster)
                framed.want = Header(1) + kProlog + kSetupTail + body + Trailer(1);
            else
                framed.has = {"\n0.50 setlinewidth"};
        }

        // A document that defines the procedures from its own showpage keeps them
        // (ours in front would turn them silent); showpage is given back once.
        Row& own = row(layout, name, "OwnProcedures", kOwnProcedures);
        own.startsWith = "%!PS-Adobe-3.0\n%%EndComments\n%%BeginProlog\n" + kShowpages;
        own.lacks = {"ESPrc/rectclip"};
        own.counts = {{kBack, 1}};
        own.endsWith = kBack + "%%Trailer\n%%EOF\n";

        // Without a prolog comment the header ends inside the PJL lines: the
        // procedures follow the PostScript's opening line; the PJL job ends after the
        // trailer.
        Row& pjl = row(layout, name, "ProceduresStayOutOfThePjlHeader", PjlDoc());
        pjl.startsWith = kPjl + "%!PS-Adobe-3.0\n" + kProcs + "%%Pages: (atend)\n%%EndComments\n";
        pjl.endsWith = kBack + Trailer(2) + kEoj;
        pjl.sides = layout == Layout::kInsert   ? "- 1 2"
                    : layout == Layout::kPoster ? "1 1 1 1 2 2 2 2"
                                                : "-|1 2|-";

        // No spool file A: nothing read, nothing written, no spool file B made.
        Row& missing = row(layout, name, "MissingSpoolFile", std::nullopt);
        missing.status = kSecondPassNoSpool;
        missing.want = "";

        // One page for front and back covers printed on both sides: the page is the
        // front cover's first side, shown once; every other side stays blank and
        // nothing is read outside the document.
        Row& fewer = row(layout, name, "FewerPagesThanCovers", Doc(1), kFilterUnknown,
                         " FrontCoverPage=true FrontCoverOption=PrintedDouble "
                         "BackCoverPage=true BackCoverOption=PrintedDouble");
        fewer.counts = {{"body 1\n", 1}};
        fewer.sides = booklet ? "-|1 -|-" : "1 - - -";
        if (layout == Layout::kPoster)
            fewer.want = Header(1) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                         kTrayDefault + kPlain + kTwoSided + Sheet(1, 1, kWhole) +
                         Sheet(0, 2, kWhole) + kTrayDefault + kOneSided + kTrayDefault + kPlain +
                         kTwoSided + Sheet(0, 3, kWhole) + Sheet(0, 4, kWhole) + kTrayDefault +
                         kOneSided + kBack + Trailer(1);
        if (layout == Layout::kInsert) {
            const std::string empty =
                "userdict/ESPsave save put\nuserdict /ESPsave get restore\n" + kEndUpright;
            fewer.has = {OneUp(1, 1) + "%%Page:  2\n" + empty, "%%Page:  3\n" + empty,
                         "%%Page:  4\n" + empty};
        }
    }
    return rows;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Layouts : public ::testing::TestWithParam<Row> {};

TEST_P(Layouts, WriteWhatTheRowSays) {
    const Row& row = GetParam();
    const LayoutRun r =
        runLayout(row.layout, row.spoolA, OptionsOf(row.layout) + row.options, row.filterType);
    ASSERT_EQ(r.status, row.status);
    if (!row.want.empty() || row.status != kSecondPassOk) {
        EXPECT_EQ(r.out, row.want);
    }
    EXPECT_EQ(r.out.rfind(row.startsWith, 0), 0u) << r.out.substr(0, 400);
    EXPECT_GE(r.out.size(), row.endsWith.size());
    if (r.out.size() >= row.endsWith.size()) {
        EXPECT_EQ(r.out.substr(r.out.size() - row.endsWith.size()), row.endsWith);
    }
    for (const std::string& s : row.has) EXPECT_NE(r.out.find(s), std::string::npos) << s;
    for (const std::string& s : row.lacks) EXPECT_EQ(r.out.find(s), std::string::npos) << s;
    for (const auto& [s, n] : row.counts) EXPECT_EQ(Count(r.out, s), n) << s;
    if (!row.sides.empty()) {
        EXPECT_EQ(Sides(r.out), row.sides);
    }
    for (const std::string& s : row.bLacks)
        EXPECT_EQ(r.spoolB.find(s), std::string::npos) << "spool file B: " << s;
    // Spool file B is the booklet's alone, and only for a job it could read.
    EXPECT_EQ(r.madeB, row.layout == Layout::kBooklet && row.status == kSecondPassOk);
}

std::string RowName(const ::testing::TestParamInfo<Row>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, Layouts, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
