// The Responses reply, whole or streamed. Only finished things are read: the
// completed output items and the final response; text deltas are not. Two
// rules keep actions safe: tool calls come only from a completed reply that
// the model did not refuse, and a stream without its final response is an
// error, never a partial reply.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant/provider/errors.hpp"
#include "assistant/provider/reply.hpp"
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::provider {

namespace {

constexpr std::string_view kStreamEndedEarly = "the stream ended before the reply was complete";
constexpr std::string_view kNotCompleted =
    "The reply stopped before completion; no actions were run.";
// Our tools are offered inside one namespace tool; calls come back under it.
constexpr std::string_view kNamespacePrefix = "orvella.";

// The notices of the reasons a response stopped early; any other reason gets
// the general one with the reason named.
constexpr ReasonNotice kStopNotices[] = {{"content_filter", kContentFilter},
                                         {"max_output_tokens", kLengthLimit}};
constexpr std::string_view kStoppedEarly = "The reply stopped early ({reason}).";

// What the events of one reply leave behind: the finished output items with
// their output index, the last final response, whether it completed, and the
// error event that ended the reading.
struct Gathered {
    std::vector<std::pair<std::uint64_t, nlohmann::json>> items;
    std::optional<nlohmann::json> final_response;
    bool completed = false;
    bool any_event = false;
    std::optional<ChatgptError> error;
};

void set_final(Gathered& g, nlohmann::json& event) {
    auto response = event.find("response");
    if (response == event.end())
        g.final_response.reset();
    else
        g.final_response = std::move(*response);
}

// One event; false once reading must stop.
bool take_event(Gathered& g, nlohmann::json&& event, const TransportReply& reply) {
    g.any_event = true;
    const auto type = engine::params::get_str(event, "type");
    if (!type) return true;
    if (*type == "error" || *type == "response.failed") {
        g.error = chatgpt::plan_error(event, reply);
        return false;
    }
    if (*type == "response.completed") {
        static const nlohmann::json::json_pointer kStatus("/response/status");
        g.completed = true;
        if (event.contains(kStatus))
            if (const auto& status = event.at(kStatus); status.is_string())
                g.completed = status.get_ref<const std::string&>() == "completed";
        set_final(g, event);
    } else if (*type == "response.incomplete") {
        g.completed = false;
        set_final(g, event);
    } else if (*type == "response.output_item.done") {
        auto item = event.find("item");
        if (item == event.end()) return true;
        auto index = event.find("output_index");
        const std::uint64_t position = index != event.end() && index->is_number_unsigned()
                                           ? index->get<std::uint64_t>()
                                           : g.items.size();
        g.items.emplace_back(position, std::move(*item));
    }
    return true;
}

// The output items to read: the final response's own "output" when it lists
// any, else the gathered items in output order (arrivals keep their order).
nlohmann::json::array_t output_items(Gathered& g) {
    if (nlohmann::json* output = json::array_member(*g.final_response, "output");
        output != nullptr && !output->empty())
        return std::move(output->get_ref<nlohmann::json::array_t&>());
    std::ranges::stable_sort(g.items, {}, &std::pair<std::uint64_t, nlohmann::json>::first);
    nlohmann::json::array_t items;
    items.reserve(g.items.size());
    for (auto& [index, item] : g.items) items.push_back(std::move(item));
    g.items.clear();
    return items;
}

nlohmann::json call_arguments(const nlohmann::json& item) {
    auto arguments = item.find("arguments");
    if (arguments == item.end()) return nlohmann::json::object();
    if (!arguments->is_string()) return *arguments;
    return json::arguments_of(arguments->get_ref<const std::string&>());
}

// The call of a "function_call" item; an item without a text id gets one
// from its position, written back so that history and the call agree.
ToolCall read_call(nlohmann::json& item, std::size_t position) {
    ToolCall call;
    if (const auto id = engine::params::get_str(item, "call_id")) {
        call.id = std::string(*id);
    } else {
        call.id = "call_" + std::to_string(position);
        item["call_id"] = call.id;
    }
    call.name = json::str_member(item, "name");
    if (call.name.starts_with(kNamespacePrefix)) call.name.erase(0, kNamespacePrefix.size());
    call.arguments = call_arguments(item);
    return call;
}

void read_message(const nlohmann::json& item, std::string& text,
                  std::optional<std::string>& refusal) {
    const nlohmann::json* content = json::array_member(item, "content");
    if (content == nullptr) return;
    for (const nlohmann::json& part : *content) {
        const auto type = engine::params::get_str(part, "type");
        if (!type) continue;
        if (*type == "output_text") {
            if (const auto piece = engine::params::get_str(part, "text")) text.append(*piece);
        } else if (*type == "refusal") {
            refusal = json::str_member(part, "refusal");
        }
    }
}

std::optional<Notice> stop_notice(const nlohmann::json& response) {
    static const nlohmann::json::json_pointer kReason("/incomplete_details/reason");
    if (!response.contains(kReason)) return std::nullopt;
    const nlohmann::json& reason = response.at(kReason);
    if (!reason.is_string()) return std::nullopt;
    const std::string& text = reason.get_ref<const std::string&>();
    if (auto notice = reason_notice(text, kStopNotices)) return notice;
    return Notice::with_param(kStoppedEarly, "reason", text);
}

ModelReply read_response(Gathered& g, const TransportReply& reply) {
    ModelReply out;
    nlohmann::json::array_t items = output_items(g);
    std::optional<std::string> refusal;
    for (std::size_t n = 0; n < items.size(); ++n) {
        nlohmann::json& item = items[n];
        const auto type = engine::params::get_str(item, "type");
        if (type == "function_call")
            out.tool_calls.push_back(read_call(item, n));
        else if (type == "message")
            read_message(item, out.text, refusal);
    }
    const nlohmann::json& response = *g.final_response;
    out.notice = stop_notice(response);
    if (refusal) {
        out.notice = declined_text(*refusal);
        out.tool_calls.clear();
        items::drop_calls_and_reasoning(items);
    }
    if (!g.completed) {
        out.tool_calls.clear();
        items::drop_calls_and_reasoning(items);
        if (!out.notice) out.notice = Notice::fixed(kNotCompleted);
        if (json::object_member(response, "error") != nullptr)
            out.error = chatgpt::plan_error(response, reply);
    }
    // The ids mean nothing to a provider that stores nothing, and a stream
    // and its whole twin must be kept alike.
    drop_item_ids(items);
    out.content = std::move(items);
    return out;
}

}  // namespace

void drop_item_ids(nlohmann::json::array_t& items) {
    for (auto& item : items)
        if (item.is_object()) item.erase("id");
}

ReadResult parse_responses_reply(const TransportReply& reply) {
    // Valid text (the rule) is read in place; only a body with invalid
    // sequences is copied to replace them.
    std::string decoded;
    std::string_view text = reply.body;
    if (!base::text::is_valid_utf8(text)) {
        decoded = base::text::decode_lossy(text);
        text = decoded;
    }

    if (!reply.succeeded()) {
        auto value = base::json::parse(text);
        return chatgpt::plan_error(value ? *value : nlohmann::json(), reply);
    }

    Gathered g;
    text = base::text::trim_start(text);
    if (text.starts_with('{')) {
        if (auto value = base::json::parse(text)) {
            g.any_event = true;
            g.completed = json::str_member(*value, "status") == "completed";
            g.final_response = std::move(*value);
        }
    } else {
        transport::for_each_sse_event(
            text, [&](nlohmann::json&& event) { return take_event(g, std::move(event), reply); });
    }

    if (g.error) return std::move(*g.error);
    if (!g.final_response)
        return ChatgptError::from_message(g.any_event ? std::string(kStreamEndedEarly)
                                                      : unreadable_reply(reply));
    return read_response(g, reply);
}

}  // namespace orvella::assistant::provider
