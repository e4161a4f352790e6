// Compaction's tools: the overflow test, the slimming of old turns, the
// history measure, the bounded transcript a summary request is given and the
// installation of the summary that came back.
#include "assistant/agent/compaction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "assistant/provider/request.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::assistant {
namespace {

// Statuses under which a provider reports an overlong conversation: 200 for
// an error event inside a successful stream.
constexpr std::array<std::uint16_t, 3> kOverflowStatuses = {200, 400, 413};
// The phrases providers use for it, compared with the lower-cased text.
constexpr std::array<std::string_view, 8> kOverflowPhrases = {
    "context_length_exceeded", "context length",
    "context window",          "prompt is too long",
    "input is too long",       "too many input tokens",
    "input token count",       "exceeds the available context size",
};

constexpr std::string_view kSummaryOpenEscaped = "&lt;summary of the earlier conversation>";
constexpr std::string_view kSummaryCloseEscaped = "&lt;/summary of the earlier conversation>";
constexpr std::string_view kBlankLine = "\n\n";
// Takes 14 bytes in UTF-8, not 12, because the ellipsis alone needs three. kTrimCut subtracts this
// byte count.
constexpr std::string_view kTrimmed = " … [trimmed]";
constexpr std::string_view kClipSuffix = " …";
// Where a long tool output is cut, so that the marker still fits the limit.
constexpr std::size_t kTrimCut = agent::kToolOutputKeep - kTrimmed.size();

// Transcript clips, in characters.
constexpr std::size_t kTextClip = 4000;
constexpr std::size_t kOutputClip = 800;
constexpr std::size_t kArgumentsClip = 600;

// Cuts one long output to the limit at a character start; whether it changed.
bool trim_output(std::string& output) {
    // An output of exactly the limit stays as it is. A trimmed one, marker included, is at most
    // that long, so a second pass leaves it alone and reports no change.
    if (output.size() <= agent::kToolOutputKeep) return false;
    // The byte at the cut is the first one dropped. While it continues a character, the cut moves
    // back, so a character that straddles the limit is dropped whole instead of leaving broken
    // UTF-8 before the marker.
    std::size_t cut = kTrimCut;
    while (cut > 0 && base::text::is_continuation(static_cast<unsigned char>(output[cut]))) --cut;
    output.resize(cut);
    output += kTrimmed;
    return true;
}

bool trim_results(ConversationItem::ToolResults& item) {
    bool changed = false;
    // The call stands left of the || on purpose: the other way round, the first trimmed result
    // would short-circuit the rest and leave them long.
    for (ToolResult& result : item.results) changed = trim_output(result.output) || changed;
    return changed;
}

// The stored element types that only carry reasoning, per wire kind (the
// chat and Gemini forms keep theirs inside the turn's own members).
constexpr std::string_view kResponsesReasoning[] = {"reasoning"};
constexpr std::string_view kAnthropicReasoning[] = {"thinking", "redacted_thinking"};

struct ReasoningRow {
    WireKind kind;
    std::span<const std::string_view> types;
};
constexpr ReasoningRow kReasoningRows[] = {
    {WireKind::Responses, kResponsesReasoning},
    {WireKind::Anthropic, kAnthropicReasoning},
};

// A wire kind without a row gives an empty span, which drop_reasoning takes as nothing to remove.
std::span<const std::string_view> reasoning_types(WireKind kind) {
    for (const ReasoningRow& row : kReasoningRows)
        if (row.kind == kind) return row.types;
    return {};
}

// Works only on a native form stored as an array, and edits that array in place. The reply's plain
// text and its tool calls are not touched. Whether something was removed is read from the element
// count before and after.
bool drop_reasoning(ConversationItem::Assistant& item) {
    if (!item.native_kind || !item.native.is_array()) return false;
    const std::span<const std::string_view> types = reasoning_types(*item.native_kind);
    if (types.empty()) return false;
    auto& values = item.native.get_ref<nlohmann::json::array_t&>();
    const std::size_t before = values.size();
    items::remove_types(values, types);
    return values.size() < before;
}

// The limit counts characters, while the comparison is in bytes: the kept part is shorter than the
// text exactly when something was cut. The suffix comes on top of the limit, so a clip at 800 can
// give 802 characters.
void append_clipped(std::string& out, std::string_view text, std::size_t limit) {
    const std::string_view kept = base::text::first_chars(text, limit);
    out += kept;
    if (kept.size() < text.size()) out += kClipSuffix;
}

// One item as its piece of the transcript.
std::string render(const ConversationItem& item) {
    std::string out;
    if (const auto* user = std::get_if<ConversationItem::User>(&item.value)) {
        std::string_view text = user->text;
        // A summary from an earlier compaction is copied in full, without the "User: " label and
        // without the clip, so that the next summary can build on all of it. Only the user's own
        // text after it is clipped, and if there is none the piece ends here.
        if (const auto end = agent::leading_summary_end(text)) {
            out += text.substr(0, *end);
            text.remove_prefix(*end);
            if (text.empty()) return out;
        }
        out += "User: ";
        append_clipped(out, text, kTextClip);
        out += kBlankLine;
    } else if (const auto* answer = std::get_if<ConversationItem::Assistant>(&item.value)) {
        // A reply that only calls tools has blank text; it gets no "Assistant: " line, but its
        // calls are still listed below.
        if (!base::text::trim(answer->text).empty()) {
            out += "Assistant: ";
            append_clipped(out, answer->text, kTextClip);
            out += kBlankLine;
        }
        for (const ToolCall& call : answer->tool_calls) {
            out += "Assistant called ";
            out += call.name;
            out += ' ';
            append_clipped(out, provider::compact(call.arguments), kArgumentsClip);
            out += '\n';
        }
    } else if (const auto* results = std::get_if<ConversationItem::ToolResults>(&item.value)) {
        for (const ToolResult& result : results->results) {
            out += result.name;
            out += result.is_error ? " failed: " : " returned: ";
            append_clipped(out, result.output, kOutputClip);
            out += '\n';
        }
        // The blank line comes after the results and not after the calls, so calls and their
        // results read as one block.
        out += '\n';
    }
    return out;
}

}  // namespace

