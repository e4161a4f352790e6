#pragma once
// Checking the id token of a sign-in: its RS256 signature against the keys
// OpenAI's sign-in publishes, then the claims that tie it to this sign-in
// (issuer, audience, expiry with 300 seconds of leeway, nonce, subject).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "assistant/chatgpt/account.hpp"
#include "base/result.hpp"

namespace orvella::assistant::chatgpt {

inline constexpr std::int64_t kExpiryLeeway = 300;

// The claims of a token whose signature the key set's matching key verifies.
Outcome<nlohmann::json> verify_id_token(std::string_view token, const nlohmann::json& key_set);

// Whether `signature` is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of
// `message` under the public key (`modulus`, `exponent`, big-endian bytes);
// only moduli of 2048 to 8192 bits and exponents of at least 3 are accepted.
bool rs256_verify(std::string_view message, std::string_view signature, std::string_view modulus,
                  std::string_view exponent);

struct ClaimsIdentity {
    std::string email;  // may be empty
    std::string subject;
    bool operator==(const ClaimsIdentity&) const = default;
};
// The e-mail and subject of claims issued by the issuer to `client_id`, not
// expired at `now` (seconds since 1970), for `nonce`; else the first failing
// check's text.
base::Result<ClaimsIdentity> check_claims(const nlohmann::json& claims, std::string_view client_id,
                                          std::string_view nonce, std::int64_t now);

}  // namespace orvella::assistant::chatgpt
