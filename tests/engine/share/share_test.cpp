// The share driver, its updates, data stores, uploads and the jobs list, run
// as a user runs them: through Session::run on the World Atlas sample.
#include "engine/share/share.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "engine/catalog.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "engine/share/share_runs.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"
#include "map/worldview.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace share_driver_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Each call builds a fresh session over its own copy of the sample, so item ids start at 1 again
// and edits to `s->project` in one test don't reach the next. The tests below count on the map
// "World" and its layers Countries and Cities.
std::unique_ptr<Session> sd_session() {
    return std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
}

using share_runs::run_err;
using share_runs::run_ok;

// Compares whole entries, not parts of them, so a logged message must match to the last character,
// with its names, paths and counts. It asks for entries from position 0, so a text logged earlier
// in the session counts too.
bool sd_logged(const Session& s, std::string_view text) {
    for (const auto& e : s.entries_since(0)) {
        if (e.text == text) return true;
    }
    return false;
}

// Saves the session's project and opens it again, as a later run would.
void sd_reopen(Session& s, const tests::TempDir& dir) {
    const std::string path = dir.at("again.ovra");
    // The save has to come before the open, as the open replaces the project with what the file
    // holds. Both go through run_ok, so a failure in either is reported here and not as a puzzling
    // result later on.
    run_ok(s, "project.save", {{"path", path}});
    run_ok(s, "project.open", {{"path", path}});
}

TEST(ShareTexts, FileStemsAndEscapes) {
    // Each character that can't stay becomes one underscore, with no merging: the space, ampersand
    // and space in "Roads & Rivers" give three, and "../../x" gives six, so a name can't climb out
    // of its folder. Letters beyond ASCII stay. Only an empty name falls back to "shared"; "%%"
    // still yields two underscores.
    const std::vector<std::pair<std::string, std::string>> stems = {
        {"Roads & Rivers 2024", "Roads___Rivers_2024"},
        {"World Map", "World_Map"},
        {"", "shared"},
        {"%%", "__"},
        {"Straßen & Wege", "Straßen___Wege"},
        {"a-b_c", "a-b_c"},
        {"../../x", "______x"},
        {std::string(150, 'n'), std::string(100, 'n')},
    };
    for (const auto& [name, stem] : stems) EXPECT_EQ(sharing::file_stem(name), stem) << name;

    // An ampersand is escaped even where it already begins an entity, so "&lt;" becomes "&amp;lt;"
    // and shows as typed. Escaping the same text twice therefore changes it twice. Apostrophes
    // pass through, so the result suits text and double-quoted attributes, not single-quoted ones.
    EXPECT_EQ(sharing::html_escape("&lt; 'a' \"b\" <c>"), "&amp;lt; 'a' &quot;b&quot; &lt;c&gt;");
    // The value is dumped as JSON, then the sequences that matter to an HTML parser inside a
    // script are broken with a backslash. A script string reads `\/` and `\!` as the plain
    // characters, so the text itself is unchanged. `\!` is no JSON escape, though, so the result
    // is script source rather than JSON.
    EXPECT_EQ(sharing::script_json(json("</script><!-- x")), R"("<\/script><\!-- x")");
    // A lone 0xFF byte isn't UTF-8 and can't be dumped as JSON. The answer is then an empty
    // string, not an exception, so callers must treat empty as failure.
    EXPECT_EQ(sharing::script_json(json(std::string("\xff", 1))), "");
    // Only `</` and the full `<!--` are touched: in `<</b` the second bracket gets the backslash,
    // while `<!-x` and the bracket at the end stay as they are.
    EXPECT_EQ(sharing::script_safe("a<</b<!-x<!--<"), R"(a<<\/b<!-x<\!--<)");
    EXPECT_EQ(sharing::script_safe("[1,\"<b>\"]"), "[1,\"<b>\"]");
}

