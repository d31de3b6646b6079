// The first-pass line rewriter seen from outside: the built filter runs as CUPS runs
// it, on small documents that show one rule each and on the corpus, and its bytes are
// compared with what the rules make of the input. Every job runs twice, once with
// quiet runs of lines copied in one piece and once line by line
// (OBRENTA_FILTER_LINEWISE=1); both must give the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "RunProgram.h"

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

namespace {

const std::string kUEL = "\033%-12345X";
const std::string kEnter = "@PJL ENTER LANGUAGE = POSTSCRIPT\n";
const std::string kEnd = kUEL + "@PJL EOJ\n" + kUEL + "\n";
const std::string kEndPre105 = kUEL + "@PJL EOJ\n@PJL ECHO EOJ\n";
const std::string kPpd = std::string(FIXTURES_DIR) + "/minimal.ppd";

// What the fixture tables write: the ticket line of option TestTicket, and the
// bodies of PageSize (TestPageSize A4 or Letter) and ColorModel (TestColor) sections.
const std::string kTicketOption = "TestTicket=t1";
const std::string kTicket = "@PJL SET TICKET=t1\n";
const std::string kA4Body = "(ticket A4) pop\n";
const std::string kLetterBody = "(ticket Letter) pop\n";

const std::string kRotate = "currentpagedevice /PageSize get aload pop translate 180 rotate\n";
// The page device's turn of an unspooled job of a Linux producer.
const std::string kPageDeviceTurn =
    "<</BeginPage currentpagedevice /BeginPage 2 copy known {get} {pop pop {pop}} ifelse\n"
    "{null exec currentpagedevice /PageSize get aload pop translate 180 rotate} bind\n"
    "dup 0 4 -1 roll put>>setpagedevice\n";
const std::string kOrient0 =
    "<</PclOrientation 0>> /QXOptions /ProcSet findresource /setQXoptions get exec\n";
const std::string kOrient1 =
    "<</PclOrientation 1>> /QXOptions /ProcSet findresource /setQXoptions get exec\n";

const std::string kBorder =
    "com.apple.print.PrintSettings.PMBorder..b.=true "
    "com.apple.print.PrintSettings.PMBorderType..n.=1";
const std::string kTwoUp =
    "com.apple.print.PrintSettings.PMLayoutRows..n.=2 "
    "com.apple.print.PrintSettings.PMLayoutColumns..n.=1";
const std::string kFrontCover = "FrontCoverPage=true FrontCoverOption=BlankPrinter";
const std::string kBooklet = "QXDuplex=BookletL";

std::string Header(const std::string& ticket = "") { return kUEL + "@PJL JOB\n" + ticket + kEnter; }

enum class Tables { kNone, kEmpty, kTest };
enum class System { kCurrent, kPre105 };

// A fixture root: the spool directory, the customization file of model 790 and, for
// an older system, its version file.
class Root {
public:
    Root(Tables tables, System system)
        : dir_(testsupport::MakeTempDir("firstpass")), tables_(tables) {
        testsupport::MakeDirs(dir_ + "/private/var/spool/cups/tmp");
        const std::string plist = dir_ + "/Library/Printers/OBRENTA/790/Plist";
        if (tables == Tables::kEmpty) {
            testsupport::MakeDirs(plist);
            WriteFile(plist + "/FilterCustomize.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>PDL_Compornents</key><dict/></dict></plist>\n");
        } else if (tables == Tables::kTest) {
            testsupport::MakeDirs(plist);
            WriteFile(plist + "/FilterCustomize.plist",
                      ReadFile(std::string(FIRSTPASS_FIXTURES_DIR) + "/FilterCustomize.plist"));
        }
        if (system == System::kPre105) {
            testsupport::MakeDirs(dir_ + "/System/Library/CoreServices");
            WriteFile(dir_ + "/System/Library/CoreServices/SystemVersion.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>ProductVersion</key><string>10.4.11</string></dict></plist>\n");
        }
    }
    ~Root() { testsupport::RemoveTree(dir_); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& dir() const { return dir_; }
    // What the filter says on standard error: without a customization file, once,
    // that it prints without a job ticket; nothing otherwise.
    std::string expectedErr() const {
        return tables_ == Tables::kNone
                   ? "WARNING: the printer's customization file is missing or unreadable; "
                     "printing without a job ticket.\n"
                   : "";
    }

private:
    std::string dir_;
    Tables tables_;
};

// The bytes made readable in a failure message.
std::string Show(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == 27)
            out += "\\e";
        else if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// "" when equal; otherwise where the two first differ, with some context, so that a
// corpus-sized mismatch stays readable.
std::string Difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::size_t from = i > 120 ? i - 120 : 0;
    return "first difference at byte " + std::to_string(i) + " (got " + std::to_string(got.size()) +
           " bytes, want " + std::to_string(want.size()) + ")\n--- got:\n" +
           Show(got.substr(from, 240)) + "\n--- want:\n" + Show(want.substr(from, 240));
}

RunResult RunFilter(const Root& root, const std::string& options, const std::string& input,
                    bool linewise) {
    std::map<std::string, std::string> env = {{"OBRENTA_ROOT", root.dir()}, {"PPD", kPpd}};
    if (linewise) env["OBRENTA_FILTER_LINEWISE"] = "1";
    return testsupport::Run({FILTER_BIN, "7", "user", "title", "1", options}, env, input);
}

// The job's output, after checking that the filter succeeded silently and that
// both ways of reading the input agree.
std::string Filter(const Root& root, const std::string& options, const std::string& input) {
    auto byLine =
        std::async(std::launch::async, [&] { return RunFilter(root, options, input, true); });
    RunResult runs = RunFilter(root, options, input, false);
    RunResult lines = byLine.get();
    EXPECT_EQ(runs.status, 0) << options;
    EXPECT_EQ(runs.err, root.expectedErr()) << options;
    EXPECT_EQ(Difference(runs.out, lines.out), "")
        << "quiet runs vs line by line, options " << options;
    return runs.out;
}

// `text` with every `from` replaced by `to`; the number of replacements is checked,
// so that a corpus file is known to show the rule.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to,
                       int expectedCount) {
    int count = 0;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++count;
    }
    EXPECT_EQ(count, expectedCount) << "occurrences of " << Show(from);
    return text;
}

std::string Corpus(const char* name) { return ReadFile(std::string(CORPUS_DIR) + "/" + name); }

// One synthetic case: a document, the job's options and the bytes expected.
struct Case {
    const char* name;
    Tables tables;
    System system;
    std::string options;
    std::string input;
    std::string expected;
};

// Runs body(i) for every i below n, a few at a time: each case is a few filter
// processes that mostly wait for their start-up.
template <class Body>
void ForEach(std::size_t n, Body body) {
    std::vector<std::future<void>> running;
    for (std::size_t i = 0; i < n; ++i) {
        running.push_back(std::async(std::launch::async, body, i));
        if (running.size() == 4) {
            for (auto& f : running) f.get();
            running.clear();
        }
    }
    for (auto& f : running) f.get();
}

void RunCases(const std::vector<Case>& cases) {
    ForEach(cases.size(), [&](std::size_t i) {
        const Case& c = cases[i];
        Root root(c.tables, c.system);
        std::string got = Filter(root, c.options, c.input);
        EXPECT_EQ(Show(got), Show(c.expected)) << c.name;
    });
}

const std::string kDoc =
    "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\nshowpage\n%%EOF\n";

// ---------------------------------------------------------------------------------
// Opening the PJL job, placing the ticket, the job name.

