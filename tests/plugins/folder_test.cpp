// The plugins folder and its state.json on disk.
#include "plugins/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins {
namespace {

namespace fs = std::filesystem;
using tests::ScopedEnv;
using tests::TempDir;

// Finds, reads and writes the plugins folder's state through environment variables that point into
// temporary directories. Reading answers with an empty state when the file is absent or unusable,
// while update_state() and change_state() return a result that carries an error text. Each
// ScopedEnv has to stay alive for as long as the calls that depend on it. This constant is the
// exact text written for one disabled plugin, with no newline after the brace, and serves both as
// expected output and as input.
const std::string kOneOff = "{\n  \"disabled\": [\n    \"my-plugin\"\n  ],\n  \"folders\": []\n}";

TEST(PluginsFolder, FollowsTheEnvironmentOnEveryCall) {
    TempDir a, b, data;
    // Stays set throughout the test: the override wins over it in the first two blocks, and it
    // supplies the folder in the last one.
    ScopedEnv app("ORVELLA_APP_DATA_DIR", data.dir.string());
    {
        ScopedEnv over("ORVELLA_PLUGINS_DIR", a.dir.string());
        EXPECT_EQ(dir(), a.dir);
        EXPECT_EQ(state_path(), a.dir / "state.json");
        EXPECT_EQ(unpacked_dir("demo"), a.dir / "unpacked" / "demo");
    }
    {
        ScopedEnv over("ORVELLA_PLUGINS_DIR", b.dir.string());
        // A folder remembered from the block before would still be a.dir here.
        EXPECT_EQ(dir(), b.dir);
    }
    // Empty counts as not set.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        ScopedEnv over("ORVELLA_PLUGINS_DIR", value);
        EXPECT_EQ(dir(), data.dir / "plugins");
        EXPECT_EQ(state_path(), data.dir / "plugins" / "state.json");
    }
}

