#pragma once
// The in-memory raster. Every band holds its samples as 32-bit floats whatever
// the file stored; the file's own sample type is kept as a text beside them.
// A sample that is NaN or infinite has no value.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"

namespace orvella::data {

// Statistics of one band over its valid samples.
struct BandStats {
    // 256 bins over [min, max]; empty when count is 0.
    std::vector<std::uint64_t> histogram;
    // The distinct values, ascending; present only when every valid sample is a
    // whole number and there are at most 256 distinct values.
    std::optional<std::vector<double>> distinct;
    std::uint64_t count = 0;
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    // Population standard deviation.
    double stddev = 0.0;

    bool operator==(const BandStats&) const = default;
};

inline constexpr std::size_t kHistogramBins = 256;
// A distinct-value list is kept only up to this many values.
inline constexpr std::size_t kMaxDistinct = 256;

// Statistics another program computed over every cell of a band (a side
// file's), used when the grid holds only a reduced version of its source.
struct StatsOverride {
    std::optional<double> mean;
    std::optional<double> stddev;
    double min = 0.0;
    double max = 0.0;

    bool operator==(const StatsOverride&) const = default;
};

// Whether a sample has a value: finite and, with a no-data value (compared
// as a 32-bit float), not it. Whether there is one is fixed at compile time,
// for loops over every sample: without one the common case pays only the
// finiteness test. Every reader of samples asks this rule.
template <bool HasNodata>
struct SampleValidity {
    float nodata = 0.0f;
    bool operator()(float sample) const {
        if constexpr (HasNodata)
            return std::isfinite(sample) && sample != nodata;
        else
            return std::isfinite(sample);
    }
};

// Statistics over the valid samples: finite and, when `nodata` is given, not
// equal to it (compared as 32-bit floats). Count, min, max, mean, population
// standard deviation (from the mean square less the squared mean, 0 when that
// is negative); `given` widens min and max and replaces mean and stddev.
// Then the 256-bin histogram (a sample v counts in bin
// round((v - min) * (255 / (max - min))), halves away from zero, negative as
// 0, at most 255; the scale is 255 when max equals min) and the distinct list.
// No valid sample: everything 0, an empty histogram and no distinct list.
BandStats band_statistics(std::span<const float> samples, std::optional<float> nodata,
                          const std::optional<StatsOverride>& given);
// The same with no nodata value and nothing given.
BandStats sample_statistics(std::span<const float> samples);

// One band: its name ("Band 1", ...), row-major samples (first row first,
// width * height of them) and their statistics.
struct RasterBand {
    std::string name;
    std::vector<float> samples;
    BandStats stats;
};

// One entry of a palette raster's colour table.
struct PaletteEntry {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const PaletteEntry&) const = default;
};

// How the bands combine into colours.
struct BandInterpretation {
    enum class Kind : std::uint8_t {
        Plain = 0,      // bands without a colour meaning
        GreyAlpha = 1,  // band 1 grey, band 2 alpha
        Rgb = 2,        // bands 1..3 red, green, blue; band 4 alpha when `alpha`
        Palette = 3,    // band 1 holds indexes into `table`
    };
    Kind kind = Kind::Plain;
    // Rgb only: the fourth band is alpha.
    bool alpha = false;
    // The colour table of a palette raster; empty for the other kinds.
    std::vector<PaletteEntry> table;

    static BandInterpretation plain() { return BandInterpretation{Kind::Plain, false, {}}; }
    static BandInterpretation grey_alpha() {
        return BandInterpretation{Kind::GreyAlpha, false, {}};
    }
    static BandInterpretation rgb(bool alpha) { return BandInterpretation{Kind::Rgb, alpha, {}}; }
    static BandInterpretation palette(std::vector<PaletteEntry> table) {
        return BandInterpretation{Kind::Palette, false, std::move(table)};
    }

    bool operator==(const BandInterpretation&) const = default;
};

// Where the cells lie in the raster's coordinate system: the corner of the first
// cell (x0, y0) and the cell width dx and height dy in system units; cell
// (column c, row r) spans x0 + c*dx .. x0 + (c+1)*dx and y0 + r*dy ..
// y0 + (r+1)*dy. North-up rasters have dy < 0.
struct GeoTransform {
    double x0 = 0.0;
    double y0 = 0.0;
    double dx = 1.0;
    double dy = -1.0;

