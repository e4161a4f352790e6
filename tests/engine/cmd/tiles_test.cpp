// The web tile layer commands run through the session: adding, changing,
// listing, removing and zooming to tile layers, planetary bodies and the
// zoom that waits for a just-added layer's source.
#define PMTILES_FIXTURE_NO_BROTLI
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "data/dates.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"
#include "engine/sources.hpp"
#include "engine/tile_layers.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/source/cog.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/pmtiles_writer.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::engine {
namespace tiles_cmd_test_h6 {

using nlohmann::json;
using namespace std::chrono_literals;

// Ends in .png and carries all three tile placeholders, so adding it without a kind gives a raster
// layer. Tests that don't care which address they add share it. Those that add it twice under one
// name rely on the second add replacing the first.
constexpr const char* kXyz = "https://tiles.example.com/{z}/{x}/{y}.png";

// EXPECT_TRUE doesn't stop the test, so a failed command prints its error and hands back a null
// json. Checks on that answer then fail as well, and the first message in the output is the one
// that tells why.
json run_ok(Session& s, std::string_view id, const json& params) {
    auto r = s.run(id, params);
    EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error());
    return r ? *r : json();
}

// Mirror of run_ok for refusals. When the command unexpectedly succeeds the answer is an empty
// string, so a caller comparing it with a message fails a second time. The parameters are printed
// because one command is often refused in a loop over many cases.
std::string run_err(Session& s, std::string_view id, const json& params) {
    auto r = s.run(id, params);
    EXPECT_FALSE(r) << id << " should fail with " << params.dump();
    return r ? std::string() : r.error();
}

// Names in list order, where index 0 is the top of the map's tile layers. They are copied out, so
// a result stays valid after later commands rebuild or shorten the list.
std::vector<std::string> tile_names(const Session& s) {
    std::vector<std::string> out;
    for (const auto& t : s.map().tiles) out.push_back(t.name);
    return out;
}

// A unique address of a local archive that does not exist.
std::string missing_archive(const tests::TempDir& dir, std::string_view stem) {
    // Nothing is written here. The same dir and stem give the same path again, which
    // ZoomToTilesAnswers needs: it adds the layer and later waits for the header under one
    // identical address.
    return dir.at(std::string(stem) + ".pmtiles");
}

// ---------------------------------------------------------------------------

TEST(TileCommands, RegisteredInOrderWithTheirTitles) {
    Session s(Project::create("P"));
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"map.addTiles", "Add Tile Layer"},        {"map.removeTiles", "Remove Tile Layer"},
        {"map.setTiles", "Tile Layer Properties"}, {"map.tiles", "Tile Layers"},
        {"map.zoomToTiles", "Zoom To Tile Layer"}, {"map.body", "Celestial Body"},
        {"map.bodies", "Celestial Bodies"},
    };
    // Collects the ids in catalogue order, so the loop after the ASSERT can compare positions.
    // Other "map." commands are passed over by the any_of test, and may stand between these
    // without failing it.
    std::vector<std::string_view> ids;
    for (const auto& spec : s.catalog) {
        if (spec.id.starts_with("map.") &&
            std::any_of(expected.begin(), expected.end(),
                        [&](const auto& e) { return e.first == spec.id; })) {
            ids.push_back(spec.id);
            const auto it = std::find_if(expected.begin(), expected.end(),
                                         [&](const auto& e) { return e.first == spec.id; });
            EXPECT_EQ(spec.label, it->second);
            EXPECT_EQ(spec.ribbon, "Home › Add");
            EXPECT_EQ(spec.enabled(s), std::nullopt);
        }
    }
    // Has to stop the test on a mismatch: the next loop indexes expected by the length of ids, and
    // a duplicate registration would run past its end.
    ASSERT_EQ(ids.size(), expected.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], expected[i].first);
    // Runs parallel to expected, so a new entry there needs one here at the same position. The
    // three listing or zooming commands are false; map.zoomToTiles counts as not mutating even
    // though it moves the camera.
    const bool changes[] = {true, true, true, false, false, true, false};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(commands::find(s.catalog, expected[i].first)->mutating, changes[i])
            << expected[i].first;
    }
}

// Each case pairs parameters with the exact error text, so rewording a message in the command
// breaks this table. Besides the message, a refusal must leave the map without a tile layer, which
// shows that checks come before the insertion.
TEST(TileCommands, AddTilesRefusals) {
    struct Case {
        json params;
        std::string error;
    };
    // The unknown kind is quoted as given, with its leading space. Bounds fail in two stages:
    // three values or a text "2" are a wrong shape, while west equal to east (10 and 10) or a west
    // of -181 has the right shape but is no usable rectangle. A dated address needs a start or a
    // time slider, and a fresh project has neither.
    const std::vector<Case> cases = {
        {json{{"url", "   "}}, "url is required"},
        {json::object(), "url is required"},
        {json{{"url", 5}}, "url is required"},
        {json{{"url", kXyz}, {"kind", " nope"}},
         "unknown kind ' nope' (raster, vector, style, pmtiles or mbtiles)"},
        {json{{"url", "https://h/{YYYY}/style.json"}, {"kind", "style"}},
         "https://h/{YYYY}/style.json: dated addresses work for raster, vector and GeoTIFF tile "
         "layers, not style"},
        {json{{"url", "https://h/{YYYY}/{z}/{x}/{y}.png"}},
         "this address has dates: give its start (and end), or turn the time slider on first"},
        {json{{"url", kXyz}, {"bounds", json::array({0, 0, 1})}},
         "bounds must be [west, south, east, north]"},
        {json{{"url", kXyz}, {"bounds", json::array({0, 0, 1, "2"})}},
         "bounds must be [west, south, east, north]"},
        {json{{"url", kXyz}, {"bounds", json::array({10, 0, 10, 5})}},
         "bounds must be a finite, ordered geographic rectangle"},
        {json{{"url", kXyz}, {"bounds", json::array({-181, 0, 10, 5})}},
         "bounds must be a finite, ordered geographic rectangle"},
        {json{{"url", kXyz}, {"blend", "Burn"}}, "unknown blend mode 'Burn'"},
        {json{{"url", kXyz}, {"kind", "vector"}, {"styleLayers", 4}},
         "styleLayers is a JSON array of MapLibre style layers"},
        {json{{"url", kXyz}, {"view", true}},
         "view is read from a MapLibre style's root properties; this is no style"},
    };
    // A new session for each case keeps a layer that slipped through in one case from making the
    // emptiness check of the next one fail.
    for (const auto& c : cases) {
        Session s(Project::create("P"));
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(run_err(s, "map.addTiles", c.params), c.error);
        EXPECT_TRUE(s.map().tiles.empty());
    }
}

