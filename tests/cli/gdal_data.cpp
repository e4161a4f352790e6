// The built program given a file only GDAL reads: `run --data roads.gpx`
// converts it through ogr2ogr (the listing comes from a small ogrinfo script,
// as "ogrinfo -json" needs a newer GDAL than the one installed).
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gdal_data {

using namespace orvella;

TEST(ProgramGdal, RunDataGpxLoadsItsLayers) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    std::filesystem::create_directories(dir.dir / "bin");
    std::filesystem::create_directories(dir.dir / "cache");
    dir.put("pts.geojson",
            R"({"type":"FeatureCollection","features":[)"
            R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Point","coordinates":[10.7,59.9]}},)"
            R"({"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Point","coordinates":[10.8,59.8]}}]})");
    const std::string gpx = dir.at("roads.gpx");
    ASSERT_TRUE(tests::run_program(*tests::gdal_program("ogr2ogr"),
                                   {"-f", "GPX", gpx, dir.at("pts.geojson"), "-nln", "waypoints"})
                    .exited);
    dir.put("ogrinfo.json",
            R"({"layers":[{"name":"waypoints","featureCount":2,"geometryFields":[{"type":"Point",)"
            R"("coordinateSystem":{"wkt":"GEOGCRS[]"}}]},{"name":"routes","featureCount":0,)"
            R"("geometryFields":[{"type":"LineString","coordinateSystem":{"wkt":"GEOGCRS[]"}}]}]})");
    const auto script = dir.put("bin/ogrinfo", "#!/bin/sh\nexec /bin/cat '" + dir.at("ogrinfo.json") + "'\n");
    ::chmod(script.c_str(), 0755);

    const tests::ProgramRan r = tests::run_cli({"run", "--data", gpx, "--cmd", "layer.fields"},
                                   {{"ORVELLA_GDAL_BIN", dir.at("bin")}, {"ORVELLA_GDAL_CACHE", dir.at("cache")}});
    ASSERT_EQ(r.code, 0) << r.err;
    // The active layer is the converted waypoints, with the GPX fields.
    const auto fields = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(fields.is_array()) << r.out;
    bool has_name = false;
    for (const auto& f : fields) has_name = has_name || f.value("name", "") == "name";
    EXPECT_TRUE(has_name) << r.out;
    EXPECT_FALSE(std::filesystem::is_empty(dir.dir / "cache"));
}

}  // namespace cli_gdal_data
