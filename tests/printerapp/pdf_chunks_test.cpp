// A PDF converted by pdftops in page ranges and merged into one document: the merge
// of real pdftops outputs (one setup with every range's fonts, the pages in order and
// counted on, one trailer), what Ghostscript renders of it beside the single run's
// output, chunks that must not merge, and the conversion's own runs of pdfinfo and
// pdftops (cancel, failures, files removed).
#include "PdfChunks.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using papp::ChunkStart;
using papp::PageSpan;
using papp::PdfChunkConversion;
using papp::PdfChunkRequest;
using papp::PsChunkLayout;

// A file that cannot be opened reads as an empty string, not as an error, so a missing file shows
// up in the callers' checks on the text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The command goes through the shell, so redirections work. An exit status other than 0 counts as
// failure. Paths are not quoted, so they must hold no spaces or shell characters, which holds for
// names made under dir_.
bool bRun(const std::string& command) { return std::system(command.c_str()) == 0; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, so "%%Pages: 96" is not counted inside a longer line that merely starts
// with it.
int Count(const std::string& text, const std::string& line) {
    int n = 0;
    for (const std::string& l : Lines(text)) n += l == line ? 1 : 0;
    return n;
}

// Names that follow `prefix` at the start of a line, within [from, to).
std::set<std::string> Names(const std::string& text, const std::string& prefix) {
    std::set<std::string> names;
    for (const std::string& l : Lines(text)) {
        if (l.compare(0, prefix.size(), prefix) != 0) continue;
        // Without a space after the name, find() gives npos; the length is then still huge and
        // substr() stops at the line's end. With prefix "/F", a line "/F8_0 x" gives "8_0".
        names.insert(l.substr(prefix.size(), l.find(' ', prefix.size()) - prefix.size()));
    }
    return names;
}

std::string Section(const std::string& text, const std::string& begin, const std::string& end) {
    // Both markers must be whole lines with a newline before them, so a marker on the very first
    // line is not found. The end is searched for from the beginning marker on, so an earlier one
    // does not count.
    const std::size_t from = text.find("\n" + begin + "\n");
    const std::size_t to = text.find("\n" + end + "\n", from);
    if (from == std::string::npos || to == std::string::npos) return "";
    // Starts at the `begin` line itself and keeps the newline before `end`. The `end` line is left
    // out.
    return text.substr(from + 1, to - from);
}

// The labels of the %%Page comments in order, and whether their ordinals count 1 on.
std::vector<std::string> PageLabels(const std::string& text, bool* ordinalsCount) {
    std::vector<std::string> labels;
    *ordinalsCount = true;
    for (const std::string& l : Lines(text)) {
        if (l.compare(0, 8, "%%Page: ") != 0) continue;
        // The ordinal follows the last space, so a label may hold spaces itself. "%%Page: 8 1" is
        // label "8", ordinal 1.
        const std::size_t space = l.rfind(' ');
        labels.push_back(l.substr(8, space - 8));
        // The label was added first, so size() is the ordinal expected here: 1 for the first page.
        if (l.substr(space + 1) != std::to_string(labels.size())) *ordinalsCount = false;
    }
    return labels;
}

// A document of 96 pages in twelve fonts, eight pages each: base fonts the PDF names
// and fonts it embeds, so that each range of pages has fonts of its own.
const char* const kFonts[] = {"Times-Roman",    "Palatino-Roman",
                              "Helvetica",      "Bookman-Light",
                              "Courier",        "AvantGarde-Book",
                              "Times-Italic",   "NewCenturySchlbk-Roman",
                              "Helvetica-Bold", "ZapfChancery-MediumItalic",
                              "Courier-Bold",   "Symbol"};
// Must stay 8 times the number of fonts: the page loop takes kFonts[(p - 1) / 8], and a 97th page
// would read past the array's end. The tests also use 96 and ranges up to it as plain numbers.
constexpr int kPages = 96;

// The document and pdftops' single run over it are made once for the suite, as they are slow to
// make, and the tests only read them. Files that tests add land in the same directory, so each
// test picks names of its own.
class PdfChunks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/pdfchunks-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(kPages) + "\n%%EndComments\n";
        for (int p = 1; p <= kPages; ++p) {
            // Pages 1 to 8 take font 0, pages 9 to 16 font 1, and page 96 takes 95 / 8 = 11, the
            // last one.
            const char* font = kFonts[(p - 1) / 8];
            // Each page also uses Times-Roman, so every chunk has that font in its setup and the
            // merge must drop the repeats. The page number in the text and a line whose end rises
            // 9 points a page make each page look different, so a swapped or lost page shows when
            // rendered.
            ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n/" + font +
                  " findfont 28 scalefont setfont 72 700 moveto (Page " + std::to_string(p) +
                  " ABCxyz) show\n/Times-Roman findfont 12 scalefont setfont 72 650 moveto "
                  "(every page) show\nnewpath 100 100 moveto 400 " +
                  std::to_string(100 + 9 * p) + " lineto stroke showpage\n";
        }
        ps += "%%EOF\n";
        WriteFile(dir_ + "/doc.ps", ps);
        ASSERT_TRUE(bRun("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o " + dir_ +
                         "/doc.pdf " + dir_ + "/doc.ps"));
        // The reference the merged documents are compared with byte for byte. The paper size must
        // be the same here, in Chunk() and in PdfChunkRuns' request, or the outputs differ for
        // that reason alone.
        ASSERT_TRUE(bRun("/usr/bin/pdftops -paperw 595 -paperh 842 " + dir_ + "/doc.pdf " + dir_ +
                         "/single.ps"));
        // A short document: pdftops runs once on it.
        WriteFile(dir_ + "/short.ps",
                  "%!PS\n/Helvetica findfont 20 scalefont setfont "
                  "72 700 moveto (short) show showpage\n");
        ASSERT_TRUE(bRun("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o " + dir_ +
                         "/short.pdf " + dir_ + "/short.ps"));
    }
    static void TearDownTestSuite() { bRun("rm -rf " + dir_); }

    // pdftops over pages first..last into chunk-N.ps.
    static std::string Chunk(int n, PageSpan span) {
        // The number names the file in the directory the tests share: they use 0 to 2, 10 to 12,
        // 20 and 21, and 30, so none overwrites another's chunk.
        const std::string path = dir_ + "/chunk-" + std::to_string(n) + ".ps";
        EXPECT_TRUE(bRun("/usr/bin/pdftops -paperw 595 -paperh 842 -f " +
                         std::to_string(span.first) + " -l " + std::to_string(span.last) + " " +
                         dir_ + "/doc.pdf " + path));
        return path;
    }

    // Scans, checks and merges the chunk files into `merged`; false when a chunk
    // did not pass (`why` then says why).
    static bool bMerge(const std::vector<std::string>& paths, const std::vector<int>& counts,
                       const std::string& merged, std::string* why) {
        std::vector<int> fds;
        std::vector<PsChunkLayout> layouts(paths.size());
        bool ok = true;
        // Stops at the first chunk that fails, so `why` keeps that chunk's reason. Each later
        // chunk is compared with chunk 0, which is itself only scanned.
        for (std::size_t i = 0; i < paths.size() && ok; ++i) {
            fds.push_back(open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
            ok = bScanPsChunk(fds[i], counts[i], &layouts[i], why) &&
                 (i == 0 || bChunkMatchesFirst(fds[i], layouts[i], fds[0], layouts[0], why));
        }
        // The output is opened only when every chunk has passed, so a refused set creates or
        // truncates no file. If only the writing fails, the result is false but `why` is not
        // filled in.
        if (ok) {
            const int out = open(merged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ok = bWriteMergedChunks(fds, layouts, out, nullptr);
            close(out);
        }
        // Only the descriptors opened before the loop stopped are in `fds`, and they are closed on
        // success and on failure alike.
        for (int fd : fds) close(fd);
        return ok;
    }

    // Ghostscript's pages of `ps` at 36 dpi, one image file a page, as their bytes.
    static std::vector<std::string> Render(const std::string& ps, const std::string& stem) {
        // The same pattern serves twice: Ghostscript fills in %03d when it writes, and snprintf()
        // below when the files are looked up.
        const std::string pattern = dir_ + "/" + stem + "-%03d.pgm";
        EXPECT_TRUE(bRun("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r36 -o " + pattern +
                         " " + ps + " >/dev/null 2>&1"));
        std::vector<std::string> pages;
        for (int p = 1;; ++p) {
            char path[512];
            std::snprintf(path, sizeof path, pattern.c_str(), p);
            // Numbering starts at 1 without gaps, so the first missing file ends the list. A
            // `stem` used again could pick up pages left by an earlier, longer rendering; each
            // call therefore needs its own.
            if (access(path, F_OK) != 0) break;
            pages.push_back(ReadFile(path));
        }
        return pages;
    }

    // A directory that cannot be opened gives an empty list, just like an empty one. The checks
    // for leftover files therefore rest on SetUp() having asserted that the directory was made.
    static std::vector<std::string> TempEntries(const std::string& dir) {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return names;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
        return names;
    }

    // Set by SetUpTestSuite(), which runs once for this suite and again for PdfChunkRuns, which
    // inherits it: each suite builds its own directory and removes it at its end.
    static std::string dir_;
};

std::string PdfChunks::dir_;

// The rows expect at least 24 pages a chunk, so 47 pages stay whole and 48 make two. Few CPUs
// lower the number of chunks: 150 pages on 2 CPUs make four, not six. 2000 pages on 64 CPUs stop
// at 16. Pages left over go one each to the first chunks: 150 = 4 * 37 + 2 gives 38, 38, 37, 37.
// An empty plan means no splitting.
TEST(PdfChunkPlan, RangesCoverEveryPageOnTheCpusThereAre) {
    struct Case {
        int pages;
        int cpus;
        std::vector<std::pair<int, int>> spans;
    };
    // clang-format off
    const Case cases[] = {
        {47, 16, {}},                                   // under two chunks' worth
        {48, 16, {{1, 24}, {25, 48}}},
        {100, 1, {}},                                   // one CPU
        {100, 3, {{1, 25}, {26, 50}, {51, 75}, {76, 100}}},
        {150, 2, {{1, 38}, {39, 76}, {77, 113}, {114, 150}}},
        {397, 16, {{1, 25}, {26, 50}, {51, 75}, {76, 100}, {101, 125}, {126, 150}, {151, 175},
                   {176, 200}, {201, 225}, {226, 250}, {251, 275}, {276, 300}, {301, 325},
                   {326, 349}, {350, 373}, {374, 397}}},
        {2000, 64, {{1, 125}, {126, 250}, {251, 375}, {376, 500}, {501, 625}, {626, 750},
                    {751, 875}, {876, 1000}, {1001, 1125}, {1126, 1250}, {1251, 1375},
                    {1376, 1500}, {1501, 1625}, {1626, 1750}, {1751, 1875}, {1876, 2000}}},
        {0, 8, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> got;
        for (const PageSpan& s : papp::PlanPdfChunks(c.pages, c.cpus))
            got.push_back({s.first, s.last});
        EXPECT_EQ(got, c.spans) << c.pages << " pages on " << c.cpus << " CPUs";
    }
    // How many converters run at once is a limit of its own, below the number of chunks: the 16
    // chunks planned above for 64 CPUs run at most 8 at a time.
    EXPECT_EQ(papp::iConcurrentChunks(3), 3);
    EXPECT_EQ(papp::iConcurrentChunks(64), 8);
}

TEST_F(PdfChunks, MergedDocumentHasOneSetupWithEveryChunksFonts) {
    // The cuts fall inside groups of eight pages: page 8 shares its font with pages 1 to 7, and
    // pages 17 to 24 are split after 20. Neighbouring chunks so define the same font, and the
    // third brings many that the first two lack.
    const std::vector<PageSpan> spans = {{1, 7}, {8, 20}, {21, 96}};
    std::vector<std::string> paths;
    std::vector<int> counts;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        paths.push_back(Chunk(static_cast<int>(i), spans[i]));
        counts.push_back(spans[i].last - spans[i].first + 1);
    }
    std::string why;
    ASSERT_TRUE(bMerge(paths, counts, dir_ + "/merged.ps", &why)) << why;
    const std::string merged = ReadFile(dir_ + "/merged.ps");
    const std::string single = ReadFile(dir_ + "/single.ps");

    // Each chunk is a whole document with these parts of its own, so a second one here would mean
    // that a later chunk's copy was carried over.
    EXPECT_EQ(Count(merged, "%%BeginSetup"), 1);
    EXPECT_EQ(Count(merged, "%%BeginProlog"), 1);
    EXPECT_EQ(Count(merged, "xpdf begin"), 1);
    EXPECT_EQ(Count(merged, "false pdfSetup"), 1);
    EXPECT_EQ(Count(merged, "%%Trailer"), 1);
    // The total of the three chunks, 7 + 13 + 76, and not the count of any one of them.
    EXPECT_EQ(Count(merged, "%%Pages: 96"), 1);
    EXPECT_EQ(merged.substr(merged.size() - 6), "%%EOF\n");
    const std::string setup = Section(merged, "%%BeginSetup", "%%EndSetup");
    std::set<std::string> allFonts;
    std::set<std::string> allTags;
    for (const std::string& path : paths) {
        const std::string chunk = ReadFile(path);
        const std::string own = Section(chunk, "%%BeginSetup", "%%EndSetup");
        for (const std::string& font : Names(own, "%%BeginResource: font ")) {
            allFonts.insert(font);
            // The newline closes the name: without it, "Helvetica" would also be found in
            // "Helvetica-Bold".
            EXPECT_NE(setup.find("%%BeginResource: font " + font + "\n"), std::string::npos)
                << font;
        }
        // The fonts with the document's encodings, which the pages select.
        for (const std::string& tag : Names(own, "/F")) {
            allTags.insert(tag);
            // The newline before and the space after keep one tag from matching inside a longer
            // one.
            EXPECT_NE(setup.find("\n/F" + tag + " "), std::string::npos) << tag;
        }
    }
    // The single run defines just these, so the chunks each defined some of them.
    EXPECT_EQ(allFonts,
              Names(Section(single, "%%BeginSetup", "%%EndSetup"), "%%BeginResource: font "));
    EXPECT_EQ(allTags, Names(Section(single, "%%BeginSetup", "%%EndSetup"), "/F"));
    // Keeps the comparisons above from passing on sets that are empty or nearly so, as they would
    // be if the setup's form changed and Names() found nothing.
    EXPECT_GE(allFonts.size(), 4u);

    bool counted = false;
    bool singleCounted = false;
    EXPECT_EQ(PageLabels(merged, &counted), PageLabels(single, &singleCounted));
    EXPECT_TRUE(counted);
    EXPECT_EQ(PageLabels(merged, &counted).size(), 96u);
    // Each font is defined once, where the single run defines it: the merged
    // document is the single run's, byte for byte.
    EXPECT_EQ(Count(merged, "%%BeginResource: font Palatino-Roman"), 1);
    EXPECT_EQ(Count(merged, "%%+ font Palatino-Roman"), 1);
    // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both documents in full when they
    // differ.
    EXPECT_TRUE(merged == single) << "the merged document differs from the single run's";

    // The merged document is itself one that merges.
    PsChunkLayout layout;
    const int fd = open((dir_ + "/merged.ps").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(bScanPsChunk(fd, 96, &layout, &why)) << why;
    close(fd);
}

// Checks what is drawn rather than the text, with cuts at other places than the test above: after
// pages 12 and 33, again inside groups that share a font.
TEST_F(PdfChunks, MergedDocumentRendersAsTheSingleRun) {
    const std::vector<PageSpan> spans = {{1, 12}, {13, 33}, {34, 96}};
    std::vector<std::string> paths;
    std::vector<int> counts;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        paths.push_back(Chunk(static_cast<int>(10 + i), spans[i]));
        counts.push_back(spans[i].last - spans[i].first + 1);
    }
    std::string why;
    ASSERT_TRUE(bMerge(paths, counts, dir_ + "/merged-render.ps", &why)) << why;
    const std::vector<std::string> single = Render(dir_ + "/single.ps", "single");
    const std::vector<std::string> merged = Render(dir_ + "/merged-render.ps", "merged");
    // These sizes are asserted because the loop indexes both lists by the same page and single[95]
    // is read further down.
    ASSERT_EQ(single.size(), 96u);
    ASSERT_EQ(merged.size(), single.size());
    for (std::size_t p = 0; p < single.size(); ++p) {
        EXPECT_TRUE(merged[p] == single[p]) << "page " << p + 1 << " differs";
    }
    // Each page as pstops sees it, alone between save and restore: a page whose font
    // a later chunk's setup defined still finds it. Page 96 alone after the setup.
    const std::string text = ReadFile(dir_ + "/merged-render.ps");
    // "%%Pages: " in the header does not match, as it has an "s" where the colon is searched for.
    const std::size_t firstPage = text.find("%%Page: ");
    const std::size_t lastPage = text.rfind("%%Page: ");
    const std::size_t trailer = text.find("%%Trailer\n");
    // Everything before the first page (header, prolog and setup), then page 96 wrapped in save
    // and restore, then the trailer. The pages between are dropped, so nothing they define can
    // help page 96.
    WriteFile(dir_ + "/last-alone.ps", text.substr(0, firstPage) + "save\n" +
                                           text.substr(lastPage, trailer - lastPage) + "restore\n" +
                                           text.substr(trailer));
    const std::vector<std::string> alone = Render(dir_ + "/last-alone.ps", "alone");
    ASSERT_EQ(alone.size(), 1u);
    // Index 95 is page 96.
    EXPECT_TRUE(alone[0] == single[95]);
}

// Chunk 2 (pages 8 to 20) changed one way each: none of them may be merged.
TEST_F(PdfChunks, ChunksThatDoNotFitAreRefused) {
    const std::string first = Chunk(20, {1, 7});
    const std::string good = ReadFile(Chunk(21, {8, 20}));
    // Returns an empty string when `from` is not in the chunk. The loop below asserts on that, so
    // a case whose text has gone from pdftops' output fails loudly and does not pass as an
    // unchanged or empty file.
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        if (at == std::string::npos) return std::string();
        return text.replace(at, from.size(), to);
    };
    // The nested searches run from the inside out, each starting one character past the last
    // match: page3 is the chunk's third page comment, page 10 of the document, and page4 its
    // fourth, page 11.
    const std::size_t page3 =
        good.find("%%Page: ", good.find("%%Page: ", good.find("%%Page: ") + 1) + 1);
    const std::size_t page4 = good.find("%%Page: ", page3 + 1);
    struct Case {
        const char* what;
        std::string text;
    };
    // Page 8 is the chunk's ordinal 1, so page 9 reads "%%Page: 9 2" and page 10 "%%Page: 10 3".
    // One more space in the prolog is enough to be refused: a chunk's prolog is dropped in the
    // merge, so its pages must be able to run on the first chunk's.
    const Case cases[] = {
        {"a page left out", good.substr(0, page3) + good.substr(page4)},
        {"a page too many",
         good.substr(0, page4) + good.substr(page3, page4 - page3) + good.substr(page4)},
        {"ordinals out of order", replace("%%Page: 9 2\n", "%%Page: 9 3\n")},
        {"another prolog", replace("/pdfSetup {", "/pdfSetup  {")},
        {"two setups", replace("%%Page: 10 3\n", "%%BeginSetup\n%%EndSetup\n%%Page: 10 3\n")},
        {"no pdfSetup", replace("false pdfSetup\n", "")},
        {"other paper setup", replace("false pdfSetup\n", "true pdfSetup\n")},
        {"another header", replace("%%LanguageLevel: 2\n", "%%LanguageLevel: 3\n")},
        {"cut short", good.substr(0, page4)},
        {"no trailer", replace("%%Trailer\n", "")},
        {"data after the end", good + "showpage\n"},
        {"not PostScript", good.substr(1)},
    };
    std::string why;
    // The unchanged chunk must merge; otherwise the refusals below would prove nothing about the
    // changes.
    ASSERT_TRUE(bMerge({first, dir_ + "/chunk-21.ps"}, {7, 13}, dir_ + "/fits.ps", &why)) << why;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.text.empty()) << c.what << ": the fixture no longer has that text";
        WriteFile(dir_ + "/bad.ps", c.text);
        // Cleared so that the last case's reason cannot satisfy the check that this one gave its
        // own.
        why.clear();
        EXPECT_FALSE(bMerge({first, dir_ + "/bad.ps"}, {7, 13}, dir_ + "/bad-merged.ps", &why))
            << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

