#pragma once
// Web tile layers in a frame: each drawable tile layer of a map resolved to
// its tile source and drawn bottom first with its opacity and blend mode, in
// Web Mercator straight into the frame, or through a Mercator canvas warped
// into a custom projection or the globe. Also the tile source description of
// a layer and the opening view of a style layer, for the engine.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "map/map.hpp"
#include "render/pixmap.hpp"
#include "render/text/draw.hpp"
#include "render/view/view.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/source_tiles.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::map {
struct GlobeView;
class Projection;
}  // namespace orvella::map

namespace orvella::render {

// The fields of a layer its tile source is resolved from, copied as they are.
tiles::TileSourceSpec source_spec(const map::TileLayer& layer);

// The opening view a style layer's document gives at its root: every member
// absent for a layer of another kind (without resolving anything), Loading
// while the style is fetched, or the resolver's message.
struct StyleViewLoading {};
using StyleViewAnswer = std::variant<tiles::StyleView, StyleViewLoading, std::string>;
StyleViewAnswer style_view(const map::TileLayer& layer);

// Where tiles go in a target pixmap: Web Mercator metres of its left and top
// edges, metres per pixmap pixel, pixmap pixels per view pixel.
struct TileView {
    double west = 0;
    double north = 0;
    double res = 1;
    float pixel_ratio = 1;
};

// A label a tile layer offers the frame's label pass.
struct TileLabelCandidate {
    TextItem item;
    double priority = 0;
};

// What drawing one tile layer yields besides pixels.
struct TileDrawOutcome {
    std::vector<TileLabelCandidate> labels;
    std::vector<std::string> attributions;
    std::optional<std::string> message;
    bool loading = false;
};

// What all tile layers of a frame yield besides pixels.
struct WebTilesOutcome {
    std::vector<TileLabelCandidate> labels;  // in drawing order
    std::vector<std::string> attributions;   // distinct, first seen first
    std::vector<std::string> messages;       // "{layer}: {message}"
    bool loading = false;

    void absorb(TileDrawOutcome outcome, std::string_view layer_name);
};

// What the frame renderer lends the tile drawing. This frame renderer keeps
// no separate frame parts: every tile layer lands in the frame pixmap, and
// `pixmap_dirty` tells whether it did so outside the straight-drawing mode.
struct FramePartSink {
    bool pixmap_dirty = false;
    // 2: tile layers are always drawn straight into the frame pixmap.
    std::uint8_t tile_mode = 2;
};

// The drawable layers of a map, bottom first: shown, inside the time
// window and with an opacity above 0.
std::vector<const map::TileLayer*> drawable_tile_layers(const map::Map& map);

// Draws the map's tile layers into the frame pixmap. `globe` and
// `projection` are both null for a Web Mercator map.
WebTilesOutcome draw_web_tile_layer(const map::Map& map, Pixmap& pixmap, const RenderView& view,
                                    const map::GlobeView* globe, const map::Projection* projection,
                                    bool draw_vectors, FramePartSink& sink);

// The Web Mercator placement of a flat view's pixmap.
TileView web_mercator_tile_view(const RenderView& view);

// One layer with its blend mode. Modes other than Normal draw through
// `scratch`, which the caller keeps across the layers of a frame.
TileDrawOutcome draw_layer_blended(Pixmap& target, const map::TileLayer& layer,
                                   const TileView& view, bool draw_vectors,
                                   std::optional<Pixmap>& scratch);

// One tile source drawn straight into the target at an opacity.
TileDrawOutcome draw_tile_layer(Pixmap& target, const tiles::TileSourceSpec& spec, float opacity,
                                const TileView& view, bool draw_vectors);

// Styles that are not raster-only are drawn as a vector basemap (styled
// tile pictures, or the style painted straight onto the target); their
// symbols become label candidates when `labels` is set.
TileDrawOutcome draw_vector_style(Pixmap& target, const tiles::TileSourceSpec& spec, float opacity,
                                  const TileView& view, bool labels);

// Paints pictures stretched over their tile areas, each cut to its clip
// area, source-over at its opacity. Contents that are not pictures are
// passed over.
void paint_blend_tiles(Pixmap& target, std::span<const tiles::BlendTile> tiles,
                       const TileView& view);

// A rectangle of target pixels.
struct PixelBlock {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelBlock&) const = default;
};
// The same, painting only inside `block`.
void paint_blend_tiles_within(Pixmap& target, std::span<const tiles::BlendTile> tiles,
                              const TileView& view, const PixelBlock& block);
// The blocks, at most 2,048 pixels a side, that tile a target row by row
// (one block for a target that small); tiles are planned per block.
std::vector<PixelBlock> tile_blocks(std::uint32_t width, std::uint32_t height);

// ---- the Mercator canvas of a reprojected view ----

// The canvas covering what a reprojected view shows.
struct MercatorCanvas {
    double west = 0, south = 0, east = 0, north = 0;
    double res = 0;
    std::uint32_t width = 0, height = 0;
    float pixel_ratio = 1;
    double center_lon = 0;
    TileView tile_view() const { return TileView{west, north, res, pixel_ratio}; }
};
// Longitude and latitude at a pixmap point, or nothing.
using LonLatAt = std::function<std::optional<std::array<double, 2>>(double x, double y)>;
// Whether a longitude/latitude maps into the view (bounds included).
using PointShown = std::function<bool(double lon, double lat)>;
std::optional<MercatorCanvas> mercator_canvas(std::uint32_t width, std::uint32_t height,
                                              double view_pixel_ratio, const LonLatAt& lonlat_at,
                                              const PointShown& shown);

// The 8x8-pixel cells of the warp: their counts and the node positions
// (pixmap pixels) along each axis.
struct WarpGrid {
    std::uint32_t columns = 0, rows = 0;
    std::vector<double> node_x, node_y;
};
WarpGrid warp_grid(std::uint32_t width, std::uint32_t height);

// Premultiplied source-over of one channel in integers.
inline std::uint8_t over_channel(std::uint32_t s, std::uint32_t d, std::uint32_t sa) {
    const std::uint32_t v = s + ((d * (255 - sa) * 32897u) >> 23);
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// Warps the canvas into the frame pixmap, pixel by pixel.
void warp_canvas(Pixmap& frame, const Pixmap& canvas, const MercatorCanvas& placement,
                 const LonLatAt& lonlat_at);

}  // namespace orvella::render
