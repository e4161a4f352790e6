// The assistant's tools run on a session: argument checks, commands with
// their added layers and messages, geoprocessing, scripts and tool lookups.
#include "assistant/tools/run.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/tool.hpp"
#include "analysis/tools.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/tools/args.hpp"
#include "data/dataset.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::tools_run_tests {
namespace {

using nlohmann::json;

// Large enough for the answers compared whole in these tests. A smaller budget would cut the
// longer ones, such as the layer list, and the exact comparisons would fail.
constexpr std::uint64_t kBudget = 10000;

// Runs one tool call and returns the text the model would get, or the error text. The call id is
// the same each time, as no test looks at it.
base::Result<std::string> call(engine::Session& s, std::string name, json arguments) {
    return run_assistant_tool(s, ToolCall{"call_1", std::move(name), std::move(arguments)},
                              kBudget);
}

engine::CommandResult quiet(engine::Session&, const json&) {
    return json(nullptr);
}
engine::CommandResult say(engine::Session& s, const json&) {
    s.message("hello", engine::MessageLevel::Info);
    return json(nullptr);
}
// Returns the parameters as the command received them, so a test can see what the tool made of the
// "params" argument.
engine::CommandResult echo(engine::Session&, const json& params) {
    return json{{"got", params}};
}
// Adds Roads first and Rivers second. The expected list has Rivers first, because the names are
// reported in the order of the map's layers and not in the order of adding.
engine::CommandResult add_two(engine::Session& s, const json&) {
    s.add_layer(data::Dataset("Roads", geom::GeometryType::None, {}));
    s.add_layer(data::Dataset("Rivers", geom::GeometryType::None, {}));
    return json("made");
}
engine::CommandResult fail_loudly(engine::Session& s, const json&) {
    // A failed run takes back the notes it logged, but not its errors.
    s.message("first", engine::MessageLevel::Error);
    s.message("dropped", engine::MessageLevel::Info);
    s.message("second", engine::MessageLevel::Error);
    return base::fail("boom");
}

// These are the commands a test session is given. Ids such as test.nope have to stay out of the
// list, since the tests expect them to be unknown.
std::vector<engine::CommandSpec> test_catalog() {
    using engine::CommandSpec;
    using engine::FileUse;
    return {
        CommandSpec{"test.quiet", "Quiet", "", "", "", nullptr, quiet, false, FileUse::No},
        CommandSpec{"test.say", "Say", "", "", "", nullptr, say, false, FileUse::No},
        CommandSpec{"test.echo", "Echo", "", "", "", nullptr, echo, false, FileUse::No},
        CommandSpec{"test.addTwo", "Add Two", "", "", "", nullptr, add_two, true, FileUse::No},
        CommandSpec{"test.fail", "Fail", "", "", "", nullptr, fail_loudly, true, FileUse::No},
    };
}

engine::Session test_session() {
    return engine::Session(engine::Project::create("P"), test_catalog());
}

// Each case compares the full text of the answer or the error, so the members stand in
// alphabetical order, as the JSON library writes them, with no blanks between.
TEST(tools_run, run_command_outcomes) {
    struct Case {
        const char* name;
        json arguments;
        bool ok;
        std::string expected;
    };
    // The checks come in a fixed order: the command must be text, must not start with ui., must be
    // known, and only then are the params read. That is why test.nope with broken params reports
    // the unknown command. An empty command is text, so it counts as unknown and not as missing.
    // Blank or null params become an empty object.
    const Case cases[] = {
        {"null result", {{"command", "test.quiet"}}, true, R"({"ok":true})"},
        {"logged message", {{"command", " test.say "}}, true, R"({"notices":["hello"],"ok":true})"},
        {"added layers",
         {{"command", "test.addTwo"}},
         true,
         R"({"layersAdded":["Rivers","Roads"],"result":"made"})"},
        {"params as JSON text",
         {{"command", "test.echo"}, {"params", R"( {"a": 1} )"}},
         true,
         R"({"got":{"a":1}})"},
        {"params blank text", {{"command", "test.echo"}, {"params", "   "}}, true, R"({"got":{}})"},
        {"params null", {{"command", "test.echo"}, {"params", nullptr}}, true, R"({"got":{}})"},
        {"params object",
         {{"command", "test.echo"}, {"params", {{"b", true}}}},
         true,
         R"({"got":{"b":true}})"},
        {"params array text",
         {{"command", "test.echo"}, {"params", "[1]"}},
         false,
         "params must be a JSON object"},
        {"params number",
         {{"command", "test.echo"}, {"params", 5}},
         false,
         "params must be a JSON object"},
        {"error with its log", {{"command", "test.fail"}}, false, "boom\nfirst\nsecond"},
        {"no command", json::object(), false, "command is required"},
        {"command not text", {{"command", true}}, false, "command is required"},
        {"ui command",
         {{"command", "  ui.openPane "}},
         false,
         "ui.* commands only open panes and dialogs; the assistant can't use them"},
        {"empty command",
         {{"command", ""}},
         false,
         "unknown command ''; find ids with search_commands"},
        {"unknown before bad params",
         {{"command", "test.nope"}, {"params", "{oops"}},
         false,
         "unknown command 'test.nope'; find ids with search_commands"},
        {"arguments not an object", json::array(), false, "command is required"},
    };
    for (const auto& c : cases) {
        // A new session for each case, because layers and messages left by one command would
        // otherwise still be there for the next.
        auto s = test_session();
        const auto got = call(s, "run_command", c.arguments);
        // The message picks the text or the error by what came back, so an unexpected outcome
        // shows its own content.
        ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? *got : got.error());
        EXPECT_EQ(c.ok ? *got : got.error(), c.expected) << c.name;
    }
}

