// Hostile rasters, control points and options for the raster warp. The first
// five bytes give a raster of at most 16 x 16 pixels (1 to 4 bands, its colour
// interpretation, a no-data value or not, its sample type), the fit's kind, the
// resampling, the output system and how the cell size is chosen (absent,
// tiny, huge, NaN, 0, negative, eight bytes read as a double, or a share of
// the larger side of the points' box); then 3 to 16 control points of four 16-bit numbers
// each, the cell size's bytes, and the samples (one byte each, some of them
// NaN or the no-data value). The points are fitted with fit_transform and the
// raster warped through the fit. Nothing crashes, the grid worked out
// beforehand is the one made, every band holds width x height samples, and
// every refusal is one of the warp's own. Grids of more than 2^16 samples are
// only worked out, not made, so that runs stay quick.
#include "analysis/raster/warp.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/georef/transform.hpp"
#include "check.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"

namespace an = orvella::analysis;
namespace data = orvella::data;
namespace georef = orvella::analysis::georef;

namespace {

constexpr std::size_t kMostSamples = 1 << 16;

// A cursor over the input that reads zeros past its end.
struct Bytes {
    std::span<const std::uint8_t> all;
    std::size_t at = 0;

    std::uint8_t byte() { return at < all.size() ? all[at++] : 0; }
    double int16() {
        const auto lo = byte();
        const auto hi = byte();
        return static_cast<double>(static_cast<std::int16_t>(lo | (hi << 8)));
    }
    double raw_double() {
        std::uint8_t b[8];
        for (auto& x : b) x = byte();
        double v = 0;
        std::memcpy(&v, b, sizeof v);
        return v;
    }
};

bool is_warp_refusal(const std::string& e) {
    static const char* const kTexts[] = {
        "the image's edge can't be placed in the output coordinate system",
        "the warped image spans more than 180° of longitude (it crosses the antimeridian, or the "
        "fit sends part of it far away): give a projected crs",
        "the fit puts the image on a line, with no area",
        "cellSize must be a positive number",
        "the source pixel's size can't be worked out: give a cellSize",
        "the warped image is too large to hold: give a cellSize",
        "band sizes don't match the raster size",
        "the raster has no pixels",
        "the raster has no usable georeferencing",
        "the raster's location couldn't be worked out",
    };
    for (const char* text : kTexts) {
        if (e == text) return true;
    }
    const std::string_view head = "a cell size of ";
    const std::string_view tail =
        " makes a grid of more than 120000000 samples: give a larger cellSize";
    // The cell size is written out in full: about 330 characters at most
    // (the smallest subnormal number as a plain decimal).
    return e.size() < 420 && e.starts_with(head) && e.ends_with(tail);
}

data::BandInterpretation interpretation_of(unsigned kind, bool alpha) {
    switch (kind) {
        case 1:
            return data::BandInterpretation::grey_alpha();
        case 2:
            return data::BandInterpretation::rgb(alpha);
        case 3:
            return data::BandInterpretation::palette(
                {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 0}, {9, 9, 9, 9}});
        default:
            return data::BandInterpretation::plain();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data_bytes, std::size_t size) {
    Bytes in{{data_bytes, size}};
    const std::uint32_t width = 1 + in.byte() % 16;
    const std::uint32_t height = 1 + in.byte() % 16;
    const std::uint8_t look = in.byte();
    const std::uint8_t how = in.byte();
    const std::uint8_t counts = in.byte();
    const std::size_t band_count = 1 + look % 4;
    const bool has_nodata = (look >> 5) & 1;

    std::vector<georef::ControlPoint> points(3 + counts % 14);
    double low_x = 1e9, high_x = -1e9, low_y = 1e9, high_y = -1e9;
    for (georef::ControlPoint& p : points) {
        p.column = in.int16() / 64.0;
        p.row = in.int16() / 64.0;
        p.x = in.int16() / 128.0;
        p.y = in.int16() / 256.0;
        low_x = std::fmin(low_x, p.x);
        high_x = std::fmax(high_x, p.x);
        low_y = std::fmin(low_y, p.y);
        high_y = std::fmax(high_y, p.y);
    }
    // The larger side of the points' box.
    const double spread = std::fmax(high_x - low_x, high_y - low_y);
    const double given = in.raw_double();

    an::WarpOptions options;
    options.name = "warped";
    options.points_crs = data::Crs::lonlat();
    options.crs = (counts >> 7) ? data::Crs::web_mercator() : data::Crs::lonlat();
    options.resampling = static_cast<an::WarpResampling>((how >> 3) % 3);
    switch (how >> 5) {
        case 0:
            break;
        case 1:
            options.cell_size = 1e-300;
            break;
        case 2:
            options.cell_size = 1e300;
            break;
        case 3:
            options.cell_size = std::numeric_limits<double>::quiet_NaN();
            break;
        case 4:
            options.cell_size = 0.0;
            break;
        case 5:
            options.cell_size = -spread;
            break;
        case 6:
            options.cell_size = given;
            break;
        default:
            options.cell_size = spread / (1.0 + (counts >> 4));
            break;
    }

    data::GridParts parts;
    parts.name = "fuzz";
    parts.width = width;
    parts.height = height;
    parts.sample_type = (look >> 6) & 1 ? "UInt8" : "Float32";
    parts.interpretation = interpretation_of((look >> 2) % 4, (look >> 4) & 1);
    if (has_nodata) parts.nodata = -1.0;
    for (std::size_t b = 0; b < band_count; ++b) {
        std::vector<float> samples(std::size_t{width} * height);
        for (float& s : samples) {
            const std::uint8_t v = in.byte();
            s = v == 255   ? std::numeric_limits<float>::quiet_NaN()
                : v == 254 ? -1.0f
                           : static_cast<float>(v);
        }
        parts.bands.push_back(std::move(samples));
    }
    auto source = data::RasterGrid::make(std::move(parts));
    fuzz::check(source.has_value());

    const auto kind = georef::TransformKind{static_cast<georef::TransformKind::Kind>(how % 6)};
    auto fit = georef::fit_transform(kind, points);
    if (!fit) return 0;

    const auto grid = an::warp_grid(*source, *fit, options);
    if (!grid) {
        fuzz::check(is_warp_refusal(grid.error()));
        const auto out = an::warp_raster(*source, *fit, options);
        fuzz::check(!out && out.error() == grid.error());
        return 0;
    }
    const double samples = static_cast<double>(grid->width) * grid->height * grid->bands;
    fuzz::check(grid->width >= 1 && grid->height >= 1);
    fuzz::check(grid->bands == band_count || grid->bands == band_count + 1);
    if (samples > kMostSamples) return 0;
    const auto out = an::warp_raster(*source, *fit, options, {2});
    if (!out) {
        fuzz::check(is_warp_refusal(out.error()));
        return 0;
    }
    fuzz::check(out->width == grid->width && out->height == grid->height);
    fuzz::check(out->band_count() == grid->bands && out->georef == grid->georef);
    for (const data::RasterBand& band : out->bands)
        fuzz::check(band.samples.size() == std::size_t{out->width} * out->height);
    return 0;
}
