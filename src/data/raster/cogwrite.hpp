#pragma once
// Rasters written as GeoTIFF: the tiled, Deflate-compressed, cloud-optimised
// writer with a full pyramid of overviews (classic TIFF or BigTIFF), and a
// plain striped writer through the TIFF encoder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "data/raster/geokeys.hpp"

namespace orvella::data {

// What a cloud-optimised file write did: the levels' sizes (full resolution
// first), the file's size and whether it is a BigTIFF.
struct CogSummary {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
    std::uint64_t bytes = 0;
    bool big_tiff = false;
};

// How a cloud-optimised or striped write runs. The bytes written never
// depend on it.
struct CogWriteOptions {
    // Threads that make and compress tiles or strips; 0 takes one per
    // processor the process may run on (its CPU affinity).
    unsigned threads = 0;
};

// Writes a cloud-optimised GeoTIFF under a temporary name beside `path` and
// renames it into place. A colour raster writes its colour bands; another
// raster band `band` (0-based), or every band when none is chosen. Messages begin "COG: ";
// input/output errors are the system's text.
base::Result<CogSummary> write_geotiff_export(const RasterGrid& raster,
                                              std::optional<std::uint64_t> band,
                                              const std::string& path,
                                              const CogWriteOptions& options = {});
// The same file's bytes.
base::Result<std::vector<std::uint8_t>> write_cog_bytes(const RasterGrid& raster,
                                                        std::optional<std::uint64_t> band,
                                                        const CogWriteOptions& options = {});
// A striped, Deflate-compressed GeoTIFF without overviews, in the source's
// sample type (floats when its values or nodata value don't fit it), with
// its nodata value, colour table and alpha. Every band is written when `band`
// is none or the raster is a colour one; else band `band` (0-based) alone.
// Messages begin "GeoTIFF: ".
base::Result<std::vector<std::uint8_t>> export_geotiff(const RasterGrid& raster,
                                                       std::optional<std::uint64_t> band,
                                                       const CogWriteOptions& options = {});

// The sample type the striped writer keeps for these bands: the source's own
// ("UInt8", "Int8", "UInt16", "Int16", "UInt32", "Int32", "Float32",
// "Float64") when the bands' values and the nodata value fit it and, for
// whole numbers, every cell has a value or the nodata value to stand for
// none; else "Float32", or "Float64" when that alone holds the nodata value.
std::string_view export_sample_type(const RasterGrid& raster, std::span<const std::uint64_t> bands);

// Whether the striped GeoTIFF of `raster` reads back as the very grid, so a
// holder of both may keep the grid instead of decoding the file: one
// georeferenced Float32 band named "Band 1" without a palette, kept as
// Float32, in a system the file's keys name again (a system of its own
// without GeoTIFF keys reads back as another entry), not a reduced read.
bool geotiff_reads_back_as_is(const RasterGrid& raster);

// The steps of the cloud-optimised writer, each a pure function.
namespace cogwrite {

// Sample kinds of a written file.
inline constexpr std::uint8_t kUInt8 = 0;
inline constexpr std::uint8_t kUInt16 = 1;
inline constexpr std::uint8_t kFloat32 = 2;
// Floats whose nodata value, or source, needs double precision.
inline constexpr std::uint8_t kFloat64 = 3;

// What is written per pixel, decided once per export.
struct CogBandPlan {
    // The last written sample is an alpha channel, at `alpha_sample`.
    bool alpha = false;
    std::uint64_t alpha_sample = 0;
    // Source band of each written sample, in file order.
    std::vector<std::uint64_t> samples;
    // Palette plans only.
    std::optional<std::vector<PaletteEntry>> colour_table;
    // Integer plans: cells with no value are written as `fill`, which is also
    // the file's nodata value.
    bool has_fill = false;
    std::uint16_t fill = 0;
    // 0 grey, 1 RGB (a palette plan is known by its colour table).
    std::uint8_t photometric = 0;
    // Overviews take each block's centre cell instead of an average.
    bool nearest = false;
    std::uint8_t kind = kFloat32;

    std::uint32_t bytes_per_sample() const {
        return kind == kUInt8 ? 1 : kind == kUInt16 ? 2 : kind == kFloat64 ? 8 : 4;
    }
    bool floats() const { return kind == kFloat32 || kind == kFloat64; }
    bool operator==(const CogBandPlan&) const = default;
};

// One resolution level: full resolution at scale 1, then 2, 4, 8...
struct CogLevel {
    std::uint64_t scale = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tiles_across = 0;
    std::uint32_t tiles_down = 0;

