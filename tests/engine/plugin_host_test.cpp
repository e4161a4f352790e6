// What a running plugin command may ask the engine for: the host operations
// and the engine commands it runs under its declared permissions. The plugin
// is a small python3 program that sends the requests its parameters list and
// answers what it got for each.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "data/geojson/geojson.hpp"
#include "engine/access.hpp"
#include "engine/catalog.hpp"
#include "engine/cmd/plugin_fetch.hpp"
#include "engine/command_runs.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"
#include "plugins/list.hpp"
#include "plugins/registered.hpp"
#include "temp_dir.hpp"

namespace orvella::engine::plugin_host_test {

using nlohmann::json;
namespace pl = orvella::plugins;

// Sends each of the parameters' "calls" as a request and answers the list of
// what came back ({"ok": value} or {"error": text} each).
constexpr const char* kProgram = R"py(import json, sys
request = json.loads(sys.stdin.readline())
answers = []
for call in request["params"].get("calls", []):
    sys.stdout.write(json.dumps({"call": call}) + "\n")
    sys.stdout.flush()
    answers.append(json.loads(sys.stdin.readline()))
sys.stdout.write(json.dumps({"ok": answers}) + "\n")
sys.stdout.flush()
)py";

constexpr const char* kDataStores[] = {"layer.addSql",  "layer.addDatabase", "info.databaseTables",
                                       "sql.query",     "sql.schema",        "raster.zarrInfo",
                                       "layer.addZarr", "zarr.series",       "zarr.reduce",
                                       "cube.trend",    "cube.reduce"};

data::Dataset points(std::string name, int n) {
    data::Dataset d(std::move(name), geom::GeometryType::Point,
                    {data::Field::make("n", data::FieldType::Integer)});
    for (int i = 0; i < n; ++i)
        d.push_feature(geom::Geometry::point(i, i), {data::Value::integer(i * 10)});
    return d;
}

map::TileLayer tile(std::string url) {
    map::TileLayer t;
    t.name = url;
    t.url = std::move(url);
    return t;
}

// ---- commands of the test catalogue ----

CommandResult add_test_layer(Session& s, const json&) {
    s.add_layer(points("Added", 1));
    return json("added");
}
CommandResult add_then_fail(Session& s, const json&) {
    s.add_layer(points("Half", 1));
    s.project.name = "Half done";
    s.project_state.work.edit_counts[1].added = 7;
    s.message("half way", MessageLevel::Info);
    return base::fail("the second half failed");
}
CommandResult add_then_throw(Session& s, const json&) {
    s.add_layer(points("Half", 1));
    s.history.undo_stack.clear();
    throw std::runtime_error("boom");
}
CommandResult nested(Session& s, const json&) {
    // A nested run takes an undo step of its own.
    return s.run("test.addLayer", json::object());
}
CommandResult look(Session& s, const json&) {
    s.map_mut().first.camera.res /= 2;
    return json(nullptr);
}
// Adds a web tile layer to every map and changes the opacity of the ones
// there.
CommandResult add_tiles(Session& s, const json&) {
    for (auto& m : s.project.maps) {
        for (auto& t : m.tiles) t.opacity = 0.5f;
        m.tiles.push_back(tile("https://new.example/{z}/{x}/{y}.png"));
    }
    return json("tiles");
}
CommandResult add_tiles_and_layer(Session& s, const json& p) {
    s.add_layer(points("With Tiles", 1));
    return add_tiles(s, p);
}
CommandResult ran(Session&, const json&) {
    return json("ran");
}
CommandResult leaky(Session&, const json&) {
    return base::fail("could not reach postgresql://gis:secret@db.example/gis");
}
std::optional<std::string_view> busy(const Session&) {
    return "busy now";
}
std::optional<std::string_view> throws_check(const Session&) {
    throw std::runtime_error("check");
}
// Available only while the layer named "B" is the active one.
std::optional<std::string_view> needs_b(const Session& s) {
    const map::Layer* b = s.map().find_layer_by_name("B");
    if (b && s.selection.active_layer == b->id) return std::nullopt;
    return "pick B";
}

