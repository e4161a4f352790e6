#pragma once
// Small rules of the ChatGPT sign-in: the encoded pairs of its address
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

// "name=" and the value for each pair, in order: the value with every byte
// but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (a space is %20,
// never "+"), the name as it is.
std::vector<std::string> encode_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs);
// Whether a published JSON web key may check a token whose header names
// `key_id` (none: every RSA key may).
bool jwk_matches(std::optional<std::string_view> key_id, const nlohmann::json& key);
// The saved sign-in's client id, or the default when there is none.
std::string client_id_or_default(const StoredAccount* saved);

}  // namespace orvella::assistant::chatgpt
