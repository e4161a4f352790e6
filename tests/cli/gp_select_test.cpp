// Select Layer By Location from a shell over the World Atlas cities and
// countries: the cities the program selects, exported through a tool that
// copies a layer's selection, are those GDAL's SQLite dialect finds in the
// countries of a Web Mercator GeoPackage of the same layers.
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
#include "xml_writer_peers.hpp"

namespace cli_gp_select {

using namespace orvella;
using nlohmann::json;

class GpSelectCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
            GTEST_SKIP() << "ogr2ogr or ogrinfo is missing (Debian package gdal-bin)";
        // The order of the two names is free as far as the GeoPackage goes: whichever comes first
        // creates it and the other is added.
        for (const char* name : {"countries", "cities"}) {
            const std::string file = std::string(name) + ".geojson";
            // One side of the comparison is made a std::string because == on two char pointers
            // would compare addresses. Only the countries' source file has a name that differs
            // from its layer.
            std::filesystem::copy_file(
                tests::xml_writers::atlas_path(name == std::string("cities") ? "cities"
                                                                             : "countries-default"),
                dir.dir / file);
            // -nln sets the layer name in the GeoPackage, which the SQL in peer_names() refers to.
            std::vector<std::string> args = {"-t_srs", "EPSG:3857", "-nln", name};
            // On the first pass there is no GeoPackage and ogr2ogr makes one. On the second,
            // -update opens it to add a layer beside the first.
            if (std::filesystem::exists(dir.dir / "atlas.gpkg")) args.push_back("-update");
            // ogr2ogr takes the destination before the source, so these two lines can't be
            // swapped.
            args.push_back(dir.at("atlas.gpkg"));
            args.push_back(dir.at(file));
            auto made = tests::run_gdal("ogr2ogr", args);
            ASSERT_TRUE(made) << made.error();
        }
    }

    // The names of the cities the peer finds in some country, in order.
    std::vector<std::string> peer_names() {
        // The query asks whether some country matches, so a city on a shared border still appears
        // once, as it can be selected only once.
        auto listing = tests::run_gdal(
            "ogrinfo", {"-ro", "-q", "-dialect", "SQLite", "-sql",
                        "SELECT c.name AS name FROM cities c WHERE EXISTS (SELECT 1 FROM "
                        "countries p WHERE ST_Intersects(c.geom, p.geom)) ORDER BY c.fid",
                        dir.at("atlas.gpkg")});
        EXPECT_TRUE(listing) << listing.error();
        std::vector<std::string> names;
        const std::regex value(R"(^  name \(String\) = (.*)$)");
        std::istringstream in(listing ? *listing : std::string());
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            // Only complete "name" lines match. If ogrinfo failed, the stream is empty and the
            // caller's check on the size stops the test.
            if (std::regex_match(line, m, value)) names.push_back(m[1]);
        }
        return names;
    }

    // The programs and the tests share one folder, so the commands can give bare file names and
    // the tests read the results from `dir`.
    tests::ProgramRan run(const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run", "--data", "countries.geojson", "--data",
                                         "cities.geojson"};
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }

    tests::TempDir dir;
};

// Three commands depend on each other: the first leaves a selection on cities, the second copies
// just the selected features to cities_Export, and the third writes that layer out. In another
// order the export would hold the wrong cities or fail.
TEST_F(GpSelectCli, SelectsTheCitiesSqliteFindsInCountries) {
    const std::vector<std::string> expected = peer_names();
    // Requires a substantial answer from the peer, so that two empty lists can't pass as
    // agreement.
    ASSERT_GT(expected.size(), 150u);
    const auto ran = run(
        {R"(gp.run={"tool":"selectByLocation","params":{"input":"cities","select":"countries"}})",
         R"(gp.run={"tool":"exportFeatures","params":{"input":"cities"}})",
         R"(share.exportLayer={"layer":"cities_Export","path":"selected.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Selected " + std::to_string(expected.size()) +
                           " features in cities\n"),
              std::string::npos)
        << ran.err;
    const json doc = json::parse(tests::TempDir::read(dir.at("selected.geojson")));
    std::vector<std::string> names;
    for (const json& f : doc["features"]) names.push_back(f["properties"]["name"]);
    // Checks order as well as membership: the selection and its copy must both keep the order of
    // the input file.
    EXPECT_EQ(names, expected);
}

// The distance is one metre over the limit of 5000 km, so the test pins the limit closely.
TEST_F(GpSelectCli, ADistancePastTheLimitFailsAndSelectsNothing) {
    const auto ran = run(
        {R"(gp.run={"tool":"selectByLocation","params":{"input":"cities","select":"countries","distance":5000.001}})"});
    EXPECT_NE(ran.code, 0);
    EXPECT_NE(ran.err.find("Distance is too large (limit 5000 km)"), std::string::npos) << ran.err;
    // A failed command must not report a selection either, so the word that starts the success
    // message has to be absent.
    EXPECT_EQ(ran.err.find("Selected "), std::string::npos) << ran.err;
}

}  // namespace cli_gp_select