TEST(PjlJob, OpeningTicketAndJobName) {
    const Tables T = Tables::kTest, N = Tables::kNone;
    const System C = System::kCurrent;
    const std::string own = kUEL + "@PJL SET COPIES=1\n";
    RunCases({
        {"bare document: our PJL job around it", T, C, kTicketOption, kDoc,
         Header(kTicket) + kDoc + kEnd},
        {"empty tables: a PJL job with an empty ticket", Tables::kEmpty, C, kTicketOption, kDoc,
         Header() + kDoc + kEnd},
        {"no tables: no PJL at all", N, C, kTicketOption, kDoc, kDoc},
        {"older system: the job ends with ECHO EOJ", T, System::kPre105, kTicketOption, kDoc,
         Header(kTicket) + kDoc + kEndPre105},
        // A first line with UEL opens no job; the second line cannot open one either.
        {"own PJL header: ticket in front of its language switch", T, C, kTicketOption,
         own + kEnter + kDoc + kUEL, own + kTicket + kEnter + kDoc + kUEL},
        {"own PJL header, no tables", N, C, kTicketOption, own + kEnter + kDoc + kUEL,
         own + kEnter + kDoc + kUEL},
        {"own PJL header: only the first language switch gets the ticket", T, C, kTicketOption,
         own + kEnter + kEnter + kDoc, own + kTicket + kEnter + kEnter + kDoc},
        {"UEL job name: UEL @PJL JOB in its place; a second name passes", T, C, kTicketOption,
         kUEL + "@PJL JOB NAME=\"a\"\n@PJL JOB NAME=\"b\"\n" + kEnter + kDoc,
         kUEL + "@PJL JOB\n@PJL JOB NAME=\"b\"\n" + kTicket + kEnter + kDoc},
        {"UEL job name without tables is handled too", N, C, kTicketOption,
         kUEL + "@PJL JOB NAME=\"a\"\n@PJL JOB NAME=\"b\"\n" + kEnter + kDoc,
         kUEL + "@PJL JOB\n@PJL JOB NAME=\"b\"\n" + kEnter + kDoc},
        // The first line opens our job (no UEL in it) and is then dropped.
        {"job name without UEL as the first line", T, C, kTicketOption,
         "@PJL JOB NAME=\"a\"\n" + kEnter + kDoc, Header(kTicket) + kEnter + kDoc + kEnd},
        {"job name without UEL later: dropped, nothing in its place", T, C, kTicketOption,
         kUEL + "\n@PJL JOB NAME=\"a\"\n" + kEnter + kDoc, kUEL + "\n" + kTicket + kEnter + kDoc},
        // Our job is opened first, with its ticket; the line itself gets no second one.
        {"language switch as the first line", T, C, kTicketOption, kEnter + kDoc,
         Header(kTicket) + kEnter + kDoc + kEnd},
        {"empty input: nothing at all", T, C, kTicketOption, "", ""},
    });
}

// An "@PJL EOJ" arms the reset and the next line with UEL starts a new PJL job, which
// gets its name stripped and a ticket of its own; older systems do not track it.
TEST(PjlJob, JobBoundaries) {
    const Tables T = Tables::kTest;
    const System C = System::kCurrent, O = System::kPre105;
    const std::string body = "%!PS\nshowpage\n%%EOF\n";
    auto job = [&](const char* name) {
        return kUEL + "@PJL JOB NAME=\"" + name + "\"\n" + kEnter + body;
    };
    // A job as the filter passes it on: name line replaced, ticket placed.
    const std::string first = kUEL + "@PJL JOB\n" + kTicket + kEnter + body;
    const std::string& second = first;
    const std::string eoj = kUEL + "@PJL EOJ\n";
    RunCases({
        {"EOJ with UEL on one line", T, C, kTicketOption, job("a") + eoj + job("b") + eoj + kUEL,
         first + eoj + second + eoj + kUEL},
        {"EOJ with UEL on one line, older system", T, O, kTicketOption,
         job("a") + eoj + job("b") + eoj + kUEL, first + eoj + job("b") + eoj + kUEL},
        // The reset must come before the job-name rule on the same line.
        {"EOJ alone, UEL on the next job's name line", T, C, kTicketOption,
         job("a") + "@PJL EOJ\n" + job("b"), first + "@PJL EOJ\n" + second},
        {"EOJ alone, older system", T, O, kTicketOption, job("a") + "@PJL EOJ\n" + job("b"),
         first + "@PJL EOJ\n" + job("b")},
        {"EOJ stays armed over lines without UEL", T, C, kTicketOption,
         job("a") + "@PJL EOJ\n%%Comment\n" + job("b"), first + "@PJL EOJ\n%%Comment\n" + second},
        {"UEL without EOJ is no boundary", T, C, kTicketOption, job("a") + job("b"),
         first + job("b")},
        // A boundary inside our own job clears jobOpened: no end-of-job lines then.
        {"boundary inside a job the filter opened", T, C, kTicketOption,
         "%!PS\n@PJL EOJ\n" + kUEL + "\nshowpage\n",
         Header(kTicket) + "%!PS\n@PJL EOJ\n" + kUEL + "\nshowpage\n"},
        {"boundary inside a job the filter opened, older system", T, O, kTicketOption,
         "%!PS\n@PJL EOJ\n" + kUEL + "\nshowpage\n",
         Header(kTicket) + "%!PS\n@PJL EOJ\n" + kUEL + "\nshowpage\n" + kEndPre105},
    });
}

// ---------------------------------------------------------------------------------
// The producing filter, seen through the page rotation: an unspooled job of
// cgpdftops, or of pictwpstops without N-up, gets the operator in its page stream;
// pictwpstops N-up turns its pages with its own matrix; every other producer's job
// is turned by the page device, installed once in front of the first page.

TEST(ProducingFilter, ChoosesThePageRotation) {
    enum Turn { kNoTurn, kOperator, kPageDevice };
    struct Row {
        const char* creators;
        bool twoUp;
        Turn turn;
        bool cgpdftops;  // recognised as cgpdftops: the page-setup comment is held
    } rows[] = {
        {"%%Creator: cgpdftops\n", false, kOperator, true},
        {"%%Creator: cgpdftops\n", true, kOperator, true},
        {"%%Creator: pictwpstops\n", false, kOperator, false},  // 5, not pstops
        {"%%Creator: pictwpstops\n", true, kNoTurn, false},
        {"%%Creator: pstops\n", false, kPageDevice, false},
        {"%%Creator: pdftops\n", false, kPageDevice, false},
        {"%%Creator: texttops\n", false, kPageDevice, false},
        {"%%Creator: GNU Enscript 1.6.5\n", false, kPageDevice, false},
        {"%%Creator: GNU Enscript 1.6.5\n", true, kPageDevice, false},
        {"%%Title: cgpdftops\n", false, kPageDevice, false},
        // The table's order decides, not the place in the line.
        {"%%Creator: pstops (from cgpdftops)\n", false, kOperator, true},
        // Unknown creators leave the question open; a known one settles it.
        {"%%Creator: groff\n%%Creator: cgpdftops\n", false, kOperator, true},
        {"%%Creator: pstops\n%%Creator: cgpdftops\n", false, kPageDevice, false},
        {"%%Creator: cgpdftops\n%%Creator: pstops\n", false, kOperator, true},
    };
    Root root(Tables::kNone, System::kCurrent);
    ForEach(std::size(rows), [&](std::size_t i) {
        const Row& r = rows[i];
        const std::string head =
            std::string("%!PS-Adobe-3.0\n") + r.creators + "%%EndComments\n%%Page: 1 1\n";
        const std::string doc = head + "%%BeginPageSetup\ncg_md begin\nshowpage\n%%EOF\n";
        // A cgpdftops page-setup comment without N-up moves down to "cg_md begin" and
        // the operator follows that; otherwise it stays where it is, the operator
        // right after it.
        const std::string rot = r.turn == kOperator     ? kRotate
                                : r.turn == kPageDevice ? kPageDeviceTurn
                                                        : "";
        const std::string want =
            r.cgpdftops && !r.twoUp
                ? head + "%%BeginPageSetup\ncg_md begin\n" + rot + "showpage\n%%EOF\n"
                : head + "%%BeginPageSetup\n" + rot + "cg_md begin\nshowpage\n%%EOF\n";
        std::string options = "Rotate180=true";
        if (r.twoUp) options += " " + kTwoUp;
        EXPECT_EQ(Show(Filter(root, options, doc)), Show(want))
            << r.creators << (r.twoUp ? " 2-up" : "");
    });
}

