#pragma once
// The values of PostgreSQL results as the server sends them, without libpq:
// binary integers and floats in network byte order, binary booleans, and the
// text forms of the same types, bytea's hex text ("\x" then two hex digits a
// byte) among them. Every reader takes the bytes of one value and gives none
// when they do not hold a value of the asked type, so a damaged or unexpected
// value can never be read as another.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::data::postgres::values {

// The type numbers (oids) of the server's built-in types read here.
inline constexpr std::uint32_t kBool = 16;
inline constexpr std::uint32_t kBytea = 17;
inline constexpr std::uint32_t kName = 19;
inline constexpr std::uint32_t kInt8 = 20;
inline constexpr std::uint32_t kInt2 = 21;
inline constexpr std::uint32_t kInt4 = 23;
inline constexpr std::uint32_t kText = 25;
inline constexpr std::uint32_t kOid = 26;
inline constexpr std::uint32_t kJson = 114;
inline constexpr std::uint32_t kFloat4 = 700;
inline constexpr std::uint32_t kFloat8 = 701;
inline constexpr std::uint32_t kUnknown = 705;
inline constexpr std::uint32_t kBpchar = 1042;
inline constexpr std::uint32_t kVarchar = 1043;

// An integer of type int2, int4, int8 or oid: binary (exactly 2, 4, 8 or 4
// bytes, big-endian, oid unsigned) or text (an optional sign and decimal
// digits, in the type's range). Other types give none.
std::optional<std::int64_t> integer(std::uint32_t type, bool binary, std::string_view bytes);
// A float of type float4 (widened) or float8: binary (4 or 8 bytes of IEEE
// 754, big-endian) or text (decimal, "Infinity", "-Infinity", "NaN").
std::optional<double> floating(std::uint32_t type, bool binary, std::string_view bytes);
// A bool: binary one byte 0 or 1; text "t" or "f".
std::optional<bool> boolean(std::uint32_t type, bool binary, std::string_view bytes);
// The text of a value: text-like types as they are; in binary form the
// integers in decimal, floats shortest, booleans as "t" or "f"; none for any
// other binary type.
std::optional<std::string> text(std::uint32_t type, bool binary, std::string_view bytes);
// The bytes of bytea's hex text form: "\x" then pairs of hex digits (either
// case); none for anything else (the older escape form included).
std::optional<std::vector<std::uint8_t>> bytea_hex(std::string_view text);

}  // namespace orvella::data::postgres::values
