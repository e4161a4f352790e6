// Small values many tests share. Each test program is compiled as one unit,
// so a helper that two test files need lives here, not in both files.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace orvella::tests {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The bytes of a text.
inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Width and height from a PNG's header chunk; nothing when the bytes are no PNG.
inline std::optional<std::array<std::uint32_t, 2>> png_size(std::string_view png) {
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return std::array<std::uint32_t, 2>{be32(16), be32(20)};
}

}  // namespace orvella::tests
