/*
 * Turns what people write to name raster bands into zero-based indices. parse_band_selection trims
 * the text, takes the brackets off its ends, cuts it at commas and semicolons, then splits each
 * entry into words. A word is either "all" or a number, which band_index checks and shifts down by
 * one. The indices gather in a BandList, which keeps the order of first mention, and the first bad
 * entry ends the parse with its error.
 */
#include "analysis/raster/band_select.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/words.hpp"

namespace orvella::analysis::rasterops {
namespace {

namespace text = base::text;

// The number as it reads, with no exponent while that stays short (100000,
// 18446744073709551616); a huge number is written in its shortest form
// instead (1e+300), so the message stays short whatever was given.
std::string number_text(double v) {
    // band_index passes only positive whole numbers, so below 1e21 the fixed form has at most 21
    // digits and fits the buffer.
    char buf[64];
    const auto [end, ec] = std::abs(v) < 1e21
                               ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                               : std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// The brackets at the two ends needn't match: "[1, 3" and "[[1, 3]]" both leave "1, 3".
std::string_view strip_brackets(std::string_view s) {
    while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
    return s;
}

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

}  // namespace

base::Result<std::size_t> band_index(double number, std::uint64_t band_count) {
    if (!std::isfinite(number)) return base::fail("band number must be a finite number");
    if (number <= 0.0) return base::fail("band numbers must be positive (1-based)");
    if (number != std::trunc(number))
        return base::fail("band numbers must be integers, not decimals");
    constexpr double kTwoTo64 = 18446744073709551616.0;
    // The comparison with 2^64 has to come first, because converting a double that large to a
    // 64-bit integer is undefined.
    if (number >= kTwoTo64 || static_cast<std::uint64_t>(number) > band_count) {
        return base::fail("band index " + number_text(number) +
                          " is invalid: raster has bands 1 to " + std::to_string(band_count));
    }
    // The number is at least 1 here, so the subtraction can't wrap: 1 gives 0.
    return static_cast<std::size_t>(static_cast<std::uint64_t>(number) - 1);
}

base::Result<std::vector<std::size_t>> parse_band_selection(std::string_view selection,
                                                            std::uint64_t band_count) {
    if (band_count == 0) return base::fail("raster has no bands");
    std::string_view s = text::trim(selection);
    if (s.empty() || text::eq_ignore_ascii_case(s, "all")) {
        std::vector<std::size_t> all(static_cast<std::size_t>(band_count));
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        return all;
    }
    s = text::trim(strip_brackets(s));
    if (s.empty()) return base::fail("band selection cannot be empty brackets");

    BandList out(band_count);
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find_first_of(",;", start);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view entry =
            text::trim(strip_quotes(text::trim(s.substr(start, end - start))));
        if (entry.empty()) return base::fail("band selection contains an empty band entry");
        for (const std::string_view token : text::white_space_words(entry)) {
            if (text::eq_ignore_ascii_case(token, "all")) {
                // Once every band is in, a further "all" adds nothing.
                if (!out.full()) {
                    // add skips what is already listed, so "3 all" with four bands gives 2, 0, 1,
                    // 3.
                    for (std::size_t i = 0; i < band_count; ++i) out.add(i);
                }
                continue;
            }
            const std::optional<double> number = base::parse_f64(token);
            if (!number) {
                return base::fail("invalid band number '" + text::quoted_prefix(token) + "'");
            }
            auto index = band_index(*number, band_count);
            if (!index) return base::fail(std::move(index.error()));
            out.add(*index);
        }
        // After the last entry, end equals the size, so start moves past it and the loop stops. A
        // trailing comma, as in "1,", leaves start equal to the size: one more pass runs and
        // refuses the empty entry.
        start = end + 1;
    }
    if (out.empty()) return base::fail("no valid band numbers found in input");
    return out.take();
}

}  // namespace orvella::analysis::rasterops
