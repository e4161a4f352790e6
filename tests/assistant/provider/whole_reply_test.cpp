// Reading whole Chat Completions, Anthropic and Gemini replies, and the chat
// tool-call and history forms.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "assistant/provider/reply.hpp"
#include "reply_json.hpp"

namespace orvella::assistant {
namespace {

using tests::json_of;

// Feeds whole provider replies, written as JSON text, to the Chat Completions, Anthropic and
// Gemini readers. A reader returns either a ModelReply or a failure text; reply_of and failure_of
// unpack the one the test wants and fail the test on the other. The checks then cover the text,
// the tool calls, the rendered notice and the content, which is the form kept for the history. Two
// further groups call the chat tool-call reader and the history filter directly. Many rows hold
// malformed members, which mostly fall back to defaults instead of failing the reply.
ModelReply reply_of(const provider::WholeReply& whole) {
    if (const auto* failure = std::get_if<std::string>(&whole)) {
        ADD_FAILURE() << "reader failed: " << *failure;
        return {};
    }
    return std::get<ModelReply>(whole);
}

// After recording the failure it returns an empty string, so the comparison in the caller fails as
// well instead of throwing.
std::string failure_of(const provider::WholeReply& whole) {
    if (const auto* failure = std::get_if<std::string>(&whole)) return *failure;
    ADD_FAILURE() << "reader did not fail";
    return {};
}

// An empty optional means that there is no notice, which a rendered empty string could not
// express. Rendering fills in the template's placeholders, so the tables can compare finished
// sentences.
std::optional<std::string> rendered(const ModelReply& reply) {
    if (!reply.notice) return std::nullopt;
    return reply.notice->render();
}

TEST(provider_whole_reply, reader_failures_use_their_words) {
    struct Case {
        // A plain function pointer lets one table cover all three readers.
        provider::WholeReply (*reader)(nlohmann::json);
        const char* reply;
        const char* failure;
    };
    // Only a missing or unusable outer structure fails a reader. Missing, empty and non-object
    // forms share one wording, so {} and [1] both give "no choices", and a choice that is a string
    // has no message. A block reason is quoted only if it is a string: 3 reads as "no reason
    // given".
    const Case cases[] = {
        {provider::parse_chat_reply, R"({"choices":[]})", "the reply has no choices"},
        {provider::parse_chat_reply, R"({})", "the reply has no choices"},
        {provider::parse_chat_reply, R"([1])", "the reply has no choices"},
        {provider::parse_chat_reply, R"({"choices":[{}]})", "the reply has no message"},
        {provider::parse_chat_reply, R"({"choices":["x"]})", "the reply has no message"},
        {provider::parse_anthropic_reply, R"({"content":"text"})", "the reply has no content"},
        {provider::parse_anthropic_reply, R"(null)", "the reply has no content"},
        {provider::parse_gemini_reply, R"({"promptFeedback":{"blockReason":"SAFETY"}})",
         "Gemini sent no answer (SAFETY)"},
        {provider::parse_gemini_reply, R"({"candidates":[]})",
         "Gemini sent no answer (no reason given)"},
        {provider::parse_gemini_reply, R"({"promptFeedback":{"blockReason":3}})",
         "Gemini sent no answer (no reason given)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of(c.reader(json_of(c.reply))), c.failure) << c.reply;
}

TEST(provider_whole_reply, chat_reply_gives_text_calls_notice_and_history_form) {
    const auto reply = reply_of(provider::parse_chat_reply(json_of(R"({"choices":[{
        "finish_reason":"tool_calls",
        "message":{"role":"assistant","content":null,"refusal":null,"annotations":[],
          "tool_calls":[{"id":"c1","type":"function","function":{"name":"a","arguments":"{\"x\":1}"}},
                        {"type":"function","function":{"name":"b","arguments":"{}"}}]}}]})")));
    // A null content reads as empty text, as is usual when the reply consists of tool calls.
    EXPECT_EQ(reply.text, "");
    ASSERT_EQ(reply.tool_calls.size(), 2u);
    EXPECT_EQ(reply.tool_calls[0], (ToolCall{"c1", "a", json_of(R"({"x":1})")}));
    // The second call came without an id and gets one from its zero-based position, hence call_1.
    EXPECT_EQ(reply.tool_calls[1], (ToolCall{"call_1", "b", nlohmann::json::object()}));
    EXPECT_FALSE(reply.notice);
    EXPECT_FALSE(reply.error);
    // The history form drops refusal and annotations but keeps the null content. The second call
    // stays without an id here: the made-up call_1 appears in tool_calls only.
    EXPECT_EQ(reply.content, json_of(R"({"role":"assistant","content":null,
          "tool_calls":[{"id":"c1","type":"function","function":{"name":"a","arguments":"{\"x\":1}"}},
                        {"type":"function","function":{"name":"b","arguments":"{}"}}]})"));
}

TEST(provider_whole_reply, chat_finish_reasons_give_their_notices) {
    // The reasons are raw JSON, quotes included, so that null and a number can be tried as well.
    // Matching is case-sensitive, so "LENGTH" gives no notice, and an odd reason never costs the
    // text.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"("length")", "The reply reached its length limit."},
        {R"("content_filter")", "The provider's content filter stopped the reply."},
        {R"("LENGTH")", std::nullopt},
        {R"("stop")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(1)", std::nullopt},
    };
    for (const auto& [reason, notice] : cases) {
        const auto reply = reply_of(provider::parse_chat_reply(
            json_of(std::string(R"({"choices":[{"message":{"content":"kept"},"finish_reason":)") +
                    reason + "}]}")));
        EXPECT_EQ(reply.text, "kept") << reason;
        EXPECT_EQ(rendered(reply), notice) << reason;
    }
}

TEST(provider_whole_reply, chat_tool_call_elements_never_fail) {
    struct Case {
        const char* element;
        // The index of the element among the reply's calls, which matters only when an id has to
        // be made up.
        std::size_t position;
        ToolCall expected;
    };
    // A missing or non-string id becomes call_ plus the position, so id 7 at position 4 gives
    // call_4, while an empty string stays empty. Arguments given as a string are parsed and may
    // yield any JSON type, even null. If parsing fails, as for "" or "plain words", the original
    // string is kept under _unparsed. Arguments that aren't a string are taken as they are, and
    // missing ones become {}. A name that isn't a string becomes empty, and an element that isn't
    // an object gets all the defaults.
    const Case cases[] = {
        {R"({"id":"call_abc","type":"function","function":{"name":"read_features","arguments":"{\"layer\":\"roads\"}"}})",
         0,
         {"call_abc", "read_features", json_of(R"({"layer":"roads"})")}},
        {R"({"function":{"name":"f","arguments":"{}"}})",
         2,
         {"call_2", "f", nlohmann::json::object()}},
        {R"({"id":7,"function":{"name":"f","arguments":"{}"}})",
         4,
         {"call_4", "f", nlohmann::json::object()}},
        {R"({"id":"","function":{"name":"f","arguments":"{}"}})",
         4,
         {"", "f", nlohmann::json::object()}},
        {R"({"id":"a","function":{"name":"f","arguments":""}})",
         0,
         {"a", "f", json_of(R"({"_unparsed":""})")}},
        {R"({"id":"a","function":{"name":"f","arguments":"{\"a\":"}})",
         0,
         {"a", "f", json_of(R"({"_unparsed":"{\"a\":"})")}},
        {R"({"id":"a","function":{"name":"f","arguments":"plain words"}})",
         0,
         {"a", "f", json_of(R"({"_unparsed":"plain words"})")}},
        {R"({"id":"a","function":{"name":"f","arguments":" {} \n"}})",
         0,
         {"a", "f", nlohmann::json::object()}},
        {R"({"id":"a","function":{"name":"f","arguments":"[1,2]"}})",
         0,
         {"a", "f", json_of("[1,2]")}},
        {R"({"id":"a","function":{"name":"f","arguments":"null"}})",
         0,
         {"a", "f", nlohmann::json()}},
        {R"({"id":"a","function":{"name":"f","arguments":{"a":1}}})",
         0,
         {"a", "f", json_of(R"({"a":1})")}},
        {R"({"id":"a","function":{"name":"f","arguments":5}})", 0, {"a", "f", json_of("5")}},
        {R"({"function":{"name":"run_tool"}})",
         1,
         {"call_1", "run_tool", nlohmann::json::object()}},
        {R"({"id":"a","function":{"name":3,"arguments":"{}"}})",
         0,
         {"a", "", nlohmann::json::object()}},
        {R"({"id":"a","function":"f"})", 0, {"a", "", nlohmann::json::object()}},
        {R"("x")", 3, {"call_3", "", nlohmann::json::object()}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(provider::read_chat_tool_call(json_of(c.element), c.position), c.expected)
            << c.element;
}

TEST(provider_whole_reply, chat_arguments_deeper_than_the_nesting_limit_stay_unparsed) {
    // 200 nested arrays are valid JSON but go deeper than the reader's limit, so the string is
    // kept whole under _unparsed, just like text that doesn't parse.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // nlohmann reads a braced list as an object when each entry is a pair starting with a string,
    // so these braces build objects, not arrays.
    const nlohmann::json element = {{"id", "a"},
                                    {"function", {{"name", "f"}, {"arguments", deep}}}};
    EXPECT_EQ(provider::read_chat_tool_call(element, 0).arguments,
              (nlohmann::json{{"_unparsed", deep}}));
}

TEST(provider_whole_reply, chat_history_message_keeps_four_members) {
    // The members kept are role, content, tool_calls and reasoning_content, matched by exact case,
    // so Role is dropped. Absent members are not added, and a message that isn't an object passes
    // through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"annotations":[],"content":"hi","refusal":null,"role":"assistant"})",
         R"({"content":"hi","role":"assistant"})"},
        {R"({"reasoning_content":"r","tool_calls":[{"function":{"name":"f"}}],"audio":{},"Role":"x"})",
         R"({"reasoning_content":"r","tool_calls":[{"function":{"name":"f"}}]})"},
        {R"({})", R"({})"},
        {R"("text")", R"("text")"},
        {R"([1])", R"([1])"},
    };
    for (const auto& [message, kept] : cases)
        EXPECT_EQ(provider::chat_history_message(json_of(message)), json_of(kept)) << message;
}

