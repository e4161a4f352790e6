/*
 * Feeds tables of cases through the three steps of a tool call: text to record, JSON to settled
 * parameters, and both chained into a run. The record that find_tool returns goes with parsed JSON
 * into check_params, and the outcome is compared as one string, either the dumped object or the
 * error. Most records come from the built-in table, while unlisted_tool builds ones with unusual
 * choices and defaults. The run cases use a host over an empty project, so a call that passes the
 * check still ends in an error from the tool. Wording, key order, defaults and table positions are
 * all pinned exactly.
 */
#include <gtest/gtest.h>

#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace {

using nlohmann::json;

// Gives an address inside the table, not a copy, because find_tool results are compared by
// pointer. The positions 0, 4, 8 and 20 used below are fixed: inserting or reordering records in
// the table shifts them.
const ToolSpec* builtin_at(std::size_t i) {
    return &builtin_tools()[i];
}

TEST(Dispatch, FindsToolsByIdThenTitleIgnoringAsciiCase) {
    struct Case {
        // A std::string keeps its length, which the case of seven bytes ending in NUL needs; a
        // plain C string would end at "buffer" and match.
        std::string text;
        const ToolSpec* want;
    };
    // The near misses show that case is the one thing folded: outer blanks are not trimmed, a
    // doubled inner space is not collapsed, and the empty text finds nothing.
    const std::vector<Case> cases = {
        {"buffer", builtin_at(0)},
        {"BUFFER", builtin_at(0)},
        {"Buffer", builtin_at(0)},
        {"convexHull", builtin_at(4)},
        {"CONVEXHULL", builtin_at(4)},
        {"Minimum Bounding Geometry", builtin_at(4)},
        {"minimum bounding GEOMETRY", builtin_at(4)},
        {"Tissot's Indicatrix", builtin_at(8)},
        {"zonalStats", builtin_at(20)},
        {"Zonal Statistics", builtin_at(20)},
        {"", nullptr},
        {"nope", nullptr},
        {" buffer", nullptr},
        {"buffer ", nullptr},
        {"Minimum  Bounding Geometry", nullptr},
        {"ＢＵＦＦＥＲ", nullptr},  // only ASCII letters fold
        {std::string("buffer\0", 7), nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(find_tool(c.text), c.want) << '"' << c.text << '"';
}

// A record outside the table that no provider lists: the check treats it as
// its own and settles its Choice values.
ToolSpec unlisted_tool(std::vector<ParamSpec> params) {
    // Error texts open with the title, here "Unlisted". The last member is null, and the tests
    // pass these records to check_params alone.
    return ToolSpec{"unlisted:tool", "Unlisted", "Tests", "", std::move(params), nullptr};
}

// The wanted objects list their keys alphabetically because nlohmann's json sorts object keys, so
// this order says nothing about parameter order.
TEST(Dispatch, CheckCompletesAndSettlesParameters) {
    struct Case {
        const char* tool;
        const char* params;
        const char* want;  // the completed object, or the error
    };
    // An absent key takes its default before the required test: buffer without "distance" gets
    // 100, but "distance":null is an error. On an optional parameter null stays null, as with
    // "bands" and "units". Parameters that are not an object count as an empty one, so "[1]" fails
    // on the first required parameter and "null" gives tissot its full defaults. Choice text is
    // trimmed, Unicode blanks included, and matched without case: " MILES\t" becomes "Miles". A
    // blank choice takes the default.
    const std::vector<Case> cases = {
        // Required parameters: absent, null or the empty text.
        {"buffer", "{}", "Buffer: 'Input Features' is required"},
        {"buffer", R"({"input":null})", "Buffer: 'Input Features' is required"},
        {"buffer", R"({"input":""})", "Buffer: 'Input Features' is required"},
        {"buffer", R"({"input":"a","distance":null})", "Buffer: 'Distance' is required"},
        {"buffer", R"({"units":"km"})", "Buffer: 'Input Features' is required"},
        {"selectByAttributes", R"({"input":"cities","where":""})",
         "Select Layer By Attribute: 'Where Clause' is required"},
        {"buffer", "[1]", "Buffer: 'Input Features' is required"},
        // Blanks are a value; anything else is not tested against its kind.
        {"buffer", R"({"input":"  "})",
         R"({"dissolve":"None","distance":100,"input":"  ","units":"Kilometers"})"},
        {"buffer", R"({"input":[1,2],"distance":"far","output":7,"extra":{"k":[]}})",
         R"({"dissolve":"None","distance":"far","extra":{"k":[]},"input":[1,2],"output":7,"units":"Kilometers"})"},
        {"selectByAttributes", R"({"input":"cities","where":" "})",
         R"({"input":"cities","where":" "})"},
        // Defaults: absent keys only.
        {"tissot", "null", R"({"area":"World","radius":500,"spacing":30})"},
        {"tissot", "\"text\"", R"({"area":"World","radius":500,"spacing":30})"},
        {"zonalStats", R"({"raster":"r","polygons":"p"})",
         R"({"bands":"1","polygons":"p","raster":"r","stats":"All"})"},
        {"zonalStats", R"({"raster":"r","polygons":"p","bands":null})",
         R"({"bands":null,"polygons":"p","raster":"r","stats":"All"})"},
        // Choice values take their choice's own spelling.
        {"buffer", R"({"input":"a","units":"kilometers"})",
         R"({"dissolve":"None","distance":100,"input":"a","units":"Kilometers"})"},
        {"buffer", R"({"input":"a","units":" MILES\t","dissolve":"all"})",
         R"({"dissolve":"All","distance":100,"input":"a","units":"Miles"})"},
        {"buffer", "{\"input\":\"a\",\"units\":\"\u3000feet\u00a0\"}",
         R"({"dissolve":"None","distance":100,"input":"a","units":"Feet"})"},
        {"buffer", R"({"input":"a","units":"   "})",
         R"({"dissolve":"None","distance":100,"input":"a","units":"Kilometers"})"},
        {"buffer", R"({"input":"a","units":""})",
         R"({"dissolve":"None","distance":100,"input":"a","units":"Kilometers"})"},
        {"buffer", R"({"input":"a","units":null})",
         R"({"dissolve":"None","distance":100,"input":"a","units":null})"},
        {"selectByLocation", R"({"input":"a","select":"b","invert":"YES"})",
         R"({"distance":0,"input":"a","invert":"Yes","select":"b","units":"Kilometers"})"},
        {"spatialJoin", R"({"target":"t","join":"j","operation":"join ONE to many"})",
         R"({"join":"j","keepAll":"Keep all","match":"Intersects","operation":"Join one to many","prefix":"join_","target":"t"})"},
        // Values that match no choice are echoed as compact JSON.
        {"BUFFER", R"({"input":"cities","units":"km"})",
         R"(Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not "km"))"},
        {"buffer", R"({"input":"a","units":"Kilo meters"})",
         R"(Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not "Kilo meters"))"},
        {"buffer", R"({"input":"a","units":" say \"x\"\n"})",
         R"(Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not " say \"x\"\n"))"},
        {"buffer", R"({"input":"a","units":12.5})",
         "Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not 12.5)"},
        {"buffer", R"({"input":"a","units":true})",
         "Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not true)"},
        {"buffer", R"({"input":"a","units":["Meters"]})",
         R"(Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not ["Meters"]))"},
        {"buffer", R"({"input":"a","units":{"Meters":1}})",
         R"(Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not {"Meters":1}))"},
        {"Minimum Bounding Geometry", R"({"input":"a","group":"Every"})",
         R"(Minimum Bounding Geometry: 'Group Option' must be one of All, None (not "Every"))"},
        // The first error ends the check, in parameter order.
        {"buffer", R"({"input":"a","units":"km","dissolve":"some"})",
         R"(Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not "km"))"},
    };
    for (const Case& c : cases) {
        const ToolSpec* spec = find_tool(c.tool);
        // Must stop the test here, since the record is dereferenced on the next line.
        ASSERT_NE(spec, nullptr) << c.tool;
        const auto out = check_params(*spec, json::parse(c.params));
        // Folding both outcomes into one string lets a single column hold either, and an
        // unexpected success or error shows up as a plain mismatch.
        const std::string got = out ? out->dump() : out.error();
        EXPECT_EQ(got, c.want) << c.tool << " " << c.params;
    }
}