// ---------------------------------------------------------------------------------
// Spooled banner jobs are copied through by the second pass: they come out exactly as
// they would unspooled. Posters are tiled whoever produced them.

const std::string kBannerDoc =
    "%!PS-Adobe-3.0\n%%DocumentSuppliedResources: procset bannerprint/1.0\n%%EndComments\n"
    "%%Page: 1 1\nshowpage\n%%EOF\n";
const std::string kScatteredBannerDoc =
    "%!PS-Adobe-3.0\n%%DocumentSuppliedResources: procset\n%%+ bannerprint/1.0\n%%EndComments\n"
    "%%Page: 1 1\nshowpage\n%%EOF\n";
std::string PosterDoc(const std::string& creators) {
    return "%!PS-Adobe-3.0\n" + creators +
           "%%Pages: 1\n%%EndComments\n%%Page: 1 1\nshowpage\n%%EOF\n";
}

TEST(SecondPassChoice, BannerJobsAreCopiedThrough) {
    Root root(Tables::kEmpty, System::kCurrent);
    struct Row {
        std::string doc;
        std::string options;
    } rows[] = {
        {kBannerDoc, kFrontCover},
        {kBannerDoc, "OHPInterleave=true OHPInterOption=PrintedSingle"},
        {kBannerDoc, "Combination=2x2"},
    };
    for (const Row& r : rows) {
        std::string plain = Filter(root, "", r.doc);
        EXPECT_EQ(Difference(Filter(root, r.options, r.doc), plain), "") << r.options << "\n"
                                                                         << r.doc;
    }
}

// The other side of the same choice: a job that is not a banner job (the three words
// spread over lines do not make one) is laid out.
TEST(SecondPassChoice, OtherSpooledJobsAreLaidOut) {
    Root root(Tables::kEmpty, System::kCurrent);
    for (const std::string& doc : {kDoc, kScatteredBannerDoc})
        EXPECT_NE(Filter(root, kFrontCover, doc), Filter(root, "", doc)) << doc;
}

// A poster is tiled whether its producer is known or not: on Linux every job comes
// from CUPS pstops under its own producer's creator name. Its one page comes out as
// four sheets.
TEST(SecondPassChoice, PostersAreTiledWhateverTheProducer) {
    Root root(Tables::kEmpty, System::kCurrent);
    auto sheets = [](const std::string& out) {
        std::size_t n = 0;
        for (std::size_t at = out.find("\nESPshowpage\n"); at != std::string::npos;
             at = out.find("\nESPshowpage\n", at + 1))
            ++n;
        return n;
    };
    for (const std::string& doc :
         {PosterDoc("%%Creator: texttops\n"), PosterDoc("%%Creator: pstops\n"),
          PosterDoc("%%Creator: pdftops\n"), PosterDoc("%%Creator: groff\n%%Creator: texttops\n"),
          PosterDoc("%%Creator: groff\n"), PosterDoc("")}) {
        EXPECT_EQ(sheets(Filter(root, "Combination=2x2", doc)), 4u) << doc;
        EXPECT_EQ(sheets(Filter(root, "", doc)), 0u) << doc;
    }
}

// ---------------------------------------------------------------------------------
// Showpage redefinitions that a framed booklet cannot use are dropped. The documents
// are banner jobs, which the second pass copies through, so the comment header
// reaches the output as the first pass left it.

TEST(ShowpageRedefinition, DroppedForFramedBooklets) {
    const std::string L1 = "userdict/showpage{}put\n";
    const std::string L1crlf = "userdict/showpage{}put\r\n";
    const std::string L2 = "userdict/ESPshowpage/showpage load put\n";
    const std::string L3 = "userdict/showpage/ESPshowpage load put\n";
    const std::string framed = kBooklet + " " + kBorder;
    struct Row {
        const char* name;
        std::string options;
        std::string header;  // the lines between "%!PS-Adobe-3.0" and "%%EndComments"
        std::string kept;
    } rows[] = {
        {"framed booklet", framed,
         "%%Creator: test\n" + L1 + L1crlf + L2 + L3 + "%%Pages: 1\n" + L3,
         "%%Creator: test\n" + L1crlf + L3 + "%%Pages: 1\n"},
        {"booklet without frames", kBooklet, "%%Creator: test\n" + L1 + L2 + "%%Pages: 1\n" + L3,
         "%%Creator: test\n" + L1 + L2 + "%%Pages: 1\n" + L3},
        {"frames without booklet", kBorder, "%%Creator: test\n" + L1 + L2 + "%%Pages: 1\n" + L3,
         "%%Creator: test\n" + L1 + L2 + "%%Pages: 1\n" + L3},
        {"(atent) does not count as a page count", framed, "%%Pages: (atent)\n" + L3,
         "%%Pages: (atent)\n" + L3},
        {"(atend) does", framed, "%%Pages: (atend)\n" + L3, "%%Pages: (atend)\n"},
        {"pictwpstops title ends the rules", framed,
         "%%Creator: pictwpstops\n/Title (x) def\n" + L1 + L2 + "%%Pages: 1\n" + L3,
         "%%Creator: pictwpstops\n/Title (x) def\n" + L1 + L2 + "%%Pages: 1\n" + L3},
        {"title on the redefinition line: dropped, then the rules end", framed,
         "%%Creator: pictwpstops\n/Title " + L1 + L2, "%%Creator: pictwpstops\n" + L2},
        {"title on the restoring line: kept", framed,
         "%%Creator: pictwpstops\n%%Pages: 1\n/Title " + L3,
         "%%Creator: pictwpstops\n%%Pages: 1\n/Title " + L3},
        {"a title counts only from pictwpstops", framed, "%%Creator: test\n/Title (x) def\n" + L1,
         "%%Creator: test\n/Title (x) def\n"},
    };
    Root root(Tables::kNone, System::kCurrent);
    const std::string rest = "%%EndComments\n%%Page: 1 1\nshowpage\n%%EOF\n";
    const std::string banner =
        "%!PS-Adobe-3.0\n%%DocumentSuppliedResources: procset bannerprint/1.0\n";
    ForEach(std::size(rows), [&](std::size_t i) {
        const Row& r = rows[i];
        std::string got = Filter(root, r.options, banner + r.header + rest);
        std::string want = banner + r.kept + "%%EndComments\n";
        EXPECT_EQ(Show(got.substr(0, got.find("%%EndComments\n") + 14)), Show(want)) << r.name;
    });
}

// ---------------------------------------------------------------------------------
// Frame rectangles move inward by one device unit, 1 / xScale.

