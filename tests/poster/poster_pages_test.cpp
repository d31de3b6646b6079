// Poster tiling of a spooled job, byte for byte: the tile order and placement figures,
// and the pass that reads a spool file made by the test and writes the job to
// standard output, with its covers, interleave sheets and cut lines.
#include "FilterJob.h"
#include "PassTestSupport.h"
#include "PosterPages.h"
#include "SecondPass.h"
#include "SpoolPages.h"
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
        [&] { return vConvertPoster(passtest::Job(opts, filterType), stdout); }, &r.status);
    return r;
}

// A spooled document of `pages` pages, labels (1) (2) ..., bodies "body N\n".
std::string Doc(int pages) {
    // The header defers its page count to the trailer, while the expected output has a number
    // there already. With 0 pages the loop adds nothing and the trailer follows the setup
    // directly.
    std::string d =
        "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n%%BeginProlog\n/x{}def\n"
        "%%EndProlog\n%%BeginSetup\nsetup\n%%EndSetup\n";
    // The body lines are markers rather than real drawing code: by searching for "body N" a test
    // sees which pages came out and how often.
    for (int i = 1; i <= pages; ++i)
        d += "%%Page: (" + std::to_string(i) + ") " + std::to_string(i) + "\nbody " +
             std::to_string(i) + "\nshowpage\n";
    return d + "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

std::string Lines(const char* const* lines) {
    std::string s;
    // The array must end in a null pointer, the loop's only stop.
    for (; *lines; ++lines) s += *lines;
    return s;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search goes on one character after the start of a hit, so overlapping hits would count
    // too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Doc()'s prolog and setup are split between Header(), this string and kSetupTail at the two
// places where page procedures can go in: right after %%BeginProlog, or, for pictwpstops, just
// before %%EndSetup.
const std::string kProlog = "/x{}def\n%%EndProlog\n%%BeginSetup\nsetup\n";
const std::string kSetupTail = "%%EndSetup\n";
// Gives showpage its own meaning again from the copy kept as ESPshowpage. Where a job has this
// line, it stands once, between the last sheet and the trailer.
const std::string kBack = "userdict/showpage/ESPshowpage load put\n";
const std::string kBlank = Lines(EMPTY_PAGE_WITH_NUP);
const std::string kProcs = Lines(USER_DICT_ESPs);
// Moves the origin by the PPD's margins. Constants in one file are initialized from top to bottom,
// and kWhole further down is joined from this string and kClip, so both have to stay above it.
const std::string kShift = "12.0 12.0 translate\n";
// Follows kShift where the page lies across the sheet. After the quarter turn the page's y axis
// points to the sheet's left, so a placement needs a negative y offset of at least the printable
// width, 595 - 24 = 571, to land on the paper.
const std::string kTurn = "0.0 0.0 translate 90 rotate\n";
const std::string kClip = "0 0 595.0 842.0 ESPrc\n";
const std::string kClipLandscape = "0 0 842.0 595.0 ESPrc\n";
const std::string kHook = "gsave\n595.0 842.0 translate 180 rotate\nESPwl\ngrestore\n";
const std::string kHookLandscape = "gsave\n0.0 -842.0 translate 90 rotate\nESPwl\ngrestore\n";
// The frame sits 0.24 inside the printable area, twice the line width, on each side: it starts at
// 12 + 0.24 = 12.24 and measures 595 - 24 - 0.48 = 570.52 by 842 - 24 - 0.48 = 817.52.
const std::string kCutLines =
    "gsave\n[2.5 2.5] 0 setdash\n0.12 setlinewidth 0 setgray newpath\n"
    "12.24 12.24 570.52 817.52 ESPrs\ngrestore\n";
// Expected after each cover or interleave sheet to go back to the default source, and also in
// front of a cover when the options name no cover tray.
const std::string kTrayDefault =
    "<</ManualFeed false /TraySwitch true /MediaPosition null>>setpagedevice\n";
const std::string kPlain = "<</MediaType (plain)>>setpagedevice\n";
const std::string kOneSided = "<</Duplex false>>setpagedevice\n<</Tumble false>>setpagedevice\n";
const std::string kTwoSided = "<</Duplex true>>setpagedevice\n<</Tumble false>>setpagedevice\n";

// The tray fragment of MediaPosition `position`.
std::string Tray(int position) {
    // The position is the number in the tray option less two: the tests expect Tray2 as 0, Tray3
    // as 1 and Tray4 as 2. The fragment looks the position up in InputAttributes first, so a
    // device that does not list it keeps its current source.
    const std::string p = std::to_string(position);
    return "currentpagedevice /InputAttributes get " + p +
           " known {\n<</ManualFeed false\n\tcurrentpagedevice /orgTraySwitch 2 copy known {\n"
           "\t\tget /TraySwitch exch\n\t}{\n\t\tpop pop\n\t}ifelse\n\t/MediaPosition " +
           p + ">>setpagedevice\n}if\n";
}

std::string Header(int outputPages) {
    // The figure does not count tiles: a one-page 2x2 job says 1 although four sheets come out.
    // With an N-up count it is the number of N-up pages, so 3 pages at 2-up give 2.
    return "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(outputPages) +
           " 0\n%%EndComments\n%%BeginProlog\n";
}
std::string Trailer(int pages) {
    return "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

// One output page of document page `page` (0: a position without a page) with the
// lines between the save and the body, and those after the restore.
std::string Sheet(int page, int ordinal, const std::string& prefix,
                  const std::string& end = kHook + "ESPshowpage\n") {
    std::string n = std::to_string(page);
    // Page 0 leaves out the label but keeps the blanks on both sides of it, so "%%Page:" is then
    // followed by two blanks and the ordinal.
    std::string s = "%%Page: " + (page > 0 ? "(" + n + ")" : std::string()) + " " +
                    std::to_string(ordinal) + "\nuserdict/ESPsave save put\n" + prefix;
    if (page > 0) s += "body " + n + "\nshowpage\n";
    // The restore drops the shift, scale and clip set by the prefix, so whatever `end` draws
    // starts from the sheet's own coordinates. ESPshowpage has to be last, since it ejects the
    // sheet.
    return s + "userdict /ESPsave get restore\n" + end;
}

// The placements of a 2x2 A4 portrait poster, as the placement rule gives them: top left, top
// right, bottom left, bottom right.
const std::string k2x2[4] = {
    "0.0 -818.0 translate 1.922 1.945 scale\n", "-571.0 -818.0 translate 1.922 1.945 scale\n",
    "0.0 0.0 translate 1.922 1.945 scale\n", "-571.0 0.0 translate 1.922 1.945 scale\n"};
// A portrait cover page: the whole page on the imageable area.
const std::string kWhole = kShift + "0.0 0.0 translate 0.961 0.972 scale\n" + kClip;

std::string Tile2x2(int page, int ordinal, int k) {
    return Sheet(page, ordinal, kShift + k2x2[k] + kClip);
}
// Ordinals run through the whole job and not per page: after page 1 has taken 1 to 4, page 2 of a
// 2x2 poster starts at 5.
std::string Tiles2x2(int page, int firstOrdinal) {
    std::string s;
    for (int k = 0; k < 4; ++k) s += Tile2x2(page, firstOrdinal + k, k);
    return s;
}

// ---------------------------------------------------------------------------------
// Tile order and placement.

TEST(PosterTiles, OrderFollowsTheRule) {
    // For tile k of an n x n poster x is n - k / n, the row counted from the bottom, and y is k %
    // n + 1, the column from the left. With n = 2, tile 1 gets x = 2 and y = 2, the top right.
    const PosterTileOrder& two = stPosterTiles(2);
    EXPECT_EQ(std::vector<int>(two.x, two.x + 4), (std::vector<int>{2, 2, 1, 1}));
    EXPECT_EQ(std::vector<int>(two.y, two.y + 4), (std::vector<int>{1, 2, 1, 2}));
    const PosterTileOrder& four = stPosterTiles(4);
    EXPECT_EQ(std::vector<int>(four.x, four.x + 16),
              (std::vector<int>{4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));
    EXPECT_EQ(std::vector<int>(four.y, four.y + 16),
              (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    // Nine tiles are in use here; the entries behind them stay 0.
    const PosterTileOrder& three = stPosterTiles(3);
    EXPECT_EQ(std::vector<int>(three.x, three.x + 12),
              (std::vector<int>{3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>(three.y, three.y + 12),
              (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0}));
    // Sizes just outside 2 to 4 give an order with no tiles instead of an error.
    EXPECT_EQ(stPosterTiles(1).n, 0);
    EXPECT_EQ(stPosterTiles(5).n, 0);
}

std::string PlacementLine(const std::string& options, int filterType, int tile) {
    Options o(options);
    float x = 0, y = 0, sx = 0, sy = 0;
    vCreateOffsetWithPoster(&x, &y, &sx, &sy, tile, passtest::Job(o, filterType));
    char line[128];
    std::snprintf(line, sizeof line, "%.1f %.1f translate %.03f %.03f scale\n",
                  static_cast<double>(x), static_cast<double>(y), static_cast<double>(sx),
                  static_cast<double>(sy));
    return line;
}

TEST(PosterPlacement, Figures) {
    const std::string land =
        " com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2";
    struct Row {
        const char* name;
        std::string options;
        int filterType;
        std::vector<std::string> lines;  // tiles 0, 1, ...
    } rows[] = {
        {"2x2 cgpdftops: top left, top right, bottom left, bottom right",
         "Combination=2x2",
         1,
         {k2x2[0], k2x2[1], k2x2[2], k2x2[3]}},
        {"2x2 pictwpstops, the same", "Combination=2x2", 5, {k2x2[0], k2x2[1], k2x2[2], k2x2[3]}},
        // Other producers follow the same order instead of repeating one corner.
        {"2x2 unknown producer", "Combination=2x2", 0, {k2x2[0], k2x2[1], k2x2[2], k2x2[3]}},
        {"2x2 pstops", "Combination=2x2", 6, {k2x2[0], k2x2[1], k2x2[2], k2x2[3]}},
        {"2x2 reverse portrait is portrait-like",
         "Combination=2x2 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=3",
         0,
         {k2x2[0], k2x2[1], k2x2[2], k2x2[3]}},
        {"3x3: first and last tile",
         "Combination=3x3",
         1,
         {"0.0 -1636.0 translate 2.884 2.917 scale\n",
          "-571.0 -1636.0 translate 2.884 2.917 scale\n",
          "-1142.0 -1636.0 translate 2.884 2.917 scale\n",
          "0.0 -818.0 translate 2.884 2.917 scale\n", "-571.0 -818.0 translate 2.884 2.917 scale\n",
          "-1142.0 -818.0 translate 2.884 2.917 scale\n", "0.0 0.0 translate 2.884 2.917 scale\n",
          "-571.0 0.0 translate 2.884 2.917 scale\n", "-1142.0 0.0 translate 2.884 2.917 scale\n"}},
        {"4x4 scales", "Combination=4x4", 0, {"0.0 -2454.0 translate 3.845 3.889 scale\n"}},
        {"1x2 pictwpstops: bottom half first",
         "Combination=1x2",
         5,
         {"0.0 -571.0 translate 1.376 1.359 scale\n", "0.0 -1142.0 translate 1.376 1.359 scale\n"}},
        {"1x2 cgpdftops: top half first",
         "Combination=1x2",
         1,
         {"0.0 -1142.0 translate 1.376 1.359 scale\n", "0.0 -571.0 translate 1.376 1.359 scale\n"}},
        // Any other producer: the half read first comes first.
        {"1x2 unknown producer",
         "Combination=1x2",
         0,
         {"0.0 -1142.0 translate 1.376 1.359 scale\n", "0.0 -571.0 translate 1.376 1.359 scale\n"}},
        {"1x2 landscape: left half, right half",
         "Combination=1x2" + land,
         5,
         {"0.0 0.0 translate 1.359 1.376 scale\n", "-571.0 0.0 translate 1.359 1.376 scale\n"}},
        {"2x2 landscape on the turned sheet",
         "Combination=2x2" + land,
         0,
         {"0.0 -1142.0 translate 1.922 1.945 scale\n",
          "-818.0 -1142.0 translate 1.922 1.945 scale\n",
          "0.0 -571.0 translate 1.922 1.945 scale\n",
          "-818.0 -571.0 translate 1.922 1.945 scale\n"}},
    };
    for (const Row& row : rows)
        for (std::size_t k = 0; k < row.lines.size(); ++k)
            EXPECT_EQ(PlacementLine(row.options, row.filterType, static_cast<int>(k)), row.lines[k])
                << row.name << ", tile " << k;

    // Only the tile number modulo the number of tiles counts, whatever its sign.
    EXPECT_EQ(PlacementLine("Combination=2x2", 0, 7), k2x2[3]);
    EXPECT_EQ(PlacementLine("Combination=2x2", 0, -1), k2x2[3]);
    EXPECT_EQ(PlacementLine("Combination=3x3", 0, 9), "0.0 -1636.0 translate 2.884 2.917 scale\n");
}

TEST(PosterPlacement, EachMarginEntersItsOwnTerms) {
    // US Letter with left margin 18 and bottom margin 36.
    struct Row {
        int code;
        bool landscape;
        int tile;
        const char* line;
    } rows[] = {
        {2, false, 1, "-576.0 -720.0 translate 1.889 1.833 scale\n"},
        {2, true, 1, "-720.0 -1152.0 translate 1.889 1.833 scale\n"},
        {1, false, 0, "0.0 -1152.0 translate 1.186 1.460 scale\n"},
        {1, true, 1, "-576.0 0.0 translate 1.460 1.186 scale\n"},
    };
    for (const Row& row : rows) {
        const PosterGeometry g = {row.code, row.landscape, kFilterUnknown, 612.0f,
                                  792.0f,   18.0f,         36.0f};
        float x = 0, y = 0, sx = 0, sy = 0;
        vCreateOffsetWithPosterFor(g, &x, &y, &sx, &sy, row.tile);
        char line[128];
        std::snprintf(line, sizeof line, "%.1f %.1f translate %.03f %.03f scale\n",
                      static_cast<double>(x), static_cast<double>(y), static_cast<double>(sx),
                      static_cast<double>(sy));
        EXPECT_STREQ(line, row.line)
            << "code " << row.code << (row.landscape ? " landscape" : " portrait");
    }
}

TEST(PosterPlacement, WholePageFillsTheImageableArea) {
    for (
        const char* options :
        {"Combination=2x2",
         "Combination=1x2 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2"}) {
        Options o(options);
        PosterGeometry g{};
        vReadPosterGeometry(passtest::Job(o), &g);
        float x = 1, y = 1, sx = 0, sy = 0;
        vCreateOffsetWholePagePoster(g, &x, &y, &sx, &sy);
        EXPECT_FLOAT_EQ(sx, 595.0f / 619.0f) << options;
        EXPECT_FLOAT_EQ(sy, 842.0f / 866.0f) << options;
        EXPECT_EQ(x, 0.0f) << options;
        // On the sheet turned for a landscape page the page's height runs along the
        // sheet's width.
        EXPECT_EQ(y, g.landscapeLike ? -571.0f : 0.0f) << options;
    }
}

// Both frames go into one stream, the second with unequal margins: 18 + 0.24, 36 + 0.24, 612 - 36
// - 0.48 = 575.52 and 792 - 72 - 0.48 = 719.52.
TEST(PosterPlacement, CutLineFrame) {
    char* bytes = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    vWriteFramePoster(out, 595.0f, 842.0f, 12.0f, 12.0f);
    vWriteFramePoster(out, 612.0f, 792.0f, 18.0f, 36.0f);
    // The buffer and size of open_memstream are valid only after a flush or close, so the stream
    // is closed before they are read. The buffer then belongs to the caller, who frees it after
    // copying.
    std::fclose(out);
    std::string text(bytes, size);
    std::free(bytes);
    EXPECT_EQ(text, kCutLines +
                        "gsave\n[2.5 2.5] 0 setdash\n0.12 setlinewidth 0 setgray newpath\n"
                        "18.24 36.24 575.52 719.52 ESPrs\ngrestore\n");
}

// ---------------------------------------------------------------------------------
// The pass.

TEST(PosterPass, OnePageTwoByTwoWholeJob) {
    Result r = RunPass(Doc(1), "Combination=2x2");
    ASSERT_EQ(r.status, kSecondPassOk);
    EXPECT_EQ(r.out, Header(1) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                         Tiles2x2(1, 1) + kBack + Trailer(1));
}

TEST(PosterPass, TurnClipAndHookByOrientation) {
    struct Row {
        const char* name;
        std::string options;
        int tiles;
        bool turned;
        bool landscape;
    } rows[] = {
        {"1x2 portrait lies across the sheets", "Combination=1x2", 2, true, false},
        {"1x2 landscape does not",
         "Combination=1x2 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2",
         2, false, true},
        {"2x2 landscape is turned",
         "Combination=2x2 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2",
         4, true, true},
        {"2x2 reverse landscape too",
         "Combination=2x2 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=4",
         4, true, true},
        {"2x2 reverse portrait is not",
         "Combination=2x2 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=3",
         4, false, false},
        {"3x3 portrait", "Combination=3x3", 9, false, false},
        {"4x4 landscape",
         "Combination=4x4 com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2",
         16, true, true},
    };
    for (const Row& row : rows) {
        Result r = RunPass(Doc(1), row.options);
        EXPECT_EQ(Count(r.out, "ESPshowpage\n"), static_cast<std::size_t>(row.tiles)) << row.name;
        EXPECT_EQ(Count(r.out, "userdict/ESPsave save put\n" + kShift + kTurn),
                  row.turned ? static_cast<std::size_t>(row.tiles) : 0u)
            << row.name;
        EXPECT_EQ(Count(r.out, row.landscape ? kClipLandscape : kClip),
                  static_cast<std::size_t>(row.tiles))
            << row.name;
        EXPECT_EQ(Count(r.out, "body 1\nshowpage\nuserdict /ESPsave get restore\n" +
                                   (row.landscape ? kHookLandscape : kHook) + "ESPshowpage\n"),
                  static_cast<std::size_t>(row.tiles))
            << row.name;
    }
}

TEST(PosterPass, CutLinesEndEveryTile) {
    Result r = RunPass(Doc(1), "Combination=2x2 QXBorderLine=true");
    std::string want;
    for (int k = 0; k < 4; ++k)
        want += Sheet(1, k + 1, kShift + k2x2[k] + kClip, kHook + kCutLines + "ESPshowpage\n");
    EXPECT_EQ(r.out, Header(1) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards + want +
                         kBack + Trailer(1));
    EXPECT_EQ(RunPass(Doc(1), "Combination=2x2 QXBorderLine=false").out.find("setdash"),
              std::string::npos);
}

TEST(PosterPass, Rotate180PlacesTilesAsWithout) {
    // The turn is in the page body (the first pass's operator); the tiles make up a
    // poster of the turned page instead of n x n unenlarged copies.
    for (const char* poster : {"Combination=1x2", "Combination=2x2", "Combination=3x3"}) {
        // The output has to be equal byte for byte to that of a run without the option, so nothing
        // about the turn may show up in the placement, the clip or the hook.
        Result turned = RunPass(Doc(1), std::string(poster) + " Rotate180=true");
        EXPECT_EQ(turned.out, RunPass(Doc(1), poster).out) << poster;
        EXPECT_EQ(turned.out.find("1.000 1.000 scale"), std::string::npos) << poster;
    }
}

TEST(PosterPass, InterleaveSheets) {
    const std::string tray = Tray(2) + kPlain;
    Result printed = RunPass(
        Doc(1), "Combination=2x2 OHPInterleave=true OHPInterOption=PrintedSingle OHPOpTray=Tray4");
    std::string want;
    for (int k = 0; k < 4; ++k)
        want += Tile2x2(1, k + 1, k) + tray + Tile2x2(1, k + 1, k) + kTrayDefault;
    EXPECT_EQ(printed.out, Header(1) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                               want + kBack + Trailer(1));

    Result blank = RunPass(
        Doc(2), "Combination=2x2 OHPInterleave=true OHPInterOption=BlankPrinter OHPOpTray=Tray4");
    std::string wantBlank;
    for (int page = 1; page <= 2; ++page)
        for (int k = 0; k < 4; ++k)
            wantBlank += Tile2x2(page, (page - 1) * 4 + k + 1, k) + tray + kBlank + kTrayDefault;
    EXPECT_EQ(blank.out, Header(2) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                             wantBlank + kBack + Trailer(2));
}

TEST(PosterPass, PagesCommentCountsDocumentPages) {
    Result r = RunPass(Doc(2), "Combination=2x2");
    EXPECT_EQ(r.out, Header(2) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                         Tiles2x2(1, 1) + Tiles2x2(2, 5) + kBack + Trailer(2));

    // With an N-up count the slots run to whole output pages; a slot without a page
    // gets its tiles without a body (and, as no body advances the tile number, all
    // at the tile where the next page would start).
    Result nup = RunPass(Doc(3),
                         "Combination=2x2 com.apple.print.PrintSettings.PMLayoutRows..n.=1 "
                         "com.apple.print.PrintSettings.PMLayoutColumns..n.=2");
    std::string empty;
    for (int k = 0; k < 4; ++k) empty += Tile2x2(0, 13 + k, 0);
    EXPECT_EQ(nup.out, Header(2) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                           Tiles2x2(1, 1) + Tiles2x2(2, 5) + Tiles2x2(3, 9) + empty + kBack +
                           Trailer(3));
}

TEST(PosterPass, FrontCovers) {
    // A blank cover of a two-sided job is one whole sheet.
    Result blank = RunPass(Doc(1),
                           "Combination=2x2 FrontCoverPage=true FrontCoverOption=BlankPrinter "
                           "QXDuplex=Duplex Binding=LongEdge");
    EXPECT_EQ(blank.out, Header(1) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                             kTrayDefault + kPlain + kBlank + kBlank + kTrayDefault +
                             Tiles2x2(1, 1) + kBack + Trailer(1));

    // A printed cover shows its page whole, from the cover tray; the tiles of the
    // first body page start at the top left.
    Result single = RunPass(Doc(2),
                            "Combination=2x2 FrontCoverPage=true FrontCoverOption=PrintedSingle "
                            "FrontCoverTray=Tray2");
    EXPECT_EQ(single.out, Header(2) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                              Tray(0) + kPlain + kOneSided + Sheet(1, 1, kWhole) + kTrayDefault +
                              kOneSided + Tiles2x2(2, 2) + kBack + Trailer(2));

    Result twoSided =
        RunPass(Doc(3), "Combination=2x2 FrontCoverPage=true FrontCoverOption=PrintedDouble");
    EXPECT_EQ(twoSided.out, Header(3) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                                kTrayDefault + kPlain + kTwoSided + Sheet(1, 1, kWhole) +
                                Sheet(2, 2, kWhole) + kTrayDefault + kOneSided + Tiles2x2(3, 3) +
                                kBack + Trailer(3));

    // A cover page carries no cut lines, and a landscape one is turned with the tiles.
    Result framed = RunPass(
        Doc(2),
        "Combination=2x2 QXBorderLine=true FrontCoverPage=true "
        "FrontCoverOption=PrintedSingle com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.=2");
    const std::string wholeLandscape =
        kShift + kTurn + "0.0 -571.0 translate 0.961 0.972 scale\n" + kClipLandscape;
    EXPECT_NE(
        framed.out.find(kOneSided + Sheet(1, 1, wholeLandscape, kHookLandscape + "ESPshowpage\n") +
                        kTrayDefault),
        std::string::npos)
        << framed.out;
    EXPECT_EQ(Count(framed.out, kCutLines), 4u) << "the four tiles of the body page";
}

TEST(PosterPass, BackCovers) {
    // The last page is the cover, shown whole; the body ends before it.
    Result single = RunPass(Doc(3),
                            "Combination=2x2 BackCoverPage=true BackCoverOption=PrintedSingle "
                            "BackCoverTray=Tray3");
    EXPECT_EQ(single.out, Header(3) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                              Tiles2x2(1, 1) + Tiles2x2(2, 5) + Tray(1) + kPlain + kOneSided +
                              Sheet(3, 9, kWhole) + kTrayDefault + kOneSided + kBack + Trailer(3));

    Result twoSided = RunPass(Doc(3),
                              "Combination=2x2 BackCoverPage=true BackCoverOption=PrintedDouble "
                              "QXDuplex=Duplex Binding=LongEdge");
    EXPECT_EQ(twoSided.out, Header(3) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                                Tiles2x2(1, 1) + kTrayDefault + kPlain + kTwoSided +
                                Sheet(2, 5, kWhole) + Sheet(3, 6, kWhole) + kTrayDefault +
                                kTwoSided + kBack + Trailer(3));

    // A page total larger than the document leaves the cover's side blank; a smaller
    // one ends the body early and takes the cover from the last page it counts.
    const std::string total = " com.apple.print.PrintSettings.PMTotalBeginPages..n.=";
    Result more = RunPass(
        Doc(2), "Combination=2x2 BackCoverPage=true BackCoverOption=PrintedSingle" + total + "3");
    EXPECT_NE(more.out.find(Tiles2x2(1, 1) + Tiles2x2(2, 5) + kTrayDefault + kPlain + kOneSided +
                            Sheet(0, 9, kWhole) + kTrayDefault),
              std::string::npos)
        << more.out;
    Result fewer = RunPass(
        Doc(3), "Combination=2x2 BackCoverPage=true BackCoverOption=PrintedSingle" + total + "2");
    EXPECT_NE(fewer.out.find(kSetupTail + passtest::kSheetGuards + Tiles2x2(1, 1) + kTrayDefault +
                             kPlain + kOneSided + Sheet(2, 5, kWhole) + kTrayDefault),
              std::string::npos)
        << fewer.out;
    EXPECT_EQ(fewer.out.find("body 3"), std::string::npos);
}

TEST(PosterPass, BackCoverOfATwoSidedJobStartsASheet) {
    // The sides of the body are its tiles: one page of 3x3 ends on a front side, one
    // of 2x2 on a back side, whatever the number of document pages.
    const std::string cover =
        " BackCoverPage=true BackCoverOption=BlankPrinter QXDuplex=Duplex Binding=ShortEdge";
    // A blank two-sided cover is two empty sides. Ending the string with kBack shows that nothing
    // is printed after the cover.
    const std::string sheet = kTrayDefault + kPlain + kBlank + kBlank + kTrayDefault + kBack;
    // Padding depends on whether pages times tiles is odd: 1 * 9 = 9 ends on a front and needs one
    // blank side, while 2 * 9 = 18, 1 * 4, 3 * 4 and 1 * 2 end on a back and need none.
    struct Row {
        const char* poster;
        int pages;
        bool padded;
    } rows[] = {
        {"Combination=3x3", 1, true},  {"Combination=3x3", 2, false}, {"Combination=2x2", 1, false},
        {"Combination=2x2", 3, false}, {"Combination=1x2", 1, false},
    };
    for (const Row& row : rows) {
        Result r = RunPass(Doc(row.pages), row.poster + cover);
        // Starting at the last tile's ESPshowpage ties the optional blank to the exact spot
        // between body and cover; the count below then rules out blanks elsewhere, 2 for the cover
        // and 1 for the padding.
        const std::string end = "ESPshowpage\n" + std::string(row.padded ? kBlank : "") + sheet;
        EXPECT_NE(r.out.find(end), std::string::npos)
            << row.poster << ", " << row.pages << " pages";
        EXPECT_EQ(Count(r.out, kBlank), row.padded ? 3u : 2u)
            << row.poster << ", " << row.pages << " pages";
    }
}

// Covers that use up the document leave nothing to tile (one page for two-sided
// covers at both ends is in tests/secondpass/layouts_table_test.cpp).
TEST(PosterPass, CoversThatUseUpTheDocumentLeaveNoTiles) {
    // Two pages, one-sided covers on both ends: each page once, no tiles.
    Result two = RunPass(Doc(2),
                         "Combination=3x3 FrontCoverPage=true FrontCoverOption=PrintedSingle "
                         "BackCoverPage=true BackCoverOption=PrintedSingle");
    EXPECT_EQ(Count(two.out, "body 1\n"), 1u);
    EXPECT_EQ(Count(two.out, "body 2\n"), 1u);
    EXPECT_EQ(Count(two.out, "ESPshowpage\n"), 2u);

    // An empty document prints no cover pages and no tiles, whichever end the
    // printed cover is at.
    for (const char* cover : {"FrontCoverPage=true FrontCoverOption=PrintedSingle",
                              "BackCoverPage=true BackCoverOption=PrintedSingle",
                              "BackCoverPage=true BackCoverOption=PrintedDouble"}) {
        Result none = RunPass(Doc(0), std::string("Combination=2x2 ") + cover);
        EXPECT_EQ(none.out, Header(0) + kProcs + kProlog + kSetupTail + passtest::kSheetGuards +
                                kBack + Trailer(0))
            << cover;
    }
}

}  // namespace

// Collated copies of a poster are whole posters one after the other; in a two-sided
// job each starts a sheet of its own. Uncollated copies are left to the printer.
TEST(PosterPass, CollatedCopiesAreWholePosters) {
    struct Row {
        std::string options;
        int pages;
        std::size_t blanks;  // blank sides in the whole job
        std::size_t tiles;   // tiles with a page body
    } rows[] = {
        {"Combination=2x2 copies=2 collate=true", 1, 0, 8},
        {"Combination=2x2 copies=2", 1, 0, 4},
        // A printed front cover and nine tiles after it in a two-sided job: the
        // first set's body ends on a front side and gets its blank back.
        {"Combination=3x3 FrontCoverPage=true FrontCoverOption=PrintedSingle QXDuplex=Duplex "
         "Binding=LongEdge copies=2 collate=true",
         2, 1, 20},
    };
    const std::string blank = Lines(EMPTY_PAGE_WITH_NUP);
    for (const Row& row : rows) {
        const Result r = RunPass(Doc(row.pages), row.options);
        ASSERT_EQ(r.status, kSecondPassOk) << row.options;
        EXPECT_EQ(Count(r.out, blank), row.blanks) << row.options;
        EXPECT_EQ(Count(r.out, "body "), row.tiles) << row.options;
    }
}