CommandSpec spec(std::string_view id, std::string_view label, RunFn run, bool mutating,
                 EnabledFn enabled = nullptr) {
    CommandSpec c;
    c.id = id;
    c.label = label;
    c.run = run;
    c.mutating = mutating;
    c.enabled = enabled;
    c.files = FileUse::No;
    return c;
}

// The program's catalogue and the test commands; every refused and
// data-store id has a spec that would run when nothing refused it.
std::vector<CommandSpec> test_catalog() {
    std::vector<CommandSpec> c = commands::catalog();
    c.push_back(spec("test.addLayer", "Add Test Layer", add_test_layer, true));
    c.push_back(spec("test.fail", "Half Failure", add_then_fail, true));
    c.push_back(spec("test.leaky", "Leaky", leaky, false));
    c.push_back(spec("test.throws", "Throw Test", add_then_throw, true));
    c.push_back(spec("test.noHandler", "No Handler", nullptr, true));
    c.push_back(spec("test.nested", "Nested", nested, true));
    c.push_back(spec("test.look", "Look Closer", look, false));
    c.push_back(spec("test.tiles", "Tiles", add_tiles, false));
    c.push_back(spec("test.tilesEdit", "Tiles Edit", add_tiles_and_layer, true));
    c.push_back(spec("test.busy", "Busy", ran, false, busy));
    c.push_back(spec("test.busyEdit", "Busy Edit", add_test_layer, true, busy));
    c.push_back(spec("test.checkThrows", "Check Throws", ran, false, throws_check));
    c.push_back(spec("test.needsB", "Needs B", ran, false, needs_b));
    for (const std::string_view id : reserved_commands())
        c.push_back(spec(id, "Refused", ran, false));
    for (const char* id : kDataStores) c.push_back(spec(id, "Store", ran, false));
    c.push_back(spec("plugin.list", "List", ran, false));
    c.push_back(spec("plugin.other", "Other", ran, false));
    return c;
}

struct Fixture {
    tests::TempDir dir;
    pl::plugins_testing::Registered registered;
    Session s{Project::create("P"), test_catalog()};

    Fixture() {
        dir.put("plugin.py", kProgram);
        use({});
    }

    // (Re)registers the plugin "demo", named Demo, with these permissions in
    // this order.
    void use(std::vector<pl::Permission> permissions,
             std::optional<pl::PanelDecl> panel = std::nullopt) {
        pl::Plugin p;
        p.manifest.id = "demo";
        p.manifest.name = "Demo";
        p.manifest.version = "1.0.0";
        p.manifest.runtime = pl::Runtime::Process;
        p.manifest.permissions = std::move(permissions);
        p.manifest.commands.push_back(pl::CommandDecl{"calls", "Run Calls", "", "", "{}"});
        p.manifest.panel = std::move(panel);
        p.runtime.kind = pl::PluginRuntime::Kind::Process;
        p.runtime.process = command_runs::python_program(dir.dir);
        p.sha256 = std::string(64, 'h');
        registered.add(std::move(p));
    }

    // What the plugin got for each request.
    std::vector<json> ask(const std::vector<json>& calls) {
        const auto r = s.run("plugin:demo/calls", json{{"calls", calls}});
        EXPECT_TRUE(r) << r.error();
        if (!r || !r->is_array()) return {};
        return r->get<std::vector<json>>();
    }
    json answer(std::string_view op, const json& params = json::object()) {
        const auto answers = ask({json{{"op", op}, {"params", params}}});
        return answers.size() == 1 ? answers[0] : json();
    }
    std::string error(std::string_view op, const json& params = json::object()) {
        const json a = answer(op, params);
        EXPECT_TRUE(a.contains("error")) << op << ": " << a.dump();
        return a.value("error", "");
    }
    json ok(std::string_view op, const json& params = json::object()) {
        const json a = answer(op, params);
        EXPECT_TRUE(a.contains("ok")) << op << ": " << a.dump();
        return a.value("ok", json());
    }
    std::size_t layer_count() const { return s.map().layers.size(); }
};

json call(std::string_view op, const json& params = json::object()) {
    return json{{"op", op}, {"params", params}};
}

}  // namespace orvella::engine::plugin_host_test

