/*
 * Small helpers for the texts and keys of the sign-in: encoding form pairs, matching a signing key
 * and choosing the client id. They keep no state.
 */
#include "assistant/chatgpt/sign_in_text.hpp"

#include "assistant/chatgpt/account.hpp"
#include "assistant/chatgpt/requests.hpp"
#include "base/codec.hpp"

namespace orvella::assistant::chatgpt {

std::vector<std::string> encode_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    std::vector<std::string> out;
    out.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
        // The name is copied unencoded, so callers must pass names that need no encoding;
        // ("scope", "a b") becomes "scope=a%20b".
        std::string pair(name);
        pair += '=';
        pair += form_encode(value);
        out.push_back(std::move(pair));
    }
    return out;
}

bool jwk_matches(std::optional<std::string_view> key_id, const nlohmann::json& key) {
    if (!key.is_object()) return false;
    const auto kty = key.find("kty");
    if (kty == key.end() || !kty->is_string() || kty->get_ref<const std::string&>() != "RSA")
        return false;
    // Without a key id, any RSA key matches, so more than one key of a set may.
    if (!key_id) return true;
    const auto kid = key.find("kid");
    return kid != key.end() && kid->is_string() && kid->get_ref<const std::string&>() == *key_id;
}

std::string client_id_or_default(const StoredAccount* saved) {
    // The saved id is returned as it is, even if empty.
    if (saved != nullptr) return saved->client_id;
    return std::string(kDefaultClientId);
}

}  // namespace orvella::assistant::chatgpt
