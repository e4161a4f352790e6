// state.json and block-list entries: reading, writing and the reader's
// messages.
#include "plugins/manifest/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella::plugins {
namespace {

using List = std::vector<std::string>;

// Checks two JSON readers that treat trouble differently. PluginState::parse either yields both
// lists or refuses with a message that gives line and column, and to_text must write text that
// parse reads back to an equal state. read_blocklist is lenient: entries and document shapes it
// cannot use simply give nothing, while bad syntax or too deep nesting fails the whole read. The
// table tests trace the current case, and a result is asserted good before its value is used.
struct StateCase {
    const char* name;
    std::string text;
    List disabled;
    List folders;
};

// The array form is positional: the first inner list is `disabled`, the second `folders`, and a
// list that is absent in either form comes out empty.
TEST(PluginState, ReadsTheFormsItAccepts) {
    const StateCase cases[] = {
        {"empty object", "{}", {}, {}},
        {"empty array", "[]", {}, {}},
        {"disabled only", R"({"disabled": ["my-plugin"]})", {"my-plugin"}, {}},
        {"folders only", R"({"folders": ["/dev/p"]})", {}, {"/dev/p"}},
        {"unknown keys skipped", R"({"x": {"y": [1, 2]}, "folders": ["a"], "z": null})", {}, {"a"}},
        {"array form, one list", R"([["a", "b"]])", {"a", "b"}, {}},
        {"array form, both lists", R"([["a"], ["f"]])", {"a"}, {"f"}},
        {"duplicates inside a list stay", R"({"disabled": ["a", "a"]})", {"a", "a"}, {}},
        {"blank lines after the brace", "{\"disabled\": []}\n\n \r\n\t", {}, {}},
        {"escapes",
         R"({"folders": ["C:\\dev\\my-plugin", "\u00e9"]})",
         {},
         {"C:\\dev\\my-plugin", "\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = PluginState::parse(c.text);
        // Reading through a failed result would be invalid, so this has to stop the test; the
        // cases after a failing one then do not run.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->disabled, c.disabled);
        EXPECT_EQ(r->folders, c.folders);
    }
}

// `message` is matched as a prefix, which lets an entry end at "column " where the exact column is
// not pinned.
struct BadCase {
    const char* text;
    const char* message;
};

TEST(PluginState, RefusesWithTheReadersMessage) {
    // Columns count from 1 and point at the last character consumed: in `{"disabled": null}` the
    // word null fills columns 14 to 17, so the error says 17. Empty input has consumed nothing and
    // reports column 0.
    const BadCase cases[] = {
        {R"({"disabled": [], "disabled": ["a"]})", "duplicate field `disabled` at line 1 column "},
        {R"({"folders": [], "folders": []})", "duplicate field `folders` at line 1 column "},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}}", "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"disabled": null})", "invalid type: null, expected a sequence at line 1 column 17"},
        {R"({"disabled": ["a"], "folders": [5]})",
         "invalid type: integer `5`, expected a string at line 1 column 33"},
        {R"([[], [], []])", "trailing characters at line 1 column "},
        {"\"text\"",
         "invalid type: string \"text\", expected struct PluginState at line 1 column 6"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = PluginState::parse(c.text);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    }
}

// The layout indents by two spaces, keeps an empty list as `[]` on one line and ends without a
// newline. Both keys are written even when their lists are empty.
TEST(PluginState, WritesTheFileLayout) {
    struct Case {
        PluginState state;
        std::string text;
    };
    const Case cases[] = {
        {{{"my-plugin"}, {}},
         "{\n  \"disabled\": [\n    \"my-plugin\"\n  ],\n  \"folders\": []\n}"},
        {{}, "{\n  \"disabled\": [],\n  \"folders\": []\n}"},
        {{{"a", "b"}, {"C:\\dev\\my-plugin"}},
         "{\n  \"disabled\": [\n    \"a\",\n    \"b\"\n  ],\n  \"folders\": [\n"
         "    \"C:\\\\dev\\\\my-plugin\"\n  ]\n}"},
        {{{"q\"\n\x01"}, {}},
         "{\n  \"disabled\": [\n    \"q\\\"\\n\\u0001\"\n  ],\n  \"folders\": []\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.to_text(), c.text);
        // Reading the written text back shows that the escapes for quotes, backslashes and control
        // characters lose nothing.
        auto back = PluginState::parse(c.state.to_text());
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, c.state);
    }
}

// ---- block lists ----

