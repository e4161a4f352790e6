// Folding an Anthropic Messages stream back into its whole reply, and reading
// such streams through the reply reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/provider/reply.hpp"
#include "base/json.hpp"
#include "reply_json.hpp"
#include "stream_reads.hpp"

namespace orvella::assistant::anthropic_stream_tests {
namespace {

using Json = nlohmann::json;
using tests::json_of;
using tests::sse_body;

// Each event is parsed by itself and the whole list is folded in one call, so the order of the
// texts is the order of the stream; with an empty list the fold sees no event.
Json fold(std::initializer_list<std::string_view> events) {
    std::vector<Json> list;
    for (std::string_view e : events) list.push_back(json_of(e));
    return provider::fold_anthropic_stream(list);
}

// The head has an empty content array and a null stop_reason. The fold fills content from the
// blocks, while stop_reason stays null until a message_delta sets it.
constexpr std::string_view kStart =
    R"({"type":"message_start","message":{"id":"msg_1","role":"assistant","content":[],"stop_reason":null}})";

// The block text is pasted in as raw JSON, not quoted, so a row can pass a bare string such as
// "text" where an object belongs. The index is an int, so rows that need 0.5 or "0" as index spell
// out the event by hand.
std::string block_start(int index, std::string_view block) {
    return R"({"type":"content_block_start","index":)" + std::to_string(index) +
           R"(,"content_block":)" + std::string(block) + "}";
}

std::string delta(int index, std::string_view delta) {
    return R"({"type":"content_block_delta","index":)" + std::to_string(index) + R"(,"delta":)" +
           std::string(delta) + "}";
}

// A message_start sets the head, a content_block_start puts a block at its index, and deltas
// append to the block already there. The result is the head plus a content array of the started
// blocks in index order, with gaps closed: a lone block at index 2 comes out as the first element.
TEST(provider_anthropic_stream, folds_events_into_the_whole_message) {
    // Input fragments are joined before parsing: {"a" and : 1} give {"a":1}, while {"a": alone
    // does not parse and is kept as text under _unparsed. With no fragment text the start's
    // {"k":2} stays. A member that is not text counts as absent: text 5 plus "a", 7 and nothing
    // gives "a". An index must be a number with a whole value, so 0.0 reaches block 0 and adds
    // "!", while "0" and 0.5 are ignored. A second message_start discards the earlier head along
    // with its max_tokens.
    const stream_reads::FoldCase cases[] = {
        {"text deltas join",
         {std::string(kStart), block_start(0, R"({"type":"text","text":""})"),
          delta(0, R"({"type":"text_delta","text":"Hel"})"),
          delta(0, R"({"type":"text_delta","text":"lo"})")},
         R"({"id":"msg_1","role":"assistant","stop_reason":null,"content":[{"type":"text","text":"Hello"}]})"},
        {"tool input fragments are parsed once",
         {block_start(0, R"({"type":"tool_use","id":"t","name":"run","input":{}})"),
          delta(0, R"({"type":"input_json_delta","partial_json":"{\"a\""})"),
          delta(0, R"({"type":"input_json_delta","partial_json":": 1}"})")},
         R"({"content":[{"type":"tool_use","id":"t","name":"run","input":{"a":1}}]})"},
        {"cut-off input stays unparsed",
         {block_start(0, R"({"type":"tool_use","id":"t","name":"run","input":{}})"),
          delta(0, R"({"type":"input_json_delta","partial_json":"{\"a\":"})")},
         R"({"content":[{"type":"tool_use","id":"t","name":"run","input":{"_unparsed":"{\"a\":"}}]})"},
        {"input without fragments keeps the start's",
         {block_start(0, R"({"type":"tool_use","id":"t","name":"run","input":{"k":2}})"),
          delta(0, R"({"type":"input_json_delta"})")},
         R"({"content":[{"type":"tool_use","id":"t","name":"run","input":{"k":2}}]})"},
        {"thinking joins, the last signature wins",
         {block_start(0, R"({"type":"thinking","thinking":""})"),
          delta(0, R"({"type":"thinking_delta","thinking":"Let me "})"),
          delta(0, R"({"type":"thinking_delta","thinking":"think."})"),
          delta(0, R"({"type":"signature_delta","signature":"s1"})"),
          delta(0, R"({"type":"signature_delta","signature":"s2"})")},
         R"({"content":[{"type":"thinking","thinking":"Let me think.","signature":"s2"}]})"},
        {"members that are no text become the fragment",
         {block_start(0, R"({"type":"text","text":5})"),
          delta(0, R"({"type":"text_delta","text":"a"})"),
          delta(0, R"({"type":"text_delta","text":7})"), delta(0, R"({"type":"text_delta"})"),
          delta(0, R"({"type":"signature_delta"})")},
         R"({"content":[{"type":"text","text":"a","signature":""}]})"},
        {"positions never started are dropped",
         {block_start(2, R"({"type":"text","text":"x"})")},
         R"({"content":[{"type":"text","text":"x"}]})"},
        {"deltas for blocks not started, past the cap or of other kinds change nothing",
         {block_start(0, R"({"type":"text","text":"x"})"),
          delta(1, R"({"type":"text_delta","text":"no"})"),
          delta(256, R"({"type":"text_delta","text":"no"})"),
          delta(-1, R"({"type":"text_delta","text":"no"})"),
          delta(0, R"({"type":"citations_delta","text":"no"})"), delta(0, R"({"text":"no"})"),
          delta(0, R"("text_delta")"),
          R"({"type":"content_block_delta","index":"0","delta":{"type":"text_delta","text":"no"}})",
          R"({"type":"content_block_delta","index":0.5,"delta":{"type":"text_delta","text":"no"}})",
          R"({"type":"content_block_delta","index":0.0,"delta":{"type":"text_delta","text":"!"}})"},
         R"({"content":[{"type":"text","text":"x!"}]})"},
        {"a start replaces the block, a start past the cap or without a block is ignored",
         {block_start(0, R"({"type":"text","text":"old"})"),
          block_start(0, R"({"type":"text","text":"new"})"), block_start(256, R"({"type":"text"})"),
          block_start(1, R"("text")"), R"({"type":"content_block_start","content_block":{}})"},
         R"({"content":[{"type":"text","text":"new"}]})"},
        {"message deltas amend the head, a second start begins it again",
         {std::string(kStart),
          R"({"type":"message_delta","delta":{"stop_reason":"max_tokens","stop_sequence":null},"usage":{"output_tokens":3}})",
          R"({"type":"message_start","message":{"id":"msg_2"}})",
          R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
          R"({"type":"message_delta","delta":"no"})", R"({"type":"message_stop"})"},
         R"({"id":"msg_2","stop_reason":"end_turn","content":[]})"},
        {"a head that is no object gives an empty one",
         {std::string(kStart), R"({"type":"message_start","message":[1]})"},
         R"({"content":[]})"},
        {"events of other shapes are skipped",
         {"[1]", "null", R"({"type":5})", R"({"index":0,"content_block":{"type":"text"}})",
          R"({"type":"ping"})"},
         R"({"content":[]})"},
    };
    stream_reads::expect_folds(cases, provider::fold_anthropic_stream);
}

