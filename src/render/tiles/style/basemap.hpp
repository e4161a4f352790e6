#pragma once
// A vector basemap for a view: the style painted as tile pictures kept in a
// process-wide cache (reused across frames, substitutes of nearby zooms shown
// while tiles are painted, painting bounded by the renderer's deadline), or
// straight onto the frame when tiles cannot be used; symbols collected for
// the whole view in a pass of their own. Also the pictures a blended web
// layer of a style is made of.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "render/pixmap.hpp"
#include "render/tiles/style/style_paint.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/source_tiles.hpp"

namespace orvella::render {

// The renderer's per-thread drawing budget.
struct TileDrawBudget {
    enum class Coverage : std::uint8_t { Unset, AllCovered, SomeUncovered };
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool paint_all = true;  // else only missing tiles without a substitute
    Coverage coverage = Coverage::Unset;
};
// The budget of the drawing on this thread (null: none).
TileDrawBudget* tile_draw_budget();
// Sets it for the lifetime of the guard.
class ScopedTileDrawBudget {
  public:
    explicit ScopedTileDrawBudget(TileDrawBudget* budget);
    ~ScopedTileDrawBudget();
    ScopedTileDrawBudget(const ScopedTileDrawBudget&) = delete;
    ScopedTileDrawBudget& operator=(const ScopedTileDrawBudget&) = delete;

  private:
    TileDrawBudget* previous_;
};

struct BasemapOutcome {
    tiles::SymbolCollector symbols;
    bool incomplete = false;
    std::optional<std::string> error;
};
// Draws the style a tile layer's address names into the frame.
BasemapOutcome draw_style_basemap(Pixmap& frame, const tiles::TileSourceSpec& address,
                                  const tiles::PaintView& view, float opacity, bool labels);

// The source tiles to composite for a view from cached and newly painted
// tile pictures, or nothing when tiles are not to be used.
std::optional<std::vector<tiles::SourceTile>> styled_tiles_for_view(
    const tiles::SharedSource& source, double resolution, float pixel_ratio,
    const tiles::MercatorBox& extent, const std::optional<tiles::MercatorBox>& wider,
    bool& incomplete);

void clear_tile_picture_cache();
// Bytes and entries of the cache, for tests.
std::uint64_t tile_picture_cache_bytes();
std::size_t tile_picture_cache_size();

// The pictures a blended web layer of a style is made of.
struct StyleLayerTiles {
    std::vector<tiles::BlendTile> tiles;
    tiles::SymbolCollector symbols;
    bool pending = false;
    std::optional<std::string> error;
};
std::optional<StyleLayerTiles> style_tiles_for_layer(const tiles::TileSourceSpec& address,
                                                     float opacity, const tiles::PaintView& view,
                                                     const tiles::MercatorBox& extent,
                                                     const std::optional<tiles::MercatorBox>& wider,
                                                     const std::optional<SymbolsRequest>& symbols,
                                                     bool tile_pictures);

// Registers the caches' clearing with the fetch cache's reload (once).
void install_style_drawing();

}  // namespace orvella::render
