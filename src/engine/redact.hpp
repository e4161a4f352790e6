#pragma once
// Passwords never leave the engine in anything it shows: every message of the
// log, every error a command returns and every warning naming a layer source
// passes through here first.
#include <string>
#include <string_view>

namespace orvella::engine {

inline constexpr std::string_view kRedacted = "********";

// Whether a `name=value` pair holds a secret: its name is a secret name
// (`credentials::is_secret_name`); the three-letter names "key", "sas" and
// "sig" (any letter case), which often name ordinary things, count only when
// the value, stripped of quotes and braces at both ends, looks like a key or
// a token (`looks_like_secret`).
bool is_secret_pair(std::string_view name, std::string_view value);

// The text with every secret inside it masked by kRedacted: the value of
// each secret `name=value` pair (a name of letters, digits, "_" and "-"
// standing alone, "=" with or without blanks around it; a value in quotes up
// to its closing quote, else up to white space, ";", "&" or ","), so query
// items and connection settings alike; and the password of each
// "scheme://user:password@host" address part.
std::string redact_text(std::string_view text);

}  // namespace orvella::engine
