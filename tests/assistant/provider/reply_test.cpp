// Reading one provider reply by its wire kind: whole bodies and streams,
// errors inside streams, unfinished streams, and the error completed with
// what only the exchange knows.
#include "assistant/provider/reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "assistant/provider/errors.hpp"
#include "assistant/provider/transport.hpp"
#include "reply_json.hpp"

namespace orvella::assistant {
namespace {

using tests::json_of;
using tests::sse_body;

// Without a headers argument the reply has no headers at all, so a test that expects a request id
// has to pass one.
TransportReply reply_with(std::uint16_t status, std::string body,
                          std::vector<Header> headers = {}) {
    TransportReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// Takes the error out of a read that should have failed. If the reply was read after all,
// ADD_FAILURE records it without stopping the test, and the default error returned lets the
// caller's comparison still run.
ChatgptError error_of(const ReadResult& result) {
    if (const auto* e = std::get_if<ChatgptError>(&result)) return *e;
    ADD_FAILURE() << "the reply was read";
    return {};
}

// The mirror of error_of for reads that should succeed. On failure it logs the error's message,
// then returns an empty reply, so a caller that goes on to index into tool_calls must check the
// size first. The std::get throws if the result holds neither of the two types.
ModelReply model_of(const ReadResult& result) {
    if (const auto* m = std::get_if<ModelReply>(&result)) return *m;
    ADD_FAILURE() << "read failed: " << std::get<ChatgptError>(result).message;
    return {};
}

// The error expected for a stream that broke off: the fixed message and code, plus the reply's own
// status, which can well be 200. The request id stays unset, and a test that sends an id header
// adds it to the expectation itself.
ChatgptError incomplete(std::uint16_t status) {
    ChatgptError e = ChatgptError::from_message(std::string(provider::kIncompleteStream));
    e.code = std::string(provider::kIncompleteStreamCode);
    e.status = status;
    return e;
}

// The opening delta: it carries the role and "Hel" but no finish_reason, so a stream made of it
// alone is still open.
constexpr std::string_view kHello =
    R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})";
// Completes "Hel" to "Hello" and ends the stream through its finish_reason.
constexpr std::string_view kHelloEnd =
    R"({"choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})";
// The same text as kHelloEnd without the finish_reason, for streams that have to stay unfinished.
constexpr std::string_view kHelloMore = R"({"choices":[{"index":0,"delta":{"content":"lo"}}]})";

// Either of two signs ends a chat stream: a [DONE] line in the raw body, or a finish_reason in a
// parsed event. Each table keeps the other sign out, so it tests one of them alone.
TEST(provider_reply, chat_stream_finished_test) {
    // With no parsed events, only the raw text can decide.
    const std::vector<nlohmann::json> none;
    // The marker must fill its line. White space after "data:" and after the marker is ignored,
    // and neither a closing newline nor a place at the end of the body is needed. A space before
    // "data:", other letter case or words after the marker make it an ordinary line.
    const std::pair<const char*, bool> bodies[] = {
        {"data: {}\n\ndata: [DONE]\r\n", true},
        {"data: [DONE]\n\n", true},
        {"data:[DONE]", true},
        {"data:   [DONE]  \r\n", true},
        {"event: x\ndata: [DONE]\nmore", true},
        {"data: [DONE] now\n", false},
        {" data: [DONE]\n", false},
        {"Data: [DONE]\n", false},
        {"data: [done]\n", false},
        {"data: {\"choices\":[]}\n\n", false},
        {"", false},
    };
    for (const auto& [body, finished] : bodies)
        EXPECT_EQ(provider::chat_stream_finished(body, none), finished) << body;

    // A finish_reason counts when it is not null and sits in an element of a "choices" array, and
    // the second element is as good as the first. Outside that array, or with "choices" given as
    // an object, it is ignored.
    const std::pair<const char*, bool> events[] = {
        {R"({"choices":[{"finish_reason":"stop"}]})", true},
        {R"({"choices":[{"delta":{}},{"finish_reason":"length"}]})", true},
        {R"({"choices":[{"finish_reason":null}]})", false},
        {R"({"choices":{"finish_reason":"stop"}})", false},
        {R"({"finish_reason":"stop"})", false},
        {R"([{"finish_reason":"stop"}])", false},
    };
    for (const auto& [event, finished] : events) {
        // The event under test comes second, after one with empty choices, so a check that looked
        // at the first event alone would fail here. The body "data: x" holds no marker.
        const std::vector<nlohmann::json> list = {json_of(R"({"choices":[]})"), json_of(event)};
        EXPECT_EQ(provider::chat_stream_finished("data: x\n\n", list), finished) << event;
    }
}

