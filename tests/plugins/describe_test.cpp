// The description of a loaded plugin: every member, in byte order of the
// keys, built from the record alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "plugins/list.hpp"

namespace orvella::plugins::describe_test {

// Plugin records are filled in by hand and turned into JSON with to_json(), so nothing here needs
// a package on disk or an entry in the plugin list. The first test compares the whole dumped text,
// which pins order as well as values; the others look at single members. full_plugin() returns a
// fresh record on each call, so a test may change its own copy freely.
Plugin full_plugin() {
    Plugin p;
    Manifest& m = p.manifest;
    m.id = "demo";
    m.name = "Demo";
    m.version = "1.2.0";
    m.description = "Does things";
    m.author = "Ann";
    m.homepage = "https://example.test/demo";
    m.license = "MIT";
    m.runtime = Runtime::Wasm;
    m.permissions = {Permission::Network, Permission::Edit};
    // The help text and icon are filled in so that the exact comparison fails if either reaches
    // the description.
    m.commands = {CommandDecl{"go", "Go", "help text", "icon.svg", R"({"n":{"type":"number"}})"},
                  CommandDecl{"stop", "Stop", "", "", "{}"}};
    ToolDecl tool;
    tool.id = "buffer";
    tool.name = "Buffer";
    tool.summary = "not described";
    m.tools = {tool};
    m.tab = TabDecl{"Demo tab", {GroupDecl{"Group", {std::string("go")}}}};
    m.panel = PanelDecl{"Demo panel", "", "", "", {}};
    m.skills = {"cite", "maps"};
    p.runtime.kind = PluginRuntime::Kind::Wasm;
    p.sha256 = std::string(64, 'a');
    p.source = "/plugins/demo.ovplugin";
    return p;
}

TEST(PluginDescribe, EveryMemberInByteOrderOfItsKey) {
    // Ids gain the plugin's id: "go" becomes "plugin:demo/go" and the skill "cite" becomes
    // "demo:cite". The params stay a string holding JSON, hence the escaped quotes, and
    // permissions keep the manifest's order.
    const std::string expected =
        R"({"author":"Ann","commands":[{"id":"plugin:demo/go","label":"Go","params":"{\"n\":{\"type\":\"number\"}}"},)"
        R"({"id":"plugin:demo/stop","label":"Stop","params":"{}"}],"description":"Does things",)"
        R"("enabled":true,"homepage":"https://example.test/demo","id":"demo","license":"MIT",)"
        R"("name":"Demo","panel":"Demo panel","permissions":["network","edit"],"runtime":"wasm",)"
        R"("sha256":")" +
        std::string(64, 'a') +
        R"(","skills":["demo:cite","demo:maps"],"source":"/plugins/demo.ovplugin","tab":"Demo tab",)"
        R"("tools":[{"id":"plugin:demo/buffer","name":"Buffer"}],"version":"1.2.0"})";
    EXPECT_EQ(full_plugin().to_json().dump(), expected);
}

TEST(PluginDescribe, ASkillsPluginWithoutTabOrPanel) {
    Plugin p;
    p.manifest.id = "demo";
    p.manifest.name = "Demo";
    p.manifest.version = "1.0.0";
    p.manifest.runtime = Runtime::Skills;
    p.manifest.skills = {"cite"};
    p.sha256 = std::string(64, 'b');
    p.source = "/dev/demo";
    // Being const, d cannot gain a null member through operator[], so a lookup never changes the
    // count checked at the end.
    const nlohmann::json d = p.to_json();
    EXPECT_EQ(d["runtime"], "skills");
    EXPECT_EQ(d["commands"], nlohmann::json::array());
    EXPECT_EQ(d["tools"], nlohmann::json::array());
    EXPECT_EQ(d["permissions"], nlohmann::json::array());
    EXPECT_EQ(d["skills"], nlohmann::json::array({"demo:cite"}));
    ASSERT_TRUE(d.contains("tab"));
    ASSERT_TRUE(d.contains("panel"));
    EXPECT_TRUE(d["tab"].is_null());
    EXPECT_TRUE(d["panel"].is_null());
    // Members the manifest leaves out are empty texts, never missing.
    for (const char* key : {"description", "author", "homepage", "license"})
        EXPECT_EQ(d[key], "") << key;
    // The same 17 keys as in the full description: the set does not depend on what the manifest
    // fills in.
    EXPECT_EQ(d.size(), 17u);
}

TEST(PluginDescribe, TheRuntimeNamesAndTheEnabledFlag) {
    for (const auto& [runtime, name] :
         {std::pair{Runtime::Wasm, "wasm"}, std::pair{Runtime::Process, "process"},
          std::pair{Runtime::Skills, "skills"}}) {
        Plugin p = full_plugin();
        // Only the manifest's runtime changes while p.runtime.kind stays Wasm, so the name has to
        // come from the manifest.
        p.manifest.runtime = runtime;
        EXPECT_EQ(p.to_json()["runtime"], name);
    }
    Plugin off = full_plugin();
    off.enabled = false;
    nlohmann::json on = full_plugin().to_json();
    nlohmann::json disabled = off.to_json();
    EXPECT_EQ(disabled["enabled"], false);
    // With this one member made equal, the comparison shows that the flag changes nothing else.
    on["enabled"] = false;
    EXPECT_EQ(disabled, on);
}

}  // namespace orvella::plugins::describe_test
