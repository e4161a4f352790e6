/*
 * Packs an object's address, a connection token and a custom endpoint into one text and takes it
 * apart again. parse walks the text from left to right, cutting each checked field off the front,
 * and decides what is valid: format builds a text and then runs parse over it. display_address
 * uses parse too, to show the inner address alone.
 */
#include "data/s3_address.hpp"

#include "base/text.hpp"

namespace orvella::data {
namespace {

constexpr const char* kNotSaved = "not a saved S3 address";
constexpr const char* kTooLong = "the saved S3 address is too long";

}  // namespace

bool S3Address::is_valid_token(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() != 16) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool is_web_or_s3_address(std::string_view text) {
    return base::text::starts_with_ignore_case(text, "https://") ||
           base::text::starts_with_ignore_case(text, "http://") ||
           base::text::starts_with_ignore_case(text, "s3://");
}

base::Result<std::optional<S3Address>> S3Address::parse(std::string_view text) {
    if (!text.starts_with(kPrefix)) return std::optional<S3Address>{};
    if (text.size() > kMaxText) return base::fail(kTooLong);
    if (base::text::has_control(text)) return base::fail(kNotSaved);

    std::string_view rest = text.substr(kPrefix.size());
    const std::size_t token_end = rest.find(':');
    if (token_end == std::string_view::npos) return base::fail(kNotSaved);
    const std::string_view token = rest.substr(0, token_end);
    if (!is_valid_token(token)) return base::fail(kNotSaved);
    rest.remove_prefix(token_end + 1);

    const std::size_t length_end = rest.find(':');
    // At most four digits keep the length at 9999 or less, so the sum below cannot overflow before
    // it is compared with kMaxEndpoint.
    if (length_end == std::string_view::npos || length_end < 1 || length_end > 4)
        return base::fail(kNotSaved);
    std::size_t length = 0;
    for (char c : rest.substr(0, length_end)) {
        if (c < '0' || c > '9') return base::fail(kNotSaved);
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length > kMaxEndpoint) return base::fail(kNotSaved);
    rest.remove_prefix(length_end + 1);

    // The endpoint is counted in bytes; a ":" right after it also proves that it
    // does not end inside a multi-byte character.
    if (rest.size() <= length || rest[length] != ':') return base::fail(kNotSaved);
    const std::string_view endpoint = rest.substr(0, length);
    const std::string_view address = rest.substr(length + 1);

    if (token == kReservedToken &&
        (!endpoint.empty() || !base::text::starts_with_ignore_case(address, "s3://"))) {
        return base::fail(kNotSaved);
    }
    if (address.starts_with(kPrefix) || !is_web_or_s3_address(address))
        return base::fail(kNotSaved);
    return std::optional<S3Address>{S3Address{token, endpoint, address}};
}

base::Result<std::string> S3Address::format(std::string_view token, std::string_view endpoint,
                                            std::string_view address) {
    if (!is_valid_token(token) || endpoint.size() > kMaxEndpoint) return base::fail(kNotSaved);
    std::string text;
    text.reserve(kPrefix.size() + token.size() + endpoint.size() + address.size() + 8);
    text.append(kPrefix);
    text.append(token);
    text.push_back(':');
    text.append(std::to_string(endpoint.size()));
    text.push_back(':');
    text.append(endpoint);
    text.push_back(':');
    text.append(address);
    // Catches what was not checked above, such as a text over kMaxText, control characters or an
    // address of another kind.
    auto parsed = parse(text);
    if (!parsed) return base::fail(parsed.error());
    return text;
}

std::string display_address(std::string_view text) {
    std::string_view wrapped;
    if (text.starts_with(S3Address::kPrefix)) {
        wrapped = text;
    } else {
        const std::size_t at = text.find('@');
        if (at == std::string_view::npos || !text.substr(at + 1).starts_with(S3Address::kPrefix)) {
            return std::string(text);
        }
        wrapped = text.substr(at + 1);
    }
    auto parsed = S3Address::parse(wrapped);
    if (!parsed || !parsed->has_value()) return std::string(text);
    return std::string((*parsed)->address);
}

}  // namespace orvella::data
