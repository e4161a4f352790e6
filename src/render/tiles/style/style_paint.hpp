#pragma once
// Painting the layers of a map style for one view into a pixmap: background,
// fill and fill-extrusion (flat), line and circle layers feature by feature,
// raster layers tile by tile, and the symbol layers handed to the symbol
// collection. Features are culled by boxes cached per decoded tile, and every
// feature is drawn by the tile whose pixel rectangle holds it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "render/draw/path.hpp"
#include "render/pixmap.hpp"
#include "tiles/vector/source_tiles.hpp"
#include "tiles/vector/sprite.hpp"
#include "tiles/vector/style.hpp"
#include "tiles/vector/symbols.hpp"

namespace orvella::render {

enum class PaintMode : std::uint8_t { All = 0, AllButSymbols = 1, SymbolsOnly = 2 };

// The frame size of a symbols pass.
struct SymbolsRequest {
    std::uint32_t width = 0, height = 0;
};

// The style zoom of a draw: log2(40,075,016.68557849 / (resolution × pixel
// ratio × 512)) within 0..24; 0 when not finite.
float style_zoom(double resolution, float pixel_ratio);

// Paints `style` over `area` (Web Mercator metres) into `pixmap` (may be
// null: then only symbol candidates are collected). Never fails; things
// still loading raise `collector.pending`.
void paint_style_layers(Pixmap* pixmap, std::uint32_t width, std::uint32_t height,
                        const tiles::MercatorBox& area, const tiles::MapStyle& style,
                        const tiles::PaintView& view, PaintMode mode,
                        tiles::SymbolCollector& collector);

// The bounding box of a feature's points in tile units (NaN ignored); the
// inverted box for a feature without points.
struct FeatureBox {
    float min_x = 3.4028235e38f, min_y = 3.4028235e38f, max_x = -3.4028235e38f,
          max_y = -3.4028235e38f;
};
using SharedBoxes = std::shared_ptr<const std::vector<FeatureBox>>;
// The boxes of one layer of a decoded tile, from the process-wide cache
// (computed once per tile content and source layer).
SharedBoxes feature_boxes(const std::shared_ptr<const tiles::VectorTile>& tile,
                          std::string_view source_layer);
void clear_feature_box_cache();
std::size_t feature_box_cache_size();

// A point in picture pixels.
struct PaintPoint {
    float x = 0, y = 0;
};
// A clipped piece of a polyline and, for dashed lines, its distance from the
// start of the piece it was cut from.
struct LinePiece {
    std::vector<PaintPoint> points;  // at least 2
    float start = 0;
};
// Rectangle (min x, min y, max x, max y).
using PixelRect = std::array<float, 4>;
// The pieces of a polyline inside a rectangle, in order (Liang–Barsky per
// segment; pieces closer than 0.001 join), each with the running distance
// along the line of its start.
std::vector<LinePiece> clip_polyline(std::span<const PaintPoint> points, const PixelRect& rect);
// A polygon ring clipped to a rectangle (Sutherland–Hodgman, passes left,
// right, top, bottom).
std::vector<PaintPoint> clip_ring(std::span<const PaintPoint> ring, const PixelRect& rect);

// Sprite icons converted for pattern fills, once per painting call: keyed
// by the icon's picture, which the entry keeps alive.
struct PatternPixmap {
    tiles::SharedIcon icon;
    std::optional<Pixmap> pixmap;
};
using PatternPixmaps = std::map<const tiles::IconPicture*, PatternPixmap, std::less<>>;

// What the feature painters receive for one tile.
struct TilePaint {
    PixelRect tile_rect{};                // left, top, right, bottom (whole pixels)
    std::uint32_t width = 0, height = 0;  // the pixmap's
    float scale = 1;                      // pixels per tile unit
    PaintPoint origin;                    // pixel of tile point (0, 0)
    float pixel_ratio = 1;
    PaintPoint world_origin;  // pixel of Web Mercator (0, 0)
    const tiles::SpriteSheet* sheet = nullptr;
    PatternPixmaps* patterns = nullptr;  // null: converted anew each time
};
// Tile points as picture pixels.
std::vector<PaintPoint> tile_to_pixels(std::span<const tiles::TilePoint> part,
                                       const TilePaint& tile);
void paint_fill_feature(Pixmap& pixmap, const tiles::StyleLayer& layer,
                        const tiles::VectorTileFeature& feature, const tiles::EvalContext& context,
                        const TilePaint& tile);
void paint_line_feature(Pixmap& pixmap, const tiles::StyleLayer& layer,
                        const tiles::VectorTileFeature& feature, const tiles::EvalContext& context,
                        const TilePaint& tile);
void paint_circle_feature(Pixmap& pixmap, const tiles::StyleLayer& layer,
                          const tiles::VectorTileFeature& feature,
                          const tiles::EvalContext& context, const TilePaint& tile);

// A premultiplied RGBA picture (a tile picture, a sprite icon) in the
// rasteriser's words; nothing when it is empty, short or too large.
std::optional<Pixmap> picture_pixmap(const tiles::PictureAnswer& picture);
// Only the pixels [x, x + width) × [y, y + height) of it, cut to the
// picture; nothing when the window starts outside it.
struct PictureWindow {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
std::optional<Pixmap> picture_pixmap(const tiles::PictureAnswer& picture,
                                     const PictureWindow& window);
// A picture laid over an area: picture pixel (u, v) lands at
// (scale·u + offset x, scale·v + offset y), sampled bilinearly, repeated or
// with its edge pixels extended, at an opacity, source-over. The area is the
// path (even-odd) when given, else the rectangle.
struct PictureFill {
    double scale = 1;
    double offset_x = 0, offset_y = 0;
    bool repeat = false;
    float opacity = 1;
    const PathBuilder* path = nullptr;
    std::array<double, 4> rect{};  // x0, y0, x1, y1
};
void fill_with_picture(Pixmap& target, const Pixmap& image, const PictureFill& how);

// A value held within 0..1; 0 when NaN.
inline float clamp_unit(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// The side (metres) of a web tile of this zoom; zooms past 30 count as 30.
double tile_side_at(std::uint8_t zoom);

// Whether a layer kind draws its source's features (fills, lines, circles,
// flat extrusions).
inline bool is_feature_layer(tiles::StyleLayerKind kind) {
    using K = tiles::StyleLayerKind;
    return kind == K::Fill || kind == K::Line || kind == K::Circle || kind == K::FillExtrusion;
}

// The first source of the style with this id; null when there is none.
const tiles::StyleSource* style_source(const tiles::MapStyle& style, std::string_view id);

// How far (pixels at ratio 1) the strokes of a line layer or the discs of a
// circle layer reach beyond their features' points, within 16..512 (16 when
// not finite); nothing for other kinds.
std::optional<float> stroke_reach(const tiles::StyleLayer& layer,
                                  const tiles::EvalContext& zoom_only);

// A colour with its alpha times an opacity (both clamped to 0..1), straight
// alpha; transparent when not finite.
map::Color paint_color(tiles::StyleColor color, float opacity);

}  // namespace orvella::render
