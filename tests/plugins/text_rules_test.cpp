/*
 * Pins down the rules for plugin ids, texts, package paths and versions, mostly with tables of
 * inputs and expected results that sit on both sides of each limit. The tests share no state, and
 * the loops use non-fatal checks, so one wrong row doesn't hide the others. Error texts are
 * compared in full, so rewording a message in the helpers breaks these tests.
 */
#include "plugins/text_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "plugins/manifest/manifest.hpp"

namespace text_rules_test {
namespace {

using orvella::plugins::check_length;
using orvella::plugins::check_text;
using orvella::plugins::compare_versions;
using orvella::plugins::fail_manifest;
using orvella::plugins::has_command;
using orvella::plugins::is_package_path;
using orvella::plugins::is_valid_id;
using orvella::plugins::Manifest;
using orvella::plugins::parse_version;
using orvella::plugins::quoted_value;
using orvella::plugins::Version;

// A plain id starts with a lower-case letter and goes on with lower-case letters, digits or
// hyphens, up to 64 characters. The extended form also takes upper-case letters and underscores,
// but not in first place.
TEST(PluginTextRules, IdsPlainAndExtended) {
    struct Case {
        std::string text;
        bool plain;
        bool extended;
    };
    const Case cases[] = {
        {std::string(64, 'a'), true, true},
        {std::string(65, 'a'), false, false},
        {"", false, false},
        {"9lives", false, false},
        {"-x", false, false},
        {"my-Plugin", false, true},
        {"ends-", true, true},
        {"a1-b2", true, true},
        {"inputLayer_2", false, true},
        {"Input", false, false},  // extended still starts lower-case
        {"_x", false, false},
        {"a.b", false, false},
        {"a b", false, false},
        {"caf\xc3\xa9", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_id(c.text), c.plain) << c.text;
        EXPECT_EQ(is_valid_id(c.text, true), c.extended) << c.text;
    }
}

// `check_text` refuses a blank text as well as one over 2000 bytes, while `check_length` looks at
// the length alone and so accepts an empty one. Blank includes Unicode white space, not just
// ASCII.
TEST(PluginTextRules, RequiredAndBoundedTexts) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"My plugin", ""},
        {"   ", "name is required"},
        {"", "name is required"},
        {"\t\n\xe3\x80\x80\xc2\xa0", "name is required"},  // tab, LF, U+3000, U+00A0
        {"\xe2\x80\x8b", ""},                              // U+200B is not white space
        {std::string(2000, 'x'), ""},
        {std::string(2001, 'x'), "name is too long"},
        {" " + std::string(1999, 'x'), ""},  // counted untrimmed: 2000 bytes
        {" " + std::string(2000, 'x'), "name is too long"},
    };
    for (const Case& c : cases) {
        const auto result = check_text("name", c.text);
        // Turns success into an empty string, so that one comparison covers both outcomes. The
        // label is cut to 20 bytes to keep the 2000-byte rows out of the failure output.
        EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.text.substr(0, 20);
    }
    EXPECT_TRUE(check_length("description", ""));
    EXPECT_TRUE(check_length("description", std::string(2000, 'd')));
    const auto long_text = check_length("description", std::string(2001, 'd'));
    ASSERT_FALSE(long_text);
    EXPECT_EQ(long_text.error(), "description is too long");
}

TEST(PluginTextRules, QuotedValuesAndPrefix) {
    // 81 characters of two bytes each, 162 bytes in all. Keeping 80 characters leaves 160 bytes,
    // whereas a limit counted in bytes would keep only 40 of them.
    std::string accented;
    for (int i = 0; i < 81; ++i) accented += "\xc3\xa9";
    struct Case {
        std::string value;
        // The limit in characters, not bytes.
        std::size_t chars;
        std::string shown;
    };
    const Case cases[] = {
        {"", 80, ""},
        {std::string(80, 'a'), 80, std::string(80, 'a')},
        {std::string(1 << 20, 'a'), 80, std::string(80, 'a')},
        // Cut by characters, never inside one.
        {accented, 80, accented.substr(0, 160)},
        {std::string(41, 'k'), 40, std::string(40, 'k')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted_value(c.value, c.chars), c.shown) << c.value.size() << " bytes";
    }
    // Without a second argument the limit is 80 characters.
    EXPECT_EQ(quoted_value(std::string(100, 'z')), std::string(80, 'z'));
    const auto failed = fail_manifest("the panel needs 1 to 32 items");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "plugin.json: the panel needs 1 to 32 items");
}

