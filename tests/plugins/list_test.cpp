// The process-wide plugin list: lookups, the sorted snapshot, registering,
// turning plugins on and off, command ids and the request language. The list
// is shared by the whole test program: every test unregisters what it put in.
#include "plugins/list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/tools.hpp"
#include "plugins/registered.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins {
namespace {

// How often the catalogue built the plugin tools, through a "plugins"
// provider of this test program's own.
std::atomic<int> g_builds{0};

// Whether the cached plugin tools were forgotten since the last call: a
// forgotten list is built again on the next lookup.
bool forgot_tools() {
    static const bool registered = [] {
        analysis::register_provider(
            "plugins",
            [] {
                ++g_builds;
                return std::vector<analysis::ToolSpec>{};
            },
            [](const analysis::ToolSpec&, analysis::ToolHost&, const nlohmann::json&)
                -> base::Result<analysis::ToolOutput> { return base::fail("no tools"); });
        return true;
    }();
    (void)registered;
    const int before = g_builds.load();
    analysis::provider_tools("plugins");
    return g_builds.load() != before;
}

// A fixture plugin's manifest, read and checked as loading reads it.
Manifest fixture_manifest(const std::string& name) {
    const auto path = std::filesystem::path(ORVELLA_TEST_DATA) / "plugins" / name / "plugin.json";
    auto m = Manifest::from_json(tests::TempDir::read(path));
    EXPECT_TRUE(m) << path << ": " << m.error();
    return m ? *m : Manifest{};
}

Plugin plugin_of(Manifest m, std::string source = "test") {
    Plugin p;
    p.manifest = std::move(m);
    p.sha256 = std::string(64, 'a');
    p.source = std::move(source);
    return p;
}
Plugin named(std::string id, std::string name) {
    Manifest m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.version = "1.0.0";
    return plugin_of(std::move(m));
}

using plugins_testing::Registered;

std::vector<std::string> ids_of(const std::vector<PluginHandle>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->id());
    return out;
}

TEST(PluginList, SplitsCommandIds) {
    using Parts = std::optional<std::pair<std::string_view, std::string_view>>;
    const std::pair<const char*, Parts> cases[] = {
        {"plugin:demo/run", Parts{{"demo", "run"}}},
        {"plugin:demo/a/b", Parts{{"demo", "a/b"}}},
        {"plugin:/run", Parts{{"", "run"}}},
        {"plugin:demo/", Parts{{"demo", ""}}},
        {"plugin:demo", std::nullopt},
        {"Plugin:demo/run", std::nullopt},
        {"plugins:demo/run", std::nullopt},
        {"demo/run", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(split_id(text), want);
    }
}

TEST(PluginList, FixturePluginsSortAndResolve) {
    Registered reg;
    const Manifest demo = fixture_manifest("demo");
    reg.add(plugin_of(demo, "tests/fixtures/plugins/demo"));
    reg.add(plugin_of(fixture_manifest("atlas"), "tests/fixtures/plugins/atlas"));
    EXPECT_EQ(ids_of(all()), (std::vector<std::string>{"atlas", "demo"}));

    auto greet = resolve_command("plugin:demo/greet");
    ASSERT_TRUE(greet);
    EXPECT_EQ(greet->id, "plugin:demo/greet");
    const CommandDecl want{"greet", "Greet", "Says hello.", "", R"({"name": "text"})"};
    EXPECT_EQ(greet->decl, want);
    ASSERT_FALSE(demo.tools.empty());
    EXPECT_EQ(demo.tools[0].id, "buffer");  // a tool, never resolved as a command
    EXPECT_EQ(greet->plugin, find("demo"));
    EXPECT_EQ(greet->plugin->source, "tests/fixtures/plugins/demo");
    ASSERT_TRUE(resolve_command("plugin:atlas/pages"));

    const char* none[] = {"plugin:demo",        "plugin:demo/",      "plugin:demo/buffer",
                          "plugin:ghost/greet", "Plugin:demo/greet", "plugin:demo/greet/x",
                          "plugin:demo/Greet",  "plugin:atlas/greet"};
    for (const char* id : none) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(resolve_command(id));
    }

    ASSERT_TRUE(set_enabled("demo", false));
    EXPECT_FALSE(resolve_command("plugin:demo/greet"));
    EXPECT_FALSE(resolve_command("plugin:demo/count"));
    EXPECT_TRUE(resolve_command("plugin:atlas/pages"));
    // A disabled plugin is still listed and found.
    EXPECT_EQ(ids_of(all()), (std::vector<std::string>{"atlas", "demo"}));
    ASSERT_TRUE(find("demo"));
    EXPECT_FALSE(find("demo")->enabled);
}

TEST(PluginList, SortsByFullLowerCaseStably) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> registered;  // id, name
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {{{"b", "beta"}, {"ua", "Alpha"}, {"la", "alpha"}}, {"ua", "la", "b"}},
        {{{"b", "beta"}, {"la", "alpha"}, {"ua", "Alpha"}}, {"la", "ua", "b"}},
        // A prefix comes first.
        {{{"long", "Alphabet"}, {"short", "alpha"}}, {"short", "long"}},
        // Non-ASCII capitals are lowered too: "Ωb" sorts as "ωb", after "ωa".
        {{{"omega-b",
           "\xCE\xA9"
           "b"},
          {"omega-a",
           "\xCF\x89"
           "a"}},
         {"omega-a", "omega-b"}},
        // The final sigma: "ΟΔΟΣ" lowers to "οδος" (ς before σ in bytes).
        {{{"small", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
          {"capital", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}},
         {"capital", "small"}},
        // Bytes, not letters: "é" (C3 A9) comes after "z".
        {{{"e-acute", "\xC3\x89tude"}, {"zed", "zed"}}, {"zed", "e-acute"}},
    };
    for (const auto& c : cases) {
        Registered reg;
        for (const auto& [id, name] : c.registered) reg.add(named(id, name));
        EXPECT_EQ(ids_of(all()), c.sorted);
    }
}

