#pragma once
// A style's paint handed to the renderer as shapes: per decoded tile, each
// style layer's features with their fill, stroke or circle values at both
// ends of the current zoom level, for the renderer to order, interpolate and
// draw itself.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "render/tiles/style/style_paint.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/source_tiles.hpp"

namespace orvella::render {

using ShapeColor = std::array<float, 4>;  // r, g, b, a in 0..1

struct FillShape {
    ShapeColor start{}, end{};
    bool operator==(const FillShape&) const = default;
};
struct StrokeShape {
    ShapeColor start{}, end{};
    float start_width = 0, end_width = 0;
    tiles::LineCap cap = tiles::LineCap::Butt;
    tiles::LineJoin join = tiles::LineJoin::Miter;
    std::vector<float> dashes;
    bool closed = false;
    bool operator==(const StrokeShape&) const = default;
};
struct CircleShape {
    ShapeColor start{}, end{};
    float start_radius = 0, end_radius = 0;
    std::optional<std::array<ShapeColor, 2>> stroke;  // start, end
    float stroke_start_width = 0, stroke_end_width = 0;
    bool operator==(const CircleShape&) const = default;
};
struct BackgroundShape {
    ShapeColor start{}, end{};
    bool operator==(const BackgroundShape&) const = default;
};
using ShapeStyle = std::variant<FillShape, StrokeShape, CircleShape, BackgroundShape>;

struct LayerShape {
    // The feature (its tile layer's index in the decoded tile and its index
    // there); absent for a whole-tile shape.
    std::optional<std::array<std::uint32_t, 2>> feature;
    ShapeStyle style;
};
struct LayerShapes {
    std::vector<LayerShape> shapes;
    std::size_t layer_index = 0;
    float min_zoom = 0, max_zoom = 24;
    std::uint32_t extent = 4096;
};

struct ShapePlan {
    tiles::SharedSource source;
    std::uint8_t zoom = 0;
    std::string source_name;
    std::vector<tiles::SourceTile> tiles;
    tiles::SymbolCollector symbols;
    bool pending = false;
};
std::optional<ShapePlan> style_shape_plan(const tiles::TileSourceSpec& address,
                                          const tiles::PaintView& view,
                                          const tiles::MercatorBox& extent,
                                          const std::optional<tiles::MercatorBox>& wider,
                                          const std::optional<SymbolsRequest>& symbols);
struct TileShapes {
    std::vector<LayerShapes> layers;
    bool pending = false;
};
TileShapes style_tile_shapes(const tiles::MapStyle& style, std::string_view source_name,
                             const tiles::VectorTile& tile, std::uint8_t zoom);

}  // namespace orvella::render
