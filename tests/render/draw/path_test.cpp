#include "render/draw/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvella::render {
namespace {

Pixmap blank_path_pixmap(std::uint32_t w = 20, std::uint32_t h = 20) { return *Pixmap::create(w, h); }

PathBuilder square_path(float x0, float y0, float x1, float y1) {
    PathBuilder p;
    p.move_to(x0, y0);
    p.line_to(x1, y0);
    p.line_to(x1, y1);
    p.line_to(x0, y1);
    p.close();
    return p;
}

TEST(PathBuilderTest, MoveAfterMoveReplacesAndLineAfterCloseRestartsAtTheMovePoint) {
    PathBuilder p;
    p.move_to(1, 1);
    p.move_to(2, 2);
    p.line_to(3, 3);
    p.close();
    p.line_to(5, 5);
    using V = PathBuilder::Verb;
    ASSERT_EQ(p.verbs().size(), 5u);
    EXPECT_EQ(p.verbs()[0], V::Move);
    EXPECT_EQ(p.verbs()[3], V::Move);
    EXPECT_EQ(p.points()[0], (PathPoint{2, 2}));
    EXPECT_EQ(p.points()[2], (PathPoint{2, 2}));
    EXPECT_EQ(p.points()[3], (PathPoint{5, 5}));
    // Non-finite points never enter the path.
    p.line_to(std::numeric_limits<float>::quiet_NaN(), 1);
    EXPECT_EQ(p.verbs().size(), 5u);
}

TEST(PathFillTest, EvenOddLeavesTheHoleNonZeroFillsItWhenRingsTurnAlike) {
    PathBuilder p = square_path(2, 2, 18, 18);
    p.append(square_path(7, 7, 13, 13));  // same turning direction as the outline
    const Paint red{map::Color::rgb(255, 0, 0), false};
    auto even = blank_path_pixmap();
    fill_path(even, p, red, FillRule::EvenOdd);
    EXPECT_EQ(even.pixel(10, 10).a, 0);
    EXPECT_EQ(even.pixel(4, 4), (PremulPixel{255, 0, 0, 255}));
    auto nonzero = blank_path_pixmap();
    fill_path(nonzero, p, red, FillRule::NonZero);
    EXPECT_EQ(nonzero.pixel(10, 10), (PremulPixel{255, 0, 0, 255}));
}

TEST(PathFillTest, FarAwayVerticesStillCoverThePicture) {
    // A triangle reaching far beyond cairo's fixed-point range must still
    // cover the picture it spans, not wrap around.
    PathBuilder p;
    p.move_to(-1e9f, -1e9f);
    p.line_to(1e9f, -1e9f);
    p.line_to(0, 1e9f);
    p.close();
    auto pm = blank_path_pixmap();
    fill_path(pm, p, Paint{map::Color::rgb(0, 0, 255), false}, FillRule::NonZero);
    EXPECT_EQ(pm.pixel(10, 10), (PremulPixel{0, 0, 255, 255}));
}

TEST(PathStrokeTest, DashesLeaveGapsAndBadDashesOrWidthsNeverSpoilLaterDrawing) {
    PathBuilder line;
    line.move_to(0, 10.5f);
    line.line_to(20, 10.5f);
    const Paint black{map::Color::rgb(0, 0, 0), false};
    auto dashed = blank_path_pixmap();
    Stroke s;
    s.width = 1;
    s.dash = {4, 4};
    stroke_path(dashed, line, black, s);
    EXPECT_EQ(dashed.pixel(1, 10).a, 255);
    EXPECT_EQ(dashed.pixel(5, 10).a, 0);
    EXPECT_EQ(dashed.pixel(9, 10).a, 255);

    auto pm = blank_path_pixmap();
    Stroke bad;
    bad.width = std::numeric_limits<float>::quiet_NaN();
    stroke_path(pm, line, black, bad);  // draws nothing
    EXPECT_EQ(pm.pixel(5, 10).a, 0);
    Stroke negative_dash;
    negative_dash.dash = {-1, 2};
    stroke_path(pm, line, black, negative_dash);  // solid
    EXPECT_EQ(pm.pixel(5, 10).a, 255);
}

TEST(PathCompositeTest, BlendModesClipsAndOpacity) {
    auto dst = blank_path_pixmap(4, 1);
    dst.fill(map::Color::rgb(200, 100, 50));
    auto src = *Pixmap::create(4, 1);
    src.fill(map::Color::rgb(128, 255, 0));
    ClipRegion clip;
    clip.rect = std::array<double, 4>{0, 0, 2, 1};
    composite(dst, src, 0, 0, 1.0f, BlendOp::Multiply, &clip);
    const auto m = dst.pixel(0, 0);
    EXPECT_NEAR(m.r, 200 * 128 / 255, 1);
    EXPECT_EQ(m.g, 100);
    EXPECT_EQ(m.b, 0);
    EXPECT_EQ(dst.pixel(3, 0), (PremulPixel{200, 100, 50, 255}));  // outside the clip

    auto half = blank_path_pixmap(1, 1);
    auto white = *Pixmap::create(1, 1);
    white.fill(map::Color::rgb(255, 255, 255));
    composite(half, white, 0, 0, 0.5f, BlendOp::SourceOver);
    EXPECT_NEAR(half.pixel(0, 0).a, 128, 1);
    composite(half, white, 0, 0, std::numeric_limits<float>::quiet_NaN(), BlendOp::SourceOver);
    EXPECT_NEAR(half.pixel(0, 0).a, 128, 1);
}

}  // namespace
}  // namespace orvella::render