// The first part reads the kind and the highest zoom from sparse parameters, the second gives
// nearly all fields at once, and the last two use sessions of their own for values of unusual
// type.
TEST(TileCommands, AddTilesReadsKindsAndFields) {
    struct Case {
        json params;
        map::TileKind kind;
        std::uint8_t max_zoom;
    };
    // A given kind is trimmed, matched without regard to case and may be an alias: "WMS" gives
    // raster, "mapbox" gives style. Without a kind the address decides. In ".pbf?f=tile.png" the
    // query doesn't count, so it is vector; "/styles/{z}/{x}/{y}" has tile placeholders, so it is
    // raster despite its folder. The default highest zoom is 19 for raster and 14 for the other
    // kinds here, and a requested 30 is cut to 24.
    const std::vector<Case> cases = {
        {json{{"url", "https://h/a.tif"}, {"kind", " GeoTIFF "}}, map::TileKind::Cog, 14},
        {json{{"url", kXyz}, {"kind", "WMS"}}, map::TileKind::Raster, 19},
        {json{{"url", "https://h/s.json"}, {"kind", "mapbox"}}, map::TileKind::Style, 14},
        {json{{"url", "https://h/{z}/{x}/{y}.pbf?f=tile.png"}}, map::TileKind::Vector, 14},
        {json{{"url", "https://h/styles/{z}/{x}/{y}"}}, map::TileKind::Raster, 19},
        {json{{"url", "https://h/basic/style.json"}}, map::TileKind::Style, 14},
        {json{{"url", kXyz}, {"maxZoom", 30}}, map::TileKind::Raster, 24},
    };
    for (const auto& c : cases) {
        Session s(Project::create("P"));
        SCOPED_TRACE(c.params.dump());
        run_ok(s, "map.addTiles", c.params);
        ASSERT_EQ(s.map().tiles.size(), 1u);
        EXPECT_EQ(s.map().tiles[0].kind, c.kind);
        EXPECT_EQ(s.map().tiles[0].max_zoom, c.max_zoom);
    }

    Session s(Project::create("P"));
    // Most values here are slightly off on purpose. Blanks and a tab around the address are
    // trimmed, a minimum zoom of -3 becomes 0, "abc" is split into three subdomains, the text
    // "yes" counts as true for tms, and the number 3 among the layer names is skipped without
    // refusing the rest.
    const json out = run_ok(s, "map.addTiles",
                            {{"url", std::string("  ") + kXyz + " \t"},
                             {"name", "Streets"},
                             {"minZoom", -3},
                             {"bounds", json::array({-180.5, -90.5, 180.5, 90.5})},
                             {"subdomains", "abc"},
                             {"opacity", 0.5},
                             {"blend", "multiply"},
                             {"tms", "yes"},
                             {"attribution", "© Me"},
                             {"layers", json::array({"roads", 3, "water"})},
                             {"tileSize", 512}});
    EXPECT_EQ(out, (json{{"name", "Streets"}, {"kind", "raster"}, {"index", 0}}));
    const auto& t = s.map().tiles.at(0);
    EXPECT_EQ(t.url, kXyz);
    EXPECT_EQ(t.min_zoom, 0);
    EXPECT_EQ(t.subdomains, (std::vector<std::string>{"a", "b", "c"}));
    // The bounds given reach half a degree past the world on all sides and are still accepted,
    // while a west of -181 is refused in AddTilesRefusals. Just their presence is checked here,
    // not the numbers that are stored.
    EXPECT_TRUE(t.bounds.has_value());
    EXPECT_FLOAT_EQ(t.opacity, 0.5f);
    EXPECT_EQ(t.blend, map::BlendMode::Multiply);
    EXPECT_TRUE(t.tms);
    EXPECT_EQ(t.attribution, "© Me");
    EXPECT_EQ(t.layers, (std::vector<std::string>{"roads", "water"}));
    EXPECT_EQ(t.tile_size, 512u);

    // A number of subdomains gives none; null bounds are no bounds.
    Session s2(Project::create("P"));
    run_ok(s2, "map.addTiles", {{"url", kXyz}, {"subdomains", 7}, {"bounds", nullptr}});
    EXPECT_TRUE(s2.map().tiles.at(0).subdomains.empty());
    EXPECT_FALSE(s2.map().tiles.at(0).bounds.has_value());

    // Style layers given as an array are kept as compact JSON text.
    Session s3(Project::create("P"));
    run_ok(s3, "map.addTiles",
           {{"url", "https://h/{z}/{x}/{y}.pbf"},
            {"styleLayers", json::array({json{{"id", "a"}, {"type", "line"}}})}});
    // nlohmann::json keeps object keys sorted, so "id" comes before "type" in the text whatever
    // order the caller used. The comparison is exact, which also rules out added spaces.
    EXPECT_EQ(s3.map().tiles.at(0).style_layers, R"([{"id":"a","type":"line"}])");
}

// Follows one list through a series of adds and checks the whole order after each group, since
// both the replacement and the place of insertion depend on what is already there.
TEST(TileCommands, AddingAgainReplacesAndOverlaysStayOnTop) {
    Session s(Project::create("P"));
    run_ok(s, "map.addTiles", {{"url", kXyz}, {"name", "A"}});
    run_ok(s, "map.addTiles", {{"url", kXyz}, {"name", "A"}});
    EXPECT_EQ(tile_names(s), std::vector<std::string>{"A"});
    // Another name and another look: both stay.
    run_ok(s, "map.addTiles", {{"url", kXyz}, {"name", "B"}, {"styleLayers", "[{\"id\":\"x\"}]"}});
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"B", "A"}));

    // An overlay goes to the very top, so O1 takes index 0 above B and A, and O2 then pushes it
    // down to 1. The returned index is the position at the time of the add and goes stale with the
    // next one.
    const json o =
        run_ok(s, "map.addTiles",
               {{"url", "https://o/{z}/{x}/{y}.png"}, {"name", "O1"}, {"overlay", true}});
    EXPECT_EQ(o["index"], 0);
    run_ok(s, "map.addTiles",
           {{"url", "https://o2/{z}/{x}/{y}.png"}, {"name", "O2"}, {"overlay", true}});
    // A layer that is no overlay is put on top of the other base layers but below the overlays.
    // With O2 and O1 at 0 and 1 it lands at index 2, ahead of B and A.
    const json base =
        run_ok(s, "map.addTiles", {{"url", "https://c/{z}/{x}/{y}.png"}, {"name", "C"}});
    EXPECT_EQ(base["index"], 2);
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"O2", "O1", "C", "B", "A"}));

    // With replace the new layer takes the place of all base layers, here C, B and A, while the
    // two overlays stay above it.
    run_ok(s, "map.addTiles",
           {{"url", "https://d/{z}/{x}/{y}.png"}, {"name", "D"}, {"replace", true}});
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"O2", "O1", "D"}));
}

TEST(TileCommands, AMapHoldsAtMost32TileLayers) {
    Session s(Project::create("P"));
    // Host and name differ in each round. If both repeated, an add would replace the earlier layer
    // and the list would never reach the limit.
    for (int i = 0; i < 32; ++i) {
        run_ok(s, "map.addTiles",
               {{"url", "https://h" + std::to_string(i) + "/{z}/{x}/{y}.png"},
                {"name", "L" + std::to_string(i)}});
    }
    ASSERT_EQ(s.map().tiles.size(), 32u);
    EXPECT_EQ(run_err(s, "map.addTiles", {{"url", "https://new/{z}/{x}/{y}.png"}}),
              "a map holds at most 32 tile layers");
    EXPECT_EQ(s.map().tiles.size(), 32u);
    // Replacing one of them leaves room.
    run_ok(s, "map.addTiles",
           {{"url", "https://h5/{z}/{x}/{y}.png"}, {"name", "L5"}, {"opacity", 0.25}});
    // L5 is matched by its address and name although its opacity differs, and the old one no
    // longer counts when the limit is checked. Counting it would make 33 and refuse the change on
    // a full map.
    EXPECT_EQ(s.map().tiles.size(), 32u);
    // A refused replacement keeps the layer it would have replaced.
    EXPECT_EQ(run_err(s, "map.addTiles",
                      {{"url", "https://h6/{z}/{x}/{y}.png"}, {"name", "L6"}, {"blend", "x"}}),
              "unknown blend mode 'x'");
    // L6 must still be there. Taking the old layer out before the blend mode had been checked
    // would leave 31.
    EXPECT_EQ(s.map().tiles.size(), 32u);
}

