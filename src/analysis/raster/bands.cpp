/*
 * Reads samples out of rasters by cell, by sample position and by longitude and latitude, and
 * carries bands and polygon rings onto other grids. The pixel readers go through valid_at, which
 * turns a position outside the samples and a sample that isn't valid alike into nothing. Samples
 * lie row by row, so a cell's position is column + row x width. Points are first converted into
 * the grid's system and then into columns and rows, by subtracting the grid's origin and dividing
 * by the cell size.
 */
#include "analysis/raster/bands.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/raster/pixels.hpp"
#include "base/order.hpp"

namespace orvella::analysis::rasterops {

namespace {

// The sample position of cell (column, row), both whole numbers held as
// doubles (from floor or round), when the cell lies inside the grid.
std::optional<std::size_t> cell_position(const data::RasterGrid& raster, double column,
                                         double row) {
    // Written so that NaN fails every comparison.
    if (!(column >= 0.0 && column < static_cast<double>(raster.width))) return std::nullopt;
    if (!(row >= 0.0 && row < static_cast<double>(raster.height))) return std::nullopt;
    // The casts are defined only because the range checks came first. In a grid 10 wide, column 3
    // of row 2 is position 23.
    return static_cast<std::size_t>(column) +
           static_cast<std::size_t>(row) * static_cast<std::size_t>(raster.width);
}

std::optional<float> valid_at(std::span<const float> samples, std::optional<std::size_t> position,
                              std::optional<float> nodata) {
    // The length of the samples is checked here, not width x height, so a band shorter than its
    // grid isn't read past its end.
    if (!position || *position >= samples.size()) return std::nullopt;
    const float sample = samples[*position];
    if (!valid_sample(sample, nodata)) return std::nullopt;
    return sample;
}

// Returns the whole pixel or nothing: the first band without a valid sample drops the values
// gathered so far.
template <class T>
std::optional<std::vector<T>> pixel_at(const data::RasterGrid& raster, std::int64_t column,
                                       std::int64_t row, std::span<const std::size_t> bands) {
    std::vector<T> out;
    out.reserve(bands.size());
    const std::optional<float> nodata = raster.nodata_f32();
    // Every band is checked in full, so an empty band list is a valid, empty
    // pixel wherever it is asked for.
    for (const std::size_t band : bands) {
        if (column < 0 || row < 0) return std::nullopt;
        if (static_cast<std::uint64_t>(column) >= raster.width ||
            static_cast<std::uint64_t>(row) >= raster.height) {
            return std::nullopt;
        }
        if (band >= raster.bands.size()) return std::nullopt;
        const std::size_t position =
            static_cast<std::size_t>(column) +
            static_cast<std::size_t>(row) * static_cast<std::size_t>(raster.width);
        const auto sample = valid_at(raster.bands[band].samples, position, nodata);
        if (!sample) return std::nullopt;
        out.push_back(static_cast<T>(*sample));
    }
    return out;
}

}  // namespace

base::Result<std::span<const float>> band_values(const data::RasterGrid& raster,
                                                 std::size_t index) {
    const data::RasterBand* band = raster.band(index);
    if (band == nullptr) {
        return base::fail(raster.name + " has no band " +
                          std::to_string(static_cast<std::uint64_t>(index) + 1));
    }
    return std::span<const float>(band->samples);
}

base::Result<std::vector<std::span<const float>>> band_values(
    const data::RasterGrid& raster, std::span<const std::size_t> indices) {
    std::vector<std::span<const float>> out;
    out.reserve(indices.size());
    for (const std::size_t index : indices) {
        auto values = band_values(raster, index);
        if (!values) return base::fail(std::move(values.error()));
        out.push_back(*values);
    }
    return out;
}

std::optional<float> cell_at_clamped(const data::RasterGrid& raster, std::span<const float> samples,
                                     std::int64_t column, std::int64_t row) {
    // An empty grid has no nearest cell, and the clamps below would get an upper bound of -1 under
    // a lower bound of 0, which std::clamp doesn't allow.
    if (raster.width == 0 || raster.height == 0) return std::nullopt;
    const std::int64_t c = std::clamp<std::int64_t>(column, 0, std::int64_t{raster.width} - 1);
    const std::int64_t r = std::clamp<std::int64_t>(row, 0, std::int64_t{raster.height} - 1);
    const std::size_t position =
        static_cast<std::size_t>(c) +
        static_cast<std::size_t>(r) * static_cast<std::size_t>(raster.width);
    return valid_at(samples, position, raster.nodata_f32());
}

std::optional<double> sample_bilinear(const data::RasterGrid& raster, std::size_t band, double lon,
                                      double lat) {
    // An unplaced picture only carries a stand-in frame: no longitude or
    // latitude lies on it.
    if (!raster.georeferenced || band >= raster.bands.size()) return std::nullopt;
    const auto point = raster.transform.from_lonlat(lon, lat);
    if (!point) return std::nullopt;
    const data::GeoTransform& g = raster.georef;
    // Pixel centres at whole numbers.
    const double u = (point->x - g.x0) / g.dx - 0.5;
    // The half moves the origin from the first cell's corner to its centre. With y0 = 100 and dy =
    // -10, a point at y = 95 gives 0.5 - 0.5 = 0, the centre of row 0.
    const double v = (point->y - g.y0) / g.dy - 0.5;
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
    const std::span<const float> samples = raster.bands[band].samples;
    const std::optional<float> nodata = raster.nodata_f32();
    // Cells stay doubles until cell_position has checked them, so a point far off the grid doesn't
    // reach an integer conversion.
    const auto at = [&](double column, double row) {
        return valid_at(samples, cell_position(raster, column, row), nodata);
    };
    // Floor, not truncation, picks the lowest column and row of the four: u = -0.2 gives column
    // -1, which is outside the grid, so the blend is given up. Rounding further down still finds
    // column 0.
    const double c0 = std::floor(u);
    const double r0 = std::floor(v);
    const auto s00 = at(c0, r0);
    const auto s10 = at(c0 + 1.0, r0);
    const auto s01 = at(c0, r0 + 1.0);
    const auto s11 = at(c0 + 1.0, r0 + 1.0);
    if (s00 && s10 && s01 && s11) {
        // The fractions weigh each pixel by its nearness, and the four weights add up to 1. With
        // fu = 0.25 and fv = 0.5 they are 0.375, 0.125, 0.375 and 0.125, in the order of the sum.
        const double fu = u - c0;
        const double fv = v - r0;
        return double{*s00} * (1.0 - fu) * (1.0 - fv) + double{*s10} * fu * (1.0 - fv) +
               double{*s01} * (1.0 - fu) * fv + double{*s11} * fu * fv;
    }
    // At the edges and beside no-data the nearest pixel stands in.
    const auto nearest = at(std::round(u), std::round(v));
    if (!nearest) return std::nullopt;
    return double{*nearest};
}

base::Result<std::vector<float>> align_band(const data::RasterGrid& source, std::size_t band,
                                            const data::RasterGrid& target) {
    if (!source.georeferenced) return base::fail(data::no_coordinates_message(source));
    if (!target.georeferenced) return base::fail(data::no_coordinates_message(target));
    auto values = band_values(source, band);
    if (!values) return base::fail(std::move(values.error()));
    const std::span<const float> samples = *values;
    const std::optional<float> nodata = source.nodata_f32();
    const std::size_t width = target.width;
    const std::size_t cells = width * static_cast<std::size_t>(target.height);
    // The cells start as no-data, so the loops below write only those that have a source sample.
    std::vector<float> out(cells, ANALYSIS_NODATA);

    // Size, placement and system must all agree before a position means the same cell in both
    // rasters.
    const bool same_grid = source.width == target.width && source.height == target.height &&
                           source.georef == target.georef && source.crs == target.crs;
    if (same_grid) {
        const std::size_t n = std::min(cells, samples.size());
        for (std::size_t i = 0; i < n; ++i) out[i] = aligned_sample(samples[i], nodata);
        return out;
    }

    const data::GeoTransform& t = target.georef;
    const data::GeoTransform& s = source.georef;
    // One row of target cell centres at a time, each row converted with one
    // call per transform.
    std::vector<geom::Coord> centres(width);
    for (std::size_t row = 0; row < target.height; ++row) {
        const double y = t.y0 + (static_cast<double>(row) + 0.5) * t.dy;
        for (std::size_t column = 0; column < width; ++column)
            centres[column] = {t.x0 + (static_cast<double>(column) + 0.5) * t.dx, y};
        // Both calls work in place and their order matters: from the target's system to longitude
        // and latitude, then on to the source's system. The centres are overwritten here, so they
        // are filled in again for each row.
        target.transform.to_lonlat_many(centres);
        source.transform.from_lonlat_many(centres);
        float* line = out.data() + row * width;
        for (std::size_t column = 0; column < width; ++column) {
            // The source cell that holds the point; a point that did not
            // convert is NaN and lands in no cell.
            const double sc = std::floor((centres[column].x - s.x0) / s.dx);
            // No half is taken off, because the question is which cell holds the point, not which
            // centre is nearest. With s.y0 = 100 and s.dy = -10, y = 75 gives 2.5 and so row 2.
            // Floor keeps a point just outside, at -0.3, in row -1, where truncation would pull it
            // into row 0.
            const double sr = std::floor((centres[column].y - s.y0) / s.dy);
            const auto position = cell_position(source, sc, sr);
            if (position && *position < samples.size())
                line[column] = aligned_sample(samples[*position], nodata);
        }
    }
    return out;
}

base::Result<data::RasterGrid> new_float32(const data::RasterGrid& source, std::string name,
                                           std::vector<std::vector<float>> bands) {
    if (!source.georeferenced) return base::fail(data::no_coordinates_message(source));
    data::GridParts parts;
    parts.name = std::move(name);
    parts.width = source.width;
    parts.height = source.height;
    parts.bands = std::move(bands);
    parts.georef = source.georef;
    parts.crs = source.crs;
    parts.nodata = static_cast<double>(ANALYSIS_NODATA);
    parts.interpretation = data::BandInterpretation::plain();
    parts.sample_type = "Float32";
    return data::RasterGrid::make(std::move(parts));
}

std::optional<std::vector<double>> pixel_values(std::span<const std::span<const float>> bands,
                                                std::size_t position,
                                                std::optional<double> nodata) {
    std::optional<float> narrowed;
    // Samples are 32-bit, so the no-data value is compared in the same width: 0.1 held in 64 bits
    // equals no 32-bit sample, while its narrowed form can match one.
    if (nodata) narrowed = base::f64_to_f32(*nodata);
    std::vector<double> out;
    out.reserve(bands.size());
    for (const std::span<const float> samples : bands) {
        const auto sample = valid_at(samples, position, narrowed);
        if (!sample) return std::nullopt;
        out.push_back(*sample);
    }
    return out;
}

std::optional<std::vector<double>> pixel_values_at(const data::RasterGrid& raster,
                                                   std::int64_t column, std::int64_t row,
                                                   std::span<const std::size_t> bands) {
    return pixel_at<double>(raster, column, row, bands);
}

std::optional<std::vector<float>> pixel_values_at_f32(const data::RasterGrid& raster,
                                                      std::int64_t column, std::int64_t row,
                                                      std::span<const std::size_t> bands) {
    return pixel_at<float>(raster, column, row, bands);
}

std::optional<std::vector<geom::Ring>> rings_to_pixels(std::span<const geom::Ring> rings,
                                                       const GridDescription& grid) {
    std::vector<geom::Ring> out;
    out.reserve(rings.size());
    for (const geom::Ring& ring : rings) {
        // One unusable ring fails the whole polygon, because leaving out a hole would fill it in.
        if (ring.size() < 3) return std::nullopt;
        for (const geom::Coord& c : ring) {
            if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
        }
        geom::Ring pixels = ring;
        // A coordinate that does not convert comes back NaN.
        grid.transform.from_lonlat_many(pixels);
        for (geom::Coord& c : pixels) {
            // Whole numbers are cell corners here, not centres as in sample_bilinear: the centre
            // of the first cell comes out as (0.5, 0.5). A negative cell_y makes rows grow as y
            // falls.
            c = {(c.x - grid.origin_x) / grid.cell_x, (c.y - grid.origin_y) / grid.cell_y};
            // This second check catches failed conversions and also a cell size of zero, whose
            // division gives an infinity or NaN.
            if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
        }
        out.push_back(std::move(pixels));
    }
    return out;
}

}  // namespace orvella::analysis::rasterops
