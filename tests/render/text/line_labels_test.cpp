/*
 * Checks how labels are laid along lines on the screen, from raw points to the placement of single
 * clusters. Points are first cleaned into a Polyline with running distances, readable_polyline
 * then picks the direction in which text reads upright, and straight_label or curved_label centres
 * a label on the result. The straight form yields a centre and one angle, the curved form an
 * anchor with an offset and an angle per cluster. Screen y grows downwards, so a positive angle
 * points down the screen. A refusal is an empty result, which is why the tests assert a result
 * before they look inside it.
 */
#include "render/text/line_labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace line_labels_test {

using orvella::render::CurvedLabel;
using orvella::render::Polyline;
using orvella::render::ScreenPoint;
namespace ll = orvella::render::line_labels;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// A line that runs `len` pixels along `a`, turns by `turn` and runs `len` more.
std::vector<ScreenPoint> bent_line(float len, float turn, float a = 0.0f) {
    const ScreenPoint p0{0.0f, 0.0f};
    const ScreenPoint p1{len * std::cos(a), len * std::sin(a)};
    // The second leg heads along a + turn, so turn is the signed change of direction at p1 and
    // both legs have the same length.
    const ScreenPoint p2{p1.x + len * std::cos(a + turn), p1.y + len * std::sin(a + turn)};
    return {p0, p1, p2};
}

TEST(LineLabelsPolyline, DropsNonFiniteAndRepeatedPoints) {
    // The NaN point goes before repeats are looked for: the two {0, 0} around it then become
    // neighbours and collapse into one, as do the two {30, 40}.
    const std::vector<ScreenPoint> pts = {{0, 0},   {kNaNf, 5}, {0, 0},   {30, 40},
                                          {30, 40}, {5, kInff}, {30, 100}};
    const auto line = Polyline::make(pts, false);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->points, (std::vector<ScreenPoint>{{0, 0}, {30, 40}, {30, 100}}));
    // Each entry is the distance from the start to that point: a 3-4-5 step of 50, then 60
    // straight down, 110 in all.
    EXPECT_EQ(line->cumulative, (std::vector<float>{0.0f, 50.0f, 110.0f}));
    EXPECT_EQ(line->length(), 110.0f);

    const auto rev = Polyline::make(pts, true);
    ASSERT_TRUE(rev);
    EXPECT_EQ(rev->points, (std::vector<ScreenPoint>{{30, 100}, {30, 40}, {0, 0}}));
    // Distances count from the new start, so the 60 px leg comes first and the values are not the
    // forward ones read backwards.
    EXPECT_EQ(rev->cumulative, (std::vector<float>{0.0f, 60.0f, 110.0f}));
}

TEST(LineLabelsPolyline, RefusesLinesWithoutLength) {
    // The last case has finite points, but their difference of 6e38 exceeds the largest float,
    // about 3.4e38, so finite coordinates alone do not make a line usable.
    const std::vector<std::vector<ScreenPoint>> cases = {
        {},
        {{1, 2}},
        {{3, 3}, {3, 3}, {3, 3}},          // all equal
        {{kNaNf, 0}, {1, 1}, {0, kInff}},  // one usable point
        {{-3e38f, 0}, {3e38f, 0}},         // length overflows to infinity
    };
    // The label is 1 px long with 10 px of overhang at each end, so a refusal here comes from the
    // line itself and not from a lack of room.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FALSE(Polyline::make(cases[i], false)) << "case " << i;
        EXPECT_FALSE(ll::readable_polyline(cases[i], 1.0f, 10.0f)) << "case " << i;
        EXPECT_FALSE(ll::straight_label(cases[i], 1.0f, 10.0f)) << "case " << i;
    }
}

TEST(LineLabelsPolyline, PointAtInterpolatesAndExtendsEnds) {
    const std::vector<ScreenPoint> pts = {{0, 0}, {100, 0}, {100, 50}};
    const auto line = Polyline::make(pts, false);
    ASSERT_TRUE(line);
    struct Case {
        float d;
        ScreenPoint want;
    };
    // A distance of 125 lies 25 px into the second leg. Outside 0 to 150 the nearest leg is
    // continued in its own direction: -10 runs back along the first, and 170 goes 20 px past the
    // end, to y = 70.
    const Case cases[] = {
        {0.0f, {0, 0}},      {25.0f, {25, 0}},   {100.0f, {100, 0}},  {125.0f, {100, 25}},
        {150.0f, {100, 50}}, {-10.0f, {-10, 0}}, {170.0f, {100, 70}},
    };
    for (const Case& c : cases) {
        const ScreenPoint p = line->point_at(c.d);
        EXPECT_EQ(p, c.want) << "d=" << c.d;
    }
}

