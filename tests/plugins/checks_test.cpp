/*
 * Feeds plugin manifests to the manifest reader and compares the complete error text, or its
 * absence, with what is expected. Small builders make a valid JSON manifest for each runtime,
 * `with` patches it, and tables of `Case` values go through `expect_cases` to `outcome`, which
 * dumps the JSON and reads it back with `Manifest::from_json`. Many cases sit just inside or just
 * outside a limit, and some break two rules at once to pin which is reported. The last tests skip
 * the manifest text and use the run declaration directly. Expectations about the chosen run list
 * assume Linux.
 */
#include "plugins/checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "plugins/text_rules.hpp"

namespace checks_test {
namespace {

using nlohmann::json;
using orvella::plugins::ArgList;
using orvella::plugins::Manifest;
using orvella::plugins::RunByPlatform;
using orvella::plugins::RunDecl;

// The smallest manifest that passes: a WebAssembly plugin with the default entry.
json minimal() {
    // nlohmann::json turns a braced list into an object when each element is a pair that starts
    // with a string, and into an array otherwise. So this is an object, while {"python3",
    // "main.py"} is a list of two strings. One brace more or less in a case changes the type that
    // reaches the reader.
    return {{"id", "demo"}, {"name", "Demo"}, {"version", "1.0.0"}};
}

// A process plugin without 'run' is rejected, so the fixture carries one; otherwise the cases
// meant to pass would fail before reaching the rule they are about. "python3" is a bare name,
// which the program rule accepts.
json process() {
    json m = minimal();
    m["runtime"] = "process";
    m["run"] = {"python3", "main.py"};
    return m;
}

// The skills list must not be empty for this runtime, so one skill is the least that passes. Cases
// then add a single forbidden key to it.
json skills_package() {
    json m = minimal();
    m["runtime"] = "skills";
    m["skills"] = {"intro"};
    return m;
}

// `base` with the keys of `patch` set (objects merged, other values replaced,
// a null member removed).
json with(json base, const json& patch) {
    // `base` is the function's own copy, so a fixture reused by several cases stays unchanged. A
    // list in the patch replaces the old list whole: patching run with {"python"} leaves one
    // element, not three. An object patched over a list discards the list first, which is how the
    // process cases move from the list form of run to the per-platform form.
    base.merge_patch(patch);
    return base;
}

// texts(3, "s") gives ["s0", "s1", "s2"]. The entries differ, so a case about the number of
// entries can't fail on the rule against repeats instead. Starting from json::array() makes n = 0
// an empty list rather than null.
json texts(std::size_t n, const std::string& stem) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(stem + std::to_string(i));
    return list;
}

// Ids run c0, c1 and so on, distinct and valid, so the count is the one thing a large n can break.
// Other cases rely on the exact ids: the repeated-id case copies c0, and the bad menu entry
// mentions it.
json commands(std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        list.push_back({{"id", "c" + std::to_string(i)}, {"label", "Command"}});
    }
    return list;
}

// Same scheme as `commands`, but a tool carries 'name' where a command carries 'label'. The t
// prefix matters to the repeated-id case, which expects 't0' in its message.
json tools(std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        list.push_back({{"id", "t" + std::to_string(i)}, {"name", "Tool"}});
    }
    return list;
}

// A manifest with one tool "Buffer" holding one parameter.
json with_param(const json& param, json permissions = json::array()) {
    // The defaults form a valid number parameter and `param` is merged over them, so a case states
    // just what differs. For example {"name": "src", "kind": "file"} becomes a file parameter that
    // still has the label "Distance". Since it is a merge, a null member would remove a default
    // instead of reaching the reader as null.
    json p = {{"name", "dist"}, {"label", "Distance"}, {"kind", "number"}};
    p.merge_patch(param);
    json m = minimal();
    m["permissions"] = std::move(permissions);
    m["tools"] = {{{"id", "buffer"}, {"name", "Buffer"}, {"params", {p}}}};
    return m;
}

// `elements` counts the program too: run_of(64) is python3 followed by a1 to a63, which is 63
// arguments and the largest list accepted. The program is there from the start, so run_of(0) also
// returns one element.
json run_of(std::size_t elements) {
    json list = {"python3"};
    for (std::size_t i = 1; i < elements; ++i) list.push_back("a" + std::to_string(i));
    return list;
}

// The manifest goes through text, so the reader is tested along with the checks. dump() throws on
// strings that aren't valid UTF-8, so test strings must be well-formed; a NUL byte is written as
// an escape and arrives intact. Success is reported as an empty string, which is what an empty
// `error` in a `Case` is matched against.
std::string outcome(const json& manifest) {
    const auto result = Manifest::from_json(manifest.dump());
    return result ? std::string() : result.error();
}

// `what` appears only when a case fails, to tell which row of the table it was. `error` is matched
// as the full message, so a change of wording in the checks has to be made here as well.
struct Case {
    std::string what;
    json manifest;
    std::string error;  // empty: accepted
};

// EXPECT_EQ rather than ASSERT_EQ lets the rest of the table run after a mismatch, so one run
// shows each row that is wrong.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(outcome(c.manifest), c.error) << c.what;
}

// One message serves several faults: an empty list, a blank program, more than 64 elements, an
// argument over 2000 bytes and an argument holding a NUL. A case expecting it therefore has to
// break one of these and nothing that is checked earlier.
const std::string kRunBound = "plugin.json: 'run' must be a program and at most 63 arguments";
const std::string kEntry =
    "plugin.json: entry must be a relative path to a .wasm file inside the package";
// Expected for a WebAssembly plugin and for a skills package alike when either declares a program
// to run, and for a WebAssembly plugin that has a python section.
const std::string kProcessKeys =
    "plugin.json: 'run' and 'python' are for process plugins (\"runtime\": \"process\")";