// These two wire kinds are judged by their parsed events alone; the functions take no raw body. As
// in the chat test, the event that matters is placed second.
TEST(provider_reply, anthropic_and_gemini_finished_tests) {
    // Either message_stop or a message_delta with a stop_reason that is not null is enough. A null
    // stop_reason leaves the stream open, and type names are matched with their exact case.
    const std::pair<const char*, bool> anthropic[] = {
        {R"({"type":"message_stop"})", true},
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", true},
        {R"({"type":"message_delta","delta":{"stop_reason":null}})", false},
        {R"({"type":"content_block_delta","delta":{"text":"x"}})", false},
        {R"({"type":"MESSAGE_STOP"})", false},
    };
    for (const auto& [event, finished] : anthropic) {
        const std::vector<nlohmann::json> list = {json_of(R"({"type":"message_start"})"),
                                                  json_of(event)};
        EXPECT_EQ(provider::anthropic_stream_finished(list), finished) << event;
    }
    // The finishReason must be inside a candidate and not null. It may be in a later candidate, as
    // in the MAX_TOKENS case, but at the top level of the event it does not count.
    const std::pair<const char*, bool> gemini[] = {
        {R"({"candidates":[{"finishReason":"STOP"}]})", true},
        {R"({"candidates":[{"content":{}},{"finishReason":"MAX_TOKENS"}]})", true},
        {R"({"candidates":[{"finishReason":null}]})", false},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})", false},
        {R"({"finishReason":"STOP"})", false},
    };
    for (const auto& [event, finished] : gemini) {
        const std::vector<nlohmann::json> list = {json_of(R"({"candidates":[]})"), json_of(event)};
        EXPECT_EQ(provider::gemini_stream_finished(list), finished) << event;
    }
}

// The deltas "Hel" and "lo" are joined to "Hello", and the message kept in content is put together
// from the same deltas. It holds just role and content; stream fields such as index and
// finish_reason must not leak into it.
TEST(provider_reply, a_finished_chat_stream_is_read_like_its_whole_twin) {
    const std::string body = sse_body({kHello, kHelloEnd}) + "data: [DONE]\r\n";
    const auto model = model_of(provider::parse_reply(WireKind::Chat, reply_with(200, body)));
    EXPECT_EQ(model.text, "Hello");
    EXPECT_FALSE(model.notice);
    EXPECT_EQ(model.content, json_of(R"({"content":"Hello","role":"assistant"})"));
}

// The arguments of a streamed call arrive as pieces of text that belong together by the call's
// index. For index 0, {"lay and er":"roads"} join to {"layer":"roads"}, and neither piece is valid
// JSON alone, so parsing has to wait for the join. Index 1 opens a second call.
TEST(provider_reply, streamed_tool_calls_and_their_whole_twin_give_the_same_reply) {
    const std::string stream =
        sse_body(
            {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Looking"}}]})",
             R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"read_features","arguments":"{\"lay"}}]}}]})",
             R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"er\":\"roads\"}"}}]}}]})",
             R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"list_layers","arguments":"{}"}}]}}]})",
             R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"}) +
        "data: [DONE]\n\n";
    // This body also has an id, an object name and a null refusal, none of which the stream sends.
    // They must make no difference when the two replies are compared.
    const std::string whole =
        R"({"id":"x","object":"chat.completion","choices":[{"index":0,"finish_reason":"tool_calls",
        "message":{"role":"assistant","content":"Looking","refusal":null,"tool_calls":[
          {"id":"call_a","type":"function","function":{"name":"read_features","arguments":"{\"layer\":\"roads\"}"}},
          {"id":"call_b","type":"function","function":{"name":"list_layers","arguments":"{}"}}]}}]})";
    const auto streamed = model_of(provider::parse_reply(WireKind::Chat, reply_with(200, stream)));
    const auto unstreamed = model_of(provider::parse_reply(WireKind::Chat, reply_with(200, whole)));
    EXPECT_EQ(streamed, unstreamed);
    // ASSERT rather than EXPECT, because the lines below index the vector and would read past its
    // end if a call were missing.
    ASSERT_EQ(streamed.tool_calls.size(), 2u);
    EXPECT_EQ(streamed.tool_calls[0],
              (ToolCall{"call_a", "read_features", json_of(R"({"layer":"roads"})")}));
    EXPECT_EQ(streamed.tool_calls[1],
              (ToolCall{"call_b", "list_layers", nlohmann::json::object()}));
}

