// Rasters the raster analysis tests hand to GDAL's programs and read back:
// GeoTIFFs written by gdal_translate from generated samples, and GeoTIFFs
// read with our own reader.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "data/raster.hpp"
#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

// A GeoTIFF at `dir`/`stem`.tif written by gdal_translate from row-major
// samples (Float32 for float, Float64 for double; as many bands as the
// samples hold width x height cells, one after another), placed with -a_srs
// `srs` and -a_ullr `ullr` (west, north, east, south), `extra` options added
// (e.g. -ot, -a_nodata); empty text on success, else what went wrong.
template <class Sample = float>
inline std::string peer_tif(const TempDir& dir, const std::string& stem, std::uint32_t width,
                            std::uint32_t height, const std::vector<Sample>& samples,
                            const std::string& srs, const std::array<double, 4>& ullr,
                            const std::vector<std::string>& extra = {}) {
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, double>);
    const std::size_t cells = std::size_t{width} * height;
    const auto bands = static_cast<std::uint32_t>(cells == 0 ? 1 : samples.size() / cells);
    const std::string bin = write_envi(dir.dir, stem + "_raw", width, height, bands, samples,
                                       std::is_same_v<Sample, float> ? 4 : 5);
    std::vector<std::string> args = {"-of", "GTiff", "-a_srs", srs, "-a_ullr"};
    for (double v : ullr) args.push_back(exact_text(v));
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(bin);
    args.push_back(dir.at(stem + ".tif"));
    return gdal_translate(args);
}

// The GeoTIFF of `peer_tif` read back with our reader (named `stem`); none,
// with `why` set, when either step fails.
template <class Sample = float>
inline std::optional<data::RasterGrid> peer_grid(
    const TempDir& dir, const std::string& stem, std::uint32_t width, std::uint32_t height,
    const std::vector<Sample>& samples, const std::string& srs, const std::array<double, 4>& ullr,
    const std::vector<std::string>& extra, std::string& why) {
    why = peer_tif(dir, stem, width, height, samples, srs, ullr, extra);
    if (!why.empty()) return std::nullopt;
    auto grid = data::geotiff::read_file(dir.at(stem + ".tif"), stem);
    if (!grid) {
        why = grid.error();
        return std::nullopt;
    }
    return std::move(*grid);
}

// A GeoTIFF read with our reader; a test failure and an empty grid when it
// does not read.
inline data::RasterGrid read_tif(const std::string& path) {
    auto grid = data::geotiff::read_file(path, "raster");
    EXPECT_TRUE(grid) << path << ": " << (grid ? std::string() : grid.error());
    return grid ? std::move(*grid) : data::RasterGrid{};
}

// Samples f(column, row) of a width x height band, row-major.
inline std::vector<float> grid_samples(std::uint32_t width, std::uint32_t height,
                                       const std::function<double(double, double)>& f) {
    std::vector<float> out(std::size_t{width} * height);
    for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t c = 0; c < width; ++c)
            out[c + std::size_t{r} * width] = static_cast<float>(f(c, r));
    }
    return out;
}

// A grid made from row-major `bands` placed by `georef`, in `crs`; a test
// failure and an empty grid when it does not make.
inline data::RasterGrid made_grid(std::string name, std::uint32_t width, std::uint32_t height,
                                  std::vector<std::vector<float>> bands,
                                  const data::GeoTransform& georef,
                                  std::optional<double> nodata = std::nullopt,
                                  data::Crs crs = data::Crs::lonlat()) {
    data::GridParts parts;
    parts.name = std::move(name);
    parts.width = width;
    parts.height = height;
    parts.bands = std::move(bands);
    parts.georef = georef;
    parts.crs = std::move(crs);
    parts.nodata = nodata;
    auto grid = data::RasterGrid::make(std::move(parts));
    EXPECT_TRUE(grid) << (grid ? std::string() : grid.error());
    return grid ? std::move(*grid) : data::RasterGrid{};
}

}  // namespace orvella::tests
