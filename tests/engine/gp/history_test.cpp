// The run history as code: the redactor that every recorded parameter and
// generated text passes through, the Python and command-line renderings of a
// run, and the two history commands over a session.
#include "engine/gp/history.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/dates.hpp"
#include "engine/gp/run.hpp"
#include "engine/project/history.hpp"
#include "engine/session.hpp"
#include "engine/sources.hpp"
#include "gp_testing.hpp"
#include "temp_dir.hpp"

namespace history_test {

using namespace orvella;
using namespace orvella::engine;
using nlohmann::json;

// ---- redacting text ----

struct TextCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(HistoryRedact, TextTable) {
    const std::string pem_before = "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n";
    const std::vector<TextCase> cases = {
        {"plain text stays", "Buffer cities by 50 km", "Buffer cities by 50 km"},
        {"a layer name stays", "cities", "cities"},
        {"the empty text", "", ""},
        {"PEM block with text around it", pem_before + "-----END RSA PRIVATE KEY-----\nafter",
         "before\n\nafter"},
        {"PEM block without an end line runs to the end",
         "keep -----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\nmore", "keep "},
        {"every PEM block goes",
         "a -----BEGIN EC PRIVATE KEY-----\nx\n-----END EC PRIVATE KEY----- b "
         "-----BEGIN PRIVATE KEY-----\ny\n-----END PRIVATE KEY----- c",
         "a  b  c"},
        {"a begin line without its marker starts where it ends",
         "x BEGIN PRIVATE KEY-----\nsecretbody\n-----END PRIVATE KEY----- y", "x BEGIN  y"},
        {"an armoured PGP private key goes",
         "a -----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: 1\n\nlQOYBF\n=x1Y\n"
         "-----END PGP PRIVATE KEY BLOCK----- b",
         "a  b"},
        {"a PGP public key stays",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQEN\n-----END PGP PUBLIC KEY BLOCK-----",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQEN\n-----END PGP PUBLIC KEY BLOCK-----"},
        {"a certificate stays", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\nz",
         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\nz"},
        {"user stays, password and quoted token lose their values",
         "host=db user=ann password=hunter2 token=\"two words\" port=5",
         "host=db user=ann password= token= port=5"},
        {"pairs cut at & before a name", "a=1&password=x&b=2", "a=1&password=&b=2"},
        {"a lone token pair", "token=abc", "token="},
        {"spaces around =", "password = 'two words' port=5", "password = port=5"},
        {"a value after blanks when the next token is no pair", "password=  hunter2 x",
         "password= x"},
        {"the next pair is not taken for the value", "password= user=bob", "password= user=bob"},
        {"a brace value with doubled braces", "Driver={SQL Server};Pwd={a;b}}c};Uid=x",
         "Driver={SQL Server};Pwd=;Uid=x"},
        {"an open quote: quotes read as plain characters", "password=\"abc def", "password= def"},
        {"an & inside a quoted value does not cut", "q=\"a&b=c\" d=1", "q=\"a&b=c\" d=1"},
        {"separators are copied", "user=ann;pwd=s3cr3t,port=5", "user=ann;pwd=,port=5"},
        {"key with a short word keeps it", "key=name other", "key=name other"},
        {"key with a token loses it", "key=Ab3dE5fG7hJ9kL1mN3pQ x", "key= x"},
        {"sig with a short word keeps it", "sig=abc x", "sig=abc x"},
        {"sas with a quoted token loses it", "sas='Zx8Yw7Vu6Ts5Rq4Po3Nm' x", "sas= x"},
        {"names of any script in the & rule", "a=1&\xc3\xa9t\xc3\xa9=2&token=9",
         "a=1&\xc3\xa9t\xc3\xa9=2&token="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history::redact(c.in), c.out) << c.name;
    }
}

TEST(HistoryRedact, AddressesLoseTheirSecrets) {
    // A connection text goes whole through the address cleaning.
    const std::string pg = "postgresql://ann:hunter2@db.example:5432/gis";
    EXPECT_EQ(history::redact(pg), sources::redact_address(pg));
    EXPECT_EQ(history::redact(pg).find("hunter2"), std::string::npos);
    const std::string keyword = "postgres: host=db user=ann password=hunter2";
    EXPECT_EQ(history::redact(keyword).find("hunter2"), std::string::npos);
    // A web address inside a sentence loses its secret query and user parts.
    const std::string said = "read https://ann:pw1@tiles.example/a?token=abc123&x=1 and more";
    const std::string got = history::redact(said);
    EXPECT_EQ(got.find("abc123"), std::string::npos) << got;
    EXPECT_EQ(got.find("pw1"), std::string::npos) << got;
    EXPECT_EQ(got.rfind("read https://", 0), 0u) << got;
    EXPECT_NE(got.find(" and more"), std::string::npos) << got;
}

// ---- redacting parameters ----

struct ValueCase {
    const char* name;
    json in;
    json out;
};

TEST(HistoryRedact, ValueTable) {
    const std::string token = "Ab3dE5fG7hJ9kL1mN3pQ";
    const std::vector<ValueCase> cases = {
        {"scalars are copied", json::array({nullptr, true, 1.5, -3}),
         json::array({nullptr, true, 1.5, -3})},
        {"password text, number and list become empty",
         {{"a", {{"password", "hunter2"}}},
          {"b", {{"password", 1234}}},
          {"c", {{"Password", {1, 2}}}}},
         {{"a", {{"password", ""}}}, {"b", {{"password", ""}}}, {"c", {{"Password", ""}}}}},
        {"a token switched off keeps its null or false",
         {{"a", {{"token", nullptr}}}, {"b", {{"token", false}}}},
         {{"a", {{"token", nullptr}}}, {"b", {{"token", false}}}}},
        {"key as a field name stays",
         {{"key", "NAME"}, {"layer", "cities"}},
         {{"key", "NAME"}, {"layer", "cities"}}},
        {"key beside a web address goes; the address is cleaned on its own",
         {{"key", "abc"}, {"url", "https://x.example/t?token=zz"}},
         {{"key", ""}, {"url", sources::redact_address("https://x.example/t?token=zz")}}},
        {"leading blanks and capitals in the sibling",
         {{"key", "abc"}, {"url", "  HTTPS://x.example/"}},
         {{"key", ""}, {"url", history::redact("  HTTPS://x.example/")}}},
        {"an ftp sibling leaves the key",
         {{"key", "abc"}, {"url", "ftp://x.example/"}},
         {{"key", "abc"}, {"url", "ftp://x.example/"}}},
        {"a sibling shorter than the scheme leaves the key",
         {{"key", "abc"}, {"u", "htt"}},
         {{"key", "abc"}, {"u", "htt"}}},
        {"KEY as a number beside an address becomes a text",
         {{"KEY", 7}, {"url", "http://h/"}},
         {{"KEY", ""}, {"url", "http://h/"}}},
        {"a token-like key goes with no address beside it",
         {{"key", token}, {"n", 3}},
         {{"key", ""}, {"n", 3}}},
        {"a key beside a number or a path stays",
         {{"key", "id"}, {"n", 3}, {"path", "/tmp/a.shp"}},
         {{"key", "id"}, {"n", 3}, {"path", "/tmp/a.shp"}}},
        {"a nested object has its own siblings",
         {{"options", {{"password", "x"}, {"key", "name"}}}, {"url", "https://h.example/"}},
         {{"options", {{"password", ""}, {"key", "name"}}}, {"url", "https://h.example/"}}},
        {"an entry is never its own sibling",
         {{"key", "https://h.example/"}},
         {{"key", "https://h.example/"}}},
        {"names are redacted like any text", {{"note pwd=hunter2", 1}}, {{"note pwd=", 1}}},
        {"texts at any depth", json::array({json::array({"token=abc"})}),
         json::array({json::array({"token="})})},
        {"other secret names go whole",
         {{"sig", "abc"}, {"api_key", "k"}, {"client_secret", 5}},
         {{"sig", ""}, {"api_key", ""}, {"client_secret", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history::redact_value(c.in), c.out) << c.name;
    }
}

TEST(HistoryRedact, ANameMadeSecretByItsRedactionHidesItsValue) {
    const std::string cut = "pass-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----word";
    ASSERT_EQ(history::redact(cut), "password");
    // The odd name comes first in name order and takes the redacted name.
    EXPECT_EQ(history::redact_value({{cut, "hunter2"}, {"password", nullptr}}),
              json({{"password", ""}}));
}

TEST(HistoryRedact, EntryLooksAtItsSiblingsByExactName) {
    // "Key" is another entry than "key": its address counts.
    const json object = {{"Key", "https://h.example/"}, {"key", "name"}};
    const auto [name, value] = history::redact_entry(object, "key", object["key"]);
    EXPECT_EQ(name, "key");
    EXPECT_EQ(value, "");
}

TEST(HistoryRedact, ManyKeyEntriesAreDecidedAlike) {
    // Thousands of names that all redact to "key", beside plain fields: the
    // first in name order gives the entry, judged against all its siblings.
    const auto key_name = [](std::size_t i) {
        std::string n = std::to_string(i);
        n.insert(0, 6 - n.size(), '0');
        return "k-----BEGIN PRIVATE KEY-----\n" + n + "\n-----END PRIVATE KEY-----ey";
    };
    ASSERT_EQ(history::redact(key_name(0)), "key");
    constexpr std::size_t kMany = 10'000;
    json object = json::object();
    for (std::size_t i = 0; i < kMany; ++i) {
        object[key_name(i)] = "NAME";
        object["field" + std::to_string(i)] = "x";
    }
    json out = history::redact_value(object);
    EXPECT_EQ(out.size(), kMany + 1);
    EXPECT_EQ(out["key"], "NAME");
    EXPECT_EQ(out["field7"], "x");

    // Its own address is no sibling of the first entry...
    const std::string address = "https://h.example/a";
    object[key_name(0)] = address;
    out = history::redact_value(object);
    EXPECT_EQ(out["key"], history::redact(address));
    // ...but another key entry's address is.
    object[key_name(kMany - 1)] = address;
    EXPECT_EQ(history::redact_value(object)["key"], "");
    // As is a plain field's, with the first entry's own address gone.
    object[key_name(0)] = "NAME";
    object[key_name(kMany - 1)] = "NAME";
    object["field3"] = " HTTP://h.example/";
    EXPECT_EQ(history::redact_value(object)["key"], "");
}

// ---- Python source ----

TEST(HistoryPython, Literals) {
    EXPECT_EQ(history::python_literal(nullptr, 0), "None");
    EXPECT_EQ(history::python_literal(true, 0), "True");
    EXPECT_EQ(history::python_literal(false, 0), "False");
    EXPECT_EQ(history::python_literal(42, 0), "42");
    EXPECT_EQ(history::python_literal(-2.5, 0), "-2.5");
    EXPECT_EQ(history::python_literal("a \"b\"\n", 0), "\"a \\\"b\\\"\\n\"");
    EXPECT_EQ(history::python_literal(json::object(), 3), "{}");
    EXPECT_EQ(history::python_literal(json::array({1, "x", json::array()}), 0), "[1, \"x\", []]");
    // Nested objects indent four more spaces a level; arrays stay on one line.
    EXPECT_EQ(history::python_literal({{"b", {{"c", json::array({1, 2})}}}, {"a", 1}}, 1),
              "{\n"
              "        \"a\": 1,\n"
              "        \"b\": {\n"
              "            \"c\": [1, 2],\n"
              "        },\n"
              "    }");
    EXPECT_EQ(history::json_quote("\xff"), "\"\"");
}

TEST(HistoryPython, Calls) {
    EXPECT_EQ(history::python_call("gp.run", {{"tool", "buffer"},
                                              {"params", {{"input", "cities"}, {"distance", 50}}}}),
              "s.run(\n"
              "    \"gp.run\",\n"
              "    tool=\"buffer\",\n"
              "    params={\n"
              "        \"distance\": 50,\n"
              "        \"input\": \"cities\",\n"
              "    },\n"
              ")");
    // tool first, the others in byte order, params last.
    EXPECT_EQ(history::python_call("x", {{"params", 1}, {"alpha", 2}, {"tool", 3}}),
              "s.run(\n    \"x\",\n    tool=3,\n    alpha=2,\n    params=1,\n)");
    // A reserved word or a hyphen makes the whole object one argument.
    for (const char* key : {"class", "a-b", "1x", ""}) {
        EXPECT_EQ(history::python_call("x", {{key, 1}, {"ok", 2}}),
                  "s.run(\n    \"x\",\n    {\n        " + history::json_quote(key) +
                      ": 1,\n        \"ok\": 2,\n    },\n)")
            << key;
    }
    // Soft keywords are names like any other.
    EXPECT_EQ(history::python_call("x", {{"match", 1}}), "s.run(\n    \"x\",\n    match=1,\n)");
    for (const json& none : {json::object(), json::array({1}), json(nullptr), json("t")}) {
        EXPECT_EQ(history::python_call("x", none), "s.run(\n    \"x\",\n)") << none.dump();
    }
}

TEST(HistoryPython, ProjectFileStem) {
    EXPECT_EQ(history::project_file_stem("My map"), "My map");
    EXPECT_EQ(history::project_file_stem("  My map  "), "My map");
    EXPECT_EQ(history::project_file_stem(""), "project");
    EXPECT_EQ(history::project_file_stem("   "), "project");
    EXPECT_EQ(history::project_file_stem("a/b:c?"), "a_b_c_");
    EXPECT_EQ(history::project_file_stem("Kartta \xc3\xa4"), "Kartta \xc3\xa4");
    EXPECT_EQ(history::shell_quote("it's"), "'it'\\''s'");
}

TEST(HistoryPython, CommentHelpers) {
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(data::utc_date_time(0), Pair("1970-01-01", "00:00"));
    EXPECT_EQ(data::utc_date_time(951'782'400 + 86'399), Pair("2000-02-29", "23:59"));
    EXPECT_EQ(data::utc_date_time(4'102'444'800), Pair("2100-01-01", "00:00"));
    // The largest count still gives a date, not a wrapped one.
    EXPECT_EQ(data::utc_date_time(18'446'744'073'709'551'615ULL).second, "07:00");
    EXPECT_EQ(data::utc_date_time(18'446'744'073'709'551'615ULL).first.rfind("584554051223-", 0),
              0u);
    EXPECT_EQ(base::text::one_line("a\tb\r\nc\u2028d\u0085e", 100), "a b  c d e");
    EXPECT_EQ(base::text::one_line("\xc3\xa4\xc3\xa4\xc3\xa4", 2), "\xc3\xa4\xc3\xa4");
    // Bytes that are not UTF-8 come out as U+FFFD, so a comment line is valid UTF-8.
    EXPECT_EQ(base::text::one_line("a\xff"
                                   "b",
                                   10),
              "a\xef\xbf\xbd"
              "b");
}

// ---- what a record runs ----

GpRecord record(std::string tool, std::string id, json params) {
    GpRecord r;
    r.tool = std::move(tool);
    r.id = std::move(id);
    r.params = base::JsonValue(std::move(params));
    r.ok = true;
    return r;
}

TEST(HistoryRecordCall, ToolsAndCommands) {
    auto by_id = history::record_call(record("Buffer", "buffer", {{"password", "x"}}));
    ASSERT_TRUE(by_id) << by_id.error();
    EXPECT_EQ(by_id->id, "gp.run");
    EXPECT_EQ(by_id->params.get(), json({{"params", {{"password", ""}}}, {"tool", "buffer"}}));

    // No id: the title finds the tool, ASCII case ignored.
    auto by_title = history::record_call(record("bUFFER", "", json::object()));
    ASSERT_TRUE(by_title) << by_title.error();
    EXPECT_EQ(by_title->params.get()["tool"], "buffer");

    auto unknown = history::record_call(record("Mystery", "", json::object()));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "Mystery can't be run again: the history doesn't say which tool it was");

    GpRecord point = record("Buffer", "buffer", json::object());
    point.command.emplace("gp.bufferPoint", base::JsonValue(json{{"lon", 1}, {"token", "t"}}));
    auto clicked = history::record_call(point);
    ASSERT_TRUE(clicked) << clicked.error();
    EXPECT_EQ(clicked->id, "gp.bufferPoint");
    EXPECT_EQ(clicked->params.get(), json({{"lon", 1}, {"token", ""}}));

    point.command.emplace("edit.delete", base::JsonValue(json::object()));
    auto other = history::record_call(point);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(),
              "Buffer can't be run again: the history names a command that isn't a geoprocessing "
              "one");
}

TEST(HistoryRecordCall, ErrorsHoldTheTitleRedactedOnOneLine) {
    const std::string title = "Tool token=tok9secret\n" + std::string(400, 'x');
    // "Tool token= " and the x's, cut to one line of 300 characters.
    const std::string shown = "Tool token= " + std::string(288, 'x');
    auto unknown = history::record_call(record(title, "", json::object()));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              shown + " can't be run again: the history doesn't say which tool it was");

    GpRecord other = record(title, "buffer", json::object());
    other.command.emplace("edit.delete", base::JsonValue(json::object()));
    auto command = history::record_call(other);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(),
              shown +
                  " can't be run again: the history names a command that isn't a geoprocessing "
                  "one");
}

// ---- the commands ----

json code_of(Session& s, const json& params) {
    auto r = s.run("gp.historyCode", params);
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["code"] : json();
}

TEST(HistoryCommands, CodeErrors) {
    Session s(Project::create("P"));
    s.project.gp_history.push_back(record("Buffer", "buffer", {{"input", "cities"}}));
    s.project.gp_history.push_back(record("Mystery", "", json::object()));
    struct Case {
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {json::object(), "run is required: a run's place in the history, from 0"},
        {{{"run", -1}}, "run is required: a run's place in the history, from 0"},
        {{{"run", 0.5}}, "run is required: a run's place in the history, from 0"},
        {{{"run", "x"}}, "run is required: a run's place in the history, from 0"},
        {{{"run", 2}}, "no run there in the history"},
        {{{"run", 0}, {"as", "Python"}}, "unknown kind 'Python': python, command or cli"},
        {{{"run", 0}, {"as", "shell"}}, "unknown kind 'shell': python, command or cli"},
        // The record is read before the kind.
        {{{"run", 1}, {"as", "shell"}},
         "Mystery can't be run again: the history doesn't say which tool it was"},
    };
    for (const auto& c : cases) {
        auto r = s.run("gp.historyCode", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
    }
    // The command changes nothing.
    EXPECT_EQ(s.project.gp_history.size(), 2u);
}

TEST(HistoryCommands, CodeKinds) {
    Session s(Project::create("My map"));
    s.project.gp_history.push_back(
        record("Buffer", "buffer", {{"input", "it's"}, {"distance", 50}}));
    const std::string python = code_of(s, {{"run", 0}});
    EXPECT_EQ(python, code_of(s, {{"run", 0}, {"as", 7}}));
    EXPECT_EQ(python, code_of(s, {{"run", "0"}, {"as", "python"}}));
    EXPECT_EQ(python,
              "s.run(\n    \"gp.run\",\n    tool=\"buffer\",\n    params={\n        "
              "\"distance\": 50,\n        \"input\": \"it's\",\n    },\n)");
    EXPECT_EQ(code_of(s, {{"run", 0}, {"as", "command"}}),
              "gp.run {\"params\":{\"distance\":50,\"input\":\"it's\"},\"tool\":\"buffer\"}");
    // Never saved: the project file is named after the project.
    EXPECT_EQ(code_of(s, {{"run", 0}, {"as", "cli"}}),
              "timbrelpro-gis-cli run --project 'My map.ovra' --cmd "
              "'gp.run={\"params\":{\"distance\":50,\"input\":\"it'\\''s\"},\"tool\":\"buffer\"}'");
    s.project_state.path = "/data/saved one.ovra";
    EXPECT_EQ(
        code_of(s, {{"run", 0}, {"as", "cli"}})
            .get<std::string>()
            .rfind("timbrelpro-gis-cli run --project '/data/saved one.ovra' --cmd 'gp.run=", 0),
        0u);
}

std::string script_text(Session& s) {
    auto r = s.run("gp.historyScript", json::object());
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["text"].get<std::string>() : std::string();
}

TEST(HistoryCommands, Script) {
    Session s(Project::create("  "));
    auto empty = s.run("gp.historyScript", json::object());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "the history is empty: run a tool first");

    GpRecord first = record("Buf\tfer\nX", "buffer", {{"input", "cities"}});
    first.at = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    s.project.gp_history.push_back(first);
    s.project.gp_history.push_back(record("Mystery", "", json::object()));
    GpRecord failed = record("Test", "gpTestFail", json::object());
    failed.ok = false;
    failed.messages = {"it broke:\r\nconnecting with password=hunter2"};
    s.project.gp_history.push_back(failed);

    auto r = s.run("gp.historyScript", json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["fileName"], "project_history.py");
    EXPECT_EQ((*r)["text"],
              "# The geoprocessing history of the Orvella project \"  \", run again in order.\n"
              "# Layers are named as they were then, so this opens the project they belong to.\n"
              "# The project hasn't been saved yet: save it as this file first.\n"
              "import orvella\n"
              "\n"
              "s = orvella.Session(\"project.ovra\")\n"
              "\n"
              "# 1. Buf fer X (2023-11-14 22:13 UTC)\n"
              "s.run(\n"
              "    \"gp.run\",\n"
              "    tool=\"buffer\",\n"
              "    params={\n"
              "        \"input\": \"cities\",\n"
              "    },\n"
              ")\n"
              "\n"
              "# 2. Mystery: Mystery can't be run again: the history doesn't say which tool it "
              "was\n"
              "\n"
              "# 3. Test: failed when it ran (it broke:  connecting with password=)\n"
              "# s.run(\n"
              "#     \"gp.run\",\n"
              "#     tool=\"gpTestFail\",\n"
              "#     params={},\n"
              "# )\n");

    // Saved, then changed.
    s.project_state.path = "/tmp/a.ovra";
    s.project_state.unsaved = true;
    const std::string changed = script_text(s);
    EXPECT_NE(changed.find("\n# The project has changes that aren't saved: save it first, so its "
                           "layers are there.\nimport orvella\n\ns = "
                           "orvella.Session(\"/tmp/a.ovra\")\n"),
              std::string::npos)
        << changed;
    s.project_state.unsaved = false;
    EXPECT_EQ(script_text(s).find("save it"), std::string::npos);
}

TEST(HistoryCommands, LongTitlesAndMessagesAreCut) {
    Session s(Project::create("P"));
    GpRecord r = record(std::string(400, 'T'), "gpTestFail", json::object());
    r.ok = false;
    r.messages = {std::string(400, 'm')};
    s.project.gp_history.push_back(r);
    const std::string text = script_text(s);
    EXPECT_NE(text.find("# 1. " + std::string(300, 'T') + ": failed when it ran (" +
                        std::string(300, 'm') + ")\n"),
              std::string::npos);
    EXPECT_EQ(text.find(std::string(301, 'T')), std::string::npos);
}

TEST(HistoryCommands, AFailedRunRecordsItsErrorRedacted) {
    gp_testing::use_test_tools();
    Session s(Project::create("P"));
    gp_testing::add_points(s, "cities", 2);
    // The test tool names the layer it did not find in its error. The run
    // driver itself, as a failing command puts the project (and its history)
    // back as it was.
    const std::string input = "password=hunter2 and x";
    auto ran = gp::run_tool(s, "gpTestCopy", {{"input", input}});
    ASSERT_FALSE(ran);
    ASSERT_EQ(ran.error(), "Test Copy: no layer " + input);
    ASSERT_FALSE(s.project.gp_history.empty());
    const GpRecord& recorded = s.project.gp_history.back();
    EXPECT_FALSE(recorded.ok);
    ASSERT_EQ(recorded.messages.size(), 1u);
    EXPECT_EQ(recorded.messages[0], "Test Copy: no layer password= and x");
    EXPECT_EQ(recorded.params.get()["input"], "password= and x");
    // Nor does the script made from it show the secret.
    const std::string text = script_text(s);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("failed when it ran (" + history::redact(recorded.messages[0]) + ")\n"),
              std::string::npos)
        << text;
}

// ---- against the real thing ----

bool py_compiles(const std::filesystem::path& file, std::string& why) {
    const std::string command = "/usr/bin/python3 -m py_compile '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        why = "could not start python3";
        return false;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) why += buffer;
    return ::pclose(pipe) == 0;
}

TEST(HistoryCommands, ScriptCompilesAndHoldsNoSecrets) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    gp_testing::use_test_tools();
    Session s(Project::create("Secrets \"and\" quotes"));
    gp_testing::add_points(s, "cities", 3);
    // A real run records its parameters through the redactor.
    auto ran = s.run("gp.run", {{"tool", "gpTestCopy"},
                                {"params",
                                 {{"input", "cities"},
                                  {"password", "hunter2"},
                                  {"output", "copy token=tok9secret user=ann"}}}});
    ASSERT_TRUE(ran) << ran.error();
    const GpRecord& recorded = s.project.gp_history.back();
    EXPECT_EQ(recorded.params.get()["password"], "");
    EXPECT_EQ(recorded.params.get()["output"], "copy token= user=ann");
    for (const auto& m : recorded.messages) EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;

