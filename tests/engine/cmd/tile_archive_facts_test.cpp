// What a tile archive says of itself reaches the tile commands: the zoom
// range, bounds and centre of MBTiles files written by GDAL (as gdalinfo
// reads their metadata) and of PMTiles archives (as the npm reader reads
// their headers) show in map.tiles and map.zoomToTiles.
#define PMTILES_FIXTURE_NO_BROTLI
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/pmtiles_writer.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::engine {
namespace tile_archive_facts_test {

using nlohmann::json;

// A failed command is reported but doesn't end the test. The caller gets a null json, whose size
// is 0, so a following size check stops the test before anything is indexed.
json run_ok(Session& s, std::string_view id, const json& params) {
    auto r = s.run(id, params);
    EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error());
    return r ? *r : json();
}

// The comma-separated numbers of a metadata text.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::stringstream in(text);
    // "7.5,47.25,11" gives three numbers and an empty text gives none. A piece that is not a
    // number makes stod throw, which fails the test.
    for (std::string piece; std::getline(in, piece, ',');) out.push_back(std::stod(piece));
    return out;
}

// ASSERT macros need a function returning void, and a failed one leaves only this helper; the
// calling test goes on. The sizes are compared first so that the loop can't read past the end of
// the answer.
void expect_near_all(const json& got, const std::vector<double>& want, double tolerance) {
    ASSERT_TRUE(got.is_array()) << got.dump();
    ASSERT_EQ(got.size(), want.size()) << got.dump();
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i].get<double>(), want[i], tolerance) << i << " of " << got.dump();
}

// The two zooms are set as a pair: with an empty minzoom, maxzoom is ignored.
struct MbtilesCase {
    std::string minzoom, maxzoom;  // empty: GDAL's rows kept
    std::string center;            // empty: no center row
    bool drop_bounds = false;
};

// A GDAL archive over part of Europe whose metadata rows are then set with sqlite3.
std::string gdal_mbtiles(const tests::TempDir& dir, const std::string& stem, const MbtilesCase& c) {
    const auto create = tests::gdal_program("gdal_create");
    const auto translate = tests::gdal_program("gdal_translate");
    const auto addo = tests::gdal_program("gdaladdo");
    // An empty path means that the archive could not be made. The caller turns that into a skipped
    // test, not a failure.
    if (!create || !translate || !addo || !std::filesystem::exists("/usr/bin/sqlite3")) return "";
    const std::string solid = dir.at(stem + ".tif");
    const std::string out = dir.at(stem + ".mbtiles");
    // The steps depend on each other, so the first failure stops the chain. A one-colour GeoTIFF
    // from 5 to 10 degrees east and 45 to 50 north is made, converted to MBTiles, and then given
    // reduced levels by factors of 2 and 4.
    if (!tests::run_program(*create,
                            {"-of", "GTiff", "-outsize", "512", "512", "-bands", "3", "-burn", "9",
                             "-a_srs", "EPSG:4326", "-a_ullr", "5", "50", "10", "45", solid})
             .exited ||
        !tests::run_program(*translate, {"-q", "-of", "MBTILES", solid, out}).exited ||
        !tests::run_program(*addo, {"-q", out, "2", "4"}).exited) {
        return "";
    }
    // Only the metadata rows are edited and the tiles stay as GDAL wrote them. An archive can
    // therefore claim zooms 16 to 18 without having such tiles, which shows that the commands go
    // by the metadata.
    std::string sql;
    if (!c.minzoom.empty()) {
        sql = "UPDATE metadata SET value='" + c.minzoom +
              "' WHERE name='minzoom'; UPDATE metadata SET value='" + c.maxzoom +
              "' WHERE name='maxzoom';";
    }
    if (!c.center.empty()) sql += "INSERT INTO metadata VALUES ('center', '" + c.center + "');";
    if (c.drop_bounds) sql += "DELETE FROM metadata WHERE name='bounds';";
    if (!sql.empty() && !tests::run_program("/usr/bin/sqlite3", {out, sql}).exited) return "";
    return out;
}

