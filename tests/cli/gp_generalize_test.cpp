// Dissolve and Simplify from a shell over the World Atlas countries and
// rivers, the answers compared with what GDAL's SQLite dialect (SpatiaLite
// over GEOS) groups, counts and simplifies on GeoPackages of the same layers.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_generalize {

using namespace orvella;
using nlohmann::json;

// Climbs two levels from the test data folder, so /r/tests/data leads to /r/assets/world-atlas.
// The macro must not end in a slash, since the first step up would then remove only the slash.
std::filesystem::path atlas(const std::string& name) {
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas" / (name + ".geojson");
}

// Gives each test the same two layers twice: as GeoJSON for the program and as GeoPackage tables
// for the SQL that works out the expected answers.
class GpGeneralizeCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
            GTEST_SKIP() << "ogr2ogr or ogrinfo is missing (Debian package gdal-bin)";
        // The copies get short names because the stems become the layer names used in the
        // commands, such as "countries" and "rivers".
        std::filesystem::copy_file(atlas("countries-default"), dir.dir / "countries.geojson");
        std::filesystem::copy_file(atlas("rivers"), dir.dir / "rivers.geojson");
        gpkg = dir.at("atlas.gpkg");
        // The layers as they are, and the rivers in Web Mercator too.
        const std::vector<std::vector<std::string>> loads = {
            {"-nln", "countries", gpkg, dir.at("countries.geojson")},
            {"-update", "-nln", "rivers", gpkg, dir.at("rivers.geojson")},
            {"-update", "-t_srs", "EPSG:3857", "-nln", "rivers_m", gpkg, dir.at("rivers.geojson")},
        };
        // The order matters: the first load creates the GeoPackage and the other two update it. A
        // failed load ends SetUp with a fatal failure, and the test body is then not run.
        for (const auto& args : loads) {
            auto made = tests::run_gdal("ogr2ogr", args);
            ASSERT_TRUE(made) << made.error();
        }
    }

    // Reads the expected values, from the GeoPackage only. The result column must be called "a",
    // and a failed query gives an empty list besides failing the test.
    std::vector<double> numbers(const std::string& sql) {
        auto values = tests::ogr_sql_numbers(gpkg, sql, "a");
        EXPECT_TRUE(values) << values.error();
        return values ? *values : std::vector<double>{};
    }

    // Both layers are loaded for every run and the commands follow in the order given, so an
    // export can name a layer that the command before it made.
    tests::ProgramRan run(const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run", "--data", "countries.geojson", "--data",
                                         "rivers.geojson"};
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }

    tests::TempDir dir;
    std::string gpkg;
};

TEST_F(GpGeneralizeCli, DissolveGroupsWhatSqliteGroups) {
    // Both queries share this ending, so position i means the same continent in each list. Sorting
    // by the smallest fid puts the continents in order of first appearance, the order expected of
    // the dissolved features.
    const std::string groups = " FROM countries GROUP BY continent ORDER BY MIN(fid)";
    const std::vector<double> counts = numbers("SELECT COUNT(*) AS a" + groups);
    const std::vector<double> firsts = numbers("SELECT MIN(fid) AS a" + groups);
    ASSERT_EQ(counts.size(), 8u);
    const auto ran =
        run({R"(gp.run={"tool":"dissolve","params":{"input":"countries","field":"continent"}})",
             R"(share.exportLayer={"layer":"countries_Dissolve","path":"d.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Dissolve: 8 features\n"), std::string::npos)
        << ran.err;
    const json doc = json::parse(tests::TempDir::read(dir.at("d.geojson")));
    const json input = json::parse(tests::TempDir::read(dir.at("countries.geojson")));
    ASSERT_EQ(doc["features"].size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const json& props = doc["features"][i]["properties"];
        // A GeoPackage numbers its rows from 1 and the JSON array from 0, so fid 5 is feature 4.
        // That feature supplies the continent name expected for the group.
        const auto first = static_cast<std::size_t>(firsts[i]) - 1;
        EXPECT_EQ(props["continent"], input["features"][first]["properties"]["continent"]);
        EXPECT_EQ(props["count"], static_cast<long long>(counts[i])) << props["continent"];
        EXPECT_TRUE(doc["features"][i]["geometry"].is_object()) << props["continent"];
    }
    // The rivers are lines, so the tool has to refuse them whatever the field.
    const auto points = run({R"(gp.run={"tool":"dissolve","params":{"input":"rivers"}})"});
    EXPECT_NE(points.code, 0);
    EXPECT_NE(points.err.find("Dissolve needs a polygon layer"), std::string::npos) << points.err;
}

TEST_F(GpGeneralizeCli, SimplifyCountsTheVerticesSqliteKeeps) {
    // The tolerance on the plane: 25 km over the cosine of the latitude of
    // the line's label point, its middle vertex.
    const std::vector<double> before = numbers("SELECT SUM(ST_NPoints(geom)) AS a FROM rivers");
    // Table r supplies the latitude in degrees and m the same river on the plane, paired by fid
    // because both were loaded from one file. ST_PointN counts from 1, so a line of 5 points uses
    // 5 / 2 + 1 = 3, its middle. At latitude 60 the cosine is 0.5 and the tolerance 50000. The
    // clamp to 85 degrees keeps the divisor away from zero.
    const std::vector<double> after = numbers(
        "SELECT SUM(ST_NPoints(ST_Simplify(m.geom, 25000.0 / Cos(Radians(MAX(-85, MIN(85, "
        "ST_Y(ST_PointN(r.geom, ST_NPoints(r.geom) / 2 + 1))))))))) AS a "
        "FROM rivers r JOIN rivers_m m ON m.fid = r.fid");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    // Makes sure the tolerance removes something, as equal counts would also match a tool that
    // left the lines alone.
    ASSERT_LT(after[0], before[0]);
    // The tolerance is passed as text with a blank on each side, so this also checks that the
    // blanks do not stop it being read as a number.
    const auto ran =
        run({R"(gp.run={"tool":"simplify","params":{"input":"rivers","tolerance":" 25 "}})",
             R"(share.exportLayer={"layer":"rivers_Simplified","path":"s.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // The sums come back as doubles and are cast to whole numbers first, because to_string would
    // otherwise print six decimals.
    const std::string message =
        "timbrelpro-gis-cli: Simplify: " + std::to_string(static_cast<long long>(before[0])) +
        " \u2192 " + std::to_string(static_cast<long long>(after[0])) + " vertices\n";
    EXPECT_NE(ran.err.find(message), std::string::npos) << ran.err;
    const json doc = json::parse(tests::TempDir::read(dir.at("s.geojson")));
    ASSERT_EQ(doc["features"].size(), 13u);
    // Counts the vertices in the exported file itself, so the message and the geometry are checked
    // separately. A LineString holds its points directly, while the other lines hold them one
    // level deeper, part by part.
    std::size_t kept = 0;
    for (const json& f : doc["features"]) {
        const json& g = f["geometry"];
        if (g["type"] == "LineString")
            kept += g["coordinates"].size();
        else
            for (const json& line : g["coordinates"]) kept += line.size();
    }
    // An exact comparison works here because doubles hold whole numbers of this size without
    // rounding.
    EXPECT_EQ(static_cast<double>(kept), after[0]);

    const auto bad =
        run({R"(gp.run={"tool":"simplify","params":{"input":"rivers","tolerance":"far"}})"});
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.err.find("Tolerance must be a number"), std::string::npos) << bad.err;
}

}  // namespace cli_gp_generalize
