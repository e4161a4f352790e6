// The saved forms of models, model graphs and tasks: reading from text and
// from parsed values with exact faults, writing, generic values and the
// model file.
#include "engine/project/doc_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/project/doc_testing.hpp"
#include "engine/project/doc_view.hpp"

namespace orvella::base::record {
namespace doc_model_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// A parsed value read by the codecs: the record, or the fault's text.
template <class T>
base::Result<T> read_parsed(std::string_view json_text) {
    // Parsing happens before the codec runs, and malformed JSON makes the library throw instead of
    // giving a Result, so callers must pass well-formed text. Positions are gone by then, and of a
    // repeated key only the last value is left.
    return from_value<T>(nlohmann::json::parse(json_text));
}

// Gives text in either case, so tables can compare strings directly. A record that reads when it
// should not gives "read without error", which makes the comparison fail with a clear message.
template <class T>
std::string parsed_fault(std::string_view json_text) {
    const auto r = read_parsed<T>(json_text);
    return r ? std::string("read without error") : r.error();
}

// A chain of input, tool and output in which each kind fills a different set of optional fields:
// layer for the first, tool and params for the second, name for the third. The golden texts of
// this graph spell out all of it, so they have to change together with it.
ModelGraph sample_graph() {
    ModelGraph g;
    ModelNode in;
    in.id = "n1";
    in.kind = ModelNodeKind::Input;
    in.x = 40.0f;
    in.y = 80.5f;
    in.layer = "Roads";
    ModelNode tool;
    tool.id = "n2";
    tool.kind = ModelNodeKind::Tool;
    tool.x = 240.0f;
    tool.y = 80.0f;
    tool.tool = "buffer";
    // The 100 is a whole number and stays one when written, unlike the positions, which are floats
    // and get a decimal part.
    tool.params = nlohmann::json::parse(R"({"distance":100,"units":"m"})");
    ModelNode out;
    out.id = "n3";
    out.kind = ModelNodeKind::Output;
    // 0.1 has no exact binary form. The record writer prints this float as 0.1, while the generic
    // value holds it widened to double and prints 0.10000000149011612.
    out.x = 0.1f;
    out.y = -3.0f;
    out.name = "Roads buffered";
    g.nodes = {in, tool, out};
    // Edge fields go in the order from, fromPort, to, toPort, and nodes are referred to by their
    // ids.
    g.edges = {{"n1", "out", "n2", "input"}, {"n2", "out", "n3", "in"}};
    return g;
}

// ---- models ----

TEST(DocModelModel, DefaultsAndWhatIsLeftOut) {
    const auto only_name = read_ok<Model>(R"({"name": "Clip roads"})");
    EXPECT_EQ(only_name.name, "Clip roads");
    EXPECT_TRUE(only_name.steps.empty());
    EXPECT_FALSE(only_name.graph);
    // Missing steps read as an empty list and are written as one. A missing graph leaves no key at
    // all, not a null.
    EXPECT_EQ(to_text(only_name), R"({"name":"Clip roads","steps":[]})");

    // A null graph counts as none, so the key disappears when the model is written again. The
    // unknown key "extra" is skipped whole, with everything nested in it.
    const auto null_graph = read_ok<Model>(R"({"name":"m","graph":null,"extra":[1,{"a":2}]})");
    EXPECT_FALSE(null_graph.graph);
    EXPECT_EQ(to_text(null_graph), R"({"name":"m","steps":[]})");

    const auto empty_graph = read_ok<Model>(R"({"name":"m","graph":{}})");
    // An empty graph object is a graph that is present and empty, which is not the same as having
    // none, and it is written back with both of its lists.
    ASSERT_TRUE(empty_graph.graph);
    EXPECT_EQ(*empty_graph.graph, ModelGraph{});
    EXPECT_EQ(to_text(empty_graph), R"({"name":"m","steps":[],"graph":{"nodes":[],"edges":[]}})");

    // The array form: missing trailing elements take the defaults.
    EXPECT_EQ(read_ok<Model>(R"(["m"])"), (Model{"m", {}, std::nullopt}));
    // The graph can be an array inside the array form: its two places are the nodes and the edges.
    EXPECT_EQ(read_ok<Model>(R"(["m",[],[[],[]]])").graph, ModelGraph{});
}

TEST(DocModelModel, GoldenAndRoundTrip) {
    // Node keys appear only where the node has them, while x and y are always there. The clip step
    // keeps `"params":null`, because a step writes its parameters even when they are null.
    const std::string golden =
        R"({"name":"Buffer roads","steps":[{"tool":"buffer","params":{"distance":100,"input":"Roads"}},)"
        R"({"tool":"clip","params":null}],"graph":{"nodes":[)"
        R"({"id":"n1","kind":"input","x":40.0,"y":80.5,"layer":"Roads"},)"
        R"({"id":"n2","kind":"tool","x":240.0,"y":80.0,"tool":"buffer","params":{"distance":100,"units":"m"}},)"
        R"({"id":"n3","kind":"output","x":0.1,"y":-3.0,"name":"Roads buffered"}],)"
        R"("edges":[{"from":"n1","fromPort":"out","to":"n2","toPort":"input"},)"
        R"({"from":"n2","fromPort":"out","to":"n3","toPort":"in"}]}})";
    expect_golden<Model>(golden);
    const auto m = read_ok<Model>(golden);
    ASSERT_TRUE(m.graph);
    // Ties the text to the graph built in memory, so an error that the reader and writer share
    // would still be noticed.
    EXPECT_EQ(*m.graph, sample_graph());
    ASSERT_EQ(m.steps.size(), 2u);
    EXPECT_TRUE(m.steps[1].params.is_null());
    expect_round_trip(m);
}

TEST(DocModelModel, Faults) {
    // Steps refuse null although a null graph is accepted. The edge `["a"]` reports length 2 with
    // one element given: the second place, the port, takes its default, and the third, `to`, is
    // the first that is missing. Faults deep inside still carry positions counted from the start
    // of the whole text.
    expect_faults<Model>({
        {R"({"steps":[]})", "missing field `name` at line 1 column 12"},
        {"[]", "invalid length 0, expected struct Model with 3 elements at line 1 column 2"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","steps":null})",
         "invalid type: null, expected a sequence at line 1 column 24"},
        {R"({"name":"a","steps":[{"tool":"t"}]})", "missing field `params` at line 1 column 33"},
        {R"({"name":"a","graph":5})",
         "invalid type: integer `5`, expected struct ModelGraph at line 1 column 21"},
        {R"({"name":"a","graph":{"nodes":null}})",
         "invalid type: null, expected a sequence at line 1 column 33"},
        {R"({"name":"a","graph":{"edges":[["a"]]}})",
         "invalid length 2, expected struct ModelEdge with 4 elements at line 1 column 35"},
        {R"(["a",[],{},1])", "trailing characters at line 1 column 12"},
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
    });
}

// ---- nodes ----

TEST(DocModelNode, DefaultsAndWrittenKeys) {
    const auto n = read_ok<ModelNode>(R"({"id":"t1","kind":"tool"})");
    EXPECT_EQ(n.id, "t1");
    EXPECT_EQ(n.kind, ModelNodeKind::Tool);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    // Any one of the three being set would make the condition true, so a single check covers them
    // all.
    EXPECT_FALSE(n.layer || n.tool || n.name);
    EXPECT_TRUE(n.params.is_null());
    // The position is written even at 0. Null parameters are left out here, whereas a model step
    // writes them as null.
    EXPECT_EQ(to_text(n), R"({"id":"t1","kind":"tool","x":0.0,"y":0.0})");

    // The array form with the two required elements reads the same; nulls
    // stand for none and for null parameters.
    EXPECT_EQ(read_ok<ModelNode>(R"(["t1","tool"])"), n);
    // All eight places in order: id, kind, x, y, layer, tool, params, name.
    EXPECT_EQ(read_ok<ModelNode>(R"(["t1","tool",0,0,null,null,null,null])"), n);
    EXPECT_EQ(read_ok<ModelNode>(R"({"id":"t1","kind":"tool","params":null,"layer":null})"), n);

    // An object with the name as its only key and null as its value.
    EXPECT_EQ(read_ok<ModelNode>(R"({"id":"o","kind":{"output":null}})").kind,
              ModelNodeKind::Output);
    EXPECT_EQ(read_ok<ModelNode>(R"({"id":"i","kind":"input"})").kind, ModelNodeKind::Input);
}

// Positions are held as 32-bit floats, which have 24 significant bits. So 16777217, which is 2^24
// + 1, cannot be held and comes back as 16777216.0, while 0.1 still prints as 0.1 and not with the
// digits of its double value.
TEST(DocModelNode, PositionsAsThirtyTwoBitFloats) {
    const auto three = read_ok<ModelNode>(R"({"id":"a","kind":"tool","x":3})");
    EXPECT_EQ(three.x, 3.0f);
    EXPECT_EQ(to_text(three), R"({"id":"a","kind":"tool","x":3.0,"y":0.0})");

    // 1e40 is above the largest 32-bit float, about 3.4e38, so each number becomes the infinity of
    // its own sign instead of a fault.
    const auto far = read_ok<ModelNode>(R"({"id":"a","kind":"tool","x":1e40,"y":-1e40})");
    EXPECT_EQ(far.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(far.y, -std::numeric_limits<float>::infinity());
    // A position beyond the 32-bit range is written as null and reads back
    // (as NaN), so the project that holds it still opens.
    const std::string written = to_text(far);
    EXPECT_EQ(written, R"({"id":"a","kind":"tool","x":null,"y":null})");
    const auto back = read_ok<ModelNode>(written);
    EXPECT_TRUE(std::isnan(back.x));
    EXPECT_TRUE(std::isnan(back.y));
    // The value changes once, from infinity to NaN, but the text does not, because both are
    // written as null. Later saves are therefore stable.
    EXPECT_EQ(to_text(back), written);
    // The same from a parsed value, the way a command receives a graph.
    const auto parsed = read_parsed<ModelNode>(written);
    // Stops with the fault's text before the next line looks into the result.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(std::isnan(parsed->x));

    // The shortest text that reads back as the same 32-bit value.
    EXPECT_EQ(to_text(read_ok<ModelNode>(R"(["a","tool",0.1,16777217])")),
              R"({"id":"a","kind":"tool","x":0.1,"y":16777216.0})");
}

TEST(DocModelNode, ParamsKeptWholeInKeyOrder) {
    // The number 18446744073709551615 is 2^64 - 1. It has to be kept as an unsigned integer, since
    // a double could not hold it exactly.
    const auto n = read_ok<ModelNode>(
        R"({"id":"a","kind":"tool","params":{"b":[1,2.5,{"z":null,"y":true}],"a":"x","big":18446744073709551615,"neg":-5}})");
    // Keys inside params come out sorted, at each depth: "a" before "b", and "y" before "z" in the
    // nested object. The order of the input is not kept, but list order is. The node's own keys
    // still follow declaration order.
    EXPECT_EQ(
        to_text(n),
        R"({"id":"a","kind":"tool","x":0.0,"y":0.0,)"
        R"("params":{"a":"x","b":[1,2.5,{"y":true,"z":null}],"big":18446744073709551615,"neg":-5}})");
    // Any value at all, a bare number or text included.
    EXPECT_EQ(to_text(read_ok<ModelNode>(R"({"id":"a","kind":"tool","params":"p"})")),
              R"({"id":"a","kind":"tool","x":0.0,"y":0.0,"params":"p"})");
}

TEST(DocModelNode, Faults) {
    // Kind names are lower case and matched exactly, so "Tool" is unknown. The object form takes
    // one name with null: an empty object, a second name or a number in its place is refused.
    // Fields with the wrong type are reported where the value ends, a repeated key where the
    // second key ends, and a ninth element where it starts.
    expect_faults<ModelNode>({
        {R"({"id":"t1","kind":"Tool"})",
         "unknown variant `Tool`, expected one of `input`, `tool`, `output` at line 1 column 24"},
        {R"({"id":"t1","kind":{"tool":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 27"},
        {R"({"id":"t1","kind":{}})", "expected value at line 1 column 20"},
        {R"({"id":"t1","kind":{"tool":null,"input":null}})", "expected value at line 1 column 30"},
        {R"({"id":"t1","kind":3})", "expected value at line 1 column 19"},
        {R"({"kind":"tool"})", "missing field `id` at line 1 column 15"},
        {R"({"id":"t1"})", "missing field `kind` at line 1 column 11"},
        {R"(["t1"])",
         "invalid length 1, expected struct ModelNode with 8 elements at line 1 column 6"},
        {"[]", "invalid length 0, expected struct ModelNode with 8 elements at line 1 column 2"},
        {R"({"id":"t1","kind":"tool","x":"3"})",
         "invalid type: string \"3\", expected f32 at line 1 column 32"},
        {R"({"id":"t1","kind":"tool","layer":5})",
         "invalid type: integer `5`, expected a string at line 1 column 34"},
        {R"({"id":"t1","kind":"tool","x":1,"x":2})", "duplicate field `x` at line 1 column 34"},
        {R"(["t1","tool",0,0,null,null,null,null,1])", "trailing characters at line 1 column 38"},
        {"true", "invalid type: boolean `true`, expected struct ModelNode at line 1 column 4"},
    });
}

// ---- connections ----

TEST(DocModelEdge, PortsDefaultToEmpty) {
    const auto e = read_ok<ModelEdge>(R"({"from":"a","to":"b"})");
    // Ports may be missing and are then empty text. They are written even when empty, so an edge
    // in the saved form always shows all four keys.
    EXPECT_EQ(e, (ModelEdge{"a", "", "b", ""}));
    EXPECT_EQ(to_text(e), R"({"from":"a","fromPort":"","to":"b","toPort":""})");
    // With three elements the last is `to`, and toPort takes its default. The fromPort cannot be
    // skipped in this form, since `to` comes after it.
    EXPECT_EQ(read_ok<ModelEdge>(R"(["a","out","b"])"), (ModelEdge{"a", "out", "b", ""}));
    // The quote inside the id must be escaped when written and restored when read.
    expect_round_trip(ModelEdge{"n\"1", "out", "n2", "in"});
}

TEST(DocModelEdge, Faults) {
    // `["a"]` and `["a","p"]` give the same length, 2. In the first the port in second place is
    // filled by its default, and in both the reader stops at `to`, the third place. A port given
    // as null is refused, since its default covers only a missing key.
    expect_faults<ModelEdge>({
        {R"({"from":"a"})", "missing field `to` at line 1 column 12"},
        {R"({"fromPort":"x"})", "missing field `from` at line 1 column 16"},
        {"[]", "invalid length 0, expected struct ModelEdge with 4 elements at line 1 column 2"},
        {R"(["a"])",
         "invalid length 2, expected struct ModelEdge with 4 elements at line 1 column 5"},
        {R"(["a","p"])",
         "invalid length 2, expected struct ModelEdge with 4 elements at line 1 column 9"},
        {R"({"from":"a","to":"b","toPort":null})",
         "invalid type: null, expected a string at line 1 column 34"},
        {R"(["a","b","c","d","e"])", "trailing characters at line 1 column 18"},
    });
}

// ---- model steps ----

TEST(DocModelStep, ParamsRequiredButMayBeNull) {
    const auto s = read_ok<ModelStep>(R"({"tool":"buffer","params":null})");
    // The key has to be there, but null is a valid value for it. This differs from a node or a
    // task step, where params may be missing.
    EXPECT_EQ(s.tool, "buffer");
    EXPECT_TRUE(s.params.is_null());
    EXPECT_EQ(to_text(s), R"({"tool":"buffer","params":null})");
    // The parameters are kept as they are given; "%1" is plain text to the reader and is not
    // replaced.
    EXPECT_EQ(to_text(read_ok<ModelStep>(R"(["clip",{"input":"%1","mask":"Area"}])")),
              R"({"tool":"clip","params":{"input":"%1","mask":"Area"}})");

    // The last case is a syntax fault within the parameters. It is reported by the same reader and
    // with a position in the whole text: column 29 is the brace after the comma.
    expect_faults<ModelStep>({
        {R"({"tool":"buffer"})", "missing field `params` at line 1 column 17"},
        {"[]", "invalid length 0, expected struct ModelStep with 2 elements at line 1 column 2"},
        {R"(["t"])",
         "invalid length 1, expected struct ModelStep with 2 elements at line 1 column 5"},
        {R"({"tool":1,"params":{}})",
         "invalid type: integer `1`, expected a string at line 1 column 9"},
        {R"({"tool":"t","params":{"a":1,}})", "trailing comma at line 1 column 29"},
    });
}

// ---- tasks ----

TEST(DocModelTask, DefaultsAndTheTaskFile) {
    // A task needs its steps, even if empty, while a model may leave them out. The description may
    // be missing, and is written as empty text all the same.
    const auto t = read_ok<Task>(R"({"name":"Clean up","steps":[]})");
    EXPECT_EQ(t.name, "Clean up");
    EXPECT_EQ(t.description, "");
    EXPECT_TRUE(t.steps.empty());
    EXPECT_EQ(to_text(t), R"({"name":"Clean up","description":"","steps":[]})");

    const auto step = read_ok<TaskStep>(R"({"title":"Zoom","command":"map.zoomTo"})");
    // Fields go in the order title, instructions, command, params. Only title and command are
    // given in the text, so the other two show their defaults.
    EXPECT_EQ(step, (TaskStep{"Zoom", "", "map.zoomTo", {}}));
    // Null params equal missing ones, and the unknown "note" leaves no trace in the record.
    EXPECT_EQ(
        read_ok<TaskStep>(R"({"title":"Zoom","command":"map.zoomTo","params":null,"note":[1]})"),
        step);
    EXPECT_EQ(read_ok<TaskStep>(R"(["Zoom","","map.zoomTo"])"), step);
    // Empty instructions and null params are both written, so a step that was read from two keys
    // is saved with four.
    EXPECT_EQ(to_text(step),
              R"({"title":"Zoom","instructions":"","command":"map.zoomTo","params":null})");

    // A task written alone is its item file: the compact text.
    const std::string golden =
        R"({"name":"Weekly export","description":"Exports the parcels.","steps":[)"
        R"({"title":"Select","instructions":"Pick the parcels.","command":"select.byAttribute",)"
        R"("params":{"deep":[[[{"k":[true,false,null]}]]],"layer":"Parcels","where":"area > 1e3"}},)"
        R"({"title":"Export","instructions":"","command":"layer.export","params":null}]})";
    // The params keys in the golden text have to be in alphabetical order, "deep", "layer",
    // "where", because that is how the writer puts them out. Any other order would read well and
    // then fail to match.
    expect_golden<Task>(golden);
    expect_round_trip(read_ok<Task>(golden));
}

TEST(DocModelTask, Faults) {
    // Defaults shift the reported length as with edges: `["t"]` gives 2 because the description is
    // filled in and steps, the third place, is missing. In a list of tasks the first task object
    // stands where the name should be, so the fault is a map in place of a string. The last text
    // has a newline in it and shows that lines are counted and columns start again after it.
    expect_faults<Task>({
        {R"({"name":"t"})", "missing field `steps` at line 1 column 12"},
        {"[]", "invalid length 0, expected struct Task with 3 elements at line 1 column 2"},
        {R"(["t"])", "invalid length 2, expected struct Task with 3 elements at line 1 column 5"},
        {R"(["t","d"])",
         "invalid length 2, expected struct Task with 3 elements at line 1 column 9"},
        {R"({"name":"t","description":null,"steps":[]})",
         "invalid type: null, expected a string at line 1 column 30"},
        // A file holding a list of tasks is the array form of one task.
        {R"([{"name":"t","steps":[]}])", "invalid type: map, expected a string at line 1 column 1"},
        {R"({"name":"t","steps":[{"title":"a"}]})", "missing field `command` at line 1 column 34"},
        {R"({"name":"t","steps":[["a"]]})",
         "invalid length 2, expected struct TaskStep with 4 elements at line 1 column 26"},
        {R"({"name":"t","steps":[["a","i"]]})",
         "invalid length 2, expected struct TaskStep with 4 elements at line 1 column 30"},
        {"[\"t\",\"\",[],\n1]", "trailing characters at line 2 column 1"},
    });
    // No place of an empty array can be filled by a default before the title, so the length is 0.
    expect_faults<TaskStep>({
        {"[]", "invalid length 0, expected struct TaskStep with 4 elements at line 1 column 2"},
        {R"({"title":"a","title":"b","command":"c"})",
         "duplicate field `title` at line 1 column 20"},
    });
}

// ---- from parsed values ----

TEST(DocModelFromValue, RecordsAndFaultsWithoutPositions) {
    // A parsed value takes the array form too, and gives the same record as the object form read
    // from text.
    const auto node = read_parsed<ModelNode>(R"(["t1","tool"])");
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(*node, read_ok<ModelNode>(R"({"id":"t1","kind":"tool"})"));

    // The keys are given in another order than declared, which makes no difference. Numbers narrow
    // to 32 bits as they do from text, so 1e40 becomes infinity here as well.
    const auto three = read_parsed<ModelNode>(R"({"kind":"tool","id":"a","x":3,"y":1e40})");
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(three->x, 3.0f);
    EXPECT_EQ(three->y, std::numeric_limits<float>::infinity());

    const auto step =
        read_parsed<TaskStep>(R"({"title":"a","title":"b","command":"c","note":{"x":1}})");
    ASSERT_TRUE(step) << step.error();
    // From text a repeated title is a fault. Here the JSON library has already merged the two keys
    // and kept the last, so the codec sees one title, "b".
    EXPECT_EQ(step->title, "b");

    struct Case {
        std::string got;
        std::string want;
    };
    // The wording matches the faults from text but has no line or column. One kind differs: an
    // array that is too long is reported with its full length, 9 or 5, since a parsed array knows
    // its size, where the text reader speaks of trailing characters. Short arrays still report the
    // first place that could not be filled.
    const Case cases[] = {
        {parsed_fault<ModelNode>(R"(["t1"])"),
         "invalid length 1, expected struct ModelNode with 8 elements"},
        {parsed_fault<ModelNode>(R"({"id":"t1","kind":"Tool"})"),
         "unknown variant `Tool`, expected one of `input`, `tool`, `output`"},
        {parsed_fault<ModelNode>(R"({"id":"t1"})"), "missing field `kind`"},
        {parsed_fault<ModelNode>(R"(["t1","tool",0,0,null,null,null,null,1])"),
         "invalid length 9, expected fewer elements in array"},
        {parsed_fault<ModelNode>(R"("t1")"),
         "invalid type: string \"t1\", expected struct ModelNode"},
        {parsed_fault<ModelEdge>(R"(["a","b","c","d","e"])"),
         "invalid length 5, expected fewer elements in array"},
        {parsed_fault<ModelEdge>(R"(["a"])"),
         "invalid length 2, expected struct ModelEdge with 4 elements"},
        {parsed_fault<ModelStep>(R"({"tool":"t"})"), "missing field `params`"},
        {parsed_fault<TaskStep>(R"({"title":"a","command":7})"),
         "invalid type: integer `7`, expected a string"},
        {parsed_fault<ModelGraph>(R"({"nodes":{}})"), "invalid type: map, expected a sequence"},
        {parsed_fault<ModelGraph>(R"({"nodes":[{"id":"a","kind":"tool"},{"id":"b"}]})"),
         "missing field `kind`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DocModelFromValue, ListsFromAParsedArray) {
    // Each item may use either form, so a list can mix an object with an array.
    const auto steps = read_parsed<std::vector<TaskStep>>(
        R"([{"title":"a","command":"map.zoomTo"},["b","say b","layer.remove",{"name":"x"}]])");
    ASSERT_TRUE(steps) << steps.error();
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[1].instructions, "say b");
    // The nested braces build an object with the one key "name", not a list of two texts.
    EXPECT_EQ((*steps)[1].params, base::JsonValue(nlohmann::json{{"name", "x"}}));

    const auto model_steps =
        read_parsed<std::vector<ModelStep>>(R"([["buffer",{"d":1}],["clip",null]])");
    ASSERT_TRUE(model_steps) << model_steps.error();
    EXPECT_EQ(model_steps->size(), 2u);

    EXPECT_EQ(read_parsed<std::vector<TaskStep>>("[]")->size(), 0u);
    // One bad item fails the whole list, and the message does not say which item it was. Here the
    // second lacks its command.
    EXPECT_EQ(parsed_fault<std::vector<TaskStep>>(R"([{"title":"a","command":"c"},{"title":"b"}])"),
              "missing field `command`");
    // A single record is not taken as a list of one.
    EXPECT_EQ(parsed_fault<std::vector<TaskStep>>(R"({"title":"a"})"),
              "invalid type: map, expected a sequence");
    // Null is not taken as an empty list.
    EXPECT_EQ(parsed_fault<std::vector<ModelStep>>("null"),
              "invalid type: null, expected a sequence");
}

TEST(DocModelFromValue, TimeSliderReadsFromAValue) {
    // A record from the view codecs read through the same helper. The speed is not in the text, so
    // 800 below is its default; loop is given as false to show that the value is taken over.
    const auto s =
        read_parsed<map::TimeSlider>(R"({"unit":"month","start":0,"end":100,"loop":false})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->unit, map::TimeUnit::Month);
    EXPECT_EQ(s->end, 100.0);
    EXPECT_FALSE(s->loop);
    EXPECT_EQ(s->speed_ms, 800u);
    EXPECT_EQ(parsed_fault<map::TimeSlider>(R"({"unit":"week"})"),
              "unknown variant `week`, expected one of `hour`, `day`, `month`, `year`");
}

// ---- generic values and the model file ----

TEST(DocModelValue, SameKeysSortedWithExactPositions) {
    const auto g = sample_graph();
    // Converting to a generic value gives up declaration order: the library keeps object keys
    // sorted, so "edges" comes before "nodes" and x and y go last. Fields without a value are left
    // out here just as in the text form.
    const auto v = to_value(g);
    EXPECT_EQ(
        v.dump(),
        R"({"edges":[{"from":"n1","fromPort":"out","to":"n2","toPort":"input"},)"
        R"({"from":"n2","fromPort":"out","to":"n3","toPort":"in"}],"nodes":[)"
        R"({"id":"n1","kind":"input","layer":"Roads","x":40.0,"y":80.5},)"
        R"({"id":"n2","kind":"tool","params":{"distance":100,"units":"m"},"tool":"buffer","x":240.0,"y":80.0},)"
        R"({"id":"n3","kind":"output","name":"Roads buffered","x":0.10000000149011612,"y":-3.0}]})");
    // Read back from the value, the graph is the same.
    const auto back = from_value<ModelGraph>(v);
    ASSERT_TRUE(back) << back.error();
    // The widened 0.10000000149011612 narrows back to exactly the same 32-bit float, so plain
    // equality holds.
    EXPECT_EQ(*back, g);

    // Both NaN and infinity come out as null, as in the text form, and the unset layer, tool,
    // params and name have no keys.
    ModelNode odd;
    odd.id = "x";
    odd.kind = ModelNodeKind::Tool;
    odd.x = std::numeric_limits<float>::quiet_NaN();
    odd.y = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(to_value(odd).dump(), R"({"id":"x","kind":"tool","x":null,"y":null})");

    Model m{"M", {{"buffer", nlohmann::json(nullptr)}}, std::nullopt};
    // The step's null params stay while the absent graph has no key, the same rule as in the text
    // form.
    EXPECT_EQ(to_value(m).dump(), R"({"name":"M","steps":[{"params":null,"tool":"buffer"}]})");
    // Setting an empty graph is enough to bring the key back, with both lists empty.
    m.graph = ModelGraph{};
    EXPECT_EQ(
        to_value(m).dump(),
        R"({"graph":{"edges":[],"nodes":[]},"name":"M","steps":[{"params":null,"tool":"buffer"}]})");

    const Task t{"T", "", {{"s", "", "map.zoomTo", {}}}};
    EXPECT_EQ(
        to_value(t).dump(),
        R"({"description":"","name":"T","steps":[{"command":"map.zoomTo","instructions":"","params":null,"title":"s"}]})");
    const auto task_back = from_value<Task>(to_value(t));
    ASSERT_TRUE(task_back) << task_back.error();
    // Null params and the two empty texts survive the way through a generic value.
    EXPECT_EQ(*task_back, t);
}

TEST(DocModelValue, ModelFileText) {
    ModelGraph g;
    // Fields go by position: id, kind, x, y, layer, tool, params, name. The empty braces stand for
    // null params, so no "params" key appears in the file text.
    g.nodes.push_back(
        ModelNode{"a", ModelNodeKind::Input, 1.5f, 0.0f, "Roads", std::nullopt, {}, std::nullopt});
    // No node "b" exists in this graph. The file is written all the same, so writing does not
    // check that edges end at known nodes.
    g.edges.push_back(ModelEdge{"a", "out", "b", ""});
    const auto text = model::graph_document_text("Roads model", g);
    ASSERT_TRUE(text) << text.error();
    // The file is printed from a generic value, so keys are sorted at each level, and "$schema"
    // leads because the dollar sign sorts before letters. There is a two-space indent and no
    // newline at the end. The empty port is written, the node's absent fields are not.
    EXPECT_EQ(*text,
              "{\n"
              "  \"$schema\": \"https://orvella.app/schemas/model-graph-v1.json\",\n"
              "  \"graph\": {\n"
              "    \"edges\": [\n"
              "      {\n"
              "        \"from\": \"a\",\n"
              "        \"fromPort\": \"out\",\n"
              "        \"to\": \"b\",\n"
              "        \"toPort\": \"\"\n"
              "      }\n"
              "    ],\n"
              "    \"nodes\": [\n"
              "      {\n"
              "        \"id\": \"a\",\n"
              "        \"kind\": \"input\",\n"
              "        \"layer\": \"Roads\",\n"
              "        \"x\": 1.5,\n"
              "        \"y\": 0.0\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"name\": \"Roads model\",\n"
              "  \"version\": \"1.0.0\"\n"
              "}");
    // An empty graph prints its lists as [].
    const auto empty = model::graph_document_text("é", ModelGraph{});
    ASSERT_TRUE(empty);
    EXPECT_NE(empty->find("\"edges\": [],\n    \"nodes\": []"), std::string::npos) << *empty;
    EXPECT_NE(empty->find("\"name\": \"é\""), std::string::npos);
    // The file's graph reads back through the value readers.
    const auto file = nlohmann::json::parse(*text);
    // Only the part under "graph" is a ModelGraph; the name, version and schema around it belong
    // to the file and are not passed to the codec.
    const auto back = from_value<ModelGraph>(file.at("graph"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, g);
    // Bytes that are not UTF-8 cannot be printed: the library's fault, not a
    // crash.
    const auto bad = model::graph_document_text("\xff", ModelGraph{});
    // The byte 0xFF cannot occur in UTF-8, and the library throws when it has to print it. The
    // function gives that back as a failed Result, so callers have to check before using the text.
    ASSERT_FALSE(bad);
    // Only a mention of UTF-8 is looked for, because the wording of the message is the library's.
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
}

}  // namespace doc_model_test
}  // namespace orvella::base::record
