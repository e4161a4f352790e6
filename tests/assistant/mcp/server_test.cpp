// The MCP server's protocol layer: lines in, reply lines out, the JSON-RPC
// form of messages, batches, the methods that need no tool, and whether a
// line is answered at all.
#include "assistant/mcp/server.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/mcp/tools.hpp"
#include "assistant/provider/request.hpp"
#include "base/json.hpp"
#include "data/dataset.hpp"
#include "engine/catalog.hpp"
#include "engine/command.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::mcp_server_tests {
namespace {

using nlohmann::json;

// Feeds message lines to the MCP server's protocol layer and compares the reply lines character
// for character. Most tests hand a table of lines and expected replies to the fixture, which sends
// each line to its server and session and also checks that the separate test for whether a line is
// answered agrees. The helpers here spell out expected replies with their members in alphabetical
// order, as the server writes them. Where a reply is too long to spell out, the expected text is
// built from the layer below, such as the tool list or a direct tool call.
std::string error_line(std::string_view id, int code, std::string_view message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + json(message).dump() +
           R"(},"id":)" + std::string(id) + R"(,"jsonrpc":"2.0"})";
}

// Both arguments go in as ready JSON text, so a string id has to bring its own quotes and the
// result must already be compact with sorted members.
std::string result_line(std::string_view id, std::string_view result) {
    return R"({"id":)" + std::string(id) + R"(,"jsonrpc":"2.0","result":)" + std::string(result) +
           "}";
}

// `count` pings with ids 1 to count, as a batch.
std::string ping_batch(int count) {
    std::string line = "[";
    for (int i = 1; i <= count; ++i) {
        // The comma goes before each member but the first, since a trailing comma would make the
        // batch a fault of the text instead of a batch of the wrong size.
        if (i > 1) line += ',';
        line += R"({"id":)" + std::to_string(i) + R"(,"method":"ping"})";
    }
    return line + "]";
}

// Splits at line feeds and keeps what follows the last one, even when it is empty: "a\nb" gives
// two lines, "a\n" gives "a" and "", and an empty text gives one empty line. A closing line feed
// would therefore raise the line counts checked below.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.emplace_back(text.substr(start, end - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

// A reply of nullopt means that no line is due at all, which is not the same as an empty reply.
struct Case {
    std::string line;
    std::optional<std::string> reply;
};

// GoogleTest builds a new fixture for each test, so a test may change the server's skills or its
// attached flag without touching the others. Within one test the rows of a table share the
// session, so a row that changed the project would be seen by the rows after it.
class mcp_server : public ::testing::Test {
  protected:
    std::optional<std::string> answer(std::string_view line) {
        return mcp::handle_line(server, session, line);
    }
    // Every reply is checked, and whether a line is answered agrees with
    // `is_response`, which the attach client trusts to wait for an answer.
    void expect_all(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(answer(c.line), c.reply) << c.line;
            // Despite its name, is_response is true for a line that gets a reply: true for a ping
            // with an id, false for a client's own response such as {"id":7,"result":{}}.
            EXPECT_EQ(mcp::is_response(c.line), c.reply.has_value()) << c.line;
        }
    }

    mcp::McpServer server;
    engine::Session session{engine::Project::create("Test")};
};

