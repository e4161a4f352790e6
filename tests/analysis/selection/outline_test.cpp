/*
 * Checks how a ring of points becomes a filled selection area and which geometries that area then
 * picks. The path starts at outline_segments, which orders the ends of each edge, passes through
 * select_by_outline, which yields either an outline or an error with a kind and a text, and ends
 * in queries on the outline. Expected answers come from hand-written tables, from
 * geom::ring_contains_point, or from holds_directly, a plain walk over a feature's rings that
 * any_point_in_polygons must match. An outline keeps its area in a local frame, shifted by
 * origin() and scaled by kOutlineLocalScale, while queries take the caller's coordinates.
 */
#include "analysis/selection/outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "testing.hpp"

namespace orvella::analysis::selection {
namespace {

using geom::Coord;
using Kind = OutlineError::Kind;

// Ends are compared by x first and by y when x is equal, so the edge from (4, 3) to (0, 3) comes
// out as 0, 3, 4, 3. Five points give four segments, in ring order.
TEST(OutlineSegments, PutTheLowerEndFirst) {
    // A closed ring of four corners: the edges run both ways.
    const std::vector<Coord> ring = {{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}};
    const std::vector<Segment> got = outline_segments(ring);
    const std::vector<Segment> expected = {
        {0, 0, 4, 0},  // already lower x first
        {4, 0, 4, 3},  // vertical: lower y first
        {0, 3, 4, 3},  // swapped
        {0, 0, 0, 3},  // vertical, swapped
    };
    EXPECT_EQ(got, expected);
}

// A plain less-than cannot place a NaN and takes -0 and +0 as equal, so the same edge drawn in two
// directions could give two different segments. The expected order is total: it goes by sign and
// then by magnitude, with NaNs at the two extremes.
TEST(OutlineSegments, OrderEveryFloatTotally) {
    struct Case {
        Coord p;
        Coord q;
        // True when q is expected to come out as the first end.
        bool swapped;
    };
    const double nan = tests::kNaN;
    const std::vector<Case> cases = {
        {{0.0, 1}, {-0.0, 1}, true},  // -0 before +0
        {{-0.0, 1}, {0.0, 1}, false},
        {{1, 0.0}, {1, -0.0}, true},
        {{nan, 0}, {5, 0}, true},    // a positive NaN after every number
        {{-nan, 0}, {5, 0}, false},  // a negative NaN before every number
        {{tests::kInf, 0}, {nan, 0}, false},
        {{2, 2}, {2, 2}, false},  // equal ends keep their order
        {{3, nan}, {3, 1}, true},
    };
    for (const Case& c : cases) {
        const std::vector<Segment> got = outline_segments(std::vector<Coord>{c.p, c.q});
        ASSERT_EQ(got.size(), 1u);
        const Coord first{got[0].x1, got[0].y1};
        const Coord expected = c.swapped ? c.q : c.p;
        // Signs are compared on their own because -0.0 == 0.0 holds, so an equality check would
        // miss a wrong order of the two zeros.
        EXPECT_EQ(std::signbit(first.x), std::signbit(expected.x)) << c.p.x << " " << c.q.x;
        EXPECT_EQ(std::signbit(first.y), std::signbit(expected.y)) << c.p.y << " " << c.q.y;
        EXPECT_EQ(std::isnan(first.x), std::isnan(expected.x));
        // A NaN is unequal even to itself, so the value is compared only when a number is
        // expected; the isnan check above covers the other case.
        if (!std::isnan(expected.x)) {
            EXPECT_EQ(first.x, expected.x);
        }
        if (!std::isnan(expected.y)) {
            EXPECT_EQ(first.y, expected.y);
        }
    }
    // n points give n - 1 segments, and neither zero points nor one point may underflow that
    // count.
    EXPECT_TRUE(outline_segments({}).empty());
    EXPECT_TRUE(outline_segments(std::vector<Coord>{{1, 1}}).empty());
}

// Returns four corners without repeating the first; a caller that needs a closed ring must close
// it.
std::vector<Coord> outline_square(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

// Takes its points by value, so the caller's vector stays as it was and can be shifted again by
// another offset.
std::vector<Coord> outline_shifted(std::vector<Coord> points, Coord by) {
    for (Coord& p : points) p = {p.x + by.x, p.y + by.y};
    return points;
}

geom::Geometry outline_line(std::vector<Coord> points) {
    return geom::Geometry(geom::MultiLineString{{std::move(points)}});
}

// The first ring is the outside and the rest are holes. Each is closed here because outline_square
// leaves its rings open.
geom::Geometry outline_polygon(std::vector<geom::Ring> rings) {
    for (geom::Ring& ring : rings) geom::close_ring(ring);
    return geom::Geometry(geom::MultiPolygon{{std::move(rings)}});
}

// Pins the kind and the exact text of each refusal, so a change of wording fails here too.
TEST(SelectionOutline, RefusesWhatItCannotFill) {
    struct Case {
        const char* what;
        std::vector<Coord> points;
        Kind kind;
        const char* text;
    };
    // All 20001 points are equal but one, so this input would also fail as non-finite or as too
    // few distinct points; expecting TooComplex fixes the order of the checks.
    std::vector<Coord> too_many(20001, Coord{1, 1});
    too_many[5] = {tests::kNaN, 0};  // the count is checked first
    const std::vector<Coord> square = outline_square(0, 0, 10);
    // Going round twice covers the inside two times, an even count, so the even-odd rule leaves
    // nothing filled.
    std::vector<Coord> twice = square;
    twice.insert(twice.end(), square.begin(), square.end());
    // A, B, A loses its last point as a closing repeat and has two left. In the last case the half
    // width of 1e306 times the local scale of 65536 is about 6.6e310, past the largest double of
    // about 1.8e308.
    const std::vector<Case> cases = {
        {"20001 points", too_many, Kind::TooComplex,
         "Selection outline is too complex; draw a simpler area."},
        {"a NaN",
         {{0, 0}, {1, 0}, {tests::kNaN, 1}},
         Kind::NonFinite,
         "Selection outline contains a non-finite coordinate."},
        {"an infinity",
         {{0, 0}, {1, 0}, {1, -tests::kInf}},
         Kind::NonFinite,
         "Selection outline contains a non-finite coordinate."},
        {"A, B, A",
         {{0, 0}, {5, 5}, {0, 0}},
         Kind::TooFewPoints,
         "Selection outline needs at least three distinct points."},
        {"100 copies of a point", std::vector<Coord>(100, Coord{3, 4}), Kind::TooFewPoints,
         "Selection outline needs at least three distinct points."},
        {"no points",
         {},
         Kind::TooFewPoints,
         "Selection outline needs at least three distinct points."},
        {"a square traced twice", twice, Kind::NoFilledArea,
         "Selection outline has no filled area."},
        {"three points on a line",
         {{0, 0}, {1, 1}, {2, 2}},
         Kind::NoFilledArea,
         "Selection outline has no filled area."},
        {"beyond the local frame",
         {{-1e306, 0}, {1e306, 0}, {0, 1}},
         Kind::NotNormalized,
         "Selection outline could not be normalized."},
    };
    for (const Case& c : cases) {
        const auto made = select_by_outline(c.points);
        // error() may be read only when there is no outline, so a wrongly accepted case ends the
        // test here.
        ASSERT_FALSE(made) << c.what;
        EXPECT_EQ(made.error().kind, c.kind) << c.what;
        EXPECT_EQ(made.error().text(), c.text) << c.what;
    }
}

TEST(SelectionOutline, OpenAndClosedRingsAreOneOutline) {
    const std::vector<Coord> open = outline_square(0, 0, 10);
    std::vector<Coord> closed = open;
    closed.push_back(open.front());
    // Repeated points are one point.
    std::vector<Coord> repeated = {open[0], open[0], open[1], open[2], open[2], open[3]};
    const auto a = select_by_outline(open);
    const auto b = select_by_outline(closed);
    const auto c = select_by_outline(repeated);
    ASSERT_TRUE(a && b && c);
    // All three inputs describe the same four corners, so the results must be exactly equal, not
    // merely close.
    for (const auto* other : {&*b, &*c}) {
        EXPECT_EQ(a->area(), other->area());
        EXPECT_EQ(a->edges(), other->edges());
        EXPECT_EQ(a->min(), other->min());
        EXPECT_EQ(a->max(), other->max());
        EXPECT_EQ(a->origin(), other->origin());
    }
    // The origin is the middle of the bounding box: x and y run from 0 to 10, which gives (5, 5).
    EXPECT_EQ(a->origin(), (Coord{5, 5}));
    // The bounds are in the local frame: (0 - 5) * 65536 = -327680 at the low end.
    EXPECT_EQ(a->min(), (Coord{-5 * 65536.0, -5 * 65536.0}));
    EXPECT_EQ(a->max(), (Coord{5 * 65536.0, 5 * 65536.0}));
    // The edges stay in the caller's coordinates, unlike the bounds. Each has its lower end first
    // and the list itself is sorted, so it does not depend on where the ring started.
    const std::vector<Segment> edges = {
        {0, 0, 0, 10}, {0, 0, 10, 0}, {0, 10, 10, 10}, {10, 0, 10, 10}};
    EXPECT_EQ(a->edges(), edges);
}

// An outline and what it selects: points, and other geometries.
struct Probe {
    const char* what;
    geom::Geometry geometry;
    // The answer expected from SelectionOutline::intersects.
    bool selected;
};

// Uses EXPECT rather than ASSERT, so one wrong probe does not hide the others; context names the
// outline in the message.
void expect_selections(const SelectionOutline& outline, const std::vector<Probe>& probes,
                       const std::string& context) {
    for (const Probe& probe : probes) {
        EXPECT_EQ(outline.intersects(probe.geometry), probe.selected)
            << context << ": " << probe.what;
    }
}

// Touching counts as meeting, down to a single shared corner. The triangle's slanted edge is x + y
// = 10, and its probes move y from 5 by one step of about 8.9e-16. Doubles near 10 lie 1.8e-15
// apart, so 5 + y rounds back to 10 both above and below the edge: a rounded sum could not tell
// the three probes apart.
TEST(SelectionOutline, SelectsWhatMeetsTheFilledAreaOrTheOutline) {
    struct Case {
        const char* what;
        std::vector<Coord> points;
        std::vector<Probe> probes;
    };
    using geom::Geometry;
    // The NaN breaks its line into two runs that end at x = -1 and start at x = 11; joining them
    // across the gap would wrongly cross the square. The stroke from (10, 0) to (20, 0) is drawn
    // out and back, so it bounds no area and a point on it is not selected. In the double loop,
    // (5, 5) is covered twice and so counts as outside.
    const std::vector<Case> cases = {
        {"a square",
         outline_square(0, 0, 10),
         {
             {"inside", Geometry::point(5, 5), true},
             {"on an edge", Geometry::point(5, 0), true},
             {"on a corner", Geometry::point(10, 10), true},
             {"1e-9 outside", Geometry::point(5, -1e-9), false},
             {"1e-9 past a corner", Geometry::point(10 + 1e-9, 10), false},
             {"far away", Geometry::point(50, 50), false},
             {"not a number", Geometry::point(tests::kNaN, 5), false},
             {"a multipoint with one inside", Geometry(geom::MultiPoint{{{20, 20}, {1, 1}}}), true},
             {"a multipoint outside", Geometry(geom::MultiPoint{{{20, 20}, {-1, 1}}}), false},
             {"a line crossing without a vertex inside", outline_line({{-5, 5}, {15, 5}}), true},
             {"a line touching a corner", outline_line({{10, 10}, {12, 14}}), true},
             {"a line passing by", outline_line({{-5, 11}, {15, 11}}), false},
             {"a line split by a NaN around the area",
              outline_line({{-5, 5}, {-1, 5}, {tests::kNaN, 0}, {11, 5}, {15, 5}}), false},
             {"a line inside", outline_line({{2, 2}, {3, 3}}), true},
             {"a polygon overlapping", outline_polygon({outline_square(8, 8, 5)}), true},
             {"a polygon containing the outline",
              outline_polygon({outline_square(-100, -100, 200)}), true},
             {"a polygon whose hole holds the outline",
              outline_polygon({outline_square(-100, -100, 200), outline_square(-50, -50, 100)}),
              false},
             {"a polygon beside", outline_polygon({outline_square(11, 0, 5)}), false},
             {"a polygon sharing an edge", outline_polygon({outline_square(10, 0, 5)}), true},
             {"a polygon inside", outline_polygon({outline_square(2, 2, 1)}), true},
         }},
        {"a triangle with a slanted edge",
         {{0, 0}, {10, 0}, {0, 10}},
         {
             {"on the slanted edge", Geometry::point(5, 5), true},
             {"just outside it", Geometry::point(5, std::nextafter(5.0, 6.0)), false},
             {"just inside it", Geometry::point(5, std::nextafter(5.0, 4.0)), true},
         }},
        {"a figure eight",
         {{0, 0}, {10, 10}, {10, 0}, {0, 10}},
         {
             {"in the left lobe", Geometry::point(2, 5), true},
             {"in the right lobe", Geometry::point(8, 5), true},
             {"the crossing", Geometry::point(5, 5), true},
             {"above the crossing", Geometry::point(5, 8), false},
             {"below the crossing", Geometry::point(5, 2), false},
             {"a line between the lobes", outline_line({{5, 7}, {5, 12}}), false},
         }},
        {"a stroke out and back on a square",
         {{0, 0}, {10, 0}, {20, 0}, {10, 0}, {10, 10}, {0, 10}},
         {
             {"inside", Geometry::point(5, 5), true},
             {"on the stroke", Geometry::point(15, 0), false},
         }},
        {"a square drawn with a second loop inside (covered twice)",
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}},
         {
             {"covered once", Geometry::point(1, 5), true},
             {"covered twice", Geometry::point(5, 5), false},
             {"on the inner loop", Geometry::point(8, 5), true},
         }},
    };
    for (const Case& c : cases) {
        const auto outline = select_by_outline(c.points);
        // The outline is dereferenced below, so a refused case must end the test here.
        ASSERT_TRUE(outline) << c.what << ": " << outline.error().text();
        expect_selections(*outline, c.probes, c.what);
    }
}

// Shifting the shape and the probes by the same offset must not change an answer. At 1e7
// neighbouring doubles are about 1.9e-9 apart, so errors from absolute coordinates would show at
// the probes that lie on the outline.
TEST(SelectionOutline, FarProjectedCoordinatesBehaveLikeSmallOnes) {
    const std::vector<Coord> star = {{0, 0}, {4, 1}, {8, 0}, {7, 4},
                                     {8, 8}, {4, 7}, {0, 8}, {1, 4}};
    // (2, 0.5) is on the edge from (0, 0) to (4, 1), and (7.5, 6) on the one from (7, 4) to (8,
    // 8). Halves stay exact after the shift, so these remain on the edge; the near misses are off
    // by 0.001 or more, far above the rounding.
    const std::vector<Coord> probes = {{4, 4},   {0, 0},     {4, 1},   {4, 0.999},
                                       {1, 4},   {0.999, 4}, {2, 0.5}, {2, 0.49},
                                       {7.5, 6}, {8, 8.001}, {-1, 4}};
    const auto near = select_by_outline(star);
    ASSERT_TRUE(near);
    for (const Coord offset : {Coord{1e7, 1e7}, Coord{-2e7, 3e6}, Coord{5e5, -1e7}}) {
        const auto far = select_by_outline(outline_shifted(star, offset));
        ASSERT_TRUE(far);
        for (const Coord p : probes) {
            EXPECT_EQ(far->contains_point(p.x + offset.x, p.y + offset.y),
                      near->contains_point(p.x, p.y))
                << p.x << " " << p.y << " offset " << offset.x;
        }
        // At height 4 the segment runs right through the star; at height -1 it passes below every
        // vertex.
        EXPECT_TRUE(far->meets_segment({offset.x - 1, offset.y + 4}, {offset.x + 9, offset.y + 4}));
        EXPECT_FALSE(
            far->meets_segment({offset.x - 1, offset.y - 1}, {offset.x + 9, offset.y - 1}));
    }
}

// Vertical strokes at x = 0 .. n-1 over y in [-1, n], then horizontal ones
// at y = 0 .. n-1 over x in [-1, n]: n * n crossings, a checkerboard under
// the even-odd rule.
std::vector<Coord> outline_grid(int n) {
    std::vector<Coord> points;
    for (int i = 0; i < n; ++i) {
        const double low = -1;
        const double high = n;
        // Direction alternates so that one stroke ends level with the start of the next: up at x =
        // 0 to y = n, across, then down at x = 1. The joining moves thus stay at y = -1 or y = n,
        // outside the crossings.
        points.push_back({static_cast<double>(i), i % 2 == 0 ? low : high});
        points.push_back({static_cast<double>(i), i % 2 == 0 ? high : low});
    }
    for (int j = 0; j < n; ++j) {
        const double left = -1.5;
        const double right = n + 0.5;
        // The same alternation sideways, starting from the right, with ends half a unit beyond
        // whole numbers.
        points.push_back({j % 2 == 0 ? right : left, static_cast<double>(j)});
        points.push_back({j % 2 == 0 ? left : right, static_cast<double>(j)});
    }
    return points;
}

TEST(SelectionOutline, FillsCrossingStrokesByTheEvenOddRule) {
    const std::vector<Coord> points = outline_grid(40);
    const auto outline = select_by_outline(points);
    ASSERT_TRUE(outline) << outline.error().text();
    int filled = 0;
    // Probes fall on quarters such as -2.25 and -1.75, so they never lie on a stroke at a whole
    // number or on a joining move at a half. There are 87 values on each axis, 7569 probes in all.
    for (double x = -2.25; x < 41; x += 0.5) {
        for (double y = -2.25; y < 41; y += 0.5) {
            const bool inside =
                geom::ring_contains_point(points, x, y, geom::RingEdges::WithClosing);
            // Stops at the first mismatch, since one wrong cell could otherwise bring thousands of
            // failures.
            ASSERT_EQ(outline->contains_point(x, y), inside) << x << " " << y;
            filled += inside;
        }
    }
    // Shows that a good part of the probes was filled, so the comparison did not pass on empty
    // space alone.
    EXPECT_GT(filled, 1000);
}

TEST(SelectionOutline, CountsItsLimitsBeforeTheWork) {
    // 200 x 200 strokes cross 40000 times.
    const auto crossings = select_by_outline(outline_grid(200));
    // The 800 points are far below the limit on points, so it is the crossings that cause the
    // refusal; the 40 by 40 grid with its 1600 passes.
    ASSERT_FALSE(crossings);
    EXPECT_EQ(crossings.error().kind, Kind::TooComplex);
    // A zigzag up a narrow column: every pair of its edges is tested, few
    // of them meet.
    const auto zigzag = [](int n) {
        // Corners alternate between x = 0 and x = 1 while y rises by one. All the edges share one
        // narrow range of x, so sorting by x cannot rule out pairs.
        std::vector<Coord> points;
        for (int i = 0; i < n; ++i)
            points.push_back({i % 2 == 0 ? 0.0 : 1.0, static_cast<double>(i)});
        return points;
    };
    // 1500 edges make about 1.1 million pairs, which is accepted; the 3000 further down make about
    // 4.5 million, which is not.
    const std::vector<Coord> narrow = zigzag(1500);
    const auto fits = select_by_outline(narrow);
    ASSERT_TRUE(fits) << fits.error().text();
    int filled = 0;
    // Probes a quarter unit off the zigzag's corners, well clear of its edges.
    for (int k = 0; k < 214; ++k) {
        // The step of 7 is odd, so probes alternate between edges leaning right and left. At y =
        // 7.25 the zigzag is at x = 0.75 and the long closing edge near x = 0.005, so 0.6 lies
        // between them and is filled; at y = 0.25 the zigzag is at 0.25 and 0.6 is outside.
        const double y = 7 * k + 0.25;
        const bool inside = geom::ring_contains_point(narrow, 0.6, y, geom::RingEdges::WithClosing);
        EXPECT_EQ(fits->contains_point(0.6, y), inside) << y;
        filled += inside;
    }
    EXPECT_GT(filled, 0);
    const auto tested = select_by_outline(zigzag(3000));
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().kind, Kind::TooComplex);
}

