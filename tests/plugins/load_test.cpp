// Loading plugins: what was read becomes a runnable record (or a refusal in
// the user's words), and the installed plugins load at start-up with one
// warning per failure.
#include "plugins/load.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/zip/zip.hpp"
#include "plugins/blocklist.hpp"
#include "plugins/list.hpp"
#include "plugins/runtime/pyenv.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins::load_test {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector here, not a test failure.
std::vector<std::uint8_t> fixture_bytes(std::string_view name) {
    std::ifstream in(std::string(ORVELLA_WASM_FIXTURES) + "/" + std::string(name) + ".wasm",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next step reads the file. Parent folders come first because opening a stream doesn't
// create them.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A failed read is reported without ending the test, since a helper that returns a value can't use
// the ASSERT macros; the caller then goes on with an empty manifest.
Manifest manifest_of(std::string_view json) {
    auto m = Manifest::from_json(json);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : Manifest{};
}

// The manifest's name is "Demo" whatever the id, which is why refusals below start with "Demo"
// even for the plugin `other`. The hash is set by hand and not computed from the module, so block
// list tests can choose which build they match.
PluginSource wasm_source(std::string_view id, std::string_view module) {
    PluginSource s;
    s.manifest =
        manifest_of(R"({"id":")" + std::string(id) +
                    R"(","name":"Demo","version":"1.0.0","commands":[{"id":"go","label":"Go"}]})");
    s.module = fixture_bytes(module);
    s.sha256 = std::string(64, 'a');
    return s;
}

// `run` is raw JSON, either a list or an object by platform. `extra` is pasted in front of it, so
// it must end with a comma when it isn't empty.
PluginSource process_source(std::string_view run, std::optional<fs::path> folder,
                            std::string_view extra = "") {
    PluginSource s;
    s.manifest =
        manifest_of(R"({"id":"proc","name":"Proc","version":"1.0.0","runtime":"process",)" +
                    std::string(extra) + R"("run":)" + std::string(run) + "}");
    s.folder = std::move(folder);
    s.sha256 = std::string(64, 'b');
    return s;
}

// Points the plugins folder at a temporary directory for one test. `temp` must stay declared
// before `env`, whose initial value is built from it. The block lists are cleared at both ends
// because they outlive a single test.
struct Folder {
    orvella::tests::TempDir temp;
    orvella::tests::ScopedEnv env{"ORVELLA_PLUGINS_DIR", (temp.dir / "plugins").string()};
    Folder() { testing::clear_blocklists(); }
    ~Folder() {
        testing::clear_blocklists();
        // The plugin list is shared by the whole process, so what a test loaded from its own
        // folder is taken out again, recognised by the start of its source path. The loop walks a
        // snapshot, so unregistering inside it doesn't disturb the iteration.
        for (const auto& p : all())
            if (p->source.starts_with(temp.dir.string())) unregister(p->id());
    }
    fs::path plugins() const { return temp.dir / "plugins"; }
};

// Builds the archive in memory with the manifest and module at its top level. The command is the
// same for every package; callers vary the id and name.
std::vector<std::uint8_t> wasm_package(std::string_view id, std::string_view name) {
    const std::string manifest = R"({"id":")" + std::string(id) + R"(","name":")" +
                                 std::string(name) +
                                 R"(","version":"1.0.0","commands":[{"id":"go","label":"Go"}]})";
    auto zip = data::zip::write_archive(
        {{"plugin.json", bytes_of(manifest)}, {"plugin.wasm", fixture_bytes("echo")}});
    EXPECT_TRUE(zip) << zip.error();
    return zip ? *zip : std::vector<std::uint8_t>{};
}

