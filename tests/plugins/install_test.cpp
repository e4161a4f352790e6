// Installing, enabling and uninstalling plugins: what is written to the
// plugins folder, what is remembered in state.json, what the plugin list
// holds afterwards, and that a refused package writes nothing.
#include "plugins/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/zip/zip.hpp"
#include "plugins/blocklist.hpp"
#include "plugins/folder.hpp"
#include "plugins/load.hpp"
#include "plugins/package.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins::install_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Packages are built as zip bytes in memory, installed into a temporary plugins folder, and then
// checked in three places: the returned handle, the plugin list and the files on disk. A test
// creates its Folder first, because that points ORVELLA_PLUGINS_DIR at the temporary place and
// later clears the list, blocklists and notice hook that outlive a single test. tree() turns the
// whole folder into one sorted list, so a leftover file fails a comparison just as a missing one
// does.
Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A fixture that cannot be opened gives empty bytes and no failure here; the fault then shows up
// later, when the package is installed.
Bytes fixture_bytes(std::string_view name) {
    std::ifstream in(std::string(ORVELLA_WASM_FIXTURES) + "/" + std::string(name) + ".wasm",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, since a stream does not, and replaces a file that is already
// there. The stream is a temporary, so the file is closed before the function returns.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A failed archive is recorded as a test failure and returned as empty bytes, so the caller can go
// on without reading a missing result.
Bytes zip_of(const std::vector<data::zip::ZipMember>& members) {
    auto zip = data::zip::write_archive(members);
    EXPECT_TRUE(zip) << zip.error();
    return zip ? *zip : Bytes{};
}

// The id goes into the JSON as it is, so it must need no escaping. Extra members come before the
// manifest and the module in the archive.
Bytes wasm_package(std::string_view id, std::vector<data::zip::ZipMember> extra = {}) {
    const std::string manifest =
        R"({"id":")" + std::string(id) +
        R"(","name":"Demo","version":"1.0.0","commands":[{"id":"go","label":"Go"}]})";
    extra.push_back({"plugin.json", bytes_of(manifest)});
    extra.push_back({"plugin.wasm", fixture_bytes("echo")});
    return zip_of(extra);
}

const std::string kProcessManifest =
    R"({"id":"proc","name":"Demo","version":"1.0.0","runtime":"process",)"
    R"("permissions":["edit","files"],"run":["python3","main.py"]})";

// The manifest can be swapped while main.py stays the same, which lets a test vary what is
// declared without building another archive by hand.
Bytes process_package(std::string_view manifest = kProcessManifest) {
    return zip_of({{"plugin.json", bytes_of(manifest)},
                   {"main.py", bytes_of("import sys\nprint(sys.stdin.read())\n")}});
}

// Every path under `root`, relative and sorted; empty when it is missing.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    // Folders are listed as entries of their own, so an empty one shows too. The iterator promises
    // no order, hence the sort below.
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// A plugins folder of the test's own; the plugins it loaded and the notice
// hook are gone when it ends.
struct Folder {
    // Declared before env, whose value is built from this path. Members go in reverse order, so
    // the variable is restored before the directory object is destroyed.
    orvella::tests::TempDir temp;
    // The "plugins" folder is only named here, not created, so a test can see whether an install
    // makes it.
    orvella::tests::ScopedEnv env{"ORVELLA_PLUGINS_DIR", (temp.dir / "plugins").string()};
    Folder() { testing::clear_blocklists(); }
    ~Folder() {
        // Hooks capture the test's local variables by reference, so one left in place would refer
        // to variables that are gone.
        set_install_notice(nullptr);
        testing::clear_blocklists();
        // Only plugins loaded from below the temporary directory are dropped, which covers
        // packages and development folders alike; entries from elsewhere stay in the list.
        for (const auto& p : all())
            if (p->source.starts_with(temp.dir.string())) unregister(p->id());
    }
    fs::path plugins() const { return temp.dir / "plugins"; }
    fs::path package_file(std::string_view id) const {
        return plugins() / (std::string(id) + ".ovplugin");
    }
    // A development folder of a skills plugin.
    fs::path dev_folder(std::string_view id) const {
        // Lies beside the plugins folder, not inside it, so it never shows up in
        // tree(f.plugins()).
        const fs::path dev = temp.dir / ("dev-" + std::string(id));
        fs::create_directories(dev / "skills" / "cite");
        std::ofstream(dev / "plugin.json")
            << R"({"id":")" << id
            << R"(","name":"Dev","version":"1.0.0","runtime":"skills","skills":["cite"]})";
        std::ofstream(dev / "skills" / "cite" / "SKILL.md") << "Cite sources.";
        return dev;
    }
};

