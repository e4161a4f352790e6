#pragma once
// The in-memory raster. Every band holds its samples as 32-bit floats whatever
// the file stored; the file's own sample type is kept as a text beside them.
// A sample that is NaN or infinite has no value.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// Statistics over the finite samples of a list: count, min, max, mean,
// population standard deviation (from the mean square less the squared mean, 0
// when that is negative), the 256-bin histogram (a sample v counts in bin
// round((v - min) * (255 / (max - min))), halves away from zero, at most 255;
// the scale is 255 when max equals min) and the distinct list. No finite
// sample: everything 0, an empty histogram and no distinct list.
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
struct ColorModel {
    enum class Kind : std::uint8_t {
        Gray = 0,       // bands without a colour meaning
        GrayAlpha = 1,  // band 0 grey, band 1 alpha
        Rgb = 2,        // bands 0..2 red, green, blue (band 3 alpha when present)
        Palette = 3,    // band 0 holds indexes into `table`
    };
    Kind kind = Kind::Gray;
    // The colour table of a palette raster; empty for the other kinds.
    std::vector<PaletteEntry> table;

    static ColorModel gray() { return ColorModel{Kind::Gray, {}}; }
    static ColorModel gray_alpha() { return ColorModel{Kind::GrayAlpha, {}}; }
    static ColorModel rgb() { return ColorModel{Kind::Rgb, {}}; }
    static ColorModel palette(std::vector<PaletteEntry> table) { return ColorModel{Kind::Palette, std::move(table)}; }

    bool operator==(const ColorModel&) const = default;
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

struct RasterGrid {
    // Display name; readers use the file's stem.
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<RasterBand> bands;
    // The no-data value; compared with samples as a 32-bit float.
    std::optional<double> nodata;
    // The source's sample type: "UInt8", "UInt16", "Int8", "Int16", "UInt32",
    // "Int32", "Float32" or "Float64".
    std::string sample_type;
    ColorModel color_model;
    GeoTransform georef;
    Crs crs = Crs::lonlat();
    // Set for a raster whose location has not been worked out yet (a picture
    // that must be located before it can be placed into a box).
    bool unlocated = false;

    std::size_t band_count() const { return bands.size(); }
    const RasterBand* band(std::uint64_t index) const {
        return index < bands.size() ? &bands[static_cast<std::size_t>(index)] : nullptr;
    }
    // The no-data value narrowed to the 32-bit float samples are compared with.
    std::optional<float> nodata_f32() const;
};

}  // namespace orvella::data