// Covers both ends of the double range: shapes so small that products of their sides vanish, and a
// segment so long that its crossing is easily lost to rounding.
TEST(SelectionOutline, TakesTinyOutlinesAndFarSegments) {
    // Triangles whose cross products underflow doubles.
    for (const double s : {1.0, 1e-150, 1e-170, 1e-200}) {
        // With s = 1e-170 a product of two sides is 1e-340, below the least double of about
        // 4.9e-324, and becomes zero. An orientation worked out that way would call the triangle
        // flat and refuse it.
        const std::vector<Coord> points = {{0, 0}, {s, 0}, {0, s}};
        const auto outline = select_by_outline(points);
        ASSERT_TRUE(outline) << s << ": " << outline.error().text();
        EXPECT_TRUE(outline->contains_point(0.2 * s, 0.2 * s)) << s;
        EXPECT_FALSE(outline->contains_point(0.6 * s, 0.6 * s)) << s;
        EXPECT_TRUE(outline->contains_point(0.5 * s, 0.5 * s)) << s;  // on the long side
    }
    // A spike down to (0, -3), and a segment reaching it from far below
    // with ends of very different magnitudes.
    const std::vector<Coord> spike = {{-1, -1}, {0, -1}, {0, -2}, {0, -3}, {0, -1.5},
                                      {0, -1},  {1, -1}, {1, 1},  {-1, 1}};
    const auto outline = select_by_outline(spike);
    ASSERT_TRUE(outline) << outline.error().text();
    // From near, x reaches 0 after about 2^-990 of the way (2^-1006 over 2^-16). That share of
    // 2^984 is 2^-6, so the crossing is at y = -2.515625, on the spike between -3 and -1.5.
    const Coord far{-1.0 / kOutlineLocalScale, -std::ldexp(1.0, 984)};
    const Coord near{std::ldexp(1.0, -1006), -2.5};
    EXPECT_TRUE(outline->meets_segment(far, near));
    EXPECT_TRUE(outline->intersects(geom::Geometry(geom::MultiLineString{{{far, near}}})));
    // The spike encloses no area, so this segment can only meet the drawn line itself. A point on
    // such a stroke is not selected, but a segment across it is. The next probe passes below the
    // tip at -3.
    EXPECT_TRUE(outline->meets_segment({-0.5, -2.5}, {0.5, -2.5}));
    EXPECT_FALSE(outline->meets_segment({-0.5, -3.5}, {0.5, -3.5}));
}

