// The `plugins` subcommand as a user runs it: listing, installing,
// disabling and uninstalling a package, the verbs' argument rules, fetching
// from a loopback registry, and the Python preparation after an install
// with a stand-in uv.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "data/zip/zip.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::cli_plugins_manage_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvella::tests::run_cli;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    // The braces hold two iterators, which cannot be turned into bytes, so this picks the vector's
    // range constructor: the bytes of the text, with no closing zero.
    return {text.begin(), text.end()};
}

// A process plugin package running `python3 main.py`; `extra` members join
// its manifest.
std::string process_package(std::string_view id, const json& extra = json::object()) {
    json manifest = {{"id", id},
                     {"name", "Demo"},
                     {"version", "1.0.0"},
                     {"description", "Counts the roads"},
                     {"runtime", "process"},
                     {"permissions", {"files"}},
                     {"run", {"python3", "main.py"}}};
    // update replaces members that are already there, so extra can change a default such as the
    // version as well as add to the manifest.
    manifest.update(extra);
    auto zip = data::zip::write_archive(
        {{"plugin.json", bytes_of(manifest.dump())}, {"main.py", bytes_of("print('hi')\n")}});
    EXPECT_TRUE(zip) << zip.error();
    // EXPECT_TRUE records a failure and goes on, so the failed case must still return something
    // without touching the missing archive; an empty package then fails the test that uses it.
    return zip ? std::string(zip->begin(), zip->end()) : std::string();
}

// Passed as `extra`, it makes the manifest ask for Python 3.12, which is what makes `get` prepare
// an environment.
const json kPython = {{"python", {{"version", "3.12"}}}};

std::string fake_uv() {
    // A script from the test data, handed over in ORVELLA_UV, so no real uv has to be installed.
    return (fs::path(ORVELLA_TEST_DATA) / "plugins" / "pyenv" / "fake_uv.py").string();
}

struct Env {
    tests::TempDir temp;
    tests::NoProxies no_proxies;
    fs::path plugins() const { return temp.dir / "plugins"; }
    // Built afresh for each run, so one test can make a run fail with "fail" and let the next
    // succeed in the same folder.
    std::vector<std::pair<std::string, std::string>> env(std::string uv_mode = "") const {
        return {{"ORVELLA_PLUGINS_DIR", plugins().string()},
                {"ORVELLA_UV", fake_uv()},
                {"FAKE_UV_MODE", std::move(uv_mode)}};
    }
    fs::path write_package(const std::string& name, const std::string& bytes) const {
        // Written beside the plugins folder and not in it, so a package found there later was put
        // there by the install.
        return temp.put(name, bytes);
    }
};

