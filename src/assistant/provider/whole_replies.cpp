// The whole replies of the Anthropic Messages and Gemini interfaces.
#include <array>
#include <optional>

#include "assistant/provider/reply.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::provider {

namespace {

namespace params = engine::params;

// The member's copy, or an empty object when it is missing.
nlohmann::json member_or_empty_object(const nlohmann::json& object, std::string_view name) {
    // Calling find on a value that is not an object gives end(), so any JSON value may be passed
    // and yields an empty object.
    auto m = object.find(name);
    return m == object.end() ? nlohmann::json::object() : *m;
}

// A missing stop_reason, or one not handled here, gives no notice. For a refusal the explanation
// is optional: without stop_details, declined_text is called with no reason and words the notice
// itself.
std::optional<Notice> anthropic_notice(const nlohmann::json& reply) {
    const auto reason = params::get_str(reply, "stop_reason");
    if (!reason) return std::nullopt;
    if (*reason == "max_tokens") return Notice::fixed(kLengthLimit);
    if (*reason == "refusal") {
        std::optional<std::string_view> why;
        if (auto details = reply.find("stop_details"); details != reply.end())
            why = params::get_str(*details, "explanation");
        return declined_text(why);
    }
    return std::nullopt;
}

// The finish reasons by which Gemini's own filters end a reply.
constexpr std::array<std::string_view, 5> kGeminiStops = {"SAFETY", "RECITATION", "SPII",
                                                          "BLOCKLIST", "PROHIBITED_CONTENT"};

// Reads only finishReason, so it still works after the candidate's content has been moved out. A
// reason in kGeminiStops is quoted in the notice, so "SAFETY" fills {reason} with SAFETY; one
// outside the list, such as "STOP", gives none.
std::optional<Notice> gemini_notice(const nlohmann::json& candidate) {
    const auto reason = params::get_str(candidate, "finishReason");
    if (!reason) return std::nullopt;
    if (*reason == "MAX_TOKENS") return Notice::fixed(kLengthLimit);
    for (std::string_view stop : kGeminiStops)
        if (*reason == stop)
            return Notice::with_param("Gemini stopped the reply ({reason}).", "reason",
                                      std::string(*reason));
    return std::nullopt;
}

}  // namespace

// Takes the reply by value so that its content array can be moved into the result instead of
// copied. Text blocks are joined without a separator and tool_use blocks become calls in their
// order; blocks of another type add nothing to either.
WholeReply parse_anthropic_reply(nlohmann::json reply) {
    nlohmann::json* content = json::array_member(reply, "content");
    if (content == nullptr) return std::string("the reply has no content");

    ModelReply out;
    for (const auto& block : *content) {
        const auto type = params::get_str(block, "type");
        if (!type) continue;
        if (*type == "text") {
            if (auto text = params::get_str(block, "text")) out.text.append(*text);
        } else if (*type == "tool_use") {
            ToolCall call;
            call.id = json::str_member(block, "id");
            call.name = json::str_member(block, "name");
            call.arguments = member_or_empty_object(block, "input");
            out.tool_calls.push_back(std::move(call));
        }
    }
    // Must run before the move below, while the reply is still whole.
    out.notice = anthropic_notice(reply);
    // Nothing of a refused answer is run; its text is still shown.
    if (params::get_str(reply, "stop_reason") == "refusal") out.tool_calls.clear();
    // The array is kept with every block, also those the loop passed over. It is moved last
    // because the loop reads it in place and copies what it needs.
    out.content = std::move(*content);
    return out;
}

// The failure branch returns text with Gemini's blockReason, for example "Gemini sent no answer
// (SAFETY)". Otherwise only the first candidate is read, and its content is both mined for text
// and calls and kept as the reply's content.
WholeReply parse_gemini_reply(nlohmann::json reply) {
    const nlohmann::json* first = first_element(reply, "candidates");
    if (first == nullptr) {
        std::optional<std::string_view> reason;
        if (reply.is_object())
            if (auto feedback = reply.find("promptFeedback"); feedback != reply.end())
                reason = params::get_str(*feedback, "blockReason");
        return "Gemini sent no answer (" + std::string(reason.value_or("no reason given")) + ")";
    }
    // Fetched again through the mutable reply, since `first` is const and the content is to be
    // moved out.
    nlohmann::json& candidate = reply["candidates"].front();

    // A content that is neither an object nor null is read as a missing one.
    nlohmann::json content = {{"parts", nlohmann::json::array()}, {"role", "model"}};
    if (candidate.is_object())
        if (auto c = candidate.find("content");
            c != candidate.end() && (c->is_object() || c->is_null()))
            content = std::move(*c);

    ModelReply out;
    if (content.is_object())
        if (auto parts = content.find("parts"); parts != content.end() && parts->is_array())
            for (std::size_t i = 0; i < parts->size(); ++i) {
                // The index counts every part, skipped ones too, because it numbers the calls that
                // come without an id.
                const nlohmann::json& part = (*parts)[i];
                if (!part.is_object()) continue;
                // Thought parts add neither text nor calls, but they stay in the content that is
                // kept.
                if (auto thought = part.find("thought");
                    thought != part.end() && thought->is_boolean() && thought->get<bool>())
                    continue;
                // There is no `continue` after the text: one part may carry both text and a
                // function call.
                if (auto text = params::get_str(part, "text")) out.text.append(*text);
                auto function = part.find("functionCall");
                if (function == part.end()) continue;
                ToolCall call;
                const auto id = params::get_str(*function, "id");
                // With parts [text, functionCall] and no id, the call gets kMadeUpCallId followed
                // by "1". The position keeps made-up ids distinct within one reply, though two
                // replies can yield the same one.
                call.id = id ? std::string(*id) : std::string(kMadeUpCallId) + std::to_string(i);
                call.name = json::str_member(*function, "name");
                call.arguments = function->is_object() ? member_or_empty_object(*function, "args")
                                                       : nlohmann::json::object();
                out.tool_calls.push_back(std::move(call));
            }
    out.notice = gemini_notice(candidate);
    // Indexing a null value turns it into an object, so a null content ends up as {"role":
    // "model"}. An object that already has a role keeps it.
    if (content.is_null() || (content.is_object() && !content.contains("role")))
        content["role"] = "model";
    out.content = std::move(content);
    return out;
}

}  // namespace orvella::assistant::provider
