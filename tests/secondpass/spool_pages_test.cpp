// The page index of a spool file and the primitives that copy its parts: offsets,
// labels, renumbered page comments and the line pieces they are measured in.
#include "SpoolPages.h"
#include "SpoolUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A spool file with the given bytes, removed with the object.
class SpoolFile {
public:
    // mkstemp writes the chosen name over the X's in place, so path_ can only be taken after the
    // call. The file is closed before the reader opens it by name. EXPECT and ADD_FAILURE are used
    // because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit SpoolFile(const std::string& bytes) {
        char name[] = "/tmp/obrenta-spoolpages-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            if (!bytes.empty() &&
                write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                ADD_FAILURE() << "short write";
            close(fd);
        }
        EXPECT_TRUE(reader_.open(path_.c_str()));
    }
    // Members are destroyed after this body, so the name goes while reader_ still exists. On POSIX
    // an open file may lose its name and stay readable.
    ~SpoolFile() { unlink(path_.c_str()); }
    SpoolReader& reader() { return reader_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    SpoolReader reader_;
};

// What `write` wrote to a stream, as bytes.
template <class Write>
std::string Captured(Write write) {
    // open_memstream sets these two only at a flush or close, so the string is built after fclose.
    // The buffer is malloc'ed and belongs to the caller. Taking the length from `size` keeps zero
    // bytes in the output.
    char* bytes = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    write(out);
    std::fclose(out);
    std::string s(bytes, size);
    std::free(bytes);
    return s;
}

// Result of one scan, from vSearchPositions or from ReferenceScan, so that the two can be compared
// field by field. Page i covers the bytes from offsets[i] up to offsets[i + 1]; the extra last
// entry closes the last page. With no pages that closing entry is the only one, so offsets[0]
// still exists.
struct Index {
    int pageCount = -1;
    std::vector<std::int64_t> offsets;  // pageCount + 1 entries
    std::int64_t headerEnd = 0, pagesCommentPos = 0, setupEnd = 0;
    std::int64_t positionAfter = -1;
};

// Runs the scan and moves its result into an Index. The offset array comes back through a pointer
// that the caller must free, so it is copied into the vector first. `hint` is passed on as the
// expected page count.
Index Scan(SpoolFile& f, int hint = 0) {
    Index ix;
    std::int64_t* offsets = nullptr;
    vSearchPositions(f.reader(), &ix.pageCount, &offsets, &ix.headerEnd, &ix.pagesCommentPos,
                     &ix.setupEnd, hint);
    if (offsets == nullptr) {
        ADD_FAILURE() << "no page index";
        return ix;
    }
    ix.offsets.assign(offsets, offsets + ix.pageCount + 1);
    std::free(offsets);
    // Must be read before anything else moves the reader: it records where the scan itself left
    // the position.
    ix.positionAfter = f.reader().tell();
    return ix;
}

// Finds the nth occurrence, counted from 1, anywhere in the text and not just at line starts, so
// the text must be distinctive enough. A missing text records a failure and gives -1, and the test
// goes on.
std::int64_t At(const std::string& doc, const std::string& text, int nth = 1) {
    std::size_t at = std::string::npos, from = 0;
    for (int i = 0; i < nth; ++i) {
        at = doc.find(text, from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << text;
            return -1;
        }
        from = at + 1;
    }
    return static_cast<std::int64_t>(at);
}
std::int64_t After(const std::string& doc, const std::string& line, int nth = 1) {
    return At(doc, line, nth) + static_cast<std::int64_t>(line.size());
}

// The offsets the scan test relies on: the page count comment starts at 15, the header comments
// end at 40, the prolog comment ends at 54, the setup end comment starts at 93 and the first page
// at 104. The second page has a parenthesized label so that copying has to keep one.
const std::string kDoc =
    "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n%%BeginProlog\n/p{}def\n%%EndProlog\n"
    "%%BeginSetup\nsetup\n%%EndSetup\n"
    "%%Page: 1 1\none\nshowpage\n%%Page: (two) 2\ntwo\nshowpage\n%%Page: 3 3\nthree\nshowpage\n"
    "%%Trailer\n%%EOF\n";

// ---------------------------------------------------------------------------------
// The scan.