TEST(provider_anthropic_stream, blocks_up_to_index_255_exist) {
    // The cap is 256 positions, 0 to 255, so of these three starts just the first one makes a
    // block. A stream with a huge index therefore can't make the list of blocks grow without
    // bound.
    std::vector<Json> events;
    for (int i : {255, 256, 1000})
        events.push_back(json_of(block_start(i, R"({"type":"text","text":"t"})")));
    // The delta names 255 although the block ends up first in content: deltas go by the index of
    // the stream, and the gaps are closed only in the result.
    events.push_back(json_of(delta(255, R"({"type":"text_delta","text":"!"})")));
    const Json message = provider::fold_anthropic_stream(events);
    EXPECT_EQ(message, json_of(R"({"content":[{"type":"text","text":"t!"}]})"));
    // Without a message_start the result is still an object with an empty content array, so a
    // reader can rely on that member.
    EXPECT_EQ(fold({}), json_of(R"({"content":[]})"));
}

// A thinking block, a text block and two calls, the second call's input in
// fragments, as a stream and as the whole reply it stands for.
std::string twin_stream(bool finished) {
    // The second call's input is split inside the string "rivers", so neither fragment is JSON on
    // its own and the test depends on joining before parsing. The first call gets no fragment and
    // keeps the empty object from its start. Only block 0 has a content_block_stop; the other
    // blocks count without one.
    std::vector<std::string> events = {
        std::string(kStart),
        block_start(0, R"({"type":"thinking","thinking":"","signature":""})"),
        delta(0, R"({"type":"thinking_delta","thinking":"The user wants "})"),
        delta(0, R"({"type":"thinking_delta","thinking":"layers."})"),
        delta(0, R"({"type":"signature_delta","signature":"sig=="})"),
        R"({"type":"content_block_stop","index":0})",
        block_start(1, R"({"type":"text","text":""})"),
        delta(1, R"({"type":"text_delta","text":"Reading the "})"),
        delta(1, R"({"type":"text_delta","text":"layers."})"),
        block_start(2, R"({"type":"tool_use","id":"toolu_A","name":"list_layers","input":{}})"),
        block_start(3, R"({"type":"tool_use","id":"toolu_B","name":"read_features","input":{}})"),
        delta(3, R"({"type":"input_json_delta","partial_json":"{\"layer\": \"riv"})"),
        delta(3, R"({"type":"input_json_delta","partial_json":"ers\", \"limit\": 5}"})"),
    };
    // Left out, these two events leave stop_reason at the null from kStart, though the text and
    // both calls have fully arrived.
    if (finished) {
        events.push_back(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})");
        events.push_back(R"({"type":"message_stop"})");
    }
    // Only the first event has an event line. The others are told apart by the type inside their
    // data, and the blank line after each data line ends the event.
    std::string body = "event: message_start\n";
    for (const std::string& e : events) body += "data: " + e + "\n\n";
    return body;
}

