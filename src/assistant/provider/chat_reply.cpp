// The Chat Completions reply: folding its stream back into the whole form,
// and reading a whole reply, its tool calls and the message kept for history.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "assistant/provider/reply.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::provider {

namespace {

// A fragment's "index" addresses the slots 0 to this one; larger indexes
// share the last, so a hostile index cannot make the list grow without end.
constexpr std::size_t kLastIndexedSlot = 255;
// Fragments without an index open slots up to the same count, then continue
// the last one: a stream of fragments with ever new ids cannot grow the calls
// (and the whole reply rebuilt from them) beyond it.
constexpr std::size_t kMostSlots = kLastIndexedSlot + 1;

// The slot position a fragment's "index" names, or none when it names none
// (missing, negative, fractional or not a number).
std::optional<std::size_t> slot_index(const nlohmann::json& fragment) {
    auto i = fragment.find("index");
    if (i == fragment.end()) return std::nullopt;
    if (i->is_number_unsigned())
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(i->get<std::uint64_t>(), kLastIndexedSlot));
    if (i->is_number_integer()) {
        const std::int64_t v = i->get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::size_t>(std::min<std::int64_t>(v, kLastIndexedSlot));
    }
    if (i->is_number_float()) {
        const double v = i->get<double>();
        if (!std::isfinite(v) || v < 0 || v != std::floor(v)) return std::nullopt;
        return static_cast<std::size_t>(std::min<double>(v, kLastIndexedSlot));
    }
    return std::nullopt;
}

// The slot one tool-call fragment adds to.
ToolCallSlot& slot_for(std::vector<ToolCallSlot>& slots, const nlohmann::json& fragment,
                       const std::string& id) {
    if (auto position = slot_index(fragment)) {
        if (slots.size() < *position + 1) slots.resize(*position + 1);
        return slots[*position];
    }
    if (slots.empty() || (!id.empty() && !slots.back().id.empty() && slots.back().id != id &&
                          slots.size() < kMostSlots))
        slots.emplace_back();
    return slots.back();
}

void add_fragment(std::vector<ToolCallSlot>& slots, const nlohmann::json& fragment) {
    if (!fragment.is_object()) return;
    const std::string id = json::str_member(fragment, "id");
    ToolCallSlot& slot = slot_for(slots, fragment, id);
    if (!id.empty()) slot.id = id;
    const nlohmann::json* function = json::object_member(fragment, "function");
    if (function == nullptr) return;
    if (auto name = function->find("name");
        name != function->end() && name->is_string() && slot.name.empty())
        slot.name = name->get<std::string>();
    if (auto arguments = function->find("arguments");
        arguments != function->end() && arguments->is_string())
        slot.arguments.append(arguments->get_ref<const std::string&>());
}

void append_string(std::string& out, const nlohmann::json& object, std::string_view name) {
    if (const auto text = engine::params::get_str(object, name)) out.append(*text);
}

// The notices of a chat finish reason; any other reason gives none.
constexpr ReasonNotice kFinishNotices[] = {{"length", kLengthLimit},
                                           {"content_filter", kContentFilter}};

std::optional<Notice> finish_notice(const nlohmann::json& choice) {
    const auto reason = engine::params::get_str(choice, "finish_reason");
    return reason ? reason_notice(*reason, kFinishNotices) : std::nullopt;
}

}  // namespace

namespace {

// The working state of one chat stream: the joined texts, the latest finish
// reason and the tool calls being assembled.
class ChatFold final : public StreamFold {
  public:
    void add(nlohmann::json&& event) override {
        if (!event.is_object()) return;
        const nlohmann::json* choices = json::array_member(event, "choices");
        if (choices == nullptr) return;
        // The deltas of every choice go into the one message.
        for (const auto& choice : *choices) {
            if (!choice.is_object()) continue;
            if (const nlohmann::json* delta = json::object_member(choice, "delta")) {
                append_string(content_, *delta, "content");
                append_string(reasoning_, *delta, "reasoning_content");
                if (const nlohmann::json* calls = json::array_member(*delta, "tool_calls"))
                    for (const auto& fragment : *calls) add_fragment(slots_, fragment);
            }
            if (auto reason = choice.find("finish_reason");
                reason != choice.end() && !reason->is_null())
                finish_ = *reason;
        }
    }