TEST(ShareCatalog, RowsOfTheFamily) {
    const auto rows = sharing::commands();
    // This stops the test on a mismatch, as the loop below indexes `ids` by the row number. A new
    // command needs its id put in the list at the same place and the count raised.
    ASSERT_EQ(rows.size(), 17u);
    const std::vector<std::string_view> ids = {
        "share.webMap",         "share.webLayer",     "share.webStyle",         "share.locator",
        "share.geodataService", "share.webTool",      "share.webScene",         "share.linkChart",
        "share.jobs",           "share.saveWebMap",   "share.replaceWebLayer",  "share.dataStore",
        "share.upload",         "share.saveWebScene", "share.saveWebLinkChart", "locator.find",
        "model.import"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, ids[i]);
        EXPECT_TRUE(rows[i].shortcut.empty());
        // Listing the jobs is the one command marked as changing nothing. share.dataStore counts
        // as mutating even though it merely lists the stores when called without parameters.
        EXPECT_EQ(rows[i].mutating, rows[i].id != "share.jobs") << rows[i].id;
    }
    // Rows 3 and 5 are share.locator and share.webTool, by the order checked in the loop above.
    EXPECT_NE(rows[3].params.find("*.ovraloc"), std::string_view::npos);
    EXPECT_NE(rows[5].params.find("*.ovratool"), std::string_view::npos);

    auto s = sd_session();
    for (const std::string_view id : {"share.saveWebMap", "share.replaceWebLayer"}) {
        const std::string label = id == "share.saveWebMap" ? "Save Web Map" : "Replace Web Layer";
        // With nothing shared at all, the updates ask for a first share. Once items of other kinds
        // exist the answer is a different one, "no shared web layer to update", as ShareUpdate
        // checks below.
        EXPECT_EQ(run_err(*s, id, json::object()),
                  label + ": share something first (Publish › Share As)");
    }
    // Both lists are present and empty in a new project, so a reader of the result can loop over
    // them without testing for missing keys.
    EXPECT_EQ(run_ok(*s, "share.jobs", json::object()),
              json({{"items", json::array()}, {"stores", json::array()}}));
}

TEST(ShareDriver, PathsItemsAndClashes) {
    tests::TempDir dir;
    auto s = sd_session();
    const std::string style = dir.at("countries.json");
    const json first = run_ok(*s, "share.webStyle", {{"layer", "Countries"}, {"path", style}});
    ASSERT_TRUE(fs::exists(style));
    EXPECT_EQ(first["item"], 1);
    EXPECT_EQ(first["path"], style);
    EXPECT_EQ(first["bytes"], fs::file_size(style));
    EXPECT_TRUE(sd_logged(*s, "Shared Countries to " + style));
    // A copy, not a reference: the item is renewed in place further down, and its first `created`
    // and `updated` values are needed for the comparison.
    const SharedItem made = s->project.shared.at(0);
    // An item shared in this session may be updated. One read back from a project file may not,
    // until it is shared again.
    EXPECT_TRUE(made.writable);
    EXPECT_EQ(made.kind, "webStyle");
    EXPECT_EQ(made.source, "Countries");

    // The same kind to the same path renews the one item.
    const json again = run_ok(*s, "share.webStyle", {{"layer", "Cities"}, {"path", style}});
    // An item is matched by its kind and path, not by its source. Sharing Cities over the
    // Countries style therefore keeps id 1 and the creation time, while the name and update time
    // move on.
    ASSERT_EQ(s->project.shared.size(), 1u);
    EXPECT_EQ(again["item"], 1);
    EXPECT_EQ(s->project.shared[0].created, made.created);
    // Not strictly greater, because both shares can happen so close together that they carry the
    // same time.
    EXPECT_GE(s->project.shared[0].updated, made.updated);
    EXPECT_EQ(s->project.shared[0].name, "Cities");

    // Another kind to that path is refused before anything is written.
    const auto before = tests::TempDir::read(style);
    // The message gives the item's current name, Cities, since the renewal above replaced
    // Countries.
    EXPECT_EQ(run_err(*s, "share.webMap", {{"path", style}}),
              style + " already holds the shared webStyle 'Cities'; choose another name or path");
    // Equal contents show that the clash is found before the file is opened for writing; a later
    // check would have left a web page where the style was.
    EXPECT_EQ(tests::TempDir::read(style), before);

    // A failed write names the path and changes nothing.
    const std::string nowhere = dir.at("missing/folder/x.json");
    const std::string failed =
        run_err(*s, "share.webStyle", {{"layer", "Countries"}, {"path", nowhere}});
    // `rfind` with position 0 tests for a prefix. What follows the path is the system's own
    // reason, so it is left open here.
    EXPECT_EQ(failed.rfind(nowhere + ": ", 0), 0u) << failed;
    EXPECT_EQ(s->project.shared.size(), 1u);

    // Ids continue after the highest; the 1001st item pushes out the oldest.
    s->project.shared = {SharedItem{5, "webStyle", "a", "a", "/a", 1, 1, 1, true},
                         SharedItem{9, "webStyle", "b", "b", "/b", 1, 1, 1, true}};
    EXPECT_EQ(
        run_ok(*s, "share.webStyle", {{"layer", "Countries"}, {"path", dir.at("c.json")}})["item"],
        10);
    s->project.shared.clear();
    // The paths all differ, and none is the path shared next, so that share has to add an item and
    // can't renew one.
    for (std::uint32_t i = 1; i <= 1000; ++i) {
        s->project.shared.push_back(
            SharedItem{i, "webStyle", "x", "x", "/x" + std::to_string(i), 1, 1, 1, true});
    }
    EXPECT_EQ(
        run_ok(*s, "share.webStyle", {{"layer", "Countries"}, {"path", dir.at("d.json")}})["item"],
        1001);
    ASSERT_EQ(s->project.shared.size(), 1000u);
    // Id 1 stood at the front and is gone, so the list runs from oldest to newest and holds at
    // most 1000 items. Ids aren't reused: the new item took 1001.
    EXPECT_EQ(s->project.shared.front().id, 2u);
}