TEST(PluginLoad, RecordsByRuntime) {
    auto wasm = Plugin::load(wasm_source("demo", "echo"), "/x/demo");
    ASSERT_TRUE(wasm) << wasm.error();
    EXPECT_EQ(wasm->runtime.kind, PluginRuntime::Kind::Wasm);
    EXPECT_NE(wasm->runtime.module, nullptr);
    EXPECT_EQ(wasm->source, "/x/demo");
    EXPECT_EQ(wasm->sha256, std::string(64, 'a'));
    EXPECT_TRUE(wasm->enabled);

    PluginSource skills;
    skills.manifest = manifest_of(
        R"({"id":"sk","name":"Sk","version":"1.0.0","runtime":"skills","skills":["maps"]})");
    skills.skills = {{"maps", "text"}};
    auto sk = Plugin::load(std::move(skills), "sk");
    ASSERT_TRUE(sk) << sk.error();
    EXPECT_EQ(sk->runtime.kind, PluginRuntime::Kind::Skills);
    EXPECT_EQ(sk->skills.size(), 1u);

    // The first entry of `run` becomes the program and the rest its arguments. The relative folder
    // "." must come back absolute, so the record doesn't depend on the working directory later.
    // Without a `python` section no environment is attached.
    auto proc = Plugin::load(process_source(R"(["bin/run.sh","a"])", fs::path(".")), "p");
    ASSERT_TRUE(proc) << proc.error();
    ASSERT_TRUE(proc->runtime.process);
    EXPECT_EQ(proc->runtime.process->program, "bin/run.sh");
    EXPECT_EQ(proc->runtime.process->args, std::vector<std::string>{"a"});
    EXPECT_TRUE(proc->runtime.process->folder.is_absolute());
    EXPECT_EQ(proc->runtime.process->python, nullptr);
}

