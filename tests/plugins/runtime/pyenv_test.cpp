// Python environments of process plugins: preparing one with a stand-in uv
// (tests/fixtures/plugins/pyenv/fake_uv.py, which makes real virtual
// environments with `python3 -m venv` and never uses the network), readiness,
// the swap of a changed environment, uv's failures, the lock between two
// preparations, and the download of uv's wheel from a loopback index.
#include "plugins/runtime/pyenv.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/codec.hpp"
#include "data/zip/zip.hpp"
#include "plugins/list.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::plugins {
namespace runtime_pyenv_test {

namespace fs = std::filesystem;
using tests::ScopedEnv;
using tests::TempDir;

constexpr const char* kId = "pyenv-demo";

std::string fake_uv() {
    return (fs::path(ORVELLA_TEST_DATA) / "plugins" / "pyenv" / "fake_uv.py").string();
}

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

// A plugins folder of its own, the stand-in uv with a log of its runs, and
// the folder of one process plugin that uses Python; the plugin is
// unregistered and the uv source reset when the test ends.
struct Setting {
    TempDir plugins;
    TempDir plugin_folder;
    TempDir logs;
    ScopedEnv dir{"ORVELLA_PLUGINS_DIR", plugins.dir.string()};
    ScopedEnv uv{"ORVELLA_UV", fake_uv()};
    ScopedEnv log{"FAKE_UV_LOG", logs.at("uv.log")};
    ScopedEnv mode{"FAKE_UV_MODE", std::nullopt};

    ~Setting() {
        unregister(kId);
        pyenv::testing::reset_uv_source();
    }

    // Registers the plugin with this Python declaration, as loading does.
    void load(const std::string& version, const std::string& requirements = "") {
        Plugin p;
        p.manifest.id = kId;
        p.manifest.name = "Pyenv Demo";
        p.manifest.version = "1.0.0";
        p.manifest.runtime = Runtime::Process;
        p.manifest.python = PythonDecl{version, requirements};
        auto env = PythonEnv::for_plugin(p.manifest, plugin_folder.dir);
        ASSERT_TRUE(env) << env.error();
        ASSERT_TRUE(*env);
        ProcessCommand command;
        command.program = pyenv::python_exe((*env)->root).string();
        command.folder = plugin_folder.dir;
        command.python = std::make_shared<const PythonEnv>(**env);
        p.runtime.kind = PluginRuntime::Kind::Process;
        p.runtime.process = std::move(command);
        p.sha256 = std::string(64, 'a');
        p.source = "test";
        register_plugin(std::move(p));
    }

    fs::path envs() const { return plugins.dir / "envs"; }
    fs::path root() const { return envs() / kId; }
    // The runs of the stand-in uv so far, one line each.
    std::string uv_runs() const { return TempDir::read(logs.dir / "uv.log"); }
    // The names in envs/, sorted.
    std::vector<std::string> env_names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(envs()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Collects the progress texts.
struct Texts {
    std::vector<std::string> seen;
    Progress progress() {
        return [this](std::string_view text) { seen.emplace_back(text); };
    }
};

TEST(runtimePyenv, PreparesAnEnvironmentAndThenFindsItReady) {
    Setting s;
    s.load("3.12");
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(false));
    Texts texts;
    auto python = prepare_python_env(kId, texts.progress());
    ASSERT_TRUE(python) << python.error();
    EXPECT_EQ(*python, s.root() / "bin" / "python");
    ASSERT_FALSE(texts.seen.empty());
    EXPECT_EQ(texts.seen.front(), "Installing Python 3.12");
    EXPECT_EQ(texts.seen.back(), "Ready");
    // uv's own lines come in between.
    EXPECT_NE(std::find(texts.seen.begin(), texts.seen.end(), "Using CPython 3.12"),
              texts.seen.end());

    // The interpreter runs, the stamp is the digest of what it was made from,
    // and nothing but the environment and the lock file is left in envs/.
    struct stat st {};
    ASSERT_EQ(::stat(python->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(TempDir::read(s.root() / ".orvella-env"), base::sha256_hex(std::string("3.12\n")));
    EXPECT_EQ(s.env_names(), (std::vector<std::string>{".pyenv-demo.lock", "pyenv-demo"}));
    // One uv run, into a staging folder envs/.pyenv-demo-<nanoseconds>.
    const std::string run = s.uv_runs();
    const std::string start =
        "venv --relocatable --python 3.12 " + s.envs().string() + "/.pyenv-demo-";
    ASSERT_TRUE(run.starts_with(start)) << run;
    const std::string number = run.substr(start.size(), run.size() - start.size() - 1);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << run;
    EXPECT_TRUE(run.ends_with("\n"));
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(true));

    // Ready: the same path at once, no text and no uv run.
    const std::string runs = s.uv_runs();
    Texts again;
    auto second = prepare_python_env(kId, again.progress());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *python);
    EXPECT_TRUE(again.seen.empty());
    EXPECT_EQ(s.uv_runs(), runs);

    // A stamp file with white space around the stamp still matches.
    std::ofstream(s.root() / ".orvella-env")
        << "  " << base::sha256_hex(std::string("3.12\n")) << "\n";
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(true));
}

TEST(runtimePyenv, AChangedVersionIsPreparedAgainAndSwappedIn) {
    Setting s;
    s.load("3.12");
    ASSERT_TRUE(prepare_python_env(kId, {}));
    EXPECT_EQ(TempDir::read(s.root() / "fake-uv-python"), "3.12");

    s.load("3.11");
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(false));
    Texts texts;
    auto python = prepare_python_env(kId, texts.progress());
    ASSERT_TRUE(python) << python.error();
    EXPECT_EQ(texts.seen.front(), "Installing Python 3.11");
    EXPECT_EQ(texts.seen.back(), "Ready");
    EXPECT_EQ(TempDir::read(s.root() / "fake-uv-python"), "3.11");
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(true));
    // Neither the staging folder nor the old environment stays behind.
    EXPECT_EQ(s.env_names(), (std::vector<std::string>{".pyenv-demo.lock", "pyenv-demo"}));
}