TEST(provider_whole_reply, anthropic_reply_reads_blocks_in_order) {
    // Among the sound blocks stand one with a numeric type, a bare string and a text block whose
    // text is a number. They must be skipped without ending the read.
    const auto content = json_of(R"([{"type":"thinking","thinking":"hm","signature":"sig"},
        {"type":"text","text":"Hello"},{"type":5},"x",{"type":"text","text":7},
        {"type":"tool_use","id":"tu1","name":"read","input":{"a":1}},
        {"type":"tool_use","name":9},{"type":"text","text":" there"}])");
    const auto reply = reply_of(
        provider::parse_anthropic_reply({{"content", content}, {"stop_reason", "tool_use"}}));
    // Text blocks are joined with nothing between them, so the blank comes from the second block.
    // The thinking block adds nothing.
    EXPECT_EQ(reply.text, "Hello there");
    ASSERT_EQ(reply.tool_calls.size(), 2u);
    EXPECT_EQ(reply.tool_calls[0], (ToolCall{"tu1", "read", json_of(R"({"a":1})")}));
    // Unlike the chat reader, this one makes up no id: a missing id and a non-string name both
    // become empty strings, and a missing input becomes {}.
    EXPECT_EQ(reply.tool_calls[1], (ToolCall{"", "", nlohmann::json::object()}));
    EXPECT_FALSE(reply.notice);
    // The content is kept exactly as received, skipped blocks and the thinking signature included.
    EXPECT_EQ(reply.content, content);
}