// Quotes `program` exactly as given. For a value longer than 80 characters the caller has to pass
// the text already cut, as the long-program case does.
std::string bad_program(const std::string& program) {
    return "plugin.json: 'run' names '" + program +
           "': a program in the plugin's folder (forward slashes, no '..'), one on PATH, or a full "
           "path";
}

TEST(PluginChecks, IdentityAndTexts) {
    // The tail starts with the closing quote, so an expected message is the opening, the value as
    // shown, then the tail. The other tails in these tests work the same way.
    const std::string id_tail =
        "' must be lower-case letters, digits and hyphens, starting with a letter";
    // Each of these characters takes two bytes in UTF-8. The id is 100 characters and 200 bytes,
    // and the message must keep 80 characters, which is 160 bytes. A cut at 80 bytes would show
    // just 40 of them, and a cut at an odd byte would split one in half.
    std::string long_accented;
    for (int i = 0; i < 100; ++i) long_accented += "\xc3\xa9";
    std::string first_80_accented;
    for (int i = 0; i < 80; ++i) first_80_accented += "\xc3\xa9";
    // An id of 100 lower-case letters fits the wording of the message but is still refused, so a
    // length bound shares that message. The optional texts accept 2000 characters and fail at
    // 2001. A version may start with v and carry a suffix, but a fourth number is an error.
    expect_cases({
        {"minimal", minimal(), ""},
        {"upper-case id", with(minimal(), {{"id", "My-plugin"}}),
         "plugin.json: id 'My-plugin" + id_tail},
        {"empty id", with(minimal(), {{"id", ""}}), "plugin.json: id '" + id_tail},
        {"long id cut to 80", with(minimal(), {{"id", std::string(100, 'a')}}),
         "plugin.json: id '" + std::string(80, 'a') + id_tail},
        {"id cut by characters", with(minimal(), {{"id", long_accented}}),
         "plugin.json: id '" + first_80_accented + id_tail},
        {"blank name", with(minimal(), {{"name", "   "}}), "name is required"},
        {"description 2000", with(minimal(), {{"description", std::string(2000, 'd')}}), ""},
        {"description 2001", with(minimal(), {{"description", std::string(2001, 'd')}}),
         "description is too long"},
        {"author 2001", with(minimal(), {{"author", std::string(2001, 'a')}}),
         "author is too long"},
        {"homepage 2001", with(minimal(), {{"homepage", std::string(2001, 'h')}}),
         "homepage is too long"},
        {"license 2001", with(minimal(), {{"license", std::string(2001, 'l')}}),
         "license is too long"},
        {"bad version", with(minimal(), {{"version", "1.0.0.0"}}),
         "plugin.json: version '1.0.0.0' is not a version number like 1.0.0"},
        {"version with v and suffix", with(minimal(), {{"version", "v2.1-rc1"}}), ""},
        // The first broken rule wins: the id before the name, the name before the version.
        {"id before name", with(minimal(), {{"id", "9"}, {"name", ""}}),
         "plugin.json: id '9" + id_tail},
        {"name before version", with(minimal(), {{"name", ""}, {"version", "x"}}),
         "name is required"},
    });
}

TEST(PluginChecks, WasmEntry) {
    // An absent entry takes the default, as in `minimal`, but an entry that is present and empty
    // is an error. The suffix is compared with case, so .WASM fails, and a name that consists of
    // nothing but the suffix passes. Paths are refused for a leading ./ as well as for leaving the
    // package. The last two rows have a good entry and fail on keys that belong to another
    // runtime.
    expect_cases({
        {"bin/plugin.wasm", with(minimal(), {{"entry", "bin/plugin.wasm"}}), ""},
        {".wasm alone", with(minimal(), {{"entry", ".wasm"}}), ""},
        {"./plugin.wasm", with(minimal(), {{"entry", "./plugin.wasm"}}), kEntry},
        {"../x.wasm", with(minimal(), {{"entry", "../x.wasm"}}), kEntry},
        {"/plugin.wasm", with(minimal(), {{"entry", "/plugin.wasm"}}), kEntry},
        {"backslash", with(minimal(), {{"entry", "bin\\plugin.wasm"}}), kEntry},
        {"colon", with(minimal(), {{"entry", "c:plugin.wasm"}}), kEntry},
        {"upper-case .WASM", with(minimal(), {{"entry", "plugin.WASM"}}), kEntry},
        {"not .wasm", with(minimal(), {{"entry", "plugin.js"}}), kEntry},
        {"empty entry", with(minimal(), {{"entry", ""}}), kEntry},
        {"wasm with run", with(minimal(), {{"run", {"python3"}}}), kProcessKeys},
        {"wasm with python", with(minimal(), {{"python", {{"version", "3.12"}}}}), kProcessKeys},
    });
}