TEST(TileCommands, DatedAddressFilledForTheSlider) {
    Session s(Project::create("P"));
    const double t = data::civil_to_ms(2021, 6, 15, 0, 0, 0);
    // Sets the slider directly on the map and so doesn't depend on the time.set command. With a
    // slider present, a dated address needs no start of its own.
    s.map_mut().first.time = map::TimeSlider::for_span(t, data::civil_to_ms(2021, 8, 1, 0, 0, 0));
    // Read from the slider and not assumed to be the start of the span, so the test holds whatever
    // date the slider picks first.
    const double current = s.map().time->current;
    const std::string templ = "https://h/{date:YYYY-MM-DD}/{z}/{x}/{y}.png";
    const json out = run_ok(s, "map.addTiles", {{"url", templ}});
    EXPECT_EQ(out["dated"], true);
    const std::string filled = data::format_date_with(templ, current);
    EXPECT_EQ(out["url"], filled);
    ASSERT_EQ(s.map().tiles.size(), 1u);
    EXPECT_EQ(s.map().tiles[0].url, filled);
    // The layer keeps three things: the address filled for one date, the template it came from,
    // and the date used. Without the template and the date nothing could tell later that the
    // address is out of step with the slider, nor fill it again.
    EXPECT_EQ(s.map().tiles[0].time_url, templ);
    EXPECT_EQ(s.map().tiles[0].time_at, current);
}

// Calls target_index directly, because it has three outcomes that the commands answer differently:
// a layer found, an error, or success without a layer when the parameters name none.
TEST(TileCommands, TargetIndexRules) {
    Session s(Project::create("P"));
    // Each overlay is added on top of the one before, so the list ends up as Gamma, Beta, Alpha.
    // The indices in the cases below count from Gamma at 0.
    for (const char* n : {"Alpha", "Beta", "Gamma"}) {
        run_ok(s, "map.addTiles",
               {{"url", std::string("https://") + n + "/{z}/{x}/{y}.png"},
                {"name", n},
                {"overlay", true}});
    }
    // Index 2 is Alpha. The id is written straight into the layer so that the lookup by id can be
    // tried apart from the lookup by name.
    s.map_mut().first.tiles[2].id = "cat-1";
    struct Case {
        json params;
        std::optional<std::size_t> index;
        std::string error;
    };
    // An index wins over a name: index 0 with the name "Alpha" gives 0, which is Gamma. The text
    // "1" is read as a number, whereas 1.5, -1 and 3 are refused on a list of three. Names are
    // trimmed and ignore case, so "  beta " finds 1, but an id must match exactly and "CAT-1"
    // finds nothing.
    const std::vector<Case> cases = {
        {json{{"index", 1.5}}, std::nullopt, "no tile layer at that index"},
        {json{{"index", -1}}, std::nullopt, "no tile layer at that index"},
        {json{{"index", 3}}, std::nullopt, "no tile layer at that index"},
        {json{{"index", "1"}}, 1, ""},
        {json{{"index", 0}, {"name", "Alpha"}}, 0, ""},
        {json{{"name", "  beta "}}, 1, ""},
        {json{{"name", "Delta"}}, std::nullopt, "no tile layer 'Delta'"},
        {json{{"id", "cat-1"}}, 2, ""},
        {json{{"id", "CAT-1"}}, std::nullopt, "no tile layer 'CAT-1'"},
        {json::object(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const auto r = orvella::tiles::target_index(s, c.params);
        // An empty error marks a case that should succeed. The outer result must then hold a
        // value, and that value is itself optional: for an empty object it is a success holding
        // nullopt, which must not be mistaken for a refusal.
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.index);
        }
    }
}

TEST(TileCommands, ListingObjects) {
    Session s(Project::create("P"));
    for (const char* n : {"A", "B", "C"}) {
        run_ok(s, "map.addTiles",
               {{"url", std::string("https://user:pw@") + n + ".org/{z}/{x}/{y}.png"},
                {"name", n},
                {"overlay", true}});
    }
    // JSON has no NaN. nlohmann::json stores one as a number and writes null just when dumping, so
    // the is_null check below shows that the listing itself puts a null in its place.
    s.map_mut().first.tiles[1].opacity = std::numeric_limits<float>::quiet_NaN();
    const json list = run_ok(s, "map.tiles", json::object());
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["index"], i);
        // A new field in the listing changes this count of 12 and has to be entered here as well.
        EXPECT_EQ(list[i].size(), 12u);
    }
    EXPECT_EQ(list[0]["name"], "C");
    EXPECT_TRUE(list[1]["opacity"].is_null());
    EXPECT_EQ(list[1]["blend"], "normal");
    // The plain command answers with the address as stored, user and password included. Hiding
    // them is a separate choice, made through the second argument of list_json below.
    EXPECT_EQ(list[0]["url"], "https://user:pw@C.org/{z}/{x}/{y}.png");
    const json redacted = orvella::tiles::list_json(s, true);
    EXPECT_EQ(redacted[0]["url"].get<std::string>().find("pw"), std::string::npos);
    // A first index other than 0 runs on from it.
    json out = json::array();
    orvella::tiles::layer_json(s.map().tiles, 5, false, out);
    EXPECT_EQ(out[2]["index"], 7);
}