TEST(FrameRectangles, MoveInwardWithBorders) {
    const Tables N = Tables::kNone;
    const System C = System::kCurrent, O = System::kPre105;
    const std::string half = "0 0 translate 0.5 0.5 scale\n";
    const std::string rect = "10 20 100 200 ESPrs\n";
    const std::string fixedHalf = "12.00 22.00 96.00 196.00 ESPrs\r\n";
    auto doc = [](const std::string& body) { return "%!PS\n" + body + "%%EOF\n"; };
    RunCases({
        {"scale 0.5", N, C, kBorder, doc(half + rect), doc(half + fixedHalf)},
        {"no border: unchanged", N, C, "", doc(half + rect), doc(half + rect)},
        {"older system: unchanged", N, O, kBorder, doc(half + rect), doc(half + rect)},
        {"no terminator: unchanged", N, C, kBorder, "%!PS\n" + half + "10 20 100 200 ESPrs",
         "%!PS\n" + half + "10 20 100 200 ESPrs"},
        {"CR LF", N, C, kBorder, doc("0 0 translate 0.5 0.5 scale\r\n10 20 100 200 ESPrs\r\n"),
         doc("0 0 translate 0.5 0.5 scale\r\n" + fixedHalf)},
        {"lone CR", N, C, kBorder, doc(half + "10 20 100 200 ESPrs\r"), doc(half + fixedHalf)},
        {"no scale seen: one unit", N, C, kBorder, doc(rect),
         doc("11.00 21.00 98.00 198.00 ESPrs\r\n")},
        {"the latest scale counts", N, C, kBorder,
         doc(half + rect + "5 5 translate 0.25 0.25 scale\n" + rect),
         doc(half + fixedHalf +
             "5 5 translate 0.25 0.25 scale\n14.00 24.00 92.00 192.00 ESPrs\r\n")},
        {"a scale line of another form keeps the scale", N, C, kBorder,
         doc(half + "gsave 2 2 scale 1 1 translate\n" + rect),
         doc(half + "gsave 2 2 scale 1 1 translate\n" + fixedHalf)},
        {"the third number is enough", N, C, kBorder, doc("0 0 translate 0.25 scale\n" + rect),
         doc("0 0 translate 0.25 scale\n14.00 24.00 92.00 192.00 ESPrs\r\n")},
        {"zero width or height: unchanged", N, C, kBorder,
         doc("10 20 0 200 ESPrs\n10 20 100 0 ESPrs\n"),
         doc("10 20 0 200 ESPrs\n10 20 100 0 ESPrs\n")},
        // A zero scale leaves no one-unit inset to make: the rectangle stays as it is
        // rather than becoming "inf" numbers the printer cannot read.
        {"zero scale: unchanged", N, C, kBorder, doc("0 0 translate 0 0 scale\n" + rect),
         doc("0 0 translate 0 0 scale\n" + rect)},
        {"three numbers: unchanged", N, C, kBorder, doc("10 20 100 ESPrs\n"),
         doc("10 20 100 ESPrs\n")},
        {"ESPrs not at the line end: unchanged", N, C, kBorder, doc("10 20 100 200 ESPrs % f\n"),
         doc("10 20 100 200 ESPrs % f\n")},
    });
}

// ---------------------------------------------------------------------------------
// Page-setup comments of cgpdftops documents: held back until "cg_md begin" on
// current systems without N-up, in place otherwise. Other producers write no
// "cg_md begin": their comments always stay in place.

TEST(PageSetup, HeldUntilCgMdBegin) {
    const Tables N = Tables::kNone;
    const System C = System::kCurrent, O = System::kPre105;
    const std::string cg = "%!PS\n%%Creator: cgpdftops\n";
    const std::string page = "%%Page: 1 1\n%%BeginPageSetup\nsetup\ncg_md begin\nbody\n";
    const std::string moved = "%%Page: 1 1\nsetup\n%%BeginPageSetup\ncg_md begin\nbody\n";
    // Spooled jobs, seen through a banner job, which the second pass copies through.
    auto banner = [](const char* creator, const std::string& body) {
        return std::string("%!PS-Adobe-3.0\n") + creator +
               "%%DocumentSuppliedResources: procset bannerprint/1.0\n%%EndComments\n" + body;
    };
    const std::string spooledRotated = kFrontCover + " Rotate180=true";
    RunCases({
        {"moved down to cg_md begin", N, C, "", cg + page, cg + moved},
        {"N-up: in place", N, C, kTwoUp, cg + page, cg + page},
        {"a layout of no pages counts as one page", N, C,
         "com.apple.print.PrintSettings.PMLayoutRows..n.=0 "
         "com.apple.print.PrintSettings.PMLayoutColumns..n.=2",
         cg + page, cg + moved},
        {"older system: in place", N, O, "", cg + page, cg + page},
        {"every page", N, C, "", cg + page + page, cg + moved + moved},
        {"the cg_md begin line becomes exactly the two lines", N, C, "",
         cg + "%%BeginPageSetup\nq cg_md begin 1 0 0 1 cm\r\n",
         cg + "%%BeginPageSetup\ncg_md begin\n"},
        {"never written without a later cg_md begin", N, C, "",
         cg + "%%BeginPageSetup\nbody\n%%EOF\n", cg + "body\n%%EOF\n"},
        {"two held comments come back as one", N, C, "",
         cg + "%%BeginPageSetup\n%%BeginPageSetup\na\ncg_md begin\n",
         cg + "a\n%%BeginPageSetup\ncg_md begin\n"},
        {"cg_md begin without a held comment", N, C, "", cg + "cg_md begin\n",
         cg + "cg_md begin\n"},
        {"only the first cg_md begin after the comment", N, C, "",
         cg + "%%BeginPageSetup\ncg_md begin\ncg_md begin x\n",
         cg + "%%BeginPageSetup\ncg_md begin\ncg_md begin x\n"},
        // The producer is known only from its "%%Creator:" line on.
        {"a comment before the creator line stays in place", N, C, "",
         "%!PS\n%%BeginPageSetup\nsetup\n%%Creator: cgpdftops\ncg_md begin\n",
         "%!PS\n%%BeginPageSetup\nsetup\n%%Creator: cgpdftops\ncg_md begin\n"},
        {"no creator: in place", N, C, "", "%!PS\n" + page, "%!PS\n" + page},
        {"groff: in place", N, C, "", "%!PS\n%%Creator: groff\n" + page,
         "%!PS\n%%Creator: groff\n" + page},
        {"pdftops: in place", N, C, "", "%!PS\n%%Creator: pdftops\n" + page,
         "%!PS\n%%Creator: pdftops\n" + page},
        // The operator follows the comment wherever it ends up.
        {"rotation after the moved comment", N, C, "Rotate180=true", cg + page,
         cg + "%%Page: 1 1\nsetup\n%%BeginPageSetup\ncg_md begin\n" + kRotate + "body\n"},
        {"rotation after the comment in place, older system", N, O, "Rotate180=true", cg + page,
         cg + "%%Page: 1 1\n%%BeginPageSetup\n" + kRotate + "setup\ncg_md begin\nbody\n"},
        {"spooled groff document: each comment in place, turned after it", N, C, spooledRotated,
         banner("%%Creator: groff\n", page + page),
         banner("%%Creator: groff\n",
                "%%Page: 1 1\n%%BeginPageSetup\n" + kRotate + "setup\ncg_md begin\nbody\n" +
                    "%%Page: 1 1\n%%BeginPageSetup\n" + kRotate + "setup\ncg_md begin\nbody\n")},
        {"spooled document of no known producer, the same", N, C, spooledRotated, banner("", page),
         banner("", "%%Page: 1 1\n%%BeginPageSetup\n" + kRotate + "setup\ncg_md begin\nbody\n")},
        {"spooled cgpdftops document: still held", N, C, spooledRotated,
         banner("%%Creator: cgpdftops\n", page),
         banner("%%Creator: cgpdftops\n",
                "%%Page: 1 1\nsetup\n%%BeginPageSetup\ncg_md begin\n" + kRotate + "body\n")},
    });
}

