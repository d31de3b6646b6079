// Cell orders of the N-up layouts: rows of the tables as docs/layouts.md gives them, and
// the placements a whole sheet's positions get, in order, for every grid (mirrored
// for a job turned by 180 degrees).
#include "PSUtilNup.h"

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Copies the first columns * rows entries of the table's x list, one per sheet position. Entries
// are 1-based columns counted from the left, so the 4-up Z table gives {1, 2, 1, 2}. A table with
// zero columns or rows gives an empty vector without reading an entry.
std::vector<int> Xs(const CellOrder& t) { return {t.x, t.x + t.columns * t.rows}; }
// Rows are 1-based too, but counted from the bottom: the 4-up Z table holds {2, 2, 1, 1}, so its
// first two positions lie in the upper row.
std::vector<int> Ys(const CellOrder& t) { return {t.y, t.y + t.columns * t.rows}; }

// One expected table: grid, direction and mirrored are the lookup's arguments, x and y the lists
// it must hold. x[i] and y[i] together name the cell of position i; in iConv6upN, position 1 has x
// 1 and y 1, the bottom left cell, directly below position 0.
struct DocumentedRow {
    const char* name;
    NupGrid grid;
    NupDirection direction;
    // Mirroring reverses both axes: x becomes columns + 1 - x and y becomes rows + 1 - y. For 4-up
    // Z, {1, 2, 1, 2} and {2, 2, 1, 1} turn into {2, 1, 2, 1} and {1, 1, 2, 2}, so position 0
    // moves from the top left cell to the bottom right one.
    bool mirrored;
    std::vector<int> x;  // empty: not checked
    // Empty again means not checked, as in iConv16upRN and iR180Conv2upZ.
    std::vector<int> y;
};

// Four runs from column 4 down to column 1, one per row: the plain Z order with x replaced by 5 -
// x. It has to be defined before kDocumented, whose iR180Conv16upZ row copies it while being
// initialised.
const std::vector<int> kR180_16upZ_X = {4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1};

// clang-format off
const DocumentedRow kDocumented[] = {
    {"iConv4upZ", kGrid4up, kDirZ, false, {1, 2, 1, 2}, {2, 2, 1, 1}},
    {"iConv6upN", kGrid6up, kDirN, false, {1, 1, 2, 2, 3, 3}, {2, 1, 2, 1, 2, 1}},
    {"iConv6upLandRZ", kGrid6upLand, kDirRZ, false, {2, 1, 2, 1, 2, 1}, {3, 3, 2, 2, 1, 1}},
    {"iConv16upRN", kGrid16up, kDirRN, false,
     {4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}, {}},
    {"iConv2upZ", kGrid2up, kDirZ, false, {1, 2}, {1, 1}},
    {"iConv2upN", kGrid2up, kDirN, false, {1, 2}, {1, 1}},
    {"iConv2upRZ", kGrid2up, kDirRZ, false, {2, 1}, {1, 1}},
    {"iConv2upRN", kGrid2up, kDirRN, false, {2, 1}, {1, 1}},
    {"iR180Conv4upZ", kGrid4up, kDirZ, true, {2, 1, 2, 1}, {1, 1, 2, 2}},
    {"iR180Conv2upZ", kGrid2up, kDirZ, true, {2, 1}, {}},
    {"iR180Conv6upN", kGrid6up, kDirN, true, {3, 3, 2, 2, 1, 1}, {1, 2, 1, 2, 1, 2}},
    {"iR180Conv16upZ", kGrid16up, kDirZ, true, kR180_16upZ_X,
     {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}},
};
// clang-format on

class DocumentedCellOrder : public ::testing::TestWithParam<DocumentedRow> {};

// Looks the table up directly, with no paper size or margins involved, and compares the two lists
// separately, so a wrong x list does not hide a wrong y list.
TEST_P(DocumentedCellOrder, MatchesTheDocumentedRow) {
    const DocumentedRow& row = GetParam();
    const CellOrder& t = stCellOrder(row.grid, row.direction, row.mirrored);
    if (!row.x.empty()) {
        // Vector equality includes the length, so this also checks that columns * rows equals the
        // number of cells listed in the row.
        EXPECT_EQ(Xs(t), row.x) << row.name << "_X";
    }
    if (!row.y.empty()) {
        EXPECT_EQ(Ys(t), row.y) << row.name << "_Y";
    }
}

