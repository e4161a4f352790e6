/*
 * Checks how a command call is judged for what it can reach: local files, the network, or neither.
 * A command spec, hand-made by a small helper or taken from a session's catalog, goes in with its
 * JSON parameters. command_access gives back a single class, command_needs gives separate file and
 * network flags, and items::command_touches_files answers for a call used as a task step. For
 * gp.run the verdict also depends on the tool named in the parameters, so that test sets up its
 * tool providers and a plugin before it looks anything up.
 */
#include "engine/access.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "analysis/tools.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/command_runs.hpp"
#include "engine/gp/run.hpp"
#include "engine/items.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"
#include "plugins/registered.hpp"

namespace {

using nlohmann::json;
using namespace orvella::engine;
namespace analysis = orvella::analysis;

// Varies only what the access rules read here, the id and the parameter description. The run
// function is null, so such a spec can be judged but not executed, and its file mark is left
// unset.
CommandSpec spec(std::string_view id, std::string_view params = "{}") {
    return CommandSpec{id, "Label", "Ribbon", "", params, checks::always, nullptr, false};
}

// Wraps inner in depth arrays, so nested(2, 1) is [[1]] and nested(0, 1) is plain 1. json::array
// is spelled out because nlohmann may read a bare brace list as an object or a copy.
json nested(int depth, json inner) {
    json v = std::move(inner);
    for (int i = 0; i < depth; ++i) v = json::array({v});
    return v;
}

TEST(CommandAccess, RulesTable) {
    struct Case {
        const char* what;
        CommandSpec spec;
        json params;
        CommandAccess want;
    };
    // The depth rows both hold the harmless number 1. At 16 arrays the search gives up and answers
    // Files, while at 15 it still reaches the 1 and answers None. The georeference and export map
    // rows declare the same optional path, yet without a value the first is None and the second
    // Files, so raster.georeference is an exception to the rule that a declared path counts.
    const Case cases[] = {
        {"network command whatever its parameters", spec("layer.addUrl"), json{{"path", "/tmp/x"}},
         CommandAccess::Network},
        {"url key outside the network list", spec("layer.addData"),
         json{{"url", "https://example.com/a.geojson"}}, CommandAccess::Files},
        {"key after lower-casing", spec("x.y"), json{{"Path", "a"}}, CommandAccess::Files},
        {"OUTPUT key", spec("x.y"), json{{"OUTPUT", 1}}, CommandAccess::Files},
        {"paths is no file key", spec("x.y"), json{{"paths", "a"}}, CommandAccess::None},
        {"text with ://", spec("x.y"), json{{"q", "ftp://h/x"}}, CommandAccess::Files},
        {"text starting with ~", spec("x.y"), json{{"q", "~/data"}}, CommandAccess::Files},
        {"text with ..\\", spec("x.y"), json{{"q", "a..\\b"}}, CommandAccess::Files},
        {"drive letter", spec("x.y"), json{{"q", " C:\\x "}}, CommandAccess::Files},
        {"1:2 is no path", spec("x.y"), json{{"q", "1:2"}}, CommandAccess::None},
        {"plain word", spec("x.y"), json{{"q", "roads"}}, CommandAccess::None},
        {"depth 16 counts as a file", spec("x.y"), json{{"q", nested(16, 1)}},
         CommandAccess::Files},
        {"depth 15 looks inside", spec("x.y"), json{{"q", nested(15, 1)}}, CommandAccess::None},
        {"georeference without file", spec("raster.georeference", R"({"path"?: string})"),
         json::object(), CommandAccess::None},
        {"georeference with path", spec("raster.georeference", R"({"path"?: string})"),
         json{{"path", "a.tif"}}, CommandAccess::Files},
        {"save", spec("project.save"), json::object(), CommandAccess::Files},
        {"export map declares path", spec("share.exportMap", R"({"path"?: string})"),
         json::object(), CommandAccess::Files},
        {"notebook prefix", spec("notebook.run"), json::object(), CommandAccess::Files},
        {"short id", spec("cache"), json::object(), CommandAccess::None},
        {"data store", cmd::sql_query_spec(), json{{"sql", "select 1"}}, CommandAccess::Files},
        {"zoom in", spec("map.zoomIn", ""), json::object(), CommandAccess::None},
        {"gp.run without a tool falls through", spec("gp.run", "{\"tool\": name}"),
         json{{"tool", "nothing"}}, CommandAccess::None},
    };
    // The what text names the failing row, and EXPECT lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(command_access(c.spec, c.params), c.want) << c.what;
}

// AccessNeeds lists files first, then network. The two are independent, so one call can need both,
// which the single answer of command_access cannot express.
TEST(CommandNeeds, WebAddressesNeedTheNetwork) {
    struct Case {
        const char* what;
        CommandSpec spec;
        json params;
        AccessNeeds want;
    };
    // The web address given to service.add adds no file need, because that command already counts
    // as network, while the same kind of address in layer.addData needs both. A local output path
    // adds the file need to osm.download. The scheme is matched in any letter case, and spaces
    // before an address or nesting in arrays and objects do not hide it.
    const Case cases[] = {
        {"web path of a file command", spec("layer.addData", R"({"path": string})"),
         json{{"path", "https://example.com/x.geojson"}}, AccessNeeds{true, true}},
        {"s3 address under url", spec("layer.addData", R"({"url": string})"),
         json{{"url", "S3://bucket/x"}}, AccessNeeds{true, true}},
        {"local path", spec("layer.addData", R"({"path": string})"),
         json{{"path", "/data/x.geojson"}}, AccessNeeds{true, false}},
        {"network command with a web address", spec("service.add"),
         json{{"url", "https://example.com/wms"}}, AccessNeeds{false, true}},
        {"network command writing a local file", spec("osm.download"),
         json{{"output", "/tmp/x.osm"}}, AccessNeeds{true, true}},
        {"address deep inside", spec("x.y"),
         json{{"a", json::array({json{{"b", " http://h/x "}}})}}, AccessNeeds{true, true}},
        {"nothing", spec("map.zoomIn", ""), json::object(), AccessNeeds{false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_needs(c.spec, c.params), c.want) << c.what;
    }
    // A caller allowed only files cannot reach the web through a path key.
    const auto needs =
        command_needs(spec("layer.addData"), json{{"path", "https://example.com/x"}});
    // The arguments are the caller's file permission, then the network one. A need without its
    // permission is enough to refuse the call.
    EXPECT_FALSE(needs.allowed(true, false));
    EXPECT_TRUE(needs.allowed(true, true));
}

TEST(CommandAccess, ToolRunsByTheToolTheyName) {
    command_runs::register_outside_code_providers();
    orvella::plugins::plugins_testing::Registered registered;
    registered.add(orvella::plugins::plugins_testing::tool_plugin("myPlugin", "My Plugin", "count",
                                                                  "Plugin Count"));
    Session s(Project::create("P"));
    const CommandSpec* run = commands::find(s.catalog, "gp.run");
    // Stops the test here, since the loop below dereferences run.
    ASSERT_NE(run, nullptr);
    struct Case {
        json params;
        CommandAccess access;
        // Expected from command_touches_files, which can differ from access for the same
        // parameters.
        bool touches;  // as a task step
    };
    // The two answers part in both directions. accessPlain with "~/x.shp" is Files by its
    // parameter text, but no file-touching step, because the step is judged by its tool. An
    // unknown or missing tool is None for access, yet true for a step. "KESTRIX WARP" shows that a
    // tool can be named in another form than its id.
    const Case cases[] = {
        // Someone else's code, with no other parameter.
        {{{"tool", "kestrix:warp"}}, CommandAccess::Files, true},
        {{{"tool", "KESTRIX WARP"}}, CommandAccess::Files, true},
        {{{"tool", "plugin:myPlugin/count"}}, CommandAccess::Files, true},
        // A file parameter.
        {{{"tool", "accessFile"}}, CommandAccess::Files, true},
        // A built-in or plain tool goes on to the other rules.
        {{{"tool", "buffer"}, {"params", {{"input", "cities"}}}}, CommandAccess::None, false},
        {{{"tool", "accessPlain"}, {"params", {{"input", "~/x.shp"}}}},
         CommandAccess::Files,
         false},
        // No tool found: the other rules, and for a task the riskiest answer.
        {{{"tool", "nothing"}}, CommandAccess::None, true},
        {{{"tool", 5}}, CommandAccess::None, true},
        {json::object(), CommandAccess::None, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_access(*run, c.params), c.access) << c.params.dump();
        EXPECT_EQ(items::command_touches_files(s, "gp.run", c.params), c.touches)
            << c.params.dump();
    }
    // The plugin bridge asks which tools are the Kestrix suite's.
    EXPECT_TRUE(gp::is_kestrix_tool(*analysis::find_tool("kestrix:warp")));
    // Plugin tools count as file access above just like Kestrix ones, so this question must stay
    // separate from that verdict.
    EXPECT_FALSE(gp::is_kestrix_tool(*analysis::find_tool("plugin:myPlugin/count")));
    EXPECT_FALSE(gp::is_kestrix_tool(*analysis::find_tool("buffer")));
    // Only a command that runs the tool its call names is judged by it.
    EXPECT_EQ(command_access(spec("x.y"), json{{"tool", "kestrix:warp"}}), CommandAccess::None);
}

TEST(CommandAccess, TheDataWorkflowThatWritesFilesIsAFileCommand) {
    Session s(Project::create("P"));
    struct Case {
        const char* id;
        json params;
        CommandAccess want;
    };
    const Case cases[] = {
        // Its parameters declare a path, so even a call without one counts.
        {"data.convert", json{{"format", "wkt"}}, CommandAccess::Files},
        {"data.convert", json{{"format", "kml"}, {"path", "out.kml"}}, CommandAccess::Files},
        {"data.explore", json{{"bins", 5}}, CommandAccess::None},
        {"data.similar", json{{"row", 1}}, CommandAccess::None},
        {"gp.gallery", json{{"kind", "raster"}}, CommandAccess::None},
    };
    for (const auto& c : cases) {
        const CommandSpec* found = commands::find(s.catalog, c.id);
        // The id is printed because a renamed command would otherwise end the loop without saying
        // which one was missing.
        ASSERT_NE(found, nullptr) << c.id;
        EXPECT_EQ(command_access(*found, c.params), c.want) << c.id << " " << c.params.dump();
    }
    // The catalog entry carries its own file mark, checked here apart from the verdict of
    // command_access.
    EXPECT_EQ(commands::find(s.catalog, "data.convert")->files, FileUse::Yes);
}

// A slash alone does not make a path: "a/b" fails, but "a/../b" passes through its parent step. A
// leading dot needs a separator after it, and a drive needs a letter, so "1:" fails.
TEST(CommandAccess, LooksLikePath) {
    EXPECT_TRUE(looks_like_path("./a"));
    EXPECT_TRUE(looks_like_path(".\\a"));
    EXPECT_FALSE(looks_like_path("."));
    EXPECT_TRUE(looks_like_path("\\\\server\\share"));
    EXPECT_TRUE(looks_like_path("a/../b"));
    EXPECT_FALSE(looks_like_path("a/b"));
    EXPECT_FALSE(looks_like_path("1:"));
    EXPECT_TRUE(is_web_address("  HTTPS://x"));
    // The "://" is not enough here; the scheme has to be a web one.
    EXPECT_FALSE(is_web_address("file:///x"));
}

}  // namespace