TEST_F(mcp_server, answers_malformed_lines_with_the_error_of_their_fault) {
    // This row uses the named constant and the others the number -32600, so the two have to stay
    // equal.
    const std::string expected_object =
        error_line("null", mcp::kInvalidRequest, "expected a JSON-RPC object");
    // One zero and then 999999 more make a million members in about two million characters.
    std::string million = "[0";
    for (int i = 1; i < 1000000; ++i) million += ",0";
    million += "]";
    // Inserting before the closing bracket makes the text end in ",}]", so the fault lies after
    // the seventeenth message. The reader has to go on past the limit of 16 to find it, and the
    // fault of the text then wins over the size of the batch.
    std::string broken_batch = ping_batch(17);
    broken_batch.insert(broken_batch.size() - 1, ",}");
    // The method is checked before the kind of id. Without a string method the id is echoed
    // whatever it is, as with {"b":[true]}; with one, an id that is null, a boolean, an array or
    // an object is refused, and the error carries null in its place.
    expect_all({
        {"[]", error_line("null", -32600, "empty batch")},
        {" [ ] ", error_line("null", -32600, "empty batch")},
        {ping_batch(17), error_line("null", -32600, "a batch holds at most 16 messages")},
        // Counted without building it: a million members are refused all the same,
        // and a fault after the sixteenth is still a fault of the text.
        {million, error_line("null", -32600, "a batch holds at most 16 messages")},
        {broken_batch,
         error_line("null", -32700, "not JSON: " + base::json::parse(broken_batch).error())},
        {"5", expected_object},
        {R"("ping")", expected_object},
        {"null", expected_object},
        {"[[]]", "[" + expected_object + "]"},
        {R"({"id":true,"method":"ping"})",
         error_line("null", -32600, "id must be a string or a number")},
        {R"({"id":null,"method":"ping"})",
         error_line("null", -32600, "id must be a string or a number")},
        {R"({"id":[1],"method":"ping"})",
         error_line("null", -32600, "id must be a string or a number")},
        {R"({"id":{"a":1},"method":"ping"})",
         error_line("null", -32600, "id must be a string or a number")},
        {R"({"id":7})", error_line("7", -32600, "expected a method")},
        {R"({"id":7,"method":3})", error_line("7", -32600, "expected a method")},
        {R"({"id":{"b":[true]}})", error_line(R"({"b":[true]})", -32600, "expected a method")},
        {R"({"id":null,"params":{}})", error_line("null", -32600, "expected a method")},
        {R"({"id":1,"method":"PING"})", error_line("1", -32601, "unknown method 'PING'")},
        {R"({"id":1,"method":"tools/List"})",
         error_line("1", -32601, "unknown method 'tools/List'")},
        {R"({"id":1,"method":""})", error_line("1", -32601, "unknown method ''")},
    });
}

TEST_F(mcp_server, text_that_is_not_json_gets_the_readers_message) {
    // The two texts stand on either side of the nesting limit: the 128th opening bracket is
    // refused at column 128, while 127 levels are read.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::string fits = std::string(127, '[') + std::string(127, ']');
    // Columns count from 1. The object before the stray x has 24 characters and a space follows,
    // so the x is at column 26. In the last row the outermost bracket is the batch and holds a
    // single member, hence a single error in the reply.
    expect_all({
        {"{",
         error_line("null", -32700, "not JSON: EOF while parsing an object at line 1 column 1")},
        {"ping", error_line("null", -32700, "not JSON: expected value at line 1 column 1")},
        {R"({"id":1,"method":"ping"} x)",
         error_line("null", -32700, "not JSON: trailing characters at line 1 column 26")},
        {deep,
         error_line("null", -32700, "not JSON: recursion limit exceeded at line 1 column 128")},
        // 127 levels parse: the inner arrays are each not an object.
        {fits, "[" + error_line("null", -32600, "expected a JSON-RPC object") + "]"},
    });
}

TEST_F(mcp_server, gives_nothing_to_notifications_and_client_responses) {
    // A message without an id gets nothing, even when its method is unknown or its params are odd.
    // One with an id but no string method counts as a client's response as soon as it has a result
    // or error member, even a null one. A batch in which no message is due a reply gives no line,
    // not an empty array.
    expect_all({
        {R"({"method":"ping"})", std::nullopt},
        {R"({"method":"no/such/method","params":5})", std::nullopt},
        {R"({"method":"tools/call","params":{"name":"run","arguments":{"commands":[]}}})",
         std::nullopt},
        {R"({"id":7,"result":{}})", std::nullopt},
        {R"({"id":"x","error":{"code":1,"message":"no"}})", std::nullopt},
        {R"({"id":7,"method":5,"result":null})", std::nullopt},
        {"{}", std::nullopt},
        {R"({"params":{}})", std::nullopt},
        {R"([{"method":"ping"},{"method":"initialize"}])", std::nullopt},
        {R"([{"id":1,"result":1},{"method":"ping"}])", std::nullopt},
    });
}

