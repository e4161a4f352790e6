/*
 * Checks the HTTP request made from a configuration, a system text, a conversation and tool
 * definitions: its address, headers, method and JSON body. Small helpers build the inputs,
 * build_provider_request turns them into a request, and the body is then either parsed and
 * compared as JSON or compared as exact text where the bytes matter. The functions for trimming,
 * tool entries and compact writing are also called directly. All requests here take the chat form;
 * the other wire kinds appear only as the origin of stored answers. Each test makes its own
 * configuration, so no changes carry over between them.
 */
#include "assistant/provider/request.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "assistant/provider/golden_requests.hpp"
#include "base/json.hpp"

namespace orvella::assistant::request_tests {
namespace {

using Json = nlohmann::json;
using Item = ConversationItem;

// Fields not listed here, such as reasoning_support, keep their defaults; a test that depends on
// one sets it afterwards.
AssistantConfig chat_config(std::string provider, std::string base_url, std::string model,
                            std::string api_key) {
    AssistantConfig config;
    config.provider = std::move(provider);
    config.base_url = std::move(base_url);
    config.model = std::move(model);
    config.api_key = std::move(api_key);
    return config;
}

// Returns a fresh copy on each call, so a test can change one field without touching the others.
AssistantConfig openai_config() {
    return chat_config("openai", "https://api.openai.com/v1", "gpt-5.5", "sk-test");
}

Item user_item(std::string text) {
    return {Item::User{std::move(text)}};
}

// native is the provider's own message and native_kind the wire kind it came from. Left out, the
// answer has just its text and calls, and the request has to be built from those.
Item answer_item(std::string text, std::vector<ToolCall> calls,
                 std::optional<WireKind> native_kind = std::nullopt, Json native = nullptr) {
    return {Item::Assistant{std::move(text), std::move(calls), native_kind, std::move(native)}};
}

Item results_item(std::vector<ToolResult> results) {
    return {Item::ToolResults{std::move(results)}};
}

// Both checks are EXPECT, which lets a helper with a return value use them; ASSERT works only in
// functions returning void. If the body does not parse, the caller gets a null Json and its own
// comparisons go on to fail.
Json request_body(const ProviderRequest& request) {
    EXPECT_TRUE(request.body.has_value());
    auto parsed = base::json::parse(request.body.value_or(""));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? parsed.value() : Json();
}

// Returns a copy, which matters because operator[] refers into a temporary that is gone after this
// statement. No tools are passed, so the messages are tested without them.
Json request_messages(const AssistantConfig& config, std::string_view system,
                      const std::vector<Item>& items) {
    return request_body(build_provider_request(config, system, items, {}))["messages"];
}

// Header lists are compared element by element, so their order is part of what the tests expect.
// The Accept value goes with the "stream":true in the body.
const std::vector<Header> kChatHeaders = {{"Content-Type", "application/json"},
                                          {"Accept", "text/event-stream"}};

// Authorization is expected last, after the two fixed headers.
std::vector<Header> chat_headers_with_key(std::string_view key) {
    std::vector<Header> headers = kChatHeaders;
    headers.emplace_back("Authorization", "Bearer " + std::string(key));
    return headers;
}

// A provider name without special handling is no error: the request goes to the configured address
// with /chat/completions added, using that configuration's key and model.
TEST(provider_request, unknown_provider_gets_the_chat_form_with_its_own_settings) {
    const AssistantConfig config =
        chat_config("acme", "http://127.0.0.1:9/api", "acme-large", "acme-key");
    const ProviderRequest request =
        build_provider_request(config, "sys", std::vector{user_item("hi")}, {});
    EXPECT_EQ(request.url, "http://127.0.0.1:9/api/chat/completions");
    EXPECT_EQ(request.headers, chat_headers_with_key("acme-key"));
    EXPECT_EQ(request.method, "POST");
    // Compared as text, so this also fixes the key order, the lack of white space and the absence
    // of "tools" and "reasoning_effort" when there are no tools.
    EXPECT_EQ(request.body,
              R"({"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],)"
              R"("model":"acme-large","stream":true})");
}

