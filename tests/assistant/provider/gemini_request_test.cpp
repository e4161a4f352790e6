// The Gemini request: one content entry per item, tool results naming their
// tool without our made-up ids, replayed native turns, the address built from
// the model, the golden bodies, and the schema rewrite Gemini needs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "assistant/provider/golden_requests.hpp"
#include "assistant/provider/request.hpp"
#include "conversation_items.hpp"
#include "reply_json.hpp"

namespace orvella::assistant::gemini_request_tests {
namespace {

using Json = nlohmann::json;
using Item = ConversationItem;
using conversation_items::answer;
using conversation_items::body_of;
using conversation_items::results;
using conversation_items::user;
using tests::json_of;

// Pins what goes out for a Gemini conversation: address, headers, JSON body and the schema form of
// tools. Some tests pass a configuration and conversation items through build_provider_request and
// look at the request it returns; others call the provider's helpers for results, declarations and
// schemas directly. The table tests print the case name, id or model when a check fails. Checks on
// parsed Json ignore member order and spacing, while checks on compact text also fix the exact
// bytes, with members in sorted order.
AssistantConfig gemini_config(
    std::string model = "gemini-3.8-flash",
    std::string base_url = "https://generativelanguage.googleapis.com/v1beta",
    std::string api_key = "sk-test") {
    return conversation_items::config("gemini", std::move(base_url), std::move(model),
                                      std::move(api_key));
}

// A stored model turn as Gemini words it, used by the native golden case and the one-entry-each
// table. Its call has no id, and its thought part carries a signature that must survive replay
// unchanged.
const Json kThoughtTurn = json_of(
    R"~({"parts":[{"text":"The user wants rivers.","thought":true,"thoughtSignature":"c2ln"},)~"
    R"~({"functionCall":{"args":{"layer":"rivers"},"name":"read_features"}}],"role":"model"})~");

// A Gemini-native conversation: a turn with a thought part and a call that
// came without an id, its result under the id the reader made up, and the
// next request.
std::vector<Item> native_conversation() {
    // The answer's own text differs from the stored turn on purpose: if the builder rebuilt the
    // turn from text and calls, "not sent" would turn up in the body. The result repeats the id of
    // the call it belongs to, here one with the made-up prefix.
    return {user("Find the rivers."),
            answer("not sent", {{"orvella-call-1", "read_features", Json{{"layer", "rivers"}}}},
                   WireKind::Gemini, kThoughtTurn),
            results({{"orvella-call-1", "read_features", "3 features", false}}), user("Thanks.")};
}

TEST(provider_gemini_request, sends_the_golden_bodies) {
    // The second case passes no tools, so the native replay is checked apart from the tool
    // declarations.
    const conversation_items::GoldenCase cases[] = {
        {"gemini", golden::conversation(), golden::tools()},
        {"gemini_native", native_conversation(), {}},
    };
    // The model name is part of the path and the key travels in a header, so the address itself
    // holds no key. The alt=sse query asks for the reply as server-sent events, matching the
    // Accept header.
    conversation_items::expect_golden_requests(
        "gemini", cases,
        "https://generativelanguage.googleapis.com/v1beta/models/"
        "gemini-3.8-flash:streamGenerateContent?alt=sse",
        {{"Content-Type", "application/json"},
         {"Accept", "text/event-stream"},
         {"x-goog-api-key", "sk-test"}});
}

TEST(provider_gemini_request, made_up_call_ids_are_left_out_of_results) {
    struct Case {
        std::string id;
        bool kept;
    };
    // An id counts as made up when it starts with "orvella-call-", final hyphen included and case
    // respected; what follows does not matter. So "orvella-call-" is dropped with nothing after
    // it, while "orvella-call" lacks the hyphen, "xorvella-call-1" has the prefix in the wrong
    // place, and an empty id is still sent as an empty string.
    const Case cases[] = {
        {"orvella-call-0", false}, {"orvella-call-", false}, {"orvella-call-17", false},
        {"orvella-call", true},    {"call_1", true},         {"", true},
        {"xorvella-call-1", true}, {"Orvella-call-1", true},
    };
    for (const Case& c : cases) {
        const Json part = provider::gemini_function_response({c.id, "run", "ok", false});
        const Json& response = part.at("functionResponse");
        EXPECT_EQ(response.contains("id"), c.kept) << c.id;
        if (c.kept) {
            EXPECT_EQ(response["id"], c.id);
        }
        // A kept id makes three members (id, name, response) and a dropped one leaves two, so a
        // stray extra member fails here as well.
        EXPECT_EQ(response.size(), c.kept ? 3u : 2u) << c.id;
    }
}

TEST(provider_gemini_request, results_carry_their_output_as_text) {
    // The last field marks a failed call: true puts the output under "error", false puts it under
    // "result".
    EXPECT_EQ(provider::compact(provider::gemini_function_response({"c1", "run", "bad", true})),
              R"~({"functionResponse":{"id":"c1","name":"run","response":{"error":"bad"}}})~");
    // Output that happens to be JSON stays one escaped string; it is not parsed into an object.
    EXPECT_EQ(
        provider::compact(provider::gemini_function_response({"c2", "list", "{\"a\":1}", false})),
        R"~({"functionResponse":{"id":"c2","name":"list","response":{"result":"{\"a\":1}"}}})~");
}