TEST(LineLabelsReadable, TurnsLabelsThatWouldReadUpsideDown) {
    struct Case {
        const char* name;
        std::vector<ScreenPoint> pts;
        bool reversed;
        float angle;  // of the straight label
    };
    // With y growing downwards, a line straight down has angle pi/2 and is kept, while one
    // straight up is turned and gets that same angle. Down and to the left, once reversed, runs
    // from (0, 100) to (100, 0), which is atan2(-100, 100) = -pi/4.
    const std::vector<Case> cases = {
        {"left to right", {{0, 0}, {100, 0}}, false, 0.0f},
        {"right to left", {{100, 0}, {0, 0}}, true, 0.0f},
        {"straight down the screen", {{0, 0}, {0, 100}}, false, kPi / 2},
        {"straight up the screen", {{0, 100}, {0, 0}}, true, kPi / 2},
        {"down and to the left", {{100, 0}, {0, 100}}, true, -kPi / 4},
        {"up and to the left", {{100, 100}, {0, 0}}, true, kPi / 4},
        {"up and to the right", {{0, 100}, {100, 0}}, false, -kPi / 4},
    };
    for (const Case& c : cases) {
        const auto line = ll::readable_polyline(c.pts, 50.0f, 0.0f);
        ASSERT_TRUE(line) << c.name;
        // The first point tells the direction: after a reversal it is the last input point.
        EXPECT_EQ(line->points.front(), c.reversed ? c.pts.back() : c.pts.front()) << c.name;
        const auto label = ll::straight_label(c.pts, 50.0f, 0.0f);
        ASSERT_TRUE(label) << c.name;
        EXPECT_NEAR(label->second, c.angle, 1e-6f) << c.name;
        // The centre must not depend on the direction chosen. It is the midpoint of the two ends
        // either way.
        EXPECT_NEAR(label->first.x, (c.pts.front().x + c.pts.back().x) / 2, 1e-4f) << c.name;
        EXPECT_NEAR(label->first.y, (c.pts.front().y + c.pts.back().y) / 2, 1e-4f) << c.name;
    }
}

TEST(LineLabelsReadable, NearVerticalUpwardChordKeptOnlyPastTheSlack) {
    // Chords pointing up the screen within 0.0001 rad of vertical are turned;
    // a little further right of vertical they read as they are.
    const float tilt_out = 100.0f * std::tan(0.0002f);  // -pi/2 + 0.0002: kept
    const float tilt_in = 100.0f * std::tan(0.00005f);  // -pi/2 + 0.00005: reversed
    // Over a rise of 100 px the two tilts shift x by only 0.02 and 0.005 px, so both lines look
    // vertical and the slack alone decides between them.
    const std::vector<ScreenPoint> kept = {{0, 100}, {tilt_out, 0}};
    const std::vector<ScreenPoint> turned = {{0, 100}, {tilt_in, 0}};
    const auto a = ll::readable_polyline(kept, 10.0f, 0.0f);
    const auto b = ll::readable_polyline(turned, 10.0f, 0.0f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->points.front(), kept.front());
    EXPECT_EQ(b->points.front(), turned.back());
}

TEST(LineLabelsReadable, OverhangAllowsLabelsLongerThanTheLine) {
    const std::vector<ScreenPoint> pts = {{0, 0}, {100, 0}};
    struct Case {
        float length, overhang;
        bool fits;
    };
    // A label fits when its length is at most 100 + 2 * overhang: 110 just fits with 5, but not
    // with 4, which gives 108. A negative overhang does not shorten the line, and NaN adds no
    // room. The length itself must be finite and above 0, so infinity is refused even with an
    // infinite overhang.
    const Case cases[] = {
        {110.0f, 5.0f, true},   {110.0f, 4.0f, false},  {100.0f, -5.0f, true},
        {100.5f, -5.0f, false}, {100.5f, kNaNf, false}, {0.0f, 10.0f, false},
        {-1.0f, 10.0f, false},  {kNaNf, 10.0f, false},  {kInff, kInff, false},
        {1e-3f, 0.0f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bool(ll::readable_polyline(pts, c.length, c.overhang)), c.fits)
            << "length " << c.length << " overhang " << c.overhang;
        EXPECT_EQ(bool(ll::straight_label(pts, c.length, c.overhang)), c.fits)
            << "length " << c.length << " overhang " << c.overhang;
    }
    // The overhanging label stays centred on the line's middle.
    const auto label = ll::straight_label(pts, 110.0f, 5.0f);
    ASSERT_TRUE(label);
    // The label runs from -5 to 105, past both ends of the line, and the midpoint of those two
    // extended points is still 50.
    EXPECT_NEAR(label->first.x, 50.0f, 1e-4f);
    EXPECT_EQ(label->first.y, 0.0f);
    EXPECT_EQ(label->second, 0.0f);
}