TEST(runtimePyenv, InstallsTheRequirementsAndSeesTheirChange) {
    Setting s;
    s.plugin_folder.put("requirements.txt", "numpy==2.0\n");
    s.load("3.12", "requirements.txt");
    Texts texts;
    auto python = prepare_python_env(kId, texts.progress());
    ASSERT_TRUE(python) << python.error();
    const std::vector<std::string> ours = {"Installing Python 3.12",
                                           "Installing the packages in requirements.txt", "Ready"};
    std::vector<std::string> seen;
    for (const auto& t : texts.seen)
        if (std::find(ours.begin(), ours.end(), t) != ours.end()) seen.push_back(t);
    EXPECT_EQ(seen, ours);
    EXPECT_EQ(TempDir::read(s.root() / "fake-uv-requirements"), "numpy==2.0\n");
    EXPECT_EQ(TempDir::read(s.root() / ".orvella-env"),
              base::sha256_hex(std::string("3.12\nnumpy==2.0\n")));
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(true));

    // One byte changed: not ready.
    s.plugin_folder.put("requirements.txt", "numpy==2.1\n");
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(false));
}

TEST(runtimePyenv, AMissingRequirementsFileFailsWithItsPath) {
    Setting s;
    s.load("3.12", "missing.txt");
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(false));
    Texts texts;
    auto python = prepare_python_env(kId, texts.progress());
    ASSERT_FALSE(python);
    EXPECT_EQ(python.error(),
              (s.plugin_folder.dir / "missing.txt").string() + ": " + system_text(ENOENT));
    EXPECT_TRUE(texts.seen.empty());
    EXPECT_TRUE(s.uv_runs().empty());
}

TEST(runtimePyenv, UvFailuresKeepItsLastLines) {
    struct Case {
        const char* mode;
        std::string want;
    };
    const Case cases[] = {
        {"fail", "uv failed: first / a / b / " + std::string(500, 'c') + " / L"},
        {"silent", "uv failed: "},
        // A line that is not UTF-8 ends the reading.
        {"binary", "uv failed: before"},
        // A line that never seems to end is cut like any other.
        {"long", "uv failed: " + std::string(500, 'c') + " / L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Setting s;
        s.load("3.12");
        ScopedEnv mode("FAKE_UV_MODE", c.mode);
        Texts texts;
        auto python = prepare_python_env(kId, texts.progress());
        ASSERT_FALSE(python);
        EXPECT_EQ(python.error(), c.want);
        // Every non-blank line went to the progress callback, trimmed.
        if (std::string(c.mode) == "fail") {
            EXPECT_EQ(texts.seen,
                      (std::vector<std::string>{"Installing Python 3.12", "zero", "first", "a", "b",
                                                std::string(500, 'c'), "L"}));
        }
        // The staging folder is gone; no environment was made.
        EXPECT_EQ(s.env_names(), (std::vector<std::string>{".pyenv-demo.lock"}));
        EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(false));
    }
}