namespace orvella::engine {

using namespace plugin_host_test;

TEST(PluginHost, InfoNamesThePermissionsInDeclarationOrder) {
    Fixture f;
    const std::pair<std::vector<pl::Permission>, json> cases[] = {
        {{}, json::array()},
        {{pl::Permission::Network, pl::Permission::Edit}, json{"network", "edit"}},
        {{pl::Permission::Files, pl::Permission::Network, pl::Permission::Edit},
         json{"files", "network", "edit"}},
    };
    for (const auto& [permissions, names] : cases) {
        f.use(permissions);
        EXPECT_EQ(
            f.ok("host.info"),
            (json{{"orvella", "0.4.0"}, {"abi", 1}, {"plugin", "demo"}, {"permissions", names}}));
    }
}

TEST(PluginHost, RequestNamesAreDispatchedExactly) {
    Fixture f;
    const std::pair<const char*, const char*> cases[] = {
        {"host.x", "unknown request 'host.x'"},
        {"host.infos", "unknown request 'host.infos'"},
        {"host.Info", "unknown request 'host.Info'"},
        {"host.", "unknown request 'host.'"},
        {"hostinfo", "unknown command 'hostinfo'"},
        {"host", "unknown command 'host'"},
        {"no.such", "unknown command 'no.such'"},
        {"plugin:demo/calls", "plugins can't run other plugins' commands"},
        {"plugin:other/x", "plugins can't run other plugins' commands"},
        {"plugin.list", "plugins can't run 'plugin.list'"},
        {"plugin.panel", "plugins can't run 'plugin.panel'"},
        {"plugin.other", "plugins can't run 'plugin.other'"},
    };
    std::vector<json> calls;
    for (const auto& [op, message] : cases) calls.push_back(call(op));
    const std::vector<json> answers = f.ask(calls);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], (json{{"error", cases[i].second}})) << cases[i].first;
}

TEST(PluginHost, RefusedCommandsAreNeverRun) {
    Fixture f;
    f.use({pl::Permission::Edit, pl::Permission::Files, pl::Permission::Network});
    std::vector<json> calls;
    // The list itself (31 ids) is checked with the agents' consent rules.
    const auto reserved = reserved_commands();
    ASSERT_EQ(reserved.size(), 31u);
    for (const std::string_view id : reserved) calls.push_back(call(id));
    const std::vector<json> answers = f.ask(calls);
    ASSERT_EQ(answers.size(), reserved.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i],
                  (json{{"error", "plugins can't run '" + std::string(reserved[i]) + "'"}}))
            << reserved[i];
    }
}

TEST(PluginHost, DataStoresNeedFilesAndNetwork) {
    Fixture f;
    const std::vector<pl::Permission> lacking[] = {
        {}, {pl::Permission::Files, pl::Permission::Edit}, {pl::Permission::Network}};
    for (const auto& permissions : lacking) {
        f.use(permissions);
        std::vector<json> calls;
        for (const char* id : kDataStores) calls.push_back(call(id));
        const std::vector<json> answers = f.ask(calls);
        ASSERT_EQ(answers.size(), std::size(kDataStores));
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i],
                      (json{{"error", "Demo needs the 'files' and 'network' permissions to run '" +
                                          std::string(kDataStores[i]) + "'"}}))
                << kDataStores[i];
        }
    }
}

