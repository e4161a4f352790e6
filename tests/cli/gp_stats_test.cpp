// Select Layer By Attribute, Summary Statistics and Ordinary Kriging from a
// shell over the World Atlas countries and cities: the rows ogrinfo's where
// clause counts, the table GDAL's SQLite dialect groups, and the two rasters
// share.exportRaster writes and gdalinfo reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/expression.hpp"
#include "data/io/facades.hpp"
#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace cli_gp_stats {

using namespace orvella;
using nlohmann::json;

class GpStatsCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tests::gdal_program("ogrinfo") || !tests::gdal_program("gdalinfo") ||
            !tests::gdal_program("ogr2ogr"))
            GTEST_SKIP() << "GDAL's programs are missing (Debian package gdal-bin)";
        std::filesystem::copy_file(tests::xml_writers::atlas_path("countries-default"),
                                   dir.dir / "countries.geojson");
        std::filesystem::copy_file(tests::xml_writers::atlas_path("cities"),
                                   dir.dir / "cities.geojson");
    }

    // Each test names the files it loads, so a layer made by the test itself can be used in place
    // of the atlas copies.
    tests::ProgramRan run(const std::vector<std::string>& data,
                          const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run"};
        for (const auto& file : data) args.insert(args.end(), {"--data", file});
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }

    // How many rows ogrinfo lists for the where clause.
    std::size_t ogr_count(const std::string& where) {
        auto listing = tests::run_gdal(
            "ogrinfo", {"-ro", "-al", "-q", "-where", where, dir.at("countries.geojson")});
        EXPECT_TRUE(listing) << listing.error();
        std::size_t n = 0;
        std::istringstream in(listing ? *listing : std::string());
        // Each feature in the listing opens with a line that starts with "OGRFeature(". The
        // comparison gives 0 or 1, which is added to n.
        for (std::string line; std::getline(in, line);) n += line.rfind("OGRFeature(", 0) == 0;
        return n;
    }

    tests::TempDir dir;
};

TEST_F(GpStatsCli, SelectsTheCountriesOgrinfoCounts) {
    const std::size_t expected = ogr_count("pop_est > 100000000");
    // Makes sure the clause picks out a fair number of countries, so that the count in the message
    // means something.
    ASSERT_GT(expected, 5u);
    const auto ran = run({"countries.geojson"},
                         {R"(gp.run={"tool":"selectByAttributes","params":{"input":"countries",)"
                          R"("where":"pop_est > 100000000"}})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Selected " + std::to_string(expected) +
                           " features in countries\n"),
              std::string::npos)
        << ran.err;
}

// Takes the expected text from the parser itself, run here on the same file and clause, so
// rewording the parser's message doesn't break the test.
TEST_F(GpStatsCli, ABadClauseFailsWithTheParsersWords) {
    auto read =
        data::io::read_geojson_text(tests::TempDir::read(dir.at("countries.geojson")), "countries");
    ASSERT_TRUE(read) << read.error();
    // The clause is parsed against the layer's dataset, as the field names have to be looked up.
    // pop_est exists, which leaves the operator as the error.
    const auto parsed = data::FilterExpression::parse("pop_est >> 3", read->dataset);
    ASSERT_FALSE(parsed);
    const auto ran = run({"countries.geojson"},
                         {R"(gp.run={"tool":"selectByAttributes","params":{"input":"countries",)"
                          R"("where":"pop_est >> 3"}})"});
    EXPECT_NE(ran.code, 0);
    // Searches for the parser's message inside the output, since the program may put its own words
    // around it.
    EXPECT_NE(ran.err.find(parsed.error()), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("Selected "), std::string::npos) << ran.err;
}

TEST_F(GpStatsCli, SummaryStatisticsAddsATableOfEightContinents) {
    // info.project runs after the tool, so its listing includes the table the tool has just added.
    const auto ran = run({"countries.geojson"},
                         {R"(gp.run={"tool":"summaryStatistics","params":{"input":"countries",)"
                          R"("field":"pop_est","case":"continent"}})",
                          "info.project"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Summary Statistics: 8 rows\n"), std::string::npos)
        << ran.err;
    // Finds where the project listing starts. Searching for the table's name only from there keeps
    // earlier output, which may also mention it, from satisfying the check.
    const std::size_t info_at = ran.out.find("\n{\n  \"activeLayer\"");
    ASSERT_NE(info_at, std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("countries_Statistics", info_at), std::string::npos) << ran.out;
}

TEST_F(GpStatsCli, KrigingAddsPredictionAndVarianceRastersGdalReads) {
    // The full paths are pasted into the JSON commands below without escaping, so they must hold
    // no quotes or backslashes.
    const std::string prediction = dir.at("prediction.tif");
    const std::string variance = dir.at("variance.tif");
    // One kriging run adds two layers, the prediction and, with "_variance" at the end of its
    // name, the variance. Each is exported to its own file.
    const auto ran = run(
        {"cities.geojson"},
        {R"(gp.run={"tool":"kriging","params":{"input":"cities","field":"pop_max","pixelSize":5}})",
         R"(share.exportRaster={"layer":"cities_pop_max_kriging","path":")" + prediction + R"("})",
         R"(share.exportRaster={"layer":"cities_pop_max_kriging_variance","path":")" + variance +
             R"("})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Ordinary Kriging (Spherical): "), std::string::npos)
        << ran.err;
    json sizes = json::array();
    for (const std::string& file : {prediction, variance}) {
        const auto info = tests::gdalinfo_json(file);
        ASSERT_TRUE(info) << file;
        ASSERT_EQ((*info)["bands"].size(), 1u) << file;
        EXPECT_EQ((*info)["bands"][0]["type"], "Float32");
        // The second entry of a GDAL geotransform is the pixel width, here the 5 degrees asked for
        // with pixelSize.
        EXPECT_EQ((*info)["geoTransform"][1], 5.0);
        sizes.push_back((*info)["size"]);
    }
    // Prediction and variance must share one grid, as they describe the same cells.
    EXPECT_EQ(sizes[0], sizes[1]);
    // gdalinfo gives the size as width then height, the order the message uses. The text stops at
    // "from " because the number of cities used isn't worked out here.
    const std::string line = "Ordinary Kriging (Spherical): " + sizes[0][0].dump() + " × " +
                             sizes[0][1].dump() + " cells from ";
    EXPECT_NE(ran.err.find(line), std::string::npos) << ran.err;
}

TEST_F(GpStatsCli, KrigingRefusesAProjectedLayer) {
    // Makes the same cities in metres, so the coordinate system is the only thing that sets this
    // input apart from the one that succeeds above.
    auto made = tests::run_gdal("ogr2ogr", {"-t_srs", "EPSG:3857", dir.at("cities_3857.geojson"),
                                            dir.at("cities.geojson")});
    ASSERT_TRUE(made) << made.error();
    const auto ran =
        run({"cities_3857.geojson"},
            {R"(gp.run={"tool":"kriging","params":{"input":"cities_3857","field":"pop_max"}})"});
    EXPECT_NE(ran.code, 0);
    EXPECT_NE(
        ran.err.find("kriging interpolation expects coordinates in degrees (WGS 84 / EPSG:4326)"),
        std::string::npos)
        << ran.err;
}

}  // namespace cli_gp_stats