TEST(runtimePyenv, AFailedPreparationLeavesTheOldEnvironment) {
    Setting s;
    s.load("3.12");
    ASSERT_TRUE(prepare_python_env(kId, {}));
    s.load("3.13");
    ScopedEnv mode("FAKE_UV_MODE", "silent");
    ASSERT_FALSE(prepare_python_env(kId, {}));
    EXPECT_EQ(TempDir::read(s.root() / "fake-uv-python"), "3.12");
    EXPECT_EQ(s.env_names(), (std::vector<std::string>{".pyenv-demo.lock", "pyenv-demo"}));
}

TEST(runtimePyenv, AUvThatIsNotThereCannotStart) {
    Setting s;
    s.load("3.12");
    ScopedEnv uv("ORVELLA_UV", s.plugins.at("no-such-uv"));
    auto python = prepare_python_env(kId, {});
    ASSERT_FALSE(python);
    EXPECT_EQ(python.error(), "couldn't start uv (" + system_text(ENOENT) + ")");
}

TEST(runtimePyenv, RefusesPluginsWithoutAnEnvironment) {
    Setting s;
    EXPECT_EQ(prepare_python_env(kId, {}).error(), "no plugin 'pyenv-demo'");
    EXPECT_EQ(pyenv::env_status(kId), std::nullopt);

    Plugin p;
    p.manifest.id = kId;
    p.manifest.name = "Pyenv Demo";
    p.manifest.version = "1.0.0";
    p.manifest.runtime = Runtime::Process;
    p.runtime.kind = PluginRuntime::Kind::Process;
    p.runtime.process = ProcessCommand{"run.sh", {}, s.plugin_folder.dir, {}, nullptr};
    register_plugin(p);
    EXPECT_EQ(prepare_python_env(kId, {}).error(), "Pyenv Demo doesn't use a Python environment");
    EXPECT_EQ(pyenv::env_status(kId), std::nullopt);
}

TEST(runtimePyenv, RemovesTheWholeEnvironment) {
    Setting s;
    s.load("3.12");
    // Nothing to remove: nothing happens.
    EXPECT_TRUE(pyenv::remove_env(kId));
    ASSERT_TRUE(prepare_python_env(kId, {}));
    ASSERT_TRUE(fs::is_directory(s.root() / "bin"));
    auto removed = pyenv::remove_env(kId);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.root())));
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(false));
    // Only plugin ids name environments: nothing outside envs/ is reached.
    for (const char* id : {"..", ".", "", "../envs"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(pyenv::remove_env(id));
        EXPECT_TRUE(fs::is_directory(s.envs()));
    }
}