std::string read_text(const fs::path& path) {
    return orvella::tests::TempDir::read(path);
}

TEST(PluginInstall, AProcessPackageIsWrittenUnpackedAndRegistered) {
    Folder f;
    std::vector<std::vector<std::string>> seen;
    std::vector<std::string> notices;
    // The tree is recorded inside the hook, because the order of notice and writing could not be
    // told from the final state.
    set_install_notice([&](const Plugin& p) {
        seen.push_back(tree(f.plugins()));
        notices.push_back(unsandboxed_notice(p));
    });
    const Bytes bytes = process_package();
    auto r = install_file(bytes);
    ASSERT_TRUE(r) << r.error();
    // The hook saw the plugin before anything but the folder was there.
    ASSERT_EQ(seen.size(), 1u);
    // tree() gives an empty list for a missing folder as well as for an empty one, so either is
    // accepted at this point.
    EXPECT_EQ(seen[0], std::vector<std::string>{});
    EXPECT_EQ(notices[0],
              "Demo 1.0.0 is a process plugin (python3): it runs outside the sandbox with your "
              "rights; permissions: edit, files");

    EXPECT_EQ((*r)->source, f.package_file("proc").string());
    // Handles are compared, not contents: the list must hold the very plugin that the install
    // returned.
    EXPECT_EQ(find("proc"), *r);
    EXPECT_EQ((*r)->sha256, sha256_hex(bytes));
    ASSERT_TRUE((*r)->runtime.process);
    // The process gets the unpacked copy as its folder, as the program's files cannot be used from
    // inside the zip.
    EXPECT_EQ(fs::path((*r)->runtime.process->folder), *unpacked_dir("proc"));
    const std::string content = read_text(f.package_file("proc"));
    EXPECT_EQ(Bytes(content.begin(), content.end()), bytes);
    EXPECT_EQ(tree(f.plugins()),
              (std::vector<std::string>{"proc.ovplugin", "unpacked", "unpacked/proc",
                                        "unpacked/proc/.orvella-package", "unpacked/proc/main.py",
                                        "unpacked/proc/plugin.json"}));
}

TEST(PluginInstall, TheSameProcessPackageTwiceIsRewrittenNotUnpackedAgain) {
    Folder f;
    const Bytes bytes = process_package();
    ASSERT_TRUE(install_file(bytes));
    ASSERT_TRUE(set_enabled("proc", false));
    // Dated far back, so any rewrite would show in the times.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    const fs::path unpacked = *unpacked_dir("proc");
    for (const auto& name : {".orvella-package", "main.py", "plugin.json"})
        fs::last_write_time(unpacked / name, old);
    // The stored package is spoiled on purpose. It must be written again even though the unpacked
    // folder, which still matches the package, is left alone.
    write_bytes(f.package_file("proc"), bytes_of("overwritten"));

    auto again = install_file(bytes);
    ASSERT_TRUE(again) << again.error();
    // The marker file is included: it already holds this package's hash, so it must not be
    // rewritten either.
    for (const auto& name : {".orvella-package", "main.py", "plugin.json"})
        EXPECT_EQ(fs::last_write_time(unpacked / name), old) << name;
    const std::string content = read_text(f.package_file("proc"));
    EXPECT_EQ(Bytes(content.begin(), content.end()), bytes);
    // Registered afresh, keeping the choice the user made.
    EXPECT_EQ(find("proc"), *again);
    EXPECT_FALSE((*again)->enabled);
    const auto plugins = all();
    // Installing again replaces the entry for the id; a second one beside it would make this count
    // 2.
    EXPECT_EQ(std::count_if(plugins.begin(), plugins.end(),
                            [](const PluginHandle& p) { return p->id() == "proc"; }),
              1);
}

