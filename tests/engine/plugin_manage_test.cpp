// The plugin management commands through `Session::run`: listing, the
// required parameters, browsing a registry served on loopback (its block
// list, versions, runtimes), installing from it after the package checks,
// and preparing a process plugin's Python environment with a stand-in uv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/log.hpp"
#include "data/zip/zip.hpp"
#include "engine/command_runs.hpp"
#include "engine/session.hpp"
#include "plugins/blocklist.hpp"
#include "plugins/list.hpp"
#include "plugins/registered.hpp"
#include "plugins/runtime/pyenv.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::engine::plugin_manage_test {

using nlohmann::json;
namespace fs = std::filesystem;
namespace pl = orvella::plugins;

// The braces pick the vector's iterator-range constructor, so each character becomes one byte;
// archive entries hold bytes, not strings.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A process plugin package: plugin.json (the manifest given, with
// `runtime` "process" and a python3 program unless it says otherwise) and
// main.py.
std::string process_package(json manifest) {
    // The manifest is a by-value copy, so filling in defaults never touches the caller's object. A
    // value that is already present wins, which lets a test state another runtime or program.
    if (!manifest.contains("runtime")) manifest["runtime"] = "process";
    if (!manifest.contains("run")) manifest["run"] = {"python3", "main.py"};
    auto zip = data::zip::write_archive(
        {{"plugin.json", bytes_of(manifest.dump())}, {"main.py", bytes_of("print('hi')\n")}});
    // A non-fatal check, because the fatal ASSERT macros can't be used in a function that returns
    // a value. On failure the test is marked failed and the caller gets an empty string.
    EXPECT_TRUE(zip) << zip.error();
    return zip ? std::string(zip->begin(), zip->end()) : std::string();
}

// The default version has a two-digit part on purpose: tests set it against 1.2.0, and it must
// equal the version a registry entry lists when a plugin is to show as current.
json demo_manifest(std::string id = "demo", std::string version = "1.10.0") {
    return {{"id", std::move(id)}, {"name", "Demo"}, {"version", std::move(version)}};
}

// A registry entry for a package.
json entry(std::string id, std::string name, std::string version, std::string package,
           std::string sha256, std::string runtime) {
    return {{"id", std::move(id)},           {"name", std::move(name)},
            {"version", std::move(version)}, {"package", std::move(package)},
            {"sha256", std::move(sha256)},   {"runtime", std::move(runtime)},
            {"permissions", {"files"}}};
}

// Every path under a folder, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    // Directory iteration has no fixed order, so the paths are sorted before two snapshots are
    // compared. Only names are recorded: a file rewritten in place would look the same.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A plugins folder of its own, a session, and a loopback registry.
struct Fixture {
    // Member order matters. The folder must exist before its path goes into the environment entry
    // below, and since members are destroyed in reverse, the folder outlives the server, the
    // registrations and the session.
    tests::TempDir plugins;
    tests::ScopedEnv dir{"ORVELLA_PLUGINS_DIR", plugins.dir.string()};
    tests::NoProxies no_proxies;
    tests::LoopbackServer server;
    pl::plugins_testing::Registered registered;
    // Declared last, so the session is created with the plugins folder already set in the
    // environment and is the first member to go.
    Session s{Project::create("P")};

    // Block lists are kept outside the fixture, so one read in this test would still be there for
    // the next test if it weren't cleared here.
    ~Fixture() { pl::testing::clear_blocklists(); }

    // The registry sits under /r/ so that relative addresses have a folder to resolve against:
    // "demo.ovplugin" becomes /r/demo.ovplugin.
    std::string registry_url() const { return server.url("/r/registry.json"); }
    void serve_registry(const json& entries) {
        server.serve_text("/r/registry.json", json{{"plugins", entries}}.dump());
    }

    // A registered plugin of that id and version (unregistered at the end).
    void load(std::string id, std::string version) {
        pl::Plugin p;
        p.manifest.id = std::move(id);
        // Built from the manifest's id, because the parameter `id` was moved from on the line
        // above.
        p.manifest.name = "Loaded " + p.manifest.id;
        p.manifest.version = std::move(version);
        p.manifest.runtime = pl::Runtime::Skills;
        // Shaped like a SHA-256 digest, 64 hex digits, but matching no package: these plugins are
        // registered directly, without a file in the plugins folder.
        p.sha256 = std::string(64, 'c');
        registered.add(std::move(p));
    }