TEST(ShareDriver, DataStoresReceiveSharesByStem) {
    tests::TempDir dir;
    auto s = sd_session();
    EXPECT_EQ(run_err(*s, "share.webStyle", {{"layer", "Countries"}}),
              "pass a path, or register a data store (Publish › Manage › Data Stores)");
    fs::create_directories(dir.dir / "out");
    run_ok(*s, "share.dataStore", {{"name", "Out"}, {"path", dir.at("out")}});
    // A store named in the call must exist. The share doesn't fall back to Out, though it is the
    // one store registered.
    EXPECT_EQ(run_err(*s, "share.webStyle", {{"layer", "Countries"}, {"store", "Elsewhere"}}),
              "no data store 'Elsewhere'");

    s->project.maps[0].name = "World Map";
    const json r = run_ok(*s, "share.webStyle", {{"layer", "Countries"}});
    // With neither path nor store given, the file goes to the registered store. Its name comes
    // from the layer, not from the map, which was just renamed to show the difference.
    EXPECT_EQ(r["path"], (dir.dir / "out" / "Countries.json").string());
    s->project.maps[0].layers[0].name = "%%";
    // The layer is passed by its number this time, since a number is taken as a layer id and a
    // text as a name.
    const json shared = run_ok(*s, "share.webStyle", {{"layer", s->project.maps[0].layers[0].id}});
    EXPECT_EQ(shared["path"], (dir.dir / "out" / "__.json").string());

    // A store read with the project receives nothing until registered again.
    sd_reopen(*s, dir);
    ASSERT_EQ(s->project.data_stores.size(), 1u);
    EXPECT_FALSE(s->project.data_stores[0].registered);
    EXPECT_EQ(run_err(*s, "share.webStyle", {{"layer", "Countries"}}),
              "the data store 'Out' came with the opened project; register it again (Publish › "
              "Manage › Data Stores) to write to " +
                  dir.at("out"));
    // Stores are matched without regard to case, so "out" renews the entry "Out" instead of adding
    // a second one. This works because the entry is unregistered; a name in use by a registered
    // store is refused, as ShareStores checks.
    run_ok(*s, "share.dataStore", {{"name", "out"}, {"path", dir.at("out")}});
    EXPECT_EQ(s->project.data_stores.size(), 1u);
    EXPECT_TRUE(s->project.data_stores[0].registered);
    run_ok(*s, "share.webStyle", {{"layer", "Countries"}});
}

