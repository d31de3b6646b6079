// Booklet imposition, byte for byte: the first phase reads a spool file A made by the
// test and writes spool file B in sheet order; the second reads B and writes the job
// to standard output. The cover matrices are checked against the booklet tables for
// every cover combination; the page orders, trays, frames and page procedures through
// both phases.
#include "BookletPages.h"
#include "FilterJob.h"
#include "PSUtilNup.h"
#include "PassTestSupport.h"
#include "SecondPass.h"
#include "SpoolPages.h"
#include "SpoolUtil.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using passtest::Options;

using passtest::ReadAll;

struct Result {
    int first = 0;    // result of the first phase
    int second = 0;   // result of the second (not run when the first failed)
    std::string b;    // spool file B after the first phase
    std::string out;  // standard output of the second
};

// Runs both phases over `spool` as a job of producing filter `filterType`.
Result RunBooklet(const std::string& spool, const std::string& options, int filterType = 0) {
    passtest::WriteSpoolA(spool);
    Options opts(options);
    Result r;
    r.first = vConvertBooklet1stPhase(passtest::Job(opts, filterType));
    if (r.first == kSecondPassOk) {
        r.b = ReadAll(passtest::SpoolB());
        r.out = passtest::CaptureStdout(
            [&] { return vConvertBooklet2ndPhase(passtest::Job(opts, filterType), stdout); },
            &r.second);
    }
    return r;
}

const std::string kHead = "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%BeginProlog\n";
const std::string kProlog = "/x{}def\n%%EndProlog\n%%BeginSetup\nsetup\n";
const std::string kSetupTail = "%%EndSetup\n";

// A spooled document of `pages` pages, labels (1) (2) ..., bodies "body N".
std::string Doc(int pages, const std::string& prolog = kProlog) {
    std::string d = kHead + prolog + kSetupTail;
    for (int i = 1; i <= pages; ++i)
        d += "%%Page: (" + std::to_string(i) + ") " + std::to_string(i) + "\nbody " +
             std::to_string(i) + "\nshowpage\n";
    return d + "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}
std::string Trailer(int pages) {
    return "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

std::string Lines(const char* const* lines) {
    std::string s;
    for (; *lines; ++lines) s += *lines;
    return s;
}
const std::string kProcs = Lines(USER_DICT_ESPs);
const std::string kBack = "userdict/showpage/ESPshowpage load put\n";

std::size_t Count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The pages of spool file B in order: the document page number, "-" for a blank.
std::string SheetOrder(const std::string& b) {
    std::string order;
    std::istringstream lines(b);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("%%Page: ", 0) != 0) continue;
        std::string label = line.substr(8, line.find(' ', 8) - 8);
        if (!order.empty()) order += ' ';
        order += label == "*" ? "-" : label.substr(1, label.size() - 2);
    }
    return order;
}

// The numbers of the "%%Page:" comments in order.
std::string Ordinals(const std::string& text) {
    std::string numbers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("%%Page: ", 0) != 0) continue;
        if (!numbers.empty()) numbers += ' ';
        numbers += line.substr(line.rfind(' ') + 1);
    }
    return numbers;
}

// The output pages as "[left|right]", each half the page of its body or "-".
std::string OutputPages(const std::string& out) {
    std::string pages;
    const std::string save = "userdict/ESPsave save put\n";
    int half = 0;
    for (std::size_t at = out.find(save); at != std::string::npos; at = out.find(save, at + 1)) {
        const std::size_t end = out.find("userdict /ESPsave get restore\n", at);
        const std::size_t body = out.find("body ", at);
        const std::string page =
            body < end ? out.substr(body + 5, out.find('\n', body) - body - 5) : "-";
        pages += half == 0 ? (pages.empty() ? "[" : " [") + page + "|" : page + "]";
        half ^= 1;
    }
    return pages;
}

std::string Tray(int position) {
    const std::string n = std::to_string(position);
    return "currentpagedevice /InputAttributes get " + n +
           " known {\n<</ManualFeed false\n\tcurrentpagedevice /orgTraySwitch 2 copy known {\n"
           "\t\tget /TraySwitch exch\n\t}{\n\t\tpop pop\n\t}ifelse\n\t/MediaPosition " +
           n + ">>setpagedevice\n}if\n";
}
const std::string kPlain = "<</MediaType (plain)>>setpagedevice\n";