TEST(PluginHost, CommandsNeedEveryAccessTheirCallNeeds) {
    command_runs::register_outside_code_providers();
    Fixture f;
    f.s.add_layer(points("Cities", 2));
    using P = pl::Permission;
    struct Case {
        std::vector<P> permissions;
        const char* op;
        json params;
        const char* error;  // empty: passed every rule before availability
    };
    const Case cases[] = {
        // A file command given a web address needs both accesses.
        {{P::Files, P::Edit},
         "layer.addData",
         {{"path", "https://example.com/x.geojson"}},
         "Demo needs the 'network' permission to run 'layer.addData'"},
        {{P::Network, P::Edit},
         "layer.addData",
         {{"path", "https://example.com/x.geojson"}},
         "Demo needs the 'files' permission to run 'layer.addData'"},
        // Both missing: files first.
        {{P::Edit},
         "layer.addData",
         {{"path", "https://example.com/x.geojson"}},
         "Demo needs the 'files' permission to run 'layer.addData'"},
        {{P::Edit},
         "layer.addData",
         {{"path", "/tmp/x.geojson"}},
         "Demo needs the 'files' permission to run 'layer.addData'"},
        // A network command, and one also given a path.
        {{P::Files, P::Edit},
         "map.addTiles",
         {{"url", "https://example.com/{z}/{x}/{y}.png"}},
         "Demo needs the 'network' permission to run 'map.addTiles'"},
        {{P::Network, P::Edit},
         "map.addTiles",
         {{"path", "/tmp/x"}},
         "Demo needs the 'files' permission to run 'map.addTiles'"},
        // Geoprocessing: a Kestrix tool says so; another tool that touches
        // files names the command.
        {{P::Edit},
         "gp.run",
         {{"tool", "kestrix:warp"}},
         "Demo needs the 'files' permission to run Kestrix tools"},
        {{P::Edit, P::Network},
         "gp.run",
         {{"tool", "Kestrix Warp"}},
         "Demo needs the 'files' permission to run Kestrix tools"},
        {{P::Edit},
         "gp.run",
         {{"tool", "accessFile"}},
         "Demo needs the 'files' permission to run 'gp.run'"},
        {{P::Files},
         "gp.run",
         {{"tool", "kestrix:warp"}},
         "Demo needs the 'edit' permission to run 'gp.run'"},
        // The edit rule comes after the access rules.
        {{},
         "test.addLayer",
         json::object(),
         "Demo needs the 'edit' permission to run 'test.addLayer'"},
        {{P::Files, P::Network},
         "layer.rename",
         {{"name", "X"}},
         "Demo needs the 'edit' permission to run 'layer.rename'"},
        // Nothing to refuse.
        {{}, "test.look", json::object(), ""},
        {{P::Edit}, "layer.rename", {{"layer", "Cities"}, {"name", "Towns"}}, ""},
    };
    for (const Case& c : cases) {
        f.use(c.permissions);
        const json a = f.answer(c.op, c.params);
        if (*c.error) {
            EXPECT_EQ(a, (json{{"error", c.error}})) << c.op << " " << c.params.dump();
        } else {
            EXPECT_TRUE(a.contains("ok")) << c.op << ": " << a.dump();
        }
    }
    EXPECT_EQ(f.s.map().layers.front().name, "Towns");
}

TEST(PluginHost, AvailabilityIsAskedWithTheNamedLayerActive) {
    Fixture f;
    const std::uint32_t a = f.s.add_layer(points("A", 1));
    f.s.add_layer(points("B", 1));
    f.s.selection.active_layer = a;
    const std::pair<json, json> cases[] = {
        {call("test.needsB", {{"layer", "B"}}), json{{"ok", "ran"}}},
        {call("test.needsB"), json{{"error", "Needs B: pick B"}}},
        // A name that finds no layer leaves the active layer as it is.
        {call("test.needsB", {{"layer", "Nothing"}}), json{{"error", "Needs B: pick B"}}},
        {call("test.busy"), json{{"error", "Busy: busy now"}}},
        {call("test.checkThrows"), json{{"error", "Check Throws: unavailable"}}},
    };
    for (const auto& [request, want] : cases) {
        EXPECT_EQ(f.ask({request}), std::vector<json>{want}) << request.dump();
        EXPECT_EQ(f.s.selection.active_layer, a) << request.dump();
    }
}