TEST(PluginChecks, ProcessPythonAndRun) {
    const std::string py_tail = "' must look like 3.12";
    // Set directly: a merge would drop the null members.
    json run_nulls = process();
    // Assigning keeps both keys with null values. Through `with` the result would be an empty
    // object, which is the row above it in the table, and null lists would go untested. Both forms
    // have to report that no program is named.
    run_nulls["run"] = {{"windows", nullptr}, {"linux", nullptr}};
    // The python version may be just 3 or 3.9, but 3.1234 has too many digits, and
    // 3.1.1.1.1.1.1.1.1 is refused at 17 bytes. In run, a blank program is an error while an empty
    // argument is kept. The NUL case passes the length 3 to std::string because the constructor
    // without a length would stop at the NUL and leave "a". A run that lists macOS alone is
    // accepted on Linux too: validity doesn't depend on having something to run here.
    expect_cases({
        {"process", process(), ""},
        {"python 3.9", with(process(), {{"python", {{"version", "3.9"}}}}), ""},
        {"python without version", with(process(), {{"python", json::object()}}), ""},
        {"python 3", with(process(), {{"python", {{"version", "3"}}}}), ""},
        {"python 3.1234", with(process(), {{"python", {{"version", "3.1234"}}}}),
         "plugin.json: python version '3.1234" + py_tail},
        {"python 2.7", with(process(), {{"python", {{"version", "2.7"}}}}),
         "plugin.json: python version '2.7" + py_tail},
        {"python 3.x", with(process(), {{"python", {{"version", "3.x"}}}}),
         "plugin.json: python version '3.x" + py_tail},
        {"python with a leading space", with(process(), {{"python", {{"version", " 3.9"}}}}),
         "plugin.json: python version ' 3.9" + py_tail},
        {"python 3..1", with(process(), {{"python", {{"version", "3..1"}}}}),
         "plugin.json: python version '3..1" + py_tail},
        {"python 17 bytes", with(process(), {{"python", {{"version", "3.1.1.1.1.1.1.1.1"}}}}),
         "plugin.json: python version '3.1.1.1.1.1.1.1.1" + py_tail},
        {"requirements in folder",
         with(process(), {{"python", {{"requirements", "env/requirements.txt"}}}}), ""},
        {"requirements outside",
         with(process(), {{"python", {{"requirements", "../requirements.txt"}}}}),
         "plugin.json: python requirements must be a file in the plugin's folder"},
        {"no run", with(process(), {{"run", nullptr}}),
         "plugin.json: a process plugin needs 'run': its program and arguments"},
        {"run object without lists", with(process(), {{"run", json::object()}}),
         "plugin.json: 'run' names no program"},
        {"run object of nulls", run_nulls, "plugin.json: 'run' names no program"},
        {"run of 64", with(process(), {{"run", run_of(64)}}), ""},
        {"run of 65", with(process(), {{"run", run_of(65)}}), kRunBound},
        {"empty run list", with(process(), {{"run", json::array()}}), kRunBound},
        {"blank program", with(process(), {{"run", {" \t", "x"}}}), kRunBound},
        {"argument of 2001 bytes", with(process(), {{"run", {"python3", std::string(2001, 'a')}}}),
         kRunBound},
        {"argument with NUL", with(process(), {{"run", {"python3", std::string("a\0b", 3)}}}),
         kRunBound},
        {"empty argument", with(process(), {{"run", {"python3", ""}}}), ""},
        {"tools/run.exe", with(process(), {{"run", {"tools/run.exe"}}}), ""},
        {"tools\\run.exe", with(process(), {{"run", {"tools\\run.exe"}}}),
         bad_program("tools\\run.exe")},
        {"bare python", with(process(), {{"run", {"python"}}}), ""},
        {"/usr/bin/python3", with(process(), {{"run", {"/usr/bin/python3", "-u"}}}), ""},
        // Not absolute on Linux, and a backslash is never in a package path.
        {"C:\\Python\\python.exe", with(process(), {{"run", {"C:\\Python\\python.exe"}}}),
         bad_program("C:\\Python\\python.exe")},
        {"../bin/tool", with(process(), {{"run", {"../bin/tool"}}}), bad_program("../bin/tool")},
        {"only macos", with(process(), {{"run", {{"macos", {"bin/tool"}}}}}), ""},
        // Every list is checked, also the ones this platform never runs, in the
        // order windows, macos, linux, default.
        {"every list checked",
         with(process(),
              {{"run", {{"linux", {"python3"}}, {"windows", {"C:\\Python\\python.exe"}}}}}),
         bad_program("C:\\Python\\python.exe")},
        {"windows before linux",
         with(process(), {{"run", {{"linux", {"a\\b"}}, {"windows", {"c\\d"}}}}}),
         bad_program("c\\d")},
        {"default of 65",
         with(process(), {{"run", {{"linux", {"python3"}}, {"default", run_of(65)}}}}), kRunBound},
        // Python is checked before run.
        {"python before run", with(process(), {{"run", nullptr}, {"python", {{"version", "2"}}}}),
         "plugin.json: python version '2" + py_tail},
    });
}

