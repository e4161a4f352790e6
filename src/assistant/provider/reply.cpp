// Reading one provider reply: telling a whole body from a stream, finding an
// error inside a stream, refusing a stream that did not finish, and turning a
// failed reply into the provider's error.
#include "assistant/provider/reply.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "assistant/provider/errors.hpp"
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"

namespace orvella::assistant {

namespace provider {

namespace {

using Events = std::span<const nlohmann::json>;

// What reading one wire kind needs: whether an event shows the stream's end,
// the raw-body half of that test (chat only), the stream fold and the
// whole-reply reader; or, for a kind with rules of its own, its reader.
struct WireReaders {
    bool (*event_finishes)(const nlohmann::json& event);
    bool (*body_finishes)(std::string_view body);
    std::unique_ptr<StreamFold> (*fold)();
    WholeReply (*whole)(nlohmann::json reply);
    ReadResult (*own)(const TransportReply& reply);
};

constexpr std::array<WireReaders, 4> kWireReaders = {{
    {chat_event_finishes, chat_done_line, chat_stream_fold, parse_chat_reply, nullptr},
    {nullptr, nullptr, nullptr, nullptr, parse_responses_reply},
    {anthropic_event_finishes, nullptr, anthropic_stream_fold, parse_anthropic_reply, nullptr},
    {gemini_event_finishes, nullptr, gemini_stream_fold, parse_gemini_reply, nullptr},
}};

bool present(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return false;
    auto m = object.find(name);
    return m != object.end() && !m->is_null();
}

// Whether some element of the event's array member is an object whose
// member `name` is present and not null.
bool some_element_has(const nlohmann::json& event, std::string_view array, std::string_view name) {
    if (!event.is_object()) return false;
    auto a = event.find(array);
    if (a == event.end() || !a->is_array()) return false;
    for (const auto& element : *a)
        if (present(element, name)) return true;
    return false;
}

// The text at error.`name` of the reply value, or none.
std::optional<std::string> error_text(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return std::nullopt;
    auto e = value.find("error");
    if (e == value.end()) return std::nullopt;
    if (auto text = engine::params::get_str(*e, name)) return std::string(*text);
    return std::nullopt;
}

ChatgptError failure(const nlohmann::json& value, const TransportReply& reply) {
    ChatgptError e =
        ChatgptError::from_message(error_message(value).value_or(unreadable_reply(reply)));
    for (std::string_view name : {"code", "type", "status"})
        if ((e.code = error_text(value, name))) break;
    e.param = error_text(value, "param");
    e.status = reply.status;
    e.request_id = transport::request_id(reply.headers);
    return e;
}

ReadResult read_value(const WireReaders& readers, nlohmann::json&& value,
                      const TransportReply& reply) {
    if (!reply.succeeded() || present(value, "error")) return failure(value, reply);
    WholeReply whole = readers.whole(std::move(value));
    if (auto* text = std::get_if<std::string>(&whole))
        return ChatgptError::from_message(std::move(*text));
    return std::get<ModelReply>(std::move(whole));
}

}  // namespace

std::optional<Notice> reason_notice(std::string_view reason, std::span<const ReasonNotice> table) {
    for (const ReasonNotice& row : table)
        if (row.reason == reason) return Notice::fixed(row.template_text);
    return std::nullopt;
}

bool chat_done_line(std::string_view body) {
    std::string_view rest = body;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() >= 5 && line.starts_with("data:") &&
            base::text::trim(line.substr(5)) == "[DONE]")
            return true;
    }
    return false;
}

bool chat_event_finishes(const nlohmann::json& event) {
    return some_element_has(event, "choices", "finish_reason");
}

bool anthropic_event_finishes(const nlohmann::json& event) {
    if (json::str_member(event, "type") == "message_stop") return true;
    if (!event.is_object()) return false;
    auto delta = event.find("delta");
    return delta != event.end() && present(*delta, "stop_reason");
}

bool gemini_event_finishes(const nlohmann::json& event) {
    return some_element_has(event, "candidates", "finishReason");
}

bool chat_stream_finished(std::string_view body, Events events) {
    return chat_done_line(body) || std::ranges::any_of(events, chat_event_finishes);
}

bool anthropic_stream_finished(Events events) {
    return std::ranges::any_of(events, anthropic_event_finishes);
}

bool gemini_stream_finished(Events events) {
    return std::ranges::any_of(events, gemini_event_finishes);
}

ReadResult parse_reply(WireKind wire, const TransportReply& reply) {
    const auto kind = static_cast<std::size_t>(wire);
    const WireReaders& readers = kWireReaders[kind < kWireReaders.size() ? kind : 0];
    if (readers.own) return readers.own(reply);

    // Valid text (the rule) is read in place; only a body with invalid
    // sequences is copied to replace them.
    std::string decoded;
    std::string_view text = reply.body;
    if (!base::text::is_valid_utf8(text)) {
        decoded = base::text::decode_lossy(text);
        text = decoded;
    }
    text = base::text::trim_start(text);
    const auto unreadable = [&] { return ChatgptError::from_message(unreadable_reply(reply)); };

    if (text.starts_with('{') || text.starts_with('[')) {
        auto value = base::json::parse(text);
        if (!value) return unreadable();
        return read_value(readers, std::move(*value), reply);
    }

    // One pass over the events: the first error event ends it; the others
    // are folded as they come and looked at for the stream's end.
    bool any = false;
    bool finished = false;
    std::optional<nlohmann::json> error;
    const std::unique_ptr<StreamFold> fold = readers.fold();
    transport::for_each_sse_payload(text, [&](std::string_view data) {
        if (fold->add_text(data)) {
            any = true;
            return true;
        }
        auto parsed = base::json::parse(data);
        if (!parsed) return true;
        nlohmann::json& event = *parsed;
        any = true;
        if (present(event, "error")) {
            error = nlohmann::json{{"error", std::move(event.at("error"))}};
            return false;
        }
        if (!finished) finished = readers.event_finishes(event);
        fold->add(std::move(event));
        return true;
    });
    if (!any) return unreadable();
    if (error) return read_value(readers, std::move(*error), reply);
    if (!finished && readers.body_finishes) finished = readers.body_finishes(reply.body);
    if (!finished) {
        nlohmann::json incomplete = {
            {"error", {{"code", kIncompleteStreamCode}, {"message", kIncompleteStream}}}};
        return read_value(readers, std::move(incomplete), reply);
    }
    return read_value(readers, fold->finish(), reply);
}

}  // namespace provider

namespace transport {

ReadResult read_reply(WireKind wire, const TransportReply& reply) {
    ReadResult result = provider::parse_reply(wire, reply);
    auto* error = std::get_if<ChatgptError>(&result);
    if (error == nullptr) return result;
    error->status = reply.status;
    if (!error->request_id) error->request_id = request_id(reply.headers);
    const std::string prefix = "HTTP " + std::to_string(reply.status) + ": ";
    if (error->message.starts_with(prefix)) error->message.erase(0, prefix.size());
    return result;
}

}  // namespace transport
}  // namespace orvella::assistant
