#pragma once
// Reading one provider reply: a whole JSON body or a complete event stream,
// chosen by the provider's wire kind. A stream is read only when it proves
// finished, by folding it back into the whole-reply form that the same
// reader as an unstreamed reply then reads: streamed and whole answers give
// the same `ModelReply`, and no tool call of a cut-off stream is ever run.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "assistant/provider/items.hpp"
#include "assistant/provider/reply_types.hpp"

namespace orvella::assistant::provider {

// The notice of a reply cut at its length limit, whatever the provider.
inline constexpr std::string_view kLengthLimit = "The reply reached its length limit.";
inline constexpr std::string_view kContentFilter =
    "The provider's content filter stopped the reply.";
// The start of the ids made up for Gemini calls that came without one; the
// Gemini request leaves such ids out.
inline constexpr std::string_view kMadeUpCallId = "orvella-call-";

// A provider's stop reason and the fixed notice it gives.
struct ReasonNotice {
    std::string_view reason;
    std::string_view template_text;
};
// The notice of the row whose reason is `reason`, or none.
std::optional<Notice> reason_notice(std::string_view reason, std::span<const ReasonNotice> table);
inline constexpr std::string_view kIncompleteStreamCode = "incomplete_stream";
inline constexpr std::string_view kIncompleteStream =
    "The reply stopped before it finished, so nothing in it was run.";

// A whole-reply reader's result: the reply or a failure text.
using WholeReply = std::variant<ModelReply, std::string>;

ReadResult parse_reply(WireKind wire, const TransportReply& reply);

// The finished tests of the streamed kinds. The chat test also reads the
// raw body for its "data: [DONE]" line.
bool chat_stream_finished(std::string_view body, std::span<const nlohmann::json> events);
bool anthropic_stream_finished(std::span<const nlohmann::json> events);
bool gemini_stream_finished(std::span<const nlohmann::json> events);

// The chat stream's events folded into one whole Chat Completions reply.
nlohmann::json fold_chat_stream(std::span<const nlohmann::json> events);

// A stream fold fed one event at a time, so that a long stream is folded
// while it is split and no list of its events is ever held.
class StreamFold {
  public:
    virtual ~StreamFold() = default;
    // The event is the fold's own: what it keeps is moved out, not copied.
    virtual void add(nlohmann::json&& event) = 0;
    // An event's text, offered before it is parsed: a fold that knows the
    // exact shape of its most frequent events takes them here, without
    // building their tree, and returns true. Only events that carry no error
    // and do not finish the stream may be taken; the result must be the one
    // `add` would give.
    virtual bool add_text(std::string_view) { return false; }
    // The whole reply; called once, after the last event.
    virtual nlohmann::json finish() = 0;
};
std::unique_ptr<StreamFold> chat_stream_fold();
std::unique_ptr<StreamFold> anthropic_stream_fold();
std::unique_ptr<StreamFold> gemini_stream_fold();

// The Anthropic events rebuilt into one whole Messages reply, and the Gemini
// chunks joined into one whole reply: the folds above over a list.
nlohmann::json fold_anthropic_stream(std::span<const nlohmann::json> events);
nlohmann::json fold_gemini_stream(std::span<const nlohmann::json> events);

// The Responses reader, whole or streamed: it keeps its own rules (tool calls
// only from a completed reply the model did not refuse; a stream without its
// final response is an error) and maps failures with `chatgpt::plan_error`.
ReadResult parse_responses_reply(const TransportReply& reply);

// The halves of the finished tests: whether one event shows the end, and
// (chat only) whether the raw body holds its "data: [DONE]" line.
bool chat_event_finishes(const nlohmann::json& event);
bool chat_done_line(std::string_view body);
bool anthropic_event_finishes(const nlohmann::json& event);
bool gemini_event_finishes(const nlohmann::json& event);

// The whole-reply readers take the reply as their own: the part kept for
// history is moved out of it, not copied.
WholeReply parse_chat_reply(nlohmann::json reply);
WholeReply parse_anthropic_reply(nlohmann::json reply);
WholeReply parse_gemini_reply(nlohmann::json reply);

// One element of a chat message's "tool_calls" as a `ToolCall`; never fails.
ToolCall read_chat_tool_call(const nlohmann::json& element, std::size_t position);
// The message with only "content", "reasoning_content", "role" and "tool_calls".
nlohmann::json chat_history_message(nlohmann::json message);

// The gathered tool calls of a chat stream as the message's "tool_calls"
// entries, in order.
nlohmann::json chat_tool_call_entries(std::span<const ToolCallSlot> calls);
// A Responses stream's output items kept without their "id" members.
void drop_item_ids(nlohmann::json::array_t& items);

// The first element of the object member `name` when that is an array with
// one, else null: the readers take only a reply's first choice or candidate.
const nlohmann::json* first_element(const nlohmann::json& value, std::string_view name);

}  // namespace orvella::assistant::provider