TEST(PluginsFolder, NoFolderAtAll) {
    // All four variables are taken away so that none of them can supply a folder.
    ScopedEnv over("ORVELLA_PLUGINS_DIR", std::nullopt);
    ScopedEnv app("ORVELLA_APP_DATA_DIR", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(dir());
    EXPECT_FALSE(state_path());
    EXPECT_FALSE(unpacked_dir("demo"));
    // Reading without a folder is no error and gives the empty state; the two writes below must
    // report it.
    EXPECT_EQ(read_state(), PluginState{});
    auto w = update_state(PluginState{{"a"}, {}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "there is no folder for plugins");
    auto c = change_state([](PluginState& s) { s.disabled.push_back("a"); });
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "there is no folder for plugins");
}

TEST(PluginsFolder, TurningOnePluginOffWritesTheSixLines) {
    TempDir t;
    // Neither "new" nor "plugins" exists yet, so the write has to create both levels.
    ScopedEnv over("ORVELLA_PLUGINS_DIR", (t.dir / "new" / "plugins").string());
    auto r = change_state([](PluginState& s) { s.disabled.push_back("my-plugin"); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(TempDir::read(t.dir / "new" / "plugins" / "state.json"), kOneOff);
    EXPECT_EQ(read_state(), (PluginState{{"my-plugin"}, {}}));
}

TEST(PluginsFolder, ReadsTheStateOrNothing) {
    // read_state() reports no error, so an empty expected state stands both for rejected text and
    // for nothing listed.
    struct Case {
        const char* name;
        std::string text;
        PluginState state;
    };
    // A text counts as a whole or not at all: the null "disabled" list also costs the good
    // "/src/p" entry. A list that is left out is fine, as in "folders only", and so is white space
    // after the brace.
    const Case cases[] = {
        {"the written form", kOneOff, {{"my-plugin"}, {}}},
        {"folders only", R"({"folders": ["/src/p"]})", {{}, {"/src/p"}}},
        {"a stray character after the brace", kOneOff + "x", {}},
        {"blank lines after the brace", kOneOff + "\n\n", {{"my-plugin"}, {}}},
        {"a byte-order mark", "\xEF\xBB\xBF" + kOneOff, {}},
        {"disabled twice", R"({"disabled": ["a"], "disabled": ["b"]})", {}},
        {"a null list", R"({"disabled": null, "folders": ["/src/p"]})", {}},
        {"not UTF-8", "{\"disabled\": [\"\xff\"]}", {}},
        {"not JSON", "state", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        ScopedEnv over("ORVELLA_PLUGINS_DIR", t.dir.string());
        t.put("state.json", c.text);
        EXPECT_EQ(read_state(), c.state);
    }
    TempDir t;
    ScopedEnv over("ORVELLA_PLUGINS_DIR", t.dir.string());
    EXPECT_EQ(read_state(), PluginState{});  // no file
    // A directory of that name exists but cannot be read as a file, and that must not raise an
    // error either.
    fs::create_directory(t.dir / "state.json");
    EXPECT_EQ(read_state(), PluginState{});  // not a file
}

TEST(PluginsFolder, AChangeDropsUnknownKeysAndKeepsOrder) {
    TempDir t;
    ScopedEnv over("ORVELLA_PLUGINS_DIR", t.dir.string());
    t.put("state.json", R"({"extra": 1, "folders": ["/b", "/a"], "disabled": ["x", "y"]})");
    // Removing "x" from ["x", "y"] and adding it again gives ["y", "x"]. The folders stay "/b",
    // "/a", which shows that neither list is sorted on writing.
    auto r = change_state([](PluginState& s) {
        std::erase(s.disabled, "x");
        s.disabled.push_back("x");
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_state(), (PluginState{{"y", "x"}, {"/b", "/a"}}));
    EXPECT_EQ(TempDir::read(t.dir / "state.json").find("extra"), std::string::npos);
    // No temporary file is left behind, and an unknown key alone does not get the old file set
    // aside as damaged.
    EXPECT_EQ(t.names(), std::vector<std::string>{"state.json"});
}

}  // namespace

namespace folder_state_test {

// A write replaces the file by a new one (a rename), so an unchanged inode
// means nothing was written.
ino_t inode(const fs::path& path) {
    struct stat st {};
    // 0 stands for a path that stat() cannot reach, so callers must rule it out before comparing
    // two results.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(PluginsFolder, AChangeThatLeavesTheStateAsItWasWritesNothing) {
    TempDir t;
    ScopedEnv over("ORVELLA_PLUGINS_DIR", t.dir.string());
    // Not the written form: a write would show in the text too.
    const std::string text = R"({"folders": ["/src/p"], "disabled": ["a"]})";
    t.put("state.json", text);
    const ino_t before = inode(t.dir / "state.json");
    // Without this check, two failed lookups would both give 0 and pass for an unchanged file.
    ASSERT_NE(before, 0u);
    const std::vector<std::function<void(PluginState&)>> unchanged = {
        [](PluginState&) {},
        // Taken off and put back in its place: equal again.
        [](PluginState& s) {
            std::erase(s.disabled, "a");
            s.disabled.push_back("a");
        },
    };
    for (const auto& change : unchanged) {
        ASSERT_TRUE(change_state(change));
        EXPECT_EQ(inode(t.dir / "state.json"), before);
        EXPECT_EQ(TempDir::read(t.dir / "state.json"), text);
    }
    // update_state() skips the write as well when the given state equals the one on disk. It is
    // the states that are compared, since this text has another layout and key order.
    ASSERT_TRUE(update_state(PluginState{{"a"}, {"/src/p"}}));
    EXPECT_EQ(TempDir::read(t.dir / "state.json"), text);

    // A real change is written.
    ASSERT_TRUE(change_state([](PluginState& s) { s.disabled.push_back("b"); }));
    EXPECT_NE(inode(t.dir / "state.json"), before);
    EXPECT_EQ(read_state(), (PluginState{{"a", "b"}, {"/src/p"}}));
}

TEST(PluginsFolder, AMissingStateFileIsWrittenEvenUnchanged) {
    TempDir t;
    ScopedEnv over("ORVELLA_PLUGINS_DIR", t.dir.string());
    // A missing file reads as the empty state, so comparing states alone would find nothing to
    // write; the absence of the file has to be noticed separately.
    ASSERT_TRUE(change_state([](PluginState&) {}));
    EXPECT_EQ(TempDir::read(t.dir / "state.json"), "{\n  \"disabled\": [],\n  \"folders\": []\n}");
}

}  // namespace folder_state_test

namespace {

TEST(PluginsFolder, ADamagedStateFileIsSetAsideNotLost) {
    TempDir t;
    ScopedEnv over("ORVELLA_PLUGINS_DIR", t.dir.string());
    // The object itself is well formed, but the trailing word makes the whole text damaged. It
    // therefore reads as empty, and "keep-me" survives only in the copy set aside, not in the new
    // state.json.
    const std::string damaged = R"({"disabled": ["keep-me"], "folders": ["/src/p"]} oops)";
    t.put("state.json", damaged);
    ASSERT_TRUE(change_state([](PluginState& s) { s.disabled.push_back("my-plugin"); }));
    EXPECT_EQ(TempDir::read(t.dir / "state.json"), kOneOff);
    EXPECT_EQ(TempDir::read(t.dir / "state.json.damaged"), damaged);

    // A second damaged file does not replace the first one set aside.
    t.put("state.json", "second");
    // "second" reads as the empty state, which is also the state given here. Equal states must not
    // skip the write when the file is damaged.
    ASSERT_TRUE(update_state(PluginState{}));
    EXPECT_EQ(TempDir::read(t.dir / "state.json.damaged"), damaged);
    EXPECT_EQ(TempDir::read(t.dir / "state.json.damaged.2"), "second");
    EXPECT_EQ(t.names(), (std::vector<std::string>{"state.json", "state.json.damaged",
                                                   "state.json.damaged.2"}));
    EXPECT_EQ(TempDir::read(t.dir / "state.json"), "{\n  \"disabled\": [],\n  \"folders\": []\n}");
}

TEST(PluginsFolder, WriteFailuresNameThePathAndMoveNothing) {
    TempDir t;
    // The folder's place is taken by a file.
    t.put("taken", "x");
    {
        ScopedEnv over("ORVELLA_PLUGINS_DIR", (t.dir / "taken" / "plugins").string());
        auto r = update_state(PluginState{});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with((t.dir / "taken" / "plugins").string() + ": "))
            << r.error();
    }
    // Something that is not a file stands where state.json goes: it is not
    // moved aside, and the write fails naming the file.
    ScopedEnv over("ORVELLA_PLUGINS_DIR", t.dir.string());
    // The nested folder gives the directory some content, so the check below can tell that it was
    // neither replaced nor emptied.
    fs::create_directories(t.dir / "state.json" / "inside");
    auto r = update_state(PluginState{{"new"}, {}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with((t.dir / "state.json").string() + ": ")) << r.error();
    EXPECT_TRUE(fs::is_directory(t.dir / "state.json" / "inside"));
    // Neither a temporary file nor a "state.json.damaged" remains from the failed write.
    EXPECT_EQ(t.names(), (std::vector<std::string>{"state.json", "taken"}));
}

}  // namespace
}  // namespace orvella::plugins