// Page comments just before, at and after the edge of the scan's 64 KiB buffer: every
// page is found, whichever read its comment falls in.
TEST_F(PdfChunks, PageCommentsAtTheBufferEdgeAreFound) {
    const std::string good = ReadFile(Chunk(30, {8, 20}));
    const std::size_t second = good.find("%%Page: ", good.find("%%Page: ") + 1);
    for (const std::size_t edge : {std::size_t{65536}, std::size_t{131072}}) {
        for (const int shift : {-2, -1, 0, 1, 2}) {
            // Signed arithmetic for the negative shifts: the targets are 65534 to 65538 and 131070
            // to 131074.
            const std::size_t target = static_cast<std::size_t>(static_cast<long>(edge) + shift);
            // Filler can only move the comment back in the file. At least one byte is needed, too,
            // for the newline that ends the filler.
            if (target <= second) continue;
            // Data lines that push the second page's comment to `target`.
            std::string filler;
            while (filler.size() + 200 < target - second) filler += std::string(199, '7') + "\n";
            // The loop leaves between 1 and 200 bytes, so the subtraction cannot wrap. To fill 450
            // bytes it adds two lines of 200, and this line adds 49 digits and a newline.
            filler += std::string(target - second - filler.size() - 1, '7') + "\n";
            const std::string text = good.substr(0, second) + filler + good.substr(second);
            ASSERT_EQ(text.compare(target, 8, "%%Page: "), 0);
            WriteFile(dir_ + "/edge.ps", text);
            const int fd = open((dir_ + "/edge.ps").c_str(), O_RDONLY | O_CLOEXEC);
            PsChunkLayout layout;
            std::string why;
            EXPECT_TRUE(bScanPsChunk(fd, 13, &layout, &why))
                << "comment at " << target << ": " << why;
            // The recorded offset must be that of the comment's first byte, counted over the whole
            // file and not within one buffer. Zero stands in when fewer than two pages were found,
            // so the check fails instead of reading past the vector.
            EXPECT_EQ(layout.pages.size() > 1 ? layout.pages[1].line : 0,
                      static_cast<off_t>(target));
            close(fd);
        }
    }
}