TEST(PluginInstall, AChangedProcessPackageReplacesTheUnpackedFolder) {
    Folder f;
    ASSERT_TRUE(install_file(process_package()));
    const fs::path unpacked = *unpacked_dir("proc");
    // This file is in neither package. It would survive if the new files were merely written over
    // the old ones, so its absence shows that the whole folder was replaced.
    std::ofstream(unpacked / "stale.txt") << "left from before";
    // Same id and manifest but another main.py, so the hash differs from the one in the marker and
    // the package has to be unpacked again.
    const Bytes second = zip_of(
        {{"plugin.json", bytes_of(kProcessManifest)}, {"main.py", bytes_of("print('two')\n")}});
    auto r = install_file(second);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(unpacked / "main.py"), "print('two')\n");
    EXPECT_FALSE(fs::exists(unpacked / "stale.txt"));
    // The marker holds the hash of the package bytes, the same value as the plugin's sha256. It
    // must change together with the files, or the next install would judge the folder wrongly.
    EXPECT_EQ(read_text(unpacked / ".orvella-package"), sha256_hex(second));
    EXPECT_EQ((*r)->sha256, sha256_hex(second));
    // Nothing is left beside the unpacked folder.
    EXPECT_EQ(tree(f.plugins() / "unpacked"),
              (std::vector<std::string>{"proc", "proc/.orvella-package", "proc/main.py",
                                        "proc/plugin.json"}));
}

TEST(PluginInstall, AWasmPackageIsWrittenWithoutNoticeOrUnpacking) {
    Folder f;
    int notices = 0;
    // The notice is for plugins that run outside the sandbox, so the count must stay 0 for a wasm
    // package.
    set_install_notice([&](const Plugin&) { ++notices; });
    const Bytes bytes = wasm_package("demo");
    // The file name carries a version, but the installed copy is named after the manifest's id:
    // "demo-1.0.0.ovplugin" becomes "demo.ovplugin".
    write_bytes(f.temp.dir / "demo-1.0.0.ovplugin", bytes);
    auto r = install((f.temp.dir / "demo-1.0.0.ovplugin").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(notices, 0);
    EXPECT_EQ((*r)->runtime.kind, PluginRuntime::Kind::Wasm);
    EXPECT_EQ((*r)->source, f.package_file("demo").string());
    EXPECT_EQ(tree(f.plugins()), std::vector<std::string>{"demo.ovplugin"});
}

// A stored member of incompressible bytes makes the archive as long as asked.
Bytes package_of_size(std::uint64_t size) {
    // Compressible padding would shrink and miss the wanted size. The fixed seed gives the same
    // bytes on every run, each taken from the top 8 bits of a 64-bit number.
    auto noise = [](std::size_t n) {
        Bytes out(n);
        std::mt19937_64 random(84);
        for (auto& b : out) b = static_cast<std::uint8_t>(random() >> 56);
        return out;
    };
    const std::size_t probe = 4096;
    // Everything in the archive except the padding. If the probe archive were 5,000 bytes long,
    // the overhead would be 904, and 67,108,864 bytes would need 67,107,960 bytes of padding. The
    // size asked for must not be below the overhead, because the unsigned subtraction would wrap
    // around.
    const std::size_t overhead =
        wasm_package("big", {{"padding.bin", noise(probe)}}).size() - probe;
    Bytes zip = wasm_package("big", {{"padding.bin", noise(size - overhead)}});
    // The sum only works if the overhead is the same for small and large padding, so the result is
    // checked.
    EXPECT_EQ(zip.size(), size);
    return zip;
}

TEST(PluginInstall, APackageOfExactly64MiBInstallsOneByteMoreIsRefused) {
    Folder f;
    const fs::path exact = f.temp.dir / "exact.ovplugin";
    write_bytes(exact, package_of_size(kMaxPackageBytes));
    // 64 * 1024 * 1024 written out, so that a change to kMaxPackageBytes is noticed here.
    ASSERT_EQ(fs::file_size(exact), 67'108'864u);
    auto r = install(exact.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::file_size(f.package_file("big")), 67'108'864u);

    const fs::path larger = f.temp.dir / "larger.ovplugin";
    {
        std::ofstream out(larger, std::ios::binary);
        // Seeking to offset 67,108,864 and writing one byte gives a length of 67,108,865 without
        // producing the rest. The content is no zip at all, so the error about the size shows that
        // the length is judged first.
        out.seekp(static_cast<std::streamoff>(kMaxPackageBytes));
        out.put('\0');
    }
    ASSERT_EQ(fs::file_size(larger), 67'108'865u);
    auto big = install(larger.string());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), larger.string() + " is larger than 64 MB");
    EXPECT_EQ(tree(f.plugins()), std::vector<std::string>{"big.ovplugin"});
}