    std::uint64_t tile_count() const { return std::uint64_t{tiles_across} * tiles_down; }
    bool operator==(const CogLevel&) const = default;
};

// Roles of directory entries and patches.
inline constexpr std::uint8_t kRoleTileOffsets = 0;
inline constexpr std::uint8_t kRoleTileByteCounts = 1;
inline constexpr std::uint8_t kRolePlain = 2;

// One directory entry before layout: its little-endian value bytes.
struct TiffEntry {
    std::vector<std::uint8_t> value;
    std::uint64_t count = 0;
    std::uint16_t tag = 0;
    std::uint16_t field_type = 0;  // 2 ASCII, 3 SHORT, 4 LONG, 12 DOUBLE, 16 LONG8
    std::uint8_t role = kRolePlain;
};

// A place in the header block that receives a level's tile offsets or byte
// counts once the tiles are written.
struct OffsetPatch {
    std::uint64_t ifd = 0;
    std::uint64_t position = 0;
    std::uint8_t role = kRoleTileOffsets;

    bool operator==(const OffsetPatch&) const = default;
};

// The header and every directory, laid out, and where the tile arrays go.
struct HeaderBlock {
    std::vector<std::uint8_t> bytes;
    std::vector<OffsetPatch> patches;
};

// Everything a level's directory is built from.
struct WriterContext {
    const RasterGrid* raster = nullptr;
    CogBandPlan plan;
    geotiff::GeoKeys keys;
    // The GDAL_NODATA text, when the file gets one.
    std::optional<std::string> nodata_text;
};

// The integer or float kind a list of bands fits.
std::uint8_t sample_kind(const RasterGrid& raster, std::span<const std::uint64_t> bands);
// The plan of an export: a colour raster's colour bands, a palette's
// indexes, else band `band`, or every band when none is chosen. Fails with
// the message text (no "COG: ").
base::Result<CogBandPlan> band_plan(const RasterGrid& raster, std::optional<std::uint64_t> band);
// Full resolution first, then halvings until both sides are at most 512;
// "too many overviews" past 32 levels.
base::Result<std::vector<CogLevel>> make_levels(std::uint32_t width, std::uint32_t height);
// The file size a write could reach (every tile stored uncompressed), and
// whether that calls for BigTIFF.
std::uint64_t size_estimate(const std::vector<CogLevel>& levels, std::uint64_t spp,
                            std::uint64_t bytes_per_sample);
bool needs_big_tiff(std::uint64_t estimate);
// The GDAL_NODATA text of a plan, when it gets one.
std::optional<std::string> nodata_text(const RasterGrid& raster, const CogBandPlan& plan);
// The directory entries of one level, ascending by tag.
std::vector<TiffEntry> build_level_ifd(const WriterContext& ctx, const CogLevel& level, bool first,
                                       bool big_tiff);
// One directory per level, the first built as the full-resolution image.
std::vector<std::vector<TiffEntry>> level_ifds(const WriterContext& ctx,
                                               const std::vector<CogLevel>& levels, bool big_tiff);
std::vector<std::pair<std::uint32_t, std::uint32_t>> level_sizes(
    const std::vector<CogLevel>& levels);
// The 768 ColorMap values: reds, greens, blues, each colour byte times 257.
std::vector<std::uint16_t> color_map_values(std::span<const PaletteEntry> palette);
// Header and directories, one after another, with the out-of-line values.
HeaderBlock lay_out(const std::vector<std::vector<TiffEntry>>& ifds, bool big_tiff);
// The uncompressed bytes of one 512 x 512 tile, pixel-interleaved,
// little-endian, taken from the full-resolution bands; `out` is resized to
// fit. (The writer builds averaged integer overviews from the level before
// instead: the same bytes, at the cost of keeping every overview's samples in
// memory during the write, about a third of the output's uncompressed size.)
void make_tile(const RasterGrid& raster, const CogBandPlan& plan, const CogLevel& level,
               std::uint32_t column, std::uint32_t row, std::vector<std::uint8_t>& out);

}  // namespace cogwrite
}  // namespace orvella::data