// Works through one map in stages, and the later stages depend on the earlier ones: the refusals
// must leave the order alone, and moving Over to the bottom makes Geo index 0 and Base index 1,
// the positions read from then on.
TEST(TileCommands, SetTilesEdgeCases) {
    Session s(Project::create("P"));
    run_ok(s, "map.addTiles", {{"url", "https://b/{z}/{x}/{y}.png"}, {"name", "Base"}});
    run_ok(s, "map.addTiles",
           {{"url", "https://o/{z}/{x}/{y}.png"}, {"name", "Over"}, {"overlay", true}});
    run_ok(s, "map.addTiles", {{"url", "https://g/a.tif"}, {"kind", "cog"}, {"name", "Geo"}});
    // Geo was added last but sits under the overlay and over the older base layer. The order is
    // asserted because the moves below start from it.
    ASSERT_EQ(tile_names(s), (std::vector<std::string>{"Over", "Geo", "Base"}));

    struct Case {
        json params;
        std::string error;
    };
    // Bands are whole numbers from 1, one or three of them, so two bands, a 0 and even 1.0 are
    // refused. A range needs low strictly below high, and 1e39 fails as it doesn't fit a float. On
    // Base, which is no GeoTIFF, the mere presence of bands or range is refused, even when the
    // value is an empty array or null.
    const std::vector<Case> refusals = {
        {json::object(), "name or index is required"},
        {json{{"name", "Geo"}, {"bands", json::array({1, 2})}},
         "bands is [red, green, blue] or [band], each from 1"},
        {json{{"name", "Geo"}, {"bands", json::array({0})}},
         "bands is [red, green, blue] or [band], each from 1"},
        {json{{"name", "Geo"}, {"bands", json::array({1.0})}},
         "bands is [red, green, blue] or [band], each from 1"},
        {json{{"name", "Geo"}, {"range", json::array({5, 5})}},
         "range is [low, high], low below high"},
        {json{{"name", "Geo"}, {"range", json::array({0, 1e39})}},
         "range is [low, high], low below high"},
        {json{{"name", "Geo"}, {"dequantize", "AEF"}}, "unknown dequantize 'AEF' (aef or none)"},
        {json{{"name", "Base"}, {"bands", json::array()}},
         "bands, range and dequantize are for a cloud-optimised GeoTIFF's layer"},
        {json{{"name", "Base"}, {"range", nullptr}},
         "bands, range and dequantize are for a cloud-optimised GeoTIFF's layer"},
        {json{{"name", "Base"}, {"blend", "Nope"}}, "unknown blend mode 'Nope'"},
        {json{{"name", "Base"}, {"move", "left"}}, "unknown move 'left' (up, down, top or bottom)"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(run_err(s, "map.setTiles", c.params), c.error);
    }
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"Over", "Geo", "Base"}));

    // Moving: up on the top stays; bottom puts even an overlay last.
    run_ok(s, "map.setTiles", {{"index", 0}, {"move", "up"}});
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"Over", "Geo", "Base"}));
    // The command answers with the full listing and not just the layer it changed, so a caller
    // sees the new indices of all layers after a move.
    const json listed = run_ok(s, "map.setTiles", {{"name", "Over"}, {"move", "bottom"}});
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"Geo", "Base", "Over"}));
    EXPECT_EQ(listed, orvella::tiles::list_json(s, false));

    // Display settings travel in the address fragment and merge.
    run_ok(s, "map.setTiles",
           {{"name", "Geo"}, {"bands", json::array({3, 2, 1})}, {"range", json::array({0, 3000})}});
    // Returns a copy of the address, read anew at each call, because each setTiles below rewrites
    // it. Geo stands at index 0 since Over went to the bottom.
    const auto geo_url = [&] { return s.map().tiles[0].url; };
    auto [base, display] = orvella::tiles::address::split_fragment(geo_url());
    EXPECT_EQ(base, "https://g/a.tif");
    // Commands count bands from 1 and the address fragment counts from 0, so [3, 2, 1] is stored
    // as 2, 1, 0. A change to either side has to keep this shift by one.
    EXPECT_EQ(display.bands, (std::vector<std::uint16_t>{2, 1, 0}));
    ASSERT_TRUE(display.range.has_value());
    EXPECT_EQ(display.range->second, 3000.0f);
    // A null range clears it, whereas a field that isn't mentioned keeps its value: the bands set
    // one command earlier are still there afterwards, next to the new dequantize setting.
    run_ok(s, "map.setTiles", {{"name", "Geo"}, {"range", nullptr}, {"dequantize", "aef"}});
    display = orvella::tiles::address::split_fragment(geo_url()).second;
    EXPECT_EQ(display.bands, (std::vector<std::uint16_t>{2, 1, 0}));
    EXPECT_FALSE(display.range.has_value());
    EXPECT_TRUE(display.dequantize);
    // An empty array clears the bands and "none" the dequantizing. The range went in the step
    // before, so no setting is left and the fragment disappears, giving back the address as first
    // added.
    run_ok(s, "map.setTiles", {{"name", "Geo"}, {"bands", json::array()}, {"dequantize", "none"}});
    EXPECT_EQ(geo_url(), "https://g/a.tif");

    // The simple settings.
    run_ok(s, "map.setTiles",
           {{"name", "Base"},
            {"visible", false},
            {"opacity", 7},
            {"blend", "screen"},
            {"rename", "  " + std::string(130, 'n') + " "}});
    // Base is index 1 in Geo, Base, Over. An opacity of 7 is limited to 1. The new name is trimmed
    // first and then cut, so 130 letters between blanks become 120 letters without a leading
    // blank.
    const auto& b = s.map().tiles[1];
    EXPECT_FALSE(b.visible);
    EXPECT_FLOAT_EQ(b.opacity, 1.0f);
    EXPECT_EQ(b.blend, map::BlendMode::Screen);
    EXPECT_EQ(b.name, std::string(120, 'n'));
}

TEST(TileCommands, RemoveTiles) {
    Session s(Project::create("P"));
    // Removing without a target on an empty map is a success with an empty list, not an error.
    EXPECT_EQ(run_ok(s, "map.removeTiles", json::object()), (json{{"removed", json::array()}}));
    for (const char* n : {"A", "B", "C"}) {
        run_ok(s, "map.addTiles",
               {{"url", std::string("https://") + n + "/{z}/{x}/{y}.png"}, {"name", n}});
    }
    EXPECT_EQ(run_err(s, "map.removeTiles", {{"name", "Z"}}), "no tile layer 'Z'");
    // The name matches without regard to case, and the answer gives it as stored: "b" removes and
    // reports "B".
    EXPECT_EQ(run_ok(s, "map.removeTiles", {{"name", "b"}}), (json{{"removed", {"B"}}}));
    // Naming no target removes all that is left. The names come from the top down, so C, which was
    // added last, stands before A.
    EXPECT_EQ(run_ok(s, "map.removeTiles", json::object()), (json{{"removed", {"C", "A"}}}));
    EXPECT_TRUE(s.map().tiles.empty());
}

// The layers cover the possible answers: no extent known, an extent that can be shown, one that
// lies outside what the map can show, and one whose header has not been read yet.
TEST(TileCoverage, ZoomToTilesAnswers) {
    Session s(Project::create("P"));
    tests::TempDir dir;
    run_ok(s, "map.addTiles", {{"url", kXyz}, {"name", "Plain"}});
    run_ok(s, "map.addTiles",
           {{"url", "https://n/{z}/{x}/{y}.png"},
            {"name", "North"},
            {"bounds", json::array({0, 10, 20, 89})}});
    run_ok(s, "map.addTiles",
           {{"url", "https://p/{z}/{x}/{y}.png"},
            {"name", "Pole"},
            {"bounds", json::array({0, 86, 20, 90})}});
    // From a catalogue: no zoom asked, so its header is first asked for below.
    run_ok(s, "map.addTiles",
           {{"url", missing_archive(dir, "loading")}, {"name", "Arch"}, {"id", "cat-arch"}});

    EXPECT_EQ(run_err(s, "map.zoomToTiles", json::object()), "give the tile layer's name or index");
    EXPECT_EQ(run_err(s, "map.zoomToTiles", {{"name", "Plain"}}),
              "Plain: a Raster tiles (XYZ) doesn't say what it covers");
    EXPECT_EQ(run_err(s, "map.zoomToTiles", {{"name", "Pole"}}),
              "Pole: no usable geographic bounds are known");
    // A copy taken before any zoom succeeds. It serves twice: to show that the refused zoom to
    // Arch moved nothing, and as the starting camera for the expected view below.
    const auto before = s.map().camera;
    EXPECT_EQ(run_err(s, "map.zoomToTiles", {{"name", "Arch"}}),
              "Arch: still being read; try again in a moment");
    EXPECT_EQ(s.map().camera.center, before.center);

    // The layer's north of 89 degrees is cut to 85.06, near the limit of Web Mercator. Pole starts
    // at 86, so nothing of it remains after the same cut, and that is why it was refused above.
    const json out = run_ok(s, "map.zoomToTiles", {{"name", "North"}});
    EXPECT_EQ(out, (json{{"bounds", {0.0, 10.0, 20.0, 85.06}}}));
    // The expected view comes from the map's own zoom_to_extent and not from fixed numbers. The
    // copied map already holds the zoomed camera, so the earlier one is put back first to give
    // both runs the same start.
    map::Map expected = s.map();
    expected.camera = before;
    expected.zoom_to_extent(geom::Extent{0.0, 10.0, 20.0, 85.06}, s.export_size[0],
                            s.export_size[1]);
    EXPECT_EQ(s.map().camera.center, expected.camera.center);
    EXPECT_EQ(s.map().camera.res, expected.camera.res);

    // The failed header read is passed on as the cache's message.
    const auto failed =
        orvella::tiles::pmtiles::wait_for_header(missing_archive(dir, "loading"), 10s);
    ASSERT_FALSE(failed);
    // This call must come after the wait above. Asked sooner, the header could still be loading
    // and the answer would again be "still being read" instead of the reason for the failure.
    const std::string err = run_err(s, "map.zoomToTiles", {{"name", "Arch"}});
    EXPECT_NE(err.find("loading.pmtiles"), std::string::npos) << err;
    EXPECT_EQ(err.find("still being read"), std::string::npos) << err;
}