bool bNever(void*) { return false; }

// The conversion's own runs, with a 96-page document on two CPUs: four chunks, two
// at a time.
class PdfChunkRuns : public PdfChunks {
protected:
    // The spool directory is named after the test and must be new, so whatever TempEntries() finds
    // in it was left by this test's conversion. Scripts and outputs go to dir_ instead and are not
    // counted.
    void SetUp() override {
        spool_ = dir_ + "/spool-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(spool_.c_str(), 0700), 0);
        request_.pdfPath = dir_ + "/doc.pdf";
        request_.paperArgs = {"-paperw", "595", "-paperh", "842"};
        request_.env = {"PATH=/usr/bin:/bin", "LANG=C"};
        request_.tempDir = spool_;
        request_.cpus = 2;
    }

    // Starts the conversion into a pipe and reads all it writes.
    ChunkStart Convert(PdfChunkConversion* conversion, std::string* text,
                       bool (*canceled)(void*) = bNever, void* context = nullptr) {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const ChunkStart start = conversion->Start(request_, canceled, context, ends[1]);
        // This end has to be closed here: while it is open, read() below never reports the end of
        // the pipe and the loop would hang.
        close(ends[1]);
        char buffer[65536];
        ssize_t n;
        // A pipe holds only a limited amount, so the text is drained here before the caller asks
        // Finish() for the result.
        while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
            text->append(buffer, static_cast<std::size_t>(n));
        close(ends[0]);
        return start;
    }

    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = dir_ + "/" + name;
        WriteFile(path, "#!/bin/sh\n" + body);
        // The stream creates the file without execute permission, and the conversion has to run it
        // as a program.
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string spool_;
    PdfChunkRequest request_;
};