// ---------------------------------------------------------------------------------
// Feature sections whose keyword a PS record names get the record's text as body.

TEST(FeatureSections, BodiesReplaced) {
    const Tables T = Tables::kTest, N = Tables::kNone;
    const System C = System::kCurrent;
    const std::string a4 = "%%BeginFeature: *PageSize A4\n";
    const std::string body = "<</PageSize[595 842]>>setpagedevice\nsecond line\n";
    const std::string end = "%%EndFeature\n";
    const std::string section = a4 + body + end;
    auto job = [](const std::string& doc) { return Header() + "%!PS\n" + doc + "%%EOF\n" + kEnd; };
    auto doc = [](const std::string& text) { return "%!PS\n" + text + "%%EOF\n"; };
    RunCases({
        {"replaced", T, C, "TestPageSize=A4", doc(section), job(a4 + kA4Body + end)},
        {"the job's value chooses, not the section's", T, C, "TestPageSize=Letter", doc(section),
         job(a4 + kLetterBody + end)},
        {"empty body: the replacement comes before EndFeature", T, C, "TestColor=gray",
         doc("%%BeginFeature: *ColorModel Gray\n" + end),
         job("%%BeginFeature: *ColorModel Gray\n(ticket color gray) pop\n" + end)},
        {"unknown keyword: untouched", T, C, "TestPageSize=A4",
         doc("%%BeginFeature: *Resolution 600dpi\n" + body + end),
         job("%%BeginFeature: *Resolution 600dpi\n" + body + end)},
        {"only BeginFeature comments open a section", T, C, "TestPageSize=A4",
         doc("%%IncludeFeature: *PageSize A4\n" + body),
         job("%%IncludeFeature: *PageSize A4\n" + body)},
        {"no tables: untouched", N, C, "TestPageSize=A4", doc(section), doc(section)},
        {"option missing: the body stays as it was", T, C, "", doc(section), job(section)},
        {"no entry for the value: the body stays as it was", T, C, "TestPageSize=B5", doc(section),
         job(section)},
        {"a failed section does not spoil the next", T, C, "TestPageSize=B5 TestColor=rgb",
         doc(section + "%%BeginFeature: *ColorModel RGB\nold\n" + end),
         job(section + "%%BeginFeature: *ColorModel RGB\n(ticket color rgb) pop\n" + end)},
        {"sections in a row", T, C, "TestPageSize=A4",
         doc(section + "between\n" + "%%BeginFeature: *PageSize Letter\nx\n" + end),
         job(a4 + kA4Body + end + "between\n" + "%%BeginFeature: *PageSize Letter\n" + kA4Body +
             end)},
        {"sections back to back", T, C, "TestPageSize=A4 TestColor=rgb",
         doc(section + "%%BeginFeature: *ColorModel RGB\nold\n" + end),
         job(a4 + kA4Body + end + "%%BeginFeature: *ColorModel RGB\n(ticket color rgb) pop\n" +
             end)},
        {"no EndFeature: the rest of the document goes", T, C, "TestPageSize=A4",
         doc(a4 + body + "%%Page: 1 1\n"), Header() + "%!PS\n" + a4 + kA4Body + kEnd},
        {"CR LF", T, C, "TestPageSize=A4",
         doc("%%BeginFeature: *PageSize A4\r\nold\r\n%%EndFeature\r\n"),
         job("%%BeginFeature: *PageSize A4\r\n" + kA4Body + "%%EndFeature\r\n")},
    });
}

// ---------------------------------------------------------------------------------
// Setup and trailer comments, and lines that are copied without a look.