TEST(provider_request, trim_base_url_trims_white_space_then_every_trailing_slash) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"  http://127.0.0.1:1234/v1///  ", "http://127.0.0.1:1234/v1"},
        {"\xE3\x80\x80https://x.example/v1/\t\n", "https://x.example/v1"},  // U+3000 ahead
        {"https://x.example/v1", "https://x.example/v1"},
        {"http://h/v1/ /", "http://h/v1/ "},  // white space is trimmed once, before the slashes
        {"///", ""},
        {"  ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(provider::trim_base_url(c.in), c.out) << c.in;
}

// Shows that the request builder really applies the trimming: an untrimmed address would put
// slashes and spaces in front of /chat/completions.
TEST(provider_request, address_with_spaces_and_trailing_slashes_gets_the_chat_path) {
    AssistantConfig config = openai_config();
    config.base_url = "  https://api.openai.com/v1///  ";
    EXPECT_EQ(build_provider_request(config, "", {}, {}).url,
              "https://api.openai.com/v1/chat/completions");
}

// A key made up of white space counts as no key, and then the header is left out altogether
// instead of being sent as "Bearer " with nothing after it. Keyless local servers rely on this.
TEST(provider_request, key_and_model_are_trimmed_and_a_blank_key_sends_no_authorization) {
    struct Case {
        std::string key;
        std::vector<Header> headers;
    };
    const Case cases[] = {
        {"  sk-spaced \t", chat_headers_with_key("sk-spaced")},
        {" \t\n\xC2\xA0", kChatHeaders},  // ends in U+00A0
        {"", kChatHeaders},
    };
    for (const Case& c : cases) {
        AssistantConfig config = openai_config();
        config.api_key = c.key;
        config.model = " gpt-5.5\n";
        const ProviderRequest request = build_provider_request(config, "", {}, {});
        EXPECT_EQ(request.headers, c.headers) << c.key;
        EXPECT_EQ(request_body(request)["model"], "gpt-5.5");
    }
}

// An empty system text still gives a message, so the conversation starts at index 1 in every
// request; other tests here count on that.
TEST(provider_request, system_message_comes_first_even_when_empty) {
    const Json messages = request_messages(openai_config(), "", {user_item("hi")});
    ASSERT_EQ(messages.size(), 2u);
    // The inner parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(messages[0], (Json{{"content", ""}, {"role", "system"}}));
    EXPECT_EQ(messages[1], (Json{{"content", "hi"}, {"role", "user"}}));
}

// A stored message is of use only to the wire kind it came from. For the others the chat message
// is rebuilt from the answer's text and calls: an empty text becomes null and not "", and
// "tool_calls" is left out when there are no calls.
TEST(provider_request, answers_without_a_chat_form_are_rebuilt_from_text_and_calls) {
    const ToolCall call{"call_7", "list_layers", Json::object()};
    const Json call_entry = {{"function", {{"arguments", "{}"}, {"name", "list_layers"}}},
                             {"id", "call_7"},
                             {"type", "function"}};
    const Json thinking =
        Json::array({{{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "s"}},
                     {{"type", "text"}, {"text", "Hi"}}});
    struct Case {
        Item item;
        Json expected;
    };
    const Case cases[] = {
        {answer_item("", {}), {{"content", nullptr}, {"role", "assistant"}}},
        {answer_item("", {}, WireKind::Responses, Json::array()),
         {{"content", nullptr}, {"role", "assistant"}}},
        {answer_item("", {call}),
         {{"content", nullptr}, {"role", "assistant"}, {"tool_calls", Json::array({call_entry})}}},
        // An answer of the anthropic provider loses its thinking blocks.
        {answer_item("Hi", {call}, WireKind::Anthropic, thinking),
         {{"content", "Hi"}, {"role", "assistant"}, {"tool_calls", Json::array({call_entry})}}},
        {answer_item("Hi", {}, WireKind::Gemini, Json{{"role", "model"}}),
         {{"content", "Hi"}, {"role", "assistant"}}},
    };
    for (const Case& c : cases) {
        const Json messages = request_messages(openai_config(), "s", {c.item});
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1], c.expected) << messages[1].dump();
    }
}

