/*
 * Checks the tools that make map geometry lighter and put it in order. Thinning drops points near
 * the last one kept, byte estimates measure what a list of geometries holds, and
 * thin_within_budget joins the two by returning the thinned list only if its estimate fits. Two
 * further groups of tests cover which layer group children are hidden at a scale and how box
 * indices are sorted by distance from a point. Most checks run from tables whose case name is
 * printed on failure.
 */
#include "map/projection/thinning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "map/layer.hpp"
#include "testing.hpp"

namespace orvella::map {
namespace {

using geom::Coord;
using geom::Geometry;
using geom::Line;
using geom::Ring;

using orvella::tests::kNaN;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Geometry lines(std::vector<Line> l) {
    return Geometry(geom::MultiLineString{std::move(l)});
}
Geometry polys(std::vector<geom::Polygon> p) {
    return Geometry(geom::MultiPolygon{std::move(p)});
}

// NaN never equals itself, so a plain vector comparison would fail for the rows that expect a NaN
// point to stay. Here two NaN values in the same place count as equal.
bool same_points(const std::vector<Coord>& a, const std::vector<Coord>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool xs = (std::isnan(a[i].x) && std::isnan(b[i].x)) || a[i].x == b[i].x;
        const bool ys = (std::isnan(a[i].y) && std::isnan(b[i].y)) || a[i].y == b[i].y;
        if (!xs || !ys) return false;
    }
    return true;
}

// ---- thinning ----

TEST(Thinning, CoordinateTable) {
    struct Case {
        const char* name;
        std::vector<Coord> in;
        double tolerance;
        std::vector<Coord> want;
    };
    // At tolerance 0.25 the point (0.1, 0) is 0.1 from the start and goes, while (0.2, 0.1) is 0.3
    // from it and stays. (1.05, 1) is only 0.05 from the kept (1, 1) and goes. The last point
    // stays whatever its distance.
    const std::vector<Coord> line = {{0, 0}, {0.1, 0}, {0.2, 0.1}, {1, 1}, {1.05, 1}, {2, 2}};
    const Case cases[] = {
        {"tolerance 0 keeps every point", line, 0, line},
        {"tolerance larger than the extent keeps the ends", line, 10, {{0, 0}, {2, 2}}},
        {"measured from the last kept point", line, 0.25, {{0, 0}, {0.2, 0.1}, {1, 1}, {2, 2}}},
        // 0.3 + 0.3 = 0.6 in Manhattan distance, though only 0.42 in a straight line.
        {"Manhattan distance",
         {{0, 0}, {0.3, 0.3}, {0.6, 0.6}},
         0.5,
         {{0, 0}, {0.3, 0.3}, {0.6, 0.6}}},
        {"a NaN point and the one after it stay",
         {{0, 0}, {0.01, 0}, {kNaN, 0}, {0.02, 0}, {0.03, 0}, {5, 5}},
         1,
         {{0, 0}, {kNaN, 0}, {0.02, 0}, {5, 5}}},
        {"tolerance that is not a number keeps everything", line, kNaN, line},
        {"single point", {{3, 3}}, 1, {{3, 3}}},
        {"empty", {}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the NaN row, (0.01, 0) goes as usual. The distance to the NaN point, and from it to
        // (0.02, 0), is NaN and so never counts as near; both stay. Measuring then resumes from
        // (0.02, 0), which drops (0.03, 0).
        const auto got = thin_coords(c.in, c.tolerance);
        EXPECT_TRUE(same_points(got, c.want)) << got.size();
        EXPECT_EQ(got.capacity(), got.size());  // the copy holds no spare room
    }
}

TEST(Thinning, GeometryKinds) {
    const Geometry pt = Geometry::point(1, 2);
    // Points and multipoints come back unchanged even at a tolerance far above their extent.
    EXPECT_EQ(thin(pt, 100), pt);
    const Geometry mp(geom::MultiPoint{{{0, 0}, {0.001, 0}, {0.002, 0}}});
    EXPECT_EQ(thin(mp, 100), mp);

    // Lines are thinned one by one. The second keeps both its points though they are 0.01 apart,
    // because they are its ends.
    EXPECT_EQ(thin(lines({{{0, 0}, {0.1, 0}, {5, 0}}, {{1, 1}, {1.01, 1}}}), 1),
              lines({{{0, 0}, {5, 0}}, {{1, 1}, {1.01, 1}}}));

    // A closed square thinned to 3 points or fewer stays whole.
    const Ring square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    // No corner is further than 2 from the start, so a tolerance of 5 would leave just the two
    // equal end points, which is no ring.
    EXPECT_EQ(thin(polys({{square}}), 5), polys({{square}}));
    // A ring keeping 4 points is thinned.
    const Ring fine = {{0, 0}, {0.1, 0}, {10, 0}, {10, 10}, {10.1, 10}, {0, 10}, {0, 0}};
    // The fallback is decided ring by ring: the first ring loses (0.1, 0) and (10.1, 10) and keeps
    // 5 points, while the square beside it stays whole.
    EXPECT_EQ(thin(polys({{fine, square}}), 1),
              polys({{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, square}}));
}

// ---- byte estimates ----

TEST(ThinningBytes, Estimates) {
    std::vector<std::optional<Geometry>> one;
    one.reserve(1);
    one.emplace_back();
    // The estimate counts capacity, and reserve may give more room than asked for, so the exact
    // figure below holds only if this does. The empty slot still costs its 32 bytes.
    ASSERT_EQ(one.capacity(), 1u);
    EXPECT_EQ(geometries_bytes(one), 32u);

    std::vector<std::optional<Geometry>> list;
    list.reserve(4);
    list.emplace_back(Geometry::point(0, 0));
    list.emplace_back(Geometry(geom::MultiPoint{{{0, 0}, {1, 1}}}));
    list.emplace_back(lines({{{0, 0}, {1, 1}, {2, 2}}}));
    list.emplace_back(polys({{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 0}, {0, 0}}}}));
    // Each coordinate costs 16 bytes and each nested vector 24. The sum is 128 for slots, 32 for
    // the multipoint, 72 for the line and 184 for the polygon, 416 in all.
    const std::uint64_t want = 4 * 32                   // slots
                               + 0                      // point
                               + 2 * 16                 // multipoint
                               + 24 + 3 * 16            // one line
                               + 24 + 2 * 24 + 7 * 16;  // one polygon of two rings
    EXPECT_EQ(geometries_bytes(list), want);