TEST(PluginHost, AFailedChangingCommandLeavesTheSessionAsItWas) {
    Fixture f;
    f.use({pl::Permission::Edit});
    ASSERT_TRUE(f.s.run("test.addLayer", json::object()));
    const std::vector<UndoSnapshot> steps = f.s.history.undo_stack;
    const auto counts = f.s.project_state.work.edit_counts;
    const std::size_t entries = f.s.log.entries.size();
    const std::vector<json> answers = f.ask(
        {call("host.addLayer",
              {{"name", "Mine"}, {"geojson", data::io::dataset_to_geojson(points("Mine", 1))}}),
         call("test.fail"), call("host.layers"), call("test.throws"), call("test.noHandler"),
         call("host.layers")});
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[1], (json{{"error", "the second half failed"}}));
    EXPECT_EQ(answers[3], (json{{"error", "Throw Test failed unexpectedly"}}));
    EXPECT_EQ(answers[4], (json{{"error", "No Handler failed unexpectedly"}}));
    // Inside the call each failure took back its own half-made changes.
    for (const std::size_t i : {2u, 5u}) {
        std::vector<std::string> names;
        for (const json& l : answers[i]["ok"]) names.push_back(l["name"]);
        EXPECT_EQ(names, (std::vector<std::string>{"Mine", "Added"})) << i;
    }
    // The plugin handled the errors: its call is one step over the history
    // that was, with none of the failures' changes.
    EXPECT_EQ(f.s.project.name, "P");
    EXPECT_EQ(f.s.project_state.work.edit_counts, counts);
    ASSERT_EQ(f.s.history.undo_stack.size(), steps.size() + 1);
    EXPECT_EQ(f.s.history.undo_stack.back().label, "Run Calls");
    EXPECT_EQ(f.s.history.undo_stack.front().label, steps.front().label);
    // The failures' own messages are withdrawn; the plugin's call logged nothing.
    EXPECT_EQ(f.s.log.entries.size(), entries);
    for (const LogEntry& e : f.s.log.entries) EXPECT_NE(e.text, "half way");
    ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.layer_count(), 1u);
    EXPECT_EQ(f.s.history.undo_stack.size(), steps.size());
}

TEST(PluginHost, AnInnerCommandsOwnStepsFoldIntoThePluginCommandsStep) {
    Fixture f;
    f.use({pl::Permission::Edit});
    EXPECT_EQ(f.answer("test.nested"), (json{{"ok", "added"}}));
    ASSERT_EQ(f.s.history.undo_stack.size(), 1u);
    EXPECT_EQ(f.s.history.undo_stack.back().label, "Run Calls");
    EXPECT_EQ(f.layer_count(), 1u);
    ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.layer_count(), 0u);
}

TEST(PluginHost, AnInnerCommandsErrorReachesThePluginWithoutItsPassword) {
    Fixture f;
    EXPECT_EQ(f.error("test.leaky"), "could not reach postgresql://gis:********@db.example/gis");
}

TEST(PluginHost, OnlyACommandThatChangesTheProjectMarksTheCallChanged) {
    Fixture f;
    pl::PanelDecl panel;
    panel.title = "Demo";
    panel.state = "calls";
    // A state command that changed nothing is no undo step.
    f.use({pl::Permission::Edit}, panel);
    const std::pair<std::vector<json>, std::size_t> cases[] = {
        {{call("test.look")}, 0},
        {{call("test.busy")}, 0},
        {{call("host.info"), call("host.layers")}, 0},
        // Its change was taken back.
        {{call("test.fail")}, 0},
        {{call("test.throws")}, 0},
        // Refused before it ran: unavailable, or not the plugin's to run.
        {{call("test.busyEdit")}, 0},
        {{call("test.busyEdit"), call("project.new"), call("host.info")}, 0},
        {{call("test.tilesEdit")}, 0},
        {{call("test.addLayer")}, 1},
        {{call("test.fail"), call("test.addLayer")}, 1},
        {{call("host.addLayer", {{"geojson", {{"type", "Point"}, {"coordinates", {1, 2}}}}})}, 1},
    };
    for (const auto& [calls, steps] : cases) {
        const std::size_t before = f.s.history.undo_stack.size();
        f.ask(calls);
        EXPECT_EQ(f.s.history.undo_stack.size(), before + steps) << json(calls).dump();
    }

    // The flag itself, asked of the host directly.
    const pl::PluginHandle plugin = pl::find("demo");
    ASSERT_TRUE(plugin);
    const std::pair<const char*, bool> direct[] = {
        {"test.look", false},      {"test.fail", false},     {"test.throws", false},
        {"test.noHandler", false}, {"test.busyEdit", false}, {"test.tilesEdit", false},
        {"project.new", false},    {"test.addLayer", true},  {"test.nested", true}};
    for (const auto& [op, changed] : direct) {
        PluginCommandHost host({.plugin_id = "demo", .session = f.s, .plugin = plugin});
        (void)host.call(op, json::object());
        EXPECT_EQ(host.context().project_changed, changed) << op;
    }
}