// A stream without its finishing sign yields an error and no partial reply, even with status 200
// and readable events. Otherwise half an answer, or a call the model had not finished, could be
// acted on.
TEST(provider_reply, a_stream_cut_before_its_finish_runs_nothing) {
    const std::vector<Header> headers = {{"x-request-id", "req-1"}};
    // The call looks complete, since its arguments are the valid text {}, but neither a
    // finish_reason nor [DONE] follows. The reader cannot know that nothing more was to come, so
    // the call must not be handed out.
    const std::string cut_calls = sse_body(
        {kHello,
         R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"run","arguments":"{}"}}]}}]})"});
    struct Case {
        WireKind wire;
        std::string body;
    };
    const Case cases[] = {
        {WireKind::Chat, cut_calls},
        {WireKind::Chat, sse_body({kHello, kHelloMore})},
        {WireKind::Anthropic, sse_body({R"({"type":"message_start"})",
                                        R"({"type":"content_block_delta","delta":{"text":"x"}})"})},
        {WireKind::Gemini, sse_body({R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})"})},
    };
    for (const auto& c : cases) {
        // For a cut stream parse_reply itself fills in the status and the request id; read_reply
        // is not needed for that.
        ChatgptError expected = incomplete(200);
        expected.request_id = "req-1";
        EXPECT_EQ(error_of(provider::parse_reply(c.wire, reply_with(200, c.body, headers))),
                  expected)
            << c.body;
    }
}

// One error event fails the whole reply, whatever was streamed before it and although [DONE]
// follows. The event with a null error is passed over, "overloaded" is the first real error and
// wins, and "second" is ignored. The error has no code of its own, so its type, server_error,
// becomes the code.
TEST(provider_reply, an_error_event_after_two_good_ones_fails_the_reply) {
    const std::string body =
        sse_body({kHello, kHelloMore, R"({"choices":[],"error":null})",
                  R"({"error":{"message":"overloaded","type":"server_error","param":"model"}})",
                  R"({"error":{"message":"second"}})"}) +
        "data: [DONE]\n\n";
    ChatgptError expected = ChatgptError::from_message("overloaded");
    expected.code = "server_error";
    expected.param = "model";
    expected.status = 200;
    EXPECT_EQ(error_of(provider::parse_reply(WireKind::Chat, reply_with(200, body))), expected);
    // The same through the exchange's reader, with another 2xx status.
    expected.status = 201;
    // The status is the reply's own and no constant, which is why 201 is expected here.
    EXPECT_EQ(error_of(transport::read_reply(WireKind::Chat, reply_with(201, body))), expected);
}

// The finish_reason in this single event ends the stream, so no [DONE] line is needed for it to be
// read.
TEST(provider_reply, an_event_whose_error_is_null_is_no_error) {
    const std::string body = sse_body(
        {R"({"error":null,"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]})"});
    EXPECT_EQ(model_of(provider::parse_reply(WireKind::Chat, reply_with(200, body))).text, "ok");
}