TEST(PageIndex, RegionsOfAConformingDocument) {
    SpoolFile f(kDoc);
    Index ix = Scan(f);
    ASSERT_EQ(ix.pageCount, 3);
    EXPECT_EQ(ix.offsets,
              (std::vector<std::int64_t>{At(kDoc, "%%Page: 1"), At(kDoc, "%%Page: (two)"),
                                         At(kDoc, "%%Page: 3"), At(kDoc, "%%Trailer")}));
    EXPECT_EQ(ix.pagesCommentPos, At(kDoc, "%%Pages: 3"));
    // The prolog comment moves the header end behind itself.
    EXPECT_EQ(ix.headerEnd, After(kDoc, "%%BeginProlog\n"));
    // This is the start of the comment (93), not the byte after it (104). Text added at this point
    // lands inside the setup section, and the comment itself is copied with what follows.
    EXPECT_EQ(ix.setupEnd, At(kDoc, "%%EndSetup"));
    EXPECT_EQ(ix.positionAfter, At(kDoc, "%%Trailer"));
}

// The rows turn on the nesting depth: comments count only at depth exactly 0. In the row with the
// unmatched end the depth goes to -1, so the second page and the trailer are both passed over and
// the index closes at the end of the file.
TEST(PageIndex, EdgeCases) {
    struct Row {
        const char* name;
        std::string doc;
        int pages;
        // Expected offsets as texts located in doc ("" = end of file).
        std::vector<std::string> pageAt;
        std::string closing;
        std::int64_t headerEnd;  // -1: after "%%EndComments\n"
        std::string setupEndAt;  // "" = same as the first page start
    };
    const std::string head = "%!PS\n%%EndComments\n";
    // clang-format off
    std::vector<Row> rows = {
        {"no pages: the closing entry is the trailer", head + "x\n%%Trailer\n", 0, {}, "%%Trailer", -1, ""},
        {"no pages, no trailer: the end of the file", head + "x\n", 0, {}, "", -1, ""},
        {"pages inside an embedded document are not pages",
         head + "%%Page: 1 1\n%%BeginDocument: e\n%%Page: x 1\n%%Trailer\n%%EOF\n%%EndDocument\n%%Page: 2 2\n%%EOF\n",
         2, {"%%Page: 1 1", "%%Page: 2 2"}, "%%EOF", -1, ""},
        {"binary and file sections nest too",
         head + "%%BeginBinary: 5\n%%Page: 9 9\n%%EndBinary\n%%BeginFile: f\n%%Page: 8 8\n%%EndFile\n%%Page: 1 1\n",
         1, {"%%Page: 1 1"}, "", -1, ""},
        {"an unmatched end leaves the depth below 0",
         head + "%%Page: 1 1\n%%EndDocument\n%%Page: 2 2\n%%Trailer\n", 1, {"%%Page: 1 1"}, "", -1, ""},
        {"the first trailer or EOF ends the scan",
         head + "%%Page: 1 1\n%%EOF\n%%Page: 2 2\n%%Trailer\n", 1, {"%%Page: 1 1"}, "%%EOF", -1, ""},
        {"a setup end after the first page counts as none",
         head + "%%Page: 1 1\n%%EndSetup\n%%Page: 2 2\n", 2, {"%%Page: 1 1", "%%Page: 2 2"}, "", -1, ""},
        {"Page: is a prefix test; Pages: is not a page",
         head + "%%Page:\n%%Pages: 1\n%%PageX\n", 1, {"%%Page:\n"}, "", -1, ""},
    };
    // clang-format on
    for (const Row& r : rows) {
        SpoolFile f(r.doc);
        Index ix = Scan(f);
        // Has to be fatal, since the checks below index offsets with the expected count.
        ASSERT_EQ(ix.pageCount, r.pages) << r.name;
        for (int i = 0; i < r.pages; ++i)
            EXPECT_EQ(ix.offsets[i], At(r.doc, r.pageAt[i])) << r.name;
        // Searched from the back because an embedded document may hold the same text earlier: in
        // the nested row the first \"%%EOF\" lies at depth 1 and the last one closes the index.
        std::int64_t closing =
            static_cast<std::int64_t>(r.closing.empty() ? r.doc.size() : r.doc.rfind(r.closing));
        EXPECT_EQ(ix.offsets[r.pages], closing) << r.name;
        EXPECT_EQ(ix.headerEnd, r.headerEnd == -1 ? After(r.doc, "%%EndComments\n") : r.headerEnd)
            << r.name;
        // No row has a setup end at depth 0 before its first page, so the fallback applies
        // throughout: the first entry, which is the closing one when there are no pages.
        EXPECT_EQ(ix.setupEnd, ix.offsets[0]) << r.name;
    }
}