TEST(PluginHost, NewTileLayersNeedTheNetworkPermission) {
    Fixture f;
    if (f.s.project.maps.empty()) f.s.project.maps.push_back(map::Map::create("Map"));
    f.s.project.maps[0].tiles.push_back(tile("https://a.example/{z}/{x}/{y}.png"));
    f.s.project.maps.push_back(map::Map::create("Second"));
    f.s.project.maps[1].tiles.push_back(tile("https://b.example/{z}/{x}/{y}.png"));
    const auto urls = [&](std::size_t m) {
        std::vector<std::string> out;
        for (const auto& t : f.s.project.maps[m].tiles) out.push_back(t.url);
        return out;
    };
    const std::string refusal = "Demo needs the 'network' permission to add tile layers";

    // A command that changes nothing else: only the new tile layers go; the
    // others stay with their other settings changed.
    EXPECT_EQ(f.error("test.tiles"), refusal);
    EXPECT_EQ(urls(0), std::vector<std::string>{"https://a.example/{z}/{x}/{y}.png"});
    EXPECT_EQ(urls(1), std::vector<std::string>{"https://b.example/{z}/{x}/{y}.png"});
    EXPECT_EQ(f.s.project.maps[0].tiles[0].opacity, 0.5f);

    // A changing command is taken back whole.
    f.use({pl::Permission::Edit});
    for (auto& m : f.s.project.maps) m.tiles[0].opacity = 1.0f;
    const std::size_t layers = f.layer_count();
    EXPECT_EQ(f.error("test.tilesEdit"), refusal);
    EXPECT_EQ(f.layer_count(), layers);
    EXPECT_EQ(urls(0).size(), 1u);
    EXPECT_EQ(urls(1).size(), 1u);
    EXPECT_EQ(f.s.project.maps[0].tiles[0].opacity, 1.0f);
    EXPECT_EQ(f.s.project.maps[1].tiles[0].opacity, 1.0f);

    // With the permission the layers stay.
    f.use({pl::Permission::Network});
    EXPECT_EQ(f.ok("test.tiles"), "tiles");
    EXPECT_EQ(urls(0).size(), 2u);
    EXPECT_EQ(urls(1).size(), 2u);
}

TEST(PluginHost, ViewFollowsTheActiveMapsCamera) {
    Fixture f;
    constexpr double r = 6378137.0;
    constexpr double deg = std::numbers::pi / 180.0;
    map::Camera& camera = f.s.map_mut().first.camera;
    camera.center = {r * 10.0 * deg, r * std::log(std::tan(std::numbers::pi / 4 + 50.0 * deg / 2))};
    camera.res = 100.0;
    json v = f.ok("host.view");
    EXPECT_NEAR(v["center"][0].get<double>(), 10.0, 1e-9);
    EXPECT_NEAR(v["center"][1].get<double>(), 50.0, 1e-9);
    EXPECT_NEAR(v["scale"].get<double>(), 100.0 * std::cos(50.0 * deg) / 0.00028, 1e-6);
    EXPECT_EQ(v["projection"], "mercator");

    // A number that is not finite is null.
    camera.center[0] = std::numeric_limits<double>::infinity();
    camera.res = std::numeric_limits<double>::quiet_NaN();
    v = f.ok("host.view");
    EXPECT_TRUE(v["center"][0].is_null());
    EXPECT_NEAR(v["center"][1].get<double>(), 50.0, 1e-9);
    EXPECT_TRUE(v["scale"].is_null());

    // Without maps: the default map's view.
    f.s.project.maps.clear();
    v = f.ok("host.view");
    const double lat = (2 * std::atan(std::exp(2000000.0 / r)) - std::numbers::pi / 2) / deg;
    EXPECT_NEAR(v["center"][0].get<double>(), 0.0, 1e-12);
    EXPECT_NEAR(v["center"][1].get<double>(), lat, 1e-9);
    EXPECT_NEAR(v["scale"].get<double>(), map::kDefaultRes * std::cos(lat * deg) / 0.00028, 1e-6);
    EXPECT_EQ(v["projection"], "mercator");
}