TEST(Dispatch, ChoicesOfNumbersAndBooleansAndDefaultsThatDoNotParse) {
    // None of the three defaults parses as JSON, so absent keys stay absent: {"level":1} comes
    // back with neither "mode" nor "size".
    const ToolSpec spec = unlisted_tool({
        ParamSpec{ParamKind{ParamKindTag::Choice, {"1", "2.5", "True"}}, "level", "Level", "", "",
                  false},
        ParamSpec{ParamKind{ParamKindTag::Choice, {"A", "B"}}, "mode", "Mode", "not json", "",
                  false},
        ParamSpec{ParamKind{ParamKindTag::Number, {}}, "size", "Size", "{", "", false},
    });
    struct Case {
        const char* params;
        const char* want;
    };
    // Numbers and booleans are matched through their text and replaced by the choice's string: 1
    // becomes "1", and true becomes "True" because case is ignored.
    const std::vector<Case> cases = {
        {R"({"level":1})", R"({"level":"1"})"},
        {R"({"level":2.5})", R"({"level":"2.5"})"},
        {R"({"level":true})", R"({"level":"True"})"},
        {R"({"level":false})", "Unlisted: 'Level' must be one of 1, 2.5, True (not false)"},
        {R"({"level":-1})", "Unlisted: 'Level' must be one of 1, 2.5, True (not -1)"},
        // An empty text falls back on a default that does not parse: kept as given.
        {R"({"level":" ","mode":"  "})", R"({"level":" ","mode":"  "})"},
        {R"({"mode":"b"})", R"({"mode":"B"})"},
        {R"({"level":[]})", "Unlisted: 'Level' must be one of 1, 2.5, True (not [])"},
    };
    for (const Case& c : cases) {
        const auto out = check_params(spec, json::parse(c.params));
        EXPECT_EQ(out ? out->dump() : out.error(), c.want) << c.params;
    }
    // A choice list holding the empty text takes arrays and objects.
    const ToolSpec empty_choice = unlisted_tool(
        {ParamSpec{ParamKind{ParamKindTag::Choice, {"x", ""}}, "c", "C", "", "", false}});
    // An object counts as the empty text here, so it matches the "" choice and {"a":1} is replaced
    // whole by "". The "level" list above has no such choice, and there an array is an error.
    const auto out = check_params(empty_choice, json::parse(R"({"c":{"a":1}})"));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->dump(), R"({"c":""})");
}