// A path is at most 256 bytes, split by forward slashes into names that are neither empty nor "."
// nor "..". A leading, trailing or doubled slash fails because it makes an empty name; a backslash
// or a drive prefix fails too.
TEST(PluginTextRules, PackagePaths) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"a/b/c.wasm", true},
        {"plugin.wasm", true},
        {"a/.../b", true},  // three dots is an ordinary name
        {"...", true},
        {".hidden/x", true},
        {std::string(256, 'p'), true},
        {std::string(257, 'p'), false},
        {"", false},
        {"a/../b", false},
        {"./a", false},
        {"../x.wasm", false},
        {"a/.", false},
        {"a//b", false},
        {"a/", false},
        {"/abs", false},
        {"a\\b", false},
        {"c:/x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_package_path(c.path), c.accepted) << c.path;
}

// One to three numbers, with missing ones read as 0, so "0.4" is 0.4.0. Spaces around the text, a
// lower-case v in front and a suffix from "-" or "+" on are ignored, but a number must be left in
// every place: "1.+2" without its suffix is "1." and fails.
TEST(PluginTextRules, VersionGrammar) {
    struct Case {
        std::string text;
        // std::nullopt means the text is no version, which is not the same as 0.0.0.
        std::optional<Version> version;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value. One more must be refused, not
    // wrapped round to 0.
    const Case cases[] = {
        {"v1.2", Version{1, 2, 0}},
        {"vv1.2", Version{1, 2, 0}},
        {"1.2.3-beta+5", Version{1, 2, 3}},
        {"1.2.3+build", Version{1, 2, 3}},
        {" 7 ", Version{7, 0, 0}},
        {"0.4", Version{0, 4, 0}},
        {"18446744073709551615.0.1", Version{18446744073709551615ULL, 0, 1}},
        {"18446744073709551616", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {"1.a.3", std::nullopt},
        {"1.+2", std::nullopt},
        {"+1", std::nullopt},
        {"V1.0", std::nullopt},
        {"", std::nullopt},
        {"-1.0", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

// Parts compare as numbers from the left, so 1.10.0 comes after 1.9.9 although it would sort
// before it as text. A text that is no version ranks below every real one, even 0.0.0, and equal
// to any other such text. Suffixes don't count, so a beta equals its release.
TEST(PluginTextRules, VersionOrder) {
    struct Case {
        std::string a;
        std::string b;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"0.4.0", "0.4", std::strong_ordering::equal},
        {"0.4.0", "0.4.1", std::strong_ordering::less},
        {"0.4.0", "0.3.9", std::strong_ordering::greater},
        {"1.10.0", "1.9.9", std::strong_ordering::greater},
        {"2", "1.99.99", std::strong_ordering::greater},
        {"junk", "also junk", std::strong_ordering::equal},
        {"junk", "0.0.0", std::strong_ordering::less},
        {"0.0.0", "junk", std::strong_ordering::greater},
        {"1.0.0-beta", "1.0.0", std::strong_ordering::equal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

// Ids are matched whole, with case and spaces significant, and an empty id matches nothing here.
TEST(PluginTextRules, HasCommandIsExact) {
    Manifest manifest;
    for (const char* id : {"count", "panel"}) {
        // Only the id is set; the command's other fields keep their defaults, as the lookup
        // doesn't depend on them.
        manifest.commands.emplace_back();
        manifest.commands.back().id = id;
    }
    EXPECT_TRUE(has_command(manifest, "count"));
    EXPECT_TRUE(has_command(manifest, "panel"));
    EXPECT_FALSE(has_command(manifest, "Count"));
    EXPECT_FALSE(has_command(manifest, "count "));
    EXPECT_FALSE(has_command(manifest, ""));
    EXPECT_FALSE(has_command(Manifest{}, "count"));
}

}  // namespace
}  // namespace text_rules_test