// The feature's rings taken one stretch of finite points at a time, the way
// a polygon holds a point.
bool holds_directly(const geom::MultiPolygon& feature, Coord p) {
    // Each run of finite points counts as a ring of its own with its own closing edge: A, B, C,
    // NaN, D, E, F is two triangles, and a point in either is held.
    const auto in_ring = [&](const geom::Ring& ring) {
        std::size_t i = 0;
        while (i < ring.size()) {
            while (i < ring.size() && !geom::is_finite(ring[i])) ++i;
            // After trailing non-finite points start equals the ring's size, which gives an empty
            // run that the size check below drops.
            const std::size_t start = i;
            while (i < ring.size() && geom::is_finite(ring[i])) ++i;
            const std::span<const Coord> run(ring.data() + start, i - start);
            if (run.size() >= 3 &&
                geom::ring_contains_point(run, p.x, p.y, geom::RingEdges::WithClosing))
                return true;
        }
        return false;
    };
    for (const geom::Polygon& polygon : feature.polygons) {
        // The empty check must come first, since front() here and begin() + 1 below need at least
        // one ring.
        if (polygon.empty() || !in_ring(polygon.front())) continue;
        // The rings after the first are holes, and a point in any of them is not held by this
        // polygon. With no holes the range is empty and none_of is true. A later polygon may still
        // hold the point.
        if (std::none_of(polygon.begin() + 1, polygon.end(), in_ring)) return true;
    }
    return false;
}