TEST(PluginHost, LayersDescribeTheActiveMap) {
    Fixture f;
    data::Dataset roads("Roads", geom::GeometryType::Polyline,
                        {data::Field::make("name", data::FieldType::Text),
                         data::Field::make("lanes", data::FieldType::Integer),
                         data::Field::make("width", data::FieldType::Double),
                         data::Field::make("lit", data::FieldType::Boolean)});
    const std::uint32_t a = f.s.add_layer(points("Towns", 3));
    const std::uint32_t b = f.s.add_layer(roads);
    f.s.map_mut().first.find_layer(a)->selection = {2, 0};
    f.s.map_mut().first.find_layer(b)->visible = false;
    f.s.selection.active_layer = a;
    json want = json::array();
    for (const auto& l : f.s.map().layers) {
        json fields = json::array();
        if (l.id == a) fields = json::array({{{"name", "n"}, {"type", "Integer"}}});
        if (l.id == b) {
            fields = json::array({{{"name", "name"}, {"type", "Text"}},
                                  {{"name", "lanes"}, {"type", "Integer"}},
                                  {{"name", "width"}, {"type", "Double"}},
                                  {{"name", "lit"}, {"type", "Boolean"}}});
        }
        want.push_back({{"id", l.id},
                        {"name", l.id == a ? "Towns" : "Roads"},
                        {"raster", false},
                        {"visible", l.id == a},
                        {"geometry", l.id == a ? "Point" : "Polyline"},
                        {"features", l.id == a ? 3 : 0},
                        {"selected", l.id == a ? 2 : 0},
                        {"active", l.id == a},
                        {"fields", fields}});
    }
    EXPECT_EQ(f.ok("host.layers"), want);
    ASSERT_EQ(want.size(), 2u);
}

TEST(PluginHost, NotifyLogsTheFirst500Characters) {
    Fixture f;
    std::string long_text;
    for (int i = 0; i < 600; ++i) long_text += "é";
    std::string cut;
    for (int i = 0; i < 500; ++i) cut += "é";
    const std::tuple<json, std::string, MessageLevel> cases[] = {
        {json{{"text", long_text}}, "Demo: " + cut, MessageLevel::Info},
        {json{{"text", "disk full"}, {"error", true}}, "Demo: disk full", MessageLevel::Error},
        {json{{"text", "fine"}, {"error", "no"}}, "Demo: fine", MessageLevel::Info},
        {json::object(), "Demo: ", MessageLevel::Info},
        {json{{"text", 5}}, "Demo: ", MessageLevel::Info},
        {json(), "Demo: ", MessageLevel::Info},
    };
    for (const auto& [params, text, level] : cases) {
        EXPECT_EQ(f.answer("host.notify", params), (json{{"ok", nullptr}})) << params.dump();
        ASSERT_FALSE(f.s.log.entries.empty());
        EXPECT_EQ(f.s.log.entries.back(), (LogEntry{text, level})) << params.dump();
    }
}

TEST(PluginHost, FeaturesCarryTheirRows) {
    Fixture f;
    const std::uint32_t towns = f.s.add_layer(points("Towns", 3));
    f.s.map_mut().first.find_layer(towns)->selection = {2, 0, 9};
    const std::uint32_t grid = f.s.add_layer(points("Grid", 0));
    f.s.map_mut().first.find_layer(grid)->raster.emplace();
    f.s.selection.active_layer = towns;
    const auto rows = [](const json& collection) {
        std::vector<std::uint64_t> out;
        for (const json& feature : collection["features"]) out.push_back(feature["row"]);
        return out;
    };
    const auto values = [](const json& collection) {
        std::vector<std::int64_t> out;
        for (const json& feature : collection["features"])
            out.push_back(feature["properties"]["n"]);
        return out;
    };
    struct Case {
        json params;
        std::vector<std::uint64_t> rows;
    };
    const Case cases[] = {
        {json::object(), {0, 1, 2}},
        {json{{"layer", "Towns"}, {"limit", 2}}, {0, 1}},
        {json{{"limit", 0}}, {}},
        {json{{"selected", true}}, {2, 0}},
        {json{{"selected", true}, {"limit", 1}}, {2}},
        {json{{"selected", "yes"}, {"limit", 3}}, {2, 0}},
    };
    for (const Case& c : cases) {
        const json collection = f.ok("host.features", c.params);
        EXPECT_EQ(collection["type"], "FeatureCollection");
        EXPECT_EQ(collection["name"], "Towns");
        EXPECT_EQ(rows(collection), c.rows) << c.params.dump();
        std::vector<std::int64_t> want;
        for (const auto row : c.rows) want.push_back(static_cast<std::int64_t>(row) * 10);
        EXPECT_EQ(values(collection), want) << c.params.dump();
    }
    f.s.map_mut().first.find_layer(towns)->selection.clear();
    EXPECT_TRUE(f.ok("host.features", json{{"selected", true}})["features"].empty());

    EXPECT_EQ(f.error("host.features", json{{"layer", "Grid"}}), "Grid is a raster layer");
    EXPECT_EQ(f.error("host.features", json{{"layer", "Nothing"}}),
              f.s.layer_param(json{{"layer", "Nothing"}}).error());
    f.s.selection.active_layer.reset();
    EXPECT_EQ(f.error("host.features"), f.s.layer_param(json::object()).error());
}

