// A host that converts documents itself asks the filter to place the pages: a job
// with several pages to a sheet or a frame is laid out by the filter's own cells,
// cell order and frames, whatever produced the document. Without the request the
// pages are taken as placed already (CUPS's pstops did it) and pass as they are.
#include "FilterRoot.h"
#include "FilterRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A document of `pages` pages from a producer the filter does not know, each page
// saying its number, as pstops writes a page (a page setup of its own, a showpage).
std::string Document(int pages) {
    std::string d =
        "%!PS-Adobe-3.0\n%%Creator: a producer of its own\n%%Pages: (atend)\n%%EndComments\n"
        "%%BeginProlog\n/P{pop}def\n%%EndProlog\n%%BeginSetup\n%%EndSetup\n";
    for (int i = 1; i <= pages; ++i) {
        const std::string n = std::to_string(i);
        d += "%%Page: " + n + " " + n + "\n%%BeginPageSetup\n%%EndPageSetup\n(page " + n +
             ") P\nshowpage\n";
    }
    return d + "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

#define LAYOUT(rows, cols)                                  \
    "com.apple.print.PrintSettings.PMLayoutRows..n.=" #rows \
    " com.apple.print.PrintSettings.PMLayoutColumns..n.=" #cols
#define FRAME(type)                                    \
    " com.apple.print.PrintSettings.PMBorder..b.=true" \
    " com.apple.print.PrintSettings.PMBorderType..n.=" #type
#define DIRECTION(code) " com.apple.print.PrintSettings.PMLayoutDirection..n.=" #code

// The cells on A4 with the printer's margins of 12 points: 4-up top left, top right,
// bottom left, bottom right; 2-up across the turned sheet, first then second.
const char k4upTL[] = "0.0 404.2 translate 0.480 0.480 scale";
const char k4upTR[] = "285.6 404.2 translate 0.480 0.480 scale";
const char k4upBL[] = "0.0 0.0 translate 0.480 0.480 scale";
const char k4upBR[] = "285.6 0.0 translate 0.480 0.480 scale";
const char k2upFirst[] = "0.0 1.1 translate 0.678 0.678 scale";
const char k2upSecond[] = "413.7 1.1 translate 0.678 0.678 scale";
const char kTurn[] = "0.0 818.0 translate -90 rotate";
// A 2-up double hairline frame, inner rectangle then outer one.
const char kFrame2upDouble[] =
    "gsave\n0.35 setlinewidth 0 setgray newpath\n6.30 6.30 582.40 829.40 ESPrs\n"
    "0.354 setlinewidth 0 setgray newpath\n3.30 3.30 588.40 835.40 ESPrs\ngrestore\n";
// A single thin frame around a page printed one to a sheet.
const char kFrameOneUpThin[] =
    "gsave\n0.50 setlinewidth 0 setgray newpath\n14.20 14.20 566.60 813.60 ESPrs\ngrestore\n";

struct PlaceCase {
    const char* what;
    const char* options;
    int pages;
    bool placePages;
    std::vector<std::string> placements;  // every "translate ... scale" line, in order
    int sheets;                           // output pages the filter ends (ESPshowpage)
    // The job's "%%Pages:" comments, header and trailer: the document's own count of
    // pages. The header sits behind the job's PJL lines, where the page index looks
    // for no header comments, so no layout rewrites it (as under CUPS).
    const char* pagesComments;
    const char* frame;  // the frame every page gets, or nullptr
    int turns;          // lines turning a 2-up or 6-up sheet
};

// clang-format off
const PlaceCase kCases[] = {
    {"4-up, five pages on two sheets, left to right and down", LAYOUT(2, 2), 5, true,
     {k4upTL, k4upTR, k4upBL, k4upBR, k4upTL}, 2, "%%Pages: (atend) %%Pages: 5", nullptr, 0},
    {"4-up turned over: the cells in the opposite order", LAYOUT(2, 2) " Rotate180=True", 4, true,
     {k4upBR, k4upBL, k4upTR, k4upTL}, 1, "%%Pages: (atend) %%Pages: 4", nullptr, 0},
    {"4-up down first, then to the right", LAYOUT(2, 2) DIRECTION(5), 4, true,
     {k4upTL, k4upBL, k4upTR, k4upBR}, 1, "%%Pages: (atend) %%Pages: 4", nullptr, 0},
    {"4-up right to left", LAYOUT(2, 2) DIRECTION(3), 4, true,
     {k4upTR, k4upTL, k4upBR, k4upBL}, 1, "%%Pages: (atend) %%Pages: 4", nullptr, 0},
    {"2-up with a double frame on turned sheets", LAYOUT(1, 2) FRAME(2), 3, true,
     {k2upFirst, k2upSecond, k2upFirst}, 2, "%%Pages: (atend) %%Pages: 3", kFrame2upDouble, 3},
    {"a frame alone: one page to a sheet, framed", FRAME(3), 3, true,
     {}, 3, "%%Pages: (atend) %%Pages: 3", kFrameOneUpThin, 0},
    {"one-up without a frame is not laid out", "", 3, true,
     {}, 0, "%%Pages: (atend) %%Pages: 3", nullptr, 0},
    {"without the request the pages are placed already", LAYOUT(2, 2) FRAME(3), 5, false,
     {}, 0, "%%Pages: (atend) %%Pages: 5", nullptr, 0},
};
// clang-format on

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& line, const char* part) {
    return line.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class FilterPlacesPages : public ::testing::Test {
protected:

    std::string Run(const PlaceCase& c, int* status) const {
        const std::string doc = Document(c.pages);
        FILE* in = fmemopen(const_cast<char*>(doc.data()), doc.size(), "rb");
        char* bytes = nullptr;
        std::size_t size = 0;
        FILE* out = open_memstream(&bytes, &size);
        FilterJobArguments args;
        args.options = c.options;
        FilterEnvironment env;
        env.ppdPath = EXAMPLES_DIR "/790.ppd";
        env.root = root_.path();
        env.placePages = c.placePages;
        *status = iRunFilterJob(args, in, out, env);
        std::fclose(in);
        std::fclose(out);
        std::string result(bytes != nullptr ? bytes : "", size);
        std::free(bytes);
        return result;
    }

    const librarytest::FilterRoot root_{"filter-places"};
};

TEST_F(FilterPlacesPages, CellsFramesAndSheets) {
    for (const PlaceCase& c : kCases) {
        int status = -1;
        const std::string out = Run(c, &status);
        ASSERT_EQ(status, 0) << c.what;
        std::vector<std::string> placements;
        int sheets = 0, turns = 0;
        std::string pagesComments;
        for (const std::string& line : Lines(out)) {
            if (Contains(line, " translate ") && Contains(line, " scale"))
                placements.push_back(line);
            if (line == "ESPshowpage") ++sheets;
            if (line == kTurn) ++turns;
            if (line.rfind("%%Pages:", 0) == 0)
                pagesComments += (pagesComments.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(placements, c.placements) << c.what;
        EXPECT_EQ(sheets, c.sheets) << c.what;
        EXPECT_EQ(turns, c.turns) << c.what;
        EXPECT_EQ(pagesComments, c.pagesComments) << c.what;
        // Every document page is printed once, whether placed or passed.
        for (int i = 1; i <= c.pages; ++i)
            EXPECT_EQ(Count(out, "(page " + std::to_string(i) + ") P\n"), 1) << c.what << " " << i;
        if (c.frame != nullptr) {
            EXPECT_EQ(Count(out, c.frame), c.pages) << c.what;
        } else {
            EXPECT_EQ(Count(out, "ESPrs\n"), 0) << c.what;
        }
    }
}

// A page turned over with N-up is turned inside its own cell, once per page.
TEST_F(FilterPlacesPages, PagesTurnedOverInTheirCells) {
    const PlaceCase& turned = kCases[1];
    int status = -1;
    const std::string out = Run(turned, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Count(out, "currentpagedevice /PageSize get aload pop translate 180 rotate\n"),
              turned.pages);
    EXPECT_EQ(Count(out, "<</BeginPage"), 0) << "the page device turns no whole sheet";
}

}  // namespace
