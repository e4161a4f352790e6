#pragma once
// The Web Mercator tile grid and the text operations on tile addresses that
// the whole tile system shares: URL templates, the tiles covering a view,
// display parameters carried in an address's fragment, relative addresses and
// per-host request limits. Pure functions: nothing here fails or keeps state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geom/box_overlap.hpp"

namespace orvella::tiles {

inline constexpr double kWorldHalf = 20037508.342789244;
inline constexpr double kWorldSide = 40075016.685578488;

// One tile of the grid; y counts rows from the north (XYZ order).
struct TileAddress {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t z = 0;
    bool operator==(const TileAddress&) const = default;
};

// A tile of a covering list: its unwrapped column (west of 0 or east of
// 2^z - 1 for world copies across the antimeridian) and its address.
struct PlacedTile {
    std::int64_t column = 0;
    TileAddress tile;
    bool operator==(const PlacedTile&) const = default;
};

struct TileRange {
    std::int64_t west = 0;
    std::int64_t east = 0;
    std::int64_t north = 0;
    std::int64_t south = 0;
    bool operator==(const TileRange&) const = default;
};

// Display parameters of a cloud-optimised GeoTIFF layer (0-based bands).
struct DisplayParams {
    std::vector<std::uint16_t> bands;
    std::optional<std::pair<float, float>> range;
    bool dequantize = false;
    bool empty() const { return bands.empty() && !range && !dequantize; }
    bool operator==(const DisplayParams&) const = default;
};

// An extent in Web Mercator metres.
struct MercatorBox {
    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
    // Whether the two boxes overlap by more than their boundaries: a box
    // that only touches this one's edge or corner does not (see
    // geom/box_overlap.hpp).
    bool overlaps(const MercatorBox& o) const {
        return geom::spans_overlap(west, east, o.west, o.east) &&
               geom::spans_overlap(south, north, o.south, o.north);
    }
    // Whether the closed boxes share a point, touching edges and corners
    // included.
    bool touches_or_overlaps(const MercatorBox& o) const {
        return geom::spans_touch_or_overlap(west, east, o.west, o.east) &&
               geom::spans_touch_or_overlap(south, north, o.south, o.north);
    }
    bool operator==(const MercatorBox&) const = default;
};

// The ground of a tile at zoom z (capped at 30 for the geometry) whose
// unwrapped column is `column` and row `row`.
MercatorBox tile_box(std::int64_t column, std::uint32_t row, std::uint8_t z);

// The Bing Maps quadkey of a tile: z digits "0" to "3", the most significant
// level first (1 for a set column bit, 2 for a set row bit); empty at zoom 0.
std::string tile_quadkey(std::uint32_t x, std::uint32_t y, std::uint8_t z);

namespace tile_url {
std::string expand(std::string_view templ, const TileAddress& tile, std::uint32_t size);
std::vector<std::string> source_templates(std::string_view url, bool tms,
                                          const std::vector<std::string>& subdomains);
// Extents are (min_x, min_y, max_x, max_y) in metres.
std::optional<TileRange> tile_range(const MercatorBox& extent, std::uint8_t zoom);
std::vector<PlacedTile> tiles_covering(const MercatorBox& extent, std::uint8_t zoom);
}  // namespace tile_url

namespace address {
// (address without the display fragment, the parameters read from it).
std::pair<std::string, DisplayParams> split_fragment(std::string_view address);
std::string with_fragment(std::string_view address, const DisplayParams& params);
// "" for empty parameters, else "#bands=..&range=..&dequantize=aef".
std::string fragment_text(const DisplayParams& params);
std::string join(std::string_view base, std::string_view reference);
std::string normalize_path(std::string_view path);
// 32 for the empty host key, 8 for OpenStreetMap's tile servers, else 16.
std::uint32_t host_limit(std::string_view host_key);
}  // namespace address

}  // namespace orvella::tiles