TEST(provider_gemini_request, items_become_one_entry_each) {
    const Json thought = kThoughtTurn;
    struct Case {
        const char* name;
        std::vector<Item> items;
        const char* contents;
    };
    // A native turn of the Gemini kind replaces the item's text and calls completely, whatever its
    // shape, while content stored for another kind is ignored and the entry is rebuilt from the
    // text. Rebuilt calls leave out their ids and always send an object as args: null, a list and
    // a string all become {}. Blankness is judged on trimmed text, so "  " adds no entry, yet " hi
    // " is sent with its spaces.
    const Case cases[] = {
        {"a blank answer without calls adds nothing", {answer("  ")}, "[]"},
        {"text and two calls make three parts",
         {answer("hi", {{"a", "one", Json()}, {"b", "two", json_of(R"~({"z":1,"y":[]})~")}})},
         R"~([{"parts":[{"text":"hi"},{"functionCall":{"args":{},"name":"one"}},)~"
         R"~({"functionCall":{"args":{"y":[],"z":1},"name":"two"}}],"role":"model"}])~"},
        {"arguments that are no object are sent as an empty one",
         {answer("", {{"a", "one", json_of("[1]")}, {"b", "two", Json("x")}})},
         R"~([{"parts":[{"functionCall":{"args":{},"name":"one"}},)~"
         R"~({"functionCall":{"args":{},"name":"two"}}],"role":"model"}])~"},
        {"the text is kept untrimmed",
         {answer(" hi ")},
         R"~([{"parts":[{"text":" hi "}],"role":"model"}])~"},
        {"a native turn is sent exactly as stored",
         {answer("unused", {{"a", "one", Json()}}, WireKind::Gemini, thought)},
         R"~([{"parts":[{"text":"The user wants rivers.","thought":true,"thoughtSignature":"c2ln"},)~"
         R"~({"functionCall":{"args":{"layer":"rivers"},"name":"read_features"}}],"role":"model"}])~"},
        {"a native turn of another shape too",
         {answer("unused", {}, WireKind::Gemini, Json(3))},
         "[3]"},
        {"an answer of another kind is rebuilt",
         {answer("Hi", {}, WireKind::Anthropic, json_of(R"~([{"text":"x","type":"text"}])~"))},
         R"~([{"parts":[{"text":"Hi"}],"role":"model"}])~"},
        {"two user items stay apart",
         {user("a"), user("")},
         R"~([{"parts":[{"text":"a"}],"role":"user"},{"parts":[{"text":""}],"role":"user"}])~"},
        {"an empty result list still gives an entry",
         {results({})},
         R"~([{"parts":[],"role":"user"}])~"},
    };
    for (const Case& c : cases) {
        const Json body = body_of(build_provider_request(gemini_config(), "", c.items, {}));
        // Only the contents member is compared here, and as parsed Json, so the expected texts may
        // list members in any order.
        EXPECT_EQ(body.at("contents"), json_of(c.contents)) << c.name;
    }
}