TEST(Dispatch, EchoesOfLongValuesAreCutAfterTwoHundredCharacters) {
    const ToolSpec& buffer = builtin_tools()[0];
    const std::string prefix =
        "Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not ";
    struct Case {
        std::string value;
        std::string echo;
    };
    // The opening quote counts towards the 200. With 198 letters the two quotes make exactly 200
    // and nothing is cut; with 199 the total is 201, so the quote and 199 letters remain and the
    // closing quote gives way to the ellipsis.
    const std::vector<Case> cases = {
        {std::string(198, 'x'), "\"" + std::string(198, 'x') + "\""},  // 200 bytes: whole
        {std::string(199, 'x'), "\"" + std::string(199, 'x') + "…"},
        {std::string(5000, 'x'), "\"" + std::string(199, 'x') + "…"},
        // Characters are counted, not bytes: 199 two-byte letters after the quote.
        [] {
            // A cut at 200 bytes would take the quote, 99 letters and half of the next one, which
            // is what the UTF-8 check below would catch.
            std::string v, e = "\"";
            for (int i = 0; i < 300; ++i) v += "é";
            for (int i = 0; i < 199; ++i) e += "é";
            return Case{v, e + "…"};
        }(),
    };
    for (const Case& c : cases) {
        // "input" has to be present, or the check would end on that required parameter before
        // reaching "units".
        const auto out = check_params(buffer, json{{"input", "a"}, {"units", c.value}});
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), prefix + c.echo + ")") << c.value.size();
        EXPECT_TRUE(base::text::is_valid_utf8(out.error()));
    }
    EmptyToolHost host;
    // Unlike the JSON echo, the quotes around a tool name lie outside the limit, so 200 letters
    // are kept and the closing quote follows the ellipsis.
    const auto none = run(std::string(300, 'q'), host, json::object());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no tool '" + std::string(200, 'q') + "…'");
    // Control characters of a typed name are shown escaped.
    const auto control = run("a\nb\x1b", host, json::object());
    ASSERT_FALSE(control.has_value());
    EXPECT_EQ(control.error(), "no tool 'a\\nb\\x1b'");
}

TEST(Dispatch, RunFindsChecksAndRunsTheTool) {
    EmptyToolHost host;
    struct Case {
        const char* tool;
        const char* params;
        const char* error;
    };
    // The first four cases end in the lookup or the check. The last three pass both and fail
    // inside the tool, so their errors carry no "Title: 'Parameter'" prefix. A spacing of 0 gets
    // that far because the check does not test number ranges.
    const std::vector<Case> cases = {
        {"nope", "{}", "no tool 'nope'"},
        {"", "{}", "no tool ''"},
        {"BUFFER", R"({"input":"cities","units":"km"})",
         R"(Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not "km"))"},
        {"selectByAttributes", R"({"input":"cities","where":""})",
         "Select Layer By Attribute: 'Where Clause' is required"},
        {"buffer", R"({"input":"cities"})", "no layer named 'cities'"},
        {"Select Layer By Location", R"({"input":"cities","select":"cities"})",
         "no layer named 'cities'"},
        {"tissot", R"({"spacing":0})", "Spacing must be between 0.01° and 90°"},
    };
    for (const Case& c : cases) {
        const auto out = run(c.tool, host, json::parse(c.params));
        ASSERT_FALSE(out.has_value()) << c.tool;
        EXPECT_EQ(out.error(), c.error);
    }
}

}  // namespace
}  // namespace orvella::analysis
