#pragma once
// The tiles of one style source that cover a view: the tile zoom chosen for
// the source, the covering tiles asked of the fetch cache, and the cached
// stand-ins for those still loading placed first, so that real tiles are
// drawn over them. Also the raster road of a style drawn as a web layer: a
// style whose shown layers are all raster layers becomes the pictures of
// their sources, each at its layer's opacity.
#include <cstdint>
#include <optional>
#include <vector>

#include "tiles/fetch/fallback.hpp"
#include "tiles/source/tile_url.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::tiles {

// Where a style is painted: the target's top-left corner in Web Mercator
// metres, its metres per pixel and its pixels per view pixel.
struct PaintView {
    double origin_x = 0;
    double origin_y = 0;
    double resolution = 1;
    float pixel_ratio = 1;
};

// One tile (or a stand-in) of a source: the content laid over `tile_area`
// and painted only inside `clip_area`.
using SourceTile = draw::TileDraw;

// Metres of one 512-pixel tile at zoom 0 over a view pixel: the view zoom of
// a resolution, 0..24 (0 when not a number).
float style_view_zoom(double resolution, float pixel_ratio);

// The tile zoom a source is drawn at for a view, or nothing when the source
// draws nothing there (other kinds, below its min zoom, no templates).
std::optional<std::uint8_t> source_tile_zoom(const StyleSource& source, const PaintView& view,
                                             float view_zoom);

// The tiles of `source` covering `extent` (and the cached ones of `wider`,
// which are never fetched): stand-ins first, then the tiles at hand.
// `pending` is raised when any tile is still loading; never lowered.
std::vector<SourceTile> source_tiles_for_view(const StyleSource& source, const MercatorBox& extent,
                                              const std::optional<MercatorBox>& wider,
                                              const PaintView& view, float view_zoom,
                                              bool& pending);

// A picture tile with the opacity it is blended at.
struct BlendTile {
    SourceTile tile;
    float opacity = 1;
};

// The raster road of a style: when every layer shown at the view's zoom is
// a raster layer, the picture tiles of their sources in layer order, each at
// "raster-opacity" (clamped to 0..1) times `opacity`. Nothing when some shown
// layer is not a raster layer, or when several raster layers would have to
// be blended at an opacity below 0.999 (one picture per layer cannot stand
// for their mix); such styles are drawn as styled tiles.
std::optional<std::vector<BlendTile>> style_raster_tiles(const MapStyle& style, float opacity,
                                                         const PaintView& view,
                                                         const MercatorBox& extent,
                                                         const std::optional<MercatorBox>& wider,
                                                         bool& pending);

}  // namespace orvella::tiles
