#pragma once
// Text helpers shared by the whole system. Texts are UTF-8 held in std::string;
// widths and limits count bytes. Unicode rules (White_Space, lower-casing) come
// from ICU. Bytes that are not valid UTF-8 are never an error here: they are
// read as U+FFFD, one replacement per maximal invalid subpart (the rule of the
// Unicode standard and of the WHATWG decoder).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvella::base::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// One decoding step: the code point at the start of `s` (U+FFFD when the bytes
// there are not valid UTF-8), how many bytes it used (1 to 4; 0 only for an
// empty input) and whether the bytes were valid.
struct Decoded {
    char32_t cp = kReplacement;
    std::size_t len = 0;
    bool valid = false;
};
Decoded decode_one(std::string_view s);
// The first `limit` characters of a text (each maximal invalid UTF-8 subpart
// counting as one character and kept as it is).
std::string_view first_chars(std::string_view text, std::size_t limit);
// Cuts a text to its `first_chars` in place.
void keep_first_chars(std::string& text, std::size_t limit);
// Outside text as an error message may quote it: its first `limit`
// characters, control characters written as \n, \r, \t or \xNN (a C1
// control as \u0085 and the like), each byte of an invalid sequence as \xNN,
// and "…" after it when it was longer. A message stays short and printable
// whatever the input holds (a file of zero bytes, say).
inline constexpr std::size_t kQuotedPrefixChars = 64;
std::string quoted_prefix(std::string_view text, std::size_t limit = kQuotedPrefixChars);
// A text as one line of at most `limit` characters: cut after that many,
// every control character and the line and paragraph separators (U+2028,
// U+2029) written as one space each, and each maximal invalid UTF-8 subpart as
// U+FFFD, so the line is valid UTF-8 whatever the text held.
std::string one_line(std::string_view text, std::size_t limit);

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart; valid text
// is returned unchanged.
std::string decode_lossy(std::string_view bytes);
// The first `limit` characters of `bytes` read as `decode_lossy` would, only
// the bytes they need decoded: a prefix of a large body costs no copy of it.
std::string lossy_first_chars(std::string_view bytes, std::size_t limit);
// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF give U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// Appends little-endian UTF-16 code units as UTF-8: surrogate pairs joined,
// an unpaired surrogate as U+FFFD, an odd last byte ignored.
void append_utf16le(std::string& out, std::span<const std::uint8_t> units);

// Unicode White_Space property (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). U+200B and
// the ASCII separators U+001C to U+001F are not white space.
bool is_white_space(char32_t cp);
// Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// Unicode general categories Nd, Nl and No (digits, letter numbers, other numbers).
bool is_numeric(char32_t cp);
// Alphabetic or numeric as above (ASCII letters and digits without ICU).
bool is_alphanumeric(char32_t cp);
// Trims Unicode White_Space at the ends. Invalid UTF-8 bytes are not white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Every run of Unicode White_Space as one space, none at the ends; invalid
// UTF-8 bytes are kept as they are.
std::string collapse_white_space(std::string_view s);
// The text with Unicode White_Space trimmed at the ends, cut in place (no copy).
std::string trimmed(std::string s);

// The items (texts or text views) with `separator` between each two.
template <class Items>
std::string join(const Items& items, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.append(separator);
        first = false;
        out.append(std::string_view(item));
    }
    return out;
}
// Without one leading UTF-8 byte order mark (EF BB BF), or as it is.
std::string_view skip_bom(std::string_view s);
// Without every leading byte order mark.
std::string_view skip_boms(std::string_view s);

// Full Unicode lower-casing in the root locale (so "İ" gives "i̇" and a final
// capital sigma gives "ς"); invalid bytes become U+FFFD first.
std::string to_lower(std::string_view s);
// The same in place: ASCII text is lower-cased where it stands, without ICU
// or a new buffer, so callers lower-casing many short texts keep their storage.
void lower_in_place(std::string& s);
// Full Unicode upper-casing in the root locale (so "ß" gives "SS");
// invalid bytes become U+FFFD first.
std::string to_upper(std::string_view s);

// Only A-Z folded to a-z; every other byte compared as it is; lengths must match.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
// `s` begins with `prefix`, compared as eq_ignore_ascii_case does.
bool starts_with_ignore_case(std::string_view s, std::string_view prefix);
// `s` ends with `suffix`, compared as eq_ignore_ascii_case does.
bool ends_with_ignore_case(std::string_view s, std::string_view suffix);
// The bytes of a text, as the binary readers take them.
std::span<const std::uint8_t> as_bytes(std::string_view s);
// The other way: bytes viewed as text (no copy, no check).
std::string_view as_chars(std::span<const std::uint8_t> bytes);
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
// The ASCII characters of Unicode White_Space: tab, line feed, vertical tab,
// form feed, carriage return and the blank.
constexpr bool is_ascii_white_space(unsigned char b) {
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
}
constexpr bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Not empty and nothing but ASCII digits.
constexpr bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_ascii_digit(c)) return false;
    }
    return true;
}
// The value of an ASCII hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// A UTF-8 continuation byte (10xxxxxx), never the start of a character.
constexpr bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}
// The C0 and C1 control characters and DEL (U+0000 to U+001F, U+007F to U+009F).
constexpr bool is_control(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}
// A control character (is_control) among the decoded characters of `s`
// (or, when asked, a Unicode white-space character); invalid bytes are
// neither.
bool has_control(std::string_view s, bool white_space_too = false);
std::string ascii_lowercase(std::string_view s);
std::string ascii_uppercase(std::string_view s);
// Appends each ASCII letter of `s` upper-cased and each ASCII digit, in order;
// every other byte (spaces, punctuation, non-ASCII letters) is dropped.
// "VN-2000 / UTM zone 48N" gives "VN2000UTMZONE48N".
void alnum_upper(std::string_view s, std::string& out);
std::string alnum_upper(std::string_view s);

// The longest prefix of at most `max_bytes` bytes that does not split a
// character: a multi-byte sequence (or a maximal invalid subpart) is kept
// whole or left out whole.
std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes);
// Number of characters as decoded by decode_lossy (each maximal invalid subpart
// counts one), so char_count(s) == char_count(decode_lossy(s)).
std::size_t char_count(std::string_view s);

// The text with every occurrence of `from` replaced by `to`, scanning left to
// right; replaced text is never searched again. An empty `from` changes
// nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The byte offset of the first occurrence of `needle` in `haystack` at or
// after byte `from`, or npos. Linear time in the worst case (texts built from
// hostile input may be long and repetitive); an empty needle is found at
// `from` when `from` is within the haystack.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// The value paired with the first name equal to the text, the text trimmed
// (Unicode White_Space) and ASCII letter case ignored; nothing for any other
// word. Keyword parsers share it so that they all read words the same way.
template <class T, std::size_t N>
std::optional<T> lookup_word(std::string_view text,
                             const std::pair<std::string_view, T> (&table)[N]) {
    const std::string_view t = trim(text);
    for (const auto& [name, value] : table) {
        if (eq_ignore_ascii_case(t, name)) return value;
    }
    return std::nullopt;
}

// The name paired with a value in such a table (the first one); `fallback`
// when the value is not listed.
template <class T, std::size_t N>
std::string_view word_of(T value, const std::pair<std::string_view, T> (&table)[N],
                         std::string_view fallback) {
    for (const auto& [name, v] : table) {
        if (v == value) return name;
    }
    return fallback;
}

}  // namespace orvella::base::text