// CaseName turns each row's name into the suffix of its test's name, so names must be unique
// within the table and use only letters, digits and underscores, or GoogleTest rejects them at
// registration.
INSTANTIATE_TEST_SUITE_P(Rows, DocumentedCellOrder, ::testing::ValuesIn(kDocumented), CaseName());

// The placements a sheet's cells get, position by position: each row is the lines the
// second pass writes for positions 0, 1, ... of one sheet (A4, margins 12), read as the
// order of the cells: Z fills a row from the left and then moves down, RZ from the
// right, N fills a column from the top and moves right, RN moves left; a job turned
// by 180 degrees fills the cells in the mirrored order.
struct SheetRow {
    const char* name;
    int nup;
    // Codes 1, 3, 5 and 6 stand for Z, RZ, N and RN; NupDirectionCode below checks that mapping.
    int direction;    // the option code
    // For 6-up this also changes the grid: 6up_Z has three columns and two rows, 6up_Z_landscape
    // two columns and three rows.
    int orientation;  // 1 portrait, 2 landscape
    bool turned;
    // lines[i] belongs to position i and must match PlacementText to the character, trailing
    // newline included.
    std::vector<std::string> lines;
};

// clang-format off
const SheetRow kSheets[] = {
    {"4up_Z", 4, 1, 1, false, {
        "0.0 404.2 translate 0.480 0.480 scale\n",
        "285.6 404.2 translate 0.480 0.480 scale\n",
        "0.0 0.0 translate 0.480 0.480 scale\n",
        "285.6 0.0 translate 0.480 0.480 scale\n",
    }},
    {"4up_RZ", 4, 3, 1, false, {
        "285.6 404.2 translate 0.480 0.480 scale\n",
        "0.0 404.2 translate 0.480 0.480 scale\n",
        "285.6 0.0 translate 0.480 0.480 scale\n",
        "0.0 0.0 translate 0.480 0.480 scale\n",
    }},
    {"4up_N", 4, 5, 1, false, {
        "0.0 404.2 translate 0.480 0.480 scale\n",
        "0.0 0.0 translate 0.480 0.480 scale\n",
        "285.6 404.2 translate 0.480 0.480 scale\n",
        "285.6 0.0 translate 0.480 0.480 scale\n",
    }},
    {"4up_RN", 4, 6, 1, false, {
        "285.6 404.2 translate 0.480 0.480 scale\n",
        "285.6 0.0 translate 0.480 0.480 scale\n",
        "0.0 404.2 translate 0.480 0.480 scale\n",
        "0.0 0.0 translate 0.480 0.480 scale\n",
    }},
    {"4up_Z_turned", 4, 1, 1, true, {
        "285.6 0.0 translate 0.480 0.480 scale\n",
        "0.0 0.0 translate 0.480 0.480 scale\n",
        "285.6 404.2 translate 0.480 0.480 scale\n",
        "0.0 404.2 translate 0.480 0.480 scale\n",
    }},
    {"4up_RN_turned", 4, 6, 1, true, {
        "0.0 0.0 translate 0.480 0.480 scale\n",
        "0.0 404.2 translate 0.480 0.480 scale\n",
        "285.6 0.0 translate 0.480 0.480 scale\n",
        "285.6 404.2 translate 0.480 0.480 scale\n",
    }},
    {"6up_Z", 6, 1, 1, false, {
        "110.6 281.5 translate 0.339 0.339 scale\n",
        "309.5 281.5 translate 0.339 0.339 scale\n",
        "508.5 281.5 translate 0.339 0.339 scale\n",
        "110.6 0.0 translate 0.339 0.339 scale\n",
        "309.5 0.0 translate 0.339 0.339 scale\n",
        "508.5 0.0 translate 0.339 0.339 scale\n",
    }},
    {"6up_N", 6, 5, 1, false, {
        "110.6 281.5 translate 0.339 0.339 scale\n",
        "110.6 0.0 translate 0.339 0.339 scale\n",
        "309.5 281.5 translate 0.339 0.339 scale\n",
        "309.5 0.0 translate 0.339 0.339 scale\n",
        "508.5 281.5 translate 0.339 0.339 scale\n",
        "508.5 0.0 translate 0.339 0.339 scale\n",
    }},
    {"6up_Z_turned", 6, 1, 1, true, {
        "508.5 0.0 translate 0.339 0.339 scale\n",
        "309.5 0.0 translate 0.339 0.339 scale\n",
        "110.6 0.0 translate 0.339 0.339 scale\n",
        "508.5 281.5 translate 0.339 0.339 scale\n",
        "309.5 281.5 translate 0.339 0.339 scale\n",
        "110.6 281.5 translate 0.339 0.339 scale\n",
    }},
    {"6up_Z_landscape", 6, 1, 2, false, {
        "0.0 508.5 translate 0.339 0.339 scale\n",
        "281.5 508.5 translate 0.339 0.339 scale\n",
        "0.0 309.5 translate 0.339 0.339 scale\n",
        "281.5 309.5 translate 0.339 0.339 scale\n",
        "0.0 110.6 translate 0.339 0.339 scale\n",
        "281.5 110.6 translate 0.339 0.339 scale\n",
    }},
    {"9up_Z", 9, 1, 1, false, {
        "0.0 538.9 translate 0.320 0.320 scale\n",
        "190.4 538.9 translate 0.320 0.320 scale\n",
        "380.8 538.9 translate 0.320 0.320 scale\n",
        "0.0 269.4 translate 0.320 0.320 scale\n",
        "190.4 269.4 translate 0.320 0.320 scale\n",
        "380.8 269.4 translate 0.320 0.320 scale\n",
        "0.0 0.0 translate 0.320 0.320 scale\n",
        "190.4 0.0 translate 0.320 0.320 scale\n",
        "380.8 0.0 translate 0.320 0.320 scale\n",
    }},
    {"9up_RN_turned", 9, 6, 1, true, {
        "0.0 0.0 translate 0.320 0.320 scale\n",
        "0.0 269.4 translate 0.320 0.320 scale\n",
        "0.0 538.9 translate 0.320 0.320 scale\n",
        "190.4 0.0 translate 0.320 0.320 scale\n",
        "190.4 269.4 translate 0.320 0.320 scale\n",
        "190.4 538.9 translate 0.320 0.320 scale\n",
        "380.8 0.0 translate 0.320 0.320 scale\n",
        "380.8 269.4 translate 0.320 0.320 scale\n",
        "380.8 538.9 translate 0.320 0.320 scale\n",
    }},
    {"16up_Z", 16, 1, 1, false, {
        "0.0 606.2 translate 0.240 0.240 scale\n",
        "142.8 606.2 translate 0.240 0.240 scale\n",
        "285.6 606.2 translate 0.240 0.240 scale\n",
        "428.4 606.2 translate 0.240 0.240 scale\n",
        "0.0 404.2 translate 0.240 0.240 scale\n",
        "142.8 404.2 translate 0.240 0.240 scale\n",
        "285.6 404.2 translate 0.240 0.240 scale\n",
        "428.4 404.2 translate 0.240 0.240 scale\n",
        "0.0 202.1 translate 0.240 0.240 scale\n",
        "142.8 202.1 translate 0.240 0.240 scale\n",
        "285.6 202.1 translate 0.240 0.240 scale\n",
        "428.4 202.1 translate 0.240 0.240 scale\n",
        "0.0 0.0 translate 0.240 0.240 scale\n",
        "142.8 0.0 translate 0.240 0.240 scale\n",
        "285.6 0.0 translate 0.240 0.240 scale\n",
        "428.4 0.0 translate 0.240 0.240 scale\n",
    }},
    {"16up_RN", 16, 6, 1, false, {
        "428.4 606.2 translate 0.240 0.240 scale\n",
        "428.4 404.2 translate 0.240 0.240 scale\n",
        "428.4 202.1 translate 0.240 0.240 scale\n",
        "428.4 0.0 translate 0.240 0.240 scale\n",
        "285.6 606.2 translate 0.240 0.240 scale\n",
        "285.6 404.2 translate 0.240 0.240 scale\n",
        "285.6 202.1 translate 0.240 0.240 scale\n",
        "285.6 0.0 translate 0.240 0.240 scale\n",
        "142.8 606.2 translate 0.240 0.240 scale\n",
        "142.8 404.2 translate 0.240 0.240 scale\n",
        "142.8 202.1 translate 0.240 0.240 scale\n",
        "142.8 0.0 translate 0.240 0.240 scale\n",
        "0.0 606.2 translate 0.240 0.240 scale\n",
        "0.0 404.2 translate 0.240 0.240 scale\n",
        "0.0 202.1 translate 0.240 0.240 scale\n",
        "0.0 0.0 translate 0.240 0.240 scale\n",
    }},
    {"16up_Z_turned", 16, 1, 1, true, {
        "428.4 0.0 translate 0.240 0.240 scale\n",
        "285.6 0.0 translate 0.240 0.240 scale\n",
        "142.8 0.0 translate 0.240 0.240 scale\n",
        "0.0 0.0 translate 0.240 0.240 scale\n",
        "428.4 202.1 translate 0.240 0.240 scale\n",
        "285.6 202.1 translate 0.240 0.240 scale\n",
        "142.8 202.1 translate 0.240 0.240 scale\n",
        "0.0 202.1 translate 0.240 0.240 scale\n",
        "428.4 404.2 translate 0.240 0.240 scale\n",
        "285.6 404.2 translate 0.240 0.240 scale\n",
        "142.8 404.2 translate 0.240 0.240 scale\n",
        "0.0 404.2 translate 0.240 0.240 scale\n",
        "428.4 606.2 translate 0.240 0.240 scale\n",
        "285.6 606.2 translate 0.240 0.240 scale\n",
        "142.8 606.2 translate 0.240 0.240 scale\n",
        "0.0 606.2 translate 0.240 0.240 scale\n",
    }},
    {"2up_N_turned", 2, 5, 1, true, {
        "403.4 0.0 translate 0.678 0.678 scale\n",
        "0.0 0.0 translate 0.678 0.678 scale\n",
    }},
    {"2up_RZ_landscape", 2, 3, 2, false, {
        "1.1 0.0 translate 0.678 0.678 scale\n",
        "1.1 413.7 translate 0.678 0.678 scale\n",
    }},
};
// clang-format on

