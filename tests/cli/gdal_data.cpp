// The built program given a file only GDAL reads: `run --data roads.osm`
// converts it through ogr2ogr (the listing comes from a small ogrinfo script,
// as "ogrinfo -json" needs a newer GDAL than the one installed).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gdal_data {

using namespace orvella;

TEST(ProgramGdal, RunDataOsmLoadsItsLayers) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    std::filesystem::create_directories(dir.dir / "bin");
    std::filesystem::create_directories(dir.dir / "cache");
    // Two named nodes: GDAL's "points" layer; its "lines" layer is empty.
    const std::string osm = dir.put("roads.osm", R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="59.9" lon="10.7"><tag k="name" v="a"/><tag k="amenity" v="cafe"/></node>
  <node id="2" lat="59.8" lon="10.8"><tag k="name" v="b"/><tag k="amenity" v="cafe"/></node>
</osm>
)")
                                .string();
    dir.put(
        "ogrinfo.json",
        R"({"layers":[{"name":"points","featureCount":2,"geometryFields":[{"type":"Point",)"
        R"("coordinateSystem":{"wkt":"GEOGCRS[]"}}]},{"name":"lines","featureCount":0,)"
        R"("geometryFields":[{"type":"LineString","coordinateSystem":{"wkt":"GEOGCRS[]"}}]}]})");
    const auto script =
        dir.put("bin/ogrinfo", "#!/bin/sh\nexec /bin/cat '" + dir.at("ogrinfo.json") + "'\n");
    ::chmod(script.c_str(), 0755);

    const tests::ProgramRan r = tests::run_cli(
        {"run", "--data", osm, "--cmd", "layer.fields"},
        {{"ORVELLA_GDAL_BIN", dir.at("bin")}, {"ORVELLA_GDAL_CACHE", dir.at("cache")}});
    ASSERT_EQ(r.code, 0) << r.err;
    // The active layer is the converted points, with the fields GDAL gives them.
    const auto fields = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(fields.is_array()) << r.out;
    bool has_name = false, has_osm_id = false;
    for (const auto& f : fields) {
        has_name = has_name || f.value("name", "") == "name";
        has_osm_id = has_osm_id || f.value("name", "") == "osm_id";
    }
    EXPECT_TRUE(has_name) << r.out;
    EXPECT_TRUE(has_osm_id) << r.out;
    EXPECT_FALSE(std::filesystem::is_empty(dir.dir / "cache"));
}

// `info` of files only GDAL reads, with the installed GDAL and no setting
// naming it: OpenStreetMap XML and a MapInfo table of mixed geometries
// (converted family by family). Counts and extents are ogr2ogr's.
TEST(ProgramGdal, InfoOfOsmAndMapInfoWithTheInstalledGdal) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    const std::string osm = dir.put("town.osm", tests::kSmallOsm).string();
    const std::string mixed = dir.put("mixed.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[2.5,48.5]}},
{"type":"Feature","properties":{"n":2},"geometry":{"type":"LineString","coordinates":[[2,48],[3,49]]}},
{"type":"Feature","properties":{"n":3},"geometry":{"type":"Point","coordinates":[1.5,47.5]}}]})")
                                  .string();
    const std::string tab = dir.at("mixed.tab");
    ASSERT_TRUE(tests::run_gdal("ogr2ogr", {"-f", "MapInfo File", tab, mixed}));
    const std::vector<std::pair<std::string, std::string>> env = {
        {"ORVELLA_GDAL_CACHE", dir.at("cache")}};
    constexpr double kDegrees = 3.0 / 111'000.0;  // 3 m

    for (const std::string& path : {osm, tab}) {
        const tests::ProgramRan r = tests::run_cli({"info", path}, env);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto info = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(info.is_object()) << r.out;
        const auto& layers = info["layers"];
        const auto listed = tests::ogrinfo_layer_list(path);
        ASSERT_FALSE(listed.empty()) << path;
        for (const auto& [name, type] : listed) {
            const tests::OgrLayerCopy peer = tests::ogr2ogr_layer_copy(path, name);
            // Ours: the layer of that name, or its families "name (points)" ...
            std::int64_t features = 0;
            std::array<double, 4> box{1e300, 1e300, -1e300, -1e300};
            for (const auto& l : layers) {
                const std::string ours = l["name"];
                if (ours != name && !ours.starts_with(name + " (")) continue;
                features += l["features"].get<std::int64_t>();
                const auto& e = l["extent"];
                box = {std::min(box[0], e[0].get<double>()), std::min(box[1], e[1].get<double>()),
                       std::max(box[2], e[2].get<double>()), std::max(box[3], e[3].get<double>())};
            }
            EXPECT_EQ(features, peer.features) << path << " " << name;
            if (peer.features == 0) continue;
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], peer.box[i], kDegrees) << name << i;
        }
    }
    // A file GDAL cannot open: its own words, not an empty "GDAL:".
    const std::string broken = dir.put("broken.osm", "<?xml version=\"1.0\"?>\n<foo/>\n").string();
    const tests::ProgramRan failed = tests::run_cli({"info", broken}, env);
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("GDAL: FAILURE: Unable to open datasource"), std::string::npos)
        << failed.err;
}

}  // namespace cli_gdal_data
