/*
 * Checks how `Manifest::parse` turns JSON text into a record, and the exact message, line and
 * column it gives for text it refuses. Most tests are tables of rows run through one helper, with
 * small builders that set a fragment inside an otherwise valid manifest so that columns can be
 * worked out by hand. The remaining tests compare parsed records, their defaults and the enum
 * names. Messages are compared whole, so a change of wording or of position counting shows up
 * here.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "plugins/manifest/manifest.hpp"

namespace {

using orvella::plugins::ArgList;
using orvella::plugins::ItemDecl;
using orvella::plugins::Manifest;
using orvella::plugins::MenuDecl;
using orvella::plugins::PanelItemDecl;
using orvella::plugins::Permission;
using orvella::plugins::RunByPlatform;
using orvella::plugins::Runtime;

// Marks a row whose text must be accepted; any other expected text is taken as an error message.
constexpr const char* kReads = "reads";

// The smallest manifest on line 1 and `piece` on line 2, then the closing
// brace alone on line 3: a message about `piece` names line 2.
std::string with(const std::string& piece) {
    return "{\"id\": \"a\", \"name\": \"A\", \"version\": \"1\",\n" + piece + "\n}";
}

// `n` arrays nested in each other.
std::string nested(std::size_t n) {
    // `nested(2)` gives `[[]]`: the text is 2n bytes long and the innermost array is empty.
    return std::string(n, '[') + std::string(n, ']');
}

// `what` is printed with a failure and is the way to find the row, since a table reports the same
// source line for all of them.
struct Case {
    const char* what;
    std::string text;
    std::string expected;  // the whole message, or `kReads`
};

// Runs a table against the reader. A row that should read but doesn't is noted and the loop goes
// on, so one run can report several of them.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto read = Manifest::parse(c.text);
        if (c.expected == kReads) {
            EXPECT_TRUE(read.has_value()) << c.what << ": " << (read ? "" : read.error());
        } else {
            // The assertion guards the call to `error()` below, which needs a failed result. It
            // returns from this helper, so later rows of the table are skipped while the calling
            // test carries on.
            ASSERT_FALSE(read.has_value()) << c.what;
            EXPECT_EQ(read.error(), c.expected) << c.what;
        }
    }
}

// `parse` judges form and types: an empty `run` list, abi 2 and repeated permissions all read.
// Known keys may appear once, and a null counts as an appearance, so `tab` given twice as null is
// refused at the second key. Map keys, as in `i18n`, may repeat. Null is accepted for `run`,
// `python`, `tab` and `panel` but not for the text, list, map, `runtime` or `abi` fields tried
// here.
TEST(ManifestRead, ManifestEdgeCases) {
    // The limit is hit at the 128th open level. The manifest object is the first, so 127 arrays
    // under `run` fail at column 7 + 127 = 134, while 126 pass the limit and fail for their form
    // at column 7 + 252 = 259. Unknown keys at the top are skipped without counting levels, yet
    // must still be well formed. In array form the first three values are required, the other 17
    // take defaults, and a 21st is refused.
    expect_cases({
        {"smallest", R"({"id": "a", "name": "A", "version": "1.0.0"})", kReads},
        {"empty object", "{}", "missing field `id` at line 1 column 2"},
        {"only id", R"({"id": "a"})", "missing field `name` at line 1 column 11"},
        {"id and name", "{\"id\": \"a\",\n\"name\": \"A\"\n}",
         "missing field `version` at line 3 column 1"},
        {"ID is another key", R"({"ID": "a", "name": "A", "version": "1"})",
         "missing field `id` at line 1 column 40"},
        {"unknown key", with(R"("colour": {"deep": [1, {"x": null}]})"), kReads},
        {"unknown key deep nesting not counted", with("\"colour\": " + nested(300)), kReads},
        {"unknown key still well formed", with(R"("colour": [1,])"),
         "expected value at line 2 column 14"},
        {"description null", with(R"("description": null)"),
         "invalid type: null, expected a string at line 2 column 19"},
        {"version integer", R"({"id": "a", "name": "A", "version": 1})",
         "invalid type: integer `1`, expected a string at line 1 column 37"},
        {"runtime wrong case", with(R"("runtime": "Process")"),
         "unknown variant `Process`, expected one of `wasm`, `process`, `skills` at line 2 "
         "column 20"},
        {"runtime object form", with(R"("runtime": {"process": null})"), kReads},
        {"runtime null", with(R"("runtime": null)"), "expected value at line 2 column 12"},
        {"runtime number", with(R"("runtime": 1)"), "expected value at line 2 column 12"},
        {"runtime true", with(R"("runtime": true)"), "expected value at line 2 column 12"},
        {"runtime array", with(R"("runtime": ["wasm"])"), "expected value at line 2 column 12"},
        {"runtime object with a value", with(R"("runtime": {"process": 1})"),
         "invalid type: integer `1`, expected unit at line 2 column 24"},
        {"runtime object with two keys", with(R"("runtime": {"process": null, "wasm": null})"),
         "expected value at line 2 column 27"},
        {"permissions repeated", with(R"("permissions": ["edit", "edit"])"), kReads},
        {"permission unknown", with(R"("permissions": ["admin"])"),
         "unknown variant `admin`, expected one of `edit`, `files`, `network` at line 2 "
         "column 23"},
        {"permissions null", with(R"("permissions": null)"),
         "invalid type: null, expected a sequence at line 2 column 19"},
        {"abi 2", with(R"("abi": 2)"), kReads},
        {"abi largest", with(R"("abi": 4294967295)"), kReads},
        {"abi negative", with(R"("abi": -1)"),
         "invalid value: integer `-1`, expected u32 at line 2 column 9"},
        {"abi too large", with(R"("abi": 4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 2 column 17"},
        {"abi fraction", with(R"("abi": 1.5)"),
         "invalid type: floating point `1.5`, expected u32 at line 2 column 10"},
        {"abi exponent", with(R"("abi": 1e3)"),
         "invalid type: floating point `1000.0`, expected u32 at line 2 column 10"},
        {"abi negative zero", with(R"("abi": -0)"),
         "invalid type: floating point `-0.0`, expected u32 at line 2 column 9"},
        {"abi text", with(R"("abi": "1")"),
         "invalid type: string \"1\", expected u32 at line 2 column 10"},
        {"python empty object", with(R"("python": {})"), kReads},
        {"python null", with(R"("python": null)"), kReads},
        {"python array", with(R"("python": ["3.11"])"), kReads},
        {"python empty array", with(R"("python": [])"), kReads},
        {"python text", with(R"("python": "3.12")"),
         "invalid type: string \"3.12\", expected struct PythonDecl at line 2 column 16"},
        {"python three elements", with(R"("python": ["3.11", "r.txt", "x"])"),
         "trailing characters at line 2 column 29"},
        {"i18n repeated key", with(R"("i18n": {"de": {"A": "B", "A": "C"}})"), kReads},
        {"i18n null", with(R"("i18n": null)"),
         "invalid type: null, expected a map at line 2 column 12"},
        {"i18n language null", with(R"("i18n": {"de": null})"),
         "invalid type: null, expected a map at line 2 column 19"},
        {"i18n translation number", with(R"("i18n": {"de": {"A": 1}})"),
         "invalid type: integer `1`, expected a string at line 2 column 22"},
        {"run text", with(R"("run": "python main.py")"),
         "data did not match any variant of untagged enum RunDecl at line 2 column 23"},
        {"run null", with(R"("run": null)"), kReads},
        {"run list", with(R"("run": ["python3", "main.py"])"), kReads},
        {"run empty list", with(R"("run": [])"), kReads},
        {"run by platform", with(R"("run": {"linux": ["a"], "default": null, "x": 5})"), kReads},
        {"run by platform empty", with(R"("run": {})"), kReads},
        {"run list with a number", with(R"("run": ["a", 1])"),
         "data did not match any variant of untagged enum RunDecl at line 2 column 15"},
        {"run platform repeated", with(R"("run": {"linux": ["a"], "linux": ["b"]})"),
         "data did not match any variant of untagged enum RunDecl at line 2 column 39"},
        {"run platform text", with(R"("run": {"linux": "a"})"),
         "data did not match any variant of untagged enum RunDecl at line 2 column 21"},
        {"run broken inside", with(R"("run": ["a" "b"])"),
         "expected `,` or `]` at line 2 column 13"},
        {"run too deep", with("\"run\": " + nested(127)),
         "recursion limit exceeded at line 2 column 134"},
        {"run deepest", with("\"run\": " + nested(126)),
         "data did not match any variant of untagged enum RunDecl at line 2 column 259"},
        {"tab twice", with(R"("tab": null, "tab": null)"),
         "duplicate field `tab` at line 2 column 18"},
        {"array form", R"(["a", "A", "1.0.0"])", kReads},
        {"array form short", R"(["a", "A"])",
         "invalid length 2, expected struct Manifest with 20 elements at line 1 column 10"},
        {"array form full",
         R"(["a", "A", "1", "", "", "", "", "plugin.wasm", "wasm", null, null, 1, "", [], [], [],)"
         R"( null, null, [], {}])",
         kReads},
        {"array form too long",
         R"(["a", "A", "1", "", "", "", "", "plugin.wasm", "wasm", null, null, 1, "", [], [], [],)"
         R"( null, null, [], {}, 5])",
         "trailing characters at line 1 column 107"},
        {"array form trailing comma", R"(["a", "A", "1",])", "trailing comma at line 1 column 16"},
        {"second value", R"({"id": "a", "name": "A", "version": "1"} {})",
         "trailing characters at line 1 column 42"},
        {"white space around", " \t\r\n{\"id\": \"a\", \"name\": \"A\", \"version\": \"1\"} \n",
         kReads},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"byte-order mark", "\xEF\xBB\xBF{\"id\": \"a\", \"name\": \"A\", \"version\": \"1\"}",
         "expected value at line 1 column 1"},
        {"a number", "42",
         "invalid type: integer `42`, expected struct Manifest at line 1 column 2"},
        {"trailing comma", R"({"id": "a",})", "trailing comma at line 1 column 12"},
        {"no colon", R"({"id" "a"})", "expected `:` at line 1 column 7"},
        {"key not a string", R"({1: 2})", "key must be a string at line 1 column 2"},
        {"unclosed", R"({"id": "a")", "EOF while parsing an object at line 1 column 10"},
    });
}

// The text is pasted in raw and starts at column 14, so `{"id": "c"}`, 11 bytes long, ends at
// column 24, where its missing label is reported.
std::string command(const std::string& c) {
    return with("\"commands\": [" + c + "]");
}
// The parameter starts at column 47. It sits inside five open levels: manifest, tools list, tool,
// params list and, when written as an object, itself.
std::string param(const std::string& p) {
    return with(R"("tools": [{"id": "t", "name": "T", "params": [)" + p + "]}]");
}
// The item starts at column 59, inside the manifest, tab, groups list, group and items list.
std::string group_item(const std::string& item) {
    return with(R"("tab": {"label": "T", "groups": [{"label": "G", "items": [)" + item + "]}]}");
}
// The item starts at column 35. Several items separated by commas may be passed at once.
std::string panel_item(const std::string& item) {
    return with(R"("panel": {"title": "P", "items": [)" + item + "]}");
}

// Records may be written as arrays of their fields in order. The "invalid length" message gives
// the full number of fields, not the least that will do: `["c"]` is told of 5 elements, though
// `["c", "C"]` reads. A command needs two values and a parameter three, the third being its kind.
TEST(ManifestRead, CommandAndToolEdgeCases) {
    // The kind of a parameter is kept as free text, so `Layer` and `rasterLayer` both read. Its
    // default may be any JSON value within the nesting limit: five levels surround it, so 122
    // arrays reach level 127 and read, while 123 reach level 128 and fail at column 101 + 123 =
    // 224. A null default still counts as given when the key appears again.
    expect_cases({
        {"command id and label", command(R"({"id": "c", "label": "C"})"), kReads},
        {"command params null", command(R"({"id": "c", "label": "C", "params": null})"),
         "invalid type: null, expected a string at line 2 column 53"},
        {"command unknown key twice",
         command(R"({"id": "c", "color": {"r": 1}, "label": "C", "color": {}})"), kReads},
        {"command label twice", command(R"({"id": "c", "label": "C", "label": "D"})"),
         "duplicate field `label` at line 2 column 46"},
        {"command without label", command(R"({"id": "c"})"),
         "missing field `label` at line 2 column 24"},
        {"command as two texts", command(R"(["c", "C"])"), kReads},
        {"command as one text", command(R"(["c"])"),
         "invalid length 1, expected struct CommandDecl with 5 elements at line 2 column 18"},
        {"command as six values", command(R"(["c", "C", "", "", "{}", ""])"),
         "trailing characters at line 2 column 39"},
        {"command as text", command(R"("c")"),
         "invalid type: string \"c\", expected struct CommandDecl at line 2 column 16"},
        {"commands null", with(R"("commands": null)"),
         "invalid type: null, expected a sequence at line 2 column 16"},
        {"tool without summary and toolbox", with(R"("tools": [{"id": "t", "name": "T"}])"),
         kReads},
        {"tool as one text", with(R"("tools": [["t"]])"),
         "invalid length 1, expected struct ToolDecl with 5 elements at line 2 column 15"},
        {"tool params text", with(R"("tools": [{"id": "t", "name": "T", "params": "x"}])"),
         "invalid type: string \"x\", expected a sequence at line 2 column 48"},
        {"tool as number", with(R"("tools": [1])"),
         "invalid type: integer `1`, expected struct ToolDecl at line 2 column 11"},
        {"param without kind", param(R"({"name": "n", "label": "N"})"),
         "missing field `kind` at line 2 column 73"},
        {"param kind Layer", param(R"({"name": "n", "label": "N", "kind": "Layer"})"), kReads},
        {"param kind rasterLayer", param(R"({"name": "n", "label": "N", "kind": "rasterLayer"})"),
         kReads},
        {"param required text",
         param(R"({"name": "n", "label": "N", "kind": "bool", "required": "yes"})"),
         "invalid type: string \"yes\", expected a boolean at line 2 column 107"},
        {"param default null",
         param(R"({"name": "n", "label": "N", "kind": "text", "default": null})"), kReads},
        {"param default object",
         param(R"({"name": "n", "label": "N", "kind": "text", "default": {"a": [1, 2.5]}})"),
         kReads},
        {"param default twice",
         param(R"({"name": "n", "label": "N", "kind": "text", "default": null, "default": 1})"),
         "duplicate field `default` at line 2 column 116"},
        {"param default too deep",
         param(R"({"name": "n", "label": "N", "kind": "text", "default": )" + nested(123) + "}"),
         "recursion limit exceeded at line 2 column 224"},
        {"param default deepest",
         param(R"({"name": "n", "label": "N", "kind": "text", "default": )" + nested(122) + "}"),
         kReads},
        {"param choices null",
         param(R"({"name": "n", "label": "N", "kind": "choice", "choices": null})"),
         "invalid type: null, expected a sequence at line 2 column 107"},
        {"param as two texts", param(R"(["n", "N"])"),
         "invalid length 2, expected struct ParamDecl with 8 elements at line 2 column 56"},
        {"param as three texts", param(R"(["n", "N", "text"])"), kReads},
        {"param as nine values", param(R"(["n", "N", "text", false, null, [], [], "", 1])"),
         "trailing characters at line 2 column 91"},
    });
}

// Both fields of a tab and of a group are required, though their lists may be empty. In the array
// form of a menu, `items` is the fourth value and has no default, so three values are refused; the
// object form can leave out the middle two.
TEST(ManifestRead, TabEdgeCases) {
    // An item is either a text or a menu, and when neither fits the general message stands at the
    // end of the item, whatever was wrong inside: `{"menu": "M"}` is 13 bytes, hence column 58 +
    // 13 = 71. Broken syntax is found earlier, while the item is being taken in, and keeps its own
    // message. With the menu object as level six, 121 arrays read and 122 don't.
    expect_cases({
        {"tab with empty groups", with(R"("tab": {"label": "T", "groups": []})"), kReads},
        {"tab without groups", with(R"("tab": {"label": "T"})"),
         "missing field `groups` at line 2 column 21"},
        {"tab as text", with(R"("tab": "T")"),
         "invalid type: string \"T\", expected struct TabDecl at line 2 column 10"},
        {"tab as one text", with(R"("tab": ["T"])"),
         "invalid length 1, expected struct TabDecl with 2 elements at line 2 column 12"},
        {"group without items", with(R"("tab": {"label": "T", "groups": [{"label": "G"}]})"),
         "missing field `items` at line 2 column 47"},
        {"group as one text", with(R"("tab": {"label": "T", "groups": [["G"]]})"),
         "invalid length 1, expected struct GroupDecl with 2 elements at line 2 column 38"},
        {"group with empty items", group_item(""), kReads},
        {"item reference", group_item(R"("tool:buffer")"), kReads},
        {"item menu", group_item(R"({"menu": "M", "items": ["panel", "tool:t"]})"), kReads},
        {"item menu as four values", group_item(R"(["M", "", "", ["c"]])"), kReads},
        {"item menu as three values", group_item(R"(["M", "", ""])"),
         "data did not match any variant of untagged enum ItemDecl at line 2 column 71"},
        {"item menu without items", group_item(R"({"menu": "M"})"),
         "data did not match any variant of untagged enum ItemDecl at line 2 column 71"},
        {"item menu numeric entry", group_item(R"({"menu": "M", "items": [1]})"),
         "data did not match any variant of untagged enum ItemDecl at line 2 column 85"},
        {"item menu twice", group_item(R"({"menu": "M", "menu": "N", "items": []})"),
         "data did not match any variant of untagged enum ItemDecl at line 2 column 97"},
        {"item number", group_item("5"),
         "data did not match any variant of untagged enum ItemDecl at line 2 column 59"},
        {"item null", group_item("null"),
         "data did not match any variant of untagged enum ItemDecl at line 2 column 62"},
        {"item broken", group_item(R"({"menu" "M"})"), "expected `:` at line 2 column 67"},
        // A group item is taken whole before its forms are tried, so even an
        // unknown key's value inside it counts against the nesting limit.
        {"item too deep", group_item(R"({"menu": "M", "items": [], "x": )" + nested(122) + "}"),
         "recursion limit exceeded at line 2 column 212"},
        {"item deepest", group_item(R"({"menu": "M", "items": [], "x": )" + nested(121) + "}"),
         kReads},
    });
}

// An item needs just its kind, and keys are matched with case, so `Kind` is skipped as unknown and
// `kind` is then missing. A panel written as an array needs all five values, because `items` comes
// last and has no default.
TEST(ManifestRead, PanelEdgeCases) {
    // Bounds accept the full range of a signed 64-bit integer. One above the largest is still read
    // as an integer and called out of range, while one below the smallest no longer fits an
    // integer type and is reported as floating point. `1e3` is floating point too, although its
    // value is whole.
    expect_cases({
        {"item only kind", panel_item(R"({"kind": "button"})"), kReads},
        {"item with unknown key", panel_item(R"({"kind": "text", "id": "a", "colour": [1]})"),
         kReads},
        {"item Kind", panel_item(R"({"Kind": "text"})"),
         "missing field `kind` at line 2 column 50"},
        {"item kind twice", panel_item(R"({"kind": "text", "kind": "button"})"),
         "duplicate field `kind` at line 2 column 57"},
        {"checkbox default null", panel_item(R"({"kind": "checkbox", "default": null})"), kReads},
        {"default twice after null",
         panel_item(R"({"kind": "checkbox", "default": null, "default": true})"),
         "duplicate field `default` at line 2 column 81"},
        {"label null", panel_item(R"({"kind": "text", "label": null})"),
         "invalid type: null, expected a string at line 2 column 64"},
        {"min fraction", panel_item(R"({"kind": "slider", "min": 1.5})"),
         "invalid type: floating point `1.5`, expected i64 at line 2 column 63"},
        {"min exponent", panel_item(R"({"kind": "slider", "min": 1e3})"),
         "invalid type: floating point `1000.0`, expected i64 at line 2 column 63"},
        {"min far below", panel_item(R"({"kind": "slider", "min": -1000000001})"), kReads},
        {"max above i64", panel_item(R"({"kind": "slider", "max": 9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 2 column 79"},
        {"max largest", panel_item(R"({"kind": "slider", "max": 9223372036854775807})"), kReads},
        {"min smallest", panel_item(R"({"kind": "slider", "min": -9223372036854775808})"), kReads},
        {"min below i64", panel_item(R"({"kind": "slider", "min": -9223372036854775809})"),
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 2 column 80"},
        {"min text", panel_item(R"({"kind": "slider", "min": "0"})"),
         "invalid type: string \"0\", expected i64 at line 2 column 63"},
        {"steps 1", panel_item(R"({"kind": "slider", "steps": 1})"),
         "invalid type: integer `1`, expected a boolean at line 2 column 63"},
        {"array form slider", panel_item(R"(["slider", "level", "Level"])"), kReads},
        {"array form empty", panel_item("[]"),
         "invalid length 0, expected struct PanelItemDecl with 10 elements at line 2 column 36"},
        {"array form eleven", panel_item(R"(["slider", "", "", "", "", "", null, 0, 0, false, 1])"),
         "trailing characters at line 2 column 85"},
        {"panel without items", with(R"("panel": {"title": "P"})"),
         "missing field `items` at line 2 column 23"},
        {"panel without title", with(R"("panel": {"items": []})"),
         "missing field `title` at line 2 column 22"},
        {"panel empty items", panel_item(""), kReads},
        {"panel null", with(R"("panel": null)"), kReads},
        {"panel text", with(R"("panel": "x")"),
         "invalid type: string \"x\", expected struct PanelDecl at line 2 column 12"},
        {"panel as four values", with(R"("panel": ["P", "", "", ""])"),
         "invalid length 4, expected struct PanelDecl with 5 elements at line 2 column 26"},
        {"panel items text", with(R"("panel": {"title": "P", "items": "x"})"),
         "invalid type: string \"x\", expected a sequence at line 2 column 36"},
        {"item text", panel_item(R"("go")"),
         "invalid type: string \"go\", expected struct PanelItemDecl at line 2 column 38"},
    });
}

TEST(ManifestRead, SmallestTakesTheDefaults) {
    const auto read = Manifest::parse(R"({"id": "a", "name": "A", "version": "1.0.0"})");
    ASSERT_TRUE(read.has_value()) << read.error();
    // Starting from a default-built record ties the struct's own initial values to the reader's
    // defaults: a field whose two defaults differ makes the comparison below fail.
    Manifest expected;
    expected.id = "a";
    expected.name = "A";
    expected.version = "1.0.0";
    EXPECT_EQ(*read, expected);
    // These values are spelled out because the comparison above would still hold if both sides
    // changed together.
    EXPECT_EQ(read->entry, "plugin.wasm");
    EXPECT_EQ(read->runtime, Runtime::Wasm);
    EXPECT_EQ(read->abi, 1u);
    // The four optional parts are tested in one expression, so the check fails if at least one of
    // them is set.
    EXPECT_FALSE(read->run || read->python || read->tab || read->panel);
    // The array form of the same three texts is the same record.
    const auto array = Manifest::parse(R"(["a", "A", "1.0.0"])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(*array, expected);
}

// Mixes the object and array forms on purpose: `python`, the `refresh` command and the `mode`
// parameter are arrays. It also holds a repeated permission, a repeated translation, an unknown
// platform and nulls, whose results the next test checks.
constexpr const char* kFull = R"({
  "id": "roads", "name": "Roads", "version": "1.2.0", "description": "D",
  "author": "Au", "homepage": "https://example.org", "license": "MIT",
  "runtime": {"process": null}, "abi": 1, "minOrvellaVersion": "0.3",
  "run": {"windows": ["w.exe"], "linux": ["python3", "main.py"], "default": null, "x": 1},
  "python": ["3.11", "requirements.txt"],
  "permissions": ["edit", "network", "edit"],
  "commands": [{"id": "clean", "label": "Clean", "icon": "broom", "params": "{layer}"},
               ["refresh", "Refresh"]],
  "tools": [{"id": "buffer", "name": "Buffer", "toolbox": "Edit", "params": [
      {"name": "dist", "label": "Distance", "kind": "number", "required": true,
       "default": {"value": 5, "unit": "m", "list": [1, 2.5]}, "help": "H"},
      ["mode", "Mode", "choice", false, null, ["a", "b"], ["shp"]]]}],
  "tab": {"label": "Roads", "groups": [{"label": "G", "items": [
      "clean", "tool:buffer", "panel",
      {"menu": "More", "items": ["refresh", "tool:buffer"], "help": "h"}]}]},
  "panel": {"title": "P", "state": "refresh", "items": [
      {"kind": "text", "id": "msg", "text": "Hello"},
      {"kind": "checkbox", "id": "on", "label": "On", "command": "clean", "default": true},
      {"kind": "slider", "id": "level", "min": -5, "max": 9, "steps": true, "default": 3},
      {"kind": "button", "command": "clean"}]},
  "skills": ["roads-help"],
  "i18n": {"fr": {"Clean": "Nettoyer"}, "de": {"Clean": "X", "Clean": "Bereinigen"}}
})";

// Compares the values that `kFull` must produce, including those left out of it, so a change to
// that text has to be followed here.
TEST(ManifestRead, FullManifestValues) {
    const auto read = Manifest::parse(kFull);
    ASSERT_TRUE(read.has_value()) << read.error();
    const Manifest& m = *read;
    EXPECT_EQ(m.description, "D");
    EXPECT_EQ(m.homepage, "https://example.org");
    EXPECT_EQ(m.runtime, Runtime::Process);
    EXPECT_EQ(m.min_orvella_version, "0.3");
    EXPECT_EQ(m.entry, "plugin.wasm");

    ASSERT_TRUE(m.run.has_value());
    // The null `default` leaves the fallback unset, just as if the key were absent, and the
    // unknown platform `x` is dropped without an error. The number under `x` does no harm, since
    // its type isn't looked at.
    RunByPlatform by;
    by.windows = ArgList{"w.exe"};
    by.linux_list = ArgList{"python3", "main.py"};
    // Comparing the whole variant also checks which form was chosen, not just the argument lists.
    EXPECT_EQ(m.run->form, (std::variant<ArgList, RunByPlatform>(by)));
    ASSERT_TRUE(m.python.has_value());
    EXPECT_EQ(m.python->version, "3.11");
    EXPECT_EQ(m.python->requirements, "requirements.txt");
    // Permissions stay a list in written order with the repeat kept; `has_permission` answers
    // whether one occurs in it.
    EXPECT_EQ(m.permissions,
              (std::vector<Permission>{Permission::Edit, Permission::Network, Permission::Edit}));
    EXPECT_TRUE(m.has_permission(Permission::Network));
    EXPECT_FALSE(m.has_permission(Permission::Files));

    ASSERT_EQ(m.commands.size(), 2u);
    EXPECT_EQ(m.commands[0].icon, "broom");
    EXPECT_EQ(m.commands[0].params, "{layer}");
    EXPECT_EQ(m.commands[0].help, "");
    EXPECT_EQ(m.commands[1].id, "refresh");
    EXPECT_EQ(m.commands[1].label, "Refresh");
    // When left out, `params` becomes the text of an empty JSON object, not an empty text as
    // `help` does.
    EXPECT_EQ(m.commands[1].params, "{}");

    ASSERT_EQ(m.tools.size(), 1u);
    EXPECT_EQ(m.tools[0].toolbox, "Edit");
    EXPECT_EQ(m.tools[0].summary, "");
    ASSERT_EQ(m.tools[0].params.size(), 2u);
    const auto& dist = m.tools[0].params[0];
    EXPECT_TRUE(dist.required);
    EXPECT_EQ(dist.kind, "number");
    ASSERT_TRUE(dist.default_value.has_value());
    // JSON objects are compared by content, so the different order of keys in the two texts
    // doesn't matter.
    EXPECT_EQ(dist.default_value->get(),
              nlohmann::json::parse(R"({"list": [1, 2.5], "unit": "m", "value": 5})"));
    // The JSON library treats equal numbers as equal whether stored signed, unsigned or as
    // floating point, so the comparison above can't tell them apart. This line fixes how the 5 is
    // stored.
    EXPECT_TRUE(dist.default_value->get()["value"].is_number_unsigned());
    const auto& mode = m.tools[0].params[1];
    // A null in the fifth place of the array form means that there is no default, not a default
    // whose value is null.
    EXPECT_FALSE(mode.default_value.has_value());
    EXPECT_EQ(mode.choices, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mode.extensions, (std::vector<std::string>{"shp"}));
    EXPECT_EQ(mode.help, "");

    ASSERT_TRUE(m.tab.has_value());
    EXPECT_EQ(m.tab->label, "Roads");
    ASSERT_EQ(m.tab->groups.size(), 1u);
    // The menu's icon isn't set here, as the text doesn't give one; the comparison then also
    // covers its default.
    MenuDecl more;
    more.menu = "More";
    more.help = "h";
    more.items = {"refresh", "tool:buffer"};
    // References and menus share one list and keep their written order. The plain texts aren't
    // resolved to commands or tools by the reader.
    EXPECT_EQ(m.tab->groups[0].items,
              (std::vector<ItemDecl>{"clean", "tool:buffer", "panel", more}));

    ASSERT_TRUE(m.panel.has_value());
    EXPECT_EQ(m.panel->state, "refresh");
    ASSERT_EQ(m.panel->items.size(), 4u);
    EXPECT_EQ(m.panel->items[0].text, "Hello");
    EXPECT_EQ(m.panel->items[1].default_value->get(), nlohmann::json(true));
    const auto& slider = m.panel->items[2];
    // A negative lower bound and the whole-number default are kept as given; nothing here fits the
    // default to the bounds.
    EXPECT_EQ(slider.min, -5);
    EXPECT_EQ(slider.max, 9);
    EXPECT_TRUE(slider.steps);
    EXPECT_EQ(slider.default_value->get(), nlohmann::json(3));
    EXPECT_EQ(m.panel->items[3].id, "");
    // The button has no id of its own, so its command serves as one. The stored `id` stays empty;
    // the fallback is worked out on request.
    EXPECT_EQ(m.panel->items[3].effective_id(), "clean");
    EXPECT_EQ(slider.effective_id(), "level");

    EXPECT_EQ(m.skills, (std::vector<std::string>{"roads-help"}));
    // Both levels ordered by key; the later of a repeated key wins.
    const std::map<std::string, std::map<std::string, std::string>> i18n = {
        {"de", {{"Clean", "Bereinigen"}}}, {"fr", {{"Clean", "Nettoyer"}}}};
    EXPECT_EQ(m.i18n, i18n);
}

TEST(ManifestRead, RunForms) {
    // Pairs the raw value of `run` with the form it must become. The type of `form` matters as
    // much as its content: `[]` gives an empty argument list, `{}` a platform record with nothing
    // set.
    struct RunCase {
        const char* run;
        std::variant<ArgList, RunByPlatform> form;
    };
    // The JSON key `default` is held in the member `fallback`. A platform given as null stays
    // unset, so this equals a record with the fallback alone.
    RunByPlatform fallback_only;
    fallback_only.fallback = ArgList{"x"};
    // An empty list for a platform is kept as a list and is not the same as an unset one. The key
    // `Linux` with a capital is unknown, so its arguments vanish.
    RunByPlatform mac;
    mac.macos = ArgList{};
    const RunCase cases[] = {
        {R"(["python3", "main.py"])", ArgList{"python3", "main.py"}},
        {"[]", ArgList{}},
        {R"({"default": ["x"], "windows": null})", fallback_only},
        {R"({"macos": [], "Linux": ["y"]})", mac},
        {"{}", RunByPlatform{}},
    };
    for (const auto& c : cases) {
        const auto read = Manifest::parse(with(std::string("\"run\": ") + c.run));
        // This assertion stands in the test itself, so the first row that fails to read ends the
        // whole test, unlike in the table helper.
        ASSERT_TRUE(read.has_value()) << c.run << ": " << read.error();
        ASSERT_TRUE(read->run.has_value()) << c.run;
        EXPECT_EQ(read->run->form, c.form) << c.run;
    }
    // Null leaves `run` itself unset, which differs from `{}`, where a platform record exists but
    // is empty.
    const auto none = Manifest::parse(with(R"("run": null)"));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->run.has_value());
}

TEST(ManifestRead, PanelItemDefaults) {
    // Two items are passed as one fragment, the first as an object and the second as an array, to
    // show that both forms fill the rest with the same defaults.
    const auto read =
        Manifest::parse(panel_item(R"({"kind": "button"}, ["slider", "level", "Level"])"));
    ASSERT_TRUE(read.has_value()) << read.error();
    PanelItemDecl button;
    button.kind = "button";
    PanelItemDecl slider;
    slider.kind = "slider";
    slider.id = "level";
    slider.label = "Level";
    // Whole items are compared, so the unset bounds, `steps` flag, texts and default value are
    // covered as well.
    EXPECT_EQ(read->panel->items, (std::vector<PanelItemDecl>{button, slider}));
    // With neither an id nor a command there is nothing to fall back on, and the result is empty.
    EXPECT_EQ(read->panel->items[0].effective_id(), "");
}

// A long value is named by its first 100 characters only, whatever the
// file holds.
TEST(ManifestRead, LongValuesInMessagesAreCut) {
    // A thousand times longer than the part that a message may show, so an uncut value would be
    // plain to see.
    const std::string name(100'000, 'p');
    // The name starts after 17 bytes and is followed by a quote and a bracket, 100,019 bytes in
    // all; the closing quote is therefore at column 100,018.
    const std::string piece = "\"permissions\": [\"" + name + "\"]";
    // The message stops after the name's closing quote: line 2, column of
    // that quote (the piece's own bytes, 1-based).
    const std::string at = " at line 2 column " + std::to_string(piece.size() - 1);
    // The ellipsis stands after the closing mark, outside the quoted part. The cut affects the
    // shown text alone, and the column still counts the full value: for `abi`, seven bytes lead up
    // to it and two quotes enclose it, giving 9 + 100,000.
    expect_cases({
        {"unknown permission", with(piece),
         "unknown variant `" + name.substr(0, 100) +
             "`\u2026, expected one of `edit`, `files`, `network`" + at},
        {"a long string where a number belongs", with("\"abi\": \"" + name + "\""),
         "invalid type: string \"" + name.substr(0, 100) + "\"\u2026, expected u32" +
             " at line 2 column " + std::to_string(9 + name.size())},
    });
}

// These are the spellings the reader accepts in a manifest, so the names and the reader have to
// change together.
TEST(ManifestRead, Names) {
    EXPECT_EQ(orvella::plugins::runtime_name(Runtime::Wasm), "wasm");
    EXPECT_EQ(orvella::plugins::runtime_name(Runtime::Process), "process");
    EXPECT_EQ(orvella::plugins::runtime_name(Runtime::Skills), "skills");
    EXPECT_EQ(orvella::plugins::permission_name(Permission::Edit), "edit");
    EXPECT_EQ(orvella::plugins::permission_name(Permission::Files), "files");
    EXPECT_EQ(orvella::plugins::permission_name(Permission::Network), "network");
}

}  // namespace