// An error body is recognised whatever the status, so a 200 with an error object still fails.
// Errors found this way already carry the status and the request id when parse_reply returns them.
TEST(provider_reply, failed_replies_carry_what_the_server_said) {
    struct Case {
        std::uint16_t status;
        const char* body;
        std::optional<std::string> message;  // none: the unreadable-reply text
        std::optional<std::string> code;
        std::optional<std::string> param;
    };
    // The code is the first string among code, type and status: in the second case the number 5 is
    // skipped and the type is taken before the status "X", while the third case has just a status.
    // A param that is no string, like 3, is dropped. The message may also be a plain string under
    // "error" or sit under "detail". Well-formed choices under status 500 are not read as an
    // answer.
    const Case cases[] = {
        {200, R"({"error":{"code":"context_length_exceeded","message":"too long"}})", "too long",
         "context_length_exceeded", std::nullopt},
        {200,
         R"({"error":{"code":5,"type":"invalid_request_error","status":"X","message":"m","param":"tools"}})",
         "m", "invalid_request_error", "tools"},
        {429, R"({"error":{"status":"RESOURCE_EXHAUSTED","message":"slow down","param":3}})",
         "slow down", "RESOURCE_EXHAUSTED", std::nullopt},
        {400, R"({"error":"plain"})", "plain", std::nullopt, std::nullopt},
        {403, R"({"detail":{"message":"denied"}})", "denied", std::nullopt, std::nullopt},
        {500, R"({"choices":[{"message":{"content":"x"}}]})", std::nullopt, std::nullopt,
         std::nullopt},
        {302, R"([])", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The id comes under the name "request-id" here, while other tests use "x-request-id";
        // both are accepted.
        const auto reply = reply_with(c.status, c.body, {{"request-id", "r9"}});
        // Where the server gave no message, the expected text comes from unreadable_reply, the
        // function under which the reader words this case, so the test does not repeat the
        // wording.
        ChatgptError expected =
            ChatgptError::from_message(c.message.value_or(provider::unreadable_reply(reply)));
        expected.code = c.code;
        expected.param = c.param;
        expected.status = c.status;
        expected.request_id = "r9";
        // Chat and Gemini must give the same error for the same body, so the reading of errors may
        // not depend on the wire kind.
        EXPECT_EQ(error_of(provider::parse_reply(WireKind::Chat, reply)), expected) << c.body;
        EXPECT_EQ(error_of(provider::parse_reply(WireKind::Gemini, reply)), expected) << c.body;
    }
}

// Text that is no JSON, JSON that breaks off, an empty body and streams without one readable event
// all end here. The expected error has neither status nor request id although the reply has both,
// because at this stage only the message is set.
TEST(provider_reply, unreadable_bodies_give_only_the_unreadable_text) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {404, "Not Found: no such model"},
        {200, "{\"choices\":"},
        {200, "  [1,"},
        {200, "data: [DONE]\n\n"},
        {200, ""},
        {502, "data: not json\n\n"},
    };
    for (const auto& [status, body] : cases) {
        const auto reply = reply_with(status, body, {{"x-request-id", "r"}});
        EXPECT_EQ(error_of(provider::parse_reply(WireKind::Chat, reply)),
                  ChatgptError::from_message(provider::unreadable_reply(reply)))
            << body;
    }
    // The exchange's reader adds the status and drops the repeated prefix.
    const auto not_found = error_of(
        transport::read_reply(WireKind::Chat, reply_with(404, "Not Found: no such model")));
    EXPECT_EQ(not_found.message, "Not Found: no such model");
    EXPECT_EQ(not_found.status, 404);
}

// Space, carriage return, newline and tab are all skipped before the first character decides
// between document and stream. Taken for a stream, " \r\n\t[1]" would give a different message
// from the chat reader's.
TEST(provider_reply, leading_white_space_then_a_bracket_is_a_whole_document) {
    // An array is a whole document that the chat reader refuses.
    EXPECT_EQ(error_of(provider::parse_reply(WireKind::Chat, reply_with(200, " \r\n\t[1]"))),
              ChatgptError::from_message("the reply has no choices"));
    // This document has no finish_reason and is still read; the finishing sign is demanded of
    // streams only.
    const auto model = model_of(provider::parse_reply(
        WireKind::Chat, reply_with(200, "\n  {\"choices\":[{\"message\":{\"content\":\"hi\"}}]}")));
    EXPECT_EQ(model.text, "hi");
}

