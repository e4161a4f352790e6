// Zonal statistics from a shell: a DEM and zones given as files, the tool run
// by its command and the result exported as GeoJSON, each zone's numbers
// equal to GDAL's over the zones gdal_rasterize burns onto the DEM's grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/raster/zonal_peer.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_zonal {

using namespace orvella;
using nlohmann::json;

TEST(GpZonalCli, ExportedStatisticsMatchGdalRasterize) {
    tests::TempDir dir;
    const auto peer = tests::zonal_peer::fixture_with_peer_stats(dir);
    ASSERT_TRUE(peer) << peer.error();

    const auto ran = tests::run_cli_in(
        dir.dir.string(),
        {"run", "--data", "dem.tif", "--data", "zones.geojson", "--cmd",
         R"(gp.zonalStats={"raster":"dem","polygons":"zones","stats":"count,min,max,mean,sum"})",
         "--cmd", R"(share.exportLayer={"layer":"zones_ZonalStats","path":"out.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("Calculated zonal statistics for 3 feature(s)"), std::string::npos)
        << ran.err;

    const json out = json::parse(tests::TempDir::read(dir.at("out.geojson")), nullptr, false);
    ASSERT_TRUE(out.is_object()) << tests::TempDir::read(dir.at("out.geojson"));
    ASSERT_EQ(out["features"].size(), 3u);
    for (const json& f : out["features"]) {
        const json& p = f["properties"];
        const int zid = p["zid"].get<int>();
        SCOPED_TRACE(zid);
        // The zone's id and geometry are carried over.
        EXPECT_EQ(f["id"], zid);
        EXPECT_EQ(f["geometry"]["type"], zid == 3 ? "MultiPolygon" : "Polygon");
        ASSERT_TRUE(peer->count(zid));
        const tests::zonal_peer::PeerStats& want = peer->at(zid);
        EXPECT_GT(want.count, 3u);
        EXPECT_EQ(p["dem_count"].get<std::uint64_t>(), want.count);
        EXPECT_EQ(p["dem_min"].get<double>(), want.min);
        EXPECT_EQ(p["dem_max"].get<double>(), want.max);
        EXPECT_DOUBLE_EQ(p["dem_sum"].get<double>(), want.sum);
        EXPECT_NEAR(p["dem_mean"].get<double>(), want.mean, 1e-12 * std::abs(want.mean));
        EXPECT_FALSE(p.contains("dem_stddev"));
    }
}

}  // namespace cli_gp_zonal