TEST(Blocklist, ReadsEntriesOfBothDocumentForms) {
    // An array entry is positional: id, sha256, reason. A missing or null sha256 becomes nullopt,
    // a missing reason becomes an empty string, and the hash keeps its letter case, as "ABC"
    // shows.
    const std::string entries =
        R"([{"id": "a"}, {"id": "b", "sha256": null, "reason": "bad"},)"
        R"( {"id": "c", "sha256": "ABC", "extra": [1]}, ["d"], ["e", null], ["f", "01", "why"]])";
    const std::vector<Blocked> want = {
        {"a", std::nullopt, ""}, {"b", std::nullopt, "bad"}, {"c", "ABC", ""},
        {"d", std::nullopt, ""}, {"e", std::nullopt, ""},    {"f", "01", "why"},
    };
    auto bare = read_blocklist(entries);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(*bare, want);
    auto wrapped = read_blocklist(R"({"version": 1, "blocked": )" + entries + R"(, "x": {}})");
    ASSERT_TRUE(wrapped) << wrapped.error();
    EXPECT_EQ(*wrapped, want);
}

// Null is accepted for sha256 but not for reason. An array entry needs an id and may hold no more
// than three elements, and a bad second `id` spoils an entry whose first one was good.
TEST(Blocklist, SkipsEntriesThatDoNotReadAndKeepsTheRest) {
    const char* bad[] = {
        R"({"id": "x", "reason": null})",
        R"({"id": 5})",
        R"({"sha256": "aa"})",
        R"({"id": "x", "id": 5})",
        R"({"id": "x", "sha256": 5})",
        R"([])",
        R"(["x", null, "r", 4])",
        R"("x")",
        R"(5)",
        R"(true)",
        R"(null)",
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        // The bad element stands between two good ones, so finding "after" proves that the reader
        // resumed at the right place.
        auto r = read_blocklist(std::string(R"([{"id": "before"}, )") + b + R"(, ["after"]])");
        ASSERT_TRUE(r) << r.error();
        const std::vector<Blocked> want = {{"before", std::nullopt, ""},
                                           {"after", std::nullopt, ""}};
        EXPECT_EQ(*r, want);
    }
}

// Valid JSON without a usable `blocked` list is a success with no entries, not an error.
TEST(Blocklist, OtherShapesGiveNoEntries) {
    const char* docs[] = {
        R"({"blocked": {"id": "a"}})",
        R"({"other": [{"id": "a"}]})",
        R"({})",
        R"("text")",
        R"(12)",
        R"(null)",
        R"({"blocked": null})",
        // The last `blocked` counts, as it would in a parsed document.
        R"({"blocked": [{"id": "a"}], "blocked": 1})",
    };
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        auto r = read_blocklist(d);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->empty());
    }
}

TEST(Blocklist, OnlyBadSyntaxFails) {
    const char* docs[] = {"[{\"id\": \"a\"}", "{\"blocked\": [}",  "[] x", "",
                          "\xEF\xBB\xBF[]",   "[{\"id\": \"a\"},]"};
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        EXPECT_FALSE(read_blocklist(d));
    }
    // Too deep anywhere in the document, also inside a key that is skipped.
    const std::string deep =
        R"({"x": )" + std::string(200, '[') + std::string(200, ']') + R"(, "blocked": []})";
    // The 200 brackets are balanced and the rest is valid JSON, so depth is the one reason this
    // can fail.
    auto r = read_blocklist(deep);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("recursion limit exceeded")) << r.error();
}

TEST(Blocklist, LooksAtTheFirstHundredThousandElementsOnly) {
    std::string doc = "[";
    // `<=` makes one element more than the limit, p0 up to p(limit), so the last one kept must be
    // p(limit - 1).
    for (std::size_t i = 0; i <= kMaxBlockedEntries; ++i) {
        if (i) doc += ',';
        doc += "[\"p" + std::to_string(i) + "\"]";
    }
    doc += "]";
    auto r = read_blocklist(doc);
    ASSERT_TRUE(r) << r.error();
    // A fatal check, because back() on an empty vector is undefined.
    ASSERT_EQ(r->size(), kMaxBlockedEntries);
    EXPECT_EQ(r->back().id, "p" + std::to_string(kMaxBlockedEntries - 1));

    // Elements past the limit are still read over: bad syntax there fails.
    doc.insert(doc.size() - 1, ",[}");
    // The insertion went in just before the closing bracket, so the text now ends in `,[}]`.
    EXPECT_FALSE(read_blocklist(doc));
}

}  // namespace
}  // namespace orvella::plugins
