/*
 * Checks the two size limits placed on reading: table cells, and bytes of copied text. Both limits
 * grow with the input size but never drop below a fixed floor, so small inputs keep a workable
 * allowance.
 */
#include "data/read/limits.hpp"

#include <gtest/gtest.h>

#include "testing.hpp"

TEST(ReadLimits, TableCellsFollowTheInputAboveAFloor) {
    using orvella::data::kMinTableCells;
    EXPECT_EQ(orvella::data::table_cell_limit(0), kMinTableCells);
    EXPECT_EQ(orvella::data::table_cell_limit(1'000'000'000), 1'000'000'000u);
    struct Case {
        std::uint64_t rows, columns, input;
        bool fits;
    };
    // The rows come in pairs at the limit and just past it: 3,000,000 × 10 equals the input of
    // 30,000,000, and one more row makes 30,000,010.
    const Case cases[] = {
        {kMinTableCells, 1, 0, true},
        {kMinTableCells + 1, 1, 0, false},
        {kMinTableCells / 8, 8, 0, true},
        {kMinTableCells / 8 + 1, 8, 0, false},
        {3'000'000, 10, 30'000'000, true},
        {3'000'001, 10, 30'000'000, false},
        {1, 0, 0, true},
        // Products that would wrap 64 bits are still too large.
        {std::uint64_t{1} << 40, std::uint64_t{1} << 40, orvella::tests::kMaxU64 / 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!orvella::data::table_cells_error(c.rows, c.columns, c.input).has_value(), c.fits)
            << c.rows << " × " << c.columns << " from " << c.input;
    }
}

TEST(ReadLimits, CopiedTextIsCountedUntilItPassesTheLimit) {
    // An input of 100 is below the floor, so the floor becomes the limit. The charges then land
    // exactly on it, which still passes, before one byte more fails.
    orvella::data::CopiedTextBudget small(100);
    EXPECT_EQ(small.limit(), orvella::data::kMinCopiedTextBytes);
    EXPECT_TRUE(small.charge(orvella::data::kMinCopiedTextBytes - 1));
    EXPECT_TRUE(small.charge(1));
    EXPECT_FALSE(small.charge(1));
    EXPECT_FALSE(small.charge(0));  // once over, always over

    orvella::data::CopiedTextBudget big(std::uint64_t{1} << 30);
    EXPECT_EQ(big.limit(), std::uint64_t{1} << 30);
    EXPECT_FALSE(big.charge(orvella::tests::kMaxU64));  // no wrap
    EXPECT_NE(big.error().find("copied-text limit of 1073741824 bytes"), std::string::npos);
}
