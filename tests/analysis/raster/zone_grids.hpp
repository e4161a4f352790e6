// A raster in an orthographic view of the globe centred on 0, 0: the far side
// of the globe has no place on it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/raster.hpp"

namespace orvella::tests {

// 4 x 4 cells of 100 km around the view's centre; the cell south-east of the
// centre is column 2, row 2.
inline std::shared_ptr<const data::RasterGrid> ortho_grid(std::vector<float> samples) {
    const auto crs = data::Crs::parse("+proj=ortho +lat_0=0 +lon_0=0 +datum=WGS84");
    EXPECT_TRUE(crs) << crs.error();
    if (!crs) return nullptr;
    data::GridParts parts;
    parts.name = "ortho";
    parts.width = 4;
    parts.height = 4;
    parts.bands = {std::move(samples)};
    parts.georef = data::GeoTransform{-200000.0, 200000.0, 100000.0, -100000.0};
    parts.crs = *crs;
    auto made = data::RasterGrid::make(std::move(parts));
    EXPECT_TRUE(made) << made.error();
    if (!made) return nullptr;
    return std::make_shared<const data::RasterGrid>(std::move(*made));
}

}  // namespace orvella::tests