// An offset of 0 stands for \"header not ended yet\" as well as for a real position. The printer
// job row shows the effect: its first line would end the header at 0, which changes nothing, so
// the second line ends it at 18. The page count comment after that is no longer in the header and
// is not recorded.
TEST(PageIndex, HeaderEnd) {
    struct Row {
        const char* name;
        std::string doc;
        std::string endsAfter;  // the header ends after this text ("" = at offset 0)
        std::string pagesAt;    // "" = no "%%Pages:" recorded
    };
    // clang-format off
    const Row rows[] = {
        {"a comment that is not a DSC comment ends it", "%!PS\n%%Pages: 1\n% note\n%%Page: 1 1\n",
         "%%Pages: 1\n", "%%Pages: 1"},
        {"the opening %! line leaves it open", "%!PS\n%!again\n%%EndComments\n", "%%EndComments\n", ""},
        {"a PJL first line at offset 0 leaves it 0, the next line ends it",
         "\033%-12345X@PJL JOB\n@PJL ENTER LANGUAGE = POSTSCRIPT\n%!PS\n%%Pages: 2\n%%EndComments\n",
         "@PJL JOB\n", ""},
        {"the prolog comment moves it after itself",
         "%!PS\n%%EndComments\n%%Pages: 7\n%%BeginProlog\n", "%%BeginProlog\n", ""},
        {"the prolog comment inside an embedded document does not",
         "%!PS\n%%EndComments\n%%BeginDocument: x\n%%BeginProlog\n%%EndDocument\n", "%%EndComments\n", ""},
    };
    // clang-format on
    for (const Row& r : rows) {
        SpoolFile f(r.doc);
        Index ix = Scan(f);
        EXPECT_EQ(ix.headerEnd, After(r.doc, r.endsAfter)) << r.name;
        // 0 means that no page count comment was found in the header. No row has one at the very
        // start, so the value is unambiguous here.
        EXPECT_EQ(ix.pagesCommentPos, r.pagesAt.empty() ? 0 : At(r.doc, r.pagesAt)) << r.name;
    }
}

TEST(PageIndex, SetupEndIsTheLastAtDepthZero) {
    const std::string doc =
        "%!PS\n%%EndComments\n%%EndSetup\n%%BeginDocument: d\n%%EndSetup inner\n%%EndDocument\n"
        "%%EndSetup\nmore\n%%Page: 1 1\n";
    SpoolFile f(doc);
    // Three setup ends occur: the first is overridden, the second lies at depth 1, and the third
    // counts. The \"more\" in the search text picks out the third.
    EXPECT_EQ(Scan(f).setupEnd, At(doc, "%%EndSetup\nmore"));
}

// The hint may be wrong in either direction without changing the result. 999 to 1001 sit around
// the 1000 pages and the 1001 entries they need. Taken literally, 2000000000 would ask for about
// 16 GB of offsets.
TEST(PageIndex, GrowsFromAnyHint) {
    std::string doc = "%!PS\n%%EndComments\n";
    for (int i = 1; i <= 1000; ++i)
        doc += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\nx\n";
    for (int hint : {-5, 0, 1, 2, 3, 999, 1000, 1001, 2000000000}) {
        SpoolFile f(doc);
        Index ix = Scan(f, hint);
        ASSERT_EQ(ix.pageCount, 1000) << hint;
        // The blank after the number ends the match there, and there is no trailer, so the closing
        // entry is the file size.
        EXPECT_EQ(ix.offsets[999], At(doc, "%%Page: 1000 ")) << hint;
        EXPECT_EQ(ix.offsets[1000], static_cast<std::int64_t>(doc.size())) << hint;
    }
}

