#pragma once
// Small routines of the styled vector-tile drawing: the dash lengths of a
// styled line, the test whether a point lies near a line, the anchor of a
// label along a line, the mapping of tile rings onto a picture and the order
// in which the tiles of a view are drawn. Pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tiles/source/tile_url.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::tiles {

// Dash values (at most the first 32) times max(width, 1), at least 0.5 each;
// an odd count is repeated once.
std::vector<float> dash_pattern(std::vector<float> dashes, float width);

// Whether (x, y) lies within `radius` of the line (its closing segment too
// when `closed`; a one-point line is that point).
bool point_near_line(float x, float y, float radius, std::span<const TilePoint> points,
                     bool closed);

struct LineAnchor {
    float x = 0, y = 0;
    float angle = 0;  // radians, of the chord across the label
};
// The point `distance` along a line and the angle of the chord of a label of
// half length `half` centred there; nothing when the label does not fit or
// the line turns by more than `max_turn` radians in all within it.
// `running[i]` is the length along the line at `points[i]` (the first 0).
std::optional<LineAnchor> line_label_anchor(float distance, float half, float total,
                                            std::span<const TilePoint> points,
                                            std::span<const float> running, float max_turn);

namespace tile_draw {
struct RingTransform {
    float x_offset = 0;
    float scale = 1;
    float y_offset = 0;
};
// Each point (x, y) becomes (x × scale + x offset, y × scale + y offset).
std::vector<std::vector<TilePoint>> transform_rings(
    const std::vector<std::vector<TilePoint>>& rings, const RingTransform& transform);
}  // namespace tile_draw

// The indexes of `tiles` ordered nearest the view centre first (stable).
std::vector<std::size_t> tile_draw_order(std::span<const PlacedTile> tiles, double center_x,
                                         double center_y);
// Sorts indexes into `tiles` the same way, in place; an index past the end
// of the list sorts last.
void sort_tiles_nearest_first(std::span<std::size_t> indexes, std::span<const PlacedTile> tiles,
                              double center_x, double center_y);

}  // namespace orvella::tiles