TEST(TileCoverage, FindEqualNearPrefersTheUpperOfTwo) {
    Session s(Project::create("P"));
    map::TileLayer record;
    record.name = "R";
    record.url = kXyz;
    map::TileLayer other = record;
    other.name = "X";
    auto& tiles = s.map_mut().first.tiles;
    // Equal layers sit at 1, 4 and 6. From 5 both 4 and 6 are one step away and the upper, 4,
    // wins. From 0 the search runs down to 1, and from 7 it steps back to 6.
    for (int i = 0; i < 8; ++i) tiles.push_back(i == 1 || i == 4 || i == 6 ? record : other);
    EXPECT_EQ(orvella::tiles::find_equal_near(s, record, 5), 4u);
    EXPECT_EQ(orvella::tiles::find_equal_near(s, record, 0), 1u);
    EXPECT_EQ(orvella::tiles::find_equal_near(s, record, 7), 6u);
    // Differs from the record in opacity alone, and yet nothing is found. The match is on the
    // layer's contents, not just on its address and name.
    map::TileLayer absent = record;
    absent.opacity = 0.5f;
    EXPECT_EQ(orvella::tiles::find_equal_near(s, absent, 5), std::nullopt);
}

// An archive of one PNG-typed tile whose header states the given bounds.
std::string write_archive(const tests::TempDir& dir, std::string_view stem, double w, double so,
                          double e, double n) {
    // One tile at zoom 0 spans the whole world, so a narrower extent can come only from the bounds
    // in the header. The returned path serves directly as the layer's address.
    pmtiles_fixture::Tiles tiles;
    tiles[{0, 0, 0}] = pmtiles_fixture::bytes_of("not really a png");
    pmtiles_fixture::Options o;
    o.tile_type = 2;
    o.min_lon = w;
    o.min_lat = so;
    o.max_lon = e;
    o.max_lat = n;
    const std::string path = dir.at(std::string(stem) + ".pmtiles");
    pmtiles_fixture::write(path, tiles, o);
    return path;
}

// A local header can be read within the add itself, so in these cases the camera is already final
// when the command returns and no zoom is left waiting.
TEST(TileCoverage, AddingALocalArchiveZoomsToItUnlessItIsTheWorld) {
    tests::TempDir dir;
    {
        Session s(Project::create("P"));
        const auto before = s.map().camera;
        run_ok(s, "map.addTiles", {{"url", write_archive(dir, "world", -180, -85.06, 180, 85.06)}});
        // An archive covering the whole world leaves the view where it was. Centre and resolution
        // are both compared, since a zoom out to the world could keep the centre and still change
        // the scale.
        EXPECT_FALSE(s.pending_tile_zoom.has_value());
        EXPECT_EQ(s.map().camera.center, before.center);
        EXPECT_EQ(s.map().camera.res, before.res);
    }
    {
        Session s(Project::create("P"));
        const auto before = s.map().camera;
        run_ok(s, "map.addTiles", {{"url", write_archive(dir, "swiss", 5.9, 45.8, 10.5, 47.8)}});
        EXPECT_FALSE(s.pending_tile_zoom.has_value());
        map::Map expected = s.map();
        // The copy is taken after the zoom, so the old camera is restored before the expected
        // extent is applied.
        expected.camera = before;
        expected.zoom_to_extent(geom::Extent{5.9, 45.8, 10.5, 47.8}, s.export_size[0],
                                s.export_size[1]);
        EXPECT_EQ(s.map().camera.center, expected.camera.center);
        EXPECT_EQ(s.map().camera.res, expected.camera.res);
        // A catalogue layer asks for no zoom.
        Session t(Project::create("P"));
        run_ok(t, "map.addTiles",
               {{"url", write_archive(dir, "cat", 5.9, 45.8, 10.5, 47.8)}, {"id", "cat"}});
        // The camera saved from the first session can be compared with this one because both
        // projects are new and start with the same view.
        EXPECT_EQ(t.map().camera.center, before.center);
    }
}

// A pending zoom holds the layer's address and the camera at the time of asking. It is carried out
// just while both still fit: the layer exists and the view hasn't moved since.
TEST(TileCoverage, PendingZoomWaitsAndIsDroppedWhenTheViewMoves) {
    tests::TempDir dir;
    Session s(Project::create("P"));
    const std::string url = missing_archive(dir, "later");
    // The id marks the layer as coming from a catalogue, so the add asks for no zoom and leaves
    // the archive unread. The pending zoom is then set by hand, with the header not yet known.
    run_ok(s, "map.addTiles", {{"url", url}, {"id", "c"}});
    // The first look at an archive nobody asked for yet always finds it loading.
    s.pending_tile_zoom = PendingTileZoom{url, CameraEntry::of(s.map().camera)};
    // A wait of zero looks once and returns. False with the zoom still pending means "not yet",
    // which differs from the false below, where the zoom has been given up.
    EXPECT_FALSE(s.settle_tile_zoom(0ns));
    ASSERT_TRUE(s.pending_tile_zoom.has_value());

    // The user pans before the header arrives: the next command drops the zoom.
    s.map_mut().first.camera.center[0] += 1000.0;
    const auto moved = s.map().camera;
    // Even a command that merely lists checks the pending zoom. The camera now differs from the
    // saved one by 1000 units, so the zoom is dropped and the user's own view stays.
    run_ok(s, "map.tiles", json::object());
    EXPECT_FALSE(s.pending_tile_zoom.has_value());
    EXPECT_EQ(s.map().camera.center, moved.center);

    // A pending zoom whose layer went is dropped too.
    s.pending_tile_zoom = PendingTileZoom{url + "x", CameraEntry::of(s.map().camera)};
    // No layer has the address with the added "x". The zoom is given up at once, because there is
    // nothing left whose header could arrive.
    EXPECT_FALSE(s.settle_tile_zoom(0ns));
    EXPECT_FALSE(s.pending_tile_zoom.has_value());
}

// Guards settings that outlive a single test. A test creates it before it sets its resolve
// overrides, and the destructor undoes them even when an ASSERT leaves the test early. Without it,
// a later test would meet redirected host names or cached answers from a server that is gone.
struct StyleSeams {
    tests::NoProxies no_proxies;
    StyleSeams() { orvella::tiles::cache::testing::reset(); }
    ~StyleSeams() {
        orvella::tiles::fetch::testing::set_resolve_overrides({});
        orvella::tiles::fetch::testing::set_loopback_public(false);
        orvella::tiles::cache::testing::reset();
        orvella::tiles::tile_source::clear_cache();
    }
};

