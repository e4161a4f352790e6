// Joining a Gemini stream back into one whole reply, and reading such
// streams through the reply reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/provider/reply.hpp"
#include "reply_json.hpp"
#include "stream_reads.hpp"

namespace orvella::assistant::gemini_stream_tests {
namespace {

using Json = nlohmann::json;
using tests::json_of;
using tests::sse_body;

// Checks that a Gemini stream, which arrives as partial replies, ends up as the same reply a
// single whole answer would give. The first test runs fold_gemini_stream on bare chunks and fixes
// the shape of the joined JSON. The others wrap chunks as event-stream text and send them through
// the reply reader as WireKind::Gemini. Two of them share twin_stream, once with all its chunks
// and once without the last, which holds the finish reason.
TEST(provider_gemini_stream, joins_chunks_into_the_whole_reply) {
    // Parts are appended in order and never merged, the role is filled in as "model", and the
    // latest finishReason wins even when it is null. At least one part or a finish reason other
    // than null gives the candidates shape; otherwise the result is the latest promptFeedback, or
    // null if none came. So STOP followed by null keeps the candidates shape because part "a"
    // exists, while feedback followed by a lone null finish keeps the feedback shape. Chunks with
    // an unexpected structure are passed over without failing the fold.
    const stream_reads::FoldCase cases[] = {
        {"text parts stay apart, the finish reason is kept",
         {R"({"candidates":[{"content":{"parts":[{"text":"Hel"}],"role":"model"}}]})",
          R"({"candidates":[{"content":{"parts":[{"text":"lo"}],"role":"model"}}]})",
          R"({"candidates":[{"content":{"parts":[]},"finishReason":"MAX_TOKENS"}]})"},
         R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"}],"role":"model"},)"
         R"("finishReason":"MAX_TOKENS"}]})"},
        {"a thought part is carried over",
         {R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"Hi"}]},"finishReason":"STOP"}]})"},
         R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"Hi"}],"role":"model"},)"
         R"("finishReason":"STOP"}]})"},
        {"only the first candidate counts",
         {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":{"parts":[{"text":"b"}]},"finishReason":"STOP"}]})"},
         R"({"candidates":[{"content":{"parts":[{"text":"a"}],"role":"model"},"finishReason":null}]})"},
        {"a later null finish replaces, parts keep the candidates shape",
         {R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"STOP"}]})",
          R"({"candidates":[{"finishReason":null}]})"},
         R"({"candidates":[{"content":{"parts":[{"text":"a"}],"role":"model"},"finishReason":null}]})"},
        {"a finish reason alone gives the candidates shape",
         {R"({"candidates":[{"finishReason":"SAFETY"}]})"},
         R"({"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":"SAFETY"}]})"},
        {"a finish of another type is copied",
         {R"({"candidates":[{"finishReason":{"k":1}}]})"},
         R"({"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":{"k":1}}]})"},
        {"feedback alone gives the feedback shape",
         {R"({"promptFeedback":{"blockReason":"SAFETY"}})"},
         R"({"promptFeedback":{"blockReason":"SAFETY"}})"},
        {"the latest feedback wins",
         {R"({"promptFeedback":{"blockReason":"A"}})", R"({"promptFeedback":[2]})",
          R"({"candidates":[{"finishReason":null}]})"},
         R"({"promptFeedback":[2]})"},
        {"chunks of other shapes are skipped",
         {"[1]", R"({"candidates":[]})", R"({"candidates":{"content":{"parts":[{"text":"x"}]}}})",
          R"({"candidates":[5]})", R"({"candidates":[{"content":{"parts":{"text":"x"}}}]})",
          R"({"candidates":[{"content":[{"parts":[{"text":"x"}]}]}]})"},
         R"({"promptFeedback":null})"},
        {"parts of any kind are copied unchanged",
         {R"({"candidates":[{"content":{"parts":[7,{"functionCall":{"name":"run","args":{"b":1}}},null]}}]})"},
         R"({"candidates":[{"content":{"parts":[7,{"functionCall":{"args":{"b":1},"name":"run"}},null],)"
         R"("role":"model"},"finishReason":null}]})"},
    };
    stream_reads::expect_folds(cases, provider::fold_gemini_stream);
}

