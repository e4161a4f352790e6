/*
 * Checks the HTTP request built from a configuration, a system text, a conversation and a list of
 * tools. Two tests look at the whole request, its address and headers; the others parse the body
 * with body_for() or input_for() and compare single members as JSON. Conversation items are made
 * with user() and answer(), where an answer may also carry the provider's own stored form, which
 * decides whether it is replayed or rebuilt. The golden test compares the body as exact text, so
 * it also fixes key order and spacing, which the JSON comparisons ignore.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/provider/golden_requests.hpp"
#include "assistant/provider/request.hpp"
#include "base/json.hpp"

namespace orvella::assistant::responses_request_tests {
namespace {

using Json = nlohmann::json;
using Item = ConversationItem;

// Fields not set here keep their defaults; tests that depend on reasoning_support set it
// themselves.
AssistantConfig chatgpt_config() {
    AssistantConfig config;
    config.provider = "chatgpt";
    config.base_url = "https://api.openai.com/v1";
    config.model = "gpt-6.1-sol";
    config.api_key = "sk-test";
    return config;
}

// Returns null JSON when the body does not parse, so the caller's own comparisons fail too instead
// of stopping the program.
Json body_of(const ProviderRequest& request) {
    EXPECT_TRUE(request.body.has_value());
    auto parsed = base::json::parse(request.body.value_or(""));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? parsed.value() : Json();
}

// Calls responses_request directly and so skips the choice of provider, which only the golden test
// goes through.
Json body_for(const AssistantConfig& config, const std::vector<Item>& items,
              const std::vector<ToolDefinition>& tools = {}, std::string_view system = "S") {
    return body_of(provider::responses_request(config, system, items, tools));
}

// The lookup is on a value that can change, so a missing input comes back as null and shows up as
// a failed comparison.
Json input_for(const std::vector<Item>& items) {
    return body_for(chatgpt_config(), items)["input"];
}

Item user(std::string text) {
    return {Item::User{std::move(text)}};
}

// The defaults mean an answer without a stored form, which has to be rebuilt from its text and
// calls.
Item answer(std::string text, std::vector<ToolCall> calls,
            std::optional<WireKind> native_kind = std::nullopt, Json native = nullptr) {
    return {Item::Assistant{std::move(text), std::move(calls), native_kind, std::move(native)}};
}

const Json kReasoning = {
    {"encrypted_content", "gAAAA"}, {"summary", Json::array()}, {"type", "reasoning"}};
const Json kMessage = {{"content", {{{"text", "Hi"}, {"type", "output_text"}}}},
                       {"role", "assistant"},
                       {"type", "message"}};
// Keeps arguments as the text {} because that is their form in a stored item.
Json function_call(std::string id) {
    return {{"arguments", "{}"},
            {"call_id", std::move(id)},
            {"name", "run"},
            {"type", "function_call"}};
}

TEST(provider_responses_request, chatgpt_sends_the_golden_bodies) {
    struct Case {
        std::string_view golden;
        std::uint8_t reasoning_support;
        std::vector<Item> items;
        std::vector<ToolDefinition> tools;
    };
    // The plain text and the call "call_x" deliberately differ from the stored array. If the
    // builder used them in place of the stored items, the body would no longer match the golden
    // one. The stored call also keeps its "orvella." prefix, unlike the name in the tool result.
    const std::vector<Item> native = {
        user("Find the rivers."),
        answer("ignored text", {{"call_x", "run", Json::object()}}, WireKind::Responses,
               Json::array({{{"encrypted_content", "gAAAA-opaque"},
                             {"summary", Json::array()},
                             {"type", "reasoning"}},
                            {{"content",
                              {{{"annotations", Json::array()},
                                {"text", "Looking."},
                                {"type", "output_text"}}}},
                             {"role", "assistant"},
                             {"status", "completed"},
                             {"type", "message"}},
                            {{"arguments", R"({"layer":"rivers"})"},
                             {"call_id", "call_r1"},
                             {"name", "orvella.read_features"},
                             {"status", "completed"},
                             {"type", "function_call"}}})),
        {Item::ToolResults{{{"call_r1", "read_features", "[]", false}}}},
    };
    // The two cases cover both sides of the reasoning switch, with support 2 and 0, and a request
    // with tools as well as one without.
    const Case cases[] = {
        {"chatgpt", 2, golden::conversation(), golden::tools()},
        {"chatgpt_native", 0, native, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        AssistantConfig config = chatgpt_config();
        config.reasoning_support = c.reasoning_support;
        // Goes through the general entry point, so the provider name in the configuration must
        // lead to this kind of request.
        const ProviderRequest request =
            build_provider_request(config, golden::kSystem, c.items, c.tools);
        EXPECT_EQ(request.url, "https://api.openai.com/v1/responses");
        EXPECT_EQ(request.method, "POST");
        const std::vector<Header> headers = {{"Content-Type", "application/json"},
                                             {"Accept", "text/event-stream"},
                                             {"Authorization", "Bearer sk-test"}};
        // Comparing the vectors fixes the order of the headers as well as their values.
        EXPECT_EQ(request.headers, headers);
        // Compares text with text, so a change in member order or spacing fails here even when the
        // JSON means the same.
        EXPECT_EQ(request.body, golden::body(c.golden));
    }
}

TEST(provider_responses_request, address_model_and_key_are_trimmed) {
    struct Case {
        std::string base_url;
        std::string url;
    };
    const Case cases[] = {
        {"https://api.openai.com/v1", "https://api.openai.com/v1/responses"},
        {"https://api.openai.com/v1/", "https://api.openai.com/v1/responses"},
        {" https://api.openai.com/v1/// ", "https://api.openai.com/v1/responses"},
        {"", "/responses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base_url);
        AssistantConfig config = chatgpt_config();
        config.base_url = c.base_url;
        config.model = "  gpt-6.1-sol\t";
        // An empty key still produces the Authorization header, with nothing after "Bearer ", so
        // the count of three headers holds.
        config.api_key = "";
        const ProviderRequest request = provider::responses_request(config, "", {}, {});
        EXPECT_EQ(request.url, c.url);
        ASSERT_EQ(request.headers.size(), 3u);
        EXPECT_EQ(request.headers[2], (Header{"Authorization", "Bearer "}));
        const Json body = body_of(request);
        EXPECT_EQ(body["model"], "gpt-6.1-sol");
        EXPECT_EQ(body["instructions"], "");
        // A conversation without items gives an empty array, not a missing member.
        EXPECT_EQ(body["input"], Json::array());
        EXPECT_EQ(body["store"], false);
        EXPECT_EQ(body["stream"], true);
    }
}

// Support 0 leaves both members out, while 1 and 2 both ask for reasoning with the same effort.
// The encrypted content is requested so that a reasoning item can be sent back in a later turn.
TEST(provider_responses_request, reasoning_is_asked_for_unless_the_model_does_not_reason) {
    const Json reasoning = {{"effort", "medium"}};
    const Json include = Json::array({"reasoning.encrypted_content"});
    for (const std::uint8_t support : {0, 1, 2}) {
        // The cast matters because a std::uint8_t is printed as a character, which would make the
        // trace unreadable.
        SCOPED_TRACE(int(support));
        AssistantConfig config = chatgpt_config();
        config.reasoning_support = support;
        const Json body = body_for(config, {user("hi")});
        if (support == 0) {
            EXPECT_FALSE(body.contains("reasoning"));
            EXPECT_FALSE(body.contains("include"));
        } else {
            EXPECT_EQ(body["reasoning"], reasoning);
            EXPECT_EQ(body["include"], include);
        }
    }
}

// Without tools the three members must be absent altogether, not empty or null.
TEST(provider_responses_request, tools_sit_in_one_namespace_only_when_there_are_any) {
    const Json without = body_for(chatgpt_config(), {user("Summarise.")});
    for (const char* member : {"tools", "tool_choice", "parallel_tool_calls"})
        EXPECT_FALSE(without.contains(member)) << member;

    // The golden tools are swapped here, so the later name checks show that the given order is
    // kept and not sorted.
    const std::vector<ToolDefinition> tools = {golden::tools()[1], golden::tools()[0]};
    const Json with = body_for(chatgpt_config(), {user("hi")}, tools);
    EXPECT_EQ(with["tool_choice"], "auto");
    EXPECT_EQ(with["parallel_tool_calls"], true);
    ASSERT_EQ(with["tools"].size(), 1u);
    // Refers into the parsed body, which therefore has to stay alive until the last check.
    const Json& space = with["tools"][0];
    EXPECT_EQ(space["type"], "namespace");
    EXPECT_EQ(space["name"], "orvella");
    EXPECT_EQ(space["description"],
              "Orvella: read and change the map, run commands and geoprocessing tools.");
    ASSERT_EQ(space["tools"].size(), 2u);
    EXPECT_EQ(space["tools"][0]["name"], "read_features");
    EXPECT_EQ(space["tools"][1]["name"], "list_layers");
    for (const Json& tool : space["tools"]) EXPECT_EQ(tool["strict"], false);
}

// Empty names and descriptions are still written out, and the schema passes through unchanged.
// Even a schema that forbids additional properties does not turn strict on.
TEST(provider_responses_request, tool_definition_is_a_function_with_strict_false) {
    const ToolDefinition tool{"", "", Json{{"type", "object"}, {"additionalProperties", false}}};
    const Json expected = {{"description", ""},
                           {"name", ""},
                           {"parameters", tool.parameters},
                           {"strict", false},
                           {"type", "function"}};
    EXPECT_EQ(provider::responses_tool_definition(tool), expected);
}

TEST(provider_responses_request, answers_are_replayed_or_rebuilt_by_their_wire_kind) {
    const Json stored =
        Json::array({kReasoning, kMessage, function_call("c1"), function_call("c2")});
    // Two members of different types show how arguments are written: as compact text, with the
    // number 5 left unquoted.
    const Json call_args = {{"layer", "rivers"}, {"limit", 5}};
    struct Case {
        std::string_view name;
        Item item;
        Json input;
    };
    // A stored form is used only if its kind is Responses. It then replaces the text and calls
    // completely, and one that is not an array adds nothing at all instead of falling back on
    // them. With another kind the item is rebuilt: a text of nothing but white space, including
    // the wide space U+3000, gives no message, while " Hi " keeps its spaces.
    const Case cases[] = {
        {"responses array replayed verbatim, text and calls ignored",
         answer("Visible text", {{"x", "run", Json::object()}}, WireKind::Responses, stored),
         stored},
        {"responses object contributes nothing",
         answer("Visible text", {{"x", "run", Json::object()}}, WireKind::Responses,
                Json{{"type", "message"}}),
         Json::array()},
        {"other kind with blank text gives only the call",
         answer(" \n\u3000", {{"c7", "read_features", call_args}}, WireKind::Anthropic,
                Json::array({{{"type", "thinking"}}})),
         Json::array({{{"arguments", R"({"layer":"rivers","limit":5})"},
                       {"call_id", "c7"},
                       {"name", "read_features"},
                       {"type", "function_call"}}})},
        {"no stored form keeps the text untrimmed", answer(" Hi ", {}),
         Json::array({{{"content", {{{"text", " Hi "}, {"type", "output_text"}}}},
                       {"role", "assistant"},
                       {"type", "message"}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(input_for({c.item}), c.input);
    }
    // An empty text must not leave an empty message in front of the call, so exactly one item is
    // expected.
    const Json rebuilt = input_for({answer("", {{"c7", "run", call_args}})});
    ASSERT_EQ(rebuilt.size(), 1u);
    // The arguments are held as an object in the conversation but have to be sent as a string.
    EXPECT_TRUE(rebuilt[0]["arguments"].is_string());
}

// An empty user text still gives an item, unlike a blank answer. One group of three results
// becomes three separate outputs in the same order, and the failed flag of "b" has no member of
// its own, so only the text tells the model about the failure.
TEST(provider_responses_request, users_and_tool_results_become_typed_items_in_order) {
    const Json input = input_for({
        user(""),
        {Item::ToolResults{{{"a", "list_layers", "one", false},
                            {"b", "run", "failed", true},
                            {"c", "read_features", "three", false}}}},
    });
    const Json expected = Json::array({
        {{"content", {{{"text", ""}, {"type", "input_text"}}}},
         {"role", "user"},
         {"type", "message"}},
        {{"call_id", "a"}, {"output", "one"}, {"type", "function_call_output"}},
        {{"call_id", "b"}, {"output", "failed"}, {"type", "function_call_output"}},
        {{"call_id", "c"}, {"output", "three"}, {"type", "function_call_output"}},
    });
    EXPECT_EQ(input, expected);
}

}  // namespace
}  // namespace orvella::assistant::responses_request_tests