const char* const kCodes[] = {"BookletR", "BookletL", "BookletD", "BookletU"};  // codes 1 to 4
const char* const kCoverName[] = {"None", "BlankPrinter", "PrintedSingle", "PrintedDouble"};

std::string CoverOptions(int front, int back) {
    std::string o;
    if (front != 0) o += std::string(" FrontCoverPage=true FrontCoverOption=") + kCoverName[front];
    if (back != 0) o += std::string(" BackCoverPage=true BackCoverOption=") + kCoverName[back];
    return o;
}

// The pages the printed covers take, [front][back]: PrintedSingle one, PrintedDouble two.
// clang-format off
const int kPagesTheCoversPrint[4][4] = {
    {0, 0, 1, 2},
    {0, 0, 1, 2},
    {1, 1, 2, 3},
    {2, 2, 3, 4},
};
// clang-format on

// ---------------------------------------------------------------------------------
// The matrices.

// The blank-page table of the booklet rules, row by row: the combinations of the row
// (front, back) and the pages added for N mod 4 = 0, 1, 2, 3.
struct AddWhiteRow {
    std::vector<std::pair<int, int>> combinations;
    int added[4];
};
const AddWhiteRow kAddWhiteTable[] = {
    {{{0, 0}, {3, 3}}, {0, 3, 2, 1}},
    {{{1, 0}, {0, 1}, {1, 1}}, {4, 7, 6, 5}},
    {{{2, 0}, {2, 1}, {0, 2}, {1, 2}}, {4, 3, 6, 5}},
    {{{3, 0}, {3, 1}, {0, 3}, {1, 3}, {2, 2}}, {4, 3, 2, 5}},
    {{{3, 2}, {2, 3}}, {4, 3, 2, 1}},
};

// The pages of spool file B for `n` document pages: the document and its blanks, as
// the table says.
int SheetPages(int front, int back, int n) {
    for (const AddWhiteRow& row : kAddWhiteTable)
        for (auto [f, b] : row.combinations)
            if (f == front && b == back) return n + row.added[n % 4];
    ADD_FAILURE() << "no row for front " << front << " back " << back;
    return n;
}

TEST(BookletMatrix, AddWhiteEveryCombinationMatchesTheTable) {
    int seen = 0;
    for (const AddWhiteRow& row : kAddWhiteTable) {
        for (auto [front, back] : row.combinations) {
            ++seen;
            AddWhiteFn f = iAddWriteMatrix[back][front];
            ASSERT_NE(f, nullptr) << front << "," << back;
            for (int n = 0; n < 40; ++n) {
                EXPECT_EQ(f(n), row.added[n % 4])
                    << "front " << front << " back " << back << " N " << n;
                EXPECT_EQ((n + f(n)) % 4, 0);
            }
            EXPECT_EQ(pfAddWhiteFor(front, back), f);
        }
    }
    EXPECT_EQ(seen, 16);
    // One row and one column per cover code, none for codes the accessors never give.
    EXPECT_EQ(std::size(iAddWriteMatrix), 4u);
    EXPECT_EQ(std::size(iAddWriteMatrix[0]), 4u);
    EXPECT_EQ(std::size(bJudgementMatrix), 4u);
    EXPECT_EQ(std::size(bJudgementMatrix[0]), 4u);
    // Codes the accessors never give count as no cover.
    EXPECT_EQ(pfAddWhiteFor(7, -1), iAddWriteMatrix[0][0]);
    EXPECT_EQ(pfJudgementFor(-1, 4), bJudgementMatrix[0][0]);
}