// The text and the call given to the item differ from the stored message on purpose, so a rebuilt
// message could not pass. Fields the builder has no use for, such as reasoning_content, have to
// survive the round trip.
TEST(provider_request, chat_answers_are_replayed_from_their_stored_message_unchanged) {
    const Json native = {{"content", "Two layers."},
                         {"reasoning_content", "The user wants rivers."},
                         {"role", "assistant"},
                         {"extra", {1, 2}}};
    const Item item =
        answer_item("other text", {{"call_1", "run", Json::object()}}, WireKind::Chat, native);
    const Json messages = request_messages(openai_config(), "s", {item});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], native);
}

// One item with three results becomes three messages, and an item without results adds none. The
// tool's name and the flag at the end are not sent: c2, whose flag is true, has the same shape as
// its neighbours.
TEST(provider_request, each_tool_result_gives_one_tool_message_in_order) {
    const Item three = results_item({{"c1", "list_layers", "one", false},
                                     {"c2", "read_features", "two", true},
                                     {"c3", "run", "three", false}});
    const Json messages = request_messages(openai_config(), "s", {three, results_item({})});
    const Json expected =
        Json::array({{{"content", "s"}, {"role", "system"}},
                     {{"content", "one"}, {"role", "tool"}, {"tool_call_id", "c1"}},
                     {{"content", "two"}, {"role", "tool"}, {"tool_call_id", "c2"}},
                     {{"content", "three"}, {"role", "tool"}, {"tool_call_id", "c3"}}});
    EXPECT_EQ(messages, expected);
}

TEST(provider_request, reasoning_effort_is_sent_only_with_tools_to_a_model_that_does_not_reason) {
    struct Case {
        bool with_tools;
        std::uint8_t reasoning_support;
        bool effort;
    };
    // Of these cases only support 0 together with tools sends the effort. Values 1 and 2 suppress
    // it, and without tools it is missing even at 0.
    const Case cases[] = {
        {true, 0, true}, {true, 1, false}, {true, 2, false}, {false, 0, false}, {false, 2, false},
    };
    const std::vector<ToolDefinition> tools = {golden::tools()[0]};
    for (const Case& c : cases) {
        AssistantConfig config = openai_config();
        config.reasoning_support = c.reasoning_support;
        const Json body = request_body(build_provider_request(
            config, "s", {}, c.with_tools ? std::span(tools) : std::span<const ToolDefinition>()));
        SCOPED_TRACE(body.dump());
        EXPECT_EQ(body.contains("reasoning_effort"), c.effort);
        // The lookup is guarded because operator[] on a const Json must not be given a key that is
        // absent.
        if (c.effort) {
            EXPECT_EQ(body["reasoning_effort"], "none");
        }
        EXPECT_EQ(body.contains("tools"), c.with_tools);
        // messages, model and stream make the base of 3, and each true flag adds one: tools with
        // effort give 5, tools alone 4, neither 3. This catches any unexpected extra field.
        EXPECT_EQ(body.size(), 3u + c.effort + c.with_tools);
    }
}