TEST(PluginChecks, SkillsAndVersions) {
    // One message covers each thing a skills package may not declare, so it doesn't say which key
    // was at fault. The name of the row is what tells the cases apart.
    const std::string skills_only =
        "plugin.json: a skills package (\"runtime\": \"skills\") has no commands, tools, tab, "
        "panel or permissions";
    const std::string skill_tail =
        "' is invalid or repeated (lower-case letters, digits and hyphens)";
    // The tab in the skills case names 'x', which doesn't exist, yet the skills message is
    // expected: the runtime's rule comes before the tab's. Other plugins may list skills as well,
    // which is why the limit of 32 is tried on `minimal`. In the long skill the bad '!' is
    // character 91, so the quoted 80 characters look valid. A minimum of 0.4 counts as 0.4.0, and
    // the minimum is quoted with its own spaces. The expected texts contain the running version,
    // 0.4.0, and change with it.
    expect_cases({
        {"skills package", skills_package(), ""},
        {"skills with a permission", with(skills_package(), {{"permissions", {"files"}}}),
         skills_only},
        {"skills with a command", with(skills_package(), {{"commands", commands(1)}}), skills_only},
        {"skills with a tool", with(skills_package(), {{"tools", tools(1)}}), skills_only},
        {"skills with a tab",
         with(skills_package(),
              {{"tab", {{"label", "T"}, {"groups", {{{"label", "G"}, {"items", {"x"}}}}}}}}),
         skills_only},
        {"skills with run", with(skills_package(), {{"run", {"python3"}}}), kProcessKeys},
        {"skills list empty", with(skills_package(), {{"skills", json::array()}}),
         "plugin.json: a skills package (\"runtime\": \"skills\") lists its skills in 'skills'"},
        {"32 skills", with(minimal(), {{"skills", texts(32, "s")}}), ""},
        {"33 skills", with(minimal(), {{"skills", texts(33, "s")}}),
         "plugin.json: at most 32 skills"},
        {"repeated skill", with(minimal(), {{"skills", {"a", "b", "a"}}}),
         "plugin.json: skill 'a" + skill_tail},
        {"invalid skill", with(minimal(), {{"skills", {"ok", "Bad"}}}),
         "plugin.json: skill 'Bad" + skill_tail},
        {"long skill cut to 80", with(minimal(), {{"skills", {std::string(90, 'z') + "!"}}}),
         "plugin.json: skill '" + std::string(80, 'z') + skill_tail},
        {"abi 2", with(minimal(), {{"abi", 2}}),
         "Demo was built for plugin ABI 2; this Orvella runs ABI 1"},
        {"abi 0", with(minimal(), {{"abi", 0}}),
         "Demo was built for plugin ABI 0; this Orvella runs ABI 1"},
        {"minimum 0.4.0", with(minimal(), {{"minOrvellaVersion", "0.4.0"}}), ""},
        {"minimum 0.3.9", with(minimal(), {{"minOrvellaVersion", "0.3.9"}}), ""},
        {"minimum 0.4", with(minimal(), {{"minOrvellaVersion", "0.4"}}), ""},
        {"minimum 0.4.1", with(minimal(), {{"minOrvellaVersion", "0.4.1"}}),
         "Demo needs Orvella 0.4.1 or newer (this is 0.4.0)"},
        {"minimum as written", with(minimal(), {{"minOrvellaVersion", " v1.0 "}}),
         "Demo needs Orvella  v1.0  or newer (this is 0.4.0)"},
        {"minimum not a version", with(minimal(), {{"minOrvellaVersion", "soon"}}),
         "plugin.json: minOrvellaVersion is not a version number"},
    });
}

TEST(PluginChecks, CommandsAndTools) {
    // Either limit gives this same message: 257 commands without tools, or 65 tools without
    // commands.
    const std::string counts = "plugin.json: at most 256 commands and 64 tools";
    // Two valid entries are built and the second is given the id of the first, so repetition is
    // the only fault. The tools below are prepared in the same way.
    json twice = commands(2);
    twice[1]["id"] = "c0";
    json tool_twice = tools(2);
    tool_twice[1]["id"] = "t0";
    // Command ids and tool ids are separate sets, so a command x and a tool x may coexist while
    // two commands c0 may not. Underscores are refused in a tool id such as my_tool, although a
    // parameter name may contain them. A name made of a tab character counts as blank.
    expect_cases({
        {"256 commands", with(minimal(), {{"commands", commands(256)}}), ""},
        {"257 commands", with(minimal(), {{"commands", commands(257)}}), counts},
        {"64 tools", with(minimal(), {{"tools", tools(64)}}), ""},
        {"65 tools", with(minimal(), {{"tools", tools(65)}}), counts},
        {"upper-case command id",
         with(minimal(), {{"commands", {{{"id", "Count"}, {"label", "Count"}}}}}),
         "plugin.json: command id 'Count' is invalid or repeated"},
        {"repeated command id", with(minimal(), {{"commands", twice}}),
         "plugin.json: command id 'c0' is invalid or repeated"},
        {"command and tool share an id",
         with(minimal(), {{"commands", {{{"id", "x"}, {"label", "X"}}}},
                          {"tools", {{{"id", "x"}, {"name", "X"}}}}}),
         ""},
        {"blank command label", with(minimal(), {{"commands", {{{"id", "c"}, {"label", " "}}}}}),
         "command label is required"},
        {"command help 2001",
         with(minimal(),
              {{"commands", {{{"id", "c"}, {"label", "C"}, {"help", std::string(2001, 'h')}}}}}),
         "command help is too long"},
        {"command params 2001",
         with(minimal(),
              {{"commands", {{{"id", "c"}, {"label", "C"}, {"params", std::string(2001, 'p')}}}}}),
         "command params is too long"},
        {"command icon 2001",
         with(minimal(),
              {{"commands", {{{"id", "c"}, {"label", "C"}, {"icon", std::string(2001, 'i')}}}}}),
         "command icon is too long"},
        {"invalid tool id", with(minimal(), {{"tools", {{{"id", "my_tool"}, {"name", "T"}}}}}),
         "plugin.json: tool id 'my_tool' is invalid or repeated"},
        {"repeated tool id", with(minimal(), {{"tools", tool_twice}}),
         "plugin.json: tool id 't0' is invalid or repeated"},
        {"blank tool name", with(minimal(), {{"tools", {{{"id", "t"}, {"name", "\t"}}}}}),
         "tool name is required"},
        {"tool summary 2001",
         with(minimal(),
              {{"tools", {{{"id", "t"}, {"name", "T"}, {"summary", std::string(2001, 's')}}}}}),
         "tool summary is too long"},
        {"toolbox 2001",
         with(minimal(),
              {{"tools", {{{"id", "t"}, {"name", "T"}, {"toolbox", std::string(2001, 'b')}}}}}),
         "toolbox is too long"},
    });
}

