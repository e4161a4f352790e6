// Block lists: the document's reading, matching, and the two lists kept in
// memory with the unloading of what they block.
#include "plugins/blocklist.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/list.hpp"
#include "plugins/registry.hpp"
#include "registered.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins {
namespace plugin_blocklist_test {

using plugins_testing::Registered;
using plugins_testing::tool_plugin;
using tests::ScopedEnv;
using tests::TempDir;

// Tests write the same digest as 64 times 'E' to check that case is ignored, and use 64 times 'f'
// for a build that must not match.
const std::string kDigest(64, 'e');  // the digest of `tool_plugin`'s plugins

// A parse error is recorded as a failure without stopping the test, and the caller goes on with an
// empty list. Tests that expect an error call Blocklist::parse themselves.
std::vector<Blocked> parsed(std::string_view text) {
    auto r = Blocklist::parse(text);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<Blocked>{};
}

// Each test starts and ends with both lists empty and a plugins folder of
// its own.
class PluginBlocklist : public ::testing::Test {
  protected:
    // The lists belong to the process, not to the fixture, so entries left by one test would block
    // plugins in the next.
    void SetUp() override { testing::clear_blocklists(); }
    void TearDown() override { testing::clear_blocklists(); }
    TempDir folder;
    // Declared after `folder` because its value is built from folder.dir. Members are destroyed in
    // reverse, so the guard also ends before the folder does.
    ScopedEnv env{"ORVELLA_PLUGINS_DIR", (folder.dir / "plugins").string()};
    std::filesystem::path cache() const { return folder.dir / "plugins" / "blocklist.json"; }
};

TEST_F(PluginBlocklist, DocumentShapes) {
    // Valid JSON of the wrong shape counts as an empty list, not as an error. In the last text the
    // key "blocked" comes twice and the later value, 1, replaces the array, so "a" is not read.
    for (const char* text : {"[]", R"({"blocked": []})", "{}", R"({"blocked": {}})", R"("text")",
                             "null", R"({"blocked": [{"id": "a"}], "blocked": 1})"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parsed(text).empty());
    }
    // Text that isn't JSON is an error, and that includes the empty text.
    for (const char* text : {"", "[", "nope", "[1,]"}) {
        SCOPED_TRACE(text);
        auto r = Blocklist::parse(text);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("the blocklist isn't valid JSON: ")) << r.error();
    }
}

TEST_F(PluginBlocklist, ReadsEntriesAndSkipsUnreadableOnes) {
    // A bad field drops its whole entry: "c" has a number for its digest, and ignoring just that
    // field would block all builds of it. A null digest is the same as none, but a null reason
    // drops "d". Arrays are read as id, digest, reason, and the one with four items is dropped. Of
    // repeated keys the last counts, so "x" becomes "g", 1 becomes "h", and "i" is lost to null.
    // The second "a" stays, since parsing doesn't remove duplicates.
    const auto list = parsed(R"({"blocked": [{"reason": "no id"}, {"id": null}, {"id": "a"},)"
                             R"( {"id": "b", "sha256": null, "reason": "r"}, {"id": "c",)"
                             R"( "sha256": 5}, {"id": "d", "reason": null}, ["e", "ff"],)"
                             R"( ["f", null, "r", 1], {"id": "x", "id": "g", "extra": []},)"
                             R"( {"id": 1, "id": "h"}, {"id": "i", "id": null}, {"id": "a"}]})");
    const std::vector<Blocked> want = {
        {"a", std::nullopt, ""}, {"b", std::nullopt, "r"}, {"e", "ff", ""},
        {"g", std::nullopt, ""}, {"h", std::nullopt, ""},  {"a", std::nullopt, ""},
    };
    EXPECT_EQ(list, want);
}

TEST_F(PluginBlocklist, MatchingAndEquality) {
    const std::string upper(64, 'E');
    const std::vector<Blocked> list = {
        {"any", std::nullopt, "all builds"},
        {"one", upper, "one build"},
        {"Foo", std::nullopt, ""},
    };
    // A null reason means that no entry may match. Ids are compared with case and digests without
    // it. An entry that has no digest matches any build, even one whose digest is empty, while
    // kDigest + "e" shows that a matching start of 64 characters is not enough.
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {"any", kDigest, "all builds"},  {"any", "", "all builds"},
        {"one", kDigest, "one build"},   {"one", std::string(64, 'f'), nullptr},
        {"one", kDigest + "e", nullptr}, {"foo", kDigest, nullptr},
        {"ANY", kDigest, nullptr},
    };
    for (const auto& [id, digest, reason] : cases) {
        SCOPED_TRACE(std::string(id) + " " + digest);
        const Blocked* hit = Blocklist::find(list, id, digest);
        if (!reason) {
            EXPECT_EQ(hit, nullptr);
        } else {
            // Must stop the test here, as the next line reads through the pointer.
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(hit->reason, reason);
        }
    }
    // Unlike find, contains compares all the fields exactly: the digest's case counts, a different
    // reason makes a different entry, and an empty digest is not the same as a missing one.
    EXPECT_TRUE(Blocklist::contains(list, {"one", upper, "one build"}));
    EXPECT_FALSE(Blocklist::contains(list, {"one", upper, "another reason"}));
    EXPECT_FALSE(Blocklist::contains(list, {"one", kDigest, "one build"}));
    EXPECT_FALSE(Blocklist::contains(list, {"any", "", "all builds"}));
}

