// Correlation between numeric fields.
#include "data/correlation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvella::data {
namespace correlation_test_h5 {

using explore::NumberColumn;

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
    EXPECT_EQ(m[1][0], m[0][1]);
    EXPECT_FALSE(m[2][2]) << "a constant column has no correlation, not even with itself";
    EXPECT_FALSE(m[0][2]);
    EXPECT_FALSE(m[0][3]) << "two shared numbers are too few";
    EXPECT_TRUE(m[3][3]) << "three numbers of its own";
}

TEST(ExploreCorrelation, PairsUpToTheShorterColumn) {
    const NumberColumn a = {1, 2, 3, 100};
    const NumberColumn b = {2, 4, 7};
    const auto row = explore::correlation_row(a, {b});
    ASSERT_EQ(row.size(), 1u);
    ASSERT_TRUE(row[0]);
    EXPECT_NEAR(*row[0], 0.9933992677987828, 1e-12);
    EXPECT_TRUE(explore::correlation_matrix({}).empty());
}

}  // namespace correlation_test_h5
}  // namespace orvella::data
