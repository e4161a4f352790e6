#pragma once
// Styled tile pictures: one web tile of a map style painted into a square
// picture of its own (lines and circles of neighbouring tiles reaching in
// drawn too, symbols left out), many tiles painted on up to 16 workers, and
// a tile picture composited onto a frame.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/pixmap.hpp"
#include "tiles/source/tile_url.hpp"
#include "tiles/vector/source_tiles.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::render {

struct TilePicture {
    tiles::PictureAnswer picture;  // premultiplied RGBA, side × side
    bool incomplete = false;       // something it needed was still loading
};

// The largest side a styled tile picture is asked for, in pixels: one row of
// it, 4 bytes a pixel, stays within a signed 32-bit byte count.
inline constexpr std::uint32_t kMaxTilePictureSide = 536870911;

// Nothing for a side of 0 or above 536,870,911.
std::optional<TilePicture> draw_styled_tile(const tiles::MapStyle& style,
                                            const tiles::PlacedTile& tile, std::uint32_t side,
                                            double metres_per_pixel, float pixel_ratio,
                                            float padding);
// One result per tile, in list order; at most 16 workers.
std::vector<std::optional<TilePicture>> draw_styled_tiles(const tiles::MapStyle& style,
                                                          std::span<const tiles::PlacedTile> tiles,
                                                          std::uint32_t side,
                                                          double metres_per_pixel,
                                                          float pixel_ratio, float padding);
// Blends a tile's picture into the frame (nothing for other contents).
void composite_tile_picture(Pixmap& frame, const tiles::SourceTile& tile,
                            const tiles::PaintView& view, float opacity);

}  // namespace orvella::render