TEST_F(PluginBlocklist, TheDefaultAddressReplacesTheDefaultListAndIsCached) {
    const std::string text = R"({"blocked": [{"id": "gone", "reason": "broken"}]})";
    const std::string address = "  " + std::string(registry::default_address()) + "\t";
    // The default address with blanks around it and the empty address must both act as the default
    // registry.
    for (const std::string& given : {address, std::string()}) {
        SCOPED_TRACE(given);
        // Clears the folder and the lists, so that the second round can't pass on what the first
        // one left.
        std::filesystem::remove_all(folder.dir / "plugins");
        testing::clear_blocklists();
        auto names = registry::fetch_blocklist(given, text);
        ASSERT_TRUE(names) << names.error();
        // The names are those of plugins unloaded by the list, and none is loaded here.
        EXPECT_TRUE(names->empty());
        EXPECT_EQ(TempDir::read(cache()), text);
        ASSERT_TRUE(find_blocked("gone", kDigest));
        EXPECT_EQ(find_blocked("gone", kDigest)->reason, "broken");
    }
    // A new default list lifts the old one's blocks.
    ASSERT_TRUE(registry::fetch_blocklist("", "[]"));
    EXPECT_FALSE(find_blocked("gone", kDigest));
    EXPECT_EQ(TempDir::read(cache()), "[]");
}

TEST_F(PluginBlocklist, ALookupFindsTheFirstMatchingEntryOfItsId) {
    const std::string other(64, 'f');
    // Position decides, not how exact an entry is. For kDigest the second entry has the wrong
    // digest, so the third matches and hides the exact fourth. For `other` the second matches
    // first.
    set_default_blocklist({{"y", std::nullopt, "another id"},
                           {"x", other, "another build"},
                           {"x", std::nullopt, "every build"},
                           {"x", kDigest, "this build"}});
    ASSERT_TRUE(find_blocked("x", kDigest));
    EXPECT_EQ(find_blocked("x", kDigest)->reason, "every build");
    EXPECT_EQ(find_blocked("x", other)->reason, "another build");
    EXPECT_FALSE(find_blocked("z", kDigest));
    set_default_blocklist({{"x", other, "another build"}});
    EXPECT_FALSE(find_blocked("x", kDigest));
    set_default_blocklist({});
}

TEST_F(PluginBlocklist, AnotherRegistryAddsToTheOtherListOnlyAndIsNotCached) {
    const std::string address = "https://other.example/registry.json";
    const std::string first =
        R"([{"id": "x", "reason": "r"}, {"id": "y"}, {"id": "x", "reason": "r"}])";
    // The two rounds hand over six entries in all, of which two are distinct.
    for (int round = 0; round < 2; ++round) {
        auto names = registry::fetch_blocklist(address, first);
        ASSERT_TRUE(names) << names.error();
    }
    EXPECT_FALSE(std::filesystem::exists(cache()));
    // Entries already there are not added again, even within one list.
    EXPECT_EQ(testing::other_blocked_size(), 2u);
    auto again = apply_blocklist(address, parsed(first));
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(testing::other_blocked_size(), 2u);
    ASSERT_TRUE(find_blocked("x", kDigest));
    // A later list of that registry without them does not lift them.
    ASSERT_TRUE(registry::fetch_blocklist(address, "[]"));
    EXPECT_TRUE(find_blocked("x", kDigest));
    EXPECT_TRUE(find_blocked("y", kDigest));
    // The default list is searched first.
    set_default_blocklist({{"x", std::nullopt, "default"}});
    // The entry in the default list hides the one in the other list without replacing it: when the
    // default list is emptied, reason "r" shows again.
    EXPECT_EQ(find_blocked("x", kDigest)->reason, "default");
    set_default_blocklist({});
    EXPECT_EQ(find_blocked("x", kDigest)->reason, "r");
}