    // A record from an older file that still holds its secrets.
    GpRecord old = record("Test Copy", "gpTestCopy",
                          {{"input", "cities"},
                           {"password", "hunter2"},
                           {"class", "x"},
                           {"nested", {{"deep", {{"token", "tok9secret"}}}}},
                           {"list", json::array({1, nullptr, true, "token=tok9secret"})},
                           {"note", "it's \u00e9t\u00e9\n\u2028 \\ done"}});
    old.ok = false;
    old.messages = {"failed with token=tok9secret"};
    s.project.gp_history.push_back(old);
    GpRecord point = record("Buffer", "buffer", json::object());
    point.command.emplace("gp.bufferPoint",
                          base::JsonValue(json{{"lon", 1.5}, {"lat", -2}, {"distance", 3}}));
    s.project.gp_history.push_back(point);

    auto r = s.run("gp.historyScript", json::object());
    ASSERT_TRUE(r) << r.error();
    const std::string text = (*r)["text"];
    EXPECT_EQ((*r)["fileName"], "Secrets _and_ quotes_history.py");
    const std::vector<std::string> codes = {
        code_of(s, {{"run", 0}}), code_of(s, {{"run", 1}, {"as", "cli"}}),
        code_of(s, {{"run", 1}, {"as", "command"}}), code_of(s, {{"run", 1}})};
    for (const std::string& out :
         std::vector<std::string>{text, codes[0], codes[1], codes[2], codes[3]}) {
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
        EXPECT_EQ(out.find("tok9secret"), std::string::npos) << out;
    }

    tests::TempDir dir;
    const std::filesystem::path file = dir.put("history.py", text);
    std::string why;
    EXPECT_TRUE(py_compiles(file, why)) << why << "\n" << text;
    // Each single call is a statement Python reads too.
    const std::filesystem::path one = dir.put("one.py", codes[3] + "\n");
    why.clear();
    EXPECT_TRUE(py_compiles(one, why)) << why << "\n" << codes[3];
}

}  // namespace history_test