TEST(LineLabelsStraight, AngleIsTheChordOfTheLabelNotOfTheLine) {
    // An L-shaped line: a short label centred on the long leg lies along it; a
    // label spanning the corner takes the chord between its two ends.
    const std::vector<ScreenPoint> pts = {{0, 0}, {200, 0}, {200, 20}};
    // The line is 220 px long, so its middle is at 110 and this label covers 100 to 120, all on
    // the long leg.
    const auto short_label = ll::straight_label(pts, 20.0f, 0.0f);
    ASSERT_TRUE(short_label);
    EXPECT_EQ(short_label->first, (ScreenPoint{110, 0}));
    EXPECT_EQ(short_label->second, 0.0f);

    // The centre is the midpoint of the chord, (105, 5), and not the point halfway along the line,
    // (110, 0).
    const auto wide = ll::straight_label(pts, 200.0f, 0.0f);
    ASSERT_TRUE(wide);
    // Ends at distance 10 (10, 0) and 210 (200, 10).
    EXPECT_EQ(wide->first, (ScreenPoint{105, 5}));
    EXPECT_FLOAT_EQ(wide->second, std::atan2(10.0f, 190.0f));
}

TEST(LineLabelsCurved, StraightLineSpacesClustersByTheirAdvances) {
    // A diagonal line of length 100 (3-4-5 direction).
    const std::vector<ScreenPoint> pts = {{0, 0}, {60, 80}};
    const std::vector<float> adv = {10.0f, 20.0f, 30.0f};
    const auto label = ll::curved_label(pts, adv, 0.0f);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->anchor, (ScreenPoint{30, 40}));
    ASSERT_EQ(label->placements.size(), 3u);
    // Label from 20 to 80 along the line: centres at 25, 40 and 65.
    const float along[] = {-25.0f, -10.0f, 15.0f};
    const float angle = std::atan2(80.0f, 60.0f);
    // Offsets are relative to the anchor at distance 50, so the centre at 25 becomes -25. The
    // direction (0.6, 0.8) then splits each one into dx and dy.
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(label->placements[j].dx, along[j] * 0.6f, 1e-4f) << j;
        EXPECT_NEAR(label->placements[j].dy, along[j] * 0.8f, 1e-4f) << j;
        EXPECT_NEAR(label->placements[j].angle, angle, 1e-6f) << j;
    }
}

TEST(LineLabelsCurved, ReversedLineKeepsReadingOrder) {
    const std::vector<ScreenPoint> pts = {{100, 0}, {0, 0}};
    const std::vector<float> adv = {10.0f, 10.0f};
    const auto label = ll::curved_label(pts, adv, 0.0f);
    ASSERT_TRUE(label);
    ASSERT_EQ(label->placements.size(), 2u);
    // Read from (0, 0), the clusters are centred at 45 and 55 around the anchor at 50. Without the
    // turn the first would sit on the right, upside down.
    EXPECT_EQ(label->placements[0].dx, -5.0f);
    EXPECT_EQ(label->placements[1].dx, 5.0f);
    EXPECT_EQ(label->placements[0].angle, 0.0f);
    EXPECT_EQ(label->placements[1].angle, 0.0f);
}

