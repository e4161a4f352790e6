// Clip and Erase from a shell over the World Atlas: the countries cut by a
// box over Europe, each exported outline's Web Mercator area compared with
// what GEOS's geosop intersects or subtracts on GDAL's EPSG:3857 copy of the
// same layers, and the cities clipped by the countries compared with what
// GDAL's SQLite dialect finds with ST_Intersects.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace cli_gp_overlay {

using namespace orvella;
using nlohmann::json;

using tests::xml_writers::atlas_path;

// Longitude -25 to 45, latitude 34 to 72.
constexpr const char* kBox = R"({"type":"FeatureCollection","features":[{"type":"Feature",
"properties":{"name":"europe"},"geometry":{"type":"Polygon","coordinates":
[[[-25,34],[45,34],[45,72],[-25,72],[-25,34]]]}}]})";

// One outline per line of a GDAL CSV export with the geometry as WKT first
// and the name after it.
struct Outlines {
    // names[i] belongs to the i-th line of wkt_lines, and the code that pairs areas with names
    // depends on the two staying in step.
    std::vector<std::string> names;
    // Each geometry ends in a newline, so the string can be written straight to a file that geosop
    // reads one geometry per line.
    std::string wkt_lines;
};

class GpOverlayCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
            GTEST_SKIP() << "ogr2ogr or ogrinfo is missing (Debian package gdal-bin)";
        // geosop is not one of GDAL's programs, so its presence is tested by running it with
        // --help.
        if (!tests::run_peer("geosop", {"--help"}))
            GTEST_SKIP() << "geosop is missing (Debian package geos-bin)";
        std::filesystem::copy_file(atlas_path("countries-default"), dir.dir / "countries.geojson");
        std::filesystem::copy_file(atlas_path("cities"), dir.dir / "cities.geojson");
        dir.put("box.geojson", kBox);
    }

    // The layer's outlines in EPSG:3857 as GDAL writes them, one per feature.
    Outlines mercator_outlines(const std::string& file) {
        const std::string csv = dir.at(file + ".csv");
        // Removes the result of an earlier export of the same layer, so that ogr2ogr starts
        // without an existing file and old rows can't be read back.
        std::filesystem::remove(csv);
        // Promotion to multi gives polygons and multipolygons one geometry type, and selecting
        // only the name leaves two columns: the WKT and the name.
        auto made = tests::run_gdal(
            "ogr2ogr", {"-f", "CSV", "-t_srs", "EPSG:3857", "-nlt", "PROMOTE_TO_MULTI", "-lco",
                        "GEOMETRY=AS_WKT", "-select", "name", csv, dir.at(file)});
        EXPECT_TRUE(made) << made.error();
        Outlines out;
        std::istringstream in(tests::TempDir::read(csv));
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            // Position 0 is the opening quote, so the search for the closing one starts at 1. WKT
            // of this kind holds no quotes itself.
            const auto end = line.find('"', 1);
            // A row without a quoted geometry is skipped whole, before either member grows, which
            // keeps names and wkt_lines in step.
            if (line.empty() || line[0] != '"' || end == std::string::npos) continue;
            out.wkt_lines += line.substr(1, end - 1) + "\n";
            // Steps over the closing quote and the comma. In "POINT (1 2)",Rome, quotes included,
            // end is 12 and the name starts at 14.
            std::string name = line.substr(end + 2);
            // CSV quotes a name that holds a comma, for example, so the outer pair of quotes is
            // taken off.
            if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
            out.names.push_back(name);
        }
        return out;
    }

    // Name -> area of each outline with an area, per geosop.
    std::map<std::string, double> named_areas(const Outlines& outlines,
                                              const std::string& wkt_lines) {
        // The lines may be an overlay's result instead of the outlines' own text, as long as there
        // is one line for each name in the same order. Areas and names are paired by position
        // alone.
        auto areas = tests::wkt_areas(wkt_lines);
        EXPECT_TRUE(areas) << areas.error();
        const std::vector<double> all = areas ? *areas : std::vector<double>{};
        EXPECT_EQ(all.size(), outlines.names.size());
        std::map<std::string, double> out;
        for (std::size_t i = 0; i < all.size() && i < outlines.names.size(); ++i) {
            // Drops outlines the overlay left empty, such as a country wholly outside the box
            // after a clip or wholly inside it after an erase. Names act as keys, so of two
            // outlines with the same name the later one would win.
            if (all[i] > 0) out[outlines.names[i]] = all[i];
        }
        return out;
    }

    tests::ProgramRan run(const std::vector<std::string>& cmds) {
        std::vector<std::string> args = {"run",        "--data",         "countries.geojson",
                                         "--data",     "cities.geojson", "--data",
                                         "box.geojson"};
        for (const auto& cmd : cmds) args.insert(args.end(), {"--cmd", cmd});
        return tests::run_cli_in(dir.dir.string(), args);
    }

    // The names of the countries whose outline reaches past the latitude
    // the tools' Web Mercator holds (GDAL's projection does not clamp).
    std::set<std::string> beyond_mercator_limit() {
        // Reads the untouched input, whose coordinates are still degrees. The Mercator copies
        // would not do for a latitude test.
        const json doc = json::parse(tests::TempDir::read(dir.at("countries.geojson")));
        std::set<std::string> out;
        for (const json& f : doc["features"]) {
            bool beyond = false;
            // Polygons and multipolygons nest their positions to different depths, so the walk
            // goes down until it meets an array that starts with a number. It is a std::function
            // because the lambda has to call itself.
            std::function<void(const json&)> walk = [&](const json& v) {
                if (v.is_array() && v.size() >= 2 && v[0].is_number()) {
                    // v[1] is the latitude, and abs covers both the north and the south limit.
                    // Once set, the flag stays set for the rest of the country.
                    beyond = beyond || std::abs(v[1].get<double>()) > 85.05112878;
                } else if (v.is_array()) {
                    for (const json& e : v) walk(e);
                }
            };
            walk(f["geometry"]["coordinates"]);
            if (beyond) out.insert(f["properties"]["name"].get<std::string>());
        }
        return out;
    }

    // The overlay by the box done by geosop (intersection or difference)
    // against the same done by the program, outline by outline.
    void compare(const std::string& tool, const std::string& op, const std::string& head,
                 const std::string& tail) {
        const Outlines countries = mercator_outlines("countries.geojson");
        const Outlines box = mercator_outlines("box.geojson");
        // With a single box, geosop gives one result per country, in the order of the countries.
        // named_areas needs exactly that to match results with names.
        ASSERT_EQ(box.names.size(), 1u);
        const std::string a = dir.put("countries.wkt", countries.wkt_lines).string();
        const std::string b = dir.put("box.wkt", box.wkt_lines).string();
        auto done = tests::run_peer("geosop", {"-a", a, "-b", b, "-f", "wkt", op});
        ASSERT_TRUE(done) << done.error();
        // The names come from the countries, the areas from geosop's output. What remains is the
        // set of countries the program should also be left with.
        const std::map<std::string, double> want = named_areas(countries, *done);
        ASSERT_GT(want.size(), 20u);

        // Any tool other than "clip" is taken to be the erase, so a third tool would need its own
        // layer name here.
        const std::string layer = tool == "clip" ? "countries_Clip" : "countries_Erase";
        // The tool's name is also the key of its second layer. For a clip the parameters read
        // {"input":"countries","clip":"box"}.
        const auto ran =
            run({"gp.run={\"tool\":\"" + tool + "\",\"params\":{\"input\":\"countries\",\"" + tool +
                     "\":\"box\"}}",
                 "share.exportLayer={\"layer\":\"" + layer + "\",\"path\":\"out.geojson\"}"});
        ASSERT_EQ(ran.code, 0) << ran.err;
        EXPECT_NE(ran.err.find("timbrelpro-gis-cli: " + head + " " + std::to_string(want.size()) +
                               " " + tail + "\n"),
                  std::string::npos)
            << ran.err;
        // The program's export goes through the same GDAL reprojection and the same area
        // measurement as the peer's input, so both sides are measured in one plane.
        const Outlines ours = mercator_outlines("out.geojson");
        const std::map<std::string, double> got = named_areas(ours, ours.wkt_lines);
        // Equal sizes here, together with each wanted name being found below, mean that the two
        // sets of names are the same.
        ASSERT_EQ(got.size(), want.size());
        const std::set<std::string> clamped = beyond_mercator_limit();
        std::size_t compared = 0;
        for (const auto& [name, area] : want) {
            ASSERT_TRUE(got.contains(name)) << name;
            // Countries past the limit must still be present, but their areas are not compared,
            // since the two projections differ there.
            if (clamped.contains(name)) continue;
            // The tolerance grows with the area, one part in a million, because Mercator areas
            // differ widely between small and large countries.
            EXPECT_NEAR(got.at(name), area, 1e-6 * area) << name;
            ++compared;
        }
        // Counts only the outlines really measured, so that the skip above can't quietly empty the
        // comparison.
        EXPECT_GT(compared, 20u);
    }

    tests::TempDir dir;
};