TEST(ShareUpdate, FindsItemsOfItsKind) {
    tests::TempDir dir;
    auto s = sd_session();
    for (const char* name : {"one.json", "two.json", "three.json"}) {
        run_ok(*s, "share.webStyle", {{"layer", "Countries"}, {"path", dir.at(name)}});
    }
    // No web layer yet: the update finds nothing of its kind.
    EXPECT_EQ(run_err(*s, "share.replaceWebLayer", json::object()),
              "no shared web layer to update");
    for (const char* name : {"a.html", "b.html", "c.html"}) {
        run_ok(*s, "share.webMap", {{"path", dir.at(name)}});
    }
    // The jobs list runs from newest to oldest, the reverse of `project.shared`. The last page
    // shared comes first and the first style comes last.
    const json jobs = run_ok(*s, "share.jobs", json::object());
    ASSERT_EQ(jobs["items"].size(), 6u);
    EXPECT_EQ(jobs["items"][0]["path"], dir.at("c.html"));
    EXPECT_EQ(jobs["items"][5]["path"], dir.at("one.json"));

    // The newest web map by default; a number is an id of that kind only.
    EXPECT_EQ(run_ok(*s, "share.saveWebMap", json::object())["path"], dir.at("c.html"));
    // The three styles took ids 1 to 3, so the web maps have 4 to 6 and item 4 is a.html.
    EXPECT_EQ(run_ok(*s, "share.saveWebMap", {{"item", 4}})["path"], dir.at("a.html"));
    // Each of these misses for its own reason: 1 belongs to a style, 2.5 isn't whole, -1 is below
    // zero and no web map is called Atlas. They share one answer, and none falls back to the
    // newest web map.
    for (const json& item : {json(1), json(2.5), json(-1), json("Atlas")}) {
        EXPECT_EQ(run_err(*s, "share.saveWebMap", {{"item", item}}), "no shared web map to update")
            << item;
    }
    // Index 4 is still b.html, so the updates above renewed their items in place and didn't move
    // them to the end of the list.
    s->project.shared[4].name = "City map";
    EXPECT_EQ(run_ok(*s, "share.saveWebMap", {{"item", "CITY MAP"}})["path"], dir.at("b.html"));
    // Re-sharing from another map renames the item; an unknown map fails.
    EXPECT_EQ(run_err(*s, "share.saveWebMap", {{"map", "Atlas"}}), "no map 'Atlas'");
    run_ok(*s, "share.saveWebMap", {{"map", "world"}});

    // After reopening, items can be listed but not updated until shared again.
    sd_reopen(*s, dir);
    // The newest web map is still found after the reopening, hence its name in the message, but it
    // isn't written to.
    EXPECT_EQ(run_err(*s, "share.saveWebMap", json::object()),
              "'World' came with the opened project; share it again with Share As (choosing "
              "where it goes) before updating it");
    // Sharing to the same path renews the listed item and makes it writable again, so the update
    // after it finds c.html and succeeds.
    run_ok(*s, "share.webMap", {{"path", dir.at("c.html")}});
    run_ok(*s, "share.saveWebMap", json::object());
}

TEST(ShareUpdate, WebLayerOverridesOnlyWithText) {
    tests::TempDir dir;
    auto s = sd_session();
    run_ok(*s, "share.webLayer", {{"layer", "Cities"}, {"path", dir.at("w.zip")}});
    // A number is not taken as a layer here. The update goes through with the item's own source,
    // so Cities is still the layer afterwards.
    run_ok(*s, "share.replaceWebLayer", {{"layer", 7}});
    EXPECT_EQ(s->project.shared.back().source, "Cities");
    run_ok(*s, "share.replaceWebLayer", {{"layer", "Countries"}});
    EXPECT_EQ(s->project.shared.back().name, "Countries");
    EXPECT_EQ(s->project.shared.size(), 1u);
}

