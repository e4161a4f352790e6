// Plugins from the shell: the installed ones loaded at start-up, block lists
// read from the plugins folder, --no-plugins, and --plugin with a folder or a
// package, as a user runs the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "data/zip/zip.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace orvella::cli_plugins_test {
namespace {

namespace fs = std::filesystem;
using orvella::tests::run_cli;

// Builds small plugins on disk, runs the program on them and checks its exit code, standard output
// and standard error. Byte and text helpers feed the manifest and package builders, which pair a
// generated manifest with a WebAssembly module from the fixtures. A test makes an Env first, lays
// out its plugin files, then passes e.env() to run_cli so that the plugins folder lies inside the
// test's temporary folder. Files have to be in place before the run that is to see them.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, because tests write straight into a plugins folder that
// nothing has made yet. The stream is a temporary, so the file is flushed and closed when the
// statement ends, before a run reads it.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A WebAssembly plugin's manifest with one command.
std::string wasm_manifest(std::string_view id, std::string_view name, std::string_view command,
                          std::string_view label) {
    // A list whose elements are all pairs starting with a string becomes a JSON object. The extra
    // braces around the command make "commands" an array holding one such object.
    nlohmann::json m = {{"id", id},
                        {"name", name},
                        {"version", "1.0.0"},
                        {"entry", "plugin.wasm"},
                        {"commands", {{{"id", command}, {"label", label}}}}};
    return m.dump();
}

fs::path fixture(std::string_view name) {
    return fs::path(ORVELLA_WASM_FIXTURES) / (std::string(name) + ".wasm");
}

// A package holding a manifest and the module of a fixture.
std::vector<std::uint8_t> wasm_package(std::string_view id, std::string_view name,
                                       std::string_view module) {
    // The manifest's "entry" is plugin.wasm, so the module goes in under that name whichever
    // fixture it comes from. The command id is fixed to "greet", which is why tests call
    // plugin:<id>/greet.
    auto zip = data::zip::write_archive(
        {{"plugin.json", bytes_of(wasm_manifest(id, name, "greet", "Greet"))},
         {"plugin.wasm", file_bytes(fixture(module))}});
    // The error is read only when the check fails. An empty package is then returned, so the test
    // goes on and fails at its own run instead of reading a missing value.
    EXPECT_TRUE(zip) << zip.error();
    return zip ? *zip : std::vector<std::uint8_t>{};
}

// Writes by pointer and length, so zero bytes inside a module or package are kept.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A plugin folder with a module from the fixtures.
fs::path wasm_folder(const fs::path& root, std::string_view id, std::string_view module,
                     std::string_view label = "Greet") {
    const fs::path folder = root / std::string(id);
    // The plugin's name stays "Hello" whatever the id and label are, so a message that shows the
    // label can be told from one that shows the name.
    write_text(folder / "plugin.json", wasm_manifest(id, "Hello", "greet", label));
    fs::copy_file(fixture(module), folder / "plugin.wasm", fs::copy_options::overwrite_existing);
    return folder;
}

// The plugins folder is only named here, not created: it exists once a test writes something into
// it. Handing env() to a run points the program at this folder through ORVELLA_PLUGINS_DIR.
struct Env {
    orvella::tests::TempDir temp;
    fs::path plugins() const { return temp.dir / "plugins"; }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"ORVELLA_PLUGINS_DIR", plugins().string()}};
    }
};