TEST(PluginHost, AddLayerReadsTheGeoJsonItIsGiven) {
    Fixture f;
    const json collection = data::io::dataset_to_geojson(points("Towns", 2));
    EXPECT_EQ(f.error("host.addLayer", json{{"geojson", collection}}),
              "Demo needs the 'edit' permission to add layers");
    EXPECT_EQ(f.layer_count(), 0u);

    f.use({pl::Permission::Edit});
    struct Case {
        json params;
        std::string name;
    };
    const Case cases[] = {
        {json{{"name", "  Roads \t"}, {"geojson", collection}}, "Roads"},
        {json{{"name", "Roads"}, {"geojson", collection}}, "Roads (2)"},
        {json{{"name", "   "}, {"geojson", collection}}, "Demo"},
        {json{{"name", 5}, {"geojson", collection}}, "Demo (2)"},
        {json{{"geojson", {{"type", "Point"}, {"coordinates", {1, 2}}}}}, "Demo (3)"},
    };
    for (const Case& c : cases) {
        const json added = f.ok("host.addLayer", c.params);
        ASSERT_TRUE(added.contains("layer")) << c.params.dump();
        const map::Layer* layer = f.s.map().find_layer(added["layer"].get<std::uint32_t>());
        ASSERT_NE(layer, nullptr) << c.params.dump();
        EXPECT_EQ(layer->name, c.name);
        EXPECT_EQ(added["skipped"], 0);
        EXPECT_EQ(f.s.selection.active_layer, layer->id);
    }
    EXPECT_EQ(f.s.map().find_layer_by_name("Roads")->dataset.feature_count(), 2u);
    const std::size_t layers = f.layer_count();

    for (const json& params : {json(), json("x"), json::array(), json{{"name", "N"}}})
        EXPECT_EQ(f.error("host.addLayer", params), "geojson is required") << params.dump();
    // GeoJSON given as a JSON text is a quoted string, not a GeoJSON object.
    const json quoted = json{{"geojson", collection.dump()}};
    const auto reader = data::geojson::read(json(collection.dump()).dump(), "Demo");
    ASSERT_FALSE(reader);
    EXPECT_EQ(f.error("host.addLayer", quoted), reader.error());
    EXPECT_EQ(f.layer_count(), layers);

    // What the reader skipped is told.
    json mixed = collection;
    mixed["features"].push_back({{"type", "Feature"}, {"geometry", {{"type", "Nothing"}}}});
    const auto skipped = data::geojson::read(mixed.dump(), "Demo");
    ASSERT_TRUE(skipped);
    ASSERT_GT(skipped->skipped, 0u);
    const json added = f.ok("host.addLayer", json{{"geojson", mixed}});
    EXPECT_EQ(added["skipped"], skipped->skipped);
    EXPECT_EQ(f.s.map().find_layer(added["layer"].get<std::uint32_t>())->dataset.feature_count(),
              2u);
}

TEST(PluginHost, FetchNeedsTheNetworkPermission) {
    Fixture f;
    f.use({pl::Permission::Edit, pl::Permission::Files});
    EXPECT_EQ(f.error("host.fetch", json{{"url", "http://127.0.0.1:1/x"}}),
              "Demo needs the 'network' permission to fetch from the web");
}

}  // namespace orvella::engine
