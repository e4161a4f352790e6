#pragma once
// Tiled GeoTIFF access over kept byte ranges: the directory chain of a
// cloud-optimised GeoTIFF read into its levels and tile index, and single
// tiles decoded into per-band grids. Nothing blocks: bytes not kept yet end
// in `NeedsBytes` with the range to fetch.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"
#include "data/raster/kept_parts.hpp"

namespace orvella::data {

// One resolution level of a tiled GeoTIFF.
struct CogInfoLevel {
    // One entry per tile, row by row, plane by plane when bands are apart.
    std::vector<std::uint64_t> tile_offsets;
    std::vector<std::uint64_t> tile_byte_counts;
    // Position in the file's directory chain.
    std::uint64_t directory_index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
};

struct CogInfo {
    std::optional<double> nodata;
    // Full resolution first, then narrower levels.
    std::vector<CogInfoLevel> levels;
    BandInterpretation interpretation;
    Crs crs = Crs::lonlat();
    std::string sample_type = "UInt8";
    // Of the full-resolution level.
    GeoTransform georef;
    std::uint64_t bands = 1;
    // Bands stored apart, and more than one band.
    bool separate = false;
};

// Tiles a level may have, and over all levels.
inline constexpr std::uint64_t kMaxLevelTiles = 4'194'304;
inline constexpr std::uint64_t kMaxTotalTiles = 8'388'608;
// Samples one tile may hold.
inline constexpr std::uint64_t kMaxTileSamples = 4'194'304;
// Levels kept at most.
inline constexpr std::size_t kMaxLevels = 32;

// The levels of the tiled GeoTIFF in `reader`'s kept ranges (a fresh miss
// record and position 0 are used), why it must be read whole, or the range
// to fetch first.
base::Result<geotiff::OpenOutcome<CogInfo>> open_geotiff(const geotiff::KeptPartsReader& reader);

}  // namespace orvella::data

namespace orvella::data::cog {

// Tile `tile` of level `level`, its fetched bytes given: one grid of tile
// width x tile height floats per band (one grid when bands are apart), NaN
// outside the image and where the no-data value was.
// The georeferencing of one level of a remote GeoTIFF: the full level's
// origin, and per axis its cell size times the full size over the level's
// (a size of 0 counts as 1). Without levels, or past the last one, the full
// level's georeferencing.
GeoTransform level_cell_size(const CogInfo& info, std::size_t level);

base::Result<std::vector<std::vector<float>>> read_tile(const geotiff::KeptPartsReader& reader,
                                                        const CogInfo& info, std::uint64_t level,
                                                        std::uint64_t tile,
                                                        std::span<const std::uint8_t> bytes);

}  // namespace orvella::data::cog
