#pragma once
// A connection's password never leaves a database connector inside an error:
// every failure of connecting, of a session statement, of a catalogue read or
// of a feature query is passed through `error::hide_password` with the
// connection's password before it is returned.
//
// This masks one known secret wherever it occurs. The engine's own
// `engine::redact_text(text)` is a different rule: it knows no password and
// masks what looks like one in a connection text ("password=...", the
// password of "user:password@host").
#include <cstddef>
#include <string>
#include <string_view>

#include "data/dataset.hpp"

namespace orvella::data::db {

// What stands in place of a hidden secret, whatever its length.
inline constexpr std::string_view kMask = "********";

// The text with every occurrence of `secret` (exact bytes, left to right,
// without overlap) replaced by the mask. A text without the secret, or an
// empty secret, gives the text back as it came, without a copy.
std::string redact_text(std::string text, std::string_view secret);

namespace error {

// The same error with `secret` masked in its text; the kind is kept. An
// empty secret gives the error back unchanged. An input/output failure made
// from an operating-system code alone is returned unchanged (its text is the
// system's own); one told in words of its own is rebuilt with the masked
// words and the same code.
DataError hide_password(DataError e, std::string_view secret);

// How much of a server's or client library's message a connector passes on.
inline constexpr std::size_t kErrorChars = 1000;
// The same error with its text cut to its first `limit` characters (message
// and password-required kinds; the others as they came). Cut only once the
// password is masked, so that no part of it is left.
DataError shorten(DataError e, std::size_t limit = kErrorChars);

}  // namespace error

}  // namespace orvella::data::db