TEST_F(PdfChunkRuns, LongDocumentConvertsInChunksAndLeavesNoFile) {
    PdfChunkConversion conversion;
    std::string text;
    ASSERT_EQ(Convert(&conversion, &text), ChunkStart::kStarted) << conversion.why();
    EXPECT_EQ(conversion.chunks(), 4);
    EXPECT_TRUE(conversion.Finish());
    const std::string single = ReadFile(dir_ + "/single.ps");
    bool counted = false;
    EXPECT_EQ(PageLabels(text, &counted).size(), 96u);
    EXPECT_TRUE(counted);
    EXPECT_TRUE(text == single) << "the merged document differs from the single run's";
    // Checked while `conversion` still exists, so the files must be gone without its destructor's
    // help.
    EXPECT_EQ(TempEntries(spool_), std::vector<std::string>());
}

TEST_F(PdfChunkRuns, ShortDocumentConvertsInOnePiece) {
    request_.pdfPath = dir_ + "/short.pdf";
    PdfChunkConversion conversion;
    std::string text;
    EXPECT_EQ(Convert(&conversion, &text), ChunkStart::kSingle);
    // kSingle with no reason is the normal answer for a short document. After a failure the same
    // result comes with a reason, as the next test checks.
    EXPECT_EQ(conversion.why(), "");
    EXPECT_EQ(text, "");
    EXPECT_EQ(TempEntries(spool_), std::vector<std::string>());
}

