/*
 * Checks which rows of a Parquet row group get read, first by masks thinned with a stride and then
 * by a filter on the four bbox columns. row_group_masks advances the counter in the ThinningState
 * it is given, so the stride runs on across groups, and the tests compare that counter as well as
 * the masks. In the filter cases a row with a null, NaN or inverted box is kept, because such a
 * box can't prove that the row lies outside the query.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "data/parquet/row_select.hpp"

#include "testing.hpp"

namespace {

namespace pq = orvella::data::parquet;

// Lists the indexes of the set entries. The mask's length is lost here, so the tests check it
// separately.
std::vector<std::size_t> rs_selected(const std::vector<bool>& mask) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) out.push_back(i);
    }
    return out;
}

TEST(ParquetRowGroupMasks, StrideCarriesAcrossGroups) {
    const pq::RowGroupRows groups[] = {{10, 10, std::nullopt}, {10, 10, std::nullopt}};
    pq::ThinningState state{3, 0, false};
    const auto masks = pq::row_group_masks(groups, state);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(rs_selected(masks[0]), (std::vector<std::size_t>{0, 3, 6, 9}));
    // The counter stands at 10 at the second group: its candidates 2, 5 and 8
    // carry counter values 12, 15 and 18.
    EXPECT_EQ(rs_selected(masks[1]), (std::vector<std::size_t>{2, 5, 8}));
    EXPECT_EQ(state.counter, 20u);
}

TEST(ParquetRowGroupMasks, Table) {
    // Any nonzero byte marks a candidate, the 2 included. Rows 0, 2 and 4 take counter values 0, 1
    // and 2, so a stride of 2 keeps rows 0 and 4 and leaves the counter at 3.
    const std::vector<std::uint8_t> every_other = {1, 0, 2, 0, 1, 0};
    const std::vector<std::uint8_t> short_mask = {1, 1};
    struct Case {
        const char* what;
        pq::RowGroupRows group;
        pq::ThinningState state;
        std::size_t entries;
        std::vector<std::size_t> selected;
        std::uint64_t counter_after;
    };
    // A candidate is selected when its counter value is a multiple of the stride. Stride 0 selects
    // counter value 0 alone and must not end in a division by zero; started at 1, it selects
    // nothing while the counter still moves on to 5.
    const Case cases[] = {
        {"geometry values cap the rows", {8, 5, std::nullopt}, {1, 0, false}, 5, {0, 1, 2, 3, 4}, 5},
        {"no geometry column", {8, std::nullopt, std::nullopt}, {1, 0, false}, 0, {}, 0},
        {"negative counts", {-3, 4, std::nullopt}, {1, 0, false}, 0, {}, 0},
        {"mask: non-candidates leave the counter", {6, 6, every_other}, {2, 0, false}, 6, {0, 4}, 3},
        {"rows past the mask are no candidates", {4, 4, short_mask}, {1, 0, false}, 4, {0, 1}, 2},
        {"all rows ignores the stride", {4, 4, std::nullopt}, {3, 7, true}, 4, {0, 1, 2, 3}, 7},
        {"stride 0 keeps only the read's first", {4, 4, std::nullopt}, {0, 0, false}, 4, {0}, 4},
        {"stride 0 later in the read", {4, 4, std::nullopt}, {0, 1, false}, 4, {}, 5},
    };
    for (const auto& c : cases) {
        // The call changes the state, so it works on a copy of the table's entry.
        pq::ThinningState state = c.state;
        const auto masks = pq::row_group_masks(std::span(&c.group, 1), state);
        ASSERT_EQ(masks.size(), 1u) << c.what;
        EXPECT_EQ(masks[0].size(), c.entries) << c.what;
        EXPECT_EQ(rs_selected(masks[0]), c.selected) << c.what;
        EXPECT_EQ(state.counter, c.counter_after) << c.what;
    }

    // A group claiming more rows than a mask may hold contributes the cap.
    const pq::RowGroupRows huge{INT64_MAX, INT64_MAX, short_mask};
    pq::ThinningState state{1, 0, false};
    const auto masks = pq::row_group_masks(std::span(&huge, 1), state);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0].size(), pq::kMaxMaskRows);
    EXPECT_EQ(state.counter, 2u);
}

TEST(ParquetBboxRowFilter, Table) {
    using Box = std::vector<std::optional<double>>;  // xmin, ymin, xmax, ymax of one row
    const double nan = orvella::tests::kNaN;
    struct Case {
        const char* what;
        Box box;
        orvella::geom::Extent query;
        bool kept;
    };
    // The query from 100 to 200 is far from the boxes it is paired with, so a row kept there is
    // kept because its box is unusable, not because it overlaps.
    const Case cases[] = {
        {"touching at a corner", {0, 0, 1, 1}, {1, 1, 2, 2}, true},
        {"apart", {0, 0, 1, 1}, {1.5, 1.5, 2, 2}, false},
        {"inside", {0, 0, 1, 1}, {-5, -5, 5, 5}, true},
        {"apart in y only", {0, 0, 1, 1}, {0, 2, 1, 3}, false},
        {"xmin above xmax", {5, 0, 3, 1}, {100, 100, 200, 200}, true},
        {"ymin above ymax", {0, 5, 1, 3}, {100, 100, 200, 200}, true},
        {"null ymax", {0, 0, 1, std::nullopt}, {100, 100, 200, 200}, true},
        {"null xmin", {std::nullopt, 0, 1, 1}, {100, 100, 200, 200}, true},
        {"NaN value", {0, nan, 1, 1}, {100, 100, 200, 200}, true},
        {"empty query", {0, 0, 1, 1}, orvella::geom::Extent::empty(), false},
        {"inverted query", {0, 0, 1, 1}, {2, 0, -2, 1}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::optional<double>>> columns(4);
        // Turns the one row into four columns of one value each, the layout the filter takes.
        for (std::size_t k = 0; k < 4; ++k) columns[k].push_back(c.box[k]);
        EXPECT_EQ(pq::bbox_row_filter(columns, 1, c.query), std::vector<bool>{c.kept}) << c.what;
    }

    // Fewer than four columns keep every row; short columns read as missing.
    const std::vector<std::vector<std::optional<double>>> three = {{0, 0}, {0, 0}, {1, 1}};
    EXPECT_EQ(pq::bbox_row_filter(three, 2, orvella::geom::Extent::empty()), (std::vector<bool>{true, true}));
    // Row 0 has all four sides and the empty query drops it; row 1 has no ymax entry and is kept.
    const std::vector<std::vector<std::optional<double>>> short_ymax = {{0, 0}, {0, 0}, {1, 1}, {1}};
    EXPECT_EQ(pq::bbox_row_filter(short_ymax, 2, orvella::geom::Extent::empty()),
              (std::vector<bool>{false, true}));
}

}  // namespace
