// HATCH boundary paths read in pair order: polyline paths, edge chains and
// the limits on counts and loop sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dxf/drawing.hpp"

namespace dxf_hatch_test {

namespace dxf = orvella::data::dxf;
using dxf::Coord3;
using dxf::DxfPair;
using Pairs = std::vector<DxfPair>;
using Loops = std::vector<std::vector<Coord3>>;

constexpr double kPi = std::numbers::pi;

// Pairs whose values outlive the builder's temporaries.
class PairList {
  public:
    // Declaring the copy constructor takes away the implicit default one and the implicit move, so
    // this line restores the default, and returning or storing a list goes through the copy below
    // unless the copy is elided.
    PairList() = default;
    // A copy holds its own value texts.
    PairList(const PairList& other) { append(other); }
    // A memberwise assignment would leave the pairs viewing texts owned by the other list.
    PairList& operator=(const PairList&) = delete;

    // The view is taken from the stored string, not from the parameter, which dies when the call
    // returns.
    PairList& add(std::int32_t code, std::string value) {
        texts_.push_back(std::move(value));
        pairs_.push_back({code, texts_.back()});
        return *this;
    }
    // A value that lives as long as the program (no copy).
    PairList& add_static(std::int32_t code, std::string_view value) {
        pairs_.push_back({code, value});
        return *this;
    }
    // Integer arguments land here too, since int converts to double but not to std::string.
    // Seventeen significant digits bring a double back exactly, which lets tests compare
    // coordinates such as 1 + 1e-8 with EXPECT_EQ, and a count such as 2000000 prints without an
    // exponent.
    PairList& add(std::int32_t code, double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", value);
        return add(code, std::string(buf));
    }
    // Only x and y are written. The reader takes the height of each loop from the hatch head.
    PairList& point(std::int32_t code, double x, double y) {
        return add(code, x).add(code + 10, y);
    }
    // Writes a whole edge: type 1 in 72, the start in 10 and 20, the end in 11 and 21.
    PairList& line(double x0, double y0, double x1, double y1) {
        return add(72, "1").point(10, x0, y0).point(11, x1, y1);
    }
    // Each value is copied into this list's own storage, including those the other list added
    // without a copy. The other list must not be this one, because adding pairs while walking over
    // them would invalidate the loop.
    PairList& append(const PairList& other) {
        for (const DxfPair& p : other.pairs_) add(p.code, std::string(p.value));
        return *this;
    }
    // The views in the result hold as long as this list lives. Calling it on a temporary inside
    // the call to hatch_rings is fine, as the temporary lasts until that full expression ends.
    const Pairs& pairs() const { return pairs_; }

