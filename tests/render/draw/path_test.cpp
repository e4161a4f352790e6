/*
 * Checks path building, filling, stroking and compositing by drawing onto small pixmaps and
 * reading pixels back. Paths are recorded in a PathBuilder as verbs plus points, then handed to
 * fill_path or stroke_path, which draw into a pixmap that starts out transparent. Simple shapes
 * are compared with pixel values worked out by hand. Paths with more sub-paths than kPieceSubpaths
 * are compared byte for byte with a reference picture, drawn either from a single ring or by
 * calling cairo directly.
 */
#include "render/draw/path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "render/cairo_surface.hpp"
#include "render/draw/batch.hpp"

namespace orvella::render {
namespace {

Pixmap blank_path_pixmap(std::uint32_t w = 20, std::uint32_t h = 20) {
    // The result of create is dereferenced without a check, so callers must pass sizes that it
    // accepts. The tests rely on a new pixmap having alpha 0 everywhere.
    return *Pixmap::create(w, h);
}

// With x0 < x1 and y0 < y1 the corners always run in the same turning direction, so nested squares
// add to each other's winding number. Swapping one pair of coordinates would reverse the turn.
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
    // The five verbs are Move, Line, Close, Move, Line. The first move leaves no trace, and the
    // line after the close brings its own Move back to (2, 2). Close stores no point, so points 2
    // and 3 belong to the second sub-path.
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
    // Pixel (10, 10) lies inside both rings: two crossings are even and leave a hole, while a
    // winding number of 2 is not zero and fills it. Pixel (4, 4) lies inside the outline only.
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
    // Near y = 0 the triangle spans about -5e8 to 5e8 in x, so the whole picture is deep inside it
    // and no edge comes close.
    EXPECT_EQ(pm.pixel(10, 10), (PremulPixel{0, 0, 255, 255}));
}

TEST(PathStrokeTest, DashesLeaveGapsAndBadDashesOrWidthsNeverSpoilLaterDrawing) {
    PathBuilder line;
    // A line of width 1 centred on y = 10.5 covers exactly row 10, so pixels on a dash reach full
    // alpha.
    line.move_to(0, 10.5f);
    line.line_to(20, 10.5f);
    const Paint black{map::Color::rgb(0, 0, 0), false};
    auto dashed = blank_path_pixmap();
    Stroke s;
    s.width = 1;
    s.dash = {4, 4};
    stroke_path(dashed, line, black, s);
    // The dashes cover x from 0 to 4 and from 8 to 12, which puts pixels 1 and 9 on a dash and
    // pixel 5 in the gap.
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
    // This goes to the same pixmap as the NaN stroke, so it also shows that the rejected width
    // left the target usable.
    stroke_path(pm, line, black, negative_dash);  // solid
    EXPECT_EQ(pm.pixel(5, 10).a, 255);
}

bool same_bytes(const Pixmap& a, const Pixmap& b) {
    // The sizes are compared first because std::equal takes its length from a alone and would
    // otherwise read past the end of a smaller b.
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.words(), a.words() + std::size_t{a.width()} * a.height(), b.words());
}

// A slanted quadrilateral (no rectangle, so no shortcut of cairo's).
PathBuilder quad_path(float x, float y) {
    PathBuilder p;
    p.move_to(x, y);
    p.line_to(x + 30, y + 3);
    p.line_to(x + 27, y + 25);
    p.line_to(x + 4, y + 14);
    p.close();
    return p;
}

