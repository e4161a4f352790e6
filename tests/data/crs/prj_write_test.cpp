// The .prj text written for EPSG systems is the ESRI WKT that ogr2ogr writes
// beside a shapefile of the same system: ESRI's names for the system and its
// datum, the same parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "../../temp_dir.hpp"
#include "data/crs/prj.hpp"

namespace orvella::data {
namespace {

namespace ot = orvella::tests;

TEST(PrjWrite, EpsgSystemsAsOgr2ogrWritesThem) {
    if (!ot::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    ot::TempDir tmp;
    const auto source =
        tmp.put("p.geojson",
                R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                R"("properties":{},"geometry":{"type":"Point","coordinates":[0,0]}}]})")
            .string();
    for (const std::uint32_t code : {4326u, 3857u, 5070u, 2154u, 26915u, 2263u, 26715u, 27700u}) {
        SCOPED_TRACE(code);
        const std::string shp = tmp.at("p" + std::to_string(code) + ".shp");
        ASSERT_TRUE(ot::run_gdal("ogr2ogr", {"-f", "ESRI Shapefile", "-a_srs",
                                             "EPSG:" + std::to_string(code), shp, source}));
        const std::string theirs = ot::TempDir::read(tmp.at("p" + std::to_string(code) + ".prj"));
        ASSERT_FALSE(theirs.empty());
        const auto crs = Crs::from_code(code);
        ASSERT_TRUE(crs);
        const auto ours = shp::prj_text(*crs);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, theirs);
        EXPECT_EQ(ours->find("Unknown"), std::string::npos);
    }
}

}  // namespace
}  // namespace orvella::data