    // Both helpers run on the same session, so a later command in a test sees what the earlier
    // ones did.
    json ok(std::string_view id, const json& params) { return command_runs::run_ok(s, id, params); }
    std::string error(std::string_view id, const json& params) {
        return command_runs::run_error(s, id, params);
    }
};

// The result points into `listed`, so it must not outlive that value, and a temporary must not be
// passed. The first match wins; null means no entry has the id. An entry without an "id" makes
// `at` throw.
const json* find_entry(const json& listed, std::string_view id) {
    for (const json& e : listed)
        if (e.at("id") == id) return &e;
    return nullptr;
}

TEST(PluginManage, ListsNoPluginsAndNamesTheFolder) {
    Fixture f;
    // The expected value is in its own parentheses because the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(f.ok("plugin.list", nullptr),
              (json{{"plugins", json::array()}, {"folder", f.plugins.dir.string()}}));
}

TEST(PluginManage, RequiredParametersAreChecked) {
    Fixture f;
    // Missing, blank, null and wrongly typed values must all give the same message. The registry
    // case passes a working url, so only the missing id can stop it.
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"plugin.install", json::object(), "path is required"},
        {"plugin.install", {{"path", " \t "}}, "path is required"},
        {"plugin.install", {{"path", 5}}, "path is required"},
        {"plugin.uninstall", {{"id", 5}}, "id is required"},
        {"plugin.enable", json::object(), "id is required"},
        {"plugin.installFromRegistry", {{"url", f.registry_url()}}, "id is required"},
        {"plugin.prepare", {{"id", nullptr}}, "id is required"},
    };
    for (const auto& [id, params, message] : cases)
        EXPECT_EQ(f.error(id, params), message) << id << " " << params.dump();
    // Nothing was asked of the registry.
    EXPECT_EQ(f.server.count(), 0u);
}

TEST(PluginManage, InstallEnableAndUninstallAPackage) {
    Fixture f;
    const fs::path package = f.plugins.put("demo.ovplugin", process_package(demo_manifest()));
    // The command registers the plugin itself instead of going through `registered.add`, so the id
    // is noted by hand for the clean-up. Doing it before the install means an early exit from the
    // test can't skip it.
    f.registered.ids.push_back("demo");
    // The blank and newline around the path must be trimmed for the file to be found. Ids are
    // treated differently, as the uninstall below shows.
    const json installed = f.ok("plugin.install", {{"path", " " + package.string() + "\n"}});
    EXPECT_EQ(installed.value("id", ""), "demo");
    EXPECT_EQ(f.ok("plugin.list", nullptr).at("plugins").size(), 1u);

    // "enabled" is read as a boolean; absent, it enables.
    const std::vector<std::pair<json, bool>> choices = {{{{"enabled", false}}, false},
                                                        {json::object(), true},
                                                        {{{"enabled", "no"}}, false},
                                                        {{{"enabled", "yes"}}, true},
                                                        {{{"enabled", "off"}}, false}};
    // The expected values alternate false, true, false, true, false, so each call has to change
    // the state the one before it left; a command that did nothing would fail.
    for (const auto& [extra, enabled] : choices) {
        json params = extra;
        params["id"] = "demo";
        EXPECT_EQ(f.ok("plugin.enable", params), (json{{"id", "demo"}, {"enabled", enabled}}))
            << extra.dump();
        // Fatal, because the next line dereferences the result. That line checks the registered
        // plugin itself, not just the command's reply.
        ASSERT_NE(pl::find("demo"), nullptr);
        EXPECT_EQ(pl::find("demo")->enabled, enabled) << extra.dump();
    }

    // The id is taken as it is: a trailing blank names another plugin.
    EXPECT_EQ(f.error("plugin.uninstall", {{"id", "demo "}}), "no plugin 'demo '");
    // This succeeds only if the refused call above left "demo" in place.
    EXPECT_EQ(f.ok("plugin.uninstall", {{"id", "demo"}}), (json{{"uninstalled", "demo"}}));
    EXPECT_EQ(pl::find("demo"), nullptr);
    EXPECT_EQ(f.ok("plugin.list", nullptr).at("plugins"), json::array());
}