TEST(CliPluginsManage, InstallListDisableUninstall) {
    Env e;
    fs::create_directories(e.plugins());
    auto ran = run_cli({"plugins"}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    // With nothing installed the list is an empty array and the folder is still named, so a reader
    // needs no special case.
    EXPECT_EQ(json::parse(ran.out),
              (json{{"folder", e.plugins().string()}, {"plugins", json::array()}}));

    const fs::path package = e.write_package("demo.ovplugin", process_package("demo"));
    ran = run_cli({"plugins", "install", package.string()}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    const json installed = json::parse(ran.out);
    EXPECT_EQ(installed.at("id"), "demo");
    EXPECT_EQ(installed.at("description"), "Counts the roads");
    EXPECT_EQ(installed.at("enabled"), true);
    // The program runs outside the sandbox: the user is told before it is
    // written.
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: warning: Demo 1.0.0 is a process plugin"),
              std::string::npos)
        << ran.err;
    EXPECT_TRUE(fs::is_regular_file(e.plugins() / "demo.ovplugin"));

    // The bare subcommand and `list` must give the same result.
    for (const std::vector<std::string>& list :
         {std::vector<std::string>{"plugins"}, std::vector<std::string>{"plugins", "list"}}) {
        ran = run_cli(list, e.env());
        ASSERT_EQ(ran.code, 0) << ran.err;
        const json listed = json::parse(ran.out);
        ASSERT_EQ(listed.at("plugins").size(), 1u);
        EXPECT_EQ(listed["plugins"][0].at("id"), "demo");
    }

    ran = run_cli({"plugins", "disable", "demo"}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "{\n  \"enabled\": false,\n  \"id\": \"demo\"\n}\n");
    // Compared as text, indentation included and with no line feed at the end. Disabling is
    // recorded here by id and the package stays in place.
    EXPECT_EQ(tests::TempDir::read(e.plugins() / "state.json"),
              "{\n  \"disabled\": [\n    \"demo\"\n  ],\n  \"folders\": []\n}");
    // A new process reads the state back, so this shows that it was kept on disk and not just
    // reported by `disable`.
    ran = run_cli({"plugins", "list"}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(json::parse(ran.out)["plugins"][0].at("enabled"), false);

    ran = run_cli({"plugins", "uninstall", "demo"}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(json::parse(ran.out), (json{{"uninstalled", "demo"}}));
    // Both the package and its unpacked copy must go; a copy left behind would outlive its plugin.
    EXPECT_FALSE(fs::exists(e.plugins() / "demo.ovplugin"));
    EXPECT_FALSE(fs::exists(e.plugins() / "unpacked" / "demo"));
}

TEST(CliPluginsManage, VerbsAndTheirArguments) {
    Env e;
    // With `install --registry x`, x is the option's value, so install still lacks its argument.
    // The 100 letters are cut to 64 and an ellipsis, and the line feed is written as a backslash
    // and n, which keeps the error on one line. `enable nobody` is a valid verb, so its error
    // comes from the command behind it, with that command's name in front.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"plugins", "install"}, "plugins install needs an argument"},
        {{"plugins", "install", "--registry", "x"}, "plugins install needs an argument"},
        {{"plugins", "get"}, "plugins get needs an argument"},
        {{"plugins", "prepare"}, "plugins prepare needs an argument"},
        {{"plugins", "frob"}, "unknown plugins subcommand 'frob'"},
        // An unknown verb is quoted short and printable, not echoed whole.
        {{"plugins", std::string(100, 'v')},
         "unknown plugins subcommand '" + std::string(64, 'v') + "\u2026'"},
        {{"plugins", "fr\nob"}, "unknown plugins subcommand 'fr\\nob'"},
        // The verb is the second argument, whatever options come first.
        {{"plugins", "--registry", "http://127.0.0.1:1/registry.json", "browse"},
         "unknown plugins subcommand '--registry'"},
        {{"plugins", "enable", "nobody"}, "plugin.enable: no plugin 'nobody'"},
    };
    for (const auto& [args, message] : cases) {
        const auto ran = run_cli(args, e.env());
        EXPECT_EQ(ran.code, 1) << message;
        EXPECT_EQ(ran.out, "") << message;
        // The whole of standard error: one line, with no usage text after it.
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + message + "\n");
    }
}

// A loopback registry with one Python process plugin.
struct Registry {
    tests::LoopbackServer server;
    explicit Registry(const std::string& package) {
        server.serve_bytes("/registry/demo.ovplugin", package);
        // "package" is a bare file name, found relative to registry.json; both are served under
        // /registry/. The checksum is taken from the very bytes that are served, so the two agree.
        const json entry = {{"id", "demo"},
                            {"name", "Demo"},
                            {"version", "1.0.0"},
                            {"package", "demo.ovplugin"},
                            {"sha256", base::sha256_hex(package)},
                            {"runtime", "process"}};
        // json::array keeps the single entry in a list; the registry format holds its plugins in
        // an array even when there is one.
        server.serve_text("/registry/registry.json",
                          json{{"plugins", json::array({entry})}}.dump());
    }
    std::string url() const { return server.url("/registry/registry.json"); }
};

TEST(CliPluginsManage, BrowseAndGetPrepareThePythonEnvironment) {
    Env e;
    Registry registry(process_package("demo", kPython));
    auto ran = run_cli({"plugins", "browse", "--registry", registry.url()}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    const json listed = json::parse(ran.out);
    // Browsing prints a bare array, unlike `plugins list`, which wraps its plugins in an object.
    ASSERT_EQ(listed.size(), 1u);
    // The entry has no such member: it follows from its runtime, "process". "installed" is null
    // because nothing has been installed in this folder yet.
    EXPECT_EQ(listed[0].at("unsandboxed"), true);
    EXPECT_EQ(listed[0].at("installed"), nullptr);

    ran = run_cli({"plugins", "get", "demo", "--registry", registry.url()}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(json::parse(ran.out).at("id"), "demo");
    const std::string warning = "timbrelpro-gis-cli: warning: Demo 1.0.0 is a process plugin";
    const std::string preparing =
        "timbrelpro-gis-cli: preparing demo's Python environment (the first time downloads "
        "Python and its packages)\n";
    const auto warned = ran.err.find(warning);
    const auto prepared = ran.err.find(preparing);
    // Both must be found before they are compared. npos is the largest value, so a missing
    // preparation line would otherwise pass as coming after the warning.
    ASSERT_NE(warned, std::string::npos) << ran.err;
    ASSERT_NE(prepared, std::string::npos) << ran.err;
    // The user must read that the plugin is not sandboxed before anything is downloaded for it.
    EXPECT_LT(warned, prepared);
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: Ready\n"), std::string::npos) << ran.err;
    EXPECT_TRUE(fs::exists(e.plugins() / "envs" / "demo" / "bin" / "python"));
}

TEST(CliPluginsManage, AFailedPreparationPrintsNothingAndPrepareTriesAgain) {
    Env e;
    Registry registry(process_package("demo", kPython));
    auto ran = run_cli({"plugins", "get", "demo", "--registry", registry.url()}, e.env("fail"));
    EXPECT_EQ(ran.code, 1);
    // Standard output stays empty although the package was installed, so a caller that reads the
    // JSON does not take this for a finished `get`.
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: uv failed: "), std::string::npos) << ran.err;
    // The plugin stays installed, its environment not made.
    EXPECT_TRUE(fs::is_regular_file(e.plugins() / "demo.ovplugin"));
    EXPECT_FALSE(fs::exists(e.plugins() / "envs" / "demo" / "bin" / "python"));

    // No registry is named: `prepare` works from the package that the failed run left behind.
    ran = run_cli({"plugins", "prepare", "demo"}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    const fs::path python = e.plugins() / "envs" / "demo" / "bin" / "python";
    EXPECT_EQ(json::parse(ran.out), (json{{"python", python.string()}}));
    // rfind with position 0 looks at the start only, so this says that the text begins with the
    // preparation line. The process plugin warning is therefore not repeated ahead of it.
    EXPECT_EQ(ran.err.rfind("timbrelpro-gis-cli: preparing demo's Python environment", 0), 0u)
        << ran.err;
    EXPECT_TRUE(fs::exists(python));
}

}  // namespace
}  // namespace orvella::cli_plugins_manage_test