// The chat form carries arguments as a string holding JSON, not as a nested object. Object keys
// come out sorted at every level, arrays keep their order, and "é" stays UTF-8 instead of becoming
// an escape.
TEST(provider_request, tool_call_arguments_are_sent_as_compact_text_in_key_order) {
    const auto arguments = base::json::parse(R"({ "b": [1, 2], "a": {"y": 1, "x": "é"} })");
    ASSERT_TRUE(arguments.has_value());
    struct Case {
        Json arguments;
        std::string_view text;
    };
    // Values that are no objects are written as JSON too: the string layer keeps its quotes, and a
    // null value becomes the text null, not an empty string.
    const Case cases[] = {
        {arguments.value(), R"({"a":{"x":"é","y":1},"b":[1,2]})"},
        {Json("layer"), R"("layer")"},
        {Json(), "null"},
        {Json::array(), "[]"},
    };
    for (const Case& c : cases) {
        const Json entry = provider::chat_tool_call({"id-1", "run", c.arguments});
        const Json expected = {{"function", {{"arguments", c.text}, {"name", "run"}}},
                               {"id", "id-1"},
                               {"type", "function"}};
        EXPECT_EQ(entry, expected);
    }
}

// The schema goes under "parameters" with its content intact; only the order in which keys are
// written is settled by the compact form.
TEST(provider_request, tool_definition_keeps_its_schema_unchanged) {
    const ToolDefinition tool = golden::tools()[1];
    EXPECT_EQ(
        provider::compact(provider::chat_tool_definition(tool)),
        R"({"function":{"description":"Read features of a layer.","name":"read_features",)"
        R"("parameters":{"properties":{"layer":{"type":"string"},"limit":{"type":"integer"}},)"
        R"("required":["layer"],"type":"object"}},"type":"function"})");
}

// The byte FF can never occur in UTF-8, and the JSON library's default dump throws on it. Here it
// is replaced by U+FFFD, the bytes EF BF BD, so one bad byte in a text does not stop the whole
// request.
TEST(provider_request, compact_replaces_invalid_utf8_and_writes_no_white_space) {
    const Json value = {{"z", {1, 2}}, {"a", "ok\xFF!"}, {"m", {{"k", nullptr}}}};
    EXPECT_EQ(provider::compact(value),
              "{\"a\":\"ok\xEF\xBF\xBD!\",\"m\":{\"k\":null},\"z\":[1,2]}");
}

TEST(provider_request, chat_providers_send_the_golden_bodies) {
    struct Case {
        std::string_view golden;
        AssistantConfig config;
        std::string_view url;
        std::vector<Header> headers;
    };
    // Differs from the plain openai case only in reasoning_support, so the two golden bodies show
    // what that setting changes.
    AssistantConfig not_reasoning = openai_config();
    not_reasoning.reasoning_support = 0;
    const Case cases[] = {
        {"openai", openai_config(), "https://api.openai.com/v1/chat/completions",
         chat_headers_with_key("sk-test")},
        {"openai_no_reasoning", not_reasoning, "https://api.openai.com/v1/chat/completions",
         chat_headers_with_key("sk-test")},
        {"openrouter",
         chat_config("openrouter", "https://openrouter.ai/api/v1", "openrouter/auto", "sk-test"),
         "https://openrouter.ai/api/v1/chat/completions", chat_headers_with_key("sk-test")},
        {"ollama", chat_config("ollama", "http://127.0.0.1:11434/v1", "qwen3", ""),
         "http://127.0.0.1:11434/v1/chat/completions", kChatHeaders},
        {"custom", chat_config("custom", "http://127.0.0.1:1234/v1", "local-model", ""),
         "http://127.0.0.1:1234/v1/chat/completions", kChatHeaders},
    };
    // All cases share one conversation and one set of tools, so differences between their bodies
    // can come only from the configuration.
    const std::vector<Item> conversation = golden::conversation();
    const std::vector<ToolDefinition> tools = golden::tools();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const ProviderRequest request =
            build_provider_request(c.config, golden::kSystem, conversation, tools);
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.headers, c.headers);
        EXPECT_EQ(request.method, "POST");
        // Compared as text, not as parsed JSON: a change in key order or spacing fails here even
        // if the meaning is the same.
        EXPECT_EQ(request.body, golden::body(c.golden));
    }
}

}  // namespace
}  // namespace orvella::assistant::request_tests
