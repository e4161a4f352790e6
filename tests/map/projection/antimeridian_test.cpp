/*
 * Checks how geometry is moved into one window of 360 degrees and cut where it crosses the
 * window's edges, the seam. The tests climb from single longitudes through lines, ring cuts at a
 * meridian and strips to polygons and whole geometries. The lower functions take the window's west
 * edge, mostly -180 here, whereas wrap_at_seam takes the window's centre. The margin is a callable
 * that turns a latitude into the degrees to keep free beside the seam. The tables compare exact
 * doubles, so the 1e-9 nudges and the order of points and pieces are part of what is checked.
 */
#include "map/projection/antimeridian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing.hpp"

namespace orvella::map::antimeridian {
namespace {

using geom::Coord;
using geom::Geometry;
using geom::Line;
using geom::Polygon;
using geom::Ring;

using orvella::tests::kNaN;
// The smallest distance kept from a window edge.
constexpr double kW = -180.0 + 1e-9;  // west edge of the central window, nudged in
constexpr double kE = 180.0 - 1e-9;   // east edge, nudged in

// r must not be empty, since front() of an empty vector is undefined. The first point is repeated
// exactly, so front() == back() holds for the result.
Ring closed(Ring r) {
    r.push_back(r.front());
    return r;
}

// The same margin at every latitude.
struct ConstMargin {
    // Degrees of longitude to keep free beside the seam; the tables also pass negative, NaN and
    // oversized values.
    double value;
    // A pointer, so that the const call operator can count and copies of the functor share one
    // counter. Null means no counting.
    int* calls = nullptr;
    double operator()(double) const {
        if (calls) ++*calls;
        return value;
    }
};

// Bitwise comparison that also treats NaN as equal to NaN.
bool same(double a, double b) {
    // == has no tolerance, so a result off by 1e-9 fails, though 0 and -0 match. NaN needs its own
    // check because it never equals itself.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// std::to_string prints six decimals, so kW appears as -180.000000. If two values differ by just
// the 1e-9 nudge, got and want look the same in the message.
std::string show(const std::vector<Coord>& pts) {
    std::string s = "[";
    for (const Coord& p : pts) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s + "]";
}

// Order counts: the same ring begun at another vertex, or the same pieces in another order, fails.
// The size assertions guard the indexing below. A failed ASSERT leaves just this function, so the
// caller goes on with its next case.
void expect_rings(const std::vector<Ring>& got, const std::vector<Ring>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size()) << "ring " << i << " got " << show(got[i]);
        for (std::size_t j = 0; j < got[i].size(); ++j) {
            EXPECT_TRUE(same(got[i][j].x, want[i][j].x) && same(got[i][j].y, want[i][j].y))
                << "ring " << i << " point " << j << " got " << show(got[i]) << " want "
                << show(want[i]);
        }
    }
}

// Ring 0 of a polygon is the exterior and the rest are holes, so this also checks which piece
// received which hole. After a fatal mismatch inside one polygon the loop still compares the next.
void expect_polygons(const std::vector<Polygon>& got, const std::vector<Polygon>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("polygon " + std::to_string(i));
        expect_rings(got[i], want[i]);
    }
}

// ---- points ----

