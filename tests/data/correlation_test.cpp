// Correlation between numeric fields.
#include "data/correlation.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvella::data {
namespace correlation_test_h5 {

using explore::NumberColumn;

// Correlation needs at least three shared rows and some spread in both columns. Of the shared
// rows, `up` and `sparse` both have numbers only in rows 0 and 2; the 9 lies past the end of `up`.
TEST(ExploreCorrelation, MatrixOfEveryPair) {
    const NumberColumn up = {1, 2, 3, 4};
    const NumberColumn down = {8, 6, 4, 2};
    const NumberColumn flat = {5, 5, 5, 5};
    const NumberColumn sparse = {1, std::nullopt, 3, std::nullopt, 9};  // two shared with `up`
    const auto m = explore::correlation_matrix({up, down, flat, sparse});
    ASSERT_EQ(m.size(), 4u);
    for (const auto& row : m) ASSERT_EQ(row.size(), 4u);
    ASSERT_TRUE(m[0][0]);
    EXPECT_NEAR(*m[0][0], 1.0, 1e-12);
    ASSERT_TRUE(m[0][1]);
    EXPECT_NEAR(*m[0][1], -1.0, 1e-12);
    // Compared as optionals without a tolerance, so the mirrored cell must hold the very same
    // number.
    EXPECT_EQ(m[1][0], m[0][1]);
    EXPECT_FALSE(m[2][2]) << "a constant column has no correlation, not even with itself";
    EXPECT_FALSE(m[0][2]);
    EXPECT_FALSE(m[0][3]) << "two shared numbers are too few";
    EXPECT_TRUE(m[3][3]) << "three numbers of its own";
}

// Only rows 0 to 2 pair up, so the 100 has no part. The deviations give 5 / sqrt(2 * 114/9), about
// 0.9934.
TEST(ExploreCorrelation, PairsUpToTheShorterColumn) {
    const NumberColumn a = {1, 2, 3, 100};
    const NumberColumn b = {2, 4, 7};
    const auto row = explore::correlation_row(a, {b});
    ASSERT_EQ(row.size(), 1u);
    ASSERT_TRUE(row[0]);
    EXPECT_NEAR(*row[0], 0.9933992677987828, 1e-12);
    EXPECT_TRUE(explore::correlation_matrix({}).empty());
}

// The matrix is computed over one triangle and mirrored: every cell must
// still be the very number the row of its column gives, in both halves.
TEST(ExploreCorrelation, MatrixHalvesAreTheRowsBitForBit) {
    std::vector<NumberColumn> columns;
    for (int c = 0; c < 5; ++c) {
        NumberColumn column;
        for (int r = 0; r < 17; ++r) {
            // The gap moves up one row per column, so two columns never lack a number in the same
            // row. Columns 0 and 1 lose five rows between them and still share 12 of 17.
            if ((r + c) % 6 == 0) {
                column.push_back(std::nullopt);
            } else {
                column.push_back(std::sin(0.7 * r * (c + 1)) * 1e3 + 0.1 * c * r * r);
            }
        }
        columns.push_back(std::move(column));
    }
    columns.push_back(NumberColumn(17, 2.5));  // constant: none everywhere
    const auto m = explore::correlation_matrix(columns);
    ASSERT_EQ(m.size(), columns.size());
    std::size_t valued = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto row = explore::correlation_row(columns[i], columns);
        ASSERT_EQ(m[i].size(), columns.size());
        for (std::size_t j = 0; j < columns.size(); ++j) {
            // Both presence checks are fatal, so the dereferences below are reached only when all
            // three cells hold a value.
            ASSERT_EQ(m[i][j].has_value(), row[j].has_value()) << i << "," << j;
            ASSERT_EQ(m[i][j].has_value(), m[j][i].has_value()) << i << "," << j;
            if (!row[j]) continue;
            ++valued;
            // Comparing bit patterns is stricter than comparing doubles: it would also tell 0.0
            // from -0.0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*m[i][j]), std::bit_cast<std::uint64_t>(*row[j]))
                << i << "," << j;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*m[i][j]),
                      std::bit_cast<std::uint64_t>(*m[j][i]))
                << i << "," << j;
        }
    }
    // Five by five, diagonal included. The other 11 of the 36 cells belong to the constant column.
    EXPECT_EQ(valued, 25u) << "every pair of the five varying columns has a value";
}

}  // namespace correlation_test_h5
}  // namespace orvella::data