TEST(provider_gemini_request, address_names_the_bare_model) {
    // Spaces and tabs around the model are trimmed before leading "models/" prefixes are removed,
    // however often they repeat, and the path then gets exactly one back. For example "
    // models/gemini-x" becomes "gemini-x" and ends up as "/models/gemini-x". The base address
    // loses its outer spaces and both trailing slashes, which would otherwise leave empty path
    // segments.
    const std::string expected =
        "http://127.0.0.1:9/v1beta/models/gemini-x:streamGenerateContent?alt=sse";
    for (std::string model : {"gemini-x", " gemini-x\t", "models/gemini-x",
                              "models/models/gemini-x", " models/gemini-x"})
        EXPECT_EQ(build_provider_request(gemini_config(model, " http://127.0.0.1:9/v1beta// "), "",
                                         {}, {})
                      .url,
                  expected)
            << model;
}

TEST(provider_gemini_request, a_body_without_tools_has_two_members) {
    const ProviderRequest request =
        build_provider_request(gemini_config("m", "http://127.0.0.1:9", "  key  "), "", {}, {});
    // contents and systemInstruction are present even when they hold nothing, whereas an empty
    // tool list adds no member at all. The fallback to an empty string turns a request without a
    // body into a plain mismatch.
    EXPECT_EQ(request.body.value_or(""),
              R"~({"contents":[],"systemInstruction":{"parts":[{"text":""}]}})~");
    // Fatal on purpose, because the next check indexes the third header.
    ASSERT_EQ(request.headers.size(), 3u);
    EXPECT_EQ(request.headers[2], Header("x-goog-api-key", "key"));
    // An empty key still yields the header with an empty value, so the header keeps its position.
    const ProviderRequest no_key =
        build_provider_request(gemini_config("m", "http://127.0.0.1:9", ""), "", {}, {});
    EXPECT_EQ(no_key.headers[2], Header("x-goog-api-key", ""));
}

TEST(provider_gemini_request, declarations_carry_the_rewritten_schema) {
    // The parameters come out as the string schema that an object without usable properties gets
    // in the table below. The ~ in the raw literals is needed because the text contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(provider::compact(provider::gemini_function_declaration(golden::tools()[0])),
              R"~({"description":"List the layers of the active map.","name":"list_layers",)~"
              R"~("parameters":{"description":"A JSON object (as JSON text)","type":"string"}})~");
}

