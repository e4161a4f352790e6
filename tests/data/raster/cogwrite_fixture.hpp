// Rasters the GeoTIFF writer tests write.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/raster.hpp"

namespace orvella::data::cogwrite_fixture {

// Builds a raster named "test" by filling a GridParts and passing it through RasterGrid::make. A
// refusal is recorded as a non-fatal failure with its error text, and an empty RasterGrid is
// returned so that the calling test can still run on to its end.
inline RasterGrid make_grid(std::uint32_t w, std::uint32_t h, std::vector<std::vector<float>> bands,
                            Crs crs, GeoTransform g, std::optional<double> nodata,
                            BandInterpretation interp, std::string sample_type) {
    GridParts p;
    p.name = "test";
    p.width = w;
    p.height = h;
    p.bands = std::move(bands);
    p.crs = crs;
    p.georef = g;
    p.nodata = nodata;
    p.interpretation = std::move(interp);
    p.sample_type = std::move(sample_type);
    auto r = RasterGrid::make(std::move(p));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : RasterGrid{};
}

}  // namespace orvella::data::cogwrite_fixture