// A converter that fails or writes what does not merge: the caller converts in one
// piece, nothing was written, no file is left.
TEST_F(PdfChunkRuns, FailedOrMalformedChunksFallBackToOnePiece) {
    struct Case {
        const char* what;
        std::string pdftops;
        std::string pdfinfo;
    };
    // The first script ends with sed's exit status, so it succeeds and only its text is wrong. The
    // second writes a complete chunk and then exits with 3, so only its status tells. With 200
    // pages claimed, some ranges start beyond page 96, where there is nothing to convert.
    const Case cases[] = {
        {"a chunk without setup",
         Script("nosetup", "/usr/bin/pdftops \"$@\" | sed '/^%%BeginSetup/,/^%%EndSetup/d'\n"),
         "/usr/bin/pdfinfo"},
        {"pdftops fails", Script("fails", "/usr/bin/pdftops \"$@\"; exit 3\n"), "/usr/bin/pdfinfo"},
        {"pdfinfo fails", "/usr/bin/pdftops", Script("noinfo", "exit 1\n")},
        {"pdfinfo counts more than there are", "/usr/bin/pdftops",
         Script("more", "echo 'Pages: 200'\n")},
        {"no such program", dir_ + "/nothing", "/usr/bin/pdfinfo"},
    };
    for (const Case& c : cases) {
        request_.pdftops = c.pdftops;
        request_.pdfinfo = c.pdfinfo;
        PdfChunkConversion conversion;
        std::string text;
        EXPECT_EQ(Convert(&conversion, &text), ChunkStart::kSingle) << c.what;
        EXPECT_NE(conversion.why(), "") << c.what;
        // The caller will write the one-piece output to the same place, so not even a part of a
        // chunk may have gone out before.
        EXPECT_EQ(text, "") << c.what;
        EXPECT_EQ(TempEntries(spool_), std::vector<std::string>()) << c.what;
    }
}

