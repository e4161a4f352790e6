// The reader of scripts of commands: line numbering, ids, parameters, the
// refused families and the line limit.
#include "engine/script.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace script_test {

using nlohmann::json;
namespace script = orvella::engine::script;

struct Line {
    std::string id;
    std::uint64_t line;
    json params;
};

std::vector<Line> lines_of(std::string_view text) {
    auto r = script::parse(text);
    EXPECT_TRUE(r) << r.error();
    std::vector<Line> out;
    if (!r) return out;
    for (const auto& e : *r) out.push_back({e.id, e.line, e.params.get()});
    return out;
}

std::string error_of(std::string_view text) {
    auto r = script::parse(text);
    return r ? std::string("<ok>") : r.error();
}

TEST(ScriptParse, ReadsTheLinesOfATable) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Line> want;
    };
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"blank and comment lines only", "\n   \n# a note\n\t# indented note\r\n", {}},
        {"id alone", "map.zoomIn", {{"map.zoomIn", 1, nullptr}}},
        {"id with a trailing =", "map.zoomIn=", {{"map.zoomIn", 1, nullptr}}},
        {"id with several =", "map.zoomIn===", {{"map.zoomIn", 1, nullptr}}},
        {"id and spaces", "map.zoomIn    ", {{"map.zoomIn", 1, nullptr}}},
        {"id = then parameters",
         "layer.rename= {\"name\":\"B\"}",
         {{"layer.rename", 1, json{{"name", "B"}}}}},
        {"parameters after a tab",
         "gp.env\t{\"cellSize\": 0.5}",
         {{"gp.env", 1, json{{"cellSize", 0.5}}}}},
        {"a scalar parameter", "x.y 12", {{"x.y", 1, 12}}},
        {"line numbers count skipped lines",
         "# head\n\nfirst\n  # c\nsecond {}\n",
         {{"first", 3, nullptr}, {"second", 5, json::object()}}},
        {"carriage returns dropped",
         "a\r\nb {\"k\":1}\r\n",
         {{"a", 1, nullptr}, {"b", 2, json{{"k", 1}}}}},
        // U+00A0 (no-break space) and U+3000 (ideographic space) are white space.
        {"Unicode white space trims and splits",
         "\xC2\xA0"
         "a.b\xE3\x80\x80{\"k\":true}\xC2\xA0",
         {{"a.b", 1, json{{"k", true}}}}},
        // U+200B is not white space: it stays in the id.
        {"zero-width space is not white space",
         "a\xE2\x80\x8B"
         "b",
         {{"a\xE2\x80\x8B"
           "b",
           1, nullptr}}},
        {"a # later in the line is not a comment",
         "a {\"t\":\"#x\"}",
         {{"a", 1, json{{"t", "#x"}}}}},
        {"script. in the middle of an id is fine",
         "my.script.run",
         {{"my.script.run", 1, nullptr}}},
    };
    for (const auto& c : cases) {
        const auto got = lines_of(c.text);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, c.want[i].id) << c.name;
            EXPECT_EQ(got[i].line, c.want[i].line) << c.name;
            EXPECT_EQ(got[i].params, c.want[i].params) << c.name;
        }
    }
}

TEST(ScriptParse, FaultsNameTheirLine) {
    const auto reader = [](std::string_view t) {
        auto r = orvella::base::json::parse(t);
        return r ? std::string("<ok>") : r.error();
    };
    struct Case {
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a\n\nb {nope}", "line 3: " + reader("{nope}")},
        // Each line is read alone: an object over two lines fails on the first.
        {"a {\"k\":\n1}", "line 1: " + reader("{\"k\":")},
        {"a {} {}", "line 1: " + reader("{} {}")},
        {"# c\nscript.run {\"script\":\"a\"}", "line 2: 'script.run' can't run in a script"},
        {"script.anything", "line 1: 'script.anything' can't run in a script"},
        {"ui.showPane=", "line 1: 'ui.showPane' can't run in a script"},
        {"notebook.run", "line 1: 'notebook.run' can't run in a script"},
        // The JSON check comes before the id check.
        {"ui.x {", "line 1: " + reader("{")},
        // The first fault wins, whatever follows.
        {"a\nscript.run\nb {", "line 2: 'script.run' can't run in a script"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
    // notebook.run is refused by its whole id only.
    EXPECT_EQ(lines_of("notebook.runAll").size(), 1u);
}

TEST(ScriptParse, ReadsOnlyTheFirstTenThousandLines) {
    std::string text;
    for (int i = 0; i < 10'000; ++i) text += "a {\"i\":" + std::to_string(i) + "}\n";
    // Line 10,001 would fail, but it is never read.
    const std::string over = text + "script.run {";
    const auto got = lines_of(over);
    ASSERT_EQ(got.size(), 10'000u);
    EXPECT_EQ(got.back().line, 10'000u);
    EXPECT_EQ(got.back().params, json({{"i", 9999}}));
    // A text of exactly 10,000 lines ending in a line feed is read whole too.
    EXPECT_EQ(lines_of(text).size(), 10'000u);
}

// What the limit leaves unread is handed back, and its command lines counted.
TEST(ScriptParse, HandsBackWhatItLeftUnread) {
    std::string head;
    for (int i = 0; i < 10'000; ++i) head += "a\n";
    struct Case {
        std::string text;
        std::string rest;
        std::size_t commands;
    };
    const std::vector<Case> cases = {
        {"a\nb\n", "", 0},
        {head, "", 0},
        {head.substr(0, head.size() - 1), "", 0},
        {head + "x {\n# c\n\n  \r\ny", "x {\n# c\n\n  \r\ny", 2},
        {head + "\n", "\n", 0},
        {head + " # only a note", " # only a note", 0},
    };
    for (const auto& c : cases) {
        std::string_view rest = "not set";
        auto r = script::parse(c.text, rest);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(std::string(rest), c.rest);
        EXPECT_EQ(script::unread_commands(rest), c.commands) << c.rest;
    }
    // A fault leaves nothing to report as unread.
    std::string_view rest = "not set";
    EXPECT_FALSE(script::parse("a {\n" + head, rest));
    EXPECT_TRUE(rest.empty());
}

TEST(ScriptParse, LongIdsAreCutInMessages) {
    const std::string id = "ui." + std::string(5000, 'x');
    const std::string error = error_of(id);
    EXPECT_LT(error.size(), 200u);
    EXPECT_TRUE(error.starts_with("line 1: 'ui.xxx")) << error;
    EXPECT_TRUE(error.ends_with("' can't run in a script")) << error;
}

}  // namespace script_test
