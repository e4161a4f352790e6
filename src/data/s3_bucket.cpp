/*
 * Goes through candidate texts in order and returns the first that trims to a well-formed bucket
 * name; the check looks at the bytes alone and asks no server.
 */
#include "data/s3_bucket.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace orvella::data::s3 {

namespace {

bool is_bucket_name(std::string_view s) {
    // The length is tested first because front() and back() need a non-empty text.
    if (s.size() < 3 || s.size() > 63) return false;
    auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || base::text::is_ascii_digit(c);
    };
    if (!letter_or_digit(s.front()) || !letter_or_digit(s.back())) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return letter_or_digit(c) || c == '.' || c == '-'; });
}

}  // namespace

std::optional<std::string> next_bucket_name(std::vector<std::string> texts) {
    for (auto& text : texts) {
        const std::string_view trimmed = base::text::trim(text);
        if (is_bucket_name(trimmed)) return std::string(trimmed);
    }
    return std::nullopt;
}

}  // namespace orvella::data::s3