// Lines are the line reader's pieces: a "%%Page:" that starts the second piece of a
// line longer than 4095 bytes starts a page; a CR in the last byte of a piece keeps
// its LF for the next piece.
TEST(PageIndex, PiecesOfLongLines) {
    const std::string head = "%!PS\n%%EndComments\n";
    // 4095 bytes fill one piece exactly, as a 4096-byte buffer keeps one byte for the terminator.
    // The header and first page comment take 31 bytes, so the second page starts at 31 + 4095 =
    // 4126.
    std::string longLine = std::string(4095, 'a') + "%%Page: 2 2\n";
    // The CR is byte 4095 of its piece, and the LF becomes a piece of one byte. The third page
    // then starts at 4138 + 4096 = 8234, and a scan that lost count around the split pair would
    // miss it.
    std::string crAtEnd = std::string(4094, 'b') + "\r\n";
    std::string doc = head + "%%Page: 1 1\n" + longLine + crAtEnd + "%%Page: 3 3\n";
    SpoolFile f(doc);
    Index ix = Scan(f);
    ASSERT_EQ(ix.pageCount, 3);
    EXPECT_EQ(ix.offsets[1], At(doc, "%%Page: 2 2"));
    EXPECT_EQ(ix.offsets[2], At(doc, "%%Page: 3 3"));
}

// The scan hops between candidate comments instead of reading every line; it must
// find what reading every line piece by piece (with the filter's line reader) finds.
Index ReferenceScan(const std::string& path) {
    // A deliberately plain model of the scan. It reads each piece in order, adds up the lengths to
    // get offsets, and applies the rules one after another. The order of the tests matters,
    // because the `continue` lines keep a piece from reaching the later rules.
    Index ix;
    ix.pageCount = 0;
    FILE* fp = std::fopen(path.c_str(), "rb");
    char line[4096];
    int depth = 0;
    std::int64_t at = 0;
    // Prefix test on what follows the two percent signs, so \"PageX\" does not match \"Page:\"
    // while trailing text after a keyword is ignored.
    auto kw = [&](const char* k) { return std::strncmp(line + 2, k, std::strlen(k)) == 0; };
    for (;;) {
        // In and out: the buffer size before the call, the length of the piece after it. It has to
        // be set again for each call.
        std::size_t n = sizeof line;
        if (psgets(line, &n, fp) == nullptr) break;
        const std::int64_t start = at;
        at += static_cast<std::int64_t>(n);
        if (line[0] != '%') {
            if (ix.headerEnd == 0) ix.headerEnd = start;
            continue;
        }
        if (n < 2 || line[1] != '%') {
            // A \"%!\" line keeps the header open. Any other single-percent comment ends it at its
            // own start, including a lone \"%\" as the last byte of the file.
            if (ix.headerEnd == 0 && (n < 2 || line[1] != '!')) ix.headerEnd = start;
            continue;
        }
        // A page comment does not end the header by itself; the first line of the page body that
        // is not a structuring comment does, if nothing has ended it before.
        if (depth == 0 && kw("Page:")) {
            ix.offsets.push_back(start);
            continue;
        }
        // Each further one found while the header is open overwrites the position, so the last one
        // is kept. Depth plays no part here.
        if (ix.headerEnd == 0 && kw("Pages:")) {
            ix.pagesCommentPos = start;
            continue;
        }
        if (ix.headerEnd == 0 && kw("EndComments")) {
            ix.headerEnd = at;
            continue;
        }
        if (kw("BeginDocument") || kw("BeginBinary") || kw("BeginFile"))
            ++depth;
        else if (kw("EndDocument") || kw("EndBinary") || kw("EndFile"))
            --depth;
        // Also true for a negative depth: after a stray end comment, setup, prolog and trailer
        // comments are ignored until a begin comment brings the depth back to 0.
        if (depth != 0) continue;
        if (kw("EndSetup"))
            ix.setupEnd = start;
        else if (kw("BeginProlog"))
            ix.headerEnd = at;
        else if (kw("Trailer") || kw("EOF")) {
            // Steps back to the start of the closing comment, which makes it both the closing
            // entry and the final position. At the end of the file `at` is already right.
            at = start;
            break;
        }
    }
    std::fclose(fp);
    ix.pageCount = static_cast<int>(ix.offsets.size());
    ix.offsets.push_back(at);
    // Relies on the closing entry having been pushed, since offsets[0] would not exist without it
    // in a file with no pages.
    if (ix.setupEnd == 0 || ix.setupEnd > ix.offsets[0]) ix.setupEnd = ix.offsets[0];
    ix.positionAfter = at;
    return ix;
}