TEST_F(PluginBlocklist, TextThatIsNotJsonChangesNothing) {
    ASSERT_TRUE(registry::fetch_blocklist("", R"([{"id": "kept"}])"));
    ASSERT_TRUE(registry::fetch_blocklist("https://o.example/registry.json", R"([{"id": "o"}])"));
    for (const char* address : {"", "https://o.example/registry.json"}) {
        // Parsing has to succeed before a list or the cached file is touched. Both addresses are
        // tried because they lead to different lists.
        auto r = registry::fetch_blocklist(address, "[{");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("the blocklist isn't valid JSON: ")) << r.error();
    }
    EXPECT_TRUE(find_blocked("kept", kDigest));
    EXPECT_TRUE(find_blocked("o", kDigest));
    EXPECT_EQ(TempDir::read(cache()), R"([{"id": "kept"}])");
}

TEST_F(PluginBlocklist, ApplyingAListUnloadsTheLoadedPluginsItBlocks) {
    Registered reg;
    reg.add(tool_plugin("blocked-one", "Blocked One", "t", "T"));
    reg.add(tool_plugin("other-build", "Other Build", "t", "T"));
    reg.add(tool_plugin("free", "Free", "t", "T"));
    // "other-build" is listed with a digest that isn't its own and must stay loaded. "blocked-one"
    // is listed with its own digest in capitals and must go.
    const std::string text = R"([{"id": "other-build", "sha256": ")" + std::string(64, 'f') +
                             R"("}, {"id": "blocked-one", "sha256": ")" + std::string(64, 'E') +
                             R"(", "reason": "bad"}])";
    auto names = registry::fetch_blocklist("https://o.example/registry.json", text);
    ASSERT_TRUE(names) << names.error();
    // The result holds display names, not ids.
    EXPECT_EQ(*names, std::vector<std::string>{"Blocked One"});
    EXPECT_FALSE(find("blocked-one"));
    EXPECT_TRUE(find("other-build"));
    EXPECT_TRUE(find("free"));
    // The default list unloads too, and only what is still loaded counts.
    EXPECT_EQ(
        set_default_blocklist({{"free", std::nullopt, ""}, {"blocked-one", std::nullopt, ""}}),
        std::vector<std::string>{"Free"});
    EXPECT_FALSE(find("free"));
    // Lifting the block loads nothing again.
    EXPECT_TRUE(set_default_blocklist({}).empty());
    EXPECT_FALSE(find("free"));
}

TEST_F(PluginBlocklist, TheOtherListKeepsEachDistinctEntryOnce) {
    const std::string address = "https://other.example/registry.json";
    const std::string digest(64, '1');
    std::vector<Blocked> first;
    // With this many entries, checking each new one against the whole kept list could take some
    // 400 million comparisons when the second list is applied.
    for (int i = 0; i < 20'000; ++i) first.push_back({"p" + std::to_string(i), digest, "old"});
    first.push_back({"y", std::string(), "r"});
    apply_blocklist(address, first);
    EXPECT_EQ(testing::other_blocked_size(), 20'001u);
    // Entries equal to ones kept change nothing, even in another order;
    // ones that differ only by a missing digest are new.
    std::vector<Blocked> second(first.rbegin(), first.rend());
    second.push_back({"p7", std::nullopt, "old"});
    second.push_back({"y", std::nullopt, "r"});
    apply_blocklist(address, second);
    // The 20,001 entries given again add nothing; the two without a digest bring the count to
    // 20,003.
    EXPECT_EQ(testing::other_blocked_size(), 20'003u);
    for (const char* id : {"p0", "p19999"}) {
        ASSERT_TRUE(find_blocked(id, digest)) << id;
        // These entries name the digest of '1's, so another build of the same id isn't blocked.
        EXPECT_FALSE(find_blocked(id, kDigest)) << id;
    }
    // The older p7 entry names another digest, so it is the new one without a digest that matches.
    EXPECT_TRUE(find_blocked("p7", kDigest));
    EXPECT_TRUE(find_blocked("y", kDigest));
}

TEST_F(PluginBlocklist, UnloadedNamesComeInRegistrationOrder) {
    Registered reg;
    reg.add(tool_plugin("zeta", "Zeta", "t", "T"));
    reg.add(tool_plugin("alpha", "Alpha", "t", "T"));
    // Sorted by name the list would show Alpha first.
    ASSERT_EQ(all().front()->name(), "Alpha");
    // The block list names alpha first and sorting would too, so Zeta in front can come only from
    // the order of registration.
    EXPECT_EQ(set_default_blocklist({{"alpha", std::nullopt, ""}, {"zeta", std::nullopt, ""}}),
              (std::vector<std::string>{"Zeta", "Alpha"}));
    EXPECT_FALSE(find("zeta"));
    EXPECT_FALSE(find("alpha"));
}

}  // namespace plugin_blocklist_test
}  // namespace orvella::plugins