// A path of more sub-paths than cairo is handed at once, all the same ring:
// drawn straight and through a batch, it gives the picture of what the
// copies mean, byte for byte: one copy for a stroke and a non-zero fill, and
// under even-odd one copy when their number is odd and nothing when it is
// even.
TEST(PathPiecesTest, CoincidentSubpathsDrawWhatTheyMean) {
    const PathBuilder one = quad_path(5.3f, 4.7f);
    // The colour is translucent on purpose: if pieces were blended over one another, overlapping
    // copies would come out denser than one copy.
    const Paint paint{map::Color::rgba(200, 40, 10, 150), true};
    Stroke pen;
    pen.width = 1.5f;
    enum class Draw { Stroke, EvenOdd, NonZero };
    struct Case {
        Draw draw;
        std::size_t copies;
        std::size_t reference_copies;  // copies of the ring in the reference drawing
    };
    // The even-odd rows need kPieceSubpaths to be even, so that one more copy is an odd number and
    // two more an even one.
    const std::vector<Case> cases = {
        {Draw::Stroke, kPieceSubpaths + 1, 1},  {Draw::Stroke, 3 * kPieceSubpaths, 1},
        {Draw::EvenOdd, kPieceSubpaths + 1, 1}, {Draw::EvenOdd, kPieceSubpaths + 2, 0},
        {Draw::NonZero, kPieceSubpaths + 1, 1},
    };
    const auto draw = [&](Pixmap& pm, const PathBuilder& p, Draw d) {
        if (d == Draw::Stroke)
            stroke_path(pm, p, paint, pen);
        else
            fill_path(pm, p, paint, d == Draw::EvenOdd ? FillRule::EvenOdd : FillRule::NonZero);
    };
    for (const Case& c : cases) {
        PathBuilder many;
        for (std::size_t i = 0; i < c.copies; ++i) many.append(one);
        auto reference = blank_path_pixmap(48, 40);
        // With zero reference copies the reference simply stays blank.
        if (c.reference_copies == 1) draw(reference, one, c.draw);
        auto straight = blank_path_pixmap(48, 40);
        draw(straight, many, c.draw);
        EXPECT_TRUE(same_bytes(straight, reference))
            << static_cast<int>(c.draw) << " x" << c.copies;
        auto batched = blank_path_pixmap(48, 40);
        {
            // The block ends the batch before its target is compared.
            Pixmap* const targets[] = {&batched};
            DrawBatch batch(targets, 4);
            draw(batched, many, c.draw);
        }
        EXPECT_TRUE(same_bytes(batched, reference))
            << static_cast<int>(c.draw) << " x" << c.copies << " batched";
    }
    // The reference is not blank where it should not be.
    auto drawn = blank_path_pixmap(48, 40);
    // Without this check, two blank pictures would also count as equal.
    draw(drawn, one, Draw::EvenOdd);
    EXPECT_GT(drawn.pixel(20, 12).a, 100);
}

// Many sub-paths that do not touch: a stroke in pieces is the picture of
// cairo's one stroke of them all.
TEST(PathPiecesTest, StrokePiecesMatchOneCairoStroke) {
    PathBuilder grid;
    for (int i = 0; i < 3 * static_cast<int>(kPieceSubpaths); ++i) {
        // Cells are 5 pixels wide, 48 to a row: i = 50 is column 2, row 1, and starts at (11.2,
        // 6.4).
        const float x = static_cast<float>(i % 48) * 5 + 1.2f,
                    y = static_cast<float>(i / 48) * 5 + 1.4f;
        grid.move_to(x, y);
        grid.line_to(x + 2.5f, y + 0.7f);
        grid.line_to(x + 1.1f, y + 2.6f);
        grid.close();
    }
    const Paint paint{map::Color::rgba(0, 90, 200, 180), true};
    Stroke pen;
    pen.width = 0.8f;
    auto ours = blank_path_pixmap(245, 165);
    stroke_path(ours, grid, paint, pen);
    auto cairos = blank_path_pixmap(245, 165);
    {
        detail::CairoSurface surface(cairos);
        detail::CairoContext ctx(surface.s);
        // Counts points, not verbs: it moves on after Move and Line but stays put on Close, which
        // has no point.
        std::size_t p = 0;
        for (const auto verb : grid.verbs()) {
            if (verb == PathBuilder::Verb::Close)
                cairo_close_path(ctx.cr);
            else if (verb == PathBuilder::Verb::Move)
                cairo_move_to(ctx.cr, grid.points()[p].x, grid.points()[p].y), ++p;
            else
                cairo_line_to(ctx.cr, grid.points()[p].x, grid.points()[p].y), ++p;
        }
        // cairo_stroke uses the state set at the time of the call, so colour, width and miter
        // limit must come before it and match the pen.
        detail::set_source_color(ctx.cr, paint.color);
        cairo_set_line_width(ctx.cr, pen.width);
        cairo_set_miter_limit(ctx.cr, pen.miter_limit);
        cairo_stroke(ctx.cr);
    }
    EXPECT_TRUE(same_bytes(ours, cairos));
    EXPECT_GT(ours.pixel(2, 2).a, 0);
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
    // For opaque colours Multiply is the product over 255 per channel: 200 * 128 / 255 is about
    // 100, 100 * 255 / 255 stays 100, and 50 * 0 gives 0.
    EXPECT_NEAR(m.r, 200 * 128 / 255, 1);
    EXPECT_EQ(m.g, 100);
    EXPECT_EQ(m.b, 0);
    EXPECT_EQ(dst.pixel(3, 0), (PremulPixel{200, 100, 50, 255}));  // outside the clip

    auto half = blank_path_pixmap(1, 1);
    auto white = *Pixmap::create(1, 1);
    white.fill(map::Color::rgb(255, 255, 255));
    composite(half, white, 0, 0, 0.5f, BlendOp::SourceOver);
    EXPECT_NEAR(half.pixel(0, 0).a, 128, 1);
    // A NaN opacity must leave the target as it was; blending at 0.5 once more would raise alpha
    // to about 191.
    composite(half, white, 0, 0, std::numeric_limits<float>::quiet_NaN(), BlendOp::SourceOver);
    EXPECT_NEAR(half.pixel(0, 0).a, 128, 1);
}

}  // namespace
}  // namespace orvella::render