// The position table of the booklet rules (docs/layouts.md), tried left to right:
// the document page (0-based) of position p, or -1 for a blank page.
int TablePage(int front, int back, int p, int T, int N) {
    auto any = [&](std::initializer_list<std::pair<int, int>> combos) {
        for (auto c : combos)
            if (c.first == front && c.second == back) return true;
        return false;
    };
    const bool cover0 = p == 0, cover1 = p == 1, coverT2 = p == T - 2, coverT1 = p == T - 1;
    if (any({{0, 0}})) return p < N ? p : -1;
    if (any({{1, 0}, {0, 1}, {1, 1}})) {
        if (cover0 || cover1 || coverT2 || coverT1) return -1;
        return p - 2 < N ? p - 2 : -1;
    }
    if (any({{2, 0}, {2, 1}})) {
        if (cover0) return 0;
        if (cover1 || coverT2 || coverT1) return -1;
        return p <= N ? p - 1 : -1;
    }
    if (any({{3, 0}, {3, 1}})) {
        if (cover0) return 0;
        if (cover1) return 1;
        if (coverT2 || coverT1) return -1;
        return p < N ? p : -1;
    }
    if (any({{0, 2}, {1, 2}})) {
        if (cover0 || cover1 || coverT2) return -1;
        if (coverT1) return N - 1;
        return p <= N ? p - 2 : -1;
    }
    if (any({{2, 2}})) {
        if (cover0) return 0;
        if (cover1 || coverT2) return -1;
        if (coverT1) return N - 1;
        return p < N ? p - 1 : -1;
    }
    if (any({{3, 2}})) {
        if (cover0) return 0;
        if (cover1) return 1;
        if (coverT2) return -1;
        if (coverT1) return N - 1;
        return p < N - 1 ? p : -1;
    }
    if (any({{0, 3}, {1, 3}})) {
        if (cover0 || cover1) return -1;
        if (coverT2) return N - 2;
        if (coverT1) return N - 1;
        return p < N ? p - 2 : -1;
    }
    if (any({{2, 3}})) {
        if (cover0) return 0;
        if (cover1) return -1;
        if (coverT2) return N - 2;
        if (coverT1) return N - 1;
        return p <= N - 2 ? p - 1 : -1;
    }
    // Double, Double: the front cover's sides have no rule of their own.
    if (coverT2) return N - 2;
    if (coverT1) return N - 1;
    return p < N - 2 ? p : -1;
}

int Resolve(JudgementFn f, int p, int T, int N) {
    int position = p;
    if (!f(&position, T, N)) {
        EXPECT_EQ(position, p) << "a blank leaves the position alone";
        return -1;
    }
    return position;
}

// Every document that has at least the pages its covers print: each position as
// the table says, and every document page exactly once.
TEST(BookletMatrix, JudgementEveryCombinationMatchesTheTable) {
    for (int back = 0; back < 4; ++back) {
        for (int front = 0; front < 4; ++front) {
            JudgementFn f = bJudgementMatrix[back][front];
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(pfJudgementFor(front, back), f);
            for (int n = kPagesTheCoversPrint[front][back]; n < 40; ++n) {
                const int T = SheetPages(front, back, n);
                std::vector<int> shown(static_cast<std::size_t>(n), 0);
                for (int p = 0; p < T; ++p) {
                    const int page = Resolve(f, p, T, n);
                    ASSERT_EQ(page, TablePage(front, back, p, T, n))
                        << "front " << front << " back " << back << " N " << n << " p " << p;
                    if (page >= 0) ++shown[static_cast<std::size_t>(page)];
                }
                for (int page = 0; page < n; ++page)
                    EXPECT_EQ(shown[static_cast<std::size_t>(page)], 1)
                        << "front " << front << " back " << back << " N " << n << " page " << page;
            }
        }
    }
}