TEST(PluginInstall, RefusedPackagesLeaveTheFolderAsItWas) {
    Folder f;
    fs::create_directories(f.plugins());
    // A file that was there before shows that a refusal removes nothing, just as the tree shows
    // that it adds nothing.
    std::ofstream(f.plugins() / "notes.txt") << "kept";
    int notices = 0;
    set_install_notice([&](const Plugin&) { ++notices; });
    // Matches the id of the first case only; the other packages have different ids and must fail
    // for their own reasons.
    set_default_blocklist({Blocked{"proc", std::nullopt, "leaks data"}});
    struct Case {
        Bytes bytes;
        std::string error;
    };
    // The texts are beginnings, since the cases ending in a colon go on with details. The
    // "elsewhere" manifest declares a command for macOS alone, so that case needs the tests to run
    // on another platform.
    const Case cases[] = {
        {process_package(), "Demo was withdrawn from the plugin registry: leaks data"},
        {bytes_of("not a zip at all"), "not a plugin package: "},
        {process_package(
             R"({"id":"elsewhere","name":"Elsewhere","version":"1.0.0","runtime":"process","run":{"macos":["a"]}})"),
         "Elsewhere doesn't run on this platform"},
        {zip_of({{"plugin.json", bytes_of(R"({"id":"x","name":"X","version":"1.0.0"})")},
                 {"plugin.wasm", bytes_of("not wasm")}}),
         "X: not a valid WebAssembly module: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = install_file(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_EQ(tree(f.plugins()), std::vector<std::string>{"notes.txt"});
    }
    // The blocked package and the one for another platform are both process plugins, so this also
    // shows that refusal comes before the notice.
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(find("proc"), nullptr);
}

TEST(PluginInstall, PathsThatAreNoPackageFailWithThePath) {
    Folder f;
    const fs::path pipe = f.temp.dir / "pipe.ovplugin";
    // An ordinary open of a pipe for reading waits until someone opens it for writing. Nobody does
    // here, so an install that simply opened the path would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto r = install(pipe.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), pipe.string() + " is not a regular file");

    const fs::path missing = f.temp.dir / "missing.ovplugin";
    auto m = install(missing.string());
    ASSERT_FALSE(m);
    // The text after the path is the system's message for a path that does not exist.
    EXPECT_EQ(m.error(), missing.string() + ": No such file or directory");
    EXPECT_EQ(tree(f.plugins()), std::vector<std::string>{});
}

TEST(PluginInstall, AFolderIsLoadedInPlaceAndListedOnce) {
    Folder f;
    const fs::path dev = f.dev_folder("dev");
    const fs::path state = f.plugins() / "state.json";
    ino_t written = 0;
    for (int i = 0; i < 2; ++i) {
        auto r = install(dev.string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)->source, dev.string());
        EXPECT_EQ(find("dev"), *r);
        // The second install finds the folder listed and writes nothing: a
        // write would put a new file (a new inode) in place.
        struct stat st {};
        ASSERT_EQ(::stat(state.c_str(), &st), 0);
        // The first round records the inode, the second is compared with it.
        if (i == 0) written = st.st_ino;
        EXPECT_EQ(st.st_ino, written);
    }
    // The path is listed once after two installs, not once for each.
    EXPECT_EQ(read_state().folders, std::vector<std::string>{dev.string()});
    // Nothing of the folder is copied into the plugins folder.
    EXPECT_EQ(tree(f.plugins()), std::vector<std::string>{"state.json"});
}