// The text after the prefix comes from the JSON parser. Only its presence is checked, since its
// wording is the library's own.
TEST(tools_run, params_not_json_names_the_readers_fault) {
    auto s = test_session();
    const auto got = call(s, "run_command", {{"command", "test.echo"}, {"params", "{oops"}});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("params is not valid JSON: ")) << got.error();
    EXPECT_GT(got.error().size(), std::string("params is not valid JSON: ").size());
}

// Unlike command ids, which are trimmed, and tool ids, which are found in any case, the name of an
// assistant tool must match to the letter.
TEST(tools_run, unknown_tool_names_are_matched_exactly) {
    auto s = test_session();
    for (const std::string name : {"nope", "Run_Command", "READ_FEATURES", ""}) {
        const auto got = call(s, name, json::object());
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), "unknown tool '" + name + "'");
    }
}

// The long name reaches an error in three ways: as the assistant tool, as a command id and as a
// geoprocessing tool id. Each must shorten it to 200 characters and give the full length.
TEST(tools_run, errors_quote_only_a_short_prefix_of_the_models_names) {
    auto s = test_session();
    const std::string huge(100000, 'x');
    const std::string quoted = std::string(200, 'x') + "\u2026 (cut: 100000 characters in all)";
    const std::pair<std::string, json> calls[] = {
        {huge, json::object()},
        {"run_command", {{"command", huge}}},
        {"describe_tool", {{"tool", huge}}},
    };
    for (const auto& [name, arguments] : calls) {
        const auto got = call(s, name, arguments);
        ASSERT_FALSE(got) << name.substr(0, 20);
        EXPECT_NE(got.error().find("'" + quoted + "'"), std::string::npos)
            << got.error().substr(0, 80);
        // 200 letters, the note about the cut and the rest of the sentence stay below 400 bytes,
        // against a name of 100000.
        EXPECT_LT(got.error().size(), 400u);
    }
}

engine::Session atlas() {
    return engine::Session(engine::sample::world_atlas(map::Worldview::Default));
}