// Documents shorter than their printed covers: no position names a page outside the
// document, no page is printed twice, the front cover takes the first pages and the
// back cover the last ones that are left.
TEST(BookletMatrix, FewerPagesThanTheCoversPrint) {
    for (int back = 0; back < 4; ++back) {
        for (int front = 0; front < 4; ++front) {
            JudgementFn f = bJudgementMatrix[back][front];
            for (int n = 0; n < kPagesTheCoversPrint[front][back]; ++n) {
                const int T = SheetPages(front, back, n);
                std::vector<int> shown(static_cast<std::size_t>(n), 0);
                for (int p = 0; p < T; ++p) {
                    const int page = Resolve(f, p, T, n);
                    ASSERT_GE(page, -1);
                    ASSERT_LT(page, n) << "front " << front << " back " << back << " N " << n;
                    if (page >= 0) ++shown[static_cast<std::size_t>(page)];
                }
                for (int page = 0; page < n; ++page)
                    EXPECT_EQ(shown[static_cast<std::size_t>(page)], 1)
                        << "front " << front << " back " << back << " N " << n << " page " << page;
            }
        }
    }
    // The four positions of the cover sheet (front outside, front inside, back
    // inside, back outside), 1-based pages.
    struct Row {
        int front, back, pages;
        const char* sheet;
    } rows[] = {
        // One page for both covers on both sides is in tests/secondpass/layouts_table_test.cpp.
        {3, 3, 2, "1 2 - -"}, {3, 3, 3, "1 2 - 3"}, {2, 2, 1, "1 - - -"}, {3, 2, 1, "1 - - -"},
        {3, 2, 2, "1 2 - -"}, {2, 3, 1, "1 - - -"}, {2, 3, 2, "1 - - 2"}, {0, 3, 1, "- - - 1"},
        {1, 3, 1, "- - - 1"}, {3, 0, 1, "1 - - -"}, {3, 3, 0, ""},
    };
    for (const Row& r : rows) {
        JudgementFn f = bJudgementMatrix[r.back][r.front];
        const int T = SheetPages(r.front, r.back, r.pages);
        std::string sheet;
        for (int p : {0, 1, T - 2, T - 1}) {
            if (T == 0) break;
            const int page = Resolve(f, p, T, r.pages);
            if (!sheet.empty()) sheet += ' ';
            sheet += page < 0 ? "-" : std::to_string(page + 1);
        }
        EXPECT_EQ(sheet, r.sheet) << "front " << r.front << " back " << r.back << " N " << r.pages;
    }
}

TEST(BookletMatrix, SheetSequence) {
    std::string forwards, backwards;
    for (int i = 0; i < 8; ++i) {
        forwards += std::to_string(iBookletPosition(i, 8, 2));
        backwards += std::to_string(iBookletPosition(i, 8, 1));
    }
    EXPECT_EQ(forwards, "70165234");
    EXPECT_EQ(backwards, "43256107");
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(iBookletPosition(i, 12, 3), iBookletPosition(i, 12, 2));
        EXPECT_EQ(iBookletPosition(i, 12, 4), iBookletPosition(i, 12, 1));
    }
}

// ---------------------------------------------------------------------------------
// Both phases.

// Sheet order of spool file B for every binding and 1 to 9 pages without covers:
// "BookletL" and "BookletD" read the sheets forwards, "BookletR" and "BookletU"
// backwards.
TEST(BookletOrder, EveryBindingOneToNinePages) {
    // clang-format off
    const char* forwards[] = {
        "- 1 - -", "- 1 2 -", "- 1 2 3", "4 1 2 3",
        "- 1 2 - - 3 4 5", "- 1 2 - 6 3 4 5", "- 1 2 7 6 3 4 5", "8 1 2 7 6 3 4 5",
        "- 1 2 - - 3 4 9 8 5 6 7",
    };
    // clang-format on
    // clang-format off
    const char* backwards[] = {
        "- - 1 -", "- 2 1 -", "3 2 1 -", "3 2 1 4",
        "5 4 3 - - 2 1 -", "5 4 3 6 - 2 1 -", "5 4 3 6 7 2 1 -", "5 4 3 6 7 2 1 8",
        "7 6 5 8 9 4 3 - - 2 1 -",
    };
    // clang-format on
    for (int code = 1; code <= 4; ++code) {
        const bool back = code == 1 || code == 4;
        for (int n = 1; n <= 9; ++n) {
            Result r = RunBooklet(Doc(n), std::string("QXDuplex=") + kCodes[code - 1]);
            ASSERT_EQ(r.first, kSecondPassOk);
            ASSERT_EQ(r.second, kSecondPassOk);
            const char* want = back ? backwards[n - 1] : forwards[n - 1];
            EXPECT_EQ(SheetOrder(r.b), want) << kCodes[code - 1] << " " << n;
            // The output pages pair B's pages in order.
            std::string pairs;
            std::istringstream order(want);
            std::string a, b;
            while (order >> a >> b) pairs += (pairs.empty() ? "[" : " [") + a + "|" + b + "]";
            EXPECT_EQ(OutputPages(r.out), pairs) << kCodes[code - 1] << " " << n;
        }
    }
}