TEST(AntimeridianPoint, WrapTable) {
    struct Case {
        const char* name;
        // c is the window's west edge, so the window runs from c to c + 360.
        double x, margin, c, want;
    };
    // A point inside the window moves only if the margin demands it, so 180 with margin 0 stays
    // 180. A point from outside is shifted by whole turns and then held at least 1e-9 off the
    // edge: 900 - 3 * 360 = -180 becomes kW. 540 could land on either edge, and the west one is
    // chosen. A margin of 500 is cut to 179, which narrows the room to -1..1 and moves 10 to
    // exactly 1.
    const Case cases[] = {
        {"outside east moves a turn west", 200, 0, -180, -160},
        {"outside west moves a turn east", -200, 0, -180, 160},
        {"three turns out lands on the west edge", 900, 0, -180, kW},
        {"edge stays without margin", 180, 0, -180, 180},
        {"edge kept off by the margin", 180, 2, -180, 180 - (2 + 1e-9)},
        {"west edge kept off by the margin", -180, 2, -180, -180 + (2 + 1e-9)},
        {"inside far from the edges", 10, 5, -180, 10},
        {"inside near the west edge", -178, 5, -180, -180 + (5 + 1e-9)},
        {"negative margin counts as none", 179.5, -3, -180, 179.5},
        {"margin that is not a number counts as none", 179.5, kNaN, -180, 179.5},
        {"margin capped at 179", 10, 500, -180, 1},
        {"outside always kept off the edge", 540, 0, -180, kW},
        {"beyond three turns unchanged", 2000, 0, -180, 2000},
        {"not a number unchanged", kNaN, 0, -180, kNaN},
        {"other window start", -10, 0, 0, 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The latitude 7 has no effect, because ConstMargin ignores its argument.
        const double got = wrap_point(c.x, 7, c.c, ConstMargin{c.margin});
        EXPECT_TRUE(same(got, c.want)) << got << " want " << c.want;
    }
}

TEST(AntimeridianPoint, ShiftTable) {
    struct Case {
        double x, margin;
        // Number of windows to move west: the result is x - 360 * k, then held off the edges.
        std::int64_t k;
        double want;
    };
    // The caller names the window through k, so a point on the seam can be sent to either side:
    // 180 with k 1 becomes -180 and then kW, -180 with k -1 becomes 180 and then kE. With k 0 the
    // margin still applies, and 179 with margin 3 moves back to just under 177.
    const Case cases[] = {
        {190, 0, 1, -170}, {180, 0, 1, kW}, {-190, 0, -1, 170},
        {-180, 0, -1, kE}, {50, 0, 0, 50},  {179, 3, 0, 180 - (3 + 1e-9)},
        {550, 0, 2, -170},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shift_point(c.x, 0, -180, ConstMargin{c.margin}, c.k), c.want)
            << c.x << " k " << c.k;
    }
}

TEST(AntimeridianPoint, MarginAskedOncePerMovedPoint) {
    // The counter lives outside the functor and is set back to zero between the two calls, so each
    // call is measured alone.
    int calls = 0;
    ConstMargin m{1.0, &calls};
    wrap_point(200, 0, -180, m);
    EXPECT_EQ(calls, 1);
    calls = 0;
    shift_point(190, 0, -180, m, 1);
    EXPECT_EQ(calls, 1);
}

TEST(AntimeridianPoint, MarginSeesTheLatitude) {
    // A seam that strays more towards the poles.
    auto by_lat = [](double lat) { return std::abs(lat) > 60 ? 10.0 : 0.0; };
    // At latitude 0 the margin is 0 and 175 stays. At latitude 70 it is 10, so the point is pulled
    // back to just under 170.
    EXPECT_EQ(wrap_point(175, 0, -180, by_lat), 175);
    EXPECT_EQ(wrap_point(175, 70, -180, by_lat), 180 - (10 + 1e-9));
}

// ---- lines ----

