/*
 * Decodes single PostgreSQL values from their binary or text form into C++ integers, doubles,
 * booleans, strings and bytes. Each typed reader first refuses types that are not its own, then
 * checks the length of a binary value or the spelling of a text one. The text reader relies on
 * those refusals: it tries the typed readers in turn on a binary value and formats the first
 * result. No state is kept between calls, and a failure shows only as an empty optional.
 */
#include "data/postgis/values.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text.hpp"

namespace orvella::data::postgres::values {

namespace {

// Bytes 01 02 give 258. The unsigned cast matters where char is signed: a byte of 0x80 or more
// would otherwise sign-extend and overwrite the higher bits. Callers check the length first, since
// more than 8 bytes would push the leading ones out.
std::uint64_t big_endian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (const char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

// Decimal digits with an optional sign; none past the 64-bit range.
std::optional<std::int64_t> decimal(std::string_view s) {
    // from_chars takes a minus but no plus, so the plus is removed by hand; the digit check then
    // keeps "+-5" from passing as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || !base::text::is_ascii_digit(s.front())) return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Requiring the parse to end at the last character refuses "12a", which from_chars alone would
    // read as 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool text_like(std::uint32_t type) {
    switch (type) {
        case kText:
        case kVarchar:
        case kName:
        case kBpchar:
        case kUnknown:
        case kJson:
            return true;
        default:
            return false;
    }
}

std::string shortest(double v) {
    // to_chars would spell these "nan" and "inf"; the words used here are the ones floating()
    // reads back.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

// The first switch sets a width and a range for the type: binary input is checked against the
// width, text input against the range.
std::optional<std::int64_t> integer(std::uint32_t type, bool binary, std::string_view bytes) {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::size_t size = 0;
    switch (type) {
        case kInt2:
            lo = std::numeric_limits<std::int16_t>::min();
            hi = std::numeric_limits<std::int16_t>::max();
            size = 2;
            break;
        case kInt4:
            lo = std::numeric_limits<std::int32_t>::min();
            hi = std::numeric_limits<std::int32_t>::max();
            size = 4;
            break;
        case kInt8:
            lo = std::numeric_limits<std::int64_t>::min();
            hi = std::numeric_limits<std::int64_t>::max();
            size = 8;
            break;
        case kOid:
            lo = 0;
            hi = std::numeric_limits<std::uint32_t>::max();
            size = 4;
            break;
        default:
            return std::nullopt;
    }
    if (binary) {
        if (bytes.size() != size) return std::nullopt;
        const std::uint64_t raw = big_endian(bytes);
        switch (type) {
            case kInt2:
                // Narrowing to the type's own width before widening restores the sign: FF FE is
                // 65534 as raw bits and -2 as int2. An oid skips this step and stays unsigned.
                return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
            case kInt4:
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
            case kOid:
                return static_cast<std::int64_t>(raw);
            default:
                return static_cast<std::int64_t>(raw);
        }
    }
    const auto v = decimal(bytes);
    // The text is parsed as 64 bits, so "40000" parses but is refused for an int2, whose highest
    // value is 32767.
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
}

std::optional<double> floating(std::uint32_t type, bool binary, std::string_view bytes) {
    if (type != kFloat4 && type != kFloat8) return std::nullopt;
    if (binary) {
        if (type == kFloat4) {
            if (bytes.size() != 4) return std::nullopt;
            return static_cast<double>(
                std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(bytes))));
        }
        if (bytes.size() != 8) return std::nullopt;
        return std::bit_cast<double>(big_endian(bytes));
    }
    // These words have to be matched before the character check below, which refuses their
    // letters.
    if (bytes == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (bytes == "Infinity") return std::numeric_limits<double>::infinity();
    if (bytes == "-Infinity") return -std::numeric_limits<double>::infinity();
    // from_chars would also take "inf", "nan" and hex floats' forms that the
    // server never writes; only plain decimal numbers are numbers here.
    for (const char c : bytes) {
        if (!base::text::is_ascii_digit(c) && c != '-' && c != '+' && c != '.' && c != 'e' &&
            c != 'E')
            return std::nullopt;
    }
    std::string_view s = bytes;
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // Without this, "+-5" would lose its plus and be read as -5.
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number outside the range of a double, such as "1e999", gives none rather than infinity.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // Rounding through float makes the text "0.1" give 0.10000000149011612, the same double as the
    // binary form of that float4.
    if (type == kFloat4) v = static_cast<double>(static_cast<float>(v));
    return v;
}

std::optional<bool> boolean(std::uint32_t type, bool binary, std::string_view bytes) {
    if (type != kBool) return std::nullopt;
    if (binary) {
        // Compared as unsigned because 0xFF is -1 in a signed char and would slip under the limit.
        if (bytes.size() != 1 || static_cast<unsigned char>(bytes[0]) > 1) return std::nullopt;
        return bytes[0] == 1;
    }
    if (bytes == "t") return true;
    if (bytes == "f") return false;
    return std::nullopt;
}

std::optional<std::string> text(std::uint32_t type, bool binary, std::string_view bytes) {
    if (!binary || text_like(type)) return std::string(bytes);
    // A value of the wrong length gives none here, and the readers after it refuse its type, so it
    // ends as none too.
    if (const auto i = integer(type, true, bytes)) return std::to_string(*i);
    if (const auto f = floating(type, true, bytes)) return shortest(*f);
    if (const auto b = boolean(type, true, bytes)) return std::string(*b ? "t" : "f");
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> bytea_hex(std::string_view text) {
    // The even length guarantees that text[i + 1] exists in the loop. "\x" alone passes and gives
    // an empty vector, not none.
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i < text.size(); i += 2) {
        const int hi = base::text::hex_digit(text[i]);
        const int lo = base::text::hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "4F" gives 4 * 16 + 15 = 79.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

}  // namespace orvella::data::postgres::values