    nlohmann::json finish() override {
        tool_calls::drop_unnamed(slots_);
        nlohmann::json message = nlohmann::json::object();
        message["role"] = "assistant";
        message["content"] =
            content_.empty() ? nlohmann::json() : nlohmann::json(std::move(content_));
        if (!slots_.empty()) message["tool_calls"] = chat_tool_call_entries(slots_);
        if (!reasoning_.empty()) message["reasoning_content"] = std::move(reasoning_);
        nlohmann::json choice = nlohmann::json::object();
        choice["finish_reason"] = std::move(finish_);
        choice["message"] = std::move(message);
        nlohmann::json reply = nlohmann::json::object();
        reply["choices"] = nlohmann::json::array({std::move(choice)});
        return reply;
    }

  private:
    std::string content_;
    std::string reasoning_;
    nlohmann::json finish_;
    std::vector<ToolCallSlot> slots_;
};

}  // namespace

std::unique_ptr<StreamFold> chat_stream_fold() {
    return std::make_unique<ChatFold>();
}

nlohmann::json fold_chat_stream(std::span<const nlohmann::json> events) {
    ChatFold fold;
    for (const auto& event : events) fold.add(nlohmann::json(event));
    return fold.finish();
}

WholeReply parse_chat_reply(nlohmann::json reply) {
    if (first_element(reply, "choices") == nullptr) return std::string("the reply has no choices");
    nlohmann::json& choice = reply["choices"].front();
    if (!choice.is_object() || !choice.contains("message"))
        return std::string("the reply has no message");
    nlohmann::json& message = choice["message"];

    ModelReply out;
    out.text = json::str_member(message, "content");
    if (const nlohmann::json* calls = json::array_member(message, "tool_calls"))
        for (std::size_t i = 0; i < calls->size(); ++i)
            out.tool_calls.push_back(read_chat_tool_call((*calls)[i], i));
    out.notice = finish_notice(choice);
    out.content = chat_history_message(std::move(message));
    return out;
}

ToolCall read_chat_tool_call(const nlohmann::json& element, std::size_t position) {
    ToolCall call;
    call.arguments = nlohmann::json::object();
    auto id = element.is_object() ? element.find("id") : element.end();
    if (element.is_object() && id != element.end() && id->is_string())
        call.id = id->get<std::string>();
    else
        call.id = "call_" + std::to_string(position);
    const nlohmann::json* function = json::object_member(element, "function");
    if (function == nullptr) return call;
    call.name = json::str_member(*function, "name");
    auto arguments = function->find("arguments");
    if (arguments == function->end()) return call;
    if (!arguments->is_string()) {
        call.arguments = *arguments;
        return call;
    }
    call.arguments = json::arguments_of(arguments->get_ref<const std::string&>());
    return call;
}

nlohmann::json chat_history_message(nlohmann::json message) {
    if (!message.is_object()) return message;
    static constexpr std::string_view kKept[] = {"content", "reasoning_content", "role",
                                                 "tool_calls"};
    nlohmann::json out = nlohmann::json::object();
    for (std::string_view name : kKept)
        if (auto m = message.find(name); m != message.end()) out[std::string(name)] = std::move(*m);
    return out;
}

nlohmann::json chat_tool_call_entries(std::span<const ToolCallSlot> calls) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& call : calls)
        entries.push_back({{"function", {{"arguments", call.arguments}, {"name", call.name}}},
                           {"id", call.id},
                           {"type", "function"}});
    return entries;
}

const nlohmann::json* first_element(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* array = json::array_member(value, name);
    return array == nullptr || array->empty() ? nullptr : &array->front();
}

}  // namespace orvella::assistant::provider