// A thought part, text in two chunks and two calls (the first without an
// id), as a stream and as the whole reply it stands for.
constexpr std::string_view kTwinChunks[] = {
    R"({"candidates":[{"content":{"parts":[{"text":"The user wants layers.","thought":true}],"role":"model"}}]})",
    R"({"candidates":[{"content":{"parts":[{"text":"Reading the "}],"role":"model"}}]})",
    R"({"candidates":[{"content":{"parts":[{"text":"layers."},{"functionCall":{"name":"list_layers","args":{}}}],"role":"model"}}]})",
    R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"fc_2","name":"read_features","args":{"layer":"rivers"}}}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"totalTokenCount":9}})",
};

// Must stay in step with the chunks above: same parts in the same order, with the two text pieces
// still separate. The usageMetadata of the last chunk has no counterpart here, so the two replies
// can be equal only if it leaves no trace in ModelReply.
constexpr std::string_view kTwinWhole =
    R"({"candidates":[{"content":{"parts":[{"text":"The user wants layers.","thought":true},)"
    R"({"text":"Reading the "},{"text":"layers."},{"functionCall":{"name":"list_layers","args":{}}},)"
    R"({"functionCall":{"id":"fc_2","name":"read_features","args":{"layer":"rivers"}}}],"role":"model"},)"
    R"("finishReason":"STOP"}]})";

// Takes the first chunks of the list, so the count must not exceed its length. Events end in CRLF
// pairs, which makes the reader handle that line ending too, and no [DONE] event is added.
std::string twin_stream(std::size_t chunks) {
    std::string body;
    for (std::size_t i = 0; i < chunks; ++i)
        body += "data: " + std::string(kTwinChunks[i]) + "\r\n\r\n";
    return body;
}

TEST(provider_gemini_stream, a_stream_and_its_whole_twin_give_the_same_reply) {
    const ModelReply s =
        stream_reads::model_of(WireKind::Gemini, twin_stream(std::size(kTwinChunks)));
    EXPECT_EQ(s, stream_reads::model_of(WireKind::Gemini, std::string(kTwinWhole)));
    // The two text parts are joined without a separator, and the thought part stays out of the
    // visible text.
    EXPECT_EQ(s.text, "Reading the layers.");
    // Stops the test here if the count is off, since the checks below index both calls.
    ASSERT_EQ(s.tool_calls.size(), 2u);
    // The made-up number matches the position of the call among the joined parts, counted from
    // zero: thought 0, two texts 1 and 2, this call 3. Splitting the text differently would
    // therefore change the expected id.
    EXPECT_EQ(s.tool_calls[0], (ToolCall{"orvella-call-3", "list_layers", Json::object()}));
    EXPECT_EQ(s.tool_calls[1], (ToolCall{"fc_2", "read_features", Json{{"layer", "rivers"}}}));
    EXPECT_FALSE(s.notice.has_value());
    // The content keeps all five parts, including the thought that the text leaves out.
    EXPECT_EQ(s.content.at("parts").size(), 5u);
}

TEST(provider_gemini_stream, a_stream_without_its_finish_runs_nothing) {
    // Leaving out the last chunk removes the finish reason along with the second call. The
    // list_layers call has already arrived complete by then, yet the reply must still count as
    // incomplete.
    stream_reads::expect_incomplete(WireKind::Gemini, twin_stream(std::size(kTwinChunks) - 1));
}

TEST(provider_gemini_stream, a_cut_reply_keeps_its_text_with_the_length_notice) {
    // The finish reason comes in the same chunk as the last text, so "lo" must be added before the
    // cut is reported; the expected text is "Hel" plus "lo".
    const std::string body = sse_body(
        {R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
         R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"MAX_TOKENS"}]})"});
    stream_reads::expect_length_cut(WireKind::Gemini, body, "Hello");
}

}  // namespace
}  // namespace orvella::assistant::gemini_stream_tests
