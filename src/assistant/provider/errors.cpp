/*
 * Produces the texts and ids that describe a failed provider exchange. Messages found in error
 * JSON and raw bodies are cut to separate lengths, and the request id is looked up in the reply's
 * headers. The functions share no state and can be called in any order.
 */
#include "assistant/provider/errors.hpp"

#include "base/text.hpp"

namespace orvella::assistant {

namespace {
constexpr std::size_t kUnreadableChars = 300;

std::optional<std::string> cut(const std::string& text) {
    std::string out = text;
    base::text::keep_first_chars(out, provider::kErrorMessageChars);
    return out;
}
}  // namespace

namespace provider {

std::optional<std::string> error_message(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    if (auto e = value.find("error"); e != value.end()) {
        if (e->is_object()) {
            if (auto m = e->find("message"); m != e->end() && m->is_string())
                return cut(m->get_ref<const std::string&>());
            // Once "error" exists the search ends with it: an object without a text message gives
            // none, and "detail" is not consulted.
            return std::nullopt;
        }
        if (e->is_string()) return cut(e->get_ref<const std::string&>());
        return std::nullopt;
    }
    if (auto d = value.find("detail"); d != value.end()) {
        if (d->is_string()) return cut(d->get_ref<const std::string&>());
        if (d->is_object())
            if (auto m = d->find("message"); m != d->end() && m->is_string())
                return cut(m->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::string unreadable_reply(const TransportReply& reply) {
    std::string text = base::text::lossy_first_chars(reply.body, kUnreadableChars);
    if (!reply.succeeded())
        return "HTTP " + std::to_string(reply.status) + ": " + std::string(base::text::trim(text));
    return "the provider sent something that isn't JSON: " + text;
}

}  // namespace provider

namespace transport {

std::optional<std::string> request_id(std::span<const Header> headers) {
    // Names form the outer loop so that preference beats header order: with "request-id" listed
    // before "x-request-id", the second one's value is returned. The comparison is exact, so only
    // lower-case header names match.
    for (std::string_view name : kRequestIdHeaders)
        for (const auto& [n, v] : headers)
            if (n == name) return v;
    return std::nullopt;
}

}  // namespace transport
}  // namespace orvella::assistant