TEST(PluginLoad, Refusals) {
    Folder f;
    // `error` is compared as a prefix, so the engine's own wording after "not a valid WebAssembly
    // module: " isn't fixed here.
    struct Case {
        PluginSource source;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({wasm_source("bad", "no_call"), "Demo: the module doesn't export"});
    {
        // The manifest stays valid and just the module bytes are replaced, so the refusal can come
        // from nothing but the module.
        PluginSource broken = wasm_source("junk", "echo");
        broken.module = bytes_of("not wasm at all");
        cases.push_back({std::move(broken), "Demo: not a valid WebAssembly module: "});
    }
    cases.push_back({process_source(R"(["python3","x.py"])", std::nullopt),
                     "Proc: a process plugin runs from a folder; install it first"});
    // Neither list is for Linux and there is no `default`, so this row expects the tests to run on
    // a platform other than macOS or Windows.
    cases.push_back({process_source(R"({"macos":["a"],"windows":["b"]})", fs::path(".")),
                     "Proc doesn't run on this platform"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = Plugin::load(std::move(c.source), "s");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
}

TEST(PluginLoad, ThePythonEnvironmentTakesOverOnlyThePlainInterpreterNames) {
    Folder f;
    // The first three names are replaced by the environment's interpreter. The comparison minds
    // case: "Python" stays as written.
    for (const std::string program : {"python", "python3", "python.exe", "Python"}) {
        SCOPED_TRACE(program);
        auto r = Plugin::load(process_source(R"([")" + program + R"(","main.py"])", f.temp.dir,
                                             R"("python":{"version":"3.12"},)"),
                              "s");
        ASSERT_TRUE(r) << r.error();
        const ProcessCommand& command = *r->runtime.process;
        // The environment is attached in every case, even when the program name is left alone.
        ASSERT_NE(command.python, nullptr);
        const std::string env_python = pyenv::python_exe(command.python->root).string();
        if (program == "Python")
            EXPECT_EQ(command.program, "Python");
        else
            EXPECT_EQ(command.program, env_python);
    }
    // Without a plugins folder there is no place for the environment.
    orvella::tests::ScopedEnv none("ORVELLA_PLUGINS_DIR", std::nullopt);
    // These variables are removed together so that no plugins folder can be worked out at all.
    // Being declared after `f`, they go out of scope before its destructor runs.
    orvella::tests::ScopedEnv no_data("ORVELLA_APP_DATA_DIR", std::nullopt);
    orvella::tests::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    orvella::tests::ScopedEnv no_home("HOME", std::nullopt);
    auto r = Plugin::load(
        process_source(R"(["python3","main.py"])", f.temp.dir, R"("python":{"version":"3.12"},)"),
        "s");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Proc: there is no folder for plugins");
}

TEST(PluginLoad, BlockedBuildsAreWithdrawn) {
    Folder f;
    // The first entry blocks one build, and its capital `A` digits must match the source's
    // lower-case hash. The second has no hash and so blocks any build of that id; its empty reason
    // leaves the message without the colon and tail.
    set_default_blocklist(
        {Blocked{"demo", std::string(64, 'A'), "leaks data"}, Blocked{"other", std::nullopt, ""}});
    auto r = Plugin::load(wasm_source("demo", "echo"), "s");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Demo was withdrawn from the plugin registry: leaks data");
    auto any = Plugin::load(wasm_source("other", "echo"), "s");
    ASSERT_FALSE(any);
    EXPECT_EQ(any.error(), "Demo was withdrawn from the plugin registry");
    // The same id with another hash loads: the first entry withdraws a build, not the plugin.
    PluginSource another = wasm_source("demo", "echo");
    another.sha256 = std::string(64, 'c');
    EXPECT_TRUE(Plugin::load(std::move(another), "s"));
}

TEST(PluginLoad, InstalledPackagesAndFoldersWithOneWarningEach) {
    Folder f;
    // Both packages carry the id `same`. `b` is written first, so loading in the order of writing
    // would end with a different record than loading in path order.
    write_bytes(f.plugins() / "b.ovplugin", wasm_package("same", "Second"));
    write_bytes(f.plugins() / "a.OvPlugin", wasm_package("same", "First"));
    write_bytes(f.plugins() / "c.ovplugin", wasm_package("off", "Off"));
    write_bytes(f.plugins() / "notes.txt", bytes_of("not a plugin"));
    // Exactly the limit is read (and then isn't a zip); one byte more isn't.
    write_bytes(f.plugins() / "d.ovplugin", std::vector<std::uint8_t>(64u << 20, 0));
    write_bytes(f.plugins() / "e.ovplugin", std::vector<std::uint8_t>((64u << 20) + 1, 0));
    // This folder lies outside the plugins folder and is reached through the `folders` entry of
    // the state file alone.
    const fs::path dev = f.temp.dir / "dev";
    fs::create_directories(dev);
    std::ofstream(dev / "plugin.json")
        << R"({"id":"dev","name":"Dev","version":"1.0.0","runtime":"skills","skills":["s"]})";
    fs::create_directories(dev / "skills" / "s");
    std::ofstream(dev / "skills" / "s" / "SKILL.md") << "---\nname: s\ndescription: S.\n---\nBody.";
    const fs::path gone = f.temp.dir / "gone";
    // `disabled` lists plugin ids and `folders` lists paths. `gone` is never created, so it must
    // produce a warning without stopping the others from loading.
    nlohmann::json state = {{"disabled", {"off"}}, {"folders", {dev.string(), gone.string()}}};
    fs::create_directories(f.plugins());
    std::ofstream(f.plugins() / "state.json") << state.dump();

    // A pipe named like a package neither hangs the start nor is read.
    ASSERT_EQ(::mkfifo((f.plugins() / "f.ovplugin").c_str(), 0600), 0);

    const std::vector<std::string> warnings = load_installed();
    // The packages report first, in path order, then the listed folders. `notes.txt` is passed
    // over without a warning. The count is asserted because the lines below index into the vector.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_TRUE(
        warnings[0].starts_with((f.plugins() / "d.ovplugin").string() + ": not a plugin package: "))
        << warnings[0];
    EXPECT_EQ(warnings[1], (f.plugins() / "e.ovplugin").string() + " is larger than 64 MB");
    EXPECT_EQ(warnings[2], (f.plugins() / "f.ovplugin").string() + " is not a regular file");
    EXPECT_EQ(warnings[3], gone.string() + ": No such file or directory");

    const PluginHandle same = find("same");
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->name(), "Second");  // path order: a before b, the later one wins
    EXPECT_EQ(same->source, (f.plugins() / "b.ovplugin").string());
    const PluginHandle off = find("off");
    ASSERT_NE(off, nullptr);
    EXPECT_FALSE(off->enabled);
    const PluginHandle loaded_dev = find("dev");
    ASSERT_NE(loaded_dev, nullptr);
    EXPECT_EQ(loaded_dev->source, dev.string());
    // Wasm and skills plugins load without being unpacked, so the folder isn't created.
    EXPECT_FALSE(fs::exists(f.plugins() / "unpacked"));
}

TEST(PluginLoad, AnInstalledProcessPackageRunsFromItsUnpackedFolder) {
    Folder f;
    const std::string manifest =
        R"({"id":"unpk","name":"Unpk","version":"1.0.0","runtime":"process","run":["bin/tool"]})";
    auto zip = data::zip::write_archive(
        {{"plugin.json", bytes_of(manifest)}, {"bin/tool", bytes_of("#!/bin/sh\n")}});
    ASSERT_TRUE(zip) << zip.error();
    write_bytes(f.plugins() / "unpk.ovplugin", *zip);
    EXPECT_EQ(load_installed(), std::vector<std::string>{});
    const PluginHandle loaded = find("unpk");
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->runtime.process);
    // The package is unpacked under its plugin id, and the relative program path is kept as the
    // manifest wrote it.
    const fs::path folder = f.plugins() / "unpacked" / "unpk";
    EXPECT_EQ(loaded->runtime.process->folder, folder);
    EXPECT_EQ(loaded->runtime.process->program, "bin/tool");
    // The archive was given just names and bytes, yet the program must come out with the owner's
    // execute bit, or it couldn't be started.
    EXPECT_EQ(fs::status(folder / "bin" / "tool").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

TEST(PluginLoad, TheCachedBlockListRefusesAtStartUp) {
    Folder f;
    const auto package = wasm_package("cached", "Cached");
    write_bytes(f.plugins() / "cached.ovplugin", package);
    // The nested braces spell an array holding one object under `blocked`. The entry gives no
    // hash, so the id alone is enough to refuse the package.
    const nlohmann::json list = {{"blocked", {{{"id", "cached"}}}}};
    std::ofstream(f.plugins() / "blocklist.json") << list.dump();
    const std::vector<std::string> warnings = load_installed();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], (f.plugins() / "cached.ovplugin").string() +
                               ": Cached was withdrawn from the plugin registry");
    // A refused package leaves a warning and no entry in the list.
    EXPECT_EQ(find("cached"), nullptr);
}

