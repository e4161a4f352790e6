// Hostile number lists: the reading never crashes, and a list it answers
// holds one finite number per separator plus one.
#include "analysis/vector/fields.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte is the separator.
    const char separator = static_cast<char>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto numbers = orvella::analysis::parse_number_list(text, separator);
    if (!numbers) return 0;
    const auto pieces =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1;
    if (numbers->size() != pieces) __builtin_trap();
    for (const double v : *numbers) {
        if (!std::isfinite(v)) __builtin_trap();
    }
    return 0;
}
