#pragma once
// The texts of provider failures: the message inside a provider's error
// JSON, the text of a reply that is not JSON, and the request id of a reply.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assistant/provider/types.hpp"

namespace orvella::assistant {

namespace provider {
// Error messages taken from a provider's reply are cut to this many characters.
inline constexpr std::size_t kErrorMessageChars = 500;
// For an object only: the "error" member's message (or the member itself
// when a text), else the "detail" text (or its message); cut to 500
// characters. None otherwise.
std::optional<std::string> error_message(const nlohmann::json& value);
// "HTTP {status}: " and the first 300 characters of the body, trimmed, for a
// status outside 200 to 299; else "the provider sent something that isn't
// JSON: " and the cut text.
std::string unreadable_reply(const TransportReply& reply);
}  // namespace provider

namespace transport {
// The request-id headers, in order of preference.
inline constexpr std::string_view kRequestIdHeaders[] = {"x-request-id", "openai-request-id",
                                                         "x-oai-request-id", "request-id"};
// The provider's request id among the kept headers, or none.
std::optional<std::string> request_id(std::span<const Header> headers);
}  // namespace transport

}  // namespace orvella::assistant