// Follows a geoprocessing run from the call to the new layer, then checks that refused calls leave
// the map as it was.
TEST(tools_run, run_tool_buffer_adds_a_layer) {
    auto s = atlas();
    const std::size_t before = s.map().layers.size();
    const auto got =
        call(s, "run_tool",
             {{"tool", "buffer"},
              {"params", {{"input", "Cities"}, {"distance", 10}, {"units", "Kilometers"}}}});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(s.map().layers.size(), before + 1);
    const json value = json::parse(*got);
    // The output gets its name from the input layer and the tool, and must be listed as the only
    // layer added.
    EXPECT_EQ(value.at("layersAdded"), json::array({"Cities_Buffer"}));
    EXPECT_NE(s.map().find_layer_by_name("Cities_Buffer"), nullptr);
    EXPECT_TRUE(value.contains("result"));

    const auto missing = call(s, "run_tool", {{"params", json::object()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "tool is required");
    // The text is valid JSON but holds an array, so it is refused for its type and not as a
    // parsing fault.
    const auto bad = call(s, "run_tool", {{"tool", "buffer"}, {"params", "[]"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "params must be a JSON object");
    EXPECT_EQ(s.map().layers.size(), before + 1);
}

TEST(tools_run, describe_tool_lists_the_parameter_entries) {
    auto s = atlas();
    // The id is given with blanks around it and in capitals, and still finds the tool. The answer
    // carries the tool's own id, "buffer".
    const auto got = call(s, "describe_tool", {{"tool", " BUFFER "}});
    ASSERT_TRUE(got) << got.error();
    const analysis::ToolSpec* tool = analysis::find_tool("buffer");
    ASSERT_NE(tool, nullptr);
    json params = json::array();
    // The expected entries are built with param_entry itself. The comparison therefore pins which
    // parameters are listed and in what order, not what a single entry looks like.
    for (const auto& p : tool->params) params.push_back(tools::param_entry(p));
    EXPECT_EQ(json::parse(*got), json({{"id", "buffer"},
                                       {"name", tool->name},
                                       {"params", params},
                                       {"summary", tool->summary},
                                       {"toolbox", tool->toolbox}}));
    // Null counts as a missing tool. The number 5 is turned into the text '5' and looked up, so it
    // fails as an unknown id instead.
    const std::pair<json, std::string> failures[] = {
        {json::object(), "tool is required"},
        {{{"tool", nullptr}}, "tool is required"},
        {{{"tool", 5}}, "no tool '5'; find ids with search_tools"},
        {{{"tool", "nope"}}, "no tool 'nope'; find ids with search_tools"},
    };
    for (const auto& [arguments, error] : failures) {
        const auto r = call(s, "describe_tool", arguments);
        ASSERT_FALSE(r) << arguments.dump();
        EXPECT_EQ(r.error(), error);
    }
}

TEST(tools_run, list_layers_passes_its_options_to_info_project) {
    struct Case {
        json arguments;
        json params;
    };
    // Shows how the model's options become the command's parameters. The filter is trimmed, and a
    // number is turned into text. An include_fields that is not a boolean counts as the default,
    // so "no" still lists the fields.
    const Case cases[] = {
        {json::object(), {{"includeFields", true}, {"nameFilter", nullptr}}},
        {{{"name_filter", " cit "}, {"include_fields", false}},
         {{"includeFields", false}, {"nameFilter", "cit"}}},
        {{{"include_fields", "no"}, {"name_filter", 3}},
         {{"includeFields", true}, {"nameFilter", "3"}}},
    };
    for (const auto& c : cases) {
        auto s = atlas();
        // The command is run directly on the same session, and its answer is what the tool must
        // return, byte for byte. This relies on info.project giving the same answer twice in a
        // row.
        const auto expected = s.run("info.project", c.params);
        ASSERT_TRUE(expected) << expected.error();
        const auto got = call(s, "list_layers", c.arguments);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, provider::compact(*expected)) << c.arguments.dump();
    }
}

// One complete script line: the command id, a blank, and its parameters as JSON on the same line.
// Two tests build their scripts on it.
const std::string kBufferLine =
    R"(gp.run {"tool": "buffer", "params": {"input": "Cities", "distance": 10}})";

// The script holds a comment line and two commands, and the report counts 2 lines, so comments are
// left out of the count.
TEST(tools_run, run_reports_a_script) {
    auto s = atlas();
    const std::size_t before = s.map().layers.size();
    const auto got =
        call(s, "run",
             {{"script", "# two lines\n" + kBufferLine +
                             "\nlayer.visibility {\"layer\": \"Cities\", \"visible\": false}\n"}});
    ASSERT_TRUE(got) << got.error();
    const json report = json::parse(*got);
    ASSERT_EQ(s.map().layers.size(), before + 1);
    EXPECT_EQ(report.at("success"), true);
    EXPECT_EQ(report.at("error"), nullptr);
    EXPECT_EQ(report.at("lines"), 2);
    EXPECT_EQ(report.at("layersAdded"), json::array({"Cities_Buffer"}));
    // The time differs from run to run, so only its type is checked.
    EXPECT_TRUE(report.at("duration_s").is_number());
    EXPECT_TRUE(report.at("notices").is_array());
    EXPECT_TRUE(report.contains("result"));
}

TEST(tools_run, run_failures) {
    // A missing script, one of blank lines only, a number, and arguments that are not an object
    // are all refused with the same message.
    for (const json& arguments :
         {json::object(), json{{"script", "  \n\n \t\n"}}, json{{"script", 5}}, json::array()}) {
        auto s = atlas();
        const std::uint64_t undo = s.history.undo_stack.size();
        const std::uint64_t logged = s.log.count;
        const auto got = call(s, "run", arguments);
        ASSERT_FALSE(got) << arguments.dump();
        EXPECT_EQ(got.error(), "script is required: one `command-id {json}` per line");
        // The refusal comes before anything is run: it leaves no undo step behind and logs no
        // message.
        EXPECT_EQ(s.history.undo_stack.size(), undo);
        EXPECT_EQ(s.log.count, logged);
    }
    auto s = atlas();
    const std::size_t layers = s.map().layers.size();
    // The first line would add a layer if it were run alone. The unknown command on the second
    // line makes the whole script fail.
    const auto got = call(s, "run", {{"script", kBufferLine + "\nno.such {}\n"}});
    ASSERT_FALSE(got);
    // A failed script still gives a full report. It arrives as the error text, so it has to be
    // parsed from there.
    const json report = json::parse(got.error());
    EXPECT_EQ(report.at("success"), false);
    EXPECT_EQ(report.at("lines"), 0);
    EXPECT_EQ(report.at("result"), nullptr);
    EXPECT_EQ(report.at("layersAdded"), json::array());
    const std::string error = report.at("error");
    EXPECT_NE(error.find("no.such"), std::string::npos) << error;
    // The error has its own member in the report and must not be repeated among the notices.
    for (const auto& notice : report.at("notices")) EXPECT_NE(notice, error);
    // The failed script is rolled back whole.
    EXPECT_EQ(s.map().layers.size(), layers);
}

// A bad offset is an error here and not a reason to use a default, and that includes an explicit
// null and the text "3". The page is a plain one, so the message can only be about the offset.
TEST(tools_run, read_doc_offset_must_be_a_positive_whole_number) {
    auto s = atlas();
    for (const json& offset :
         {json(0), json(-1), json(1.5), json("3"), json(nullptr), json(true)}) {
        const auto got = call(s, "read_doc", {{"page", "index"}, {"offset", offset}});
        ASSERT_FALSE(got) << offset.dump();
        EXPECT_EQ(got.error(), "offset must be a positive integer (1-based line)");
    }
}

TEST(tools_run, count_and_flag_arguments) {
    struct Case {
        json arguments;
        std::uint64_t expected;
    };
    // Whole numbers are brought into the range 1 to 200, and 7.0 counts as whole. Negative
    // numbers, fractions and other types give the default, so -3 becomes 20 while 0 becomes 1.
    // 1e300 does not fit in 64 bits, so it must be capped before it is converted.
    const Case cases[] = {
        {json::object(), 20},      {{{"limit", 0}}, 1},    {{{"limit", 7}}, 7},
        {{{"limit", 500}}, 200},   {{{"limit", 7.0}}, 7},  {{{"limit", 7.5}}, 20},
        {{{"limit", -3}}, 20},     {{{"limit", "5"}}, 20}, {{{"limit", nullptr}}, 20},
        {{{"limit", 1e300}}, 200}, {json::array(), 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::count_arg(c.arguments, "limit", 20, 200), c.expected)
            << c.arguments.dump();
    }
    // In the first two checks the fallback is the opposite of the value, which shows that a real
    // boolean wins. The text "true" is no boolean, so the last check gets its fallback, false.
    EXPECT_TRUE(tools::flag_arg({{"f", true}}, "f", false));
    EXPECT_FALSE(tools::flag_arg({{"f", false}}, "f", true));
    EXPECT_TRUE(tools::flag_arg({{"f", 1}}, "f", true));
    EXPECT_FALSE(tools::flag_arg({{"f", "true"}}, "f", false));
}

}  // namespace
}  // namespace orvella::assistant::tools_run_tests