TEST(PluginChecks, ToolParameters) {
    // Messages about a parameter name the tool by its 'name', Buffer, and not by its id, buffer.
    // Messages for blank or overlong texts have no such prefix.
    const std::string p = "plugin.json: Buffer: ";
    const std::string extensions =
        p + "'src' has invalid extensions (at most 16, letters and digits without the dot)";
    json many = json::array();
    for (int i = 0; i < 33; ++i) {
        many.push_back({{"name", "p" + std::to_string(i)}, {"label", "P"}, {"kind", "text"}});
    }
    // Dropping the last entry leaves p0 to p31. The accepted and the refused list then differ by
    // one parameter and nothing else, which puts the limit at exactly 32.
    json thirty_two = many;
    thirty_two.erase(thirty_two.end() - 1);
    // Replaces the whole parameter list, for cases about several parameters; `with_param` always
    // makes exactly one.
    auto tool_with = [](const json& params) {
        return with(minimal(),
                    {{"tools", {{{"id", "buffer"}, {"name", "Buffer"}, {"params", params}}}}});
    };
    json repeated = {{{"name", "dist"}, {"label", "D"}, {"kind", "number"}},
                     {{"name", "dist"}, {"label", "D"}, {"kind", "number"}}};
    // Has no label because `with_param` supplies one. The file kind also needs the 'files'
    // permission, so the extension cases pass it; without it they would stop at the permission
    // message.
    const json file = {{"name", "src"}, {"kind", "file"}};
    // Kinds are compared with case, so Text is unknown. The bound of 1 to 64 applies to the choice
    // kind, but a blank entry in choices is refused even for a text parameter. Extensions may mix
    // case and have two separate limits of 16: texts(16, "e") tests the number of entries with
    // short names e0 to e15, and a single string of 16 letters tests the length. A default may be
    // an object, since its length as compact JSON is what counts.
    expect_cases({
        {"number", with_param(json::object()), ""},
        {"32 parameters", tool_with(thirty_two), ""},
        {"33 parameters", tool_with(many), "plugin.json: Buffer has more than 32 parameters"},
        {"extended name", with_param({{"name", "inputLayer_2"}}), ""},
        {"invalid name", with_param({{"name", "2nd"}}),
         p + "parameter '2nd' is invalid or repeated"},
        {"repeated name", tool_with(repeated), p + "parameter 'dist' is invalid or repeated"},
        {"blank label", with_param({{"label", ""}}), "parameter label is required"},
        {"help 2001", with_param({{"help", std::string(2001, 'h')}}), "parameter help is too long"},
        {"unknown kind", with_param({{"kind", "Text"}}), p + "unknown parameter kind 'Text'"},
        {"choice of 64",
         with_param({{"name", "mode"}, {"kind", "choice"}, {"choices", texts(64, "c")}}), ""},
        {"choice of 65",
         with_param({{"name", "mode"}, {"kind", "choice"}, {"choices", texts(65, "c")}}),
         p + "'mode' needs 1 to 64 choices"},
        {"choice of none", with_param({{"name", "mode"}, {"kind", "choice"}}),
         p + "'mode' needs 1 to 64 choices"},
        {"text with choices", with_param({{"kind", "text"}, {"choices", {"a", "b"}}}), ""},
        {"text with a blank choice", with_param({{"kind", "text"}, {"choices", {"a", "  "}}}),
         "choice is required"},
        {"file without permission", with_param(file),
         p + "'src' is a file, which needs the 'files' permission"},
        {"file with permission", with_param(file, {"edit", "files"}), ""},
        {"extension tif",
         with_param(with(file, {{"extensions", {"tif", "TIFF", "jp2"}}}), {"files"}), ""},
        {"extension .tif", with_param(with(file, {{"extensions", {".tif"}}}), {"files"}),
         extensions},
        {"extension tiff-x", with_param(with(file, {{"extensions", {"tiff-x"}}}), {"files"}),
         extensions},
        {"empty extension", with_param(with(file, {{"extensions", {""}}}), {"files"}), extensions},
        {"extension of 16",
         with_param(with(file, {{"extensions", {std::string(16, 'e')}}}), {"files"}), ""},
        {"extension of 17",
         with_param(with(file, {{"extensions", {std::string(17, 'e')}}}), {"files"}), extensions},
        {"16 extensions", with_param(with(file, {{"extensions", texts(16, "e")}}), {"files"}), ""},
        {"17 extensions", with_param(with(file, {{"extensions", texts(17, "e")}}), {"files"}),
         extensions},
        // The compact JSON text of a string is the string and its two quotes.
        {"default of 2000 bytes", with_param({{"default", std::string(1998, 'x')}}), ""},
        {"default of 2001 bytes", with_param({{"default", std::string(1999, 'x')}}),
         p + "'dist' has too long a default"},
        {"default object", with_param({{"default", {{"a", {1, 2, 3}}}}}), ""},
    });
}