bool is_context_overflow(const ChatgptError& error) {
    // A status outside the list settles it: a 429 that mentions the context window is no overflow.
    // An error without a status is judged by its text alone.
    if (error.status && std::find(kOverflowStatuses.begin(), kOverflowStatuses.end(),
                                  *error.status) == kOverflowStatuses.end()) {
        return false;
    }
    std::string text = error.code.value_or(std::string());
    // The space keeps the end of the code and the start of the message from running together into
    // a phrase that neither contains.
    text += ' ';
    text += error.message;
    const std::string lowered = base::text::to_lower(text);
    return std::any_of(kOverflowPhrases.begin(), kOverflowPhrases.end(), [&](std::string_view p) {
        return base::text::find_bytes(lowered, p) != std::string_view::npos;
    });
}

namespace agent {

bool trim_tool_results(std::vector<ConversationItem>& items) {
    bool changed = false;
    for (ConversationItem& item : items) {
        if (auto* results = std::get_if<ConversationItem::ToolResults>(&item.value)) {
            changed = trim_results(*results) || changed;
        }
    }
    return changed;
}

// Only the first n items are slimmed; newer ones keep their full outputs and reasoning. An n past
// the end means the whole history. Running it again on the same items changes nothing and returns
// false.
bool slim_history(std::vector<ConversationItem>& items, std::size_t n) {
    bool changed = false;
    const std::size_t count = std::min(n, items.size());
    for (std::size_t i = 0; i < count; ++i) {
        ConversationItem& item = items[i];
        if (auto* results = std::get_if<ConversationItem::ToolResults>(&item.value)) {
            changed = trim_results(*results) || changed;
        } else if (auto* answer = std::get_if<ConversationItem::Assistant>(&item.value)) {
            changed = drop_reasoning(*answer) || changed;
        }
    }
    return changed;
}

// The additions saturate, since a total that wrapped round to a small number would make a huge
// history look short.
std::size_t history_text_bytes(std::span<const ConversationItem> items) {
    std::size_t total = 0;
    for (const ConversationItem& item : items) {
        if (const auto* user = std::get_if<ConversationItem::User>(&item.value)) {
            total = base::sat_add_u64(total, user->text.size());
        } else if (const auto* answer = std::get_if<ConversationItem::Assistant>(&item.value)) {
            total = base::sat_add_u64(total, answer->text.size());
            for (const ToolCall& call : answer->tool_calls) {
                total = base::sat_add_u64(total, call.name.size());
                total = base::sat_add_u64(total, json::text_len(call.arguments));
            }
            // Added on top of the text and calls counted above, so a reply held in both forms
            // counts for both. The total is a measure for comparing with a limit, not the size of
            // a request.
            if (answer->native_kind)
                total = base::sat_add_u64(total, json::text_len(answer->native));
        } else if (const auto* results = std::get_if<ConversationItem::ToolResults>(&item.value)) {
            for (const ToolResult& result : results->results) {
                total = base::sat_add_u64(total, result.output.size());
            }
        }
    }
    return total;
}

std::string summary_transcript(std::span<const ConversationItem> items, std::size_t n,
                               std::size_t budget) {
    // A budget too small for the marker yields just the marker's beginning; without this exit the
    // subtraction below would wrap to a huge number.
    if (budget < kOmitted.size()) return std::string(kOmitted.substr(0, budget));
    // Room for the marker is set aside before it is known to be needed, which keeps the result
    // within the budget in either case.
    std::size_t remaining = budget - kOmitted.size();
    // Newest first; each piece rendered once and joined at the end.
    std::vector<std::string> pieces;
    bool omitted = false;
    for (std::size_t i = std::min(n, items.size()); i > 0; --i) {
        std::string piece = render(items[i - 1]);
        // A piece that fits exactly leaves 0 bytes. The next older piece with any text is then cut
        // to nothing, but still sets the omitted flag.
        if (piece.size() <= remaining) {
            remaining -= piece.size();
            pieces.push_back(std::move(piece));
            continue;
        }
        // The oldest piece that gets in loses its beginning and keeps the end that adjoins the
        // newer text. Say the marker has 50 bytes and the budget is 1000: of the 950 left, a
        // newest piece of 600 leaves 350, so an older one of 500 starts at 150, and the whole
        // comes to 50 + 350 + 600 = 1000.
        std::size_t start = piece.size() - remaining;
        // Moves forward to a character start, as moving back would take more bytes than remain.
        while (start < piece.size() &&
               base::text::is_continuation(static_cast<unsigned char>(piece[start]))) {
            ++start;
        }
        piece.erase(0, start);
        pieces.push_back(std::move(piece));
        omitted = true;
        break;
    }
    std::string out;
    if (omitted) out += kOmitted;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out += *it;
    return out;
}

void install_summary(std::vector<ConversationItem>& items, std::size_t n,
                     std::string_view summary) {
    // With n at 0 there is nothing to replace, and with n past the end the erase would run out of
    // range. An n equal to the size is allowed and leaves the summary as the sole item.
    if (n == 0 || items.size() < n) return;
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
    // Markers that the model wrote inside its summary are replaced, because leading_summary_end
    // takes the first closing marker with a blank line after it and could otherwise end the block
    // too early.
    const std::string escaped = base::text::replace_all(
        base::text::replace_all(base::text::trim(summary), kSummaryOpen, kSummaryOpenEscaped),
        kSummaryClose, kSummaryCloseEscaped);
    const std::array<std::string_view, 4> lines = {kSummaryOpen, kSummaryNotice, escaped,
                                                   kSummaryClose};
    // The opening marker at the start and the closing marker followed by a blank line are what
    // leading_summary_end looks for, so a change of this layout has to be made there too.
    std::string wrapped = base::text::join(lines, "\n");
    wrapped += kBlankLine;
    // The summary is put in front of a user message that comes next, which avoids two user items
    // in a row. It becomes an item of its own when nothing is left or another kind of item comes
    // first.
    if (!items.empty()) {
        if (auto* user = std::get_if<ConversationItem::User>(&items.front().value)) {
            user->text.insert(0, wrapped);
            return;
        }
    }
    items.insert(items.begin(), ConversationItem{ConversationItem::User{std::move(wrapped)}});
}

// The result points past the blank line, at the user's own text, and equals the text's size when
// nothing follows. A block that is not at the start or is never closed gives none, and render then
// treats everything as user text.
std::optional<std::size_t> leading_summary_end(std::string_view text) {
    if (!text.starts_with(kSummaryOpen)) return std::nullopt;
    std::string close(kSummaryClose);
    close += kBlankLine;
    const std::size_t at = base::text::find_bytes(text, close);
    if (at == std::string_view::npos) return std::nullopt;
    return at + close.size();
}

std::string clip_text(std::string_view text, std::size_t limit) {
    std::string out;
    append_clipped(out, text, limit);
    return out;
}

}  // namespace agent
}  // namespace orvella::assistant