// Compares the scan with ReferenceScan on random documents. The seed is fixed and the generator's
// sequence is set by the C++ standard, so the round number in a failure message is enough to find
// the document again.
TEST(PageIndex, SameAsReadingEveryLine) {
    std::mt19937 rng(11);
    const char* comments[] = {"%%Page: 1 1",
                              "%%Pages: 3",
                              "%%EndComments",
                              "%%BeginProlog",
                              "%%EndSetup",
                              "%%BeginDocument: x",
                              "%%EndDocument",
                              "%%BeginBinary: 9",
                              "%%EndBinary",
                              "%%BeginFile: f",
                              "%%EndFile",
                              "%%Trailer",
                              "%%EOF",
                              "%!PS",
                              "% note",
                              "%",
                              "%%",
                              "text % not a comment",
                              "x%%Page: 0 0"};
    // LF is listed twice to make it half of the line ends, with CR LF and a lone CR a quarter
    // each. Every fourth round uses CR LF throughout instead.
    const char* ends[] = {"\n", "\r\n", "\r", "\n"};
    for (int round = 0; round < 300; ++round) {
        std::string doc = round % 3 == 0 ? "\033%-12345X@PJL JOB\n@PJL ENTER\n" : "";
        const int lines = 1 + static_cast<int>(rng() % 400);
        const bool crlf = round % 4 == 1;
        for (int i = 0; i < lines; ++i) {
            std::string text;
            // One line in ten is long, three are plain text and six are drawn from the comments.
            switch (rng() % 10) {
                case 0: {
                    // A line longer than a piece, with a comment where a piece starts or not.
                    std::size_t len = 4000 + rng() % 9000;
                    text.assign(len, 'a');
                    // Half the time the comment goes to 4095 or 8190, the start of the second or
                    // third piece of the line, where it must count. Otherwise it goes to a random
                    // place, where it mostly lies inside a piece and must not.
                    std::size_t at = (rng() % 2) ? 4095 * (1 + rng() % 2) : rng() % len;
                    // Keeps the replacement inside the text. For a length of 4000 and a position
                    // of 8190, std::string::replace would throw.
                    if (at + 8 < len) text.replace(at, 8, "%%Page: ");
                    break;
                }
                case 1:
                case 2:
                case 3:
                    text = "plain text";
                    break;
                default:
                    text = comments[rng() % (sizeof comments / sizeof *comments)];
            }
            // Rarely skip the depth-changing comments' partners so the depth drifts.
            doc += text + (crlf ? "\r\n" : ends[rng() % 4]);
            if (rng() % 97 == 0)
                doc += std::string(4094 - (doc.size() % 4095 == 0 ? 0 : 0), 'b') + "\r\n";
        }
        if (rng() % 2) doc += "%%Page: last";  // no line end at the end of the file
        SpoolFile f(doc);
        Index got = Scan(f);
        Index want = ReferenceScan(f.path());
        // The count is compared first because it gives the clearest message when the two scans
        // disagree.
        ASSERT_EQ(got.pageCount, want.pageCount) << "round " << round;
        ASSERT_EQ(got.offsets, want.offsets) << "round " << round;
        ASSERT_EQ(got.headerEnd, want.headerEnd) << "round " << round;
        ASSERT_EQ(got.pagesCommentPos, want.pagesCommentPos) << "round " << round;
        ASSERT_EQ(got.setupEnd, want.setupEnd) << "round " << round;
        ASSERT_EQ(got.positionAfter, want.positionAfter) << "round " << round;
    }
}