TEST(provider_whole_reply, anthropic_stop_reasons_give_their_notices) {
    struct Case {
        // Members spliced into the reply object after its content, so that each row sets just the
        // way the reply stopped.
        const char* extra;
        std::optional<std::string> notice;
        // The reply holds one tool call, which a refusal drops while a reply cut at its length
        // limit keeps it.
        std::size_t calls;
    };
    // The explanation joins the sentence only if it is a string; with 4 or nothing the sentence
    // ends without it. "Refusal" with a capital is not a refusal, so its call stays and no notice
    // appears.
    const Case cases[] = {
        {R"("stop_reason":"max_tokens")", "The reply reached its length limit.", 1},
        {R"("stop_reason":"refusal","stop_details":{"explanation":"unsafe"})",
         "The model declined this request: unsafe", 0},
        {R"("stop_reason":"refusal","stop_details":{"explanation":4})",
         "The model declined this request.", 0},
        {R"("stop_reason":"refusal")", "The model declined this request.", 0},
        {R"("stop_reason":"Refusal")", std::nullopt, 1},
        {R"("stop_reason":"end_turn")", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const auto reply = reply_of(provider::parse_anthropic_reply(json_of(
            std::string(
                R"({"content":[{"type":"text","text":"T"},{"type":"tool_use","id":"i","name":"n","input":{}}],)") +
            c.extra + "}")));
        EXPECT_EQ(reply.text, "T") << c.extra;
        EXPECT_EQ(rendered(reply), c.notice) << c.extra;
        EXPECT_EQ(reply.tool_calls.size(), c.calls) << c.extra;
    }
}

TEST(provider_whole_reply, gemini_reply_reads_the_first_candidate) {
    // The first candidate has seven parts, at positions 0 to 6, and the second candidate must be
    // ignored.
    const auto reply = reply_of(provider::parse_gemini_reply(json_of(R"({"candidates":[
        {"content":{"parts":[{"thought":true,"text":"secret","functionCall":{"name":"no"}},{"text":"Hi"},
          {"functionCall":{"name":"read","args":{"a":1}}},"x",{"functionCall":{"id":"","name":"b"}},
          {"functionCall":"odd","text":"!"},{"thought":"yes","text":"?"}]},"finishReason":"STOP"},
        {"content":{"parts":[{"text":"second"}]}}]})")));
    // A part whose thought is exactly true is skipped, its function call included. The string
    // "yes" doesn't count as true, so the last part adds its question mark.
    EXPECT_EQ(reply.text, "Hi!?");
    ASSERT_EQ(reply.tool_calls.size(), 3u);
    // A made-up id uses the position in the parts array, not a count of calls: this call is the
    // first one kept but stands at position 2.
    EXPECT_EQ(reply.tool_calls[0], (ToolCall{"orvella-call-2", "read", json_of(R"({"a":1})")}));
    // An id that is present but empty is kept, as in the chat reader.
    EXPECT_EQ(reply.tool_calls[1], (ToolCall{"", "b", nlohmann::json::object()}));
    // A functionCall that isn't an object still counts as a call, with an empty name and no
    // arguments, and the text beside it is read too.
    EXPECT_EQ(reply.tool_calls[2], (ToolCall{"orvella-call-5", "", nlohmann::json::object()}));
    EXPECT_FALSE(reply.notice);
    // The candidate gave no role, so model is filled in. All seven parts stay in the content, the
    // thought and the bare string among them.
    EXPECT_EQ(reply.content.at("role"), "model");
    EXPECT_EQ(reply.content.at("parts").size(), 7u);
}

TEST(provider_whole_reply, gemini_content_forms) {
    // A missing content, or one that is neither null nor an object, becomes empty parts with the
    // role model. A null content gives the role alone, with no parts. An object keeps its own
    // members, so the role user is not overwritten and parts given as a string stay a string, from
    // which no text is read.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", R"({"parts":[],"role":"model"})"},
        {R"("cand")", R"({"parts":[],"role":"model"})"},
        {R"({"content":null})", R"({"role":"model"})"},
        {R"({"content":"text"})", R"({"parts":[],"role":"model"})"},
        {R"({"content":[1]})", R"({"parts":[],"role":"model"})"},
        {R"({"content":{"parts":[]}})", R"({"parts":[],"role":"model"})"},
        {R"({"content":{"parts":"p","role":"user"}})", R"({"parts":"p","role":"user"})"},
    };
    for (const auto& [candidate, content] : cases) {
        const auto reply = reply_of(provider::parse_gemini_reply(
            json_of(std::string(R"({"candidates":[)") + candidate + "]}")));
        EXPECT_EQ(reply.text, "") << candidate;
        EXPECT_TRUE(reply.tool_calls.empty()) << candidate;
        EXPECT_EQ(reply.content, json_of(content)) << candidate;
    }
}