TEST_F(mcp_server, echoes_the_id_exactly_as_received) {
    // An id must come back with its type and value unchanged: "7" stays a string, and
    // 18446744073709551615, the largest unsigned 64-bit number, must not be rounded through a
    // floating-point value. Zero and the empty string are ids like any other. The last row also
    // shows that the jsonrpc member is not checked and that ping ignores its params.
    expect_all({
        {R"({"id":1.5,"method":"ping"})", result_line("1.5", "{}")},
        {R"({"id":"a\"b","method":"ping"})", result_line(R"("a\"b")", "{}")},
        {R"({"id":"","method":"ping"})", result_line(R"("")", "{}")},
        {R"({"id":-3,"method":"ping"})", result_line("-3", "{}")},
        {R"({"id":18446744073709551615,"method":"ping"})",
         result_line("18446744073709551615", "{}")},
        {R"({"id":"7","method":"nope"})", error_line(R"("7")", -32601, "unknown method 'nope'")},
        {R"({"id":0,"jsonrpc":"1.0","method":"ping","params":[1]})", result_line("0", "{}")},
    });
}

TEST_F(mcp_server, answers_a_batch_in_order_with_only_the_replies_due) {
    // Sixteen is the largest batch accepted, one less than the batch refused in the test of
    // malformed lines.
    std::string sixteen = "[";
    for (int i = 1; i <= 16; ++i) {
        if (i > 1) sixteen += ',';
        sixteen += result_line(std::to_string(i), "{}");
    }
    sixteen += "]";
    // Replies follow the order of the messages, and those without a reply leave no gap: of 3, a
    // ping and {"x":1}, the first gets an error with a null id, the second its result and the
    // third nothing. A faulty message does not stop the ones after it, and a batch of one still
    // gets an array.
    expect_all({
        {ping_batch(16), sixteen},
        {R"([{"id":1,"method":"ping"},{"method":"ping"}])", "[" + result_line("1", "{}") + "]"},
        {R"([3,{"id":2,"method":"ping"},{"x":1}])",
         "[" + error_line("null", -32600, "expected a JSON-RPC object") + "," +
             result_line("2", "{}") + "]"},
        {R"([{"id":"b","method":"Ping"},{"id":true,"method":"ping"},{"id":4}])",
         "[" + error_line(R"("b")", -32601, "unknown method 'Ping'") + "," +
             error_line("null", -32600, "id must be a string or a number") + "," +
             error_line("4", -32600, "expected a method") + "]"},
        {R"([{"id":1,"method":"resources/templates/list"}])",
         "[" + result_line("1", R"({"resourceTemplates":[]})") + "]"},
    });
}

TEST_F(mcp_server, a_message_with_a_method_is_a_request_even_with_a_result_member) {
    // Whatever else it holds, a message with a string method and an id is
    // run and answered, so the attach client must wait for its reply; and an
    // over-long batch is refused whatever its messages are.
    std::string seventeen_notes = "[";
    // None of these would be answered alone, yet the refusal is a reply: one error object with a
    // null id, not wrapped in an array.
    for (int i = 0; i < 17; ++i)
        seventeen_notes += std::string(i ? "," : "") + R"({"method":"ping"})";
    seventeen_notes += "]";
    expect_all({
        {R"({"id":1,"method":"ping","result":{}})", result_line("1", "{}")},
        {R"([{"id":2,"error":{},"method":"ping"}])", "[" + result_line("2", "{}") + "]"},
        {seventeen_notes, error_line("null", -32600, "a batch holds at most 16 messages")},
    });
}

TEST_F(mcp_server, a_lone_tool_list_request_gets_the_reply_built_member_by_member) {
    // The reply made from the line must match, character for character, the one made from the
    // parsed message and then written compactly. The ids cover what could differ between the two
    // ways: a fraction, a negative number, and a string with an escaped letter and an escaped
    // quote.
    for (const char* id : {"1", "1.5", R"("a\u00e9\"b")", "-7"}) {
        const std::string line =
            std::string(R"({"jsonrpc":"2.0","method":"tools/list","id":)") + id + "}";
        const auto reply = mcp::handle_line(server, session, line);
        const auto message = mcp::handle_message(server, session, json::parse(line));
        // Both are optional, and both are dereferenced in the comparison that follows.
        ASSERT_TRUE(reply && message) << id;
        EXPECT_EQ(*reply, provider::compact(*message)) << id;
    }
}