TEST(CliPlugins, AFolderNamedWithPluginRunsItsCommandAndRecordsNothing) {
    Env e;
    const fs::path folder = wasm_folder(e.temp.dir, "hello", "hello");
    // The value of --cmd is plugin:<plugin id>/<command id>, then "=" and the JSON parameters.
    const auto ran =
        run_cli({"run", "--plugin", folder.string(), "--cmd", R"(plugin:hello/greet={"name":"x"})"},
                e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    const auto answer = nlohmann::json::parse(ran.out);
    EXPECT_EQ(answer["greeting"], "hello from C");
    EXPECT_GT(answer["bytes"].get<int>(), 0);
    // A state file here would mean that naming a plugin for one run had changed the installed set.
    EXPECT_FALSE(fs::exists(e.plugins() / "state.json"));
}

TEST(CliPlugins, APackageNamedWithPluginRunsToo) {
    Env e;
    const fs::path package = e.temp.dir / "hello.ovplugin";
    write_bytes(package, wasm_package("hello", "Hello", "hello"));
    const auto ran = run_cli(
        {"run", "--plugin", package.string(), "--cmd", R"(plugin:hello/greet={"name":"x"})"},
        e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(nlohmann::json::parse(ran.out)["greeting"], "hello from C");

    // Its command follows the catalogue's in the command listing.
    const auto listed = run_cli({"commands", "--plugin", package.string()}, e.env());
    ASSERT_EQ(listed.code, 0) << listed.err;
    const auto list = nlohmann::json::parse(listed.out);
    ASSERT_FALSE(list.empty());
    // Objects compare by key and value, so the order of keys doesn't matter, but an extra or
    // missing key fails. "params" is the text "{}", not an empty object.
    EXPECT_EQ(list.back(), (nlohmann::json{{"id", "plugin:hello/greet"},
                                           {"label", "Greet"},
                                           {"location", "Plugins \u203a Hello"},
                                           {"shortcut", ""},
                                           {"params", "{}"}}));
}

TEST(CliPlugins, ALoopingCommandRunsOutOfFuel) {
    Env e;
    // The label is changed to "Spin" while the command id stays "greet". The message below
    // therefore shows the full command id first and the label after it.
    const fs::path folder = wasm_folder(e.temp.dir, "spin", "loop_call", "Spin");
    const auto ran =
        run_cli({"run", "--plugin", folder.string(), "--cmd", "plugin:spin/greet={}"}, e.env());
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err,
              "timbrelpro-gis-cli: plugin:spin/greet: Spin: it ran too long and was stopped\n");
}

TEST(CliPlugins, APythonProcessPluginFolderAnswers) {
    Env e;
    const fs::path folder = e.temp.dir / "py";
    // Written by hand because wasm_manifest describes a module with "entry", while a process
    // plugin gives "runtime" and the command line in "run".
    write_text(folder / "plugin.json", R"({"id":"py","name":"Py","version":"1.0.0",
        "runtime":"process","run":["python3","main.py"],
        "commands":[{"id":"greet","label":"Greet"}]})");
    // The script reads one line of JSON as the request and prints one line as the answer. The
    // value under "ok" is what the program prints as the result, without the wrapper.
    write_text(
        folder / "main.py",
        "import json, sys\n"
        "req = json.loads(sys.stdin.readline())\n"
        "print(json.dumps({'ok': {'hello': req['params']['name'], 'kind': req['kind']}}))\n");
    const auto ran = run_cli(
        {"run", "--plugin", folder.string(), "--cmd", R"(plugin:py/greet={"name":"x"})"}, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(nlohmann::json::parse(ran.out),
              (nlohmann::json{{"hello", "x"}, {"kind", "command"}}));
}

TEST(CliPlugins, FailuresOfPluginEndTheRunWithTheirPath) {
    Env e;
    const fs::path bad = e.temp.dir / "bad";
    // The manifest ends without a version at its closing brace, the 25th character, which is the
    // column the expected error gives.
    write_text(bad / "plugin.json", R"({"id":"bad","name":"Bad"})");
    const fs::path big = e.temp.dir / "big.ovplugin";
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to 64 << 20 = 67108864 and writing one byte makes a file of 67108865 bytes, one
        // over the limit, without writing the rest. The enclosing block closes the stream before
        // the program looks at the size.
        out.seekp((64 << 20));
        out.put('\0');
    }
    const fs::path missing = e.temp.dir / "missing.ovplugin";
    const fs::path process_package = e.temp.dir / "proc.ovplugin";
    write_bytes(process_package,
                *data::zip::write_archive(
                    {{"plugin.json", bytes_of(R"({"id":"proc","name":"Proc","version":"1.0.0",
                        "runtime":"process","run":["python3","main.py"]})")},
                     {"main.py", bytes_of("print('{}')\n")}}));
    struct Case {
        fs::path path;
        std::string error;
    };
    // For the missing package the error itself starts with the path, so the path appears twice in
    // that expected line.
    const std::vector<Case> cases = {
        {bad, "plugin.json: missing field `version` at line 1 column 25"},
        {big, "the plugin package is larger than 64 MB"},
        {missing, missing.string() + ": No such file or directory"},
        {process_package, "Proc: a process plugin runs from a folder; install it first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Listing would print the catalogue on success, so the empty output checked below shows
        // that a plugin that fails to load stops the run first.
        const auto ran = run_cli({"commands", "--plugin", c.path.string()}, e.env());
        EXPECT_EQ(ran.code, 1);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + c.path.string() + ": " + c.error + "\n");
    }
}