// Compares the indexed answer with the direct one on rings made awkward on purpose: jagged,
// rounded to whole numbers, sometimes open and sometimes broken.
TEST(SelectionOutline, PolygonsHoldPointsAsTheirRingsCountThem) {
    std::mt19937_64 random(58);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> cell(-40, 40);
    // Star-shaped rings on a coarse lattice, so that probes share heights
    // with vertices; some rings broken by a non-finite point.
    const auto star = [&](Coord centre, double radius, int n) {
        geom::Ring ring;
        for (int i = 0; i < n; ++i) {
            const double angle = 2 * M_PI * i / n;
            // The radius varies from 0.3 to 1 times its nominal value from vertex to vertex, so
            // the ring is jagged and a row at one height crosses many edges.
            const double r = radius * (0.3 + 0.7 * unit(random));
            ring.push_back({std::round(centre.x + r * std::cos(angle)),
                            std::round(centre.y + r * std::sin(angle))});
        }
        // Index n / 3 is 400 or 50 here, never 0, so the front stays finite and can still close
        // the ring on the next line.
        if (unit(random) < 0.3) ring[static_cast<std::size_t>(n / 3)] = {tests::kNaN, 0};
        // About half the rings stay open, so the answer must not depend on a stored closing point.
        if (unit(random) < 0.5) ring.push_back(ring.front());
        return ring;
    };
    int held = 0;
    int missed = 0;
    for (int round = 0; round < 4; ++round) {
        geom::MultiPolygon feature;
        for (int k = 0; k < 6; ++k) {
            const Coord centre{cell(random) * 4.0, cell(random) * 4.0};
            geom::Polygon polygon{star(centre, 120, 1200)};
            for (int h = 0; h < 3; ++h) {
                // Hole centres move by up to 40 on each axis and hole radii reach 40, so holes may
                // overlap one another.
                const Coord at{centre.x + cell(random), centre.y + cell(random)};
                polygon.push_back(star(at, 40, 150));
            }
            feature.polygons.push_back(std::move(polygon));
        }
        // One point at a time, and all of them at once.
        std::vector<Coord> probes;
        for (int i = 0; i < 400; ++i) {
            // Every third x and every second y is a whole number, so such probes share coordinates
            // with vertices; the others fall between lattice lines.
            const Coord p{cell(random) * 4.0 + (i % 3 == 0 ? 0.0 : unit(random)),
                          cell(random) * 4.0 + (i % 2 == 0 ? 0.0 : unit(random))};
            const bool expected = holds_directly(feature, p);
            // With a point far outside beside it, enough work for the index.
            ASSERT_EQ(any_point_in_polygons(feature, std::vector<Coord>{{1e6, 1e6}, p}), expected)
                << p.x << " " << p.y;
            (expected ? held : missed) += 1;
            // Missed points are gathered so that the batch call below must return false for all of
            // them together.
            if (!expected) probes.push_back(p);
        }
        EXPECT_FALSE(any_point_in_polygons(feature, probes));
        // Since the rest are known misses, (0, 0) alone decides the new answer.
        probes.push_back({0, 0});
        EXPECT_EQ(any_point_in_polygons(feature, probes), holds_directly(feature, {0, 0}));
    }
    // Of the 1600 probes both outcomes must be well represented, or agreement would prove little.
    EXPECT_GT(held, 200);
    EXPECT_GT(missed, 200);
}