    // Reserved room counts, not only what is held.
    std::vector<std::optional<Geometry>> roomy;
    roomy.reserve(10);
    geom::MultiPoint big;
    big.points.reserve(100);
    big.points.push_back({0, 0});
    // Moving hands over the buffer with room for 100 points. A copy would normally allocate for
    // the single point held, and the 1600 bytes would be gone.
    roomy.emplace_back(Geometry(std::move(big)));
    EXPECT_EQ(geometries_bytes(roomy), 10 * 32 + 100 * 16u);
}

TEST(ThinningBudget, Table) {
    const Geometry long_line = lines({{{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {10, 0}}});
    std::vector<std::optional<Geometry>> list = {long_line, std::nullopt, Geometry::point(1, 1)};
    // Thinned at 1 the line keeps 2 points: 3 slots + 24 + 2 * 16.
    const std::uint64_t thinned = 3 * 32 + 24 + 2 * 16;
    struct Case {
        const char* name;
        std::uint64_t budget;
        bool fits;
    };
    // The unthinned line would bring the list to 96 + 24 + 80 = 200 bytes, so the exact fit of 152
    // passes only because the thinned copy is what gets measured. Three slots alone take 96, so 95
    // can never do.
    const Case cases[] = {
        {"exact fit", thinned, true},
        {"one byte short", thinned - 1, false},
        {"below the slots alone", 3 * 32 - 1, false},
        {"plenty", kMax, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = thin_within_budget(list, 1.0, c.budget);
        ASSERT_EQ(got.has_value(), c.fits);
        if (got) {
            ASSERT_EQ(got->size(), 3u);
            EXPECT_EQ((*got)[0], lines({{{0, 0}, {10, 0}}}));
            // An empty slot stays in place, so positions in the result match those in the input.
            EXPECT_FALSE((*got)[1].has_value());
            EXPECT_EQ((*got)[2], Geometry::point(1, 1));
        }
    }
    const std::vector<std::optional<Geometry>> empty;
    // Nothing needs 0 bytes, so a zero budget is met: the result is an empty list, not a refusal.
    EXPECT_TRUE(thin_within_budget(empty, 1.0, 0).has_value());
    EXPECT_TRUE(thin_within_budget(empty, 1.0, 0)->empty());
}

TEST(ThinningBudget, ThinnedCopiesCountTheirOwnSize) {
    // A line of 100001 points thinned to its ends fits a budget that the
    // original would break many times over.
    Line dense;
    // The points run from x = 0 to 0.1, all within the tolerance of 1, so two remain: 32 + 24 + 2
    // * 16 = 88 bytes, against about 1.6 million for the points before thinning.
    for (int i = 0; i <= 100000; ++i) dense.push_back({i * 1e-6, 0});
    const std::vector<std::optional<Geometry>> list = {lines({dense})};
    EXPECT_GT(geometries_bytes(list), 1'000'000u);
    const auto got = thin_within_budget(list, 1.0, 200);
    ASSERT_TRUE(got.has_value());
    EXPECT_LE(geometries_bytes(*got), 200u);
}

// ---- hidden groups ----

TEST(HiddenGroups, Table) {
    auto group = [](std::uint32_t child, bool visible, std::optional<double> min_scale,
                    std::optional<double> max_scale) {
        LayerGroup g;
        g.visible = visible;
        g.min_scale = min_scale;
        g.max_scale = max_scale;
        // Two ids per group, such as 3 and 103, show that a hidden group hides all its children
        // and not just the first.
        g.children = {child, child + 100};
        return g;
    };
    const std::vector<LayerGroup> groups = {
        group(1, false, std::nullopt, std::nullopt),  // hidden always
        group(2, true, std::nullopt, std::nullopt),   // never hidden
        group(3, true, 50000, std::nullopt),          // hidden zoomed out beyond 1:50000
        group(4, true, std::nullopt, 1000),           // hidden zoomed in beyond 1:1000
        group(5, true, 50000, 1000),
    };
    struct Case {
        const char* name;
        double scale;
        std::vector<std::uint32_t> hidden;
    };
    const Case cases[] = {
        {"inside every range", 10000, {1, 101}},
        {"on both bounds", 50000, {1, 101}},
        {"on the lower bound", 1000, {1, 101}},
        {"zoomed out", 60000, {1, 101, 3, 103, 5, 105}},
        {"zoomed in", 500, {1, 101, 4, 104, 5, 105}},
        {"not a number", kNaN, {1, 101, 3, 103, 4, 104, 5, 105}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both bounds are inclusive, so 50000 and 1000 hide nothing extra. A NaN scale lies within
        // no range: any group with a limit is hidden, while group 2, which has none, still shows.
        const auto got = hidden_group_children(groups, c.scale, {});
        EXPECT_EQ(got, std::unordered_set<std::uint32_t>(c.hidden.begin(), c.hidden.end()));
    }
    // Ids already in the set stay.
    const auto kept = hidden_group_children(groups, 10000, {7, 1});
    EXPECT_EQ(kept, (std::unordered_set<std::uint32_t>{7, 1, 101}));
}

// ---- nearest first ----

TEST(NearestFirst, Table) {
    const std::vector<geom::Extent> boxes = {
        {9, 9, 11, 11},   // 0: centre (10, 10)
        {-1, -1, 1, 1},   // 1: centre (0, 0)
        {2, -1, 4, 1},    // 2: centre (3, 0)
        {-4, -1, -2, 1},  // 3: centre (-3, 0), as far as 2
        {kNaN, 0, 1, 1},  // 4: key not a number
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> indices;
        std::vector<std::size_t> want;
    };
    const Case cases[] = {
        {"by distance", {0, 1, 2}, {1, 2, 0}},
        {"equal keys keep their order", {3, 2, 1}, {1, 3, 2}},
        {"equal keys keep their order, swapped", {2, 3, 1}, {1, 2, 3}},
        {"past the end sorts after every box", {99, 0, 1}, {1, 0, 99}},
        {"not a number after everything", {4, 99, 0}, {0, 99, 4}},
        {"repeated indices", {2, 1, 2}, {1, 2, 2}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sorting is stable and falls into three classes: boxes by distance of their centre, then
        // indices with no box, then boxes whose key is NaN. An index past the end is kept in the
        // result, so {4, 99, 0} gives {0, 99, 4}.
        EXPECT_EQ(nearest_first(0, 0, boxes, c.indices), c.want);
    }

    struct Tile {
        int id;
        geom::Extent box;
    };
    const std::vector<Tile> tiles = {{7, {100, 100, 101, 101}}, {8, {0, 0, 1, 1}}};
    // This overload takes any element type and asks the callable for its box. The result holds
    // positions, not ids: the second tile is nearer, so 1 comes first.
    EXPECT_EQ(nearest_first(
                  0, 0, std::span<const Tile>(tiles), [](const Tile& t) { return t.box; },
                  std::vector<std::size_t>{0, 1}),
              (std::vector<std::size_t>{1, 0}));
}

}  // namespace
}  // namespace orvella::map