  private:
    // A deque keeps references to its elements valid when it grows at the end. In a vector, growth
    // would move the strings, and views of short texts stored inside the string objects would
    // dangle.
    std::deque<std::string> texts_;
    Pairs pairs_;
};

// A HATCH head: elevation point, then the path count.
PairList hatch(int paths, double elevation = 0.0) {
    // The count in 91 goes last so that paths can be appended straight after it. The 10 and 20
    // written before it belong to the elevation point and must not be read as a vertex.
    PairList p;
    p.add(8, "0")
        .point(10, 0, 0)
        .add(30, elevation)
        .add(2, "SOLID")
        .add(70, "1")
        .add(71, "0")
        .add(91, paths);
    return p;
}

// The value 2 in 92 is the bit that marks a polyline path. 93 announces four vertices, and the
// first corner is not repeated at the end, so the closing point in the expected loops has to come
// from the reader.
PairList square_polyline(std::string has_bulge = "0", std::string closed = "1") {
    PairList p;
    p.add(92, "2").add(72, has_bulge).add(73, closed).add(93, "4");
    p.point(10, 0, 0).point(10, 1, 0).point(10, 1, 1).point(10, 0, 1);
    return p;
}

// Five points for four corners: a polyline path ends on a copy of its first point.
const std::vector<Coord3> kSquare{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};

// For points that come out of sines and cosines, where exact equality would be too strict.
void expect_near(const Coord3& a, const Coord3& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// One unreadable path refuses the whole hatch, even when a good square stands before or after it.
// Counts are checked against limits and against the pairs that follow. A loop also needs three
// points: a single line gives two, and one polyline vertex gives two once closed.
TEST(DxfHatch, PathCountsAndRefusedHatches) {
    struct Case {
        const char* name;
        PairList pairs;
    };
    // The builder calls return a reference, so each entry is copied out of a temporary. The copy
    // has to own its texts for the pairs to stay readable in the loop below.
    Case cases[] = {
        {"no 91", PairList().add(8, "0").point(10, 0, 0)},
        {"no paths", hatch(0)},
        {"two million paths", hatch(2000000).append(square_polyline())},
        {"a negative count", hatch(-1).append(square_polyline())},
        {"an unreadable count", PairList().add(91, "one").append(square_polyline())},
        {"a path short of its count", hatch(2).append(square_polyline())},
        {"a vertex without y",
         PairList().add(91, "1").add(92, "2").add(72, "0").add(93, "1").add(10, "1")},
        {"a vertex count beyond the limit",
         PairList().add(91, "1").add(92, "2").add(72, "0").add(93, "1000001").point(10, 0, 0)},
        {"a vertex count with few vertices",
         PairList().add(91, "1").add(92, "2").add(72, "0").add(93, "1000000").point(10, 0, 0)},
        {"an unreadable has-bulge flag",
         PairList().add(91, "1").add(92, "2").add(72, "x").add(93, "1")},
        {"no path flags", PairList().add(91, "1").add(93, "1")},
        {"an edge count beyond the limit", PairList().add(91, "1").add(92, "1").add(93, "1e7")},
        {"an edge of type 5",
         hatch(2).append(square_polyline()).add(92, "1").add(93, "1").add(72, "5")},
        {"an edge of type 0",
         hatch(2).add(92, "1").add(93, "1").add(72, "0").append(square_polyline())},
        {"an unreadable edge type", hatch(1).add(92, "1").add(93, "1").add(72, "line")},
        {"only a line edge", hatch(1).add(92, "1").add(93, "1").line(0, 0, 1, 1)},
        {"flags of 1.9 are an edge path, which this is not",
         hatch(1).add(92, "1.9").add(72, "0").add(93, "4").point(10, 0, 0).point(10, 1, 0).point(
             10, 1, 1)},
        {"one polyline vertex", hatch(1).add(92, "2").add(72, "0").add(93, "1").point(10, 1, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dxf::hatch_rings(c.pairs.pairs()), std::nullopt) << c.name;
}

TEST(DxfHatch, PolylinePaths) {
    struct Case {
        const char* name;
        PairList pairs;
        Loops expected;
    };
    PairList with_bulges_ignored = hatch(1);
    // Flags of 3 have bit 2 set along with bit 1, and the path is still read as a polyline. With
    // 72 at 0 the bulges of 1 are skipped, otherwise each side would become a half circle.
    with_bulges_ignored.add(92, "3").add(72, "0").add(93, "3");
    with_bulges_ignored.point(10, 0, 0)
        .add(42, "1")
        .point(10, 1, 0)
        .add(42, "1")
        .point(10, 1, 1)
        .add(42, "1");
    PairList unreadable_bulge = hatch(1);
    // Here 72 turns bulges on, so the two bad texts are really looked at. They count as 0, as does
    // the missing bulge of the middle vertex, and all sides stay straight.
    unreadable_bulge.add(92, "2").add(72, "1").add(93, "3");
    unreadable_bulge.point(10, 0, 0)
        .add(42, "bulge")
        .point(10, 1, 0)
        .point(10, 1, 1)
        .add(42, "nan");
    // Loops close whatever 73 says. Flags are read as a number and cut toward zero, so 2.9 is 2, a
    // polyline, while the 1.9 in the refused cases is 1, an edge path. Pairs 97 and 330 between
    // two paths are passed over until the next 92.
    Case cases[] = {
        {"a square", hatch(1).append(square_polyline()), {kSquare}},
        {"a square whose 73 says open", hatch(1).append(square_polyline("0", "0")), {kSquare}},
        {"a square without 73",
         hatch(1)
             .add(92, "2")
             .add(72, "0")
             .add(93, "4")
             .point(10, 0, 0)
             .point(10, 1, 0)
             .point(10, 1, 1)
             .point(10, 0, 1),
         {kSquare}},
        {"at the elevation",
         hatch(1, 2.5).append(square_polyline()),
         {{{0, 0, 2.5}, {1, 0, 2.5}, {1, 1, 2.5}, {0, 1, 2.5}, {0, 0, 2.5}}}},
        {"bulges passed over without the flag",
         with_bulges_ignored,
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}}},
        {"unreadable bulges are 0",
         unreadable_bulge,
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}}},
        {"flags beyond the 64-bit range",
         hatch(1)
             .add(92, "1e300")
             .add(72, "0")
             .add(93, "4")
             .point(10, 0, 0)
             .point(10, 1, 0)
             .point(10, 1, 1)
             .point(10, 0, 1),
         {kSquare}},
        {"flags truncated toward zero",
         hatch(1)
             .add(92, "2.9")
             .add(72, "0")
             .add(93, "4")
             .point(10, 0, 0)
             .point(10, 1, 0)
             .point(10, 1, 1)
             .point(10, 0, 1),
         {kSquare}},
        {"two polyline vertices close on three points",
         hatch(1).add(92, "2").add(72, "0").add(93, "2").point(10, 0, 0).point(10, 1, 1),
         {{{0, 0, 0}, {1, 1, 0}, {0, 0, 0}}}},
        {"two paths, source objects between",
         hatch(2).append(square_polyline()).add(97, "1").add(330, "1F").append(square_polyline()),
         {kSquare, kSquare}},
    };
    for (const Case& c : cases) EXPECT_EQ(dxf::hatch_rings(c.pairs.pairs()), c.expected) << c.name;
}