TEST(SelectionOutline, PolygonsHoldPointsWhereTheCountRoundsOffTheEdge) {
    // A nearly flat edge from (3e-24, 1e-300) to (0, 0): at the height
    // 0.9e-300 its crossing's product underflows and is rounded up to the
    // least double, which puts the crossing at about 4.9e-24, beyond the
    // edge's own x range.
    const geom::Ring tiny = {{0, 0}, {-1, 1e-300}, {3e-24, 1e-300}};
    // A circle of radius 1 about (100, 100), too far away to hold a probe. Its 9000 edges only add
    // work, so that the indexed path is taken.
    geom::Ring far;
    for (int k = 0; k < 9000; ++k) {
        const double a = 2 * M_PI * k / 9000;
        far.push_back({100 + std::cos(a), 100 + std::sin(a)});
    }
    const geom::MultiPolygon feature{{geom::Polygon{tiny}, geom::Polygon{far}}};
    // The exact crossing is at 2.7e-24 and the rounded one near 4.9e-24, so the probes lie on both
    // sides of each. An index that discards the edge by its x range, which ends at 3e-24, would
    // differ from the direct count at 4e-24.
    for (const double x : {-0.5, 1e-24, 2.7e-24, 3e-24, 4e-24, 4.9e-24, 5e-24, 1e-23}) {
        const Coord p{x, 0.9e-300};
        EXPECT_EQ(any_point_in_polygons(feature, std::vector<Coord>{{1e6, 1e6}, p}),
                  holds_directly(feature, p))
            << x;
    }
    // Confirms that the rounding really happens: this point is to the right of every vertex of the
    // tiny ring and still counts as held.
    EXPECT_TRUE(holds_directly(feature, {4e-24, 0.9e-300}));
}