TEST(PluginList, RegisteringAgainReplacesAndKeepsTheFlag) {
    Registered reg;
    forgot_tools();  // the provider is in place and its tools built from here on
    reg.add(named("one", "One"));
    EXPECT_TRUE(forgot_tools());
    reg.add(named("two", "Two"));
    ASSERT_TRUE(set_enabled("one", false));

    Plugin again = named("one", "One");
    again.source = "second";
    again.enabled = true;  // the loaded one's flag wins
    auto handle = reg.add(std::move(again));
    EXPECT_TRUE(forgot_tools());
    EXPECT_FALSE(handle->enabled);
    EXPECT_EQ(find("one"), handle);
    EXPECT_EQ(find("one")->source, "second");

    // One entry (its place at the end shows under equal names, below).
    auto all_ids = ids_of(all());
    EXPECT_EQ(std::count(all_ids.begin(), all_ids.end(), "one"), 1);
    EXPECT_EQ(all_ids.size(), 2u);

    // A plugin that is not loaded starts on whatever the record says.
    Plugin fresh = named("three", "Three");
    fresh.enabled = false;
    EXPECT_TRUE(reg.add(std::move(fresh))->enabled);
}

TEST(PluginList, KeepsRegistrationOrderUnderTheSort) {
    // Equal names keep the list's order, and re-registering moves to the end.
    Registered reg;
    reg.add(named("first", "Same"));
    reg.add(named("second", "same"));
    EXPECT_EQ(ids_of(all()), (std::vector<std::string>{"first", "second"}));
    reg.add(named("first", "Same"));
    EXPECT_EQ(ids_of(all()), (std::vector<std::string>{"second", "first"}));
}

TEST(PluginList, SetEnabledMakesANewRecordInPlace) {
    Registered reg;
    reg.add(named("a", "A"));
    reg.add(named("b", "B"));
    forgot_tools();
    const PluginHandle before = find("a");

    ASSERT_TRUE(set_enabled("a", false));
    EXPECT_TRUE(forgot_tools());
    EXPECT_TRUE(before->enabled);  // a running call keeps its record
    const PluginHandle after = find("a");
    EXPECT_FALSE(after->enabled);
    EXPECT_NE(before, after);
    EXPECT_EQ(after->manifest, before->manifest);
    EXPECT_EQ(after->sha256, before->sha256);
    EXPECT_EQ(ids_of(all()), (std::vector<std::string>{"a", "b"}));

    // The value it already has: success, the same record, tools forgotten.
    ASSERT_TRUE(set_enabled("a", false));
    EXPECT_TRUE(forgot_tools());
    EXPECT_EQ(find("a"), after);

    auto missing = set_enabled("ghost", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no plugin 'ghost'");
    EXPECT_FALSE(forgot_tools());

    ASSERT_TRUE(set_enabled("a", true));
    EXPECT_TRUE(find("a")->enabled);
}

TEST(PluginList, UnregisterRemovesAndForgets) {
    Registered reg;
    reg.add(named("x", "X"));
    reg.add(named("y", "Y"));
    forgot_tools();
    const PluginHandle held = find("x");
    unregister("x");
    EXPECT_TRUE(forgot_tools());
    EXPECT_FALSE(find("x"));
    EXPECT_EQ(held->id(), "x");  // a handle outlives its entry
    EXPECT_EQ(ids_of(all()), std::vector<std::string>{"y"});
    unregister("not-there");
    EXPECT_TRUE(forgot_tools());
    EXPECT_EQ(ids_of(all()), std::vector<std::string>{"y"});
}

TEST(PluginList, ReadersSeeWholeRecordsWhileOthersChangeTheList) {
    Registered reg;
    reg.add(named("steady", "Steady"));
    std::vector<std::thread> threads;
    std::atomic<int> broken{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &broken] {
            const std::string id = "busy-" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                register_plugin(named(id, "Busy"));
                if (!set_enabled(id, i % 2 == 0)) ++broken;
                for (const auto& p : all())
                    if (p->id().empty() || p->name().empty()) ++broken;
                if (!find("steady")) ++broken;
                unregister(id);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(ids_of(all()), std::vector<std::string>{"steady"});
}

TEST(PluginList, RequestLanguage) {
    EXPECT_EQ(current_lang(), "en");
    set_lang("de");
    EXPECT_EQ(current_lang(), "de");
    set_lang("");
    EXPECT_EQ(current_lang(), "en");
}

TEST(PluginList, QualifiedSkillNames) {
    Plugin p = named("maps", "Maps");
    EXPECT_TRUE(p.qualified_skill_names().empty());
    p.manifest.skills = {"style-guide", "labels"};
    EXPECT_EQ(p.qualified_skill_names(),
              (std::vector<std::string>{"maps:style-guide", "maps:labels"}));
}

}  // namespace
}  // namespace orvella::plugins