TEST(CliPlugins, InstalledPackagesLoadAndABlockListRefusesOne) {
    Env e;
    const auto one = wasm_package("one", "One", "hello");
    const auto two = wasm_package("two", "Two", "hello");
    write_bytes(e.plugins() / "one.ovplugin", one);
    // The upper-case extension checks that packages are found whatever the case of their ending.
    write_bytes(e.plugins() / "two.OVPLUGIN", two);
    const std::vector<std::string> both = {"run", "--cmd", "plugin:one/greet={}", "--cmd",
                                           "plugin:two/greet={}"};
    const auto ran = run_cli(both, e.env());
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");

    // The digest is taken over the same bytes that were written as one.ovplugin. Package two has a
    // different id and manifest, so the entry doesn't match it.
    const nlohmann::json blocked = {
        {"blocked", {{{"id", "one"}, {"sha256", base::sha256_hex(one)}, {"reason", "unsafe"}}}}};
    write_text(e.plugins() / "blocklist.json", blocked.dump());
    // A refused package costs a warning, not the run: two still answers and the exit code stays 0.
    const auto refused = run_cli({"run", "--cmd", "plugin:two/greet={}"}, e.env());
    ASSERT_EQ(refused.code, 0) << refused.err;
    EXPECT_EQ(refused.err,
              "timbrelpro-gis-cli: warning: " + (e.plugins() / "one.ovplugin").string() +
                  ": One was withdrawn from the plugin registry: unsafe\n");
    const auto gone = run_cli({"run", "--cmd", "plugin:one/greet={}"}, e.env());
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.err.find("unknown command 'plugin:one/greet'"), std::string::npos) << gone.err;

    // Without the installed plugins nothing loads and no block list is read.
    const auto none = run_cli({"run", "--no-plugins", "--cmd", "plugin:two/greet={}"}, e.env());
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err,
              "timbrelpro-gis-cli: plugin:two/greet: unknown command 'plugin:two/greet'\n");
    // The same package that the block list names runs when it is given by path alongside
    // --no-plugins.
    const auto named =
        run_cli({"run", "--no-plugins", "--plugin", (e.plugins() / "one.ovplugin").string(),
                 "--cmd", "plugin:one/greet={}"},
                e.env());
    EXPECT_EQ(named.code, 0) << named.err;
}

TEST(CliPlugins, TurnedOffPluginsLoadTurnedOffAndDevelopmentFoldersAreTried) {
    Env e;
    write_bytes(e.plugins() / "one.ovplugin", wasm_package("one", "One", "hello"));
    const fs::path gone = e.temp.dir / "gone";
    // Names a plugin by id as disabled, and a development folder that is never created.
    nlohmann::json state = {{"disabled", {"one"}}, {"folders", {gone.string()}}};
    write_text(e.plugins() / "state.json", state.dump());
    const auto ran = run_cli({"run", "--cmd", "plugin:one/greet={}"}, e.env());
    // The missing folder gives just a warning; the exit code comes from the command. A disabled
    // plugin is still known, so its command is answered with "disabled" and not with "unknown
    // command".
    EXPECT_EQ(ran.code, 1);
    // A folder that is gone is tried as a package file, whose size can't be had.
    EXPECT_EQ(
        ran.err,
        "timbrelpro-gis-cli: warning: " + gone.string() +
            ": No such file or directory\ntimbrelpro-gis-cli: plugin:one/greet: the plugin One is "
            "disabled\n");
}

}  // namespace
}  // namespace orvella::cli_plugins_test