TEST_F(mcp_server, quotes_a_long_method_name_by_its_beginning) {
    const std::string name(5000, 'm');
    const auto reply = answer(R"({"id":1,"method":")" + name + R"("})");
    ASSERT_TRUE(reply);
    // The message is read back through the parser, so the comparison is on its characters and not
    // on how the line escapes them.
    const std::string message = json::parse(*reply).at("error").at("message");
    EXPECT_EQ(message,
              "unknown method '" + std::string(200, 'm') + "… (cut: 5000 characters in all)'");
}

TEST_F(mcp_server, checks_the_params_of_a_tool_call_before_the_tool_is_looked_up) {
    const std::string required = error_line("1", -32602, "name is required");
    const std::string not_object = error_line("1", -32602, "arguments must be an object");
    // The form of the params is settled first: nope with an array as arguments gets the complaint
    // about the arguments, not the one about an unknown tool. Params given as an array do not
    // count as having a name, and the string "{}" is not an object. For resources a uri of the
    // wrong type and a uri that names nothing have different codes, -32602 and -32002.
    expect_all({
        {R"({"id":1,"method":"tools/call"})", required},
        {R"({"id":1,"method":"tools/call","params":null})", required},
        {R"({"id":1,"method":"tools/call","params":["list_layers"]})", required},
        {R"({"id":1,"method":"tools/call","params":{"name":5}})", required},
        {R"({"id":1,"method":"tools/call","params":{"arguments":{}}})", required},
        {R"({"id":1,"method":"tools/call","params":{"name":"nope","arguments":[]}})", not_object},
        {R"({"id":1,"method":"tools/call","params":{"name":"list_layers","arguments":"{}"}})",
         not_object},
        {R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":false}})", not_object},
        {R"({"id":1,"method":"prompts/get"})", required},
        {R"({"id":1,"method":"prompts/get","params":{"name":null}})", required},
        {R"({"id":1,"method":"resources/read","params":{"uri":7}})",
         error_line("1", -32602, "uri is required")},
        {R"({"id":1,"method":"resources/read","params":{"uri":"https://orvella.dev/"}})",
         error_line("1", -32002, "no resource 'https://orvella.dev/'")},
    });
}

TEST_F(mcp_server, serves_prompts_from_the_servers_skills) {
    // The skills are set after the server was built, so the prompt methods have to read them when
    // a request comes in.
    server.skills = {skills::Skill{{}, "map-styling", "Styles a map", "Pick a ramp."}};
    expect_all({
        {R"({"id":1,"method":"prompts/list"})",
         result_line("1", R"({"prompts":[{"description":"Styles a map","name":"map-styling"}]})")},
        {R"({"id":2,"method":"prompts/get","params":{"name":"map-styling"}})",
         result_line(
             "2",
             R"({"description":"Styles a map","messages":[{"content":{"text":"Pick a ramp.","type":"text"},"role":"user"}]})")},
        {R"({"id":3,"method":"prompts/get","params":{"name":"Map-Styling"}})",
         error_line("3", -32602, "no prompt 'Map-Styling'")},
    });
}

TEST_F(mcp_server, lists_the_documentation_pages) {
    // The cursor is ignored: there are no further parts, and the full list comes back at once.
    const auto reply = answer(R"({"id":1,"method":"resources/list","params":{"cursor":"x"}})");
    ASSERT_TRUE(reply);
    const json value = json::parse(*reply);
    // The same count is checked in the resource tests, so a change in the number of pages touches
    // both places.
    EXPECT_EQ(value.at("result").at("resources").size(), 29u);
    EXPECT_EQ(value.at("result").at("resources").at(0).at("uri"), "orvella://docs/index.md");
}