// The content matches what the finished stream folds to, and stop_reason is the value brought by
// the message_delta. Member order may differ from the stream's, because JSON objects compare by
// key.
constexpr std::string_view kTwinWhole =
    R"({"id":"msg_1","role":"assistant","stop_reason":"tool_use","content":[)"
    R"({"type":"thinking","thinking":"The user wants layers.","signature":"sig=="},)"
    R"({"type":"text","text":"Reading the layers."},)"
    R"({"type":"tool_use","id":"toolu_A","name":"list_layers","input":{}},)"
    R"({"type":"tool_use","id":"toolu_B","name":"read_features","input":{"layer":"rivers","limit":5}}]})";

TEST(provider_anthropic_stream, a_stream_and_its_whole_twin_give_the_same_reply) {
    // Stream and whole body go in through the same call with the same wire kind; only the body
    // itself differs.
    const ModelReply s = stream_reads::model_of(WireKind::Anthropic, twin_stream(true));
    EXPECT_EQ(s, stream_reads::model_of(WireKind::Anthropic, std::string(kTwinWhole)));
    // The fixed values below guard against both paths being wrong in the same way, which the
    // comparison of the two replies could not show.
    EXPECT_EQ(s.text, "Reading the layers.");
    // An assertion that ends the test, since the next lines index both calls.
    ASSERT_EQ(s.tool_calls.size(), 2u);
    EXPECT_EQ(s.tool_calls[0], (ToolCall{"toolu_A", "list_layers", Json::object()}));
    EXPECT_EQ(s.tool_calls[1],
              (ToolCall{"toolu_B", "read_features", json_of(R"({"layer":"rivers","limit":5})")}));
    EXPECT_FALSE(s.notice.has_value());
    // The content keeps the blocks as they came over the wire, so the thinking text and its
    // signature are there although the reply's text holds only the text block.
    EXPECT_EQ(s.content, json_of(kTwinWhole).at("content"));
}

