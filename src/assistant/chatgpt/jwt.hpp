#pragma once
// Reading a JSON web token in its compact form: splitting it into header,
// payload and signature, and decoding its claims without looking at the
// signature.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace orvella::assistant::chatgpt {

// The three parts: the text before the first ".", between it and the next
// ".", and everything after that (which may hold further "."). A part the
// token lacks is empty.
struct TokenParts {
    std::string_view header;
    std::string_view payload;
    std::string_view signature;
    // The signed message: the header part, "." and the payload part, as received.
    std::string_view signed_part;
};
TokenParts split_token(std::string_view token);

// The payload's JSON of a token of exactly three non-empty parts whose
// middle decodes (strict unpadded URL-safe Base64) to JSON; none otherwise.
std::optional<nlohmann::json> decode_claims(std::string_view token);
// The same for a token already split.
std::optional<nlohmann::json> decode_claims(const TokenParts& parts);

// A JSON integer within the signed 64-bit range (nlohmann reads larger ones
// as unsigned); none for every other value.
std::optional<std::int64_t> int64_value(const nlohmann::json& value);

}  // namespace orvella::assistant::chatgpt
