/*
 * Checks how a provider's HTTP reply is turned into either a ModelReply or a ChatgptError. Small
 * builders make the JSON events and items, sse() joins events into a stream body, and read() wraps
 * a body in a TransportReply and hands it to parse_responses_reply. read_ok() and read_error()
 * then unwrap the side of the result that a test expects and record a failure for the other side.
 * The tests cover item order, tool calls, refusals and cut-off replies, errors, and whole JSON
 * bodies that arrive without a stream.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "assistant/provider/reply.hpp"

namespace orvella::assistant::responses_reply_tests {
namespace {

using Json = nlohmann::json;

// Expected when a stream has no final event that carries a response, even if finished items came
// before the end.
constexpr std::string_view kEndedEarly = "the stream ended before the reply was complete";
// Expected when the status is not completed and the response gives no reason for it.
constexpr std::string_view kNotCompleted =
    "The reply stopped before completion; no actions were run.";

// Names each event "x", so a test passes only if the reader takes the event type from the JSON
// data and not from the event line. dump() without an indent writes no line breaks, which keeps
// each event on a single data line.
std::string sse(const std::vector<Json>& events) {
    std::string body;
    for (const Json& event : events) body += "event: x\ndata: " + event.dump() + "\n\n";
    return body;
}

// The fixed request id header lets a test check that an error carries the id of the reply it came
// from.
ReadResult read(std::string body, std::uint16_t status = 200) {
    TransportReply reply;
    reply.status = status;
    reply.headers = {{"x-request-id", "req-7"}};
    reply.body = std::move(body);
    return provider::parse_responses_reply(reply);
}

// Uses ADD_FAILURE because the fatal ASSERT macros need a function that returns void. After a
// failure the caller goes on with an empty reply, so its later checks may fail as well.
ModelReply read_ok(std::string body) {
    ReadResult result = read(std::move(body));
    if (auto* error = std::get_if<ChatgptError>(&result)) {
        ADD_FAILURE() << error->fmt();
        return {};
    }
    return std::get<ModelReply>(std::move(result));
}

// Takes a status because a body sent with an HTTP error status is read differently from one sent
// with 200.
ChatgptError read_error(std::string body, std::uint16_t status = 200) {
    ReadResult result = read(std::move(body), status);
    if (auto* error = std::get_if<ChatgptError>(&result)) return *error;
    ADD_FAILURE() << "read as a reply";
    return {};
}

// A null index leaves output_index out of the event altogether, which is how a test asks for an
// item without a position.
Json done(Json item, Json index) {
    Json event = {{"type", "response.output_item.done"}, {"item", std::move(item)}};
    if (!index.is_null()) event["output_index"] = std::move(index);
    return event;
}

// With the default empty output the reader has to fall back on the items gathered from earlier
// events; a filled output replaces them.
Json completed(Json output = Json::array()) {
    Json response = {{"status", "completed"}, {"output", std::move(output)}};
    return {{"type", "response.completed"}, {"response", std::move(response)}};
}

Json incomplete(std::string_view reason, Json output) {
    return {{"type", "response.incomplete"},
            {"response",
             {{"status", "incomplete"},
              {"incomplete_details", {{"reason", reason}}},
              {"output", std::move(output)}}}};
}

// The extra pair of braces around the part makes content an array holding one object instead of a
// plain object.
Json message(std::string_view text) {
    return {{"type", "message"},
            {"role", "assistant"},
            {"content", {{{"type", "output_text"}, {"text", text}}}}};
}

Json refusal_message(std::string_view why) {
    return {{"type", "message"}, {"content", {{{"type", "refusal"}, {"refusal", why}}}}};
}

// The default for arguments is the two-character text {}, not an empty object, because arguments
// normally arrive as JSON inside a string.
Json call(std::string_view id, std::string_view name, Json arguments = "{}") {
    return {{"type", "function_call"},
            {"call_id", id},
            {"name", name},
            {"arguments", std::move(arguments)}};
}

// Has neither text nor a call, so it shows whether an item of another type is kept or dropped, and
// it shifts the positions of the items after it.
const Json kReasoning = {{"type", "reasoning"}, {"encrypted_content", "gAAAA"}};

TEST(provider_responses_reply,
     gathered_items_come_in_output_order_unless_the_response_lists_its_own) {
    // Arrival order is the reverse of output order here, so joining the texts as they came would
    // give "BA".
    const std::vector<Json> gathered = {done(message("B"), 1), done(message("A"), 0)};
    std::vector<Json> events = gathered;
    events.push_back(completed());
    const ModelReply ordered = read_ok(sse(events));
    EXPECT_EQ(ordered.text, "AB");
    EXPECT_EQ(ordered.content, Json::array({message("A"), message("B")}));

    // Two items were gathered but the response lists three of its own. The result is "xyz" and not
    // a mix, so a filled output replaces the gathered items.
    events = gathered;
    events.push_back(completed(Json::array({message("x"), message("y"), message("z")})));
    const ModelReply own = read_ok(sse(events));
    EXPECT_EQ(own.text, "xyz");
    EXPECT_EQ(own.content.size(), 3u);

    // Without an index an item takes the count gathered so far; equal
    // indexes keep their arrival order.
    const ModelReply stable =
        read_ok(sse({done(message("a"), nullptr), done(message("c"), 2), done(message("b"), 1),
                     done(message("B"), 1), done(message("d"), -3), completed()}));
    // The negative index of d counts as no index, so d takes 4, the number of items before it. The
    // sort keys are a 0, c 2, b 1, B 1 and d 4, which gives a, b, B, c, d.
    EXPECT_EQ(stable.text, "abBcd");
}

// Puts one odd call at a time through a completed response and compares the parsed call as a
// whole.
TEST(provider_responses_reply, function_calls_read_ids_names_and_arguments) {
    struct Case {
        std::string_view name;
        Json item;
        ToolCall call;
    };
    Json no_id = {{"type", "function_call"}, {"name", "run"}, {"arguments", "{}"}};
    Json no_arguments = {{"type", "function_call"}, {"call_id", "c"}, {"name", "run"}};
    // The namespace is dropped only together with its point, so "orvella" and "orvellax" stay as
    // they are. Argument text that does not parse is kept under _unparsed, so nothing the model
    // wrote is lost. Missing arguments become an empty object, while null and other values that
    // are not text pass through unchanged.
    const Case cases[] = {
        {"namespace prefix dropped",
         call("c", "orvella.list_layers"),
         {"c", "list_layers", Json::object()}},
        {"bare namespace kept", call("c", "orvella"), {"c", "orvella", Json::object()}},
        {"prefix without point kept", call("c", "orvellax"), {"c", "orvellax", Json::object()}},
        {"object text parsed",
         call("c", "run", R"({"layer":"r"})"),
         {"c", "run", {{"layer", "r"}}}},
        {"text that is not JSON",
         call("c", "run", "{oops"),
         {"c", "run", {{"_unparsed", "{oops"}}}},
        {"missing arguments", no_arguments, {"c", "run", Json::object()}},
        {"null arguments", call("c", "run", nullptr), {"c", "run", nullptr}},
        {"object arguments copied", call("c", "run", Json{{"a", 1}}), {"c", "run", {{"a", 1}}}},
        {"no call id", no_id, {"call_2", "run", Json::object()}},
        {"name that is not a text",
         {{"type", "function_call"}, {"call_id", "c"}, {"name", 5}, {"arguments", 1}},
         {"c", "", 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call sits third, after the reasoning and the message. Its position in the output, 2,
        // is what the made-up id "call_2" is built from, not the number of calls.
        const ModelReply reply =
            read_ok(sse({completed(Json::array({kReasoning, message("t"), c.item}))}));
        ASSERT_EQ(reply.tool_calls.size(), 1u);
        EXPECT_EQ(reply.tool_calls[0], c.call);
        // A made-up id must also be written into the stored item; otherwise the call and the
        // content kept beside it would name different ids.
        EXPECT_EQ(reply.content[2]["call_id"], c.call.id);
    }
}

// Texts are joined with nothing between them, so the space in "Hello, world." comes from the first
// message. The item of another type adds no text but keeps its place in the content.
TEST(provider_responses_reply, messages_join_their_texts_and_keep_other_items) {
    const Json other = {{"type", "web_search_call"}, {"status", "completed"}};
    const ModelReply reply = read_ok(sse(
        {done(message("Hello, "), 0), done(other, 1), done(message("world."), 2), completed()}));
    EXPECT_EQ(reply.text, "Hello, world.");
    EXPECT_FALSE(reply.notice.has_value());
    EXPECT_FALSE(reply.error.has_value());
    EXPECT_EQ(reply.content, Json::array({message("Hello, "), other, message("world.")}));
}

TEST(provider_responses_reply, refusal_or_incompletion_runs_nothing) {
    const Json output = Json::array({kReasoning, refusal_message("unsafe"), call("c1", "run")});
    const Json incomplete_output = Json::array({kReasoning, message("part"), call("c1", "run")});
    // The event type still says completed while the status inside says in_progress, so this case
    // shows that the status decides.
    Json not_completed = completed(incomplete_output);
    not_completed["response"]["status"] = "in_progress";
    struct Case {
        std::string_view name;
        Json final_event;
        std::string notice;
        Json content;
    };
    // In these cases only the message items stay in the content; the reasoning and the call are
    // dropped. A refusal made of spaces gives the sentence without a colon or reason, a reason
    // with no wording of its own is shown in brackets, and a refusal is reported ahead of the
    // length limit.
    const Case cases[] = {
        {"refusal beside a call", completed(output), "The model declined this request: unsafe",
         Json::array({refusal_message("unsafe")})},
        {"blank refusal", completed(Json::array({refusal_message("  "), call("c1", "run")})),
         "The model declined this request.", Json::array({refusal_message("  ")})},
        {"length limit", incomplete("max_output_tokens", incomplete_output),
         "The reply reached its length limit.", Json::array({message("part")})},
        {"content filter", incomplete("content_filter", incomplete_output),
         "The provider's content filter stopped the reply.", Json::array({message("part")})},
        {"other reason", incomplete("tired", incomplete_output), "The reply stopped early (tired).",
         Json::array({message("part")})},
        {"status other than completed", not_completed, std::string(kNotCompleted),
         Json::array({message("part")})},
        {"refusal wins over the reason", incomplete("max_output_tokens", output),
         "The model declined this request: unsafe", Json::array({refusal_message("unsafe")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelReply reply = read_ok(sse({c.final_event}));
        // The reply still counts as read, with a notice for the user, but it must hold no calls,
        // or half-finished work could be run.
        EXPECT_TRUE(reply.tool_calls.empty());
        ASSERT_TRUE(reply.notice.has_value());
        EXPECT_EQ(reply.notice->render(), c.notice);
        EXPECT_EQ(reply.content, c.content);
        EXPECT_FALSE(reply.error.has_value());
    }
}

TEST(provider_responses_reply, completed_status_decides_and_a_missing_status_counts_as_completed) {
    Json no_status = completed(Json::array({call("c1", "run")}));
    no_status["response"].erase("status");
    EXPECT_EQ(read_ok(sse({no_status})).tool_calls.size(), 1u);
    // Starts from the same single call, so the status text is the only difference between the
    // reply that keeps it and the one that drops it. The content ends up empty because the call
    // was the only item.
    Json failed_status = no_status;
    failed_status["response"]["status"] = "failed";
    const ModelReply not_completed = read_ok(sse({failed_status}));
    EXPECT_TRUE(not_completed.tool_calls.empty());
    EXPECT_EQ(not_completed.content, Json::array());
}

// Text that had already arrived is kept, and the error travels in the reply instead of replacing
// it. Its status and request id come from the HTTP reply, not from the JSON.
TEST(provider_responses_reply, an_unfinished_response_carries_its_error_beside_the_reply) {
    Json event = incomplete("server", Json::array({message("so far")}));
    event["response"]["error"] = {{"code", "server_error"}, {"message", "boom"}};
    const ModelReply reply = read_ok(sse({event}));
    EXPECT_EQ(reply.text, "so far");
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->code, "server_error");
    EXPECT_EQ(reply.error->message, "boom");
    EXPECT_EQ(reply.error->status, 200);
    EXPECT_EQ(reply.error->request_id, "req-7");
}

// Feeds the same three items once as a stream and once as a single JSON body, and expects equal
// replies. The ids are there to show that they are removed on both paths.
TEST(provider_responses_reply, a_stream_and_its_whole_twin_give_the_same_reply) {
    Json reasoning = kReasoning;
    reasoning["id"] = "rs_1";
    Json text = message("Done.");
    text["id"] = "msg_1";
    Json fc = call("c1", "orvella.run", R"({"x":1})");
    fc["id"] = "fc_1";
    for (const std::string_view status : {"completed", "incomplete"}) {
        SCOPED_TRACE(status);
        const Json output = Json::array({reasoning, text, fc});
        Json whole = {{"id", "resp_1"}, {"status", status}, {"output", output}};
        const std::string final_type =
            status == "completed" ? "response.completed" : "response.incomplete";
        // The final event lists no output, so the streamed reply can match its twin only through
        // the gathered items. The created and delta events must add nothing, or the text would
        // hold "Do" twice.
        const std::string stream = sse({
            {{"type", "response.created"}, {"response", {{"status", "in_progress"}}}},
            {{"type", "response.output_text.delta"}, {"delta", "Do"}},
            done(reasoning, 0),
            done(text, 1),
            done(fc, 2),
            {{"type", final_type}, {"response", {{"status", status}, {"output", Json::array()}}}},
        });
        const ModelReply streamed = read_ok(stream);
        // The leading spaces and line break check that a whole body is still recognised when it
        // does not begin with the brace.
        const ModelReply whole_reply = read_ok("  \n" + whole.dump());
        EXPECT_EQ(streamed, whole_reply);
        for (const Json& item : streamed.content) EXPECT_FALSE(item.contains("id"));
        EXPECT_EQ(streamed.tool_calls.size(), status == "completed" ? 1u : 0u);
    }
}

TEST(provider_responses_reply, failures_are_errors_and_never_partial_replies) {
    struct Case {
        std::string_view name;
        std::string body;
        std::uint16_t status;
        std::string message;
        std::optional<std::string> code;
    };
    // Comes to 606 characters, so the expected message, its first 500, shows that a long body is
    // cut.
    const std::string html = "<html>" + std::string(600, 'x');
    // A stream that breaks off gives an error even after two finished items, because acting on
    // part of a reply could run a call too early. An error event also wins over a completed event
    // that follows it.
    const Case cases[] = {
        {"stream stops after items", sse({done(message("a"), 0), done(call("c", "run"), 1)}), 200,
         std::string(kEndedEarly), std::nullopt},
        {"final event without a response", sse({{{"type", "response.completed"}}}), 200,
         std::string(kEndedEarly), std::nullopt},
        {"error event after two items",
         sse({done(message("a"), 0),
              done(message("b"), 1),
              {{"type", "error"},
               {"error", {{"code", "rate_limit_exceeded"}, {"message", "slow"}}}},
              completed()}),
         200, "slow", "rate_limit_exceeded"},
        {"failed response",
         sse({{{"type", "response.failed"},
               {"response", {{"error", {{"code", "server_error"}, {"message", "down"}}}}}}}),
         200, "down", "server_error"},
        {"empty body", "", 200, "the provider sent something that isn't JSON: ", std::nullopt},
        {"brace body that is not JSON", "{nope", 200,
         "the provider sent something that isn't JSON: {nope", std::nullopt},
        {"429 that is not JSON", html, 429, html.substr(0, 500), std::nullopt},
        {"500 with an error object", R"({"error":{"code":"server_error","message":"m"}})", 500, "m",
         "server_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatgptError error = read_error(c.body, c.status);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.code, c.code);
    }
}

TEST(provider_responses_reply, whole_body_status_chooses_completed_or_incomplete) {
    const Json output = Json::array({message("hi"), call("c1", "run")});
    const ModelReply done_reply = read_ok(Json{{"status", "completed"}, {"output", output}}.dump());
    EXPECT_EQ(done_reply.text, "hi");
    EXPECT_EQ(done_reply.tool_calls.size(), 1u);
    EXPECT_FALSE(done_reply.notice.has_value());

    // There is no final event here, so the status of the body alone chooses the path. Without
    // incomplete_details the general notice is used, and the call is dropped.
    const ModelReply cut = read_ok(Json{{"status", "incomplete"}, {"output", output}}.dump());
    EXPECT_TRUE(cut.tool_calls.empty());
    ASSERT_TRUE(cut.notice.has_value());
    EXPECT_EQ(cut.notice->render(), kNotCompleted);
    EXPECT_EQ(cut.content, Json::array({message("hi")}));
}

TEST(provider_responses_reply, invalid_utf8_is_read_with_replacement_characters) {
    std::string body = sse({completed(Json::array({message("AB")}))});
    // The bad byte is put in after the JSON is written, because dump() throws on text that is not
    // valid UTF-8. The lone byte 0xFF must come back as U+FFFD, the three bytes EF BF BD, with the
    // A before it intact.
    body.replace(body.find("AB"), 2, "A\xff");
    EXPECT_EQ(read_ok(body).text, "A\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvella::assistant::responses_reply_tests