// The reader's pieces are exactly those of psgets, whatever the bytes.
TEST(SpoolReader, PiecesMatchTheLineReader) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        std::size_t size = 1 + rng() % 300000;
        // Even rounds draw from the first three characters and give very short lines; odd rounds
        // use all six, with percent signs and zero bytes.
        const char alphabet[] = {'\n', '\r', 'x', '%', '\0', 'y'};
        // Long runs without line ends now and then, to cross the piece limit.
        while (bytes.size() < size) {
            // Runs of 4090 to 4099 bytes fall on both sides of the 4095-byte limit, so line ends
            // land just before, at and just after the split.
            if (rng() % 50 == 0)
                bytes.append(4090 + rng() % 10, 'z');
            else
                bytes += alphabet[rng() % (round % 2 ? 6 : 3)];
        }
        SpoolFile f(bytes);
        FILE* fp = std::fopen(f.path().c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        char expected[4096];
        std::int64_t offset = 0;
        for (;;) {
            std::size_t want = sizeof expected;
            char* got = psgets(expected, &want, fp);
            std::size_t n = 0;
            const char* piece = f.reader().nextPiece(&n);
            // Both readers must end on the same call. A reader that gave an extra empty piece at
            // the end of the file would fail here.
            if (got == nullptr) {
                EXPECT_EQ(piece, nullptr) << "round " << round << " at " << offset;
                break;
            }
            ASSERT_NE(piece, nullptr) << "round " << round << " at " << offset;
            // Built with explicit lengths, since the pieces may hold zero bytes and a C string
            // comparison would stop at the first.
            ASSERT_EQ(std::string(piece, n), std::string(expected, want))
                << "round " << round << " at " << offset;
            offset += static_cast<std::int64_t>(n);
            // The position has to be the end of the piece handed out, however far ahead the reader
            // may have buffered.
            ASSERT_EQ(f.reader().tell(), offset);
        }
        std::fclose(fp);
    }
}

// ---------------------------------------------------------------------------------
// Copies and page comments.

TEST(PageCopy, LabelsAndRenumbering) {
    // Label cases in order: plain, nested parentheses, missing, several blanks before it,
    // parentheses still open at a CR LF, and a last line without a line end. The old ordinals are
    // missing or out of sequence on purpose.
    const std::string doc =
        "%!PS\n%%EndComments\n%%Page: 3\nA\n%%Page: (a (b) c) 7\nB\n%%Page:\nC\n"
        "%%Page:    \tx9\t1\nD\n%%Page: (open (still\r\nE\n%%Page: one";
    SpoolFile f(doc);
    Index ix = Scan(f);
    ASSERT_EQ(ix.pageCount, 6);
    const char* labels[] = {"3", "(a (b) c)", "", "x9", "(open (still", "one"};
    for (int i = 0; i < 6; ++i) {
        // Large enough for any label, as a page comment is read as one piece of at most 4095
        // bytes.
        char label[4096] = {};
        vSeekPage(i, f.reader(), ix.offsets.data(), label);
        EXPECT_STREQ(label, labels[i]) << "page " << i;
    }
    // Pages in any order are numbered in the order they are written.
    int ordinal = 0;
    // The counter is raised before it is written, so starting from 0 the pages get 1, 2 and 3. The
    // old ordinal 7 is dropped, and the missing label leaves two blanks before the 1.
    std::string got = Captured([&](FILE* out) {
        for (int i : {2, 0, 1}) vWritePage(i, f.reader(), out, ix.offsets.data(), &ordinal);
    });
    EXPECT_EQ(got, "%%Page:  1\nC\n%%Page: 3 2\nA\n%%Page: (a (b) c) 3\nB\n");
    EXPECT_EQ(ordinal, 3);
}

TEST(PageCopy, SeekToANonPageLineLeavesTheLabel) {
    const std::string doc = "%!PS\n%%EndComments\n%%Page: 1 1\nbody\n";
    SpoolFile f(doc);
    Index ix = Scan(f);
    // The offset of page 0 is made to point at body text, so what is read there is not a page
    // comment.
    std::vector<std::int64_t> wrong = {At(doc, "body"), static_cast<std::int64_t>(doc.size())};
    char label[4096] = {};
    std::strcpy(label, "kept");
    vSeekPage(0, f.reader(), wrong.data(), label);
    EXPECT_STREQ(label, "kept");
}

// The limit is an offset in the file, not a length, and the byte at the limit is not copied. The
// lines start at 0, 4 and 8 and the file ends at 14. Each copy goes on where the previous one
// stopped.
TEST(PageCopy, CopyLimits) {
    const std::string doc = "one\ntwo\nthree\n";
    SpoolFile f(doc);
    SpoolReader& in = f.reader();
    in.seek(4);
    std::string got;
    // A limit at or before the current position copies nothing and still returns 1, as the limit
    // has been reached.
    got = Captured([&](FILE* out) { EXPECT_EQ(iCopyPartOfFile(4, in, out), 1); });
    EXPECT_EQ(got, "");
    got = Captured([&](FILE* out) { EXPECT_EQ(iCopyPartOfFile(2, in, out), 1); });
    EXPECT_EQ(got, "");
    got = Captured([&](FILE* out) { EXPECT_EQ(iCopyPartOfFile(8, in, out), 1); });
    EXPECT_EQ(got, "two\n");
    // The file ends at 14, before the limit of 1000: the rest is copied and the result is 0.
    got = Captured([&](FILE* out) { EXPECT_EQ(iCopyPartOfFile(1000, in, out), 0); });
    EXPECT_EQ(got, "three\n");
}