TEST(ShareDriver, LabelNotesOfStyles) {
    struct Case {
        bool default_visible;
        bool other_class;
        std::string where;
        std::string note;  // empty: none
    };
    // A visible Default class earns a note when there is another class or a clause that isn't
    // blank; two spaces count as no clause. A hidden Default class earns one in either case, with
    // the other classes mentioned if there are some.
    const std::vector<Case> cases = {
        {true, true, "",
         "Countries's style labels every feature with its Default class; its label "
         "classes' SQL clauses aren't in it."},
        {true, false, "pop > 5",
         "Countries's style labels every feature with its Default class; "
         "its label classes' SQL clauses aren't in it."},
        {true, false, "  ", ""},
        {false, true, "",
         "Countries's style has no labels: its Default class is hidden, and its "
         "other label classes aren't in it."},
        {false, false, "", "Countries's style has no labels: its Default class is hidden."},
    };
    tests::TempDir dir;
    for (const auto& c : cases) {
        // A new session for each case keeps one case's label classes out of the next. The folder
        // is shared, so every case writes over the same s.json.
        auto s = sd_session();
        map::Layer* layer = s->project.maps[0].find_layer_by_name("Countries");
        ASSERT_NE(layer, nullptr);
        layer->labels.enabled = true;
        layer->labels.default_class.visible = c.default_visible;
        // An empty `where` in the table means the layer keeps the clause it came with; it doesn't
        // clear it.
        if (!c.where.empty()) layer->labels.default_class.where = c.where;
        if (c.other_class) {
            // The second class starts as a copy of the default one, so in the case where Default
            // is hidden this class is hidden too, and the note still speaks of it.
            map::LabelClass other = layer->labels.default_class;
            other.name = "Big";
            layer->labels.classes.push_back(other);
        }
        // Taking the log position before the share limits the search to what this share logs. The
        // filter below then skips its "Shared Countries to" entry.
        const auto noted = s->log.count;
        run_ok(*s, "share.webStyle", {{"layer", "Countries"}, {"path", dir.at("s.json")}});
        std::vector<std::string> notes;
        for (const auto& e : s->entries_since(noted)) {
            if (e.text.find("'s style") != std::string::npos) notes.push_back(e.text);
        }
        if (c.note.empty()) {
            // `front()` is evaluated only when the expectation fails, and then there is at least
            // one note, so it isn't called on an empty vector.
            EXPECT_TRUE(notes.empty()) << notes.front();
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], c.note);
        }
    }
}

TEST(ShareContent, MapsLayersAndViewerCamera) {
    tests::TempDir dir;
    auto s = sd_session();
    EXPECT_EQ(run_ok(*s, "share.webMap", {{"map", "world"}, {"path", dir.at("m.html")}})["item"],
              1);
    // The item takes the map's own spelling, World, not the "world" used to look it up.
    EXPECT_EQ(s->project.shared[0].name, "World");
    EXPECT_EQ(run_err(*s, "share.webMap", {{"map", "Atlas"}, {"path", dir.at("n.html")}}),
              "no map 'Atlas'");
    EXPECT_EQ(run_err(*s, "share.webStyle", {{"layer", 999}, {"path", dir.at("n.json")}}),
              "no layer with id 999");

    map::Layer raster;
    raster.id = 77;
    raster.name = "Relief";
    // An engaged `raster` is what makes this a raster layer; it needs no grid for the refusal
    // below.
    raster.raster.emplace();
    s->project.maps[0].layers.push_back(raster);
    EXPECT_EQ(run_err(*s, "share.webLayer", {{"layer", "Relief"}, {"path", dir.at("r.zip")}}),
              "this shares feature layers, not rasters");

    map::Camera camera;
    sharing::fit_viewer_camera(camera, geom::Extent{0, 0, 0, 0});
    EXPECT_NEAR(camera.center[0], 0.0, 1e-6);
    EXPECT_NEAR(camera.center[1], 0.0, 1e-6);
    // A single point has no width to divide, so a smallest span takes its place: 1, with the same
    // 10 % margin as below, gives 1.1.
    EXPECT_NEAR(camera.res, 1.1, 1e-12);
    sharing::fit_viewer_camera(camera, geom::Extent{-180, -10, 180, 10});
    // The full circle of longitude is 40,075,016.686 m in Web Mercator. Divided by 1000 and
    // widened by 10 % it gives about 44,082.5 m a pixel. Latitudes -10 to 10 span far less, so the
    // width decides.
    EXPECT_NEAR(camera.res, 40075.016686 * 1.1, 1e-3);
    const map::Camera kept = camera;
    // An empty extent leaves the camera as it was, so callers must give it a usable view first.
    sharing::fit_viewer_camera(camera, geom::Extent{});
    EXPECT_EQ(camera.res, kept.res);
}