TEST(provider_whole_reply, gemini_finish_reasons_give_their_notices) {
    // The length limit has its own sentence, while the blocking reasons share one that names the
    // reason. Case matters here too: safety in lowercase gives no notice.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"MAX_TOKENS", "The reply reached its length limit."},
        {"SAFETY", "Gemini stopped the reply (SAFETY)."},
        {"RECITATION", "Gemini stopped the reply (RECITATION)."},
        {"SPII", "Gemini stopped the reply (SPII)."},
        {"BLOCKLIST", "Gemini stopped the reply (BLOCKLIST)."},
        {"PROHIBITED_CONTENT", "Gemini stopped the reply (PROHIBITED_CONTENT)."},
        {"safety", std::nullopt},
        {"STOP", std::nullopt},
    };
    for (const auto& [reason, notice] : cases) {
        const auto reply = reply_of(provider::parse_gemini_reply(json_of(
            std::string(R"({"candidates":[{"content":{"parts":[{"text":"t"}]},"finishReason":")") +
            reason + "\"}]}")));
        EXPECT_EQ(reply.text, "t") << reason;
        EXPECT_EQ(rendered(reply), notice) << reason;
    }
    // A candidate that was stopped before any content is still a reply with a notice, not a reader
    // failure.
    const auto safety = reply_of(
        provider::parse_gemini_reply(json_of(R"({"candidates":[{"finishReason":"SAFETY"}]})")));
    ASSERT_TRUE(safety.notice);
    // The template keeps its {reason} placeholder; the value is put in only on rendering, which
    // the table above covers.
    EXPECT_EQ(safety.notice->template_text, "Gemini stopped the reply ({reason}).");
}

}  // namespace
}  // namespace orvella::assistant
