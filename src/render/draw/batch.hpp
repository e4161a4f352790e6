#pragma once
// Many small shapes onto one picture, spread over the machine's cores. While
// a `DrawBatch` is open on a thread, the fills, strokes, dots and blits that
// thread aims at the batch's pictures are recorded instead of drawn; closing
// the batch (or `flush`) replays them in their order over horizontal strips of
// the picture, one worker per strip. Every pixel is written by one worker
// only, in the recorded order, and each strip's clip is pixel-aligned, so the
// picture comes out the same byte for byte whatever the number of strips.
//
// What is recorded must stay alive until the flush: clip paths and the
// sources of blits (marker sprites, mask paths of the frame). Compositing a
// recorded picture, or onto one, flushes first.
#include <cstdint>
#include <memory>
#include <span>

#include "map/style/color.hpp"
#include "render/draw/path.hpp"
#include "render/pixmap.hpp"

namespace orvella::render {

class DrawBatch {
  public:
    // `strips` 0 chooses from the picture's height, the recorded work and the
    // processors.
    explicit DrawBatch(std::span<Pixmap* const> targets, unsigned strips = 0);
    ~DrawBatch();
    DrawBatch(const DrawBatch&) = delete;
    DrawBatch& operator=(const DrawBatch&) = delete;

    void flush();
    // The batch open on this thread that records drawing into `target`.
    static DrawBatch* recording(const Pixmap& target);

    void add_fill(Pixmap& target, const PathBuilder& path, const Paint& paint, FillRule rule,
                  const ClipRegion* clip);
    void add_stroke(Pixmap& target, const PathBuilder& path, const Paint& paint,
                    const Stroke& stroke, const ClipRegion* clip);
    void add_dot(Pixmap& target, float x, float y, map::Color color, float opacity);
    void add_blit(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    DrawBatch* previous_ = nullptr;
};

namespace detail {
// The pixel operations limited to rows [row0, row1).
void blend_dot_rows(Pixmap& target, float x, float y, map::Color color, float opacity,
                    std::uint32_t row0, std::uint32_t row1);
void blend_pixmap_rows(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y,
                       std::uint32_t row0, std::uint32_t row1);
}  // namespace detail

}  // namespace orvella::render
