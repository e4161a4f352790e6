#pragma once
// Passwords never leave the engine in anything it shows: parameters echoed in
// messages, notices, histories and results pass through here first.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace orvella::engine {

inline constexpr std::string_view kRedacted = "********";

// Whether a parameter key names a secret: "password", "passwd", "pwd",
// "secret" and the like, ASCII case ignored.
bool is_secret_key(std::string_view key);
// The text with the password of every connection text inside it masked: the
// value of a "password=" (also "pwd=", "passwd=") pair and the password of a
// "user:password@host" address part.
std::string redact_text(std::string_view text);
// A copy of the parameters with every secret key's value replaced by the
// mask and every string masked by redact_text, at any depth.
nlohmann::json redact_params(const nlohmann::json& params);

}  // namespace orvella::engine