TEST(DocumentComments, SetupTrailerAndBinary) {
    const Tables T = Tables::kTest, N = Tables::kNone;
    const System C = System::kCurrent;
    const std::string setup = "%%BeginSetup\nx\n%%EndSetup\n";
    // Everything the rules react to, inside a binary section: NUL bytes, a lone
    // Ctrl-D after %%EOF, a line longer than the line buffer.
    const std::string binary = std::string("%%BeginFeature: *PageSize A4\nold\n%%EndFeature\n") +
                               "%%BeginPageSetup\n%%BeginSetup\n10 20 100 200 ESPrs\n" + kUEL +
                               "@PJL JOB NAME=\"x\"\n@PJL EOJ\n" + kUEL + "\n%%EOF\n\004\r" +
                               std::string("a\0b\0\r\n", 6) + std::string(5000, 'z') + "\n";
    const std::string after = "%%BeginFeature: *PageSize A4\nold\n%%EndFeature\n%%EOF\n";
    RunCases({
        {"orientation after the first BeginSetup only", N, C, "",
         "%!PS\n" + setup + setup + "%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient0 + "x\n%%EndSetup\n" + setup + "%%EOF\n"},
        {"landscape orientation", N, C, "orientation-requested=4", "%!PS\n" + setup,
         "%!PS\n%%BeginSetup\n" + kOrient1 + "x\n%%EndSetup\n"},
        {"nothing is added in front of the trailer", N, C, "",
         "%!PS\n%%Page: 1 1\nshowpage\n%%Trailer\n%%Pages: 1\n%%EOF\n",
         "%!PS\n%%Page: 1 1\nshowpage\n%%Trailer\n%%Pages: 1\n%%EOF\n"},
        {"nothing in front of the trailer of a turned page either", N, C, "Rotate180=true",
         "%!PS\n%%Page: 1 1\n%%BeginPageSetup\nshowpage\n%%Trailer\n%%Pages: 1\n%%EOF\n",
         "%!PS\n%%Page: 1 1\n%%BeginPageSetup\n" + kPageDeviceTurn +
             "showpage\n%%Trailer\n%%Pages: 1\n%%EOF\n"},
        // Installed once, after the setup comment, and never again in a page: a page
        // that restores an earlier page's state or sets its own page device is
        // still turned exactly once.
        {"the page device turns every page once", N, C, "Rotate180=true",
         "%!PS\n%%BeginSetup\nx\n%%EndSetup\n%%Page: 1 1\n%%BeginPageSetup\nshowpage\n"
         "%%Page: 2 2\n%%BeginPageSetup\nshowpage\n%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient0 + kPageDeviceTurn +
             "x\n%%EndSetup\n%%Page: 1 1\n%%BeginPageSetup\nshowpage\n"
             "%%Page: 2 2\n%%BeginPageSetup\nshowpage\n%%EOF\n"},
        // Landscape from CUPS is already on the page; only the print dialog's own
        // landscape lays the page across the device's size.
        {"CUPS landscape is turned about the device page", N, C,
         "Rotate180=true orientation-requested=4",
         "%!PS\n%%BeginSetup\n%%EndSetup\n%%Page: 1 1\nshowpage\n%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient1 + kPageDeviceTurn +
             "%%EndSetup\n%%Page: 1 1\nshowpage\n%%EOF\n"},
        // The printer makes the copies of a job without a layout; the job says how.
        {"collated copies", N, C, "copies=2 collate=true",
         "%!PS\n%%BeginSetup\n%%EndSetup\n%%Page: 1 1\nshowpage\n%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient0 +
             "<</Collate true>>setpagedevice\n%%EndSetup\n%%Page: 1 1\nshowpage\n%%EOF\n"},
        {"QXCollate is enough", N, C, "copies=2 collate=false QXCollate=True",
         "%!PS\n%%BeginSetup\n%%EndSetup\n%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient0 + "<</Collate true>>setpagedevice\n%%EndSetup\n%%EOF\n"},
        {"one copy says nothing", N, C, "copies=1 collate=true",
         "%!PS\n%%BeginSetup\n%%EndSetup\n%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient0 + "%%EndSetup\n%%EOF\n"},
        {"uncollated copies", N, C, "copies=3", "%!PS\n%%BeginSetup\n%%EndSetup\n%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient0 +
             "<</Collate false>>setpagedevice\n%%EndSetup\n%%EOF\n"},
        {"the dialog's landscape is turned across it", N, C,
         "Rotate180=true com.apple.print.subTicket.page_format_ticket..d.com.apple.print."
         "PageFormat.PMOrientation..n.=2",
         "%!PS\n%%BeginSetup\n%%EndSetup\n%%Page: 1 1\nshowpage\n%%EOF\n",
         "%!PS\n%%BeginSetup\n" + kOrient0 +
             ReplaceAll(kPageDeviceTurn, "aload pop translate", "aload pop exch translate", 1) +
             "%%EndSetup\n%%Page: 1 1\nshowpage\n%%EOF\n"},
        {"binary sections pass untouched; the rules resume after them", T, C,
         "TestPageSize=A4 " + kBorder,
         "%!PS\n%%BeginBinary: 1\n" + binary + "%%EndBinary\n" + after,
         Header() + "%!PS\n%%BeginBinary: 1\n" + binary + "%%EndBinary\n" +
             "%%BeginFeature: *PageSize A4\n" + kA4Body + "%%EndFeature\n%%EOF\n" + kEnd},
    });
}

// A lone Ctrl-D after "%%EOF" is dropped on current systems.
TEST(DocumentComments, CtrlDAfterEof) {
    const Tables N = Tables::kNone;
    const System C = System::kCurrent, O = System::kPre105;
    RunCases({
        {"dropped", N, C, "", kDoc + "\004", kDoc},
        {"kept on an older system", N, O, "", kDoc + "\004", kDoc + "\004"},
        {"with a line end it is kept", N, C, "", kDoc + "\004\n", kDoc + "\004\n"},
        {"kept before any %%EOF", N, C, "", "%!PS\n\004", "%!PS\n\004"},
        {"%%EOF is remembered", N, C, "", "%!PS\n%%EOF\nmore\n\004", "%!PS\n%%EOF\nmore\n"},
        {"kept inside a line", N, C, "", kDoc + "x\004", kDoc + "x\004"},
        {"kept inside a binary section", N, C, "", "%%EOF\n%%BeginBinary: 1\n\004",
         "%%EOF\n%%BeginBinary: 1\n\004"},
    });
}

// The cgpdftops handler of a spooled job drops placement lines of a page whose
// "%%Page:" comment has passed and whose page setup has not yet come: the first pass
// keeps that flag for it. A banner job, so that the spool file is seen as it is.
TEST(DocumentComments, PageCommentUntilPageSetup) {
    const std::string head =
        "%!PS-Adobe-3.0\n%%Creator: cgpdftops\n"
        "%%DocumentSuppliedResources: procset bannerprint/1.0\n%%EndComments\n";
    const std::string translate = "1 0 0 1 72 72 translate\n";
    struct Row {
        const char* name;
        System system;
        std::string page;
        bool kept;
    } rows[] = {
        {"after %%Page:", System::kCurrent, "%%Page: 1 1\n" + translate, false},
        {"after the moved page setup", System::kCurrent,
         "%%Page: 1 1\n%%BeginPageSetup\ncg_md begin\n" + translate, true},
        {"held page setup does not count yet", System::kCurrent,
         "%%Page: 1 1\n%%BeginPageSetup\n" + translate + "cg_md begin\n", false},
        {"after the page setup, older system", System::kPre105,
         "%%Page: 1 1\n%%BeginPageSetup\n" + translate, true},
        {"no %%Page: yet", System::kCurrent, translate, true},
    };
    for (const Row& r : rows) {
        Root root(Tables::kNone, r.system);
        std::string doc = head + r.page + "showpage\n%%EOF\n";
        std::string got = Filter(root, kFrontCover, doc);
        EXPECT_EQ(got.find(translate) != std::string::npos, r.kept) << r.name << "\n" << Show(got);
    }
}

// ---------------------------------------------------------------------------------
// N-up markup of the producing filter: stripped from a spooled copy, where the second
// pass places the pages itself, or turned in place for 180-degree rotation. Spooled
// jobs are banner jobs here, which the second pass copies through, so that the spool
// file is seen byte for byte.

std::string BannerHead(const char* creator) {
    return std::string("%!PS-Adobe-3.0\n%%Creator: ") + creator +
           "\n%%DocumentSuppliedResources: procset bannerprint/1.0\n%%EndComments\n";
}

// What cgpdftops writes around one logical page: save, placement, clip, the page
// setup, the page, and its close.
std::string CgLogicalPage(const std::string& placement, const std::string& text) {
    return "userdict/ESPsave save put\n" + placement + "0 0 612 792 ESPrc\n" +
           "%%BeginPageSetup\ncg_md begin\n" + text + "ep\nend\nuserdict /ESPsave get restore\n";
}
// The block that closes an output page.
const std::string kCgClosing = "gsave\n612 0 translate 90 rotate\nESPwl\ngrestore\nESPshowpage\n";
// What is left of a logical page in the spool file.
std::string CgStripped(const std::string& text) {
    return "%%BeginPageSetup\ncg_md begin\n" + text + "ep\nend\n";
}

TEST(NupMarkup, CgpdftopsSpooledStripped) {
    const Tables N = Tables::kNone;
    const System C = System::kCurrent;
    const std::string head = BannerHead("cgpdftops");
    const std::string left = "0 0 translate 0.5 0.5 scale\n";
    const std::string right = "306 0 translate 0.5 0.5 scale\n";
    const std::string frame =
        "gsave\n0.5 setlinewidth 0 setgray newpath\n3 3 606 786 ESPrs\ngrestore\n";
    const std::string pageComment = "%%Page: n \n";
    RunCases({
        // Two output pages of two logical pages each; the fourth logical page brings
        // its own "%%Page:" comment and gets no second one.
        {"two logical pages per output page", N, C, kFrontCover,
         head + "%%Page: 1 1\n" + CgLogicalPage(left, "(one) show\n" + frame) +
             CgLogicalPage(right, "(two) show\n") + kCgClosing + "%%Page: 2 2\n" +
             CgLogicalPage(left, "(three) show\n") + "%%Page: 4 4\n" +
             CgLogicalPage(right, "(four) show\n") + kCgClosing + "%%Trailer\n%%EOF\n",
         head + "%%Page: 1 1\n" + CgStripped("(one) show\ngsave\ngrestore\n") + pageComment +
             CgStripped("(two) show\n") + "%%Page: 2 2\n" + CgStripped("(three) show\n") +
             "%%Page: 4 4\n" + CgStripped("(four) show\n") + "%%Trailer\n%%EOF\n"},
        // Only whole lines ended by LF are the producer's: after a "gsave" with CR LF
        // no closing block is open, so its lines stay; the restore before it goes.
        {"gsave with CR LF opens no closing block", N, C, kFrontCover,
         head + "%%Page: 1 1\n" + CgLogicalPage(left, "(one) show\n") +
             "gsave\r\n612 0 translate 90 rotate\nESPwl\ngrestore\nESPshowpage\n",
         head + "%%Page: 1 1\n" + CgStripped("(one) show\n") +
             "gsave\r\n612 0 translate 90 rotate\nESPwl\ngrestore\nESPshowpage\n"},
        {"ep and end with CR LF close no logical page", N, C, kFrontCover,
         head + "(one) show\nep\r\nend\r\nuserdict /ESPsave get restore\n" + kCgClosing,
         head + "(one) show\nep\r\nend\r\nuserdict /ESPsave get restore\n" + kCgClosing},
        // One page per sheet with a border: the showpage goes wherever it stands.
        {"showpage outside a closing block stays", N, C, kFrontCover,
         head + "(one) show\nESPshowpage\n", head + "(one) show\nESPshowpage\n"},
        {"with a border it goes", N, C, kFrontCover + " " + kBorder,
         head + "(one) show\nESPshowpage\nESPshowpage x\n", head + "(one) show\nESPshowpage x\n"},
        {"with a border and N-up it stays", N, C, kFrontCover + " " + kBorder + " " + kTwoUp,
         head + "(one) show\nESPshowpage\n", head + "(one) show\nESPshowpage\n"},
        // A frame ends at its grestore; a later rectangle is no frame.
        {"frame lines up to the grestore", N, C, kFrontCover,
         head + "0 setlinewidth 0 setgray newpath 1 1 5 5 ESPrs\n3 3 6 6 ESPrs\ngrestore\n" +
             "4 4 7 7 ESPrs\n",
         head + "grestore\n4 4 7 7 ESPrs\n"},
        {"not spooled: untouched", N, C, "",
         head + "%%Page: 1 1\n" + CgLogicalPage(left, "(one) show\n" + frame) + kCgClosing,
         head + "%%Page: 1 1\nuserdict/ESPsave save put\n" + left + "0 0 612 792 ESPrc\n" +
             "%%BeginPageSetup\ncg_md begin\n(one) show\n" + frame +
             "ep\nend\nuserdict /ESPsave get restore\n" + kCgClosing},
    });
}

// An older system's layout-N-up flag makes a job that is not spooled keep the
// producer's N-up; with "Rotate180" each placement is written for the mirrored cell.
const std::string kLayoutNup = "com.apple.print.PrintSettings.PMLayoutNUp..b.=true";

TEST(NupMarkup, CgpdftopsPlacementTurnedInPlace) {
    const Tables N = Tables::kNone;
    const System O = System::kPre105, C = System::kCurrent;
    const std::string head = "%!PS-Adobe-3.0\n%%Creator: cgpdftops\n%%EndComments\n";
    const std::string threeUp =
        "com.apple.print.PrintSettings.PMLayoutRows..n.=3 "
        "com.apple.print.PrintSettings.PMLayoutColumns..n.=1";
    const std::string fourUp =
        "com.apple.print.PrintSettings.PMLayoutRows..n.=2 "
        "com.apple.print.PrintSettings.PMLayoutColumns..n.=2";
    const std::string turned = "Rotate180=true " + kLayoutNup + " ";
    // Each logical page: a placement line before the save (not one of its own), the
    // save, its placement, and a second translate-and-scale line that stays. A
    // cgpdftops page turned by 180 degrees gets the rotation after its page setup.
    auto page = [](bool rotated, const std::string& placement) {
        return "%%BeginPageSetup\n" + (rotated ? kRotate : "") +
               "1 1 translate 2 2 scale\nuserdict/ESPsave save put\n" + placement +
               "9 9 translate 1 1 scale\nep\n";
    };
    const std::string own = "0 0 translate 0.5 0.5 scale\n";
    const std::string doc = head + page(false, own) + page(false, own);
    const std::string rotatedOnly = head + page(true, own) + page(true, own);
    RunCases({
        // No layout for three pages: the placement goes without a replacement.
        {"3-up: the placement disappears", N, O, turned + threeUp, doc,
         head + page(true, "") + page(true, "")},
        // 4-up, A4, the line's own scale: the first logical page (page count 1, so
        // position 1) goes to column 1 row 1 of the mirrored order, the second
        // (position 2) to column 2 row 2.
        {"4-up: the mirrored cells", N, O, turned + fourUp, doc,
         head + page(true, "0.0 0.0 translate 0.500 0.500 scale\n") +
             page(true, "297.5 421.0 translate 0.500 0.500 scale\n")},
        {"a placement on the save line itself", N, O, turned + threeUp,
         head + "userdict/ESPsave save put 0 0 translate 0.5 0.5 scale\nnext translate scale\n",
         head + "next translate scale\n"},
        {"1-up: only the page rotation", N, O, turned, doc, rotatedOnly},
        {"without Rotate180: untouched", N, O, kLayoutNup + " " + threeUp, doc, doc},
        {"without the layout-N-up flag: only the page rotation", N, O, "Rotate180=true " + threeUp,
         doc, rotatedOnly},
        // The flag is read on older systems only.
        {"current system: untouched", N, C, turned + threeUp,
         head + "userdict/ESPsave save put\n" + own, head + "userdict/ESPsave save put\n" + own},
    });
}

TEST(NupMarkup, PictwpstopsSpooledStripped) {
    const Tables N = Tables::kNone;
    const System O = System::kPre105;
    const std::string head = BannerHead("pictwpstops");
    const std::string spooled = kFrontCover + " " + kLayoutNup + " Rotate180=true";
    const std::string procSet =
        "%%BeginFile: lw8_nup-2.1\n/startNup { } def\n%%Trailer finalpage\n%%EndFile\n";
    const std::string matrix = "/mT[1 0 0 -1 0 792] def\n";
    RunCases({
        // The matrix of a spooled job is not turned: the second pass places the pages.
        {"procedure set, start call and final call go", N, O, spooled,
         head + "%%BeginProlog\n" + procSet + "%%EndProlog\n/framewidth 1 def 2 startNup\n" +
             matrix + "%%Page: 1 1\nfinalpage\nshowpage\n%%Trailer\n(x) finalpage\n%%EOF\n",
         head + "%%BeginProlog\n%%EndProlog\n" + matrix +
             "%%Page: 1 1\nfinalpage\nshowpage\n%%Trailer\n%%EOF\n"},
        {"begin and end on one line", N, O, spooled,
         head + "%%BeginFile: lw8_nup-2.1 %%EndFile\nkept\n", head + "kept\n"},
        {"other embedded files and lone words stay", N, O, spooled,
         head + "%%BeginFile: other\n/framewidth 1 def\nstartNup\n%%EndFile\n",
         head + "%%BeginFile: other\n/framewidth 1 def\nstartNup\n%%EndFile\n"},
        {"only the first finalpage of the trailer", N, O, spooled,
         head + "%%Trailer\nfinalpage\nfinalpage\n", head + "%%Trailer\nfinalpage\n"},
        // Without the layout-N-up flag the handler is not asked.
        {"without the layout-N-up flag: untouched", N, O, kFrontCover,
         head + procSet + "/framewidth 1 def 2 startNup\n",
         head + procSet + "/framewidth 1 def 2 startNup\n"},
    });
}

TEST(NupMarkup, PictwpstopsMatrixTurnedInPlace) {
    const Tables N = Tables::kNone;
    const System O = System::kPre105, C = System::kCurrent;
    const std::string head = "%!PS-Adobe-3.0\n%%Creator: pictwpstops\n%%EndComments\n";
    const std::string turned = kLayoutNup + " Rotate180=true";
    auto doc = [&](const std::string& body) { return head + body + "showpage\n"; };
    RunCases({
        {"1 0 0 -1", N, O, turned, doc("/mT[1 0 0 -1 0 792] def\n"),
         doc("/mT[-1 0 0 1 0 792] def\n")},
        {"-1 0 0 1", N, O, turned, doc("/mT[-1 0 0 1 612 0] def\n"),
         doc("/mT[1 0 0 -1 612 0] def\n")},
        {"1 0 0 1", N, O, turned, doc("/mT[1 0 0 1 0 0] def\n"), doc("/mT[-1 0 0 -1 0 0] def\n")},
        {"-1 0 0 -1", N, O, turned, doc("/mT[-1 0 0 -1 612 792]def\r\n"),
         doc("/mT[1 0 0 1 612 792]def\r\n")},
        {"text before the matrix is not kept", N, O, turned, doc("x /mT[1 0 0 -1 0 792] def\n"),
         doc("/mT[-1 0 0 1 0 792] def\n")},
        // The table's order decides, not the place in the line.
        {"two matrices on a line", N, O, turned, doc("/mT[1 0 0 1 0 0] /mT[1 0 0 -1 5 5] def\n"),
         doc("/mT[-1 0 0 1 5 5] def\n")},
        {"only the first matrix line", N, O, turned,
         doc("/mT[2 0 0 2 0 0] def\n/mT[1 0 0 -1 0 792] def\n"),
         doc("/mT[2 0 0 2 0 0] def\n/mT[1 0 0 -1 0 792] def\n")},
        {"without Rotate180: untouched", N, O, kLayoutNup, doc("/mT[1 0 0 -1 0 792] def\n"),
         doc("/mT[1 0 0 -1 0 792] def\n")},
        {"without the layout-N-up flag: untouched", N, O, "Rotate180=true",
         doc("/mT[1 0 0 -1 0 792] def\n"), doc("/mT[1 0 0 -1 0 792] def\n")},
        {"current system: untouched", N, C, turned, doc("/mT[1 0 0 -1 0 792] def\n"),
         doc("/mT[1 0 0 -1 0 792] def\n")},
    });
}

// ---------------------------------------------------------------------------------
// The corpus: real documents, expected bytes derived from the input by the rules
// that apply to each.

TEST(Corpus, PstopsFeatureSections) {
    const std::string doc = Corpus("pstops-feature-a4-gzip.ps");
    const std::string options = kTicketOption + " TestPageSize=Letter TestColor=rgb";
    std::string want = ReplaceAll(
        doc,
        "%%BeginFeature: *PageSize A4\n<< /PageSize [595 842] /ImagingBBox null >> setpagedevice\n",
        "%%BeginFeature: *PageSize A4\n" + kLetterBody, 1);
    want = ReplaceAll(want,
                      "%%BeginFeature: *PageSize Default\n<< /PageSize [ 595 842 ] /ImagingBBox "
                      "null >> setpagedevice\n",
                      "%%BeginFeature: *PageSize Default\n" + kLetterBody, 1);
    want = ReplaceAll(want, "%%BeginFeature: *ColorModel Default\n%%EndFeature\n",
                      "%%BeginFeature: *ColorModel Default\n(ticket color rgb) pop\n%%EndFeature\n",
                      1);
    want = ReplaceAll(want, "%%BeginSetup\n", "%%BeginSetup\n" + kOrient0, 1);
    ASSERT_EQ(want.back(), '\004');
    const std::string older = Header(kTicket) + want + kEndPre105;
    want.pop_back();
    {
        Root root(Tables::kTest, System::kCurrent);
        EXPECT_EQ(Difference(Filter(root, options, doc), Header(kTicket) + want + kEnd), "");
    }
    {
        Root root(Tables::kTest, System::kPre105);
        EXPECT_EQ(Difference(Filter(root, options, doc), older), "");
    }
}

TEST(Corpus, PstopsFramesAndShowpage) {
    const std::string doc = Corpus("pstops-2up-border-lgpl21.ps");
    Root root(Tables::kNone, System::kCurrent);
    // 0.647 scale: each side moves inward by 1 / 0.647.
    std::string want =
        ReplaceAll(doc, "3.5 3.5 605.0 785.0 ESPrs\n", "5.05 5.05 601.91 781.91 ESPrs\r\n", 10);
    want = ReplaceAll(want, "%%BeginSetup\n", "%%BeginSetup\n" + kOrient0, 1);
    ASSERT_EQ(want.back(), '\004');
    want.pop_back();
    EXPECT_EQ(Difference(Filter(root, kBorder, doc), want), "");

    // A framed booklet loses pstops' showpage redefinitions, the restoring one at the
    // end too: "%%Pages: (atend)" counts as a page count. The laid-out booklet then
    // has the second pass's page procedures where pstops' stood, and restores showpage
    // once, in front of the trailer.
    const std::string own =
        "%%BeginProlog\nuserdict/ESPshowpage/showpage load put\n"
        "userdict/showpage{}put\n%%BeginResource";
    const std::string restore = "\nuserdict/showpage/ESPshowpage load put\n";
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    std::string booklet = Filter(root, kBooklet + " " + kBorder, doc);
    EXPECT_EQ(booklet.find(own), std::string::npos);
    EXPECT_NE(booklet.find("%%BeginProlog\n% x y w h ESPrc - Clip to a rectangle.\n"),
              std::string::npos);
    EXPECT_EQ(count(booklet, restore), 1u);
    EXPECT_NE(booklet.find(restore + "%%Trailer\n"), std::string::npos);
    // Without frames pstops' own lines stay.
    std::string unframed = Filter(root, kBooklet, doc);
    EXPECT_NE(unframed.find(own), std::string::npos);
    EXPECT_EQ(count(unframed, restore), 2u);
}

TEST(Corpus, DocumentWithItsOwnPjlHeader) {
    const std::string doc = Corpus("pjl-enscript-mpl2.ps");
    Root root(Tables::kTest, System::kCurrent);
    std::string want = ReplaceAll(doc, kUEL + "@PJL JOB NAME=\"x\"\n", kUEL + "@PJL JOB\n", 1);
    want = ReplaceAll(want, kEnter, kTicket + kEnter, 1);
    want = ReplaceAll(want, "%%BeginSetup\n", "%%BeginSetup\n" + kOrient0, 1);
    EXPECT_EQ(Difference(Filter(root, kTicketOption, doc), want), "");
}

TEST(Corpus, CrLfDocument) {
    const std::string doc = Corpus("crlf-groff-man-cp.ps");
    Root root(Tables::kTest, System::kCurrent);
    std::string want = ReplaceAll(doc,
                                  "%%BeginFeature: *PageSize Default\r\n<< /PageSize [ 595 842 ] "
                                  "/ImagingBBox null >> setpagedevice\r\n",
                                  "%%BeginFeature: *PageSize Default\r\n" + kA4Body, 1);
    want = ReplaceAll(want, "%%BeginSetup\r\n", "%%BeginSetup\r\n" + kOrient0, 1);
    EXPECT_EQ(Difference(Filter(root, "TestPageSize=A4", doc), Header() + want + kEnd), "");
}

// Embedded EPS files bring their own setup, page setup, trailer and %%EOF.
TEST(Corpus, EmbeddedDocuments) {
    const std::string doc = Corpus("groff-ms-pspic.ps");
    Root root(Tables::kTest, System::kCurrent);
    std::string want = ReplaceAll(doc,
                                  "%%BeginFeature: *PageSize Default\n<< /PageSize [ 595 842 ] "
                                  "/ImagingBBox null >> setpagedevice\n",
                                  "%%BeginFeature: *PageSize Default\n" + kA4Body, 1);
    const std::size_t firstSetup = want.find("%%BeginSetup\n");
    ASSERT_NE(firstSetup, std::string::npos);
    want.insert(firstSetup + 13, kOrient0);
    EXPECT_EQ(Difference(Filter(root, "TestPageSize=A4", doc), Header() + want + kEnd), "");
}

TEST(Corpus, BinarySections) {
    const std::string doc = Corpus("binary-image-bsd.ps");
    Root root(Tables::kEmpty, System::kCurrent);
    std::string want = ReplaceAll(doc, "%%BeginSetup\n", "%%BeginSetup\n" + kOrient0, 1);
    EXPECT_EQ(Difference(Filter(root, kBorder, doc), Header() + want + kEnd), "");
}

}  // namespace