    bool operator==(const GeoTransform&) const = default;
};

// West, south, east, north in degrees.
using LonLatBox = std::array<double, 4>;

// What `RasterGrid::make` takes.
struct GridParts {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::vector<float>> bands;
    GeoTransform georef;
    Crs crs = Crs::lonlat();
    std::optional<double> nodata;
    BandInterpretation interpretation;
    std::string sample_type = "Float32";
};

struct RasterGrid {
    // Display name; readers use the file's stem, or "raster".
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<RasterBand> bands;
    // The no-data value, never NaN or infinite; compared with samples as a
    // 32-bit float.
    std::optional<double> nodata;
    // The source named NaN as its no-data value. NaN cells are no value
    // anyway, so only writers read it, to name it again.
    bool nodata_nan = false;
    // The source's sample type: "UInt8", "UInt16", "Int8", "Int16", "UInt32",
    // "Int32", "Float32" or "Float64" (readers may name others, such as
    // "UInt64" or "Float16").
    std::string sample_type = "Float32";
    BandInterpretation interpretation;
    Crs crs = Crs::lonlat();
    // Between `crs` and longitude/latitude; built from `crs` by `make`.
    CrsTransform transform = CrsTransform::identity();
    GeoTransform georef;
    // The extent in degrees (`compute_lonlat_bounds`), set by `make`.
    LonLatBox lonlat_bounds = {0.0, 0.0, 0.0, 0.0};
    // Present when the grid holds a reduced version of its source: the
    // source's full (width, height).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> full_size;
    // True when the coordinates come from the source; false for an unplaced
    // picture, which still carries its picture frame in longitude/latitude.
    bool georeferenced = true;
    // The file the grid was read from, as the path displays.
    std::optional<std::string> source_path;

    // Checks and builds a grid: "the raster has no pixels", "band sizes don't
    // match the raster size", "the raster has no usable georeferencing", the
    // transform's error, "the raster's location couldn't be worked out". Bands
    // are named "Band 1", ... and get their statistics; a non-finite nodata is
    // dropped; the grid is georeferenced with no full size and no source path.
    static base::Result<RasterGrid> make(GridParts parts);

    std::size_t band_count() const { return bands.size(); }
    const RasterBand* band(std::uint64_t index) const {
        return index < bands.size() ? &bands[static_cast<std::size_t>(index)] : nullptr;
    }
    // The no-data value narrowed to the 32-bit float samples are compared with.
    std::optional<float> nodata_f32() const;

    // The extent in degrees from 357 points of the grid (33 on each edge, 15 x
    // 15 inside) through `transform`, each clamped to [-180, 180] x [-90, 90];
    // the empty box (+inf, +inf, -inf, -inf) when none converts.
    LonLatBox compute_lonlat_bounds() const;
    // The cell width and height: in metres for a geographic system (at the
    // middle latitude of `lonlat_bounds`, the cosine floored at 0.01), else
    // in the system's units.
    std::pair<double, double> cell_size_m() const;
    // Places an unplaced picture into a box of degrees (west, south, east,
    // north): "only a raster with no coordinates can be placed", "the box is
    // [west, south, east, north]", "the scan's location couldn't be worked
    // out". Leaves the grid as it was on failure.
    base::Result<void> place_in_box(const LonLatBox& box);
};

// "{name} has no coordinates: georeference it first (raster.georeference)":
// what every step that needs a placed raster answers for one without
// coordinates.
std::string no_coordinates_message(const RasterGrid& raster);

// The picture frame of an unplaced picture of w x h cells: centred on 0, 0,
// its longer side one degree.
GeoTransform picture_frame(std::uint32_t w, std::uint32_t h);

namespace picture {
// Drops a raster's coordinates: LonLat, the picture frame, not georeferenced.
// A grid that is already unplaced comes back unchanged. "the picture's
// location couldn't be worked out" when its bounds come out empty.
base::Result<RasterGrid> locate(RasterGrid grid);
}  // namespace picture

}  // namespace orvella::data