// Three styles go through the same path: add with view set, then let settle_tile_zoom wait up to
// 20 seconds. They end with the view kept, the view moved, and an error in the log.
TEST(TileCoverage, StyleViewSettlesTheZoom) {
    StyleSeams seams;
    tests::LoopbackServer server;
    // Written as host:port:address, which sends requests for styles.test at the server's own port
    // to 127.0.0.1. The port is known once the server exists, so the override can't be set
    // earlier.
    orvella::tiles::fetch::testing::set_resolve_overrides(
        {"styles.test:" + std::to_string(server.port()) + ":127.0.0.1"});
    orvella::tiles::fetch::testing::set_loopback_public(true);
    server.serve_text("/plain.json", R"({"version": 8, "sources": {}, "layers": []})");
    server.serve_text(
        "/placed.json",
        R"({"version": 8, "center": [8.5, 47.4], "zoom": 6, "bearing": 30, "sources": {}, "layers": []})");

    {
        // Without centre, zoom, bearing or pitch the zoom ends, the view stays.
        Session s(Project::create("P"));
        const auto before = s.map().camera;
        run_ok(s, "map.addTiles",
               {{"url", server.url_as("styles.test", "/plain.json")},
                {"kind", "style"},
                {"view", true}});
        // The return value is left unchecked, since the point is how things stand afterwards:
        // nothing pending and an unmoved centre.
        s.settle_tile_zoom(20s);
        EXPECT_FALSE(s.pending_tile_zoom.has_value());
        EXPECT_EQ(s.map().camera.center, before.center);
    }
    {
        Session s(Project::create("P"));
        run_ok(s, "map.addTiles",
               {{"url", server.url_as("styles.test", "/placed.json")},
                {"kind", "style"},
                {"view", true}});
        // The style may already have been read during the add. Then nothing is pending and
        // settle_tile_zoom has no view to apply, so a false is accepted as long as no zoom is
        // waiting. The checks below decide whether the view is right.
        EXPECT_TRUE(s.settle_tile_zoom(20s) || !s.pending_tile_zoom.has_value());
        EXPECT_FALSE(s.pending_tile_zoom.has_value());
        // MapLibre zooms count from a world 512 pixels wide, which is 78271.517 metres a pixel at
        // zoom 0. Each level halves that, so zoom 6 divides by 64 and gives about 1222.99.
        EXPECT_NEAR(s.map().camera.res, 78271.51696402048 / 64.0, 1e-6);
        EXPECT_NEAR(s.map().camera.bearing, 30.0, 1e-9);
        // The camera's centre is in projected units, so it is turned back to degrees for the
        // comparison. The small tolerance takes up the rounding of going there and back.
        const auto c = s.map().center_lon_lat();
        EXPECT_NEAR(c.x, 8.5, 1e-6);
        EXPECT_NEAR(c.y, 47.4, 1e-6);
    }
    {
        // A style that cannot be read logs one error and ends the zoom; the
        // address's secrets stay out of it.
        Session s(Project::create("P"));
        const std::string url =
            server.url_as("styles.test", "/missing.json?access_token=SECRETVALUE");
        run_ok(s, "map.addTiles", {{"url", url}, {"kind", "style"}, {"view", true}});
        // Taken after the add, so that entries the add itself may have written are not counted as
        // errors of the settling.
        const auto noted = s.log.count;
        EXPECT_FALSE(s.settle_tile_zoom(20s));
        EXPECT_FALSE(s.pending_tile_zoom.has_value());
        const auto entries = s.entries_since(noted);
        // Stops the test when the count is wrong, because the lines below read entries[0]. Exactly
        // one entry also shows that the failure isn't reported twice.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, MessageLevel::Error);
        EXPECT_TRUE(entries[0].text.starts_with(sources::redact_address(url) + ": "))
            << entries[0].text;
        EXPECT_EQ(entries[0].text.find("SECRETVALUE"), std::string::npos) << entries[0].text;
    }
}

// A body can be chosen by name, which brings a default basemap, or by a basemap, which implies its
// body. The refusals cover input that names neither, names two that disagree, or names something
// unknown.
TEST(PlanetaryBodies, SwitchingBodies) {
    {
        Session s(Project::create("P"));
        // The name is trimmed and ignores case, and the answer gives back the plain id "moon".
        // With no basemap named, one is chosen and added as a layer.
        const json out = run_ok(s, "map.body", {{"name", " MOON "}});
        EXPECT_EQ(out, (json{{"body", "moon"},
                             {"name", "Moon"},
                             {"meanRadius", 1737400.0},
                             {"basemap", "planet-moon-hillshaded-albedo"}}));
        ASSERT_EQ(s.map().tiles.size(), 1u);
        const auto& t = s.map().tiles[0];
        EXPECT_EQ(t.name, "Moon · Hillshaded Albedo");
        EXPECT_TRUE(t.tms);
        EXPECT_EQ(t.max_zoom, 6);
        EXPECT_EQ(s.map().body, "moon");
    }
    {
        Session s(Project::create("P"));
        // The basemap alone is enough to switch to Mars. It is given without its "planet-" prefix,
        // and the layer still gets the full id; the Io case below shows that the full form is
        // understood too.
        const json out = run_ok(s, "map.body", {{"basemap", "mars-mola-gray"}});
        EXPECT_EQ(out["body"], "mars");
        EXPECT_EQ(s.map().tiles.at(0).id, "planet-mars-mola-gray");
        EXPECT_EQ(s.map().tiles.at(0).max_zoom, 9);
    }
    struct Case {
        json params;
        std::string error;
    };
    // The order is part of the error text, and the positions checked in BasemapsLeaveAndStay fit
    // it: Earth at 0 and Mars at 2 in the list from map.bodies.
    const std::string ids =
        "earth, moon, mars, callisto, charon, europa, ganymede, io, mercury, pluto, titan, venus";
    // A basemap of false means "none", so alone it names no body. Earth's own "usgs-imagery" isn't
    // accepted as a planetary basemap. "pluto!" and "earthearthearthe" both begin with a real
    // body's name, which shows that the whole name must match and not just its start.
    const std::vector<Case> refusals = {
        {json::array(), "name or basemap is required"},
        {json::object(), "name or basemap is required"},
        {json{{"basemap", false}}, "name or basemap is required"},
        {json{{"name", "venus"}, {"basemap", "planet-io-galileo-color"}},
         "'planet-io-galileo-color' is a basemap of Io, not Venus"},
        {json{{"basemap", "usgs-imagery"}},
         "no planetary basemap 'usgs-imagery' (map.bodies lists them)"},
        {json{{"name", "pluto!"}}, "unknown body 'pluto!' (" + ids + ")"},
        {json{{"name", "earthearthearthe"}}, "unknown body 'earthearthearthe' (" + ids + ")"},
    };
    for (const auto& c : refusals) {
        Session s(Project::create("P"));
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(run_err(s, "map.body", c.params), c.error);
        EXPECT_EQ(s.map().body, "earth");
    }
}

// Whether a layer outlives a switch depends on its sort. Overlays stay, web basemaps stay when no
// new basemap is asked for, and another body's planetary basemap goes in either case.
TEST(PlanetaryBodies, BasemapsLeaveAndStay) {
    Session s(Project::create("P"));
    const json earth = run_ok(s, "map.body", {{"name", "earth"}});
    EXPECT_EQ(earth["basemap"], "usgs-imagery");
    EXPECT_EQ(s.map().tiles.at(0).url,
              "https://basemap.nationalmap.gov/arcgis/rest/services/USGSImageryOnly/MapServer/tile/"
              "{z}/{y}/{x}");
    // basemap false keeps the web basemaps.
    run_ok(s, "map.body", {{"name", "moon"}, {"basemap", false}});
    // The body is the Moon now, yet Earth's imagery is still listed: it counts as a web basemap,
    // and basemap false leaves those alone.
    EXPECT_EQ(tile_names(s), std::vector<std::string>{"Earth · USGS Imagery"});
    // A basemap replaces them.
    run_ok(s, "map.body", {{"name", "moon"}});
    EXPECT_EQ(tile_names(s), std::vector<std::string>{"Moon · Hillshaded Albedo"});
    run_ok(s, "map.addTiles", {{"url", kXyz}, {"name", "Web"}});
    run_ok(s, "map.addTiles",
           {{"url", "https://o/{z}/{x}/{y}.png"}, {"name", "Over"}, {"overlay", true}});
    // Before this call the list is Over, Web and the Moon's basemap. The last belongs to a body
    // that is being left and goes, even though no new basemap takes its place, and the answer
    // reports a null basemap.
    const json out = run_ok(s, "map.body", {{"name", "mars"}, {"basemap", false}});
    EXPECT_TRUE(out["basemap"].is_null());
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"Over", "Web"}));
    EXPECT_EQ(s.map().body, "mars");

    const json bodies = run_ok(s, "map.bodies", json::object());
    EXPECT_EQ(bodies["body"], "mars");
    ASSERT_EQ(bodies["bodies"].size(), 12u);
    // Earth has no planetary basemaps in this list, although switching to it adds the USGS
    // imagery. An empty array stands here, so a reader of the list can loop over it without a
    // special case.
    EXPECT_EQ(bodies["bodies"][0]["basemaps"], json::array());
    EXPECT_EQ(bodies["bodies"][2]["id"], "mars");
    EXPECT_EQ(bodies["bodies"][2]["basemaps"].size(), 6u);
    EXPECT_NEAR(bodies["bodies"][0]["meanRadius"].get<double>(), 6371008.771, 1e-3);
    EXPECT_EQ(bodies["bodies"][0]["equatorialRadius"], 6378137.0);

    // With 32 overlays, a body switch with a basemap fails and changes nothing.
    Session full(Project::create("P"));
    // Overlays, because a basemap would replace base layers and so make its own room. Thirty-two
    // overlays all stay, and the basemap would be the 33rd layer.
    for (int i = 0; i < 32; ++i) {
        run_ok(full, "map.addTiles",
               {{"url", "https://o" + std::to_string(i) + "/{z}/{x}/{y}.png"}, {"overlay", true}});
    }
    EXPECT_EQ(run_err(full, "map.body", {{"name", "moon"}}), "a map holds at most 32 tile layers");
    // The limit has to be checked before the body is changed. Otherwise the refused command would
    // leave the map on the Moon without a basemap.
    EXPECT_EQ(full.map().body, "earth");
}

