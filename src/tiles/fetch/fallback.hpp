#pragma once
// Holes in a drawn tile layer filled from what the fetch cache already holds:
// the nearest cached ancestor tile cut to the hole and, for raster sources,
// the four tiles of the next finer zoom. Only looks into the cache; never
// queues a fetch, so a view shows the best tiles at hand while the real ones
// arrive.
#include <cstdint>
#include <string>
#include <vector>

#include "tiles/fetch/cache.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles::draw {

// What the planner knows of one source, passed to every hole of it.
struct FallbackContext {
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 22;
    // Never empty: a source without templates draws nothing.
    std::vector<std::string> templates;
    // Raster sources only: finer tiles can stand in for a coarser one.
    bool children_allowed = false;
};

// One picture (or vector tile) to draw: laid over `tile_area`, painted only
// inside `clip_area`. The answer is shared with the cache and outlives an
// eviction.
struct TileDraw {
    SharedAnswer tile;
    MercatorBox tile_area;
    MercatorBox clip_area;
    std::uint8_t zoom = 0;
};

// How far up the ancestors are searched.
inline constexpr std::uint8_t kMaxAncestorLevels = 8;

// Appends zero to four records for a tile left without its own answer.
void fallback_draws(const FallbackContext& context, std::vector<TileDraw>& out,
                    const PlacedTile& tile);

// The address of a tile of a source: the template at (x + y) mod count,
// filled for a 256-pixel tile. Empty when the source has no template.
std::string source_tile_address(const std::vector<std::string>& templates, const TileAddress& tile);

}  // namespace orvella::tiles::draw