TEST_F(mcp_server, lists_the_twelve_tools) {
    const auto reply = answer(R"({"id":1,"method":"tools/list","params":{"cursor":"c"}})");
    // The reply is compared while still optional, so a missing reply is reported as a difference;
    // the assertion after it then guards the dereference.
    EXPECT_EQ(reply, result_line("1", provider::compact(json{{"tools", mcp::tool_list()}})));
    ASSERT_TRUE(reply);
    const json tools = json::parse(*reply).at("result").at("tools");
    ASSERT_EQ(tools.size(), 12u);
    // The list and the lookup must agree: a tool that was listed but not recognised would be
    // refused when a client called it.
    for (const json& tool : tools) EXPECT_TRUE(mcp::is_tool(tool.at("name").get<std::string>()));
}

TEST_F(mcp_server, calls_only_a_listed_tool) {
    const std::string long_name(300, 't');
    // The message keeps 200 of these 300 characters. The rows before it show that tool names are
    // matched with their case, and that null arguments get past the check of the params to the
    // lookup.
    expect_all({
        {R"({"id":1,"method":"tools/call","params":{"name":"nope"}})",
         error_line("1", -32602, "unknown tool 'nope'")},
        {R"({"id":1,"method":"tools/call","params":{"name":"List_Layers","arguments":null}})",
         error_line("1", -32602, "unknown tool 'List_Layers'")},
        {R"({"id":1,"method":"tools/call","params":{"name":"delegate","arguments":{}}})",
         error_line("1", -32602, "unknown tool 'delegate'")},
        {R"({"id":1,"method":"tools/call","params":{"name":")" + long_name + R"("}})",
         error_line("1", -32602,
                    "unknown tool '" + std::string(200, 't') + "… (cut: 300 characters in all)'")},
    });
}

TEST_F(mcp_server, answers_a_tool_call_with_its_tool_result) {
    // The expected text comes from calling the tool directly on the same session. One text serves
    // all three rows because listing leaves the project as it is, and because missing, null and
    // empty arguments mean the same.
    const std::string layers =
        provider::compact(mcp::call_tool(server, session, "list_layers", json::object()));
    expect_all({
        {R"({"id":1,"method":"tools/call","params":{"name":"list_layers"}})",
         result_line("1", layers)},
        {R"({"id":"x","method":"tools/call","params":{"name":"list_layers","arguments":null}})",
         result_line(R"("x")", layers)},
        {R"({"id":2,"method":"tools/call","params":{"name":"list_layers","arguments":{}}})",
         result_line("2", layers)},
    });
    // A refused or failed call is a tool result marked as an error, not a
    // protocol error.
    const auto refused =
        answer(R"({"id":3,"method":"tools/call","params":{"name":"run_command","arguments":)"
               R"({"command":"layer.addData","params":{"path":"/tmp/x.geojson"}}}})");
    ASSERT_TRUE(refused);
    // Reading the result member is itself a check: a protocol error has no such member, and at()
    // would throw.
    EXPECT_EQ(json::parse(*refused).at("result").at("isError"), true) << *refused;
    const auto failed = answer(R"({"id":4,"method":"tools/call","params":{"name":"run_command",)"
                               R"("arguments":{"command":"no.suchCommand"}}})");
    ASSERT_TRUE(failed);
    // An unknown command fails inside the tool, unlike an unknown tool name, which is a protocol
    // error with code -32602.
    EXPECT_EQ(json::parse(*failed).at("result").at("isError"), true) << *failed;
}

// Adds one layer each time it runs, whatever its params, so the number of layers tells how often
// the command ran.
engine::CommandResult add_roads(engine::Session& s, const json&) {
    s.add_layer(data::Dataset("Roads", geom::GeometryType::None, {}));
    return json(nullptr);
}