// A pdfinfo that counts fewer pages than there are (a line of the title that reads
// as a count): the last chunk reaches the end anyway, and every page is there.
TEST_F(PdfChunkRuns, LastChunkRunsToTheEnd) {
    // 48 pages plan as 1 to 24 and 25 to 48, yet the second chunk must come out with pages 25 to
    // 96.
    request_.pdfinfo = Script("fewer", "echo 'Title: x'; echo 'Pages: 48'\n");
    PdfChunkConversion conversion;
    std::string text;
    ASSERT_EQ(Convert(&conversion, &text), ChunkStart::kStarted) << conversion.why();
    EXPECT_TRUE(conversion.Finish());
    bool counted = false;
    EXPECT_EQ(PageLabels(text, &counted).size(), 96u);
    // The header's total has to come from the pages in the chunks, not from pdfinfo's 48.
    EXPECT_EQ(Count(text, "%%Pages: 96"), 1);
}

struct CancelAfter {
    int calls;
};
// With calls = 2 the first two calls leave 1 and 0 and return false; the third leaves -1 and
// returns true, as does each call after it.
bool bCancelAfter(void* context) { return --static_cast<CancelAfter*>(context)->calls < 0; }

TEST_F(PdfChunkRuns, CancelStopsEveryConverter) {
    // exec keeps the shell's process id for sleep, so the id written is that of the process to be
    // stopped and no child is left behind it. Both converters append to one file, hence >>.
    request_.pdftops = Script("slow", "echo $$ >>" + dir_ + "/slow-pids\nexec sleep 60\n");
    CancelAfter cancel{2};
    PdfChunkConversion conversion;
    std::string text;
    EXPECT_EQ(Convert(&conversion, &text, bCancelAfter, &cancel), ChunkStart::kCanceled);
    EXPECT_EQ(text, "");
    const std::vector<std::string> pids = Lines(ReadFile(dir_ + "/slow-pids"));
    // Four chunks are planned but two run at a time, so the other two must never have been
    // started.
    EXPECT_EQ(pids.size(), 2u);
    for (const std::string& pid : pids) {
        // Signal 0 only asks whether the process exists. A stopped child that nobody has waited
        // for still exists, so ESRCH shows that each converter was both ended and reaped.
        EXPECT_NE(kill(static_cast<pid_t>(std::stoi(pid)), 0), 0) << pid << " still runs";
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_EQ(TempEntries(spool_), std::vector<std::string>());
}

// A reader that stops reading (pstops ended early): the writing ends and fails.
TEST_F(PdfChunkRuns, WritingEndsWhenTheReaderGoes) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    PdfChunkConversion conversion;
    ASSERT_EQ(conversion.Start(request_, bNever, nullptr, ends[1]), ChunkStart::kStarted);
    close(ends[1]);
    char buffer[100];
    // Waits until the merged text has begun to arrive, so the reader goes in the middle of the
    // writing and not before it.
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer), static_cast<ssize_t>(sizeof buffer));
    // With no reader left, a write fails with EPIPE and raises SIGPIPE, which by default would end
    // the whole test process; the conversion has to keep that from happening.
    close(ends[0]);
    EXPECT_FALSE(conversion.Finish());
    EXPECT_EQ(TempEntries(spool_), std::vector<std::string>());
}

// Stopped while its reader reads nothing (a cancelled job): it does not wait for it.
TEST_F(PdfChunkRuns, StopEndsTheWritingWhileTheReaderWaits) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    {
        PdfChunkConversion conversion;
        ASSERT_EQ(conversion.Start(request_, bNever, nullptr, ends[1]), ChunkStart::kStarted);
        // The read end stays open and unread, so a write into the full pipe would block for good
        // and no EPIPE comes to end it. Stop() must break off the writing by itself.
        conversion.Stop();
    }
    EXPECT_EQ(TempEntries(spool_), std::vector<std::string>());
    // Both ends are closed only now, so that closing them cannot be what ended the writing.
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