TEST(TileArchiveFacts, MbtilesZoomsBoundsAndCentreAsGdalReadsThem) {
    const std::vector<MbtilesCase> cases = {
        {"8", "15", "7.5,47.25,11", false},
        {"16", "18", "", false},
        {"0", "3", "6.1,46.2", false},
        {"", "", "", true},  // GDAL's own zooms
    };
    tests::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minzoom + "-" + c.maxzoom);
        // The counter gives each case an archive of its own, so no case opens a file edited for
        // another.
        const std::string archive = gdal_mbtiles(dir, "a" + std::to_string(n++), c);
        if (archive.empty()) GTEST_SKIP() << "gdal-bin or sqlite3 is not installed";
        // The expected values are what gdalinfo reads from the finished file, not the numbers in
        // the case. That lets the last case check GDAL's own zooms without writing them down here.
        const auto info = tests::gdalinfo_json(archive);
        ASSERT_TRUE(info);
        const json& md = (*info)["metadata"][""];

        Session s(Project::create("P"));
        run_ok(s, "map.addTiles", {{"url", archive}});
        const json listed = run_ok(s, "map.tiles", json::object());
        ASSERT_EQ(listed.size(), 1u);
        // The metadata values are text, while the command answers with numbers.
        EXPECT_EQ(listed[0]["minZoom"], std::stoi(md["minzoom"].get<std::string>()));
        EXPECT_EQ(listed[0]["maxZoom"], std::stoi(md["maxzoom"].get<std::string>()));

        // Called without run_ok because the case without bounds is expected to be refused.
        auto zoomed = s.run("map.zoomToTiles", {{"index", 0}});
        if (c.drop_bounds) {
            // Makes sure the row is really gone from the file, so the refusal below is due to the
            // missing bounds.
            ASSERT_FALSE(md.contains("bounds"));
            ASSERT_FALSE(zoomed);
            EXPECT_NE(zoomed.error().find("doesn't say what it covers"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(zoomed) << zoomed.error();
        expect_near_all((*zoomed)["bounds"], numbers(md["bounds"].get<std::string>()), 1e-9);
        // A centre may lack its zoom: "6.1,46.2" must come back as two numbers, since
        // expect_near_all also compares the lengths.
        if (md.contains("center")) {
            expect_near_all((*zoomed)["center"], numbers(md["center"].get<std::string>()), 1e-9);
        } else {
            EXPECT_FALSE(zoomed->contains("center")) << zoomed->dump();
        }
    }
    // A zoom the parameters give stands; the other is the archive's.
    const std::string archive = gdal_mbtiles(dir, "given", {"8", "15", "", false});
    Session s(Project::create("P"));
    run_ok(s, "map.addTiles", {{"url", archive}, {"minZoom", 10}});
    // The given 10 replaces the archive's 8, and 15 comes from the archive. Both are read from the
    // map itself, not from a command's answer.
    EXPECT_EQ(s.map().tiles.at(0).min_zoom, 10);
    EXPECT_EQ(s.map().tiles.at(0).max_zoom, 15);
}

std::string peer_script() {
    // Three steps up from this source file lead to the tests folder, and the script is found from
    // there. Moving this file to another depth breaks the path.
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tiles" /
            "source" / "pmtiles_peer.js")
        .string();
}

// What the npm reader finds in an archive's header.
std::optional<json> npm_header(const tests::TempDir& dir, const std::string& archive) {
    const std::string out = dir.at("peer.json");
    // The reader's output goes to a file that each call overwrites, and its error text is dropped.
    // A failure shows only in the exit status.
    const std::string command =
        "node '" + peer_script() + "' '" + archive + "' none > '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    // Parsing with exceptions turned off gives a discarded value for bad output, so the caller
    // sees "no header" instead of an exception.
    auto doc = json::parse(tests::TempDir::read(out), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc["header"];
}

TEST(TileArchiveFacts, PmtilesZoomsBoundsAndCentreAsTheNpmReaderReadsThem) {
    const char* package = "/opt/orvella-node/node_modules/pmtiles/dist/cjs/index.cjs";
    if (std::system("node --version >/dev/null 2>&1") != 0 || !std::filesystem::exists(package))
        GTEST_SKIP() << "node or the npm pmtiles package is missing";
    struct Case {
        int min_zoom, max_zoom;
        std::array<double, 4> bounds;
        std::array<double, 2> center;
        std::uint8_t center_zoom;
    };
    const std::vector<Case> cases = {
        {8, 15, {5.9, 45.8, 10.5, 47.8}, {8.2, 46.8}, 11},
        {16, 18, {-74.05, 40.68, -73.9, 40.88}, {-73.97, 40.78}, 17},
        {0, 3, {-180, -85, 180, 85}, {0, 0}, 1},
    };
    tests::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.min_zoom) + "-" + std::to_string(c.max_zoom));
        pmtiles_fixture::Tiles tiles;
        // The archive holds a single tile in the corner of its lowest zoom, far from filling the
        // stated range. The zooms, bounds and centre can thus only come from the header.
        tiles[{static_cast<std::uint8_t>(c.min_zoom), 0, 0}] = pmtiles_fixture::bytes_of("t");
        pmtiles_fixture::Options o;
        o.tile_type = 2;
        o.min_zoom = c.min_zoom;
        o.max_zoom = c.max_zoom;
        o.min_lon = c.bounds[0];
        o.min_lat = c.bounds[1];
        o.max_lon = c.bounds[2];
        o.max_lat = c.bounds[3];
        o.center_lon = c.center[0];
        o.center_lat = c.center[1];
        o.center_zoom = c.center_zoom;
        const std::string archive = dir.at("a" + std::to_string(n++) + ".pmtiles");
        pmtiles_fixture::write(archive, tiles, o);
        // The header as the npm reader sees it supplies the expected values, so any rounding done
        // when the file was written is the same on both sides of the comparison.
        const auto h = npm_header(dir, archive);
        ASSERT_TRUE(h) << "the npm reader failed on " << archive;

        Session s(Project::create("P"));
        run_ok(s, "map.addTiles", {{"url", archive}});
        const json listed = run_ok(s, "map.tiles", json::object());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["minZoom"], (*h)["minZoom"]);
        EXPECT_EQ(listed[0]["maxZoom"], (*h)["maxZoom"]);

        const json zoomed = run_ok(s, "map.zoomToTiles", {{"index", 0}});
        // The header has four separate fields; the answer lists them as west, south, east, north.
        expect_near_all(zoomed["bounds"],
                        {(*h)["minLon"].get<double>(), (*h)["minLat"].get<double>(),
                         (*h)["maxLon"].get<double>(), (*h)["maxLat"].get<double>()},
                        1e-9);
        // The centre is longitude, latitude and then zoom, so an answer without the zoom fails on
        // its length.
        expect_near_all(zoomed["center"],
                        {(*h)["centerLon"].get<double>(), (*h)["centerLat"].get<double>(),
                         (*h)["centerZoom"].get<double>()},
                        1e-9);
    }
}

}  // namespace tile_archive_facts_test
}  // namespace orvella::engine
