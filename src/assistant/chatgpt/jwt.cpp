/*
 * Splits a compact token into views over the caller's text, which must outlive them, and decodes
 * its claims without checking the signature.
 */
#include "assistant/chatgpt/jwt.hpp"

#include <limits>

#include "base/codec.hpp"
#include "base/json.hpp"

namespace orvella::assistant::chatgpt {

TokenParts split_token(std::string_view token) {
    TokenParts parts;
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) {
        parts.header = token;
        parts.signed_part = token;
        return parts;
    }
    parts.header = token.substr(0, first);
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos) {
        parts.payload = token.substr(first + 1);
        parts.signed_part = token;
        return parts;
    }
    // For "a.b.c" the dots are at 1 and 3, which gives payload "b", signature "c" and signed_part
    // "a.b".
    parts.payload = token.substr(first + 1, second - first - 1);
    parts.signature = token.substr(second + 1);
    parts.signed_part = token.substr(0, second);
    return parts;
}

std::optional<nlohmann::json> decode_claims(std::string_view token) {
    return decode_claims(split_token(token));
}

std::optional<nlohmann::json> decode_claims(const TokenParts& parts) {
    // split_token leaves further dots in the signature, so a dot there means a token of more than
    // three parts.
    if (parts.header.empty() || parts.payload.empty() || parts.signature.empty() ||
        parts.signature.find('.') != std::string_view::npos)
        return std::nullopt;
    const auto payload = base::base64url_decode(parts.payload);
    if (!payload) return std::nullopt;
    auto claims = base::json::parse(*payload);
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

std::optional<std::int64_t> int64_value(const nlohmann::json& value) {
    // This test has to come first: is_number_integer is also true for unsigned values, and reading
    // 2^63 as signed would turn it negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace orvella::assistant::chatgpt
