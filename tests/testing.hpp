// Small values many tests share. Each test program is compiled as one unit,
// so a helper that two test files need lives here, not in both files.
#pragma once
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace orvella::tests {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The bytes of a text.
inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace orvella::tests