TEST(TileCommands, AddingAnMbtilesFileOpensItFirst) {
    tests::TempDir dir;
    Session s(Project::create("P"));
    // A file with the right ending whose content is a single letter. The opening has to fail
    // before anything is added, so both the tile list and the ordinary layer list are checked for
    // leftovers.
    const std::string bogus = dir.put("t.mbtiles", "x").string();
    const std::string err = run_err(s, "layer.addData", {{"path", bogus}});
    EXPECT_TRUE(err.starts_with(bogus)) << err;
    EXPECT_NE(err.find("MBTiles"), std::string::npos) << err;
    EXPECT_TRUE(s.map().tiles.empty());
    EXPECT_TRUE(s.map().layers.empty());

    const auto create = tests::gdal_program("gdal_create");
    const auto translate = tests::gdal_program("gdal_translate");
    // Skipping this late lets the refusal above run on machines without GDAL. The rest needs a
    // real archive, which is made with its programs.
    if (!create || !translate) GTEST_SKIP() << "gdal-bin is not installed";
    const std::string solid = dir.at("solid.tif");
    // The corners are the edges of the Web Mercator square, so the 256 by 256 picture fits the
    // single tile of zoom 0 and the conversion below has little to do.
    ASSERT_TRUE(
        tests::run_program(*create, {"-of", "GTiff", "-outsize", "256", "256", "-bands", "3",
                                     "-burn", "9", "-a_srs", "EPSG:3857", "-a_ullr", "-20037508.34",
                                     "20037508.34", "20037508.34", "-20037508.34", solid})
            .exited);
    const std::string archive = dir.at("world.mbtiles");
    ASSERT_TRUE(tests::run_program(*translate, {"-q", "-of", "MBTILES", solid, archive}).exited);
    // The general command for adding data recognises the archive and makes a tile layer of it. The
    // answer has the same shape as that of map.addTiles, and the file's path becomes the layer's
    // address.
    const json out = run_ok(s, "layer.addData", {{"path", archive}, {"name", "World"}});
    EXPECT_EQ(out, (json{{"name", "World"}, {"kind", "mbtiles"}, {"index", 0}}));
    ASSERT_EQ(s.map().tiles.size(), 1u);
    EXPECT_EQ(s.map().tiles[0].url, archive);
    EXPECT_EQ(s.map().tiles[0].kind, map::TileKind::Mbtiles);
}

TEST(TileCoverage, ExportWaitsForAPendingZoom) {
    tests::TempDir dir;
    Session s(Project::create("P"));
    const std::string url = write_archive(dir, "export", 5.9, 45.8, 10.5, 47.8);
    // From a catalogue, so that nothing has read the header yet.
    run_ok(s, "map.addTiles", {{"url", url}, {"id", "c"}});
    const auto before = s.map().camera;
    // Set by hand because a catalogue layer asks for no zoom. The saved camera must equal the
    // current one, or the export would find the view moved and drop the zoom.
    s.pending_tile_zoom = PendingTileZoom{url, CameraEntry::of(before)};
    run_ok(s, "share.exportMap", {{"path", dir.at("out.png")}, {"width", 200}, {"height", 100}});
    EXPECT_FALSE(s.pending_tile_zoom.has_value());
    map::Map expected = s.map();
    // The export has already moved the session's camera, so the expected map is set back to the
    // view from before and zoomed on its own.
    expected.camera = before;
    expected.zoom_to_extent(geom::Extent{5.9, 45.8, 10.5, 47.8}, s.export_size[0],
                            s.export_size[1]);
    EXPECT_EQ(s.map().camera.center, expected.camera.center);
}

TEST(TileCommands, DatedAddressWithAStartGetsTheUnitOfItsPlaceholders) {
    Session s(Project::create("P"));
    // A new project has no slider, so the one checked below must have been made by the add.
    ASSERT_FALSE(s.map().time.has_value());
    // The slider is set through time.set; this runs once that command is there.
    if (const auto probe = s.run("time.set", json::object());
        !probe && probe.error() == "unknown command 'time.set'") {
        GTEST_SKIP() << "time.set is not built yet";
    }
    const std::string templ = "https://h/{YYYY}/{z}/{x}/{y}.png";
    // Without a start this address would be refused, as in AddTilesRefusals. The start and end
    // create the slider, and the finest placeholder, here the year, sets its unit, so that a step
    // changes the address.
    const json out =
        run_ok(s, "map.addTiles", {{"url", templ}, {"start", "2019-01-01"}, {"end", "2023-01-01"}});
    ASSERT_TRUE(s.map().time.has_value());
    EXPECT_EQ(s.map().time->unit, map::TimeUnit::Year);
    const double current = s.map().time->current;
    const std::string filled = data::format_date_with(templ, current);
    EXPECT_EQ(filled.find('{'), std::string::npos) << filled;
    EXPECT_EQ(out["url"], filled);
    ASSERT_EQ(s.map().tiles.size(), 1u);
    EXPECT_EQ(s.map().tiles[0].url, filled);
    EXPECT_EQ(s.map().tiles[0].time_url, templ);
}

// Display settings of a dated GeoTIFF layer go into its template too, so the
// next date filled keeps them.
TEST(TileCommands, SetTilesDisplayReachesTheDatedTemplate) {
    Session s(Project::create("P"));
    // Put on the map directly, so the dated address below is accepted without a start and the test
    // doesn't need time.set.
    s.map_mut().first.time = map::TimeSlider::for_span(data::civil_to_ms(2019, 1, 1, 0, 0, 0),
                                                       data::civil_to_ms(2023, 1, 1, 0, 0, 0));
    const std::string templ = "https://g/{YYYY}/a.tif";
    run_ok(s, "map.addTiles", {{"url", templ}, {"kind", "cog"}, {"name", "Geo"}});
    ASSERT_EQ(s.map().tiles.size(), 1u);
    ASSERT_TRUE(s.map().tiles[0].time_url.has_value());
    run_ok(s, "map.setTiles",
           {{"name", "Geo"}, {"bands", json::array({2})}, {"range", json::array({1, 9})}});
    const auto& layer = s.map().tiles[0];
    // The filled address and its template must carry the same settings. Were the template left
    // out, the next date would be filled from an address without a fragment and the bands and
    // range would be lost. Band 2 is stored as 1, counted from 0.
    for (const std::string& address : {layer.url, *layer.time_url}) {
        SCOPED_TRACE(address);
        const auto [base, display] = orvella::tiles::address::split_fragment(address);
        EXPECT_EQ(display.bands, (std::vector<std::uint16_t>{1}));
        ASSERT_TRUE(display.range.has_value());
        EXPECT_EQ(display.range->first, 1.0f);
        EXPECT_EQ(display.range->second, 9.0f);
    }
    // Apart from the fragment the template is unchanged, with {YYYY} still in it. Writing the
    // filled address back by mistake would fix the layer to one year.
    EXPECT_EQ(orvella::tiles::address::split_fragment(*layer.time_url).first, templ);
}

