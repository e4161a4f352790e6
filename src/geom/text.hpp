#pragma once
// Text helpers shared by the whole system. Texts are UTF-8; widths and limits
// count bytes. Unicode rules (White_Space, lower-casing) come from ICU.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvella::geom::text {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string decode_lossy(std::string_view bytes);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Trims Unicode White_Space at the ends. Invalid UTF-8 bytes are not white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full Unicode lower-casing (root locale, so "İ" gives "i̇"); invalid bytes kept as U+FFFD.
std::string to_lower(std::string_view s);

// Only A-Z folded to a-z; every other byte compared as it is; lengths must match.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
char ascii_lower(char c);
std::string ascii_lowercase(std::string_view s);
std::string ascii_uppercase(std::string_view s);

// The longest prefix of at most `max_bytes` bytes that ends on a code-point boundary.
std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes);
// Number of code points (invalid bytes count one each).
std::size_t char_count(std::string_view s);

}  // namespace orvella::geom::text