TEST_F(mcp_server, each_message_of_a_batch_sees_the_ones_before_it) {
    // A copy of the built-in catalogue gets one more command, which lets a batch change the
    // project without reading a file.
    std::vector<engine::CommandSpec> catalog = engine::commands::catalog();
    catalog.push_back(engine::CommandSpec{"test.addRoads", "Add Roads", "", "", "", nullptr,
                                          add_roads, true, engine::FileUse::No});
    // The catalogue is handed over when the session is built, so this test uses its own session in
    // place of the fixture's.
    engine::Session roads(engine::Project::create("P"), std::move(catalog));
    // The batch adds a layer with id 1, asks for the same without an id, and then lists the layers
    // with id 2.
    const auto reply = mcp::handle_line(
        server, roads,
        R"([{"id":1,"method":"tools/call","params":{"name":"run_command","arguments":)"
        R"({"command":"test.addRoads"}}},)"
        R"({"method":"tools/call","params":{"name":"run_command","arguments":{"command":"test.addRoads"}}},)"
        R"({"id":2,"method":"tools/call","params":{"name":"list_layers"}}])");
    ASSERT_TRUE(reply);
    const json replies = json::parse(*reply);
    // Three messages give two replies, so the place of a reply is not the place of its message:
    // the listing is third in the batch and second here. Replies have to be matched by id.
    ASSERT_EQ(replies.size(), 2u) << *reply;
    EXPECT_EQ(replies[0].at("result").at("isError"), false) << *reply;
    EXPECT_EQ(replies[1].at("id"), 2);
    const std::string listed = replies[1].at("result").at("content").at(0).at("text");
    // The layer's name in the listing shows that the first call had taken effect before the last
    // one ran.
    EXPECT_NE(listed.find("Roads"), std::string::npos) << listed;
    // The notification between them ran nothing: one layer only.
    EXPECT_EQ(roads.project.maps.at(0).layers.size(), 1u);
}

TEST_F(mcp_server, initialize_echoes_only_a_known_protocol_version) {
    struct Version {
        std::string params;
        std::string expected;
    };
    // Three versions are echoed, and everything else falls back to 2025-06-18 without an error.
    // That includes a date one day off, a trailing space, a number, and params that are an array
    // or a string instead of an object.
    const Version versions[] = {
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05","capabilities":{}})", "2024-11-05"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-27"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26 "})", "2025-06-18"},
        {R"({"protocolVersion":20250326})", "2025-06-18"},
        {R"({})", "2025-06-18"},
        {R"(["2025-03-26"])", "2025-06-18"},
        {R"("2025-03-26")", "2025-06-18"},
    };
    for (const Version& v : versions) {
        // The params are pasted in as JSON text, which lets a row hold something other than an
        // object.
        const std::string line = R"({"id":1,"method":"initialize","params":)" + v.params + "}";
        // The whole result is spelled out, so a new capability or a new server version has to be
        // entered here as well.
        const json result = {
            {"capabilities",
             {{"prompts", {{"listChanged", false}}},
              {"resources", {{"listChanged", false}}},
              {"tools", {{"listChanged", false}}}}},
            {"instructions", mcp::instructions(false)},
            {"protocolVersion", v.expected},
            {"serverInfo", {{"name", "orvella"}, {"title", "Orvella"}, {"version", "0.4.0"}}}};
        EXPECT_EQ(answer(line), result_line("1", provider::compact(result))) << v.params;
    }
    // Leaving out the params altogether is no error either and gives the fallback version.
    const auto without_params = answer(R"({"id":1,"method":"initialize"})");
    ASSERT_TRUE(without_params);
    EXPECT_EQ(json::parse(*without_params).at("result").at("protocolVersion"), "2025-06-18");
}

