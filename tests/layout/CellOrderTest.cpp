// Cell orders of the N-up layouts: the rows every reader of the layouts quotes, and
// the shape every table must have (each cell once, mirrored tables turned by 180
// degrees).
#include "PSUtilNup.h"

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

// Copies just the used part of the array, columns * rows entries: 6 for a 3 by 2 grid, 16 for a 4
// by 4 one.
std::vector<int> Xs(const CellOrder& t) { return {t.x, t.x + t.columns * t.rows}; }
std::vector<int> Ys(const CellOrder& t) { return {t.y, t.y + t.columns * t.rows}; }

// Entry k of x and y gives the 1-based column and row of page k + 1. For iConv4upZ, x {1, 2, 1, 2}
// with y {2, 2, 1, 1} puts page 1 top left, page 2 top right, page 3 bottom left and page 4 bottom
// right.
struct QuotedRow {
    const char* name;
    NupGrid grid;
    NupDirection direction;
    bool mirrored;
    std::vector<int> x;  // empty: not quoted
    std::vector<int> y;
};

// Columns run right to left within each row. Paired with a y that starts at 1, the first page
// lands in the bottom right cell.
const std::vector<int> kR180_16upZ_X = {4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1};

// clang-format off
const QuotedRow kQuoted[] = {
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

class QuotedCellOrder : public ::testing::TestWithParam<QuotedRow> {};

TEST_P(QuotedCellOrder, MatchesTheQuotedRow) {
    const QuotedRow& row = GetParam();
    const CellOrder& t = stCellOrder(row.grid, row.direction, row.mirrored);
    if (!row.x.empty()) {
        EXPECT_EQ(Xs(t), row.x) << row.name << "_X";
    }
    if (!row.y.empty()) {
        EXPECT_EQ(Ys(t), row.y) << row.name << "_Y";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, QuotedCellOrder, ::testing::ValuesIn(kQuoted), CaseName());

// The size each grid must report, columns first: kGrid6up is 3 across and 2 high, kGrid6upLand 2
// across and 3 high.
struct GridShape {
    NupGrid grid;
    int columns;
    int rows;
};
const GridShape kShapes[] = {{kGrid2up, 2, 1},     {kGrid4up, 2, 2}, {kGrid6up, 3, 2},
                             {kGrid6upLand, 2, 3}, {kGrid9up, 3, 3}, {kGrid16up, 4, 4}};
const NupDirection kDirections[] = {kDirZ, kDirRZ, kDirN, kDirRN};

TEST(CellOrderShape, EveryTableFillsEachCellOnceAndNothingBeyond) {
    for (const GridShape& shape : kShapes) {
        for (NupDirection d : kDirections) {
            for (bool mirrored : {false, true}) {
                const CellOrder& t = stCellOrder(shape.grid, d, mirrored);
                SCOPED_TRACE(testing::Message() << "grid " << shape.grid << " direction " << d
                                                << " mirrored " << mirrored);
                // The sizes are asserted rather than expected because they bound the loops below;
                // a wrong size would send those loops to the wrong entries.
                ASSERT_EQ(t.columns, shape.columns);
                ASSERT_EQ(t.rows, shape.rows);
                // Duplicates collapse in the set. With every coordinate in range, a set as large
                // as columns * rows proves that each cell is used exactly once; a 2 by 2 table
                // that repeated a cell would leave only 3 pairs.
                std::set<std::pair<int, int>> cells;
                for (int k = 0; k < t.columns * t.rows; ++k) {
                    EXPECT_GE(t.x[k], 1);
                    EXPECT_LE(t.x[k], t.columns);
                    EXPECT_GE(t.y[k], 1);
                    EXPECT_LE(t.y[k], t.rows);
                    cells.insert({t.x[k], t.y[k]});
                }
                EXPECT_EQ(cells.size(), static_cast<std::size_t>(t.columns * t.rows));
                // Slots past the last page must hold 0, which is no valid 1-based position. The 4
                // by 4 grid uses all 16 slots, so this loop does not run for it.
                for (int k = t.columns * t.rows; k < 16; ++k) {
                    EXPECT_EQ(t.x[k], 0);
                    EXPECT_EQ(t.y[k], 0);
                }
            }
        }
    }
}

// The first page of every upright table starts in the top row (rows count from the
// bottom), on the left for Z and N, on the right for RZ and RN; Z and RZ fill a row
// before moving down, N and RN a column before moving across.
TEST(CellOrderShape, UprightTablesStartTopAndFillAlongTheirDirection) {
    for (const GridShape& shape : kShapes) {
        for (NupDirection d : kDirections) {
            const CellOrder& t = stCellOrder(shape.grid, d, false);
            SCOPED_TRACE(testing::Message() << "grid " << shape.grid << " direction " << d);
            const bool fromRight = d == kDirRZ || d == kDirRN;
            EXPECT_EQ(t.x[0], fromRight ? t.columns : 1);
            EXPECT_EQ(t.y[0], t.rows);
            const bool byRow = d == kDirZ || d == kDirRZ;
            // Length of the first row or column, the only stretch checked here. For kGrid6up, Z
            // gives 3, so pages 2 and 3 must stay in row 2; N gives 2, so page 2 must stay in
            // column 1. A run of 1, as for kGrid2up with N, leaves nothing to compare.
            const int run = byRow ? t.columns : t.rows;
            for (int k = 1; k < run; ++k) {
                if (byRow) {
                    EXPECT_EQ(t.y[k], t.rows) << "k " << k;
                } else {
                    EXPECT_EQ(t.x[k], t.x[0]) << "k " << k;
                }
            }
        }
    }
}

TEST(CellOrderShape, MirroredTablesAreTheUprightOnesTurnedBy180Degrees) {
    for (const GridShape& shape : kShapes) {
        for (NupDirection d : kDirections) {
            const CellOrder& up = stCellOrder(shape.grid, d, false);
            const CellOrder& turned = stCellOrder(shape.grid, d, true);
            for (int k = 0; k < up.columns * up.rows; ++k) {
                // A half turn maps column x to columns + 1 - x, and rows likewise. For kGrid6up
                // with N, x {1, 1, 2, 2, 3, 3} becomes {3, 3, 2, 2, 1, 1} and y {2, 1, 2, 1, 2, 1}
                // becomes {1, 2, 1, 2, 1, 2}, which agrees with the quoted iR180Conv6upN row.
                EXPECT_EQ(turned.x[k], up.columns + 1 - up.x[k]) << shape.grid << "/" << d;
                EXPECT_EQ(turned.y[k], up.rows + 1 - up.y[k]) << shape.grid << "/" << d;
            }
        }
    }
}

// Each call has one argument out of range and the other valid, so both bounds are tested
// separately. A zero size makes a loop over columns * rows do nothing.
TEST(CellOrderShape, OutOfRangeGridOrDirectionGivesAnEmptyTable) {
    EXPECT_EQ(stCellOrder(kGridCount, kDirZ, false).columns, 0);
    EXPECT_EQ(stCellOrder(kGrid4up, kDirCount, true).rows, 0);
}

// Only 3, 5 and 6 select something other than Z. Codes 0, 7 and -3 check that values outside 1 to
// 6 also fall back to Z.
TEST(NupDirectionCode, OptionCodesPickTheirTables) {
    const std::pair<int, NupDirection> rows[] = {{1, kDirZ}, {2, kDirZ}, {3, kDirRZ},
                                                 {4, kDirZ}, {5, kDirN}, {6, kDirRN},
                                                 {0, kDirZ}, {7, kDirZ}, {-3, kDirZ}};
    for (const auto& [code, direction] : rows)
        EXPECT_EQ(eNupDirection(code), direction) << "code " << code;
}

}  // namespace
