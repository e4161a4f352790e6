// Rasters the raster analysis tests hand to GDAL's programs and read back:
// GeoTIFFs written by gdal_translate from generated samples, and GeoTIFFs
// read with our own reader.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "data/raster.hpp"
#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

// A one-band GeoTIFF at `dir`/`stem`.tif written by gdal_translate from
// row-major Float32 samples, placed with -a_srs `srs` and -a_ullr `ullr`
// (west, north, east, south), `extra` options added (e.g. -ot, -a_nodata);
// empty text on success, else what went wrong.
inline std::string peer_tif(const TempDir& dir, const std::string& stem, std::uint32_t width,
                            std::uint32_t height, const std::vector<float>& samples,
                            const std::string& srs, const std::array<double, 4>& ullr,
                            const std::vector<std::string>& extra = {}) {
    const std::string bin = write_envi(dir.dir, stem + "_raw", width, height, 1, samples, 4);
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
