/*
 * Exercises geometries made of points, lines and polygons, from simple measures to hit tests and
 * label placement. Most tests run a table of named cases built with the small helpers below; a
 * polygon is a list of rings, the outline first and holes after it. Two randomised tests compare
 * the label point with a slow reference scan, down to the last bit. Open and closed rings appear
 * side by side because operations differ in whether they add the closing edge.
 */
#include "geom/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "testing.hpp"

namespace orvella::geom {
namespace {

using orvella::tests::kInf;
using orvella::tests::kNaN;
// Anticlockwise and left open: the first vertex is not repeated. Tests that need a closed ring
// append the front themselves.
Ring square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
Geometry polys(std::vector<Polygon> p) {
    return Geometry(MultiPolygon{std::move(p)});
}
Geometry lines(std::vector<Line> l) {
    return Geometry(MultiLineString{std::move(l)});
}
Geometry points(std::vector<Coord> p) {
    return Geometry(MultiPoint{std::move(p)});
}
Extent box(double x0, double y0, double x1, double y1) {
    return Extent{x0, y0, x1, y1};
}

// ---- extent, vertex count, finite and lon/lat checks ----

TEST(GeometryExtent, Table) {
    struct Case {
        std::string name;
        Geometry g;
        Extent want;
    };
    // A vertex with one non-finite coordinate contributes nothing, so the 5 in (NaN, 5) does not
    // stretch the y range. When no usable vertex remains, the result equals the empty extent.
    const Case cases[] = {
        {"point", Geometry::point(3, -4), box(3, -4, 3, -4)},
        {"nan point is empty", Geometry::point(kNaN, 5), Extent::empty()},
        {"infinite point is empty", Geometry::point(1, kInf), Extent::empty()},
        {"non-finite member skipped whole", points({{kNaN, 5}, {1, 2}}), box(1, 2, 1, 2)},
        {"empty multipoint", points({}), Extent::empty()},
        {"lines", lines({{{0, 0}, {2, -1}}, {{-3, 7}}}), box(-3, -1, 2, 7)},
        {"empty multipolygon", polys({}), Extent::empty()},
        // A hole outside its outline still counts.
        {"holes included", polys({{square(0, 0, 1, 1), square(5, 5, 6, 6)}}), box(0, 0, 6, 6)},
        {"only non-finite", lines({{{kNaN, 0}, {0, kInf}}}), Extent::empty()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extent e = c.g.extent();
        EXPECT_EQ(e, c.want);
        EXPECT_EQ(e.is_empty(), c.want.is_empty());
    }
}

// This is a count of storage, not of shape: NaN vertices count, and so does a repeated closing
// vertex. The polygon case is 5 for the closed ring plus 4 for the open one, with nothing from the
// ringless polygon.
TEST(GeometryVertexCount, CountsEveryStoredVertex) {
    Ring closed = square(0, 0, 1, 1);
    closed.push_back(closed.front());
    EXPECT_EQ(Geometry::point(kNaN, kNaN).vertex_count(), 1u);
    EXPECT_EQ(points({{1, 1}, {2, 2}, {3, 3}}).vertex_count(), 3u);
    EXPECT_EQ(lines({{{0, 0}, {1, 1}}, {}, {{2, 2}, {3, 3}, {4, 4}}}).vertex_count(), 5u);
    EXPECT_EQ(polys({{closed, square(0, 0, 1, 1)}, {}}).vertex_count(), 9u);
    EXPECT_EQ(polys({}).vertex_count(), 0u);
}

TEST(GeometryFlags, FiniteAndLonLatOnlyEverClear) {
    struct Case {
        std::string name;
        Geometry g;
        bool finite;
        bool lonlat;
    };
    // The longitude and latitude limits are inclusive, so (-180, 90) passes. A non-finite vertex
    // clears both flags, holes are examined too, and an empty geometry leaves the flags as they
    // were.
    const Case cases[] = {
        {"corner of the world", Geometry::point(-180, 90), true, true},
        {"just past 180", Geometry::point(180.000001, 0), true, false},
        {"nan y", Geometry::point(0, kNaN), false, false},
        {"infinite x", Geometry::point(kInf, 0), false, false},
        {"nan point of a multipoint", points({{1, 2}, {kNaN, 5}}), false, false},
        {"empty multipoint", points({}), true, true},
        {"hole beyond 90", polys({{square(0, 0, 1, 1), square(0, 0, 1, 91)}}), true, false},
        {"line vertex infinite", lines({{{0, 0}, {-kInf, 0}}}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags must start true, because the calls only clear them. That lets one flag
        // collect the answer over several geometries.
        bool finite = true, lonlat = true;
        c.g.all_finite(finite);
        c.g.all_lonlat(lonlat);
        EXPECT_EQ(finite, c.finite);
        EXPECT_EQ(lonlat, c.lonlat);
        // A cleared flag stays cleared.
        bool cleared = false;
        c.g.all_finite(cleared);
        c.g.all_lonlat(cleared);
        EXPECT_FALSE(cleared);
    }
}

TEST(GeometryPushCoords, StorageOrderAppended) {
    Ring outer = square(0, 0, 10, 10);
    outer.push_back(outer.front());
    const Ring hole = square(4, 4, 6, 6);
    // The vertex already in the vector shows that push_coords appends and does not clear. The
    // total is 1 + 5 + 4 = 10: the outline's repeated vertex is kept and none is added to the open
    // hole.
    std::vector<Coord> out{{-1, -1}};
    polys({{outer, hole}}).push_coords(out);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], (Coord{-1, -1}));
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(out[1 + i], outer[i]);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[6 + i], hole[i]);

    std::vector<Coord> l;
    lines({{{1, 1}, {2, 2}}, {{3, 3}}}).push_coords(l);
    EXPECT_EQ(l, (std::vector<Coord>{{1, 1}, {2, 2}, {3, 3}}));
    std::vector<Coord> p;
    Geometry::point(7, 8).push_coords(p);
    EXPECT_EQ(p, (std::vector<Coord>{{7, 8}}));
}

// ---- point in polygon ----

TEST(RingsContainPoint, Table) {
    const Polygon sq = {square(0, 0, 10, 10)};
    Ring closed = square(0, 0, 10, 10);
    closed.push_back(closed.front());
    const Polygon holed = {square(0, 0, 10, 10), square(4, 4, 6, 6)};
    const Polygon two_vertex_hole = {square(0, 0, 10, 10), {{0, 0}, {10, 10}}};
    struct Case {
        std::string name;
        Polygon rings;
        double x, y;
        bool inside;
    };
    // For the square, left and bottom edges belong to it and right and top edges do not, so
    // squares laid side by side never both claim a point on their shared edge. A two-vertex ring
    // runs along the same edge twice, so its crossings cancel and it neither contains nor cuts
    // anything.
    const Case cases[] = {
        {"centre", sq, 5, 5, true},
        {"left edge is inside", sq, 0, 5, true},
        {"right edge is outside", sq, 10, 5, false},
        {"bottom edge is inside", sq, 5, 0, true},
        {"top edge is outside", sq, 5, 10, false},
        {"beyond", sq, 11, 5, false},
        {"closed ring same answer", {closed}, 5, 5, true},
        {"closed ring right edge", {closed}, 10, 5, false},
        {"in the hole", holed, 5, 5, false},
        {"beside the hole", holed, 2, 5, true},
        {"no rings", {}, 0, 0, false},
        {"two-vertex outline contains nothing", {{{0, 0}, {10, 10}}}, 1, 5, false},
        {"two-vertex hole cuts nothing", two_vertex_hole, 5, 5, true},
        {"nan point", sq, kNaN, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rings_contain_point(c.rings, c.x, c.y), c.inside);
    }
}

TEST(GeometryRingMeasures, ClosingEdgeOnlyWhenAsked) {
    const Ring open = square(1, 1, 3, 3);  // anticlockwise, first point not repeated
    Ring closed = open;
    closed.push_back(open.front());
    const Ring clockwise(open.rbegin(), open.rend());
    // An eighth of a metre square at the corner of Web Mercator's range: one
    // rounding step of a product of raw coordinates there outweighs its area.
    const double far = 20037508.0;
    Ring far_closed = square(far, far, far + 0.125, far + 0.125);
    far_closed.push_back(far_closed.front());
    const Ring far_clockwise(far_closed.rbegin(), far_closed.rend());
    struct Case {
        std::string name;
        Ring ring;
        double with_closing, stored_only;
    };
    // The sum is twice the signed area, positive when anticlockwise: a square of side 2 gives 8.
    // Without the edge from (1,3) back to (1,1), whose term is 1*1 - 1*3 = -2, the open ring gives
    // 10. For a closed ring both modes agree.
    const Case cases[] = {
        {"open", open, 8, 10},
        {"closed", closed, 8, 8},
        {"clockwise", clockwise, -8, -10},
        {"one vertex", {{4, 4}}, 0, 0},
        {"none", {}, 0, 0},
        {"small and far", far_closed, 0.03125, 0.03125},
        {"small and far, clockwise", far_clockwise, -0.03125, -0.03125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ring_shoelace_sum(c.ring, RingEdges::WithClosing), c.with_closing);
        EXPECT_EQ(ring_shoelace_sum(c.ring, RingEdges::StoredOnly), c.stored_only);
    }

    // An open triangle: left of its missing closing edge, only the stored
    // edges see the point inside.
    const Ring triangle = {{0, 0}, {10, 0}, {0, 10}};
    EXPECT_TRUE(ring_contains_point(triangle, 1, 5, RingEdges::WithClosing));
    EXPECT_TRUE(ring_contains_point(triangle, 1, 5, RingEdges::StoredOnly));
    // On the row y = 5, the slanted edge is met at x = 5 and the closing edge at x = 0. From x =
    // -1 both lie to the right, an even count, so the point is outside; with stored edges only one
    // is met and the point counts as inside.
    EXPECT_FALSE(ring_contains_point(triangle, -1, 5, RingEdges::WithClosing));
    EXPECT_TRUE(ring_contains_point(triangle, -1, 5, RingEdges::StoredOnly));
    EXPECT_FALSE(ring_contains_point(Ring{}, 0, 0, RingEdges::WithClosing));
    EXPECT_FALSE(ring_contains_point(Ring{}, 0, 0, RingEdges::StoredOnly));
}

// ---- label point ----

TEST(GeometryLabelPoint, Table) {
    struct Case {
        std::string name;
        Geometry g;
        std::optional<Coord> want;
    };
    // Two separate prongs of equal width: the hole splits every row into runs
    // 0→16 and 48→64, so the leftmost wins.
    const Polygon prongs = {square(0, 0, 64, 64), square(16, -1, 48, 65)};
    // A notch over the centroid: centroid (5, 4.809…) falls outside.
    const Polygon notched = {
        {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 2}, {4, 2}, {4, 10}, {0, 10}}};
    // Lines use the vertex at index n / 2 of the line with most vertices; polygons use the one
    // with the largest area. Ties go to the later entry, even a ringless polygon, which then gives
    // no label. A polygon's label is its centroid if that lies inside, otherwise the middle of the
    // widest inside run on a scan row. For the 10-wide square, the first row is 10 / 64 = 0.15625
    // and its run is 0 to 10, giving (5, 0.15625).
    const Case cases[] = {
        {"point", Geometry::point(1, 2), Coord{1, 2}},
        {"non-finite point is itself", Geometry::point(kNaN, 1),
         std::nullopt},  // checked apart below
        {"first point", points({{3, 4}, {5, 6}}), Coord{3, 4}},
        {"no points", points({}), std::nullopt},
        {"equal lines: later wins", lines({{{0, 0}, {1, 1}, {2, 2}}, {{10, 0}, {11, 1}, {12, 2}}}),
         Coord{11, 1}},
        {"four vertices: index 2", lines({{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}), Coord{2, 2}},
        {"two vertices: the second", lines({{{0, 0}, {9, 9}}}), Coord{9, 9}},
        {"longest line wins", lines({{{0, 0}, {1, 1}, {2, 2}}, {{5, 5}, {6, 6}}}), Coord{1, 1}},
        {"no lines", lines({}), std::nullopt},
        {"only empty lines", lines({{}, {}}), std::nullopt},
        {"one vertex beats none", lines({{{4, 4}}, {}}), Coord{4, 4}},
        {"no polygons", polys({}), std::nullopt},
        {"centroid inside", polys({{square(0, 0, 4, 2)}}), Coord{2, 1}},
        {"equal areas: second", polys({{square(0, 0, 2, 2)}, {square(10, 10, 12, 12)}}),
         Coord{11, 11}},
        {"larger area wins", polys({{square(0, 0, 4, 4)}, {square(10, 10, 12, 12)}}), Coord{2, 2}},
        {"zero areas: later ringless polygon", polys({{{{0, 0}, {1, 1}}}, {}}), std::nullopt},
        {"area beats ringless polygon", polys({{square(0, 0, 2, 2)}, {}}), Coord{1, 1}},
        {"centroid in hole: scan", polys({{square(0, 0, 10, 10), square(4, 4, 6, 6)}}),
         Coord{5, 0.15625}},
        {"equal runs: leftmost", polys({prongs}), Coord{8, 1}},
        {"notch: lowest row wins", polys({notched}), Coord{5, 0.15625}},
        // Nothing left to scan: the centroid is the answer although outside.
        {"hole covers all", polys({{square(0, 0, 10, 10), square(-1, -1, 11, 11)}}), Coord{5, 5}},
        // Zero area: the mean of the stored vertices, a repeated vertex twice.
        {"collinear outline", polys({{{{0, 0}, {5, 0}, {10, 0}}}}), Coord{5, 0}},
        {"repeated vertex in the mean", polys({{{{0, 0}, {6, 0}, {0, 0}}}}), Coord{2, 0}},
        {"one-vertex outline", polys({{{{3, 7}}}}), Coord{3, 7}},
        {"empty outline", polys({{{}}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Coord> got = c.g.label_point();
        // NaN is not equal to itself, so the table cannot state this result and its entry holds an
        // empty value. The case is picked by name: renaming it in one place only would send it to
        // the ordinary checks, where it fails.
        if (c.name == "non-finite point is itself") {
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(std::isnan(got->x));
            EXPECT_EQ(got->y, 1.0);
            continue;
        }
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(got->x, c.want->x);
            EXPECT_DOUBLE_EQ(got->y, c.want->y);
        }
    }
}

// The scan written the slow way: 63 rows × 65 samples, each a full
// point-in-polygon test. The bit-mask scan must agree to the last bit.
std::optional<Coord> slow_scan(const Polygon& poly) {
    // The box comes from the outline alone, so the polygon must have at least one ring. Holes
    // reaching beyond the outline do not widen the scan.
    Extent b;
    for (const Coord& c : poly[0])
        if (is_finite(c)) b.include(c);
    const double w = b.is_empty() ? 0.0 : b.max_x - b.min_x;
    const double h = b.is_empty() ? 0.0 : b.max_y - b.min_y;
    std::optional<Coord> best;
    double best_w = 0;
    // Rows 0 and 64 are left out because they would lie on the bottom and top of the box.
    for (int i = 1; i <= 63; ++i) {
        // Multiplying before dividing is deliberate: dividing by 64 is exact here, so the product
        // and the sum are the only roundings. Another order could differ in the last bit.
        const double y = b.min_y + (i * h) / 64;
        int start = -1;
        for (int j = 0; j <= 64; ++j) {
            const double x = b.min_x + (j * w) / 64;
            const bool in = rings_contain_point(poly, x, y);
            if (in && start < 0) start = j;
            // A run ends at the first sample outside, not at the last one inside. A run still open
            // after sample 64 is dropped, though that sample is on the right side of the box,
            // which normally counts as outside.
            if (!in && start >= 0) {
                const double xs = b.min_x + (start * w) / 64;
                // The strict comparison keeps the first of equal runs, that is the lowest row and
                // then the leftmost run. Testing for no result yet lets the first run in whatever
                // its width.
                if (!best || x - xs > best_w) {
                    best_w = x - xs;
                    best = Coord{(xs + x) / 2, y};
                }
                start = -1;
            }
        }
    }
    return best;
}

// Vertices go round the centre at equal angle steps with random radii, so with three or more
// vertices the ring is anticlockwise, does not cross itself and holds its centre. It is left open.
Ring star(std::mt19937_64& rng, double cx, double cy, double r0, double r1, int n) {
    std::uniform_real_distribution<double> rad(r0, r1);
    Ring r;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n;
        const double d = rad(rng);
        r.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
    }
    return r;
}

// Outline centroid written out directly from the shoelace sums.
Coord outline_centroid(const Ring& r) {
    double a = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        // The modulo joins the last vertex to the first. For a ring that is already closed this
        // adds an edge of zero length, whose term is zero.
        const Coord p = r[i], q = r[(i + 1) % r.size()];
        // Raw products are kept because the result is compared exactly; a rearranged formula would
        // round differently. For the rectangle 0..4 by 0..2 the terms are 0, 8, 8, 0, so the area
        // is 8 and the centre is 96 / 48 = 2 by 48 / 48 = 1. An outline without area would divide
        // by zero.
        const double k = p.x * q.y - q.x * p.y;
        a += k;
        cx += (p.x + q.x) * k;
        cy += (p.y + q.y) * k;
    }
    a *= 0.5;
    return {cx / (6 * a), cy / (6 * a)};
}

TEST(GeometryLabelPoint, MaskScanMatchesSlowScan) {
    // The fixed seed makes a failing round repeatable, and the trace reports its number. Adding or
    // reordering random draws changes all the shapes after that point.
    std::mt19937_64 rng(7);
    int scanned = 0;
    for (int t = 0; t < 300; ++t) {
        // A jagged ring around a jagged hole that mostly holds the centroid.
        const int n = 5 + static_cast<int>(rng() % 40);
        Polygon poly = {star(rng, 0.3, -0.2, 4, 10, n),
                        star(rng, 0, 0, 1.5, 3.5, 3 + static_cast<int>(rng() % 12))};
        if (t % 3 == 0)
            poly.push_back(star(rng, 5, 0, 0.5, 1, 6));  // a second hole, maybe overlapping
        const std::optional<Coord> got = polys({poly}).label_point();
        ASSERT_TRUE(got.has_value());
        const Coord centroid = outline_centroid(poly[0]);
        std::optional<Coord> want = centroid;
        // This mirrors the expected decision: take the centroid if it is inside, otherwise the
        // scan, and fall back to the centroid when the scan finds no run.
        if (!rings_contain_point(poly, centroid.x, centroid.y)) {
            ++scanned;
            if (std::optional<Coord> s = slow_scan(poly)) want = s;
        }
        SCOPED_TRACE(t);
        EXPECT_EQ(got->x, want->x);
        EXPECT_EQ(got->y, want->y);
    }
    // Guards the test itself: if most centroids fell inside, the scan would hardly be compared. A
    // lower bound is used because the standard does not fix the exact values of the real
    // distribution, so the count can vary between libraries.
    EXPECT_GT(scanned, 150);
}

// Integer vertices in a 64-wide box put vertices exactly on scan rows and
// samples, and give horizontal edges: the cases where strictness matters.
TEST(GeometryLabelPoint, MaskScanMatchesSlowScanOnTheGrid) {
    std::mt19937_64 rng(11);
    int scanned = 0;
    for (int t = 0; t < 300; ++t) {
        // A multiple of four, from 8 to 36, so that a vertex falls on each of the four axis
        // directions.
        const int n = 4 * (2 + static_cast<int>(rng() % 8));
        Ring outline = star(rng, 32, 32, 20, 32, n);
        for (int k = 0; k < n; ++k) {
            // These four vertices sit at the full radius of 32 and round to (64,32), (32,64),
            // (0,32) and (32,0). They fix the box at exactly 0..64, so row i is y = i and sample j
            // is x = j, and the rounded vertices land on them.
            if (k % (n / 4) == 0) {
                const double a = 2 * M_PI * k / n;
                outline[k] = {32 + 32 * std::cos(a), 32 + 32 * std::sin(a)};
            }
            outline[k] = {std::round(outline[k].x), std::round(outline[k].y)};
        }
        Ring hole = star(rng, 32, 32, 4, 12, 3 + static_cast<int>(rng() % 10));
        for (Coord& c : hole) c = {std::round(c.x), std::round(c.y)};
        // Half of the holes repeat their first vertex, since the zero-length closing edge must not
        // alter any crossing count.
        if (t % 2 == 0) hole.push_back(hole.front());
        // The two-vertex diagonal must cut nothing, although it passes through a sample on each
        // row.
        Polygon poly = {outline, hole, {{0, 0}, {64, 64}}};
        if (t % 5 == 0) poly.push_back(square(40, 20, 50, 40));
        const std::optional<Coord> got = polys({poly}).label_point();
        ASSERT_TRUE(got.has_value());
        const Coord centroid = outline_centroid(poly[0]);
        std::optional<Coord> want = centroid;
        if (!rings_contain_point(poly, centroid.x, centroid.y)) {
            ++scanned;
            if (std::optional<Coord> s = slow_scan(poly)) want = s;
        }
        SCOPED_TRACE(t);
        EXPECT_EQ(got->x, want->x);
        EXPECT_EQ(got->y, want->y);
    }
    EXPECT_GT(scanned, 150);
}

// ---- rectangle test ----

TEST(GeometryIntersectsExtent, Table) {
    // A rectangle well inside this polygon meets no vertex or edge, so the answer has to come from
    // a containment test, which must also respect the hole.
    const Geometry big = polys({{square(0, 0, 100, 100), square(40, 40, 60, 60)}});
    // Taken as a ring, it gains the diagonal from (10,10) back to (0,0), which crosses the query
    // box from (4.5, 4.5) to (5.5, 5.5). Taken as a line, it stays clear of the box.
    const Line tri_open = {{0, 0}, {10, 0}, {10, 10}};
    struct Case {
        std::string name;
        Geometry g;
        Extent q;
        bool want;
    };
    // The query box is closed, so touching an edge or corner is a hit. The line passing the corner
    // has bounds that overlap the box, yet at x = 0 it is already at y = 14, so comparing bounds
    // is not enough. In the last case the NaN vertex breaks the line: joining its neighbours
    // directly would cross the box at (0, 8).
    const Case cases[] = {
        {"point inside", Geometry::point(5, 5), box(0, 0, 10, 10), true},
        {"point on corner", Geometry::point(10, 10), box(0, 0, 10, 10), true},
        {"point outside", Geometry::point(10.5, 5), box(0, 0, 10, 10), false},
        {"nan point meets nothing", Geometry::point(kNaN, 5), box(-kInf, -kInf, kInf, kInf), false},
        {"empty query", Geometry::point(5, 5), Extent::empty(), false},
        {"empty multipolygon", polys({}), box(-1e9, -1e9, 1e9, 1e9), false},
        {"second point", points({{50, 50}, {5, 5}}), box(0, 0, 10, 10), true},
        {"line vertex inside", lines({{{5, 5}, {50, 50}}}), box(0, 0, 10, 10), true},
        {"line crosses without vertex", lines({{{-5, 5}, {15, 5}}}), box(0, 0, 10, 10), true},
        {"line diagonal crossing", lines({{{-5, 0}, {5, 20}}}), box(0, 0, 10, 10), true},
        {"line passes the corner", lines({{{-5, 9}, {3, 17}}}), box(0, 0, 10, 10), false},
        {"line touches the corner", lines({{{-5, 15}, {5, 5}, {6, 20}}}), box(0, 0, 10, 10), true},
        {"vertical segment through", lines({{{5, -5}, {5, 15}}}), box(0, 0, 10, 10), true},
        {"vertical segment beside", lines({{{11, -5}, {11, 15}}}), box(0, 0, 10, 10), false},
        {"vertical segment on the edge", lines({{{10, -5}, {10, 15}}}), box(0, 0, 10, 10), true},
        {"horizontal segment on the edge", lines({{{-5, 0}, {15, 0}}}), box(0, 0, 10, 10), true},
        {"line has no closing segment", lines({tri_open}), box(4, 4.5, 5.5, 6), false},
        {"ring has its closing edge", polys({{tri_open}}), box(4, 4.5, 5.5, 6), true},
        {"rect inside big polygon", big, box(10, 10, 20, 20), true},
        {"rect inside the hole", big, box(45, 45, 55, 55), false},
        {"rect across an edge", big, box(95, 10, 105, 20), true},
        {"rect across a hole edge", big, box(35, 45, 45, 55), true},
        {"rect beside", big, box(101, 10, 110, 20), false},
        {"degenerate query point on an edge", polys({{square(0, 0, 10, 10)}}), box(10, 5, 10, 5),
         true},
        {"segment with nan end", lines({{{-5, 5}, {kNaN, 5}, {20, 20}}}), box(0, 0, 10, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.g.intersects_extent(c.q), c.want);
    }
}

// ---- near a point ----

TEST(GeometryIsNear, Table) {
    // The point (3,7) is |3 - 7| / sqrt(2), about 2.83, from the diagonal and 7 from the two
    // stored edges. With a tolerance of 3, the result depends only on whether the diagonal is
    // stored. Unlike the rectangle test, this one does not close an open ring.
    const Ring tri_open = {{0, 0}, {10, 0}, {10, 10}};
    Ring tri_closed = tri_open;
    tri_closed.push_back(tri_open.front());
    struct Case {
        std::string name;
        Geometry g;
        double x, y, tol;
        bool want;
    };
    // Tolerance is inclusive and its sign is ignored, as happens when squares are compared: -2
    // accepts a distance of 2 but not 3. The 1e300 cases show that a NaN point or an empty line is
    // not near even at a huge tolerance. Being inside a polygon suffices at tolerance 0; inside a
    // hole, only the distance to an edge counts.
    const Case cases[] = {
        {"point within", Geometry::point(0, 0), 1.2, 1.6, 2, true},
        {"point exactly at tolerance", Geometry::point(0, 0), 3, 4, 5, true},
        {"point beyond", Geometry::point(0, 0), 3, 4, 4.999, false},
        {"negative tolerance", Geometry::point(0, 0), 1.2, 1.6, -2, true},
        {"negative tolerance beyond", Geometry::point(0, 0), 3, 0, -2, false},
        {"nan point", Geometry::point(kNaN, 0), 0, 0, 1e300, false},
        {"second point", points({{100, 100}, {1, 0}}), 0, 0, 1, true},
        {"segment middle", lines({{{0, 0}, {10, 0}}}), 5, 1, 1, true},
        {"beyond segment end", lines({{{0, 0}, {10, 0}}}), 12, 0, 1.9, false},
        {"one-vertex line", lines({{{3, 3}}}), 3, 4, 1, true},
        {"empty line", lines({{}}), 0, 0, 1e300, false},
        {"zero-length segment", lines({{{2, 2}, {2, 2}}}), 2, 3, 1, true},
        {"nan segment then near one", lines({{{kNaN, 0}, {0, 0}, {10, 0}}}), 5, 0.5, 1, true},
        {"line has no closing segment", lines({tri_open}), 3, 7, 3, false},
        {"inside polygon", polys({{square(0, 0, 10, 10)}}), 5, 5, 0, true},
        {"open ring: no closing segment", polys({{tri_open}}), 3, 7, 3, false},
        {"closed ring: closing segment", polys({{tri_closed}}), 3, 7, 3, true},
        {"near hole edge in hole", polys({{square(0, 0, 10, 10), square(4, 4, 6, 6)}}), 5, 5, 1,
         true},
        {"deep in hole", polys({{square(0, 0, 10, 10), square(2, 2, 8, 8)}}), 5, 5, 1, false},
        {"one-vertex ring", polys({{{{1, 1}}}}), 1, 1.5, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.g.is_near(c.x, c.y, c.tol), c.want);
    }
}

TEST(GeometryType, NamesRoundTrip) {
    for (GeometryType t :
         {GeometryType::Point, GeometryType::Polyline, GeometryType::Polygon, GeometryType::None}) {
        EXPECT_EQ(geometry_type_from_name(geometry_type_name(t)), t);
    }
    // The name is a C string, so its text is compared here and not its address. Going back from
    // name to type is strict about case: lower-case "polygon" gives no type.
    EXPECT_STREQ(geometry_type_name(GeometryType::Polyline), "Polyline");
    EXPECT_EQ(geometry_type_from_name("polygon"), std::nullopt);
}

}  // namespace
}  // namespace orvella::geom
