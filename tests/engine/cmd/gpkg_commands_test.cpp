// GeoPackage files through the commands: the tables info.fileLayers lists,
// the layers layer.addData adds (all tables, or the one named), and
// share.exportLayer writing a new file that never replaces one.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/gpkg/gpkg.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella {
namespace {

using nlohmann::json;

std::string gpkg_cmd_atlas(const std::string& name) {
    return (std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
            "assets/world-atlas" / (name + ".geojson"))
        .string();
}

// A GeoPackage of two tables made by ogr2ogr: "towns" (the World Atlas
// cities) and "Rivers"; none when ogr2ogr is missing.
std::optional<std::string> gpkg_cmd_two_tables(const tests::TempDir& dir) {
    if (!tests::gdal_program("ogr2ogr")) return std::nullopt;
    const std::string path = dir.at("atlas.gpkg");
    auto a =
        tests::run_gdal("ogr2ogr", {"-f", "GPKG", "-nln", "towns", path, gpkg_cmd_atlas("cities")});
    EXPECT_TRUE(a) << a.error();
    auto b = tests::run_gdal("ogr2ogr", {"-f", "GPKG", "-update", "-nln", "Rivers", "-lco",
                                         "SPATIAL_INDEX=NO", path, gpkg_cmd_atlas("rivers")});
    EXPECT_TRUE(b) << b.error();
    return path;
}

std::vector<std::string> gpkg_cmd_names(engine::Session& s, const json& ids) {
    std::vector<std::string> names;
    for (const auto& id : ids) names.push_back(s.map().find_layer(id.get<std::uint32_t>())->name);
    return names;
}

TEST(GeoPackageCommands, ListAddAndExport) {
    tests::TempDir dir;
    const auto path = gpkg_cmd_two_tables(dir);
    if (!path) GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    engine::Session s(engine::Project::create("P"));

    auto listed = s.run("info.fileLayers", {{"path", *path}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (json{{"count", 2}, {"layers", {"Rivers", "towns"}}}));

    auto all = s.run("layer.addData", {{"path", *path}});
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(gpkg_cmd_names(s, (*all)["layers"]), (std::vector<std::string>{"Rivers", "towns"}));
    engine::Session single(engine::Project::create("P"));
    auto one = single.run("layer.addData", {{"path", *path}, {"layer", "TOWNS"}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(gpkg_cmd_names(single, (*one)["layers"]), std::vector<std::string>{"towns"});
    auto missing = s.run("layer.addData", {{"path", *path}, {"layer", "lakes"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), *path + ": no feature table 'lakes' (tables: Rivers, towns)");

    // The towns layer (active after the last add) exported in Web Mercator.
    const std::string out = dir.at("towns-3857.gpkg");
    auto exported = single.run("share.exportLayer", {{"path", out}, {"crs", "EPSG:3857"}});
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ((*exported)["crs"], "EPSG:3857");
    auto summary = tests::ogrinfo_summary(out);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->name, "towns");
    EXPECT_EQ((*exported)["features"], summary->count);
    EXPECT_NE(summary->srs_id.find("3857"), std::string::npos) << summary->srs_id;
    const auto size = std::filesystem::file_size(out);

    // Again to the same path: refused, the file unchanged.
    auto again = single.run("share.exportLayer", {{"path", out}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(),
              "i/o: GeoPackage export cannot replace " + out +
                  " or its SQLite journals. Choose a new filename to preserve existing data.");
    EXPECT_EQ(std::filesystem::file_size(out), size);
    // The export reads back as a layer of its own.
    engine::Session reread(engine::Project::create("P"));
    auto back = reread.run("layer.addData", {{"path", out}});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(gpkg_cmd_names(reread, (*back)["layers"]), std::vector<std::string>{"towns"});
    EXPECT_EQ((*back)["features"], summary->count);
}

}  // namespace
}  // namespace orvella