// Whole jobs of the booklet rules, sheet by sheet.
TEST(BookletOrder, WorkedJobs) {
    struct Row {
        const char* name;
        int pages;
        std::string options;
        const char* output;
    } rows[] = {
        {"6 pages L", 6, "QXDuplex=BookletL", "[-|1] [2|-] [6|3] [4|5]"},
        {"6 pages R", 6, "QXDuplex=BookletR", "[5|4] [3|6] [-|2] [1|-]"},
        {"8 pages L", 8, "QXDuplex=BookletL", "[8|1] [2|7] [6|3] [4|5]"},
        {"6 pages, both covers printed on one side", 6, "QXDuplex=BookletL" + CoverOptions(2, 2),
         "[6|1] [-|-] [5|2] [3|4]"},
        {"8 pages, both covers printed on both sides", 8, "QXDuplex=BookletL" + CoverOptions(3, 3),
         "[8|1] [2|7] [6|3] [4|5]"},
        {"6 pages, back cover printed on both sides", 6, "QXDuplex=BookletL" + CoverOptions(0, 3),
         "[6|-] [-|5] [4|1] [2|3]"},
        // The outer sheet is blank, pages 1 to 5 on positions 2 to 6, 7 to 9 blank.
        {"5 pages, blank front cover", 5, "QXDuplex=BookletL" + CoverOptions(1, 0),
         "[-|-] [-|-] [-|1] [2|-] [-|3] [4|5]"},
        {"7 pages, both covers printed on one side", 7, "QXDuplex=BookletL" + CoverOptions(2, 2),
         "[7|1] [-|-] [-|2] [3|-] [-|4] [5|6]"},
    };
    for (const Row& row : rows) {
        Result r = RunBooklet(Doc(row.pages), row.options);
        ASSERT_EQ(r.first, kSecondPassOk) << row.name;
        EXPECT_EQ(OutputPages(r.out), row.output) << row.name;
    }
}

// Two pages, no covers: both spool files byte for byte. B holds the document again in
// sheet order with its blanks; the output puts each pair of B's pages on one turned
// output page, the left half with the booklet placement of position 0.
TEST(BookletJob, TwoPagesWholeJob) {
    Result r = RunBooklet(Doc(2), "QXDuplex=BookletL");
    ASSERT_EQ(r.first, kSecondPassOk);
    ASSERT_EQ(r.second, kSecondPassOk);
    const std::string head = "%!PS-Adobe-3.0\n%%Pages: 4 0\n%%EndComments\n%%BeginProlog\n";
    EXPECT_EQ(r.b, head + kProlog + kSetupTail +
                       "%%Page: * 1\nshowpage\n"
                       "%%Page: (1) 2\nbody 1\nshowpage\n"
                       "%%Page: (2) 3\nbody 2\nshowpage\n"
                       "%%Page: * 4\nshowpage\n" +
                       Trailer(2));

    // A4 with 12-point margins: the fitted scale min(397/571, 571/818) is 0.695, the
    // right half starts 595 * 0.695 points along the sheet, both 1.1 points up.
    auto half = [](const char* place, const std::string& body) {
        return std::string(
                   "userdict/ESPsave save put\n12.0 12.0 translate\n"
                   "0.0 818.0 translate -90 rotate\n") +
               place + "0 0 595.0 842.0 ESPrc\n" + body + "userdict /ESPsave get restore\n";
    };
    const char* left = "0.0 1.1 translate 0.695 0.695 scale\n";
    const char* right = "413.7 1.1 translate 0.695 0.695 scale\n";
    const std::string end = "gsave\n0.0 842.0 translate -90 rotate\nESPwl\ngrestore\nESPshowpage\n";
    std::string want = "%!PS-Adobe-3.0\n%%Pages: 2 0\n%%EndComments\n%%BeginProlog\n" + kProcs +
                       kProlog + kSetupTail + passtest::kSheetGuards + "%%Page: (0,1) 1\n" +
                       half(left, "showpage\n") + half(right, "body 1\nshowpage\n") + end +
                       "%%Page: (2,3) 2\n" + half(left, "body 2\nshowpage\n") +
                       half(right, "showpage\n") + end + kBack + Trailer(2);
    EXPECT_EQ(r.out, want);
}