class SheetPlacements : public ::testing::TestWithParam<SheetRow> {};

// Computes the placement of each position and compares formatted text rather than floats, so
// differences that vanish at one decimal for the offsets or three for the scale do not fail the
// test.
TEST_P(SheetPlacements, FollowTheCellOrder) {
    const SheetRow& row = GetParam();
    // All rows share this paper and these margins. In the 4-up rows the cell steps are the paper
    // size times the printed scale: 595 * 0.480 = 285.6 across, and 842 * 0.480 = 404.16 up,
    // printed as 404.2.
    const NupJob job{row.nup, row.direction, row.orientation, 0, {595, 842}, {12, 12}};
    // Fatal, because the loop indexes lines up to nup - 1 and a shorter row would be read past its
    // end. A longer row would leave its extra lines uncompared.
    ASSERT_EQ(row.lines.size(), static_cast<std::size_t>(row.nup));
    for (int position = 0; position < row.nup; ++position) {
        // Declared inside the loop so that no result carries over from the previous position.
        float x = 0, y = 0, scale = 0;
        if (row.turned)
            vCreateOffsetWithNupR180For(job, &x, &y, &scale, position);
        else
            vCreateOffsetWithNupFor(job, &x, &y, &scale, position);
        // In 4up_RN_turned, position 0 expects offset 0.0 0.0 and position 1 expects 0.0 404.2: RN
        // starts at the top right and goes down, so its mirrored order starts at the bottom left
        // and goes up.
        EXPECT_EQ(PlacementText(x, y, scale), row.lines[static_cast<std::size_t>(position)])
            << "position " << position;
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetPlacements, ::testing::ValuesIn(kSheets), CaseName());

// Each call has one argument out of range and the other valid, so both checks are exercised
// separately. A zero extent makes columns * rows zero, which leaves a loop over the cells nothing
// to read.
TEST(CellOrderShape, OutOfRangeGridOrDirectionGivesAnEmptyTable) {
    EXPECT_EQ(stCellOrder(kGridCount, kDirZ, false).columns, 0);
    EXPECT_EQ(stCellOrder(kGrid4up, kDirCount, true).rows, 0);
}

// Codes 3, 5 and 6 have directions of their own; the other codes tried, including 0, 7 and the
// negative one, fall back to Z.
TEST(NupDirectionCode, OptionCodesPickTheirTables) {
    const std::pair<int, NupDirection> rows[] = {{1, kDirZ}, {2, kDirZ}, {3, kDirRZ},
                                                 {4, kDirZ}, {5, kDirN}, {6, kDirRN},
                                                 {0, kDirZ}, {7, kDirZ}, {-3, kDirZ}};
    // The expectation is not fatal, so one run reports every wrong code, and the message names it.
    for (const auto& [code, direction] : rows)
        EXPECT_EQ(eNupDirection(code), direction) << "code " << code;
}

}  // namespace