TEST(provider_anthropic_stream, a_stream_without_its_finish_runs_nothing) {
    // Both calls have complete inputs here, so it is the absent finish alone, not broken JSON,
    // that makes the reply incomplete.
    stream_reads::expect_incomplete(WireKind::Anthropic, twin_stream(false));
}

TEST(provider_anthropic_stream, a_stop_reason_delta_finishes_and_gives_its_notice) {
    // There is no message_stop: the stop_reason in the message_delta is enough to finish the
    // reply. The text "cut" comes from the block's start, with no delta following.
    const std::string body = sse_body(
        {kStart,
         R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"cut"}})",
         R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"});
    stream_reads::expect_length_cut(WireKind::Anthropic, body, "cut");
}

// Two folds get the same deltas, one through add_text where it takes them and one through the
// parser throughout, and must finish with equal messages. A spelling that add_text misreads shows
// up as a difference.
TEST(provider_anthropic_stream, deltas_taken_by_their_text_fold_as_parsed_ones) {
    const std::string head =
        R"({"type":"message_start","message":{"role":"assistant","content":[]}})";
    const std::string blocks[] = {
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"a"}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"n","input":{}}})",
    };
    struct Case {
        std::string payload;
        bool taken;  // whether the quick way takes it
    };
    // Taken means that the spelling was recognised, not that something changed: index 9 is taken
    // and has no effect, while 256 is refused and then ignored by the general way. The rows build
    // on each other, as {"k": and 1} together form one input, so their order matters. The payloads
    // with index 00, the trailing comma and the raw control character are not JSON at all, so "d",
    // "g" and "bad" reach neither fold.
    const Case cases[] = {
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"b\"c\u00e9"}})",
         true},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"k\":"}})",
         true},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}})",
         true},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"x"}})",
         true},
        // A block that never started, and one past the last: nothing changes.
        {R"({"type":"content_block_delta","index":9,"delta":{"type":"text_delta","text":"lost"}})",
         true},
        {R"({"type":"content_block_delta","index":256,"delta":{"type":"text_delta","text":"lost"}})",
         false},
        // Other spellings of the same delta go the general way.
        {R"({"type":"content_block_delta","index":00,"delta":{"type":"text_delta","text":"d"}})",
         false},
        {R"({"type":"content_block_delta","index":0,"delta":{"text":"e","type":"text_delta"}})",
         false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"f"} })",
         false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"g"}},)",
         false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","te\u0078t":"h"}})",
         false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",
         false},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"bad)"
         "\x01"
         R"("}})",
         false},
    };
    const auto quick = provider::anthropic_stream_fold();
    const auto parsed = provider::anthropic_stream_fold();
    for (auto* fold : {quick.get(), parsed.get()}) {
        fold->add(json_of(head));
        for (const std::string& b : blocks) fold->add(json_of(b));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // The call also applies the delta when it returns true, so adding the parsed event as well
        // would append the text twice.
        EXPECT_EQ(quick->add_text(c.payload), c.taken);
        auto event = base::json::parse(c.payload);
        if (!event) continue;
        // The quick fold gets a copy and must come first, because the next line moves the event
        // away.
        if (!c.taken) quick->add(Json(*event));
        parsed->add(std::move(*event));
    }
    const Json message = quick->finish();
    EXPECT_EQ(message, parsed->finish());
    // The general way reads the other spellings that are JSON at all.
    EXPECT_EQ(message["content"][0]["text"], "ab\"c\u00e9efh");
    // Deltas are applied by their own type, not by the block's: the signature and the thinking
    // text land as extra members on a text block.
    EXPECT_EQ(message["content"][0]["signature"], "s");
    EXPECT_EQ(message["content"][0]["thinking"], "x");
    // Both fragments went the quick way, and the joined {"k":1} is still parsed at the finish.
    EXPECT_EQ(message["content"][1]["input"], Json({{"k", 1}}));
}

}  // namespace
}  // namespace orvella::assistant::anthropic_stream_tests