// The order of the calls matters: header, prolog and setup each continue from where the reader was
// left, up to 54, 93 and 104. The added lines therefore fall after the prolog comment and before
// the setup end comment.
TEST(PageCopy, WholeJobInRegions) {
    SpoolFile f(kDoc);
    Index ix = Scan(f);
    int ordinal = 0;
    std::string got = Captured([&](FILE* out) {
        // The 9 replaces the document's own count of 3, which shows that the number comes from the
        // caller and not from the index.
        vWriteHeader(9, f.reader(), out, ix.pagesCommentPos, ix.headerEnd);
        std::fputs("<prolog additions>\n", out);
        vWriteProlog(ix.setupEnd, f.reader(), out);
        std::fputs("<setup additions>\n", out);
        vWriteSetup(ix.offsets.data(), f.reader(), out);
        for (int i = 2; i >= 0; --i) vWritePage(i, f.reader(), out, ix.offsets.data(), &ordinal);
        // The pages were written in reverse, so the reader stands after the first page. The
        // trailer has to be found through the closing entry.
        vWriteTrailer(f.reader(), out, ix.offsets.data(), ix.pageCount);
    });
    EXPECT_EQ(
        got,
        "%!PS-Adobe-3.0\n%%Pages: 9 0\n%%EndComments\n%%BeginProlog\n<prolog additions>\n"
        "/p{}def\n%%EndProlog\n%%BeginSetup\nsetup\n<setup additions>\n%%EndSetup\n"
        "%%Page: 3 1\nthree\nshowpage\n%%Page: (two) 2\ntwo\nshowpage\n%%Page: 1 3\none\nshowpage\n"
        "%%Trailer\n%%EOF\n");
}

// In a job that has run the procedures checked below, showpage does nothing and ESPshowpage holds
// the real operator. The blank page therefore comes out once, at its last line.
TEST(FixedBlocks, BlankPageAndProcedures) {
    EXPECT_EQ(
        Captured([](FILE* out) { vAddEmptyPage(out); }),
        "userdict/ESPsave save put\nshowpage\nuserdict /ESPsave get restore\ngsave\ngrestore\n"
        "ESPshowpage\n");
    // The pass tests build their expected jobs from this list, so every line of it is
    // spelled out here: the rectangle procedures (the level 2 operator where there is
    // one), ESPwl, and showpage kept as ESPshowpage before it becomes a no-op.
    EXPECT_EQ(Captured([](FILE* out) { vWriteLines(USER_DICT_ESPs, out); }),
              "% x y w h ESPrc - Clip to a rectangle.\n"
              "userdict/ESPrc/rectclip where{pop/rectclip load}\n"
              "{{newpath 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto\n"
              "neg 0 rlineto closepath clip newpath}bind}ifelse put\n"
              "% x y w h ESPrf - Fill a rectangle.\n"
              "userdict/ESPrf/rectfill where{pop/rectfill load}\n"
              "{{gsave newpath 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto\n"
              "neg 0 rlineto closepath fill grestore}bind}ifelse put\n"
              "% x y w h ESPrs - Stroke a rectangle.\n"
              "userdict/ESPrs/rectstroke where{pop/rectstroke load}\n"
              "{{gsave newpath 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto\n"
              "neg 0 rlineto closepath stroke grestore}bind}ifelse put\n"
              "userdict/ESPwl{}bind put\n"
              "userdict/ESPshowpage/showpage load put\n"
              "userdict/showpage{}put\n");
    // A new record starts as number 0 with no successor, is allocated on the C heap and is
    // released by the caller with free.
    PageInfo* info = pstCreatePageInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pageNo, 0);
    EXPECT_EQ(info->next, nullptr);
    std::free(info);
}

}  // namespace