TEST(provider_gemini_schema, rewrites_free_form_objects_and_drops_two_members) {
    struct Case {
        const char* name;
        const char* schema;
        const char* expected;
    };
    // An object schema whose properties are missing, empty or not an object becomes a string
    // schema, keeping only its description with " (as JSON text)" added. The stock description
    // steps in when there is none or it is not text; an empty one counts as present. Other schemas
    // lose $schema and additionalProperties, and the rewrite goes down into properties and items
    // but not into anyOf or lists. In the full object case, "a" turns into a string described as
    // "A (as JSON text)", "b" stays an integer, and required still names "a". Keywords and type
    // names match by exact case.
    const Case cases[] = {
        {"true stays", "true", "true"},
        {"a text stays", R"~("object")~", R"~("object")~"},
        {"a list is copied whole", R"~([{"type":"object"},{"$schema":"x"}])~",
         R"~([{"type":"object"},{"$schema":"x"}])~"},
        {"a bare object schema", R"~({"type":"object"})~",
         R"~({"description":"A JSON object (as JSON text)","type":"string"})~"},
        {"its description is kept, the rest dropped",
         R"~({"type":"object","description":"The command's parameters","required":["a"],"default":{}})~",
         R"~({"description":"The command's parameters (as JSON text)","type":"string"})~"},
        {"a description that is no text", R"~({"type":"object","description":5})~",
         R"~({"description":"A JSON object (as JSON text)","type":"string"})~"},
        {"an empty description", R"~({"type":"object","description":""})~",
         R"~({"description":" (as JSON text)","type":"string"})~"},
        {"empty properties", R"~({"properties":{},"type":"object"})~",
         R"~({"description":"A JSON object (as JSON text)","type":"string"})~"},
        {"properties that are no object", R"~({"properties":5,"type":"object"})~",
         R"~({"description":"A JSON object (as JSON text)","type":"string"})~"},
        {"a string schema keeps empty properties", R"~({"properties":{},"type":"string"})~",
         R"~({"properties":{},"type":"string"})~"},
        {"and gets them for properties of another kind", R"~({"properties":5,"type":"string"})~",
         R"~({"properties":{},"type":"string"})~"},
        {"a full object schema",
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":false,)~"
         R"~("required":["a"],"type":"object","properties":{"a":{"type":"object","description":"A"},)~"
         R"~("b":{"type":"integer"}}})~",
         R"~({"properties":{"a":{"description":"A (as JSON text)","type":"string"},)~"
         R"~("b":{"type":"integer"}},"required":["a"],"type":"object"})~"},
        {"items are rewritten", R"~({"items":{"type":"object"},"type":"array"})~",
         R"~({"items":{"description":"A JSON object (as JSON text)","type":"string"},"type":"array"})~"},
        {"items of any kind go through the rewrite",
         R"~({"items":[{"type":"object"}],"type":"array"})~",
         R"~({"items":[{"type":"object"}],"type":"array"})~"},
        {"nested properties are rewritten",
         R"~({"type":"object","properties":{"p":{"type":"object","additionalProperties":true,)~"
         R"~("properties":{"q":{"type":"array","items":{"type":"object"}}}}}})~",
         R"~({"properties":{"p":{"properties":{"q":{"items":{"description":"A JSON object (as JSON text)",)~"
         R"~("type":"string"},"type":"array"}},"type":"object"}},"type":"object"})~"},
        {"anyOf is kept as it was",
         R"~({"type":"object","properties":{"a":{"type":"string"}},"anyOf":[{"type":"object"},)~"
         R"~({"type":"object","$schema":"x"}]})~",
         R"~({"anyOf":[{"type":"object"},{"$schema":"x","type":"object"}],)~"
         R"~("properties":{"a":{"type":"string"}},"type":"object"})~"},
        {"a type list is no object schema",
         R"~({"type":["object","null"],"$schema":"x","additionalProperties":false,"description":"d"})~",
         R"~({"description":"d","type":["object","null"]})~"},
        {"names differing in case are copied",
         R"~({"type":"string","AdditionalProperties":1,"$Schema":2,"ITEMS":{"type":"object"}})~",
         R"~({"$Schema":2,"AdditionalProperties":1,"ITEMS":{"type":"object"},"type":"string"})~"},
        {"a type of another case is no object schema", R"~({"type":"Object"})~",
         R"~({"type":"Object"})~"},
    };
    for (const Case& c : cases) {
        const Json schema = json_of(c.schema);
        // Kept for the second check, which shows that the rewrite returns a new value and leaves
        // its argument as it was.
        const Json before = schema;
        EXPECT_EQ(provider::gemini_schema(schema), json_of(c.expected)) << c.name;
        EXPECT_EQ(schema, before) << c.name;
    }
}

}  // namespace
}  // namespace orvella::assistant::gemini_request_tests
