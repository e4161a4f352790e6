/*
 * Takes the text one decoded unit at a time, so a multi-byte character gives a single '-': "Été 1"
 * becomes "-t--1".
 */
#include "base/slug.hpp"

#include "base/text.hpp"

namespace orvella::base::text {

std::string slug(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Decoded d = decode_one(s);
        const char c = s.front();
        if (d.len == 1 && (is_ascii_letter(c) || is_ascii_digit(c))) {
            out += ascii_lower(c);
        } else {
            out += '-';
        }
        s.remove_prefix(d.len);
    }
    return out;
}

}  // namespace orvella::base::text