TEST(TileCommands, SetTilesRefusesBandsTheGeotiffLacks) {
    if (!tests::gdal_program("gdal_create") || !tests::gdal_program("gdal_translate")) {
        GTEST_SKIP() << "gdal-bin is not installed";
    }
    // Created before the server, so it is destroyed after it: the server stops first, and then the
    // overrides and caches are cleared.
    StyleSeams seams;
    tests::TempDir dir;
    const std::string plain = dir.at("plain.tif");
    // Three bands is the number the refusals below depend on. The picture is small, 64 by 64
    // pixels over one degree, since the test needs its band count and not its contents.
    ASSERT_TRUE(
        tests::run_program(*tests::gdal_program("gdal_create"),
                           {"-of", "GTiff", "-outsize", "64", "64", "-bands", "3", "-burn", "7",
                            "-a_srs", "EPSG:4326", "-a_ullr", "5", "48", "6", "47", plain})
            .exited);
    const std::string cog = dir.at("three.tif");
    ASSERT_EQ(tests::gdal_translate({"-of", "COG", plain, cog}), "");
    tests::LoopbackServer server;
    orvella::tiles::fetch::testing::set_resolve_overrides(
        {"cogs.test:" + std::to_string(server.port()) + ":127.0.0.1"});
    orvella::tiles::fetch::testing::set_loopback_public(true);
    server.serve_bytes("/three.tif", tests::TempDir::read(cog));
    const std::string url = server.url_as("cogs.test", "/three.tif");

    Session s(Project::create("P"));
    run_ok(s, "map.addTiles", {{"url", url}, {"kind", "cog"}, {"name", "Geo"}});
    // Opening the file puts its description in the cache, which is where its band count can be
    // known from. The address in SetTilesEdgeCases was never opened like this, and bands are
    // accepted there without a count to hold them against.
    const auto opened = orvella::tiles::cog::open_remote(url);
    ASSERT_TRUE(opened) << opened.error();
    // Makes sure the description really is cached. If it weren't, the refusals below would fail
    // for a reason that has nothing to do with bands.
    ASSERT_TRUE(std::holds_alternative<orvella::tiles::cog::SharedFile>(
        orvella::tiles::cog::cached_info(url)));
    // The message gives the band as the user typed it, counted from 1, and not the number stored
    // in the address.
    EXPECT_EQ(run_err(s, "map.setTiles", {{"name", "Geo"}, {"bands", json::array({4})}}),
              "the GeoTIFF has 3 bands, not 4");
    EXPECT_EQ(run_err(s, "map.setTiles", {{"name", "Geo"}, {"bands", json::array({1, 2, 4})}}),
              "the GeoTIFF has 3 bands, not 4");
    // Neither refusal may leave a fragment behind. In the second one bands 1 and 2 exist and 4
    // doesn't, and the whole request is turned down, not just the bad part.
    EXPECT_EQ(s.map().tiles[0].url, url);
    // Band 3 is the highest that exists and has to pass. A check that mixed up counting from 0
    // with counting from 1 would show here.
    run_ok(s, "map.setTiles", {{"name", "Geo"}, {"bands", json::array({3, 2, 1})}});
    EXPECT_EQ(orvella::tiles::address::split_fragment(s.map().tiles[0].url).second.bands,
              (std::vector<std::uint16_t>{2, 1, 0}));
}

TEST(PlanetaryBodies, MarsWithoutABasemapKeepsItsOwnBasemaps) {
    Session s(Project::create("P"));
    run_ok(s, "map.body", {{"basemap", "mars-mola-gray"}});
    ASSERT_EQ(s.map().tiles.size(), 1u);
    const std::string mars_name = s.map().tiles[0].name;
    // Another body's planetary basemap left in the list.
    map::TileLayer moon = s.map().tiles[0];
    moon.id = "planet-moon-hillshaded-albedo";
    moon.name = "Moon · Hillshaded Albedo";
    moon.url = "https://moon.example/{z}/{x}/{y}.png";
    s.map_mut().first.tiles.push_back(moon);
    run_ok(s, "map.addTiles", {{"url", kXyz}, {"name", "Web"}});
    // The map is on Mars already, so this changes no body but still clears up. From Web, Mars and
    // Moon just the Moon layer goes: Mars's own basemap stays, although basemap false asks for
    // none to be added.
    const json out = run_ok(s, "map.body", {{"name", "mars"}, {"basemap", false}});
    EXPECT_TRUE(out["basemap"].is_null());
    EXPECT_EQ(tile_names(s), (std::vector<std::string>{"Web", mars_name}));
    EXPECT_EQ(s.map().body, "mars");
}

// A present "index" that is not a usable number names no layer: removing
// with it fails and keeps every layer (falling through to "no target" would
// remove them all on a typo).
// Opacities beyond the float range are clamped before they are narrowed.
TEST(TileCommands, AddTilesOpacityBeyondTheFloatRange) {
    Session s(Project::create("P"));
    // The largest float is about 3.4e38, so 1e39 can't be converted and has to be limited to the
    // range 0 to 1 while it is still a double. 0.25 is exact in both types, which lets the test
    // compare with EXPECT_EQ.
    const std::vector<std::pair<double, float>> cases = {
        {1e39, 1.0f}, {-1e39, 0.0f}, {0.25, 0.25f}};
    for (const auto& [given, kept] : cases) {
        SCOPED_TRACE(given);
        // Address and name are the same in each round, so each add replaces the one before and the
        // list stays at one layer.
        run_ok(s, "map.addTiles", {{"url", kXyz}, {"name", "Web"}, {"opacity", given}});
        ASSERT_EQ(s.map().tiles.size(), 1u);
        EXPECT_EQ(s.map().tiles[0].opacity, kept);
    }
}

TEST(TileCommands, UnreadableIndexNamesNoLayer) {
    Session s(Project::create("P"));
    for (const char* n : {"A", "B"}) {
        run_ok(s, "map.addTiles",
               {{"url", std::string("https://") + n + "/{z}/{x}/{y}.png"}, {"name", n}});
    }
    // None of these can be read as a number, unlike the text "1", which TargetIndexRules accepts.
    // Null is included because it is easily taken for a missing index.
    for (const json& index : {json(nullptr), json("abc"), json(true)}) {
        SCOPED_TRACE(index.dump());
        // The name "A" would find a layer, but a present index comes first and its failure is
        // final. Falling back to the name would remove a layer the caller may not have meant.
        EXPECT_EQ(run_err(s, "map.removeTiles", {{"index", index}, {"name", "A"}}),
                  "no tile layer at that index");
        EXPECT_EQ(run_err(s, "map.removeTiles", {{"index", index}}), "no tile layer at that index");
        EXPECT_EQ(tile_names(s), (std::vector<std::string>{"B", "A"}));
    }
}

}  // namespace tiles_cmd_test_h6
}  // namespace orvella::engine