// A page holds the first 200,000 features; the share says how many it left out.
TEST(ShareContent, WebMapLogsTheFeaturesLeftOut) {
    tests::TempDir dir;
    Session s(Project::create("P"));
    map::Map& m = s.project.maps[0];
    data::Dataset ds("dots", geom::GeometryType::Point, {});
    // Three more than a page holds, all at one place and without fields, to keep the data small.
    // The message checked below must then say 3.
    for (int i = 0; i < 200'003; ++i) ds.add_feature(geom::Geometry::point(1.0, 2.0), {});
    m.layers.push_back(map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds)));
    run_ok(s, "share.webMap", {{"path", dir.at("dots.html")}});
    EXPECT_TRUE(sd_logged(s, "Map's web map holds its first 200000 features; 3 were left out."));
}

TEST(ShareStores, RegisterListRemove) {
    tests::TempDir dir;
    fs::create_directories(dir.dir / "Exports");
    auto s = sd_session();
    EXPECT_EQ(run_ok(*s, "share.dataStore", json::object()), json({{"stores", json::array()}}));
    // The name comes from the last folder of the path, and the slash at the end doesn't make it
    // empty.
    const json listed = run_ok(*s, "share.dataStore", {{"path", dir.at("Exports") + "/"}});
    EXPECT_EQ(listed["stores"][0]["name"], "Exports");
    // The clash is found without regard to case. It holds even for the same folder, because
    // Exports is still registered.
    EXPECT_EQ(run_err(*s, "share.dataStore", {{"name", "exports"}, {"path", dir.at("Exports")}}),
              "a data store is already called 'exports'");
    EXPECT_EQ(run_err(*s, "share.dataStore", {{"remove", "Nope"}}), "no data store 'Nope'");
    const std::string file = dir.put("plain.txt", "x").string();
    for (const std::string& bad : {file, dir.at("absent")}) {
        EXPECT_EQ(run_err(*s, "share.dataStore", {{"path", bad}}), bad + " isn't a folder");
    }
    const std::string long_name(250, 'q');
    const json named =
        run_ok(*s, "share.dataStore", {{"name", long_name}, {"path", dir.at("Exports")}});
    // A name that is too long is cut to 200 characters without an error. It also shows that two
    // stores may point to one folder if their names differ.
    EXPECT_EQ(named["stores"][1]["name"], std::string(200, 'q'));
    EXPECT_EQ(run_ok(*s, "share.dataStore", {{"remove", "EXPORTS"}})["stores"].size(), 1u);
    // The root has no last folder to be named after, so the whole path serves as the name. It
    // lands at index 1, behind the long name left by the removal.
    EXPECT_EQ(run_ok(*s, "share.dataStore", {{"path", "/"}})["stores"][1]["name"], "/");

    s->project.data_stores.clear();
    for (int i = 0; i < 1000; ++i) {
        s->project.data_stores.push_back(
            DataStore{"s" + std::to_string(i), dir.at("Exports"), true});
    }
    EXPECT_EQ(run_err(*s, "share.dataStore", {{"name", "more"}, {"path", dir.at("Exports")}}),
              "too many data stores");
    // A full list refuses the newcomer and keeps what it has, unlike the shared items, where the
    // oldest gives way.
    EXPECT_EQ(s->project.data_stores.size(), 1000u);
}