TEST(PluginManage, BrowseDescribesEachEntry) {
    Fixture f;
    // No package is served in this test, so the digest only needs the right form: 64 lower-case
    // hex digits.
    const std::string digest(64, 'b');
    f.serve_registry(json::array({
        entry("demo", "Demo", "1.10.0", "demo.ovplugin", digest, "process"),
        entry("same", "Same", "2.0.0", "same.ovplugin", digest, "wasm"),
        entry("manage-withdrawn", "Withdrawn", "1.0.0", "w.ovplugin", digest, "skills"),
    }));
    // The block list is looked for beside the registry, in the same folder. Its top level is a
    // bare array, while the registry wraps its entries in an object under "plugins".
    f.server.serve_text(
        "/r/blocklist.json",
        json::array({{{"id", "manage-withdrawn"}, {"reason", "it deleted files"}}}).dump());
    // 1.2.0 against the listed 1.10.0 tells number order from text order: as text "1.2.0" sorts
    // after "1.10.0", and no update would be offered. "same" covers equal versions, and the
    // withdrawn plugin stays uninstalled.
    f.load("demo", "1.2.0");
    f.load("same", "2.0.0");

    const json listed = f.ok("plugin.registry", {{"url", "  " + f.registry_url() + " "}});
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), 3u);
    // Three fields are JSON values so that they can hold null: `installed` when the plugin isn't
    // loaded, `blocked` when there is no reason to give. `update` is false, not null, for a plugin
    // that isn't installed.
    struct Expected {
        std::string id;
        json installed, update, blocked;
        std::string runtime;
        bool unsandboxed;
    };
    const std::vector<Expected> expected = {
        // Versions compare by numbers: 1.2.0 is older than 1.10.0.
        {"demo", "1.2.0", true, nullptr, "process", true},
        {"same", "2.0.0", false, nullptr, "wasm", false},
        {"manage-withdrawn", nullptr, false, "it deleted files", "skills", false},
    };
    // Entries are looked up by id, so their order is free; with the size check above, finding all
    // three ids means nothing else was listed. Both loaded plugins are registered as Skills, so
    // the "process" and "wasm" expected here must come from the registry entries.
    for (const Expected& want : expected) {
        const json* got = find_entry(listed, want.id);
        ASSERT_NE(got, nullptr) << want.id;
        EXPECT_EQ(got->at("installed"), want.installed) << want.id;
        EXPECT_EQ(got->at("update"), want.update) << want.id;
        EXPECT_EQ(got->at("blocked"), want.blocked) << want.id;
        EXPECT_EQ(got->at("runtime"), want.runtime) << want.id;
        EXPECT_EQ(got->at("unsandboxed"), want.unsandboxed) << want.id;
        EXPECT_EQ(got->at("sha256"), digest);
        EXPECT_EQ(got->at("permissions"), json::array({"files"}));
    }
    // The package address is resolved against the registry's.
    EXPECT_EQ(find_entry(listed, "demo")->at("package"), f.server.url("/r/demo.ovplugin"));
}