// A feature may surround an outline without any edges meeting, so points of the outline's parts
// have to be looked up in the feature. With hundreds of parts and rings of 20000 edges, that
// lookup is large.
TEST(SelectionOutline, AFeatureHoldsAnOutlineOfManyParts) {
    // Two zigzags crossing between every pair of vertices: an area of
    // hundreds of parts, inside a ring or in its hole.
    const int n = 400;
    std::vector<Coord> points;
    // The two zigzags cross at height 0 at x = 0.5, 1.5 and so on, 400 times, which cuts the area
    // into 399 diamonds and a triangle at each end.
    for (int i = 0; i <= n; ++i) points.push_back({double(i), (i % 2) ? 1.0 : -1.0});
    for (int i = n; i >= 0; --i) points.push_back({double(i), (i % 2) ? -1.0 : 1.0});
    const auto outline = select_by_outline(points);
    ASSERT_TRUE(outline) << outline.error().text();
    ASSERT_GT(outline->area().polygons.size(), 300u);
    const auto circle = [](Coord centre, double radius) {
        geom::Ring ring;
        // Runs to 20000 inclusive, so the last point comes back to the first, up to rounding.
        for (int k = 0; k <= 20000; ++k) {
            const double a = 2 * M_PI * k / 20000;
            ring.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
        }
        return ring;
    };
    const Coord middle{n / 2.0, 0};
    // The hole has radius 400, while the outline reaches only about 200 from the middle, so all of
    // it fits inside the hole.
    const geom::MultiPolygon ring_around{{geom::Polygon{circle(middle, 2 * n), circle(middle, n)}}};
    const geom::MultiPolygon disc{{geom::Polygon{circle(middle, 2 * n)}}};
    // The centre is at height 1200 and the radius is 400, so the lowest point is at 800, far above
    // the outline's top at 1.
    const geom::MultiPolygon beside{{geom::Polygon{circle({middle.x, 3 * n}, n)}}};
    for (const geom::MultiPolygon* feature : {&ring_around, &disc, &beside}) {
        bool expected = false;
        for (const geom::Polygon& part : outline->area().polygons) {
            // One corner can stand for its whole part because no feature ring cuts through the
            // outline. Parts are stored in the local frame, so the corner is divided by the scale
            // and moved by the origin before the lookup.
            const Coord first = part.front().front();
            expected =
                expected ||
                holds_directly(*feature, {first.x / kOutlineLocalScale + outline->origin().x,
                                          first.y / kOutlineLocalScale + outline->origin().y});
        }
        EXPECT_EQ(outline->intersects(geom::Geometry(*feature)), expected);
    }
    // States the three answers outright, so that a mistake in the computed expectation cannot hide
    // the same mistake in intersects.
    EXPECT_TRUE(outline->intersects(geom::Geometry(disc)));
    EXPECT_FALSE(outline->intersects(geom::Geometry(ring_around)));
    EXPECT_FALSE(outline->intersects(geom::Geometry(beside)));
}

}  // namespace
}  // namespace orvella::analysis::selection
