#pragma once
// A text cut into its words.
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace orvella::base::text {

// The pieces of a text between runs of Unicode white space (invalid UTF-8
// bytes are not white space); none for a blank text.
std::vector<std::string_view> white_space_words(std::string_view s);

// Hands each maximal run of letters and digits of a text (valid UTF-8 only;
// every other character, and every invalid byte, ends a run) to `visit` in
// order, with its length in characters; `visit` returns false to stop.
template <class Visit>
void for_each_alphanumeric_run(std::string_view s, Visit&& visit) {
    std::size_t start = 0;
    std::size_t chars = 0;
    std::size_t at = 0;
    while (at < s.size()) {
        const Decoded d = decode_one(s.substr(at));
        if (d.valid && is_alphanumeric(d.cp)) {
            if (chars == 0) start = at;
            ++chars;
        } else if (chars > 0) {
            if (!visit(s.substr(start, at - start), chars)) return;
            chars = 0;
        }
        at += d.len;
    }
    if (chars > 0) visit(s.substr(start), chars);
}

}  // namespace orvella::base::text
