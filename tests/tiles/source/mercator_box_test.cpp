/*
 * Checks each pair of boxes in the shared case table against both overlap rules, and in both
 * directions, since neither answer may depend on which box is asked about the other.
 */
#include <gtest/gtest.h>

#include "box_cases.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles {
namespace {

TEST(MercatorBoxOverlap, AnswersBothRules) {
    for (const auto& c : tests::kBoxPairCases) {
        const MercatorBox a{c.a[0], c.a[1], c.a[2], c.a[3]}, b{c.b[0], c.b[1], c.b[2], c.b[3]};
        EXPECT_EQ(a.overlaps(b), c.overlaps) << c.name;
        EXPECT_EQ(b.overlaps(a), c.overlaps) << c.name << " (reversed)";
        EXPECT_EQ(a.touches_or_overlaps(b), c.touches_or_overlaps) << c.name;
        EXPECT_EQ(b.touches_or_overlaps(a), c.touches_or_overlaps) << c.name << " (reversed)";
    }
}

}  // namespace
}  // namespace orvella::tiles