// Values from the manifest are quoted cut to their first 80 characters, so a
// huge value cannot make a huge message; shorter ones are quoted whole above.
TEST(PluginChecks, LongValuesQuotedCut) {
    // 1 << 20 is 1,048,576 characters. An uncut quotation would make the message as large as the
    // value.
    const std::string mb(1 << 20, 'a');
    const std::string cut80(80, 'a');
    // The name has 2000 characters, the most a text may have, so the tool passes its own name rule
    // and the failure comes from parameter '2nd'. This puts the long name into the prefix of the
    // message, where it has to be cut too.
    const json long_tool = {{"id", "buffer"},
                            {"name", std::string(2000, 'T')},
                            {"params", {{{"name", "2nd"}, {"label", "D"}, {"kind", "number"}}}}};
    json many = json::array();
    for (int i = 0; i < 33; ++i) {
        many.push_back({{"name", "p" + std::to_string(i)}, {"label", "P"}, {"kind", "text"}});
    }
    const std::string tool_prefix = "plugin.json: " + std::string(80, 'T') + ": ";
    // The cut counts the whole value, including its recognisable start: "9.0.0-" is 6 characters
    // and leaves 74, "3." leaves 78, "../" leaves 77. The long program has 1993 bytes, below the
    // limit of 2000 for run entries, so the path rule answers and not the length rule. The last
    // row has exactly 80 characters and is quoted whole. A valid version may have a suffix of any
    // of these sizes, as the first row shows.
    expect_cases({
        {"version with a 1 MB suffix passes", with(minimal(), {{"version", "9.0.0-" + mb}}), ""},
        {"long bad version", with(minimal(), {{"version", mb}}),
         "plugin.json: version '" + cut80 + "' is not a version number like 1.0.0"},
        {"long minimum", with(minimal(), {{"minOrvellaVersion", "9.0.0-" + mb}}),
         "Demo needs Orvella 9.0.0-" + std::string(74, 'a') + " or newer (this is 0.4.0)"},
        {"long python version", with(process(), {{"python", {{"version", "3." + mb}}}}),
         "plugin.json: python version '3." + std::string(78, 'a') + "' must look like 3.12"},
        {"long program", with(process(), {{"run", {"../" + std::string(1990, 'a')}}}),
         bad_program("../" + std::string(77, 'a'))},
        {"long command id", with(minimal(), {{"commands", {{{"id", "c" + mb}, {"label", "C"}}}}}),
         "plugin.json: command id 'c" + std::string(79, 'a') + "' is invalid or repeated"},
        {"long tool id", with(minimal(), {{"tools", {{{"id", mb}, {"name", "T"}}}}}),
         "plugin.json: tool id '" + cut80 + "' is invalid or repeated"},
        {"long tool name in the prefix", with(minimal(), {{"tools", {long_tool}}}),
         tool_prefix + "parameter '2nd' is invalid or repeated"},
        {"long tool name with many parameters",
         with(minimal(),
              {{"tools", {{{"id", "t"}, {"name", std::string(2000, 'T')}, {"params", many}}}}}),
         "plugin.json: " + std::string(80, 'T') + " has more than 32 parameters"},
        {"long parameter name", with_param({{"name", "2" + mb}}),
         "plugin.json: Buffer: parameter '2" + std::string(79, 'a') + "' is invalid or repeated"},
        {"long parameter kind", with_param({{"kind", mb}}),
         "plugin.json: Buffer: unknown parameter kind '" + cut80 + "'"},
        {"80 characters shown whole", with(minimal(), {{"version", cut80}}),
         "plugin.json: version '" + cut80 + "' is not a version number like 1.0.0"},
    });
}

TEST(PluginChecks, PanelTabAndTranslations) {
    // The button runs the command count, so the cases that use this panel declare that command as
    // well.
    const json panel = {{"title", "Demo pane"},
                        {"items", {{{"kind", "button"}, {"command", "count"}, {"label", "Go"}}}}};
    const json count = {{"id", "count"}, {"label", "Count"}};
    const json panel_command = {{"id", "panel"}, {"label", "Panel"}};
    // 'count' resolves once the command is declared and 'nope' never does. The case with the label
    // " home " keeps this same bad item, so its expected message also shows that the tab's label
    // is judged before its items, and that the label is trimmed before it is quoted.
    const json tab = {{"label", "Demo"},
                      {"groups", {{{"label", "Main"}, {"items", {"count", "nope"}}}}}};
    // The languages are empty, so their number, 65, is what breaks the rule and not the number of
    // strings.
    json languages = json::object();
    for (int i = 0; i < 65; ++i) languages["l" + std::to_string(i)] = json::object();
    // Indexing a missing key creates a null, which becomes an object when it is indexed in turn,
    // so both languages appear on first use. Even numbers go to "de" and odd ones to "fr": 10,001
    // and 10,000 strings, 20,001 together. The limit is on the total, as neither language comes
    // near it alone.
    json crowded = json::object();
    for (int i = 0; i < 20'001; ++i) {
        crowded[i % 2 == 0 ? "de" : "fr"]["text " + std::to_string(i)] = "t";
    }
    json full_enough = crowded;
    // "text 1" has an odd number and so lies in "fr". Removing it leaves 20,000 strings, the
    // largest total accepted.
    full_enough["fr"].erase("text 1");
    expect_cases({
        {"panel", with(minimal(), {{"commands", {count}}, {"panel", panel}}), ""},
        {"command called panel without a panel", with(minimal(), {{"commands", {panel_command}}}),
         ""},
        {"command called panel with a panel",
         with(minimal(), {{"commands", {count, panel_command}}, {"panel", panel}}),
         "plugin.json: a plugin with a panel can't have a command called 'panel' (a tab's 'panel' "
         "opens the panel)"},
        {"tab naming nope", with(minimal(), {{"commands", {count}}, {"tab", tab}}),
         "plugin.json: the tab names 'nope', which isn't one of the plugin's commands, tools "
         "(tool:<id>) or its panel (panel)"},
        {"tab naming Home",
         with(minimal(), {{"commands", {count}}, {"tab", with(tab, {{"label", " home "}})}}),
         "plugin.json: the tab can't be called 'home', the name of one of Orvella's tabs"},
        {"65 languages", with(minimal(), {{"i18n", languages}}),
         "plugin.json: too many translations"},
        {"20001 translations", with(minimal(), {{"i18n", crowded}}),
         "plugin.json: too many translations"},
        {"20000 translations", with(minimal(), {{"i18n", full_enough}}), ""},
        {"blank language", with(minimal(), {{"i18n", {{" ", {{"Count", "Zählen"}}}}}}),
         "language is required"},
        {"blank source text", with(minimal(), {{"i18n", {{"de", {{"  ", "x"}}}}}}),
         "translated string is required"},
        {"translation 2001",
         with(minimal(), {{"i18n", {{"de", {{"Count", std::string(2001, 't')}}}}}}),
         "translation is too long"},
        {"empty translation", with(minimal(), {{"i18n", {{"de", {{"Count", ""}}}}}}), ""},
        // The first language in key order is examined first.
        {"key order",
         with(minimal(),
              {{"i18n", {{"zz", {{"x", std::string(2001, 't')}}}, {"aa", {{" ", "y"}}}}}}),
         "translated string is required"},
    });
}