TEST(runtimePyenv, WaitsForAnotherPreparationAndFindsItReady) {
    Setting s;
    s.load("3.12");
    ASSERT_TRUE(prepare_python_env(kId, {}));
    const fs::path stamp_file = s.root() / ".orvella-env";
    const std::string stamp = TempDir::read(stamp_file);
    // Another preparation holds the lock and has not written its stamp yet.
    const int other = ::open((s.envs() / ".pyenv-demo.lock").c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::ofstream(stamp_file) << "unfinished";
    EXPECT_EQ(pyenv::env_status(kId), std::optional<bool>(false));
    const std::string runs = s.uv_runs();

    std::promise<void> waiting;
    std::vector<std::string> seen;
    // The waiting text lets the other preparation finish; a preparation that
    // returned without waiting lets the test go on (and fail) too.
    auto preparing = std::async(std::launch::async, [&] {
        auto result = prepare_python_env(kId, [&](std::string_view text) {
            seen.emplace_back(text);
            if (seen.size() == 1) waiting.set_value();
        });
        if (seen.empty()) waiting.set_value();
        return result;
    });
    waiting.get_future().wait();
    // The other preparation finishes and lets go.
    std::ofstream(stamp_file) << stamp;
    ::close(other);
    auto python = preparing.get();
    ASSERT_TRUE(python) << python.error();
    EXPECT_EQ(*python, s.root() / "bin" / "python");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Waiting for another preparation of this environment to finish"}));
    EXPECT_EQ(s.uv_runs(), runs);
}

// uv's download from a loopback package index.
struct Index {
    tests::NoProxies no_proxies;
    tests::LoopbackServer server;
    TempDir plugins;
    ScopedEnv dir{"ORVELLA_PLUGINS_DIR", plugins.dir.string()};
    ScopedEnv uv{"ORVELLA_UV", std::nullopt};
    std::string tag{pyenv::wheel_platform_tag()};

    ~Index() { pyenv::testing::reset_uv_source(); }

    static std::string release_path() { return "/pypi/uv/0.13.1/json"; }
    fs::path target() const { return plugins.dir / "tools" / "uv-0.13.1" / "uv"; }
    // A release description whose `urls` are these (file name, path) pairs.
    void describe(const std::vector<std::pair<std::string, std::string>>& files) {
        nlohmann::json urls = nlohmann::json::array();
        for (const auto& [name, path] : files)
            urls.push_back({{"filename", name}, {"url", server.url(path)}});
        server.serve_text(release_path(), nlohmann::json{{"urls", urls}}.dump(), 200,
                          "application/json");
    }
    // Serves the bytes and pins their digest.
    void serve_wheel(const std::string& path, const std::string& bytes) {
        server.serve_text(path, bytes);
        pyenv::testing::set_uv_source(server.url(""), base::sha256_hex(bytes));
    }
};

std::string wheel_of(const std::vector<data::zip::ZipMember>& members) {
    auto bytes = data::zip::write_archive(members);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

data::zip::ZipMember member(std::string name, std::string_view bytes) {
    return {std::move(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

TEST(runtimePyenvDownload, InstallsUvFromTheWheelForThisPlatform) {
    Index index;
    ASSERT_FALSE(index.tag.empty());
    const std::string program = "#!/bin/sh\necho uv 0.13.1\n";
    const std::string wheel = wheel_of({member("uv-0.13.1.dist-info/METADATA", "Name: uv\n"),
                                        member("uv-0.13.1.data/scripts/uv", program)});
    // The wheel is the third element; a source archive naming the tag and a
    // wheel for another platform come first and are passed over.
    index.describe({{"uv-0.13.1-" + index.tag + ".tar.gz", "/source.tar.gz"},
                    {"uv-0.13.1-py3-none-win_arm64.whl", "/other.whl"},
                    {"uv-0.13.1-py3-none-" + index.tag + ".whl", "/uv.whl"}});
    index.serve_wheel("/uv.whl", wheel);
    Texts texts;
    auto uv = pyenv::uv_program(texts.progress());
    ASSERT_TRUE(uv) << uv.error();
    EXPECT_EQ(*uv, index.target());
    EXPECT_EQ(texts.seen, (std::vector<std::string>{"Downloading uv 0.13.1"}));
    EXPECT_EQ(TempDir::read(*uv), program);
    struct stat st {};
    ASSERT_EQ(::stat(uv->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0100, 0100u);  // it can be run
    EXPECT_EQ(index.server.count("/source.tar.gz"), 0u);
    EXPECT_EQ(index.server.count("/other.whl"), 0u);
    EXPECT_EQ(index.server.count("/uv.whl"), 1u);
    // The release was asked for as this program.
    const auto log = index.server.log();
    ASSERT_FALSE(log.empty());
    std::string agent;
    for (const auto& [name, value] : log.front().headers)
        if (name == "User-Agent") agent = value;
    EXPECT_TRUE(agent.starts_with("Orvella/0.4.0")) << agent;

    // Once there, it is used without asking the index again.
    Texts later;
    auto again = pyenv::uv_program(later.progress());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, index.target());
    EXPECT_TRUE(later.seen.empty());
    EXPECT_EQ(index.server.count(Index::release_path()), 1u);
    // ORVELLA_UV wins, unchecked; set but empty it is ignored.
    {
        ScopedEnv chosen("ORVELLA_UV", "/nowhere/uv");
        EXPECT_EQ(*pyenv::uv_program({}), fs::path("/nowhere/uv"));
    }
    {
        ScopedEnv empty("ORVELLA_UV", "");
        EXPECT_EQ(*pyenv::uv_program({}), index.target());
    }
}

TEST(runtimePyenvDownload, RefusesWhatIsNotTheWheel) {
    const std::string good = wheel_of({member("uv-0.13.1.data/scripts/uv", "uv")});
    const std::string no_entry = wheel_of({member("uv-0.13.1.data/scripts/uvx", "uvx")});
    struct Case {
        const char* what;
        std::string description;  // empty: a `urls` list naming /uv.whl for this platform
        std::string wheel;
        bool pinned;  // whether the wheel's own digest is pinned
        std::string want;
    };
    const std::string tag(pyenv::wheel_platform_tag());
    const std::string no_uv = "PyPI has no uv 0.13.1 for " + tag;
    const Case cases[] = {
        {"only other platforms",
         R"({"urls":[{"filename":"uv-0.13.1-py3-none-win_amd64.whl","url":"http://127.0.0.1:1/a"}]})",
         good, true, no_uv},
        {"no urls", R"({"info":{}})", good, true, no_uv},
        {"not an object", R"([1,2])", good, true, no_uv},
        {"url not a string", R"({"urls":[{"filename":"uv-)" + tag + R"(.whl","url":7}]})", good,
         true, no_uv},
        {"not a web address",
         R"({"urls":[{"filename":"uv-)" + tag + R"(.whl","url":"local-file:/etc/passwd"}]})", good,
         true, "the uv 0.13.1 wheel's address isn't a web address: local-file:/etc/passwd"},
        {"digest mismatch", "", good, false,
         "uv 0.13.1: the download doesn't match its pinned checksum"},
        {"no uv in the wheel", "", no_entry, true, "the uv wheel has no uv-0.13.1.data/scripts/uv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Index index;
        if (c.description.empty())
            index.describe({{"uv-0.13.1-py3-none-" + tag + ".whl", "/uv.whl"}});
        else
            index.server.serve_text(Index::release_path(), c.description);
        index.serve_wheel("/uv.whl", c.wheel);
        if (!c.pinned) pyenv::testing::set_uv_source(index.server.url(""), std::string(64, '0'));
        auto uv = pyenv::uv_program({});
        ASSERT_FALSE(uv);
        EXPECT_EQ(uv.error(), c.want);
        EXPECT_FALSE(fs::exists(index.target()));
    }
}

TEST(runtimePyenvDownload, TakesAWheelUpToItsSizeBound) {
    struct Case {
        std::uint64_t size;
        bool accepted;
    };
    const Case cases[] = {{pyenv::kMaxWheelBytes, true}, {pyenv::kMaxWheelBytes + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Index index;
        index.describe({{"uv-0.13.1-py3-none-" + index.tag + ".whl", "/uv.whl"}});
        index.server.serve_text("/uv.whl", std::string(c.size, '\0'));
        // The bytes are no wheel: one that is taken is then refused by its digest.
        pyenv::testing::set_uv_source(index.server.url(""), std::string(64, '0'));
        auto uv = pyenv::uv_program({});
        ASSERT_FALSE(uv);
        EXPECT_EQ(uv.error(), c.accepted
                                  ? "uv 0.13.1: the download doesn't match its pinned checksum"
                                  : index.server.url("/uv.whl") + " is unexpectedly large");
    }
}

TEST(runtimePyenvDownload, FailsClearlyBeforeFetching) {
    {
        // No pinned digest: nothing is asked of the index.
        Index index;
        index.describe({{"uv-0.13.1-py3-none-" + index.tag + ".whl", "/uv.whl"}});
        pyenv::testing::set_uv_source(index.server.url(""), "");
        auto uv = pyenv::uv_program({});
        ASSERT_FALSE(uv);
        EXPECT_EQ(uv.error(),
                  "uv 0.13.1 has no pinned checksum in this build; set ORVELLA_UV to a uv program");
        EXPECT_EQ(index.server.count(), 0u);
    }
    {
        // A description that is not JSON, and one that is not there.
        Index index;
        index.server.serve_text(Index::release_path(), "{\"urls\": [");
        pyenv::testing::set_uv_source(index.server.url("/"), std::string(64, '0'));
        auto uv = pyenv::uv_program({});
        ASSERT_FALSE(uv);
        const std::string address = index.server.url(Index::release_path());
        EXPECT_TRUE(uv.error().starts_with(address + ": EOF while parsing")) << uv.error();
        index.server.serve_text(Index::release_path(), "gone", 404);
        uv = pyenv::uv_program({});
        ASSERT_FALSE(uv);
        EXPECT_TRUE(uv.error().starts_with(address + ": ")) << uv.error();
        EXPECT_NE(uv.error().find("404"), std::string::npos) << uv.error();
    }
}

}  // namespace runtime_pyenv_test
}  // namespace orvella::plugins
