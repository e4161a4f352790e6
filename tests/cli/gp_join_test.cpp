// Summarize Within and Spatial Join from a shell over the World Atlas
// countries and cities, the exported answers compared with what GDAL's
// SQLite dialect counts and joins on a GeoPackage of the same layers.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_join {

using namespace orvella;
using nlohmann::json;

// Climbs two levels from ORVELLA_TEST_DATA to reach the folder that holds assets. A trailing slash
// on that macro would use up one of the two steps, because parent_path() would then strip only the
// slash.
std::filesystem::path atlas(const std::string& name) {
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas" / (name + ".geojson");
}

// A folder holding countries.geojson and cities.geojson, and a GeoPackage
// of both in Web Mercator (the plane the tools test shapes in).
class GpJoinCli : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the tests below may
    // rely on both copies and the GeoPackage being there.
    void SetUp() override {
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
            GTEST_SKIP() << "ogr2ogr or ogrinfo is missing (Debian package gdal-bin)";
        // The copy loses the "-default" ending because the commands and the SQL both call this
        // layer countries.
        std::filesystem::copy_file(atlas("countries-default"), dir.dir / "countries.geojson");
        std::filesystem::copy_file(atlas("cities"), dir.dir / "cities.geojson");
        gpkg = dir.at("atlas.gpkg");
        auto made =
            tests::mercator_gpkg(gpkg, {dir.at("countries.geojson"), dir.at("cities.geojson")});
        ASSERT_TRUE(made) << made.error();
    }

    // One value per feature of the peer's answer: the field `name` as
    // ogrinfo lists it ("(null)" for a Null).
    std::vector<std::string> peer(const std::string& sql, const std::string& name) {
        auto listing =
            tests::run_gdal("ogrinfo", {"-ro", "-q", "-dialect", "SQLite", "-sql", sql, gpkg});
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. A failed run gives an empty vector, which the callers' size checks then
        // report.
        EXPECT_TRUE(listing) << listing.error();
        std::vector<std::string> out;
        // The name goes into the pattern unescaped, so it must hold no regex characters. For the
        // field n, a line "  n (Integer) = 3" yields "3".
        const std::regex value("^  " + name + R"( \(\w+\) = (.*)$)");
        std::istringstream in(listing ? *listing : std::string());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            // The whole line has to match, so headings and other fields drop out. Storing m[1]
            // copies the text, which matters because the match points into `line` and the next
            // getline overwrites it.
            if (std::regex_match(line, m, value)) out.push_back(m[1]);
        }
        return out;
    }

    // Runs the program in the folder with both layers and the commands.
    tests::ProgramRan run(const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run", "--data", "countries.geojson", "--data",
                                         "cities.geojson"};
        // The commands keep their order, and all go to one run of the program, so a later command
        // can export the layer an earlier one made.
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }

    json exported(const std::string& file) {
        return json::parse(tests::TempDir::read(dir.at(file)));
    }

    tests::TempDir dir;
    // Set by SetUp before peer() passes it to ogrinfo as the data source.
    std::string gpkg;
};

// Adds up the counts as ogrinfo printed them: "3", "0" and "2" give "5". std::stoll throws on
// "(null)", so this suits COUNT(*) columns, which hold a number in each row.
std::string sum_of(const std::vector<std::string>& counts) {
    long long total = 0;
    for (const auto& c : counts) total += std::stoll(c);
    return std::to_string(total);
}

TEST_F(GpJoinCli, CountPointsCountsWhatSqliteCounts) {
    // The inner query counts once per country, so a country without cities still gives a row with
    // 0. Ordering by fid makes row i the i-th feature of the file, which the loop below relies on.
    const auto counts = peer(
        "SELECT (SELECT COUNT(*) FROM cities p WHERE ST_Intersects(c.geom, p.geom)) AS n "
        "FROM countries c ORDER BY c.fid",
        "n");
    // Fixes the number of countries before anything is compared. If the listing no longer matched
    // the pattern, both the sum and the loop would otherwise work on nothing.
    ASSERT_EQ(counts.size(), 177u);
    const auto ran =
        run({R"(gp.run={"tool":"countPoints","params":{"polygons":"countries","points":"cities"}})",
             R"(share.exportLayer={"layer":"countries_Summarize","path":"summary.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // The reported total is the sum over the polygons, not the number of distinct cities: a city
    // that intersects two countries adds two.
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Summarize Within: " + sum_of(counts) +
                           " points counted\n"),
              std::string::npos)
        << ran.err;
    const json doc = exported("summary.geojson");
    ASSERT_EQ(doc["features"].size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const json& props = doc["features"][i]["properties"];
        // dump() turns the number into text for the comparison with ogrinfo's. An integer 3 gives
        // "3" while a floating 3.0 would give "3.0", so the field must be an integer too.
        EXPECT_EQ(props["point_count"].dump(), counts[i]) << props["name"];
    }
}

TEST_F(GpJoinCli, SpatialJoinJoinsWhatSqliteJoins) {
    // Shared by both queries so that the count and the joined name rest on the same matches. Here
    // c is a city and p a country, the reverse of the test above.
    const std::string matching = "FROM countries p WHERE ST_Intersects(c.geom, p.geom)";
    const auto counts =
        peer("SELECT (SELECT COUNT(*) " + matching + ") AS n FROM cities c ORDER BY c.fid", "n");
    // Where several countries match, the one with the lowest fid supplies the name. Where none
    // does, the inner query is Null and ogrinfo prints "(null)".
    const auto names = peer("SELECT (SELECT p.name " + matching +
                                " ORDER BY p.fid LIMIT 1) AS joined FROM cities c ORDER BY c.fid",
                            "joined");
    ASSERT_EQ(counts.size(), 243u);
    ASSERT_EQ(names.size(), counts.size());
    const auto ran =
        run({R"(gp.spatialJoin={"target":"cities","join":"countries"})",
             R"(share.exportLayer={"layer":"cities_SpatialJoin","path":"j.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // All 243 cities are reported as joined, matched or not. Only the number of matches depends on
    // the peer's counts.
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Spatial Join: 243 features joined (" +
                           sum_of(counts) + " matches)\n"),
              std::string::npos)
        << ran.err;
    const json doc = exported("j.geojson");
    ASSERT_EQ(doc["features"].size(), counts.size());
    std::size_t joined = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const json& props = doc["features"][i]["properties"];
        EXPECT_EQ(props["join_count"].dump(), counts[i]) << props["name"];
        // A JSON null is respelled the way ogrinfo writes it, so that one comparison covers
        // matched and unmatched cities.
        const std::string name =
            props["join_name"].is_null() ? "(null)" : props["join_name"].get<std::string>();
        EXPECT_EQ(name, names[i]) << props["name"];
        joined += !props["join_name"].is_null();
    }
    // Guards against the two sides agreeing merely because neither found a country for the cities.
    EXPECT_GT(joined, 150u);
}

}  // namespace cli_gp_join