TEST_F(mcp_server, initialize_gives_the_instructions_of_the_project_served) {
    // The flag has to be set before the request, since the reply picks its instructions by it.
    server.attached = true;
    const auto reply = answer(R"({"id":1,"method":"initialize"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply).at("result").at("instructions"), mcp::instructions(true));
}

TEST_F(mcp_server, instructions_are_lines_for_the_agent) {
    const std::string own = mcp::instructions(false);
    const std::string attached = mcp::instructions(true);
    const std::vector<std::string> lines = lines_of(own);
    // One heading, five points and a closing line. The text must not end in a line feed, which
    // would count as an eighth, empty line.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "Orvella is a desktop GIS. This server holds one Orvella project in memory and acts "
              "on it.");
    for (std::size_t i = 1; i <= 5; ++i) EXPECT_TRUE(lines[i].starts_with("- ")) << lines[i];
    EXPECT_FALSE(lines[6].starts_with("- "));
    EXPECT_NE(lines[6].find("--yes"), std::string::npos);
    EXPECT_NE(lines[6].find("project.saveAs"), std::string::npos);

    // The attached text is the other one with more lines after it, so a change to the shared part
    // shows in both. This has to hold before the cut below, which skips the shared part and the
    // line feed after it.
    ASSERT_TRUE(attached.starts_with(own + "\n"));
    const std::vector<std::string> more = lines_of(attached.substr(own.size() + 1));
    // A second heading and five more points make 7 + 6 = 13 lines in all.
    ASSERT_EQ(more.size(), 6u);
    EXPECT_FALSE(more[0].starts_with("- "));
    for (std::size_t i = 1; i <= 5; ++i) EXPECT_TRUE(more[i].starts_with("- ")) << more[i];
    EXPECT_FALSE(attached.ends_with("\n"));
    // Every tool the private text names is one the server lists.
    for (const char* tool :
         {"list_layers", "view_map", "snapshot", "search_commands", "run_command", "`run`",
          "search_tools", "describe_tool", "run_tool", "read_features", "search_docs", "read_doc"})
        EXPECT_NE(own.find(tool), std::string::npos) << tool;
}

TEST_F(mcp_server, builds_error_replies_and_method_results) {
    // The id is passed as a JSON value, so a string comes out quoted, and nullptr stands for the
    // null id of a message whose own id could not be used.
    EXPECT_EQ(provider::compact(mcp::error_reply(json("a"), -32002, "no resource 'x'")),
              error_line(R"("a")", -32002, "no resource 'x'"));
    EXPECT_EQ(provider::compact(mcp::error_reply(nullptr, -32700, "")),
              error_line("null", -32700, ""));
    // This layer returns the bare result or error. The id and the jsonrpc member are put around it
    // by handle_message, as the last check of this test shows.
    const auto ping = mcp::handle_mcp_request(server, session, "ping", json(nullptr));
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, json::object());
    const auto unknown = mcp::handle_mcp_request(server, session, "Ping", json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), (mcp::McpError{-32601, "unknown method 'Ping'"}));
    // A message without an id gives nullopt here too, so the rule about notifications already
    // holds for parsed messages, before any line is written.
    EXPECT_EQ(mcp::handle_message(server, session, json{{"method", "ping"}}), std::nullopt);
    EXPECT_EQ(mcp::handle_message(server, session, json{{"id", 2.5}, {"method", "ping"}}),
              (json{{"id", 2.5}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
}

TEST_F(mcp_server, tells_which_lines_are_answered) {
    struct Line {
        const char* text;
        bool answered;
    };
    // The answer depends on the form of the line alone, so the methods a and b need not exist.
    // Text that cannot be read, the empty line included, counts as answered because it gets an
    // error reply. A batch counts as soon as one of its messages is due a reply: a notification
    // with {"id":1,"result":{}} gives false, but a notification with the bare string "b" gives
    // true, since the string earns an error.
    const Line lines[] = {
        {"", true},
        {"not json", true},
        {"[]", true},
        {"[1]", true},
        {R"([{"method":"a"},"b"])", true},
        {R"([{"method":"a"},{"id":1,"method":"b"}])", true},
        {R"([{"method":"a"},{"id":1,"result":{}}])", false},
        {R"({"id":1,"method":"ping"})", true},
        {R"({"id":1})", true},
        {R"({"id":1,"result":null})", false},
        {R"({"id":1,"error":null})", false},
        {R"({"method":"ping"})", false},
        {R"({"result":{}})", false},
        {"true", true},
        {"0", true},
    };
    for (const Line& l : lines) EXPECT_EQ(mcp::is_response(l.text), l.answered) << l.text;
}

}  // namespace
}  // namespace orvella::assistant::mcp_server_tests
