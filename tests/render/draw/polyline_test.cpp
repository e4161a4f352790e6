/*
 * Checks how polylines turn into path verbs and points, both when they are copied with thinning
 * and when they are shifted sideways by a signed distance. Each test fills a fresh PathBuilder and
 * compares its verb or point list through the two copying helpers, so a stray or missing figure
 * fails as clearly as a wrong coordinate. The offset tests assume y grows downwards, which makes a
 * positive distance the right-hand side of travel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/draw/painter.hpp"

namespace orvella::render {
namespace polyline_test {

using V = PathBuilder::Verb;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<PathPoint> pts_of(const PathBuilder& p) {
    return {p.points().begin(), p.points().end()};
}
std::vector<V> verbs_of(const PathBuilder& p) {
    return {p.verbs().begin(), p.verbs().end()};
}

TEST(PushPolyline, ThinsPointsCloserThanAThirdOfAPixelButKeepsTheLast) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 2>> in;
        std::vector<PathPoint> out;
    };
    // In the dense start (0.1, 0.1) goes while (0.2, 0.2), about 0.28 from the origin, stays. 1e39
    // is finite as a double but exceeds the float maximum of about 3.4e38, so a finiteness test
    // made before narrowing would let it through.
    const std::vector<Case> cases = {
        {"dense start",
         {{0, 0}, {0.1, 0.1}, {0.2, 0.2}, {10, 10}},
         {{0, 0}, {0.2f, 0.2f}, {10, 10}}},
        {"close last point kept", {{0, 0}, {5, 0}, {5.1, 0}}, {{0, 0}, {5, 0}, {5.1f, 0}}},
        {"nan skipped", {{0, 0}, {kNaN, 3}, {4, kNaN}, {4, 0}}, {{0, 0}, {4, 0}}},
        {"leading nan", {{kNaN, 0}, {1, 1}, {2, 2}}, {{1, 1}, {2, 2}}},
        {"beyond float range skipped", {{0, 0}, {1e39, 0}, {3, 0}}, {{0, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        PathBuilder p;
        push_polyline(p, c.in, false);
        EXPECT_EQ(pts_of(p), c.out) << c.name;
        // Stops here on an empty path, since the checks below index the first verb.
        ASSERT_FALSE(p.empty()) << c.name;
        EXPECT_EQ(p.verbs()[0], V::Move) << c.name;
        EXPECT_EQ(p.last_verb(), c.out.size() > 1 ? V::Line : V::Move) << c.name;
    }
}

TEST(PushPolyline, ClosesOnlyTheFigureItAppended) {
    PathBuilder p;
    const std::vector<std::array<double, 2>> open = {{0, 0}, {10, 0}};
    push_polyline(p, open, false);
    // A ring without a finite point adds nothing and leaves the open line open.
    const std::vector<std::array<double, 2>> bad = {{kNaN, kNaN}};
    push_polyline(p, bad, true);
    // Empty input must also ignore the request to close; a stray Close here would join (10, 0)
    // back to (0, 0).
    push_polyline(p, {}, true);
    EXPECT_EQ(verbs_of(p), (std::vector<V>{V::Move, V::Line}));
    const std::vector<std::array<double, 2>> ring = {{0, 5}, {5, 5}, {5, 10}};
    push_polyline(p, ring, true);
    // The ring does not repeat its first point: three points give one Move and two Lines, and
    // Close supplies the third side.
    EXPECT_EQ(verbs_of(p), (std::vector<V>{V::Move, V::Line, V::Move, V::Line, V::Line, V::Close}));
}

TEST(PushOffsetPolyline, StraightLineMovesAlongTheRightNormal) {
    PathBuilder p;
    const std::vector<PathPoint> line = {{0, 0}, {10, 0}};
    push_offset_polyline(p, line, 2);
    EXPECT_EQ(verbs_of(p), (std::vector<V>{V::Move, V::Line}));
    EXPECT_EQ(pts_of(p), (std::vector<PathPoint>{{0, 2}, {10, 2}}));
}

TEST(PushOffsetPolyline, RightAngleGivesOneMitrePoint) {
    PathBuilder p;
    const std::vector<PathPoint> line = {{0, 0}, {10, 0}, {10, 10}};
    // The shifted segments lie on y = 3 and x = 7 and meet at (7, 3), which is 3·√2, about 4.24,
    // from the corner.
    push_offset_polyline(p, line, 3);
    const auto out = pts_of(p);
    ASSERT_EQ(out.size(), 3u);
    // Travelling east then south on screen, the right side is the inside of the turn.
    EXPECT_FLOAT_EQ(out[1].x, 7);
    EXPECT_FLOAT_EQ(out[1].y, 3);
    EXPECT_NEAR(std::hypot(out[1].x - 10, out[1].y - 0), 3 * std::sqrt(2.0), 1e-5);
    EXPECT_EQ(out[0], (PathPoint{0, 3}));
    EXPECT_EQ(out[2], (PathPoint{7, 10}));
}

TEST(PushOffsetPolyline, TurningBackGivesTwoBevelPoints) {
    PathBuilder p;
    // The two directions are opposite, so their shifted lines are parallel at y = 1 and y = -1 and
    // never meet in a mitre. The turn therefore takes the shifted end of each segment.
    const std::vector<PathPoint> line = {{0, 0}, {10, 0}, {0, 0}};
    push_offset_polyline(p, line, 1);
    EXPECT_EQ(pts_of(p), (std::vector<PathPoint>{{0, 1}, {10, 1}, {10, -1}, {0, -1}}));
}

TEST(PushOffsetPolyline, DropsNonFiniteAndNearDuplicatePoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PathBuilder none;
    // The points are 0.0005 apart and count as one, which leaves no direction to offset along.
    const std::vector<PathPoint> tiny = {{5, 5}, {5.0005f, 5}};
    push_offset_polyline(none, tiny, 2);
    EXPECT_TRUE(none.empty());

    PathBuilder p;
    const std::vector<PathPoint> messy = {{0, 0}, {nan, 1}, {0.0004f, 0}, {10, 0}};
    // A negative distance shifts to the left, so y becomes -1.
    push_offset_polyline(p, messy, -1);
    EXPECT_EQ(pts_of(p), (std::vector<PathPoint>{{0, -1}, {10, -1}}));
}

}  // namespace polyline_test
}  // namespace orvella::render