TEST(DxfHatch, BulgedPolylinePath) {
    PairList p = hatch(1, 3);
    // A bulge is the tangent of a quarter of the arc's angle, so 1 means a half circle, and a
    // positive one turns counter-clockwise. From (0, 0) to (2, 0) the centre is (1, 0) and the
    // lowest point (1, -1). At 5 degrees a step that is 36 segments or 37 points, plus the closing
    // point, 38 in all.
    p.add(92, "2").add(72, "1").add(93, "2").point(10, 0, 0).add(42, "1").point(10, 2, 0);
    const auto loops = dxf::hatch_rings(p.pairs());
    ASSERT_TRUE(loops);
    ASSERT_EQ(loops->size(), 1u);
    const auto& loop = loops->front();
    // The half circle below the chord, then straight back.
    ASSERT_EQ(loop.size(), 38u);
    // Index 18 is halfway along the 36 segments.
    expect_near(loop[18], {1, -1, 3});
    // Compared exactly: the arc has to end on the vertex itself, not on a rounded point computed
    // from the angle.
    EXPECT_EQ(loop[36], (Coord3{2, 0, 3}));
    EXPECT_EQ(loop[37], (Coord3{0, 0, 3}));
}

// Edges are joined in the order given, and an end shared with the previous edge is written once.
// Unlike a polyline path, an edge path gets no closing point: the square returns to its start
// because its fourth line does, and the three-line case stays open with four points.
TEST(DxfHatch, LineEdgesChainHeadToTail) {
    struct Case {
        const char* name;
        PairList pairs;
        Loops expected;
    };
    // In the reversed case the chain stands at (1, 0) and the next line runs from (1, 1) to (1,
    // 0), so it is turned round and adds only (1, 1). Lines that do not meet are simply strung
    // together. When two ends lie within the tolerance, the point already in the chain stays: 1 is
    // kept and 1 + 1e-10 dropped.
    Case cases[] = {
        {"four lines head to tail",
         hatch(1)
             .add(92, "1")
             .add(93, "4")
             .line(0, 0, 1, 0)
             .line(1, 0, 1, 1)
             .line(1, 1, 0, 1)
             .line(0, 1, 0, 0),
         {kSquare}},
        {"an edge given the other way round",
         hatch(1).add(92, "1").add(93, "3").line(0, 0, 1, 0).line(1, 1, 1, 0).line(1, 1, 0, 1),
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}},
        {"two lines that do not meet",
         hatch(1).add(92, "1").add(93, "2").line(0, 0, 1, 0).line(5, 5, 6, 5),
         {{{0, 0, 0}, {1, 0, 0}, {5, 5, 0}, {6, 5, 0}}}},
        {"an end within 1e-9 is shared",
         hatch(1).add(92, "1").add(93, "2").line(0, 0, 1, 0).line(1 + 1e-10, 0, 1, 1),
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}},
        {"an end 1e-8 away is kept",
         hatch(1).add(92, "1").add(93, "2").line(0, 0, 1, 0).line(1 + 1e-8, 0, 1, 1),
         {{{0, 0, 0}, {1, 0, 0}, {1 + 1e-8, 0, 0}, {1, 1, 0}}}},
        {"an edge path and a polyline path",
         hatch(2, -1)
             .add(92, "1")
             .add(93, "3")
             .line(0, 0, 4, 0)
             .line(4, 0, 4, 4)
             .line(4, 4, 0, 0)
             .append(square_polyline()),
         {{{0, 0, -1}, {4, 0, -1}, {4, 4, -1}, {0, 0, -1}},
          {{0, 0, -1}, {1, 0, -1}, {1, 1, -1}, {0, 1, -1}, {0, 0, -1}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(dxf::hatch_rings(c.pairs.pairs()), c.expected) << c.name;
}

TEST(DxfHatch, CircularArcEdges) {
    struct Case {
        const char* name;
        std::vector<std::string> tail;  // after 40 = 2: 50, 51 and perhaps 73
        // A value of -1 means that the end points are not checked.
        double start;                   // radians
        double sweep;
    };
    // Angles are in degrees in the pairs. Clockwise 0 to 90 is mirrored to -90 to 0, which is 270
    // to 360, hence a start of 1.5 pi. In the reduced case -270 and 450 both come down to 90, and
    // equal angles mean a full turn. In the last case the difference, 3.4e308, overflows a double.
    const Case cases[] = {
        {"counter-clockwise", {"0", "90"}, 0, kPi / 2},
        {"clockwise: -end to -start", {"0", "90", "0"}, 1.5 * kPi, kPi / 2},
        {"73 = 1 is counter-clockwise", {"0", "90", "1"}, 0, kPi / 2},
        {"angles reduced", {"-270", "450"}, kPi / 2, 2 * kPi},
        {"the same angle is a full turn", {"30", "30"}, kPi / 6, 2 * kPi},
        {"a sweep beyond the float range is a full turn", {"-1.7e308", "1.7e308"}, -1, 2 * kPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairList p = hatch(1, 1);
        p.add(92, "1")
            .add(93, "1")
            .add(72, "2")
            .point(10, 5, 5)
            .add(40, "2")
            .add(50, c.tail[0])
            .add(51, c.tail[1]);
        // Cases with two texts leave 73 out, which reads as counter-clockwise.
        if (c.tail.size() > 2) p.add(73, c.tail[2]);
        const auto loops = dxf::hatch_rings(p.pairs());
        ASSERT_TRUE(loops);
        ASSERT_EQ(loops->size(), 1u);
        const auto& loop = loops->front();
        // An arc of n segments has n + 1 points, as both ends are included. A full turn therefore
        // repeats its first point at the end.
        ASSERT_EQ(loop.size(), dxf::arc_segments(c.sweep) + 1);
        if (c.start >= 0) {
            expect_near(loop.front(), {5 + 2 * std::cos(c.start), 5 + 2 * std::sin(c.start), 1});
            expect_near(loop.back(), {5 + 2 * std::cos(c.start + c.sweep),
                                      5 + 2 * std::sin(c.start + c.sweep), 1});
        }
        // This holds for any start angle, so it also covers the case whose ends are not checked.
        for (const Coord3& q : loop) EXPECT_NEAR(std::hypot(q.x - 5, q.y - 5), 2.0, 1e-12);
    }
}

TEST(DxfHatch, EllipticArcEdges) {
    // A full ellipse, major axis 4 along x, ratio 0.5.
    PairList full = hatch(1);
    // The point in 11 and 21 is the end of the major axis measured from the centre, not a position
    // in the drawing. With centre (1, 2), half axes 4 and 2, x runs from -3 to 5 and y from 0 to
    // 4.
    full.add(92, "1")
        .add(93, "1")
        .add(72, "3")
        .point(10, 1, 2)
        .point(11, 4, 0)
        .add(40, "0.5")
        .add(50, "0")
        .add(51, "360");
    const auto loops = dxf::hatch_rings(full.pairs());
    ASSERT_TRUE(loops);
    const auto& loop = loops->front();
    ASSERT_EQ(loop.size(), 73u);
    for (const Coord3& q : loop)
        EXPECT_NEAR(std::pow((q.x - 1) / 4, 2) + std::pow((q.y - 2) / 2, 2), 1.0, 1e-12);
    // Of 72 segments, 18 make 90 degrees, which is the top of the minor axis: 2 + 4 * 0.5 = 4.
    expect_near(loop[18], {1, 4, 0});

    // A clockwise quarter: 0 to 90 drawn from 270 to 360, minor axis rotated
    // with the major one.
    PairList quarter = hatch(1);
    quarter.add(92, "1")
        .add(93, "1")
        .add(72, "3")
        .point(10, 0, 0)
        .point(11, 0, 2)
        .add(40, "0.5")
        .add(50, "0")
        .add(51, "90")
        .add(73, "0");
    const auto q = dxf::hatch_rings(quarter.pairs());
    ASSERT_TRUE(q);
    // A quarter turn in steps of 5 degrees is 18 segments, so 19 points.
    ASSERT_EQ(q->front().size(), 19u);
    // Major (0, 2), minor (-1, 0): t = 270 degrees is (1, 0), t = 360 is (0, 2).
    expect_near(q->front().front(), {1, 0, 0});
    expect_near(q->front().back(), {0, 2, 0});
}

TEST(DxfHatch, SplineEdges) {
    // A quadratic quarter circle; its middle control point carries the
    // rational weight.
    auto spline = [](std::string rational, bool weight) {
        PairList p = hatch(1);
        // The degree is 2 (code 94), with 6 knots (95) and 3 control points (96). The counts agree
        // because a spline needs control points + degree + 1 knots, here 3 + 2 + 1.
        p.add(92, "1").add(93, "1").add(72, "4").add(94, "2");
        if (!rational.empty()) p.add(73, rational);
        p.add(74, "0").add(95, "6").add(96, "3");
        for (const char* k : {"0", "0", "0", "1", "1", "1"}) p.add(40, k);
        p.point(10, 1, 0).point(10, 1, 1);
        // The weight follows the control point it belongs to, so its place between the points
        // matters. The outer two have none and count as 1. The square root of 0.5 is the cosine of
        // half the quarter turn, which makes the curve an exact circle.
        if (weight) p.add(42, std::sqrt(0.5));
        p.point(10, 0, 1);
        return p;
    };
    auto on_circle = [](const std::vector<Coord3>& loop) {
        for (const Coord3& q : loop) {
            if (std::fabs(std::hypot(q.x, q.y) - 1.0) > 1e-12) return false;
        }
        return true;
    };
    const auto rational = dxf::hatch_rings(spline("1", true).pairs());
    ASSERT_TRUE(rational);
    // 8 samples per control point, at least 16.
    ASSERT_EQ(rational->front().size(), 25u);
    EXPECT_TRUE(on_circle(rational->front()));
    EXPECT_EQ(rational->front().front(), (Coord3{1, 0, 0}));

    // The weight counts only if 73 says rational, and a rational spline without weights uses 1
    // throughout, so all three variants give the same plain curve.
    const auto ignored = dxf::hatch_rings(spline("0", true).pairs());
    const auto missing = dxf::hatch_rings(spline("1", false).pairs());
    const auto plain = dxf::hatch_rings(spline("", false).pairs());
    ASSERT_TRUE(ignored && missing && plain);
    // Without the weight the middle of the curve is 0.25 * (1, 0) + 0.5 * (1, 1) + 0.25 * (0, 1) =
    // (0.75, 0.75), about 1.06 from the origin.
    EXPECT_FALSE(on_circle(ignored->front()));
    EXPECT_EQ(ignored, plain);
    EXPECT_EQ(missing, plain);

    // A spline that is not a curve is drawn through its control points.
    PairList bad = hatch(1);
    // Degree 11 with 3 control points would need 15 knots, and 3 are given. All announced pairs
    // are present, though, so the path can still be read.
    bad.add(92, "1").add(93, "1").add(72, "4").add(94, "11").add(95, "3").add(96, "3");
    for (const char* k : {"0", "0.5", "1"}) bad.add(40, k);
    bad.point(10, 0, 0).point(10, 1, 0).point(10, 1, 1);
    EXPECT_EQ(dxf::hatch_rings(bad.pairs()), (Loops{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}));
    // A knot missing makes the hatch unreadable.
    PairList short_knots = hatch(1);
    // The counts fit each other here, 2 + 1 + 1 = 4 knots, but only three 40 pairs follow. This
    // differs from the spline above, whose pairs match its counts.
    short_knots.add(92, "1").add(93, "1").add(72, "4").add(94, "1").add(95, "4").add(96, "2");
    short_knots.add(40, "0").add(40, "0").add(40, "1").point(10, 0, 0).point(10, 1, 0);
    EXPECT_EQ(dxf::hatch_rings(short_knots.pairs()), std::nullopt);
}

TEST(DxfHatch, LoopsAboveAMillionPointsAreRefused) {
    // Full circles that never touch: 73 points each.
    auto circles = [](int count) {
        PairList p = hatch(1);
        p.add(92, "1").add(93, count);
        for (int i = 0; i < count; ++i)
            p.add(72, "2").point(10, 10.0 * i, 0).add(40, "1").add(50, "0").add(51, "360");
        return p;
    };
    // 13698 * 73 = 999954 stays within a million, and one more circle makes 1000027.
    const auto kept = dxf::hatch_rings(circles(13698).pairs());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->front().size(), 13698u * 73u);
    EXPECT_EQ(dxf::hatch_rings(circles(13699).pairs()), std::nullopt);

    // A polyline path of a million vertices closes on a million and one.
    auto polyline = [](int count) {
        PairList p = hatch(1);
        p.add(92, "2").add(72, "0").add(93, count);
        static constexpr std::string_view kDigits[] = {"0", "1", "2"};
        // y alternates between 0 and 1, so no vertex equals the one before it. Neither count used
        // below ends on (0, 0), so the closing point is a real addition. Static digits spare two
        // million string copies.
        for (int i = 0; i < count; ++i)
            p.add_static(10, kDigits[i % 3]).add_static(20, kDigits[i % 2]);
        return p;
    };
    // 999999 vertices plus the closing point make exactly a million, the largest loop accepted.
    const auto most = dxf::hatch_rings(polyline(999999).pairs());
    ASSERT_TRUE(most);
    EXPECT_EQ(most->front().size(), 1000000u);
    EXPECT_EQ(dxf::hatch_rings(polyline(1000000).pairs()), std::nullopt);
}

}  // namespace dxf_hatch_test
