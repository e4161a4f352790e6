#pragma once
// Integer addition and multiplication that stop at the limits of the type
// instead of wrapping (unsigned) or being undefined (signed). Sizes and budgets
// summed from outside counts use them so that an absurd count reads as "too
// big" rather than as a small number. Also the holding of a float read from
// outside within its range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvella::base {

inline std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return a > kMax - b ? kMax : a + b;
}

inline std::uint64_t sat_mul_u64(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return (b != 0 && a > kMax / b) ? kMax : a * b;
}

inline std::int64_t sat_add_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}

inline std::int64_t sat_mul_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max();
    }
    return r;
}

// A value held within lo..hi; `fallback` (held too) when it is NaN or
// infinite.
inline double clamp_finite(double v, double fallback, double lo, double hi) {
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

}  // namespace orvella::base