TEST(LineLabelsCurved, BendBetweenNeighbouringClustersIsLimited) {
    struct Case {
        float turn;
        bool placed;
    };
    // The limit lies between 0.43 and 0.44 rad and is the same for both signs. As the first leg
    // already heads 0.2, the second cluster may stand at 0.63: the difference between neighbours
    // counts, not the angle itself.
    const Case cases[] = {{0.43f, true}, {-0.43f, true}, {0.44f, false}, {-0.44f, false}};
    for (const Case& c : cases) {
        // Two clusters, each covering exactly one leg of the bent line.
        const auto pts = bent_line(100.0f, c.turn, 0.2f);
        const std::vector<float> adv = {100.0f, 100.0f};
        // The advances add up to the nominal line length of 200, and 1 px of overhang absorbs
        // rounding in the computed points.
        const auto label = ll::curved_label(pts, adv, 1.0f);
        EXPECT_EQ(bool(label), c.placed) << "turn " << c.turn;
        if (label) {
            ASSERT_EQ(label->placements.size(), 2u);
            EXPECT_NEAR(label->placements[0].angle, 0.2f, 1e-4f);
            EXPECT_NEAR(label->placements[1].angle, 0.2f + c.turn, 1e-4f);
        }
    }
}

TEST(LineLabelsCurved, BentLineGoingLeftIsReversedClusterByCluster) {
    // A line running left that bends slightly: it is read from its far end,
    // so the first cluster lies on what was the last leg.
    const auto pts = bent_line(100.0f, 0.3f, kPi - 0.15f);
    const std::vector<float> adv = {100.0f, 100.0f};
    const auto label = ll::curved_label(pts, adv, 1.0f);
    ASSERT_TRUE(label);
    ASSERT_EQ(label->placements.size(), 2u);
    // The legs head pi - 0.15 and pi + 0.15. Turned round, the last one heads 0.15 and comes
    // first, and the other heads -0.15.
    EXPECT_NEAR(label->placements[0].angle, 0.15f, 1e-4f);
    EXPECT_NEAR(label->placements[1].angle, -0.15f, 1e-4f);
    // The first cluster's centre lies left of the anchor, the second right.
    EXPECT_LT(label->placements[0].dx, -40.0f);
    // Each leg's middle is about 50 * cos(0.15) = 49 px sideways from the corner, so 40 leaves a
    // margin.
    EXPECT_GT(label->placements[1].dx, 40.0f);
}

TEST(LineLabelsCurved, ZeroWidthClusterTakesTheLinesDirection) {
    // Straight down the screen: a cluster measured over no stretch at all
    // would get atan2(0, 0) = 0, a right-angle bend that refuses the label.
    const std::vector<ScreenPoint> pts = {{0, 0}, {0, 100}};
    const std::vector<float> adv = {10.0f, 0.0f, 10.0f};
    const auto label = ll::curved_label(pts, adv, 0.0f);
    ASSERT_TRUE(label);
    ASSERT_EQ(label->placements.size(), 3u);
    for (const auto& p : label->placements) EXPECT_FLOAT_EQ(p.angle, kPi / 2);
    // The label covers 40 to 60, with centres at 45, 50 and 55, so the cluster without width sits
    // exactly on the anchor.
    EXPECT_EQ(label->placements[1].dx, 0.0f);
    EXPECT_EQ(label->placements[1].dy, 0.0f);
    EXPECT_EQ(label->placements[0].dy, -5.0f);
    EXPECT_EQ(label->placements[2].dy, 5.0f);
}

TEST(LineLabelsCurved, RefusesWhatCannotBePlaced) {
    const std::vector<ScreenPoint> line = {{0, 0}, {100, 0}};
    struct Case {
        const char* name;
        std::vector<ScreenPoint> pts;
        std::vector<float> adv;
        float overhang;
    };
    // The two advances of 60 and 55 need 115 px: an overhang of 7 gives 114 and is refused, one of
    // 8 gives 116. The last case has overhang enough for its 1 px label, so only the missing
    // length of the line can refuse it.
    const std::vector<Case> cases = {
        {"no clusters", line, {}, 10.0f},
        {"advances add up to 0", line, {0.0f, 0.0f}, 10.0f},
        {"longer than line and overhang", line, {60.0f, 55.0f}, 7.0f},
        {"NaN advance", line, {10.0f, kNaNf}, 10.0f},
        {"infinite advance", line, {kInff}, kInff},
        {"no line", {{5, 5}, {5, 5}}, {1.0f}, 10.0f},
    };
    for (const Case& c : cases) EXPECT_FALSE(ll::curved_label(c.pts, c.adv, c.overhang)) << c.name;
    // The same line takes a label that fits within the overhang.
    EXPECT_TRUE(ll::curved_label(line, std::vector<float>{60.0f, 55.0f}, 8.0f));
}

}  // namespace line_labels_test