TEST(PluginChecks, PanelRulesRunAsStepTwelve) {
    // The panel's own rules (their tests are the panel's): one of them shows
    // that they run, and that they run before the tab's.
    const json empty_panel = {{"title", "Demo pane"}, {"items", json::array()}};
    // 'nope' is no command of this plugin, so the tab would be refused too. Without this second
    // fault the expected message would say nothing about order.
    const json tab = {{"label", "Demo"}, {"groups", {{{"label", "Main"}, {"items", {"nope"}}}}}};
    EXPECT_EQ(outcome(with(minimal(), {{"panel", empty_panel}, {"tab", tab}})),
              "plugin.json: the panel needs 1 to 32 items");
}

TEST(PluginChecks, EveryDeclarationKindAccepted) {
    // The declarations depend on each other: the tab's 'panel' item needs the panel, its tool:
    // items need the tool ids, the panel's state and button name declared commands, and the file
    // parameter needs the 'files' permission. Removing one of these can break another. A command's
    // params is a string that itself contains JSON, hence the escaped quotes. "beos" is an unknown
    // platform key and must be ignored, not refused.
    const std::string text = R"({
      "id": "field-kit", "name": "Field kit", "version": "v1.2.3-beta+7",
      "description": "Tools for the field", "author": "A. Surveyor",
      "homepage": "https://example.org/field-kit", "license": "MIT",
      "runtime": "process",
      "run": {"windows": ["bin/kit.exe"], "macos": ["bin/kit"], "linux": ["/usr/bin/python3", "-m", "kit"],
              "default": ["python3", "kit.py"], "beos": ["ignored"]},
      "python": {"version": "3.11", "requirements": "env/requirements.txt"},
      "abi": 1, "minOrvellaVersion": "0.4",
      "permissions": ["edit", "files", "network"],
      "commands": [
        {"id": "count", "label": "Count features", "help": "Counts", "icon": "count.svg",
         "params": "{\"layer\": \"string\"}"},
        {"id": "refresh", "label": "Refresh"},
        {"id": "summary", "label": "Summary"}
      ],
      "tools": [
        {"id": "field-summary", "name": "Field summary", "summary": "Sums a field", "toolbox": "Field kit",
         "params": [
           {"name": "inputLayer_2", "label": "Input", "kind": "vectorLayer", "required": true},
           {"name": "points", "label": "Points", "kind": "pointLayer"},
           {"name": "zones", "label": "Zones", "kind": "polygonLayer"},
           {"name": "any", "label": "Any layer", "kind": "layer"},
           {"name": "field", "label": "Field", "kind": "field"},
           {"name": "value", "label": "Value", "kind": "numericField"},
           {"name": "dist", "label": "Distance", "kind": "number", "default": 2.5},
           {"name": "title", "label": "Title", "kind": "text", "default": "Summary", "help": "Shown on top"},
           {"name": "keep", "label": "Keep", "kind": "bool", "default": false},
           {"name": "mode", "label": "Mode", "kind": "choice", "choices": ["sum", "mean"], "default": "sum"},
           {"name": "out", "label": "Output", "kind": "file", "extensions": ["csv", "TXT"], "default": null}
         ]},
        {"id": "count", "name": "Count tool"}
      ],
      "tab": {"label": "Field Kit", "groups": [
        {"label": "Run", "items": ["count", "tool:field-summary", "panel"]},
        {"label": "More", "items": [{"menu": "Extras", "icon": "x.svg", "help": "Extra commands",
                                      "items": ["refresh", "tool:count"]}]}
      ]},
      "panel": {"title": "Field kit", "state": "summary", "items": [
        {"kind": "text", "id": "info", "text": "Ready"},
        {"kind": "checkbox", "id": "live", "label": "Live", "default": true},
        {"kind": "slider", "id": "level", "label": "Level", "min": 0, "max": 10, "default": 5, "steps": true},
        {"kind": "button", "command": "refresh", "label": "Refresh"}
      ]},
      "skills": ["field-work", "survey-tips"],
      "i18n": {"de": {"Count features": "Objekte zählen", "Refresh": "Aktualisieren"},
               "fr": {"Count features": "Compter les entités"}}
    })";
    const auto manifest = Manifest::from_json(text);
    // The lines below dereference the manifest, so the test has to stop here if it was refused.
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->id, "field-kit");
    EXPECT_EQ(manifest->tools.at(0).params.size(), 11u);
    ASSERT_TRUE(manifest->run);
    // 'run' has five keys, but the unknown platform adds no list, which leaves four.
    EXPECT_EQ(manifest->run->programs().size(), 4u);
    ASSERT_NE(manifest->run->chosen(), nullptr);
    // With both a linux and a default list present, the linux one is chosen, so this expectation
    // holds on Linux.
    EXPECT_EQ(*manifest->run->chosen(), (ArgList{"/usr/bin/python3", "-m", "kit"}));
}