TEST_F(GpOverlayCli, ClipByABoxOverEuropeIntersectsAsGeosopDoes) {
    // The last two arguments are the words around the count in the program's message, here "Clip:
    // N features kept".
    compare("clip", "intersection", "Clip:", "features kept");
}

TEST_F(GpOverlayCli, EraseByABoxOverEuropeSubtractsAsGeosopDoes) {
    // Erase words its message differently, "Erase: N features remain", with the count again taken
    // from geosop's non-empty results.
    compare("erase", "difference", "Erase:", "features remain");
}

TEST_F(GpOverlayCli, CitiesClippedByTheCountriesAreThoseSqliteFindsInThem) {
    const std::string gpkg = dir.at("atlas.gpkg");
    auto made = tests::mercator_gpkg(gpkg, {dir.at("countries.geojson"), dir.at("cities.geojson")});
    ASSERT_TRUE(made) << made.error();
    // EXISTS lists a city once even if it intersects several countries, whereas a plain join would
    // repeat it. The order by fid is that of the input file.
    auto listing = tests::run_gdal(
        "ogrinfo", {"-ro", "-q", "-dialect", "SQLite", "-sql",
                    "SELECT c.name FROM cities c WHERE EXISTS (SELECT 1 FROM countries p WHERE "
                    "ST_Intersects(c.geom, p.geom)) ORDER BY c.fid",
                    gpkg});
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> want;
    std::istringstream in(*listing);
    std::string line;
    const std::string lead = "  name (String) = ";
    while (std::getline(in, line)) {
        // rfind with position 0 tests only the start of the line. "  name (String) = Rome" gives
        // "Rome", and other lines are ignored.
        if (line.rfind(lead, 0) == 0) want.push_back(line.substr(lead.size()));
    }
    ASSERT_GT(want.size(), 150u);

    const auto ran =
        run({R"(gp.run={"tool":"clip","params":{"input":"cities","clip":"countries"}})",
             R"(share.exportLayer={"layer":"cities_Clip","path":"kept.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Clip: " + std::to_string(want.size()) +
                           " features kept\n"),
              std::string::npos)
        << ran.err;
    const json doc = json::parse(tests::TempDir::read(dir.at("kept.geojson")));
    std::vector<std::string> got;
    for (const json& f : doc["features"]) got.push_back(f["properties"]["name"]);
    // Compares the vectors as they stand, so the clip must keep the cities in their input order as
    // well as pick the right ones.
    EXPECT_EQ(got, want);
}

}  // namespace cli_gp_overlay
