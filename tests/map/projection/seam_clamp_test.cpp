/*
 * Checks how ring longitudes are kept off the seam of a 360 degree window and how the clamped
 * rings become polygons. clamp_ring_longitudes edits the rings in place from a window start, a
 * number of whole turns and a margin callable that is given the latitude. rings_to_polygons then
 * makes one polygon of each ring whose area is not zero. The last test runs both in that order,
 * because a ring near the seam collapses only once it is clamped.
 */
#include "map/projection/seam_clamp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing.hpp"

namespace orvella::map::antimeridian {
namespace {

using geom::Ring;

struct SeamClampMargin {
    double value;
    double operator()(double) const { return value; }
};

TEST(SeamClamp, LongitudeTable) {
    struct Case {
        const char* name;
        double x;
        double w;
        std::int64_t k;
        double margin;
        double want;
    };
    // The 1e-9 is added before the cap of 179 applies: a margin of 500 ends at exactly -180 + 179
    // = -1, with no 1e-9 left over.
    const Case cases[] = {
        {"inside stays", 10, -180, 0, 0, 10},
        {"zero margin still keeps off the west edge", -180, -180, 0, 0, -180 + 1e-9},
        {"zero margin still keeps off the east edge", 180, -180, 0, 0, 180 - 1e-9},
        {"negative margin counts as zero", 200, -180, 0, -5, 180 - 1e-9},
        {"NaN margin counts as zero", -500, -180, 0, orvella::tests::kNaN, -180 + 1e-9},
        {"margin of 500 taken as 179: west", -170, -180, 0, 500, -1},
        {"margin of 500 taken as 179: east", 170, -180, 0, 500, 1},
        {"one turn off", 370, -180, 1, 0, 10},
        {"minus one turn", -350, -180, -1, 0, 10},
        {"turns then clamp", 545, -180, 1, 2, 180 - (2 + 1e-9)},
        {"another window start", 2, 0, 0, 3, 3 + 1e-9},
    };
    for (const Case& c : cases) {
        std::vector<Ring> rings = {{{c.x, 7}}};
        // Turns come off before the clamp: 545 - 360 = 185 lies past the east limit and becomes
        // 180 - (2 + 1e-9). Clamping first would leave the point a turn away from the window.
        clamp_ring_longitudes(rings, c.w, c.k, SeamClampMargin{c.margin});
        // The comparison is exact, so expected values group their terms as 180 - (2 + 1e-9);
        // another grouping may round differently.
        EXPECT_EQ(rings[0][0].x, c.want) << c.name;
        EXPECT_EQ(rings[0][0].y, 7) << c.name;
    }
}

TEST(SeamClamp, NaNLongitudeAndMarginByLatitude) {
    // The empty ring in the middle must survive clamping, or the indices of later rings would
    // shift.
    std::vector<Ring> rings = {{{orvella::tests::kNaN, 0}, {170, 10}, {170, 20}}, {}, {{-179, 20}}};
    auto margin = [](double lat) { return lat; };  // degrees off the seam grow with latitude
    clamp_ring_longitudes(rings, -180, 0, margin);
    EXPECT_TRUE(std::isnan(rings[0][0].x));
    EXPECT_EQ(rings[0][1].x, 180 - (10 + 1e-9));
    EXPECT_EQ(rings[0][2].x, 180 - (20 + 1e-9));
    EXPECT_TRUE(rings[1].empty());
    EXPECT_EQ(rings[2][0].x, -180 + (20 + 1e-9));
}

TEST(SeamClamp, RingsToPolygons) {
    const Ring triangle = {{0, 0}, {1, 0}, {0, 1}};
    const Ring on_edge = {
        {179.9, 0}, {179.9, 5}, {179.9, 10}, {179.9, 0}};  // all clamped onto one meridian
    const Ring on_a_line = {{0, 0}, {1, 1}, {2, 2}};
    // The area is 0.5 * 1 * 1e-6 = 5e-7, tiny but not zero, so this ring must be kept.
    const Ring far_thin = {{1e8, 0}, {1e8 + 1, 0}, {1e8 + 1, 1e-6}};
    const Ring with_nan = {{0, 0}, {orvella::tests::kNaN, 0}, {0, 1}};
    const auto got =
        rings_to_polygons({triangle, on_edge, Ring{}, on_a_line, far_thin, with_nan, triangle});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (geom::Polygon{triangle}));
    EXPECT_EQ(got[1], (geom::Polygon{far_thin}));
    EXPECT_EQ(got[2].size(), 1u);  // a NaN area is not zero: kept
    EXPECT_EQ(got[3], (geom::Polygon{triangle}));
}

TEST(SeamClamp, ClampedSliverIsDropped) {
    // Within the margin of the east edge every point lands on the same
    // longitude: nothing is left of the ring.
    std::vector<Ring> rings = {{{178, 0}, {179, 0}, {179, 1}, {178, 0}},
                               {{0, 0}, {10, 0}, {10, 10}, {0, 0}}};
    clamp_ring_longitudes(rings, -180, 0, SeamClampMargin{3});
    const auto got = rings_to_polygons(std::move(rings));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0][1].x, 10);
}

}  // namespace
}  // namespace orvella::map::antimeridian