TEST(ShareStores, Uploads) {
    tests::TempDir dir;
    fs::create_directories(dir.dir / "out");
    const std::string source = dir.put("x.gpkg", "GPKG bytes").string();
    auto s = sd_session();
    EXPECT_EQ(run_err(*s, "share.upload", json::object()), "path is required");
    EXPECT_EQ(run_err(*s, "share.upload", {{"path", source}}),
              "register a data store first (Publish › Manage › Data Stores)");
    run_ok(*s, "share.dataStore", {{"name", "Out"}, {"path", dir.at("out")}});
    // None of these ends in a file name. The empty text is treated like them, while a call without
    // any path gets "path is required".
    for (const std::string& bad : {dir.at(".."), dir.at("."), std::string("/"), std::string("")}) {
        EXPECT_EQ(run_err(*s, "share.upload", {{"path", bad}}), "path must name a file") << bad;
    }
    EXPECT_EQ(run_err(*s, "share.upload", {{"path", source}, {"store", "Else"}}),
              "no data store 'Else'");

    const json up = run_ok(*s, "share.upload", {{"path", source}});
    const std::string dest = (dir.dir / "out" / "x.gpkg").string();
    // Comparing the whole object also fails on a member too many. The 10 is the length of "GPKG
    // bytes".
    EXPECT_EQ(up, json({{"bytes", 10}, {"item", 1}, {"path", dest}}));
    EXPECT_EQ(tests::TempDir::read(dest), "GPKG bytes");
    EXPECT_EQ(s->project.shared[0].kind, "file");
    EXPECT_EQ(s->project.shared[0].source, source);
    // An upload doesn't replace a file of the same name, not even its own earlier copy, whereas
    // sharing to the same path renews the item.
    EXPECT_EQ(run_err(*s, "share.upload", {{"path", source}}),
              "Out already has a file named x.gpkg");
    EXPECT_EQ(s->project.shared.size(), 1u);

    // A link at the destination, even a dangling one, is a file already there.
    fs::create_symlink(dir.at("nowhere"), dir.dir / "out" / "y.gpkg");
    const std::string y = dir.put("y.gpkg", "y").string();
    EXPECT_EQ(run_err(*s, "share.upload", {{"path", y}}), "Out already has a file named y.gpkg");
    // Had the upload written through the link, the file it points to would now exist.
    EXPECT_FALSE(fs::exists(dir.at("nowhere")));

    const std::string missing = dir.at("missing.gpkg");
    EXPECT_EQ(run_err(*s, "share.upload", {{"path", missing}}),
              missing + ": No such file or directory");

    // The size limit: exactly 256 MiB goes, one byte more does not.
    const auto sparse = [&](const std::string& name, off_t size) {
        const std::string p = dir.at(name);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // This sets the length without writing any data, so a file of 256 MiB is made at once. The
        // new part reads as zeros.
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p;
    };
    // 256 x 1024 x 1024 is 268,435,456, so this file is one byte over.
    const std::string big = sparse("big.bin", 268'435'457);
    EXPECT_EQ(run_err(*s, "share.upload", {{"path", big}}), big + ": uploads are at most 256 MB");
    EXPECT_FALSE(fs::exists(dir.dir / "out" / "big.bin"));
    const std::string exact = sparse("exact.bin", 268'435'456);
    EXPECT_EQ(run_ok(*s, "share.upload", {{"path", exact}})["bytes"], 268'435'456);
    // Removes the large copy once its size has been checked; nothing below reads it.
    fs::remove(dir.dir / "out" / "exact.bin");

    sd_reopen(*s, dir);
    // The link y.gpkg still stands in the store, yet the answer is about registration, so that
    // check comes before the one for an existing file.
    EXPECT_EQ(run_err(*s, "share.upload", {{"path", y}}),
              "the data store 'Out' came with the opened project; register it again (Publish › "
              "Manage › Data Stores) to write to " +
                  dir.at("out"));
}

}  // namespace share_driver_test
}  // namespace orvella::engine
