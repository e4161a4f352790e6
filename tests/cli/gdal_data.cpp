// The built program given a file only GDAL reads: `run --data roads.osm`
// converts it through ogr2ogr (the listing comes from a small ogrinfo script,
// as "ogrinfo -json" needs a newer GDAL than the one installed).
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace cli_gdal_data