TEST(AntimeridianLine, SplitTable) {
    struct Case {
        const char* name;
        Line line;
        double margin;
        std::vector<Line> want;
    };
    // The grouping, edge plus (margin + 1e-9), matters: floating-point sums depend on their order,
    // and these values are compared exactly.
    const double m2w = -180 + (2 + 1e-9);
    const double m2e = 180 - (2 + 1e-9);
    // Pieces come out window by window from west to east, and within a window in the line's own
    // direction. In the central window a cut point stays at exactly 180 or -180, while in a
    // neighbouring window it has been moved and so is nudged to kW or kE; the three windows case
    // shows both. Cut latitudes are linear: between {190, 0} and {170, 5} the seam is halfway, at
    // 2.5. A longitude that is not finite or lies too far out leaves the whole line as it was,
    // uncut.
    const Case cases[] = {
        {"170 to 190 splits at 180",
         {{170, 10}, {190, 10}},
         0,
         {{{170, 10}, {180, 10}}, {{kW, 10}, {-170, 10}}}},
        {"with a margin both sides keep off the seam",
         {{170, 10}, {190, 10}},
         2,
         {{{170, 10}, {m2e, 10}}, {{m2w, 10}, {-170, 10}}}},
        {"crossing latitude is interpolated",
         {{170, 0}, {190, 20}},
         0,
         {{{170, 0}, {180, 10}}, {{kW, 10}, {-170, 20}}}},
        {"three windows",
         {{-200, 0}, {200, 0}},
         0,
         {{{160, 0}, {kE, 0}}, {{-180, 0}, {180, 0}}, {{kW, 0}, {-160, 0}}}},
        {"out and back gives pieces window by window",
         {{170, 0}, {190, 0}, {170, 5}},
         0,
         {{{170, 0}, {180, 0}}, {{180, 2.5}, {170, 5}}, {{kW, 0}, {-170, 0}, {kW, 2.5}}}},
        {"inside one window unchanged",
         {{10, 0}, {20, 5}, {30, 0}},
         0,
         {{{10, 0}, {20, 5}, {30, 0}}}},
        {"inside one window, margin far away", {{10, 0}, {20, 5}}, 3, {{{10, 0}, {20, 5}}}},
        {"wholly in the next window moves a turn",
         {{190, 0}, {200, 1}},
         0,
         {{{-170, 0}, {-160, 1}}}},
        {"on the seam alone stays in the central window",
         {{180, 0}, {180, 10}},
         0,
         {{{180, 0}, {180, 10}}}},
        {"from the seam eastwards is one window",
         {{180, 0}, {180, 10}, {190, 10}},
         0,
         {{{kW, 0}, {kW, 10}, {-170, 10}}}},
        {"empty line gives one empty line", {}, 0, {{}}},
        {"single point", {{200, 3}}, 0, {{{-160, 3}}}},
        {"longitude beyond three turns unchanged",
         {{170, 0}, {2000, 0}},
         0,
         {{{170, 0}, {2000, 0}}}},
        {"non-finite longitude unchanged",
         {{170, 0}, {kNaN, 0}, {190, 0}},
         0,
         {{{170, 0}, {kNaN, 0}, {190, 0}}}},
        {"back to the seam and away again",
         {{170, 0}, {190, 0}, {180, 0}, {170, 0}},
         0,
         {{{170, 0}, {180, 0}}, {{180, 0}, {170, 0}}, {{kW, 0}, {-170, 0}, {kW, 0}}}},
        // In window 0 the repeated seam point forms a piece that never moves:
        // dropped.
        {"piece without two different points dropped",
         {{170, 9}, {190, 0}, {180, 3}, {180, 3}, {190, 6}},
         0,
         {{{170, 9}, {180, 4.5}}, {{kW, 4.5}, {-170, 0}, {kW, 3}, {kW, 3}, {-170, 6}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rings(split_line_at_seam(c.line, -180, ConstMargin{c.margin}), c.want);
    }
}

// ---- cutting rings at a meridian ----

TEST(AntimeridianCut, Table) {
    struct Case {
        const char* name;
        Ring ring;
        double x0;
        Side keep;
        // std::nullopt means that the cut failed, whereas an empty vector means that nothing lies
        // on the kept side.
        std::optional<std::vector<Ring>> want;
    };
    // These rings are open, without a repeated first point; the edge from the last point back to
    // the first still counts.
    const Ring square = {{170, 0}, {190, 0}, {190, 10}, {170, 10}};
    // A C-shaped ring opening west: its east side is one U, its west side two bars.
    const Ring c_shape = {{-1, 0}, {2, 0}, {2, 3}, {-1, 3}, {-1, 2}, {1, 2}, {1, 1}, {-1, 1}};
    // Crossing itself: the pieces cannot be paired along the meridian.
    const Ring twisted = {{-1, 0}, {1, 0}, {1, 2}, {-1, 2}, {-1, 1}, {1, 1}, {1, 3}, {-1, 3}};
    // A piece starts where the ring enters the kept side and ends where it leaves it. The closing
    // edges join neighbouring crossings in pairs: c_shape meets the meridian at 0, 1, 2 and 3, so
    // on the east the piece ending at 3 runs on to 2 and the one ending at 1 returns to 0, which
    // makes one ring. In twisted the eastern pieces run from 0 to 2 and from 1 to 3, so the pair 0
    // and 1 would join two starts and the cut fails.
    const Case cases[] = {
        {"square, west side", square, 180, Side::West,
         std::vector<Ring>{{{180, 10}, {170, 10}, {170, 0}, {180, 0}}}},
        {"square, east side", square, 180, Side::East,
         std::vector<Ring>{{{180, 0}, {190, 0}, {190, 10}, {180, 10}}}},
        {"touching without crossing is unchanged",
         {{0, 0}, {10, 5}, {0, 10}},
         10,
         Side::West,
         std::vector<Ring>{{{0, 0}, {10, 5}, {0, 10}}}},
        {"wholly on the other side gives nothing", square, 200, Side::East, std::vector<Ring>{}},
        {"touching from outside gives nothing",
         {{0, 0}, {10, 5}, {0, 10}},
         10,
         Side::East,
         std::vector<Ring>{}},
        {"U joined along the meridian", c_shape, 0, Side::East,
         std::vector<Ring>{{{0, 0}, {2, 0}, {2, 3}, {0, 3}, {0, 2}, {1, 2}, {1, 1}, {0, 1}}}},
        {"two bars", c_shape, 0, Side::West,
         std::vector<Ring>{{{0, 3}, {-1, 3}, {-1, 2}, {0, 2}}, {{0, 1}, {-1, 1}, {-1, 0}, {0, 0}}}},
        {"unpairable pieces fail", twisted, 0, Side::East, std::nullopt},
        {"empty ring", {}, 0, Side::East, std::vector<Ring>{{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = cut_ring_at_meridian(c.ring, c.x0, c.keep);
        // Stops before *c.want is read from an empty optional when a cut succeeds that was
        // expected to fail.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) expect_rings(*got, *c.want);
    }
}

TEST(AntimeridianStrip, Table) {
    struct Case {
        const char* name;
        Ring ring;
        // West and east edge of the strip; 180 to 540 is the window one turn east of the central
        // one. The ring is cut to the strip but not shifted.
        double lo, hi;
        std::vector<Ring> want;
    };
    const Ring twisted = {{-1, 0}, {1, 0}, {1, 2}, {-1, 2}, {-1, 1}, {1, 1}, {1, 3}, {-1, 3}};
    // Whether a piece repeats its first point follows the input ring. If the cut cannot pair its
    // pieces, the ring is clipped as a whole: twisted stays one ring of eight points with -1
    // replaced by 0, and it overlaps itself along the edge.
    const Case cases[] = {
        {"closed ring gives closed pieces",
         closed({{170, 0}, {190, 0}, {190, 10}, {170, 10}}),
         -180,
         180,
         {closed({{180, 10}, {170, 10}, {170, 0}, {180, 0}})}},
        {"open ring gives open pieces",
         {{170, 0}, {190, 0}, {190, 10}, {170, 10}},
         180,
         540,
         {{{180, 0}, {190, 0}, {190, 10}, {180, 10}}}},
        {"cut on both edges",
         closed({{-200, 0}, {200, 0}, {200, 5}, {-200, 5}}),
         -180,
         180,
         {closed({{180, 5}, {-180, 5}, {-180, 0}, {180, 0}})}},
        // The failed cut falls back to one clipped ring along the strip edge.
        {"fallback clip",
         twisted,
         0,
         10,
         {{{0, 0}, {1, 0}, {1, 2}, {0, 2}, {0, 1}, {1, 1}, {1, 3}, {0, 3}}}},
        {"fallback clip, closed",
         closed(twisted),
         0,
         10,
         {closed({{0, 0}, {1, 0}, {1, 2}, {0, 2}, {0, 1}, {1, 1}, {1, 3}, {0, 3}})}},
        {"outside the strip", closed({{0, 0}, {1, 0}, {1, 1}}), 10, 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rings(clip_ring_to_strip(c.ring, c.lo, c.hi), c.want);
    }
}

// ---- polygons ----

TEST(AntimeridianPolygon, SplitTable) {
    struct Case {
        const char* name;
        Polygon polygon;
        double margin;
        std::vector<Polygon> want;
    };
    // Cut at 180 this gives two pieces, each 10 degrees wide, of which the eastern one is reported
    // at -180..-170.
    const Ring exterior = closed({{170, -10}, {190, -10}, {190, 10}, {170, 10}});
    // Lies wholly west of the seam, so it must come back point for point.
    const Ring west_hole = closed({{172, -2}, {175, -2}, {175, 2}, {172, 2}});
    // Straddles the seam, so each piece of the exterior has to receive its half.
    const Ring seam_hole = closed({{178, -5}, {182, -5}, {182, 5}, {178, 5}});
    const double m2w = -180 + (2 + 1e-9);
    const double m2e = 180 - (2 + 1e-9);
    // A C opening east whose two bars reach past 180.
    const Ring c_shape =
        closed({{170, 0}, {190, 0}, {190, 4}, {175, 4}, {175, 6}, {190, 6}, {190, 10}, {170, 10}});
    // Moved a turn west, this covers -176..-174 at latitudes 7 to 9, inside the upper bar's piece
    // alone.
    const Ring top_bar_hole = closed({{184, 7}, {186, 7}, {186, 9}, {184, 9}});
    // Lies in the C's gap, inside neither bar: the nearer box takes it, the
    // first on a tie.
    const Ring gap_hole = closed({{184, 4.5}, {186, 4.5}, {186, 5.5}, {184, 5.5}});
    // Unlike lines, cut rings end at kE in the central window even without a margin. With margin 2
    // the piece from 180 to 181 lies wholly in the reserved band: its points are pushed onto one
    // meridian, no area is left, and it is dropped. gap_hole spans latitudes 4.5 to 5.5, half a
    // degree from both bars at 0..4 and 6..10, so the tie gives it to the first. An empty exterior
    // is returned together with its hole, but a polygon without rings yields no polygon.
    const Case cases[] = {
        {"170 to 190 splits in two, eastern piece a turn west",
         {exterior},
         0,
         {{closed({{kE, 10}, {170, 10}, {170, -10}, {kE, -10}})},
          {closed({{kW, -10}, {-170, -10}, {-170, 10}, {kW, 10}})}}},
        {"holes stay west or are cut in two",
         {exterior, west_hole, seam_hole},
         0,
         {{closed({{kE, 10}, {170, 10}, {170, -10}, {kE, -10}}), west_hole,
           closed({{kE, 5}, {178, 5}, {178, -5}, {kE, -5}})},
          {closed({{kW, -10}, {-170, -10}, {-170, 10}, {kW, 10}}),
           closed({{kW, -5}, {-178, -5}, {-178, 5}, {kW, 5}})}}},
        {"with a margin",
         {exterior},
         2,
         {{closed({{m2e, 10}, {170, 10}, {170, -10}, {m2e, -10}})},
          {closed({{m2w, -10}, {-170, -10}, {-170, 10}, {m2w, 10}})}}},
        {"a piece within the margin of the seam flattens and is dropped",
         {closed({{170, -10}, {181, -10}, {181, 10}, {170, 10}})},
         2,
         {{closed({{m2e, 10}, {170, 10}, {170, -10}, {m2e, -10}})}}},
        {"one window, unchanged",
         {closed({{10, 0}, {20, 0}, {20, 5}})},
         0,
         {{closed({{10, 0}, {20, 0}, {20, 5}})}}},
        {"one window, margin far away",
         {closed({{10, 0}, {20, 0}, {20, 5}})},
         4,
         {{closed({{10, 0}, {20, 0}, {20, 5}})}}},
        {"next window moves whole, holes too",
         {closed({{190, 0}, {200, 0}, {200, 5}}), closed({{300, 1}, {301, 1}, {301, 2}})},
         0,
         {{closed({{-170, 0}, {-160, 0}, {-160, 5}}), closed({{-60, 1}, {-59, 1}, {-59, 2}})}}},
        {"hole goes to the piece holding it",
         {c_shape, top_bar_hole},
         0,
         {{closed({{kE, 4}, {175, 4}, {175, 6}, {kE, 6}, {kE, 10}, {170, 10}, {170, 0}, {kE, 0}})},
          {closed({{kW, 0}, {-170, 0}, {-170, 4}, {kW, 4}})},
          {closed({{kW, 6}, {-170, 6}, {-170, 10}, {kW, 10}}),
           closed({{-176, 7}, {-174, 7}, {-174, 9}, {-176, 9}})}}},
        {"stray hole goes to the nearest box",
         {c_shape, gap_hole},
         0,
         {{closed({{kE, 4}, {175, 4}, {175, 6}, {kE, 6}, {kE, 10}, {170, 10}, {170, 0}, {kE, 0}})},
          {closed({{kW, 0}, {-170, 0}, {-170, 4}, {kW, 4}}),
           closed({{-176, 4.5}, {-174, 4.5}, {-174, 5.5}, {-176, 5.5}})},
          {closed({{kW, 6}, {-170, 6}, {-170, 10}, {kW, 10}})}}},
        {"hole of zero area dropped",
         {exterior, closed({{172, 0}, {174, 0}, {173, 0}})},
         0,
         {{closed({{kE, 10}, {170, 10}, {170, -10}, {kE, -10}})},
          {closed({{kW, -10}, {-170, -10}, {-170, 10}, {kW, 10}})}}},
        {"non-finite points dropped first",
         {closed({{170, -10}, {kNaN, 0}, {190, -10}, {190, 10}, {170, 10}})},
         0,
         {{closed({{kE, 10}, {170, 10}, {170, -10}, {kE, -10}})},
          {closed({{kW, -10}, {-170, -10}, {-170, 10}, {kW, 10}})}}},
        {"beyond three turns unchanged",
         {closed({{170, 0}, {2000, 0}, {2000, 5}})},
         0,
         {{closed({{170, 0}, {2000, 0}, {2000, 5}})}}},
        {"empty exterior unchanged", {Ring{}, west_hole}, 0, {{Ring{}, west_hole}}},
        {"no rings", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_polygons(split_at_antimeridian(c.polygon, -180, ConstMargin{c.margin}), c.want);
    }
}

TEST(AntimeridianPolygon, SelfCrossingExteriorFallsBackToClip) {
    // Crossing itself near the seam: the cut cannot pair its pieces, so each
    // window clips the ring as one polygon.
    const Ring twisted =
        closed({{179, 0}, {181, 0}, {181, 2}, {179, 2}, {179, 1}, {181, 1}, {181, 3}, {179, 3}});
    // Both windows keep eight corners. In the central one 181 is clipped to kE; in the next one
    // 179 is clipped to the seam and becomes kW after the shift, while 181 becomes -179.
    const auto got = split_at_antimeridian({twisted}, -180, ConstMargin{0});
    expect_polygons(
        got,
        {{closed({{179, 0}, {kE, 0}, {kE, 2}, {179, 2}, {179, 1}, {kE, 1}, {kE, 3}, {179, 3}})},
         {closed(
             {{kW, 0}, {-179, 0}, {-179, 2}, {kW, 2}, {kW, 1}, {-179, 1}, {-179, 3}, {kW, 3}})}});
}

// ---- whole geometries ----

TEST(AntimeridianGeometry, KindsAndLimits) {
    // No margin, yet a point that moves in from another window and lands on an edge is still
    // nudged 1e-9 off it.
    const ConstMargin none{0};
    // Two lines become three: the pieces of the first take its place and the uncut second line
    // follows.
    const Geometry line(geom::MultiLineString{{{{170, 10}, {190, 10}}, {{0, 0}, {1, 1}}}});
    const Geometry split = wrap_at_seam(line, 0, none);
    EXPECT_EQ(split, Geometry(geom::MultiLineString{
                         {{{170, 10}, {180, 10}}, {{kW, 10}, {-170, 10}}, {{0, 0}, {1, 1}}}}));

    EXPECT_EQ(wrap_at_seam(Geometry::point(200, 5), 0, none), Geometry::point(-160, 5));
    EXPECT_EQ(wrap_at_seam(Geometry(geom::MultiPoint{{{200, 5}, {-190, 1}}}), 0, none),
              Geometry(geom::MultiPoint{{{-160, 5}, {170, 1}}}));

    // A polygon across the seam becomes two polygons, not two rings of one polygon, because
    // further rings would count as holes.
    const Geometry poly(
        geom::MultiPolygon{{{closed({{170, -10}, {190, -10}, {190, 10}, {170, 10}})}}});
    const Geometry split_poly = wrap_at_seam(poly, 0, none);
    const auto* mp = std::get_if<geom::MultiPolygon>(&split_poly.value);
    // std::get_if gives null for another kind of geometry, so this checks that the kind is kept
    // and guards the dereference.
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(mp->polygons.size(), 2u);

    // The window may be centred elsewhere: centre 180 puts the seam at 0.
    EXPECT_EQ(wrap_at_seam(Geometry::point(-10, 0), 180, none), Geometry::point(350, 0));
    // The window is 0..360 here. The part from -10 to 0 moves a turn east and ends at 360 - 1e-9,
    // while the other part already lies inside and starts at exactly 0.
    const Geometry crossing(geom::MultiLineString{{{{-10, 0}, {10, 0}}}});
    EXPECT_EQ(wrap_at_seam(crossing, 180, none),
              Geometry(geom::MultiLineString{{{{350, 0}, {360 - 1e-9, 0}}, {{0, 0}, {10, 0}}}}));

    // Centres that are not numbers or lie beyond three turns change nothing.
    EXPECT_EQ(wrap_at_seam(line, kNaN, none), line);
    // Three turns are 1080 degrees, so a centre of 1100 is refused and the line comes back uncut.
    EXPECT_EQ(wrap_at_seam(line, 1100, none), line);
    EXPECT_EQ(wrap_at_seam(line, -std::numeric_limits<double>::infinity(), none), line);
    const Geometry far(geom::MultiLineString{{{{170, 10}, {2000, 10}}}});
    EXPECT_EQ(wrap_at_seam(far, 0, none), far);
}

TEST(AntimeridianGeometry, EmptyLines) {
    const ConstMargin none{0};
    // Emptiness is kept as it is: no lines stay no lines, and one empty line is neither dropped
    // nor doubled.
    EXPECT_EQ(wrap_at_seam(Geometry(geom::MultiLineString{}), 0, none),
              Geometry(geom::MultiLineString{}));
    EXPECT_EQ(wrap_at_seam(Geometry(geom::MultiLineString{{Line{}}}), 0, none),
              Geometry(geom::MultiLineString{{Line{}}}));
    EXPECT_EQ(wrap_at_seam(Geometry(geom::MultiPolygon{}), 0, none),
              Geometry(geom::MultiPolygon{}));
}

TEST(AntimeridianGeometry, PiecesStayInTheCentralWindow) {
    // Wide zigzags across several windows with a latitude-dependent margin:
    // every output longitude must lie within the central window, off its edges.
    auto margin = [](double lat) { return std::abs(lat) / 30.0; };
    Line zig;
    // 41 points from -700 to 700 that swing between latitudes -40 and 40, so the cuts fall at
    // various latitudes.
    for (int i = 0; i <= 40; ++i) zig.push_back({-700.0 + 35.0 * i, (i % 2 ? 40.0 : -40.0)});
    Ring ring;
    // The lower edge runs from -500 to 400 and the upper edge runs back, both jagged; with the
    // closing point that makes 75 points.
    for (int i = 0; i <= 36; ++i) ring.push_back({-500.0 + 25.0 * i, -60.0 + (i % 3) * 5.0});
    for (int i = 36; i >= 0; --i) ring.push_back({-500.0 + 25.0 * i, 60.0 - (i % 4) * 5.0});
    ring.push_back(ring.front());
    const Geometry g1 = wrap_at_seam(Geometry(geom::MultiLineString{{zig}}), 20, margin);
    const Geometry g2 = wrap_at_seam(Geometry(geom::MultiPolygon{{{ring}}}), 20, margin);
    std::vector<Coord> all;
    g1.push_coords(all);
    // Marks where the line's points end in the shared vector, so that the ring's share can be
    // counted apart.
    const std::size_t line_points = all.size();
    g2.push_coords(all);
    // A cut adds endpoints to the pieces on both sides, so output no longer than the input would
    // mean that nothing was cut.
    EXPECT_GT(line_points, zig.size());
    EXPECT_GT(all.size(), line_points + ring.size());
    for (const Coord& p : all) {
        // Centre 20 puts the window at -160..200. The margin is taken at each point's own
        // latitude, for example 40 / 30 = 1.33 degrees at a corner of the zigzag.
        EXPECT_GE(p.x, -160.0 + margin(p.y)) << p.x << "," << p.y;
        EXPECT_LE(p.x, 200.0 - margin(p.y)) << p.x << "," << p.y;
    }
    const auto* mp = std::get_if<geom::MultiPolygon>(&g2.value);
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(mp->polygons.size(), 3u);  // the band from -500 to 400 visits three windows
    for (const Polygon& p : mp->polygons) {
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front().front(), p.front().back());
    }
}

// Shoelace sum over neighbouring points. It does not join the last point to the first, so r must
// be closed. Writing i + 1 < r.size() instead of subtracting from the unsigned size keeps an empty
// ring from looping, and abs makes the ring's direction irrelevant.
double ring_area(const Ring& r) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) sum += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
    return std::abs(sum) / 2;
}

// A closed star-shaped ring: radii in [r0, r1] at evenly turning angles.
Ring star(std::mt19937_64& rng, double cx, double cy, double r0, double r1, int n) {
    std::uniform_real_distribution<double> rad(r0, r1);
    Ring r;
    for (int k = 0; k < n; ++k) {
        // The angle grows with each point, by at most 72 degrees for the counts of 5 to 40 used
        // here, so the outline cannot cross itself and the area formula holds.
        const double a = 2 * 3.141592653589793 * k / n;
        const double d = rad(rng);
        r.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
    }
    return closed(r);
}

TEST(AntimeridianPolygon, RandomStarsKeepTheirArea) {
    // Star-shaped outlines with a star-shaped hole, scattered over the seam:
    // the pieces together cover exactly the original area, each lies in the
    // central window, and every hole piece sits inside its owner.
    std::mt19937_64 rng(11);
    // Centres within 30 degrees of the seam and radii up to 30 keep the stars between 120 and 240,
    // so just the central window and the next one east are involved.
    std::uniform_real_distribution<double> lon(150, 210), lat(-50, 50);
    std::uniform_int_distribution<int> count(5, 40);
    int split = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const double cx = lon(rng), cy = lat(rng);
        // Braced lists are evaluated from left to right, and count(rng) is drawn before the star's
        // radii, so the fixed seed repeats the same shapes on a given standard library.
        const Polygon p = {star(rng, cx, cy, 12, 30, count(rng)),
                           star(rng, cx, cy, 2, 10, count(rng))};
        const double want = ring_area(p[0]) - ring_area(p[1]);
        const auto pieces = split_at_antimeridian(p, -180, ConstMargin{0});
        split += pieces.size() > 1 ? 1 : 0;
        double got = 0;
        for (const Polygon& piece : pieces) {
            ASSERT_FALSE(piece.empty());
            got += ring_area(piece[0]);
            for (std::size_t h = 1; h < piece.size(); ++h) {
                got -= ring_area(piece[h]);
                // One corner stands for the whole hole piece. A corner on the seam is skipped,
                // because it may also lie on the exterior's cut edge, where a containment test can
                // go either way.
                const Coord v = piece[h][0];
                const bool on_edge = std::abs(std::abs(v.x) - 180) < 1e-6;
                if (!on_edge) {
                    EXPECT_TRUE(geom::rings_contain_point({piece[0]}, v.x, v.y));
                }
            }
            for (const Ring& r : piece) {
                EXPECT_EQ(r.front(), r.back());
                for (const Coord& c : r) {
                    EXPECT_GE(c.x, -180);
                    EXPECT_LE(c.x, 180);
                }
            }
        }
        // The tolerance has to cover the slivers lost to the nudge: 1e-9 degrees wide and at most
        // 60 high on each side, about 1.2e-7 together.
        EXPECT_NEAR(got, want, 1e-6) << "trial " << trial;
    }
    // Without enough stars that were really cut, the area check would prove little.
    EXPECT_GT(split, 100);
}

}  // namespace
}  // namespace orvella::map::antimeridian