TEST(PluginLoad, WithoutAPluginsFolderNothingLoads) {
    orvella::tests::ScopedEnv none("ORVELLA_PLUGINS_DIR", std::nullopt);
    orvella::tests::ScopedEnv no_data("ORVELLA_APP_DATA_DIR", std::nullopt);
    orvella::tests::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    orvella::tests::ScopedEnv no_home("HOME", std::nullopt);
    // Having no plugins folder counts as an ordinary start with nothing installed, so there is no
    // warning either.
    EXPECT_TRUE(load_installed().empty());
}

TEST(PluginLoad, PathsNameFoldersOrPackageFiles) {
    Folder f;
    const fs::path package = f.temp.dir / "p.ovplugin";
    write_bytes(package, wasm_package("pathy", "Pathy"));
    auto from_package = load_path(package.string());
    ASSERT_TRUE(from_package) << from_package.error();
    EXPECT_EQ(from_package->manifest.id, "pathy");
    // A source read from a package has no folder. That is the state in which `Plugin::load`
    // refuses a process plugin and asks to install it first.
    EXPECT_FALSE(from_package->folder);

    const fs::path missing = f.temp.dir / "nothing";
    auto none = load_path(missing.string());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), missing.string() + ": No such file or directory");

    const fs::path pipe = f.temp.dir / "pipe.ovplugin";
    // Opening a pipe for reading normally waits for a writer, so the file's type has to be known
    // before it is read.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto from_pipe = load_path(pipe.string());
    ASSERT_FALSE(from_pipe);
    EXPECT_EQ(from_pipe.error(), pipe.string() + " is not a regular file");

    const fs::path big = f.temp.dir / "big.ovplugin";
    write_bytes(big, std::vector<std::uint8_t>((64u << 20) + 1, 'x'));
    auto too_big = load_path(big.string());
    ASSERT_FALSE(too_big);
    // Here the message doesn't name the path, unlike the warning `load_installed` gives for the
    // same size.
    EXPECT_EQ(too_big.error(), "the plugin package is larger than 64 MB");

    const fs::path empty_folder = f.temp.dir / "empty";
    fs::create_directories(empty_folder);
    auto no_manifest = load_path(empty_folder.string());
    ASSERT_FALSE(no_manifest);
    // The folder itself exists, so the message names the missing manifest inside it.
    EXPECT_EQ(no_manifest.error(),
              (empty_folder / "plugin.json").string() + ": No such file or directory");
}

}  // namespace
}  // namespace orvella::plugins::load_test
