/*
 * Compares drawing that is recorded in a batch and carried out later in strips with the same
 * drawing done straight away. One scene function runs against a plain pixmap and against one that
 * a live DrawBatch has as a target, and the pixels must match exactly. Recorded work lands when
 * the batch is destroyed, or earlier when a composite needs to read a recorded picture.
 */
#include "render/draw/batch.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "map/style/renderer.hpp"
#include "render/draw/painter.hpp"

namespace orvella::render {
namespace {

// A scene of every kind of recorded drawing: overlapping translucent
// polygons with holes, dashed strokes crossing strip borders, dots, marker
// blits and a clip path.
void draw_batch_scene(Pixmap& target, const PathBuilder& mask, const Pixmap& sprite) {
    // This clip, like each path and stroke below, is gone before a batch flushes. The mask it
    // points to belongs to the caller and lives longer.
    ClipRegion clip{&mask, FillRule::NonZero, std::nullopt};
    for (int i = 0; i < 300; ++i) {
        // The multipliers scatter the centres over x 5 to 194 and y 5 to 294, so shapes overlap
        // and cross strip borders. For example, i = 10 gives (185, 245).
        const float cx = static_cast<float>((i * 37) % 190 + 5),
                    cy = static_cast<float>((i * 53) % 290 + 5);
        PathBuilder p;
        for (int k = 0; k < 7; ++k) {
            // The step is 2π / 7, so the seven points form a closed heptagon.
            const float a = static_cast<float>(k) * 0.8975979f;
            if (k == 0)
                p.move_to(cx + 9 * std::cos(a), cy + 14 * std::sin(a));
            else
                p.line_to(cx + 9 * std::cos(a), cy + 14 * std::sin(a));
        }
        p.close();
        // A small triangle inside the heptagon; under the even-odd rule it becomes a hole.
        p.move_to(cx - 2, cy - 2), p.line_to(cx + 2, cy - 2), p.line_to(cx, cy + 3), p.close();
        // Some shapes unsmoothed, clip path included.
        fill_path(target, p,
                  Paint{map::Color::rgba(30, static_cast<std::uint8_t>(i), 200, 140), i % 2 == 0},
                  FillRule::EvenOdd, i % 3 == 0 ? &clip : nullptr);
        Stroke s;
        s.width = 1.5f + static_cast<float>(i % 4);
        s.dash = {5, 3};
        s.dash_phase = static_cast<float>(i % 7);
        s.cap = LineCap::Round;
        stroke_path(target, p, Paint{map::Color::rgba(10, 20, 30, 200)}, s);
        blend_dot(target, cx + 0.3f, cy + 20.7f, map::Color::rgb(200, 0, 0), 0.7f);
    }
    // The left edge runs from -4 to 195 and the sprite is 9 wide, so some blits are cut at the
    // sides of the 200-pixel target.
    for (int i = 0; i < 200; ++i)
        blend_pixmap(target, sprite, (i * 29) % 200 - 4, (i * 31) % 300 - 4);
}

// Blit sources must outlive the batch: the sprite is the caller's.
Pixmap star_sprite() {
    auto sprite = *Pixmap::create(9, 9);
    map::Symbol star;
    star.fill = map::Color::rgb(250, 200, 0);
    star.stroke = map::Color::rgb(0, 0, 0);
    star.stroke_width = 1;
    star.size = 7;
    star.marker = map::MarkerShape::Star;
    draw_marker_sprite(sprite, 4, 1, 2, star, 1.0f);
    return sprite;
}

TEST(DrawBatchTest, StripsGiveTheSameBytesAsDrawingStraightAway) {
    const Pixmap sprite = star_sprite();
    PathBuilder mask;
    mask.move_to(20, 10), mask.line_to(180, 40), mask.line_to(150, 280), mask.line_to(10, 250),
        mask.close();
    auto direct = *Pixmap::create(200, 300);
    draw_batch_scene(direct, mask, sprite);
    for (unsigned strips : {1u, 3u, 8u, 0u}) {
        auto batched = *Pixmap::create(200, 300);
        {
            // The inner scope matters: the batch flushes when it is destroyed at the closing
            // brace, before the pixels are compared.
            Pixmap* const targets[] = {&batched};
            DrawBatch batch(targets, strips);
            draw_batch_scene(batched, mask, sprite);
            // Nothing lands before the batch is flushed.
            EXPECT_EQ(batched.pixel(100, 150).a, 0);
            EXPECT_EQ(DrawBatch::recording(batched), &batch);
        }
        EXPECT_EQ(DrawBatch::recording(batched), nullptr);
        EXPECT_TRUE(std::equal(direct.words(), direct.words() + 200 * 300, batched.words()))
            << strips << " strips";
    }
}

TEST(DrawBatchTest, CompositingARecordedPictureDrawsItsShapesFirst) {
    auto frame = *Pixmap::create(10, 10);
    auto picture = *Pixmap::create(10, 10);
    Pixmap* const targets[] = {&frame, &picture};
    DrawBatch batch(targets, 2);
    PathBuilder square;
    square.move_to(0, 0), square.line_to(10, 0), square.line_to(10, 10), square.line_to(0, 10),
        square.close();
    fill_path(picture, square, Paint{map::Color::rgb(0, 0, 255), false}, FillRule::NonZero);
    // The composite reads picture while its fill is still only recorded. Without drawing that fill
    // first, the frame would receive transparent pixels. The batch is still alive when the result
    // is checked.
    composite(frame, picture, 0, 0, 1.0f, BlendOp::SourceOver);
    EXPECT_EQ(frame.pixel(5, 5), (PremulPixel{0, 0, 255, 255}));
    // Pictures outside the batch are drawn at once.
    auto other = *Pixmap::create(10, 10);
    fill_path(other, square, Paint{map::Color::rgb(0, 255, 0), false}, FillRule::NonZero);
    EXPECT_EQ(other.pixel(5, 5), (PremulPixel{0, 255, 0, 255}));
}

}  // namespace
}  // namespace orvella::render
