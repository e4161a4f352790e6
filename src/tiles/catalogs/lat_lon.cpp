// Reading a place from two typed numbers.
#include "tiles/catalogs/lat_lon.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::tiles::catalogs {

namespace {

bool is_separator(char c) {
    return c == ',' || c == ';' || base::text::is_ascii_white_space(static_cast<unsigned char>(c));
}

}  // namespace

std::optional<std::pair<double, double>> parse_lat_lon(std::string_view text) {
    // "inf" and "nan" are words, not places.
    base::NumberOptions options;
    options.allow_inf_nan = false;
    std::array<double, 2> numbers{};
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_separator(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !is_separator(text[at])) ++at;
        // Only trailing separators, or a text made of nothing else, leave an empty piece here; the
        // count check after the loop then decides.
        if (at == start) break;
        // A third piece ends the reading before it is parsed, which also keeps the index below
        // inside the array.
        if (count == numbers.size()) return std::nullopt;
        const auto n = base::parse_f64(text.substr(start, at - start), options);
        if (!n) return std::nullopt;
        numbers[count++] = *n;
    }
    if (count != numbers.size()) return std::nullopt;
    const auto [first, second] = numbers;
    if (std::abs(first) <= 90.0 && std::abs(second) <= 180.0) return std::pair{second, first};
    // Reached with "120 45": 120 is too large for a latitude, so the pair is (120, 45), already
    // longitude first. "100 100" fits neither order.
    if (std::abs(second) <= 90.0 && std::abs(first) <= 180.0) return std::pair{first, second};
    return std::nullopt;
}

}  // namespace orvella::tiles::catalogs
