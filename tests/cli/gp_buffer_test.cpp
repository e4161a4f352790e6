// Buffer from a shell: gp.run over the World Atlas cities and gp.bufferPoint,
// the exported circles checked with PROJ's geod on the same sphere and the
// merged outline with GEOS's union of the separate circles in EPSG:3857.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "analysis/vector/buffer_peers.hpp"
#include "analysis/vector/measure_peers.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_buffer {

using namespace orvella;
using geom::Coord;
using nlohmann::json;

std::filesystem::path atlas(const std::string& name) {
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas" / (name + ".geojson");
}

class GpBufferCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/geod"))
            GTEST_SKIP() << "PROJ's geod is missing (Debian package proj-bin)";
        std::filesystem::copy_file(atlas("cities"), dir.dir / "cities.geojson");
    }

    tests::ProgramRan run(const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run", "--data", "cities.geojson"};
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }

    json exported(const std::string& file) {
        return json::parse(tests::TempDir::read(dir.at(file)));
    }

    tests::TempDir dir;
};

// The first polygon's outer ring, of a Polygon or a MultiPolygon.
std::vector<Coord> outer_ring(const json& feature) {
    const json& geometry = feature["geometry"];
    const json& polygon =
        geometry["type"] == "Polygon" ? geometry["coordinates"] : geometry["coordinates"][0];
    std::vector<Coord> out;
    for (const json& c : polygon[0]) out.push_back({c[0].get<double>(), c[1].get<double>()});
    return out;
}

bool logged(const tests::ProgramRan& ran, const std::string& line) {
    return ran.err.find("timbrelpro-gis-cli: " + line + "\n") != std::string::npos;
}

TEST_F(GpBufferCli, EveryCityGetsACircleOf100Kilometres) {
    const auto ran = run({R"(gp.run={"tool":"buffer","params":{"input":"cities","distance":100}})",
                          R"(share.exportLayer={"layer":"cities_Buffer","path":"b.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(logged(ran, "Buffer: 243 features at 100 Kilometers")) << ran.err;
    const json cities = exported("cities.geojson");
    const json buffers = exported("b.geojson");
    ASSERT_EQ(buffers["features"].size(), 243u);
    ASSERT_EQ(cities["features"].size(), 243u);
    std::vector<std::pair<Coord, Coord>> legs;
    for (std::size_t i = 0; i < 243; ++i) {
        const json& city = cities["features"][i];
        const json& circle = buffers["features"][i];
        EXPECT_EQ(circle["properties"], city["properties"]) << i;
        const Coord at{city["geometry"]["coordinates"][0].get<double>(),
                       city["geometry"]["coordinates"][1].get<double>()};
        const std::vector<Coord> ring = outer_ring(circle);
        ASSERT_EQ(ring.size(), 33u) << i;
        for (std::size_t j = 0; j < 32; ++j) legs.emplace_back(at, ring[j]);
    }
    const std::vector<double> d = tests::geod_legs(legs);
    ASSERT_EQ(d.size(), legs.size());
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i], 100000, 1e-6) << i / 32;
}

TEST_F(GpBufferCli, MergedCirclesCoverWhatGeosUnionCovers) {
    if (!std::filesystem::exists("/usr/bin/ogr2ogr") || !std::filesystem::exists("/usr/bin/geosop"))
        GTEST_SKIP() << "GDAL or GEOS's geosop is missing";
    const auto ran = run(
        {R"(gp.run={"tool":"buffer","params":{"input":"cities","distance":100}})",
         R"(share.exportLayer={"layer":"cities_Buffer","path":"apart.geojson"})",
         R"(gp.run={"tool":"buffer","params":{"input":"cities","distance":100,"dissolve":"All","output":"merged"}})",
         R"(share.exportLayer={"layer":"merged","path":"merged.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(logged(ran, "Buffer: 1 features at 100 Kilometers")) << ran.err;
    const auto apart = tests::mercator_wkt(dir.at("apart.geojson"));
    const auto merged = tests::mercator_wkt(dir.at("merged.geojson"));
    ASSERT_TRUE(apart && merged) << (apart ? merged.error() : apart.error());
    ASSERT_EQ(apart->size(), 243u);
    ASSERT_EQ(merged->size(), 1u);
    const auto want = tests::geosop_area(*apart, true);
    const auto got = tests::geosop_area(*merged, false);
    ASSERT_TRUE(want && got);
    EXPECT_NEAR(*got, *want, *want * 1e-6);
}

TEST_F(GpBufferCli, BufferPointDrawsACircleAcrossTheAntimeridianAndAroundThePole) {
    const auto ran =
        run({R"(gp.bufferPoint={"lon":179.99,"lat":10,"distance":100})",
             R"(share.exportLayer={"layer":"Clicked point_Buffer","path":"a.geojson"})",
             R"(gp.bufferPoint={"lon":30,"lat":89.9,"distance":50,"name":"cap"})",
             R"(share.exportLayer={"layer":"cap","path":"cap.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(logged(ran, "Buffer: 1 features at 100 Kilometers")) << ran.err;
    EXPECT_TRUE(logged(ran, "Buffer: 1 features at 50 Kilometers")) << ran.err;

    const std::vector<Coord> ring = outer_ring(exported("a.geojson")["features"][0]);
    ASSERT_EQ(ring.size(), 33u);
    std::vector<std::pair<Coord, Coord>> legs;
    double east = -180;
    for (std::size_t i = 0; i < 32; ++i) {
        legs.emplace_back(Coord{179.99, 10}, ring[i]);
        east = std::max(east, ring[i].x);
        EXPECT_LT(std::fabs(ring[i + 1].x - ring[i].x), 1.0) << i;
    }
    EXPECT_GT(east, 180);
    for (const double d : tests::geod_legs(legs)) EXPECT_NEAR(d, 100000, 1e-6);

    const std::vector<Coord> cap = outer_ring(exported("cap.geojson")["features"][0]);
    double top = -90;
    for (const Coord c : cap) top = std::max(top, c.y);
    EXPECT_EQ(top, 90);
}

TEST_F(GpBufferCli, ADistanceBeyond5000KilometresIsRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(gp.run={"tool":"buffer","params":{"input":"cities","distance":5000.001}})",
         "gp.run: Distance is too large (limit 5000 km)"},
        {R"(gp.bufferPoint={"lon":10,"lat":10,"distance":3107,"units":"Miles"})",
         "gp.bufferPoint: Distance is too large (limit 5000 km)"},
        {R"(gp.bufferPoint={"lon":10,"lat":10,"distance":"12km"})",
         "gp.bufferPoint: Distance must be a number"},
    };
    for (const auto& [cmd, error] : cases) {
        const auto ran = run({cmd});
        EXPECT_NE(ran.code, 0) << cmd;
        EXPECT_TRUE(logged(ran, error)) << ran.err;
    }
    const auto ran = run({R"(gp.bufferPoint={"lon":10,"lat":10,"distance":5000})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_TRUE(logged(ran, "Buffer: 1 features at 5000 Kilometers")) << ran.err;
}

}  // namespace cli_gp_buffer