TEST(PluginChecks, ReadingErrorsArePrefixed) {
    // c0 is a declared command, so the name isn't the fault: the entry has the wrong shape, an
    // object where a string is needed. That is an error of reading and not of the later checks.
    const std::string bad_menu =
        with(minimal(),
             {{"commands", commands(1)},
              {"tab",
               {{"label", "T"},
                {"groups",
                 {{{"label", "G"}, {"items", {{{"menu", "M"}, {"items", {{{"id", "c0"}}}}}}}}}}}}})
            .dump();
    // Holds raw text instead of a json value, because a json value can't be cut off halfway or
    // contain the same key twice.
    struct ReadCase {
        std::string text;
        std::string names;  // a part the reader's message must hold; empty: any
    };
    const ReadCase cases[] = {
        {"{", ""},
        {R"({"name": "Demo", "version": "1.0.0"})", "id"},
        {R"({"id": "demo", "id": "demo", "name": "Demo", "version": "1.0.0"})", "id"},
        {R"({"id": "demo", "name": "Demo", "version": "1.0.0", "runtime": "python"})", "python"},
        {R"({"id": "demo", "name": "Demo", "version": "1.0.0", "runtime": "process", "run": 7})",
         "data did not match any variant of untagged enum RunDecl"},
        // A menu entry that is an object, not a reference.
        {bad_menu, "data did not match any variant of untagged enum ItemDecl"},
    };
    // Each text is read twice. `parse` must give a message that mentions a line and contains
    // `names`; find with an empty string returns 0, so an empty `names` matches any message.
    // `from_json` must then give the same message behind "plugin.json: ", which shows that the
    // prefix is added there and not by the parser.
    for (const ReadCase& c : cases) {
        const auto parsed = Manifest::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.names), std::string::npos) << parsed.error();
        EXPECT_NE(parsed.error().find(" line "), std::string::npos) << parsed.error();
        const auto result = Manifest::from_json(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), "plugin.json: " + parsed.error()) << c.text;
    }
}

// The lists `programs` points at, copied.
std::vector<ArgList> lists_of(const RunDecl& run) {
    // Copying allows comparison by content. The pointers refer to lists inside `run` and are good
    // only while it lives, whereas the returned lists stand on their own.
    std::vector<ArgList> lists;
    for (const ArgList* list : run.programs()) lists.push_back(*list);
    return lists;
}

TEST(PluginChecks, RunListsAndChoice) {
    const ArgList a{"a"}, b{"b"}, c{"c"}, d{"d"};
    const RunDecl list{ArgList{"python3", "main.py"}};
    EXPECT_EQ(lists_of(list), (std::vector<ArgList>{{"python3", "main.py"}}));
    // Pointers into the record, not copies.
    EXPECT_EQ(list.programs(), (std::vector<const ArgList*>{&std::get<ArgList>(list.form)}));
    // The plain list form applies on each platform, so it is chosen without looking at platform
    // keys. A null result means nothing to run, and has to be ruled out before the dereference
    // below.
    ASSERT_NE(list.chosen(), nullptr);
    EXPECT_EQ(*list.chosen(), (ArgList{"python3", "main.py"}));

    // The four lists have different contents, so a wrong order or a wrong choice shows in the
    // comparison. programs() must return them as windows, macos, linux, fallback, the order in
    // which the manifest checks report errors.
    const RunDecl all{RunByPlatform{.windows = a, .macos = b, .linux_list = c, .fallback = d}};
    EXPECT_EQ(lists_of(all), (std::vector<ArgList>{a, b, c, d}));
    const auto& by = std::get<RunByPlatform>(all.form);
    // &*by.windows is the address of the list held inside the member, so equality here means the
    // pointers lead into `all` itself.
    EXPECT_EQ(all.programs(), (std::vector<const ArgList*>{&*by.windows, &*by.macos,
                                                           &*by.linux_list, &*by.fallback}));
    EXPECT_EQ(*all.chosen(), c);
    // An absent list is skipped, not returned as a null pointer or an empty list: three lists
    // remain, and the choice moves on to the fallback.
    const RunDecl no_linux{
        RunByPlatform{.windows = a, .macos = b, .linux_list = {}, .fallback = d}};
    EXPECT_EQ(lists_of(no_linux), (std::vector<ArgList>{a, b, d}));
    EXPECT_EQ(*no_linux.chosen(), d);
    // The Windows and macOS lists never run here.
    const RunDecl elsewhere{
        RunByPlatform{.windows = a, .macos = b, .linux_list = {}, .fallback = {}}};
    // With neither a linux list nor a fallback there is nothing to run here, and that is reported
    // as null. Callers have to test for it, since such a declaration passes the manifest checks.
    EXPECT_EQ(elsewhere.chosen(), nullptr);
    EXPECT_TRUE(RunDecl{RunByPlatform{}}.programs().empty());
}

TEST(PluginChecks, ProgramFromList) {
    // The first element becomes the program and the rest become the arguments, one for one: "x y"
    // stays a single argument and isn't split at the space. The program is kept as written and
    // isn't joined to the folder.
    const auto command = RunDecl::program({"bin/tool", "-v", "x y"}, "plugins/kit");
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->program, "bin/tool");
    EXPECT_EQ(command->args, (std::vector<std::string>{"-v", "x y"}));
    // A relative folder is resolved against the current directory at the time of the call, so a
    // later change of directory doesn't move it. An absolute folder, as in the next block, is kept
    // unchanged.
    EXPECT_EQ(command->folder, std::filesystem::current_path() / "plugins/kit");
    EXPECT_TRUE(command->folder.is_absolute());
    // The environment and the python pointer aren't derived from the list; they start out empty
    // and null.
    EXPECT_TRUE(command->env.empty());
    EXPECT_EQ(command->python, nullptr);

    const auto absolute = RunDecl::program({"python3"}, "/opt/kit");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->folder, std::filesystem::path("/opt/kit"));
    EXPECT_TRUE(absolute->args.empty());

    // An empty list has no first element to take as the program, so it is an error here as well.
    // The message has no "plugin.json: " in front, unlike those from `from_json`.
    const auto empty_list = RunDecl::program({}, "/opt/kit");
    ASSERT_FALSE(empty_list);
    EXPECT_EQ(empty_list.error(), "'run' names no program");
    // An empty folder is an error and doesn't stand for the current directory. The expected text
    // starts at the colon, with nothing before it.
    const auto empty_folder = RunDecl::program({"python3"}, "");
    ASSERT_FALSE(empty_folder);
    EXPECT_EQ(empty_folder.error(), ": cannot make an empty path absolute");
}

}  // namespace
}  // namespace checks_test
