#pragma once
// Small rules of the ChatGPT sign-in: the percent-encoding of its address
// queries and form bodies, which published key may check an id token, and
// the client id a sign-in uses.
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::assistant::chatgpt {

struct StoredAccount;

// The client id of a sign-in with no saved record.
inline constexpr std::string_view kDefaultClientId = "dynamic_agent_client";

// Every UTF-8 byte that is not an ASCII letter, digit, "-", ".", "_" or "~"
// as "%" and two upper-case hexadecimal digits (a space is %20, never "+").
std::string percent_encode(std::string_view text);
// "name=" and the percent-encoded value for each pair, in order; the names
// are written as they are.
std::vector<std::string> encode_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs);
// Whether a published JSON web key may check a token whose header names
// `key_id` (none: every RSA key may).
bool jwk_matches(std::optional<std::string_view> key_id, const nlohmann::json& key);
// The saved sign-in's client id, or the default when there is none.
std::string client_id_or_default(const StoredAccount* saved);

}  // namespace orvella::assistant::chatgpt