// Phase 1 numbers B's pages 1 to T and says T; phase 2 numbers its output pages 1 to
// T / 2, labelled with the spool indices of their halves, and says T / 2.
TEST(BookletJob, PageCommentsAndCounts) {
    Result r = RunBooklet(Doc(7), "QXDuplex=BookletR");
    ASSERT_EQ(r.first, kSecondPassOk);
    EXPECT_NE(r.b.find("%%Pages: 8 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("%%Pages: 4 0\n"), std::string::npos);
    EXPECT_EQ(Ordinals(r.b), "1 2 3 4 5 6 7 8");
    EXPECT_EQ(Ordinals(r.out), "1 2 3 4");
    for (int k = 0; k < 4; ++k) {
        const std::string comment = "%%Page: (" + std::to_string(2 * k) + "," +
                                    std::to_string(2 * k + 1) + ") " + std::to_string(k + 1) + "\n";
        EXPECT_EQ(Count(r.out, comment), 1u) << comment;
    }
    EXPECT_NE(r.out.find("%%Page: (4,5) 3\n"), std::string::npos);
    EXPECT_EQ(Count(r.out, "ESPshowpage\n%%Page:"), 3u);
}

TEST(BookletJob, EmptyDocument) {
    Result r = RunBooklet(Doc(0), "QXDuplex=BookletL");
    ASSERT_EQ(r.first, kSecondPassOk);
    ASSERT_EQ(r.second, kSecondPassOk);
    EXPECT_EQ(r.b, "%!PS-Adobe-3.0\n%%Pages: 0 0\n%%EndComments\n%%BeginProlog\n" + kProlog +
                       kSetupTail + Trailer(0));
    EXPECT_EQ(r.out, "%!PS-Adobe-3.0\n%%Pages: 0 0\n%%EndComments\n%%BeginProlog\n" + kProcs +
                         kProlog + kSetupTail + passtest::kSheetGuards + kBack + Trailer(0));
}

// Pages are copied by offset, whatever their lines: long lines, CR line ends, NUL
// bytes and a last page without a trailer reach the output unchanged.
TEST(BookletJob, PagesAreCopiedExactly) {
    const std::string odd = std::string(10000, 'x') + "\r" + std::string("a\0b\r\n", 5) + "c\n";
    std::string doc =
        kHead + kProlog + kSetupTail + "%%Page: (1) 1\n" + odd + "%%Page: (2) 2\nbody 2\n";
    Result r = RunBooklet(doc, "QXDuplex=BookletD");
    ASSERT_EQ(r.first, kSecondPassOk);
    EXPECT_EQ(Count(r.b, odd), 1u);
    EXPECT_EQ(Count(r.out, odd), 1u);
    EXPECT_EQ(SheetOrder(r.b), "- 1 2 -");
    // Without a trailer, the trailer is empty and the last page runs to the end.
    EXPECT_EQ(r.out.substr(r.out.size() - kBack.size()), kBack);
}

// The cover sheet's tray: in forward order before the first output page, the job's
// own tray after the second; in backward order before each of the last two.
TEST(BookletCovers, Trays) {
    const std::string trays = " FrontCoverTray=Tray2 BackCoverTray=Tray4 QXInputSlot=Tray3";
    const std::string cover = Tray(0) + kPlain, own = Tray(1), back = Tray(2) + kPlain;
    for (const char* code : {"BookletL", "BookletD"}) {
        Result r = RunBooklet(Doc(6), std::string("QXDuplex=") + code + CoverOptions(2, 2) + trays);
        ASSERT_EQ(r.second, kSecondPassOk);
        EXPECT_EQ(Count(r.out, "/MediaPosition"), 2u) << code;
        EXPECT_NE(r.out.find(cover + "%%Page: (0,1) 1\n"), std::string::npos) << code;
        EXPECT_NE(r.out.find("ESPshowpage\n" + own + "%%Page: (4,5) 3\n"), std::string::npos)
            << code;
        EXPECT_EQ(OutputPages(r.out), "[6|1] [-|-] [5|2] [3|4]") << code;
    }
    for (const char* code : {"BookletR", "BookletU"}) {
        Result r = RunBooklet(Doc(6), std::string("QXDuplex=") + code + CoverOptions(3, 1) + trays);
        ASSERT_EQ(r.second, kSecondPassOk);
        EXPECT_EQ(Count(r.out, "/MediaPosition"), 2u) << code;
        EXPECT_NE(r.out.find("ESPshowpage\n" + cover + "%%Page: (4,5) 3\n"), std::string::npos)
            << code;
        EXPECT_NE(r.out.find("ESPshowpage\n" + cover + "%%Page: (6,7) 4\n"), std::string::npos)
            << code;
        // The outer sheet last, the front cover on the left of the sheet: front inside
        // and outside, back blank.
        EXPECT_EQ(OutputPages(r.out), "[5|4] [3|6] [-|2] [1|-]") << code;
    }
    // Only a back cover: its own tray (cover kind 2).
    Result r = RunBooklet(Doc(6), "QXDuplex=BookletL" + CoverOptions(0, 3) + trays);
    EXPECT_NE(r.out.find(kSetupTail + passtest::kSheetGuards + back + "%%Page: (0,1) 1\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("ESPshowpage\n" + own + "%%Page: (4,5) 3\n"), std::string::npos);
    // No cover: no tray at all.
    EXPECT_EQ(Count(RunBooklet(Doc(6), "QXDuplex=BookletL" + trays).out, "MediaPosition"), 0u);
}

// Every combination of covers in every binding: the output pages are B's pages in
// pairs, each document page printed once, and the covers' pages where their rules
// put them.
TEST(BookletCovers, EveryCombinationPrintsEveryPageOnce) {
    for (int code = 1; code <= 4; ++code) {
        for (int front = 0; front < 4; ++front) {
            for (int back = 0; back < 4; ++back) {
                for (int n : {0, 1, 3, 6, 9}) {
                    const std::string what = std::string(kCodes[code - 1]) +
                                             CoverOptions(front, back) + " N " + std::to_string(n);
                    Result r = RunBooklet(Doc(n), std::string("QXDuplex=") + kCodes[code - 1] +
                                                      CoverOptions(front, back));
                    ASSERT_EQ(r.first, kSecondPassOk) << what;
                    ASSERT_EQ(r.second, kSecondPassOk) << what;
                    const int T = SheetPages(front, back, n);
                    EXPECT_EQ(Count(r.b, "%%Page: "), static_cast<std::size_t>(T)) << what;
                    EXPECT_EQ(Count(r.out, "%%Page: ("), static_cast<std::size_t>(T / 2)) << what;
                    for (int page = 1; page <= n; ++page)
                        EXPECT_EQ(Count(r.out, "body " + std::to_string(page) + "\n"), 1u) << what;
                    // A printed front cover shows page 1 on the outer sheet: on the first
                    // output page's right half in forward order, on the last one's left
                    // half in backward order.
                    if ((front == 2 || front == 3) && n > 0) {
                        const bool forwards = code == 2 || code == 3;
                        const std::string pages = OutputPages(r.out);
                        if (forwards)
                            EXPECT_EQ(pages.substr(pages.find('|'), 3), "|1]")
                                << what << ": " << pages;
                        else
                            EXPECT_EQ(pages.substr(pages.rfind('['), 3), "[1|")
                                << what << ": " << pages;
                    }
                }
            }
        }
    }
}

// Frames: after every half's body, blank halves included, sized for a half.
TEST(BookletFrames, EveryHalfIsFramed) {
    const std::string frame =
        "gsave\n0.35 setlinewidth 0 setgray newpath\n3.30 3.30 588.40 835.40 ESPrs\ngrestore\n";
    Result r = RunBooklet(Doc(3),
                          "QXDuplex=BookletL com.apple.print.PrintSettings.PMBorder..b.=true "
                          "com.apple.print.PrintSettings.PMBorderType..n.=1");
    ASSERT_EQ(r.second, kSecondPassOk);
    EXPECT_EQ(Count(r.out, frame + "userdict /ESPsave get restore\n"), 4u);
    EXPECT_NE(r.out.find("ESPrc\nshowpage\n" + frame), std::string::npos) << "blank half";
    EXPECT_EQ(Count(RunBooklet(Doc(3), "QXDuplex=BookletL").out, "ESPrs\ngrestore"), 0u);
}

// Rotate180: the halves swap places and keep the fixed booklet scale.
TEST(BookletPlacement, Rotate180AndLandscape) {
    Result turned = RunBooklet(Doc(2), "QXDuplex=BookletL Rotate180=true");
    ASSERT_EQ(turned.second, kSecondPassOk);
    EXPECT_EQ(Count(turned.out,
                    "translate -90 rotate\n413.7 1.1 translate 0.678 0.678 scale\n"
                    "0 0 595.0 842.0 ESPrc\nshowpage\n"),
              1u);
    EXPECT_EQ(Count(turned.out,
                    "translate -90 rotate\n0.0 1.1 translate 0.678 0.678 scale\n"
                    "0 0 595.0 842.0 ESPrc\nbody 1\n"),
              1u);
    EXPECT_EQ(Count(turned.out, "0.695 0.695 scale"), 0u);

    // A landscape-like job: the output page is not turned; the halves are stacked.
    Result land = RunBooklet(Doc(2),
                             "QXDuplex=BookletL com.apple.print.subTicket."
                             "page_format_ticket..d.com.apple.print.PageFormat."
                             "PMOrientation..n.=2");
    ASSERT_EQ(land.second, kSecondPassOk);
    EXPECT_EQ(Count(land.out, "-90 rotate"), 0u);
    const std::string clip = "0 0 842.0 595.0 ESPrc\n";
    EXPECT_EQ(Count(land.out, "12.0 12.0 translate\n1.1 0.0 translate 0.695 0.695 scale\n" + clip),
              2u);
    EXPECT_EQ(
        Count(land.out, "12.0 12.0 translate\n1.1 413.7 translate 0.695 0.695 scale\n" + clip), 2u);
    EXPECT_EQ(
        Count(land.out, "gsave\n595.0 842.0 translate 180 rotate\nESPwl\ngrestore\nESPshowpage\n"),
        2u);
}

// ---------------------------------------------------------------------------------
// Spool files.

// A missing spool file A is in tests/secondpass/layouts_table_test.cpp.
TEST(BookletSpool, MissingOrUncreatableFileB) {
    // No spool file B for the second phase.
    unlink(passtest::SpoolB());
    Options opts("QXDuplex=BookletL");
    EXPECT_EQ(vConvertBooklet2ndPhase(passtest::Job(opts), stdout), kSecondPassNoSpool);
    struct stat st {};

    // Something at the path of B that cannot be removed (a directory).
    ASSERT_EQ(mkdir(passtest::SpoolB(), 0700), 0);
    EXPECT_EQ(RunBooklet(Doc(2), "QXDuplex=BookletL").first, kSecondPassNoSpool);
    ASSERT_EQ(rmdir(passtest::SpoolB()), 0);

    // A link planted at the path of B is removed, never written through; B is the
    // owner's alone.
    const std::string victim = std::string(passtest::SpoolB()) + ".victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(symlink(victim.c_str(), passtest::SpoolB()), 0);
    Result r = RunBooklet(Doc(2), "QXDuplex=BookletL");
    EXPECT_EQ(r.first, kSecondPassOk);
    EXPECT_EQ(ReadAll(victim.c_str()), "keep");
    ASSERT_EQ(lstat(passtest::SpoolB(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(SheetOrder(r.b), "- 1 2 -");
    unlink(victim.c_str());
}

}  // namespace

// Collated copies of a booklet are whole booklets, one after the other in one job,
// each with its own cover sheet; uncollated copies are left to the printer.
TEST(BookletJob, CollatedCopiesAreWholeBooklets) {
    const std::string booklet =
        "QXDuplex=BookletL FrontCoverPage=true FrontCoverOption=BlankPrinter";
    const Result one = RunBooklet(Doc(6), booklet);
    ASSERT_EQ(one.second, kSecondPassOk);
    const std::string set = OutputPages(one.out);
    struct Row {
        const char* copies;
        int sets;
    } rows[] = {{"copies=2 collate=true", 2}, {"copies=3 QXCollate=True", 3}, {"copies=2", 1}};
    for (const Row& row : rows) {
        const Result r = RunBooklet(Doc(6), booklet + " " + row.copies);
        ASSERT_EQ(r.second, kSecondPassOk) << row.copies;
        std::string want = set;
        for (int i = 1; i < row.sets; ++i) want += " " + set;
        EXPECT_EQ(OutputPages(r.out), want) << row.copies;
        // Each booklet's cover sheet from the cover tray and its own sheets from the
        // job's tray, and every booklet after the first starts on the job's paper
        // (a booklet bound on the right ends on the cover's tray).
        EXPECT_EQ(Count(r.out, "/MediaPosition"), 3u * static_cast<unsigned>(row.sets) - 1u)
            << row.copies;
        EXPECT_EQ(Count(r.out, kOneCopyLine), row.sets > 1 ? 1u : 0u) << row.copies;
    }
}