// Every body here must come out as the text "hi", whichever wire kind and form it has.
TEST(provider_reply, each_wire_kind_reads_its_own_whole_and_streamed_replies) {
    struct Case {
        WireKind wire;
        std::string body;
    };
    // The Anthropic stream ends with a stop_reason and no message_stop, which is enough. The
    // Gemini stream joins "h" and "i", while the whole Gemini body does without a finishReason.
    // Responses appears as a whole body only.
    const Case cases[] = {
        {WireKind::Anthropic,
         R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn"})"},
        {WireKind::Anthropic,
         sse_body(
             {R"({"type":"message_start","message":{"role":"assistant","content":[]}})",
              R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})",
              R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"})},
        {WireKind::Gemini, R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})"},
        {WireKind::Gemini,
         sse_body(
             {R"({"candidates":[{"content":{"role":"model","parts":[{"text":"h"}]}}]})",
              R"({"candidates":[{"content":{"parts":[{"text":"i"}]},"finishReason":"STOP"}]})"})},
        {WireKind::Responses,
         R"({"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"hi"}]}]})"},
    };
    for (const Case& c : cases) {
        // A failure inside model_of is reported at the helper's own line, so the trace is what
        // tells which body it was.
        SCOPED_TRACE(c.body);
        EXPECT_EQ(model_of(provider::parse_reply(c.wire, reply_with(200, c.body))).text, "hi");
    }
}

// When the JSON is fine but lacks what its wire kind needs, parse_reply returns the bare message.
// The first reply has an x-request-id header and the error still has no id; read_reply adds it, as
// the next test shows.
TEST(provider_reply, whole_reader_failures_carry_only_their_message) {
    EXPECT_EQ(error_of(provider::parse_reply(
                  WireKind::Chat, reply_with(200, R"({"choices":[]})", {{"x-request-id", "r"}}))),
              ChatgptError::from_message("the reply has no choices"));
    EXPECT_EQ(
        error_of(provider::parse_reply(WireKind::Anthropic, reply_with(200, R"({"content":{}})"))),
        ChatgptError::from_message("the reply has no content"));
}

// read_reply wraps parse_reply: it tidies the message and fills in the status and the request id
// where the reader left them out.
TEST(provider_reply, read_reply_completes_the_error) {
    struct Case {
        std::uint16_t status;
        const char* message;
        const char* expected;
    };
    // The prefix "HTTP 400: " is removed only if its number is the reply's status and its case
    // matches, so it stays under status 500 and in lower case. Just the prefix goes: "HTTP 400:
    // spaced " keeps its second space and gives " spaced ". Without the space after the colon the
    // message stays whole.
    const Case cases[] = {
        {400, "HTTP 400: bad model", "bad model"},
        {500, "HTTP 400: bad model", "HTTP 400: bad model"},
        {400, "http 400: bad model", "http 400: bad model"},
        {400, "HTTP 400:  spaced ", " spaced "},
        {400, "HTTP 400:", "HTTP 400:"},
    };
    for (const auto& c : cases) {
        const nlohmann::json body = {{"error", {{"message", c.message}}}};
        // With both id headers present, x-request-id wins although it is listed second, so the
        // choice goes by name and not by position.
        const auto reply =
            reply_with(c.status, body.dump(), {{"request-id", "late"}, {"x-request-id", "first"}});
        const auto e = error_of(transport::read_reply(WireKind::Chat, reply));
        EXPECT_EQ(e.message, c.expected) << c.message;
        EXPECT_EQ(e.status, c.status) << c.message;
        EXPECT_EQ(e.request_id, "first") << c.message;
    }
    // A reader error without a request id gets the reply's; one without any
    // header has none.
    const auto whole_failure = error_of(transport::read_reply(
        WireKind::Chat, reply_with(200, R"({"choices":[]})", {{"openai-request-id", "o1"}})));
    EXPECT_EQ(whole_failure.request_id, "o1");
    EXPECT_EQ(whole_failure.status, 200);
    EXPECT_FALSE(error_of(transport::read_reply(WireKind::Chat, reply_with(200, "{}"))).request_id);
    // A reply that reads is returned unchanged.
    const std::string whole = R"({"choices":[{"message":{"content":"same"}}]})";
    // Only the left side has an id header, so the comparison also shows that the header leaves no
    // trace in a reply that was read.
    EXPECT_EQ(model_of(transport::read_reply(WireKind::Chat,
                                             reply_with(200, whole, {{"x-request-id", "r"}}))),
              model_of(provider::parse_reply(WireKind::Chat, reply_with(200, whole))));
}

}  // namespace
}  // namespace orvella::assistant
