/*
 * Splits text in one forward pass into views of the caller's bytes, which must outlive the result.
 */
#include "base/words.hpp"

#include "base/text.hpp"

namespace orvella::base::text {

std::vector<std::string_view> white_space_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < s.size()) {
        const Decoded d = decode_one(s.substr(at));
        const std::size_t len = d.len == 0 ? 1 : d.len;
        if (d.valid && is_white_space(d.cp)) {
            // Leading or repeated white space leaves `at` equal to `start`, so no empty word is
            // pushed.
            if (at > start) words.push_back(s.substr(start, at - start));
            start = at + len;
        }
        at += len;
    }
    if (start < s.size()) words.push_back(s.substr(start));
    return words;
}

}  // namespace orvella::base::text
