// Shapefiles whose .prj (ESRI WKT, as ogr2ogr writes it) names a datum other
// than WGS 84 by name alone: the reader brings their features to where
// `ogr2ogr -t_srs EPSG:4326` puts them, datum shift included.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "../../peer_lonlat.hpp"
#include "../../temp_dir.hpp"
#include "data/provider.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/source.hpp"

namespace orvella::data {
namespace {

namespace ot = orvella::tests;

// A line through a place, in longitude/latitude.
std::string features_around(double lon, double lat) {
    auto pos = [&](double dx, double dy) { return ot::position_near(lon, lat, dx, dy); };
    return ot::collection_of({R"({"type":"LineString","coordinates":[)" + pos(0, 0) + "," +
                              pos(0.3, 0.1) + "," + pos(-0.2, 0.25) + "]}"});
}

TEST(ShpPrjDatum, NamedDatumsShiftAsOgr2ogrShiftsThem) {
    if (!ot::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    struct Case {
        const char* code;
        double lon, lat;
    };
    const std::vector<Case> cases = {
        {"EPSG:26715", -93.2, 44.9},   // NAD27 / UTM zone 15N
        {"EPSG:4267", -100.0, 40.0},   // NAD27 longitude/latitude
        {"EPSG:26741", -122.4, 40.8},  // NAD27 / California zone I, US feet
        {"EPSG:28405", 27.5, 53.9},    // Pulkovo 1942 / Gauss-Kruger zone 5
        {"EPSG:4301", 139.7, 35.7},    // Tokyo
        {"EPSG:32231", 2.2, 41.4},     // WGS 72 / UTM zone 31N
        {"EPSG:4277", -1.5, 52.5},     // OSGB36 longitude/latitude
    };
    ot::TempDir tmp;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string stem = "s" + std::to_string(n++);
        const auto source = tmp.put(stem + ".geojson", features_around(c.lon, c.lat)).string();
        const std::string shp = tmp.at(stem + ".shp");
        ASSERT_TRUE(ot::run_gdal("ogr2ogr", {"-f", "ESRI Shapefile", "-s_srs", "EPSG:4326",
                                             "-t_srs", c.code, shp, source}));
        const auto peer = ot::ogr_lonlat_positions(shp);
        ASSERT_TRUE(peer) << peer.error();
        ASSERT_EQ(peer->size(), 1u);

        const auto whole = shp::read(shp, "w", std::nullopt);
        ASSERT_TRUE(whole) << whole.error().to_text();
        EXPECT_TRUE(whole->warnings.empty()) << whole->warnings.front();
        ASSERT_EQ(whole->dataset.feature_count(), 1u);
        EXPECT_LT(ot::largest_gap(ot::coords_of(whole->dataset.features()[0].geometry), (*peer)[0]),
                  3.0);

        auto opened = shp::open_source(shp, "s", std::nullopt);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FeatureProvider>>(opened));
        const auto& source_of = std::get<std::unique_ptr<FeatureProvider>>(opened);
        EXPECT_TRUE(source_of->info().warnings.empty()) << source_of->info().warnings.front();
        FeatureQuery q;
        q.limit = 10;
        const auto got = source_of->query(q);
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(got));
        const auto& features = std::get<FeatureQueryResult>(got).features;
        ASSERT_EQ(features.size(), 1u);
        EXPECT_LT(ot::largest_gap(ot::coords_of(features[0].geometry), (*peer)[0]), 3.0);
    }
}

}  // namespace
}  // namespace orvella::data
