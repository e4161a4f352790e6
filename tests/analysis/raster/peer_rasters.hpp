// Rasters the raster analysis tests hand to GDAL's programs and read back:
// GeoTIFFs written by gdal_translate from generated samples, and GeoTIFFs
// read with our own reader.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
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

// A GeoTIFF read with our reader; a test failure and an empty grid when it
// does not read.
inline data::RasterGrid read_tif(const std::string& path) {
    auto grid = data::geotiff::read_file(path, "raster");
    EXPECT_TRUE(grid) << path << ": " << (grid ? std::string() : grid.error());
    return grid ? std::move(*grid) : data::RasterGrid{};
}

}  // namespace orvella::tests