TEST(PluginManage, BrowseWithoutABlocklistStillLists) {
    Fixture f;
    f.serve_registry(json::array(
        {entry("demo", "Demo", "1.0.0", "demo.ovplugin", std::string(64, 'b'), "process")}));
    const json listed = f.ok("plugin.registry", {{"url", f.registry_url()}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("blocked"), nullptr);
    EXPECT_EQ(listed[0].at("installed"), nullptr);
    // The block list was asked for once, so the null `blocked` above comes from a list that
    // couldn't be had, not from a skipped request.
    EXPECT_EQ(f.server.count("/r/blocklist.json"), 1u);
}

TEST(PluginManage, GetRefusesAPackageThatFailsACheckAndWritesNothing) {
    const std::string good = process_package(demo_manifest());
    const std::string good_digest = base::sha256_hex(good);
    const std::string other = process_package(demo_manifest("other"));
    // `package` is the bytes served, `sha256` and `runtime` are what the registry claims about
    // them, and `id` is the plugin asked for.
    struct Case {
        std::string name;
        std::string package;
        std::string sha256;
        std::string runtime;
        std::string id;
        std::string message;
    };
    // Each case breaks one thing and keeps the rest right, so its own check must be the one that
    // refuses. "another id", for example, lists the true digest of the other package and so gets
    // past the digest comparison. Mismatch messages quote the digest of the bytes received, not
    // the one listed.
    const std::vector<Case> cases = {
        {"wrong digest", good, std::string(64, '0'), "process", "demo",
         "Demo: the download doesn't match the registry (SHA-256 " + good_digest +
             "); it wasn't installed"},
        // A download cut short does not read as a package: still a mismatch.
        {"damaged download", good.substr(0, good.size() / 2), good_digest, "process", "demo",
         "Demo: the download doesn't match the registry (SHA-256 " +
             base::sha256_hex(good.substr(0, good.size() / 2)) + "); it wasn't installed"},
        {"another id", other, base::sha256_hex(other), "process", "demo",
         "Demo: the package is 'other', not 'demo'"},
        {"another runtime", good, good_digest, "wasm", "demo",
         "Demo: the package is a process plugin, but the registry lists it as a WebAssembly "
         "plugin; it wasn't installed"},
        {"no such entry", good, good_digest, "process", "x", "the registry has no plugin 'x'"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case gives it its own folder, server and session, so nothing from
        // one refusal can affect the next.
        Fixture f;
        f.server.serve_bytes("/r/demo.ovplugin", c.package);
        f.serve_registry(
            json::array({entry("demo", "Demo", "1.10.0", "demo.ovplugin", c.sha256, c.runtime)}));
        // Taken after the fixture is set up and compared after the refusal, so a partial download
        // or temporary file left behind would show as an extra path.
        const std::vector<std::string> before = tree(f.plugins.dir);
        EXPECT_EQ(f.error("plugin.installFromRegistry", {{"id", c.id}, {"url", f.registry_url()}}),
                  c.message)
            << c.name;
        EXPECT_EQ(tree(f.plugins.dir), before) << c.name;
        EXPECT_EQ(pl::find("demo"), nullptr) << c.name;
    }
}

TEST(PluginManage, GetInstallsAfterTheDigestCheck) {
    Fixture f;
    const std::string package = process_package(demo_manifest());
    f.server.serve_bytes("/r/demo.ovplugin", package);
    // The digest is computed from the same string that is served, and the listed version equals
    // the manifest's default 1.10.0, which the "no update" check at the end depends on.
    f.serve_registry(json::array(
        {entry("demo", "Demo", "1.10.0", "demo.ovplugin", base::sha256_hex(package), "process")}));
    f.registered.ids.push_back("demo");
    const json installed =
        f.ok("plugin.installFromRegistry", {{"id", "demo"}, {"url", f.registry_url()}});
    EXPECT_EQ(installed.value("id", ""), "demo");
    EXPECT_EQ(installed.value("runtime", ""), "process");
    ASSERT_NE(pl::find("demo"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(f.plugins.dir / "demo.ovplugin"));
    // Browsing now shows it installed and current.
    const json listed = f.ok("plugin.registry", {{"url", f.registry_url()}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("installed"), "1.10.0");
    EXPECT_EQ(listed[0].at("update"), false);
}

// A digest is compared without regard to letter case, but a registry
// writes digests in lower case: an entry that does not is dropped when the
// registry is read, so nothing is downloaded.
TEST(PluginManage, AnUpperCaseDigestDropsTheEntry) {
    Fixture f;
    const std::string package = process_package(demo_manifest());
    // The test needs at least one letter from a to f in the digest; digits alone would come
    // through unchanged and the entry would be kept.
    std::string upper = base::sha256_hex(package);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    f.server.serve_bytes("/r/demo.ovplugin", package);
    f.serve_registry(
        json::array({entry("demo", "Demo", "1.0.0", "demo.ovplugin", upper, "process")}));
    EXPECT_EQ(f.error("plugin.installFromRegistry", {{"id", "demo"}, {"url", f.registry_url()}}),
              "the registry has no plugin 'demo'");
    // The package is served and would download, so a count of zero shows the refusal came before
    // any request for it.
    EXPECT_EQ(f.server.count("/r/demo.ovplugin"), 0u);
}

// A package address over plain http is refused unless it is this machine's:
// the entry is not offered and nothing is sent to that host.
TEST(PluginManage, APlainHttpPackageElsewhereIsRefusedWithoutTraffic) {
    Fixture f;
    const std::string package = process_package(demo_manifest());
    // The digest is the package's true one, so the address alone is the reason to drop the entry.
    // The .example domain is reserved and belongs to no real host.
    f.serve_registry(
        json::array({entry("demo", "Demo", "1.0.0", "http://plugins.example/demo.ovplugin",
                           base::sha256_hex(package), "process")}));
    EXPECT_EQ(f.ok("plugin.registry", {{"url", f.registry_url()}}), json::array());
    EXPECT_EQ(f.error("plugin.installFromRegistry", {{"id", "demo"}, {"url", f.registry_url()}}),
              "the registry has no plugin 'demo'");
    // Only the registry and its block list were asked for, twice each.
    EXPECT_EQ(f.server.count(), 4u);
    EXPECT_EQ(f.server.count("/r/registry.json"), 2u);
}

// Collects the information records while it lives.
struct Records {
    // Guards `lines`, since a record may arrive from a thread other than the one running the test;
    // readers must hold it too.
    std::mutex lock;
    std::vector<std::string> lines;
    Records() {
        // The sink captures `this`, so the object has to stay where it is; the mutex member
        // already rules out copying and moving. Each line is stored as the target, a space, then
        // the text.
        base::log::set_debug_sink([this](std::string_view target, std::string_view text) {
            std::lock_guard guard(lock);
            lines.push_back(std::string(target) + " " + std::string(text));
        });
    }
    // Runs before the members are destroyed, so the sink is gone before the mutex and the lines it
    // uses. It clears the sink and does not restore an earlier one.
    ~Records() { base::log::set_debug_sink(nullptr); }
};

TEST(PluginManage, PrepareMakesThePythonEnvironment) {
    Fixture f;
    tests::ScopedEnv uv{
        "ORVELLA_UV", (fs::path(ORVELLA_TEST_DATA) / "plugins" / "pyenv" / "fake_uv.py").string()};
    tests::ScopedEnv mode{"FAKE_UV_MODE", std::nullopt};
    // The plugin's own folder, separate from the plugins folder, where the environment is expected
    // further down.
    tests::TempDir folder;
    pl::Plugin p;
    p.manifest.id = "manage-py";
    p.manifest.name = "Manage Py";
    p.manifest.version = "1.0.0";
    p.manifest.runtime = pl::Runtime::Process;
    p.manifest.python = pl::PythonDecl{"3.12", ""};
    auto env = pl::PythonEnv::for_plugin(p.manifest, folder.dir);
    // Two layers are checked: the call succeeded, and it gave an environment for this manifest.
    // The code below dereferences both.
    ASSERT_TRUE(env && *env);
    pl::ProcessCommand command;
    // The program is the interpreter inside the environment, a path that doesn't exist until the
    // plugin is prepared.
    command.program = pl::pyenv::python_exe((*env)->root).string();
    command.folder = folder.dir;
    command.python = std::make_shared<const pl::PythonEnv>(**env);
    p.runtime.kind = pl::PluginRuntime::Kind::Process;
    p.runtime.process = std::move(command);
    p.sha256 = std::string(64, 'a');
    f.registered.add(std::move(p));

    // Must be in place before the command runs, or the "Installing" line would be missed.
    Records records;
    const json prepared = f.ok("plugin.prepare", {{"id", "manage-py"}});
    const fs::path python = f.plugins.dir / "envs" / "manage-py" / "bin" / "python";
    EXPECT_EQ(prepared, (json{{"id", "manage-py"}, {"python", python.string()}}));
    EXPECT_TRUE(fs::exists(python));
    EXPECT_EQ(pl::pyenv::env_status("manage-py"), std::optional<bool>(true));
    {
        std::lock_guard guard(records.lock);
        EXPECT_NE(std::find(records.lines.begin(), records.lines.end(),
                            "orvella_engine::plugins plugin manage-py: Installing Python 3.12"),
                  records.lines.end());
    }

    // A failing uv is the command's error.
    tests::ScopedEnv fail{"FAKE_UV_MODE", "fail"};
    // The environment just made is removed, so the second prepare can't find it finished and has
    // to run uv again.
    fs::remove_all(f.plugins.dir / "envs" / "manage-py");
    const std::string message = f.error("plugin.prepare", {{"id", "manage-py"}});
    // `rfind` with position 0 can match only at the start, so this is a prefix test; the text
    // after "uv failed: " is left open.
    EXPECT_EQ(message.rfind("uv failed: ", 0), 0u) << message;
}

}  // namespace orvella::engine::plugin_manage_test