TEST(PluginInstall, EnableRemembersTheChoice) {
    Folder f;
    ASSERT_TRUE(install(f.dev_folder("dev").string()));
    struct Case {
        std::vector<bool> steps;
        std::vector<std::string> disabled;
    };
    // {false, false} shows that switching off twice lists the id once. {false, true} shows that
    // switching on removes it again instead of recording a second choice.
    const Case cases[] = {
        {{false, true}, {}},
        {{false, false}, {"dev"}},
        {{false, true, false}, {"dev"}},
    };
    for (const Case& c : cases) {
        for (const bool on : c.steps) ASSERT_TRUE(enable("dev", on));
        EXPECT_EQ(read_state().disabled, c.disabled);
        EXPECT_EQ(find("dev")->enabled, c.steps.back());
        // Brings the plugin back to enabled, with an empty list, so that the next case starts from
        // the same state.
        ASSERT_TRUE(enable("dev", true));
    }
    const std::string before = read_text(*state_path());
    auto r = enable("nope", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no plugin 'nope'");
    // An unknown id is refused before anything is written, so even the layout of the text is the
    // same.
    EXPECT_EQ(read_text(*state_path()), before);
}

TEST(PluginInstall, UninstallingADevelopmentFolderKeepsItsFiles) {
    Folder f;
    const fs::path dev = f.dev_folder("dev");
    ASSERT_TRUE(install(dev.string()));
    // Puts the id into "disabled", while the install put the path into "folders", so that
    // uninstalling has an entry to clear in both lists.
    ASSERT_TRUE(enable("dev", false));
    // A package file of that id that the plugin was not loaded from stays.
    write_bytes(f.package_file("dev"), bytes_of("someone else's"));
    ASSERT_TRUE(uninstall("dev"));
    EXPECT_EQ(find("dev"), nullptr);
    EXPECT_EQ(read_state(), PluginState{});
    EXPECT_TRUE(fs::exists(dev / "plugin.json"));
    EXPECT_TRUE(fs::exists(dev / "skills" / "cite" / "SKILL.md"));
    EXPECT_TRUE(fs::exists(f.package_file("dev")));
}

TEST(PluginInstall, UninstallingAnInstalledProcessPackageRemovesItsFiles) {
    Folder f;
    ASSERT_TRUE(install_file(process_package()));
    ASSERT_TRUE(enable("proc", false));
    // An environment folder made by hand under the plugin's id. Uninstalling must take it away,
    // together with its contents, and leave "envs/other" alone.
    fs::create_directories(f.plugins() / "envs" / "proc" / "bin");
    std::ofstream(f.plugins() / "envs" / "proc" / "bin" / "python") << "";
    fs::create_directories(f.plugins() / "envs" / "other");
    ASSERT_TRUE(uninstall("proc"));
    EXPECT_EQ(find("proc"), nullptr);
    EXPECT_EQ(read_state().disabled, std::vector<std::string>{});
    // Only what belongs to "proc" is gone: its package file, its unpacked folder and its
    // environment. The shared parent folders stay, even when empty, as "unpacked" is here.
    EXPECT_EQ(tree(f.plugins()),
              (std::vector<std::string>{"envs", "envs/other", "state.json", "unpacked"}));
}

TEST(PluginInstall, APackageLoadedAtStartUpIsRecognisedAsInstalled) {
    Folder f;
    ASSERT_TRUE(install_file(wasm_package("demo")));
    // Takes the plugin out of the list but leaves its package on disk, which is the situation at
    // the start of a new run.
    unregister("demo");
    EXPECT_EQ(load_installed(), std::vector<std::string>{});
    const PluginHandle loaded = find("demo");
    ASSERT_NE(loaded, nullptr);
    // The source has the same form as after an install. Uninstalling can therefore tell that the
    // package file belongs to this plugin and remove it.
    EXPECT_EQ(loaded->source, f.package_file("demo").string());
    ASSERT_TRUE(uninstall("demo"));
    // state.json appears although nothing was ever disabled: the install wrote none, so it comes
    // from the uninstall.
    EXPECT_EQ(tree(f.plugins()), std::vector<std::string>{"state.json"});
}

TEST(PluginInstall, UninstallingAPluginThatIsNotLoadedFails) {
    Folder f;
    ASSERT_TRUE(install_file(wasm_package("demo")));
    unregister("demo");
    // Uninstalling goes by the plugin list, not by the files, so a package that is on disk but not
    // loaded is refused and kept.
    auto r = uninstall("demo");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no plugin 'demo'");
    EXPECT_TRUE(fs::exists(f.package_file("demo")));
}

TEST(PluginInstall, InstallsOfOnePackageAtOnceLeaveOneWholeInstallation) {
    Folder f;
    const Bytes bytes = process_package();
    // One slot for each thread, so no two threads write to the same string and no lock is needed.
    // The checks run after all of them have joined.
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < errors.size(); ++i)
        threads.emplace_back([&, i] {
            auto r = install_file(bytes);
            if (!r) errors[i] = r.error();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(errors, std::vector<std::string>(4));
    // The same tree as after a single install: no half-unpacked or temporary folder remains from
    // the installs running side by side.
    EXPECT_EQ(tree(f.plugins()),
              (std::vector<std::string>{"proc.ovplugin", "unpacked", "unpacked/proc",
                                        "unpacked/proc/.orvella-package", "unpacked/proc/main.py",
                                        "unpacked/proc/plugin.json"}));
    EXPECT_EQ(read_text(*unpacked_dir("proc") / ".orvella-package"), sha256_hex(bytes));
}

TEST(PluginInstall, TheNoticeNamesTheProgramAsWrittenAndThePermissions) {
    struct Case {
        std::vector<std::string> run;
        std::vector<Permission> permissions;
        std::string text;
    };
    const Case cases[] = {
        {{"python3", "main.py"},
         {Permission::Edit, Permission::Files, Permission::Network},
         "Demo 2.1.0 is a process plugin (python3): it runs outside the sandbox with your rights; "
         "permissions: edit, files, network"},
        {{"bin/hello.sh"},
         {},
         "Demo 2.1.0 is a process plugin (bin/hello.sh): it runs outside the sandbox with your "
         "rights; permissions: none"},
    };
    for (const Case& c : cases) {
        // The record is filled in by hand, as the notice is made from the plugin alone; nothing is
        // installed, so no Folder is needed.
        Plugin p;
        p.manifest.name = "Demo";
        p.manifest.version = "2.1.0";
        p.manifest.runtime = Runtime::Process;
        p.manifest.run = RunDecl{c.run};
        p.manifest.permissions = c.permissions;
        p.runtime.kind = PluginRuntime::Kind::Process;
        // The resolved program may be the plugin's own interpreter; the
        // notice shows what the manifest wrote.
        p.runtime.process = ProcessCommand{"/envs/demo/bin/python", {}, "/x", {}, nullptr};
        // Only the first word of the command is shown, so "main.py" does not appear, and an empty
        // permission list reads "none".
        EXPECT_EQ(unsandboxed_notice(p), c.text);
    }
}

}  // namespace orvella::plugins::install_test
