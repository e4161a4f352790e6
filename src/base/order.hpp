#pragma once
// Orderings and numeric conversions with fully defined behaviour:
// - the IEEE 754 total order of floats (sign and NaN included);
// - a stable merge sort that is well defined for any "less" predicate, also
//   one that is not a strict weak ordering (say, one under which NaN compares
//   equal to everything), where std::sort and std::stable_sort are undefined;
// - saturating float-to-integer conversion (NaN gives 0, out-of-range values
//   the nearest limit, everything else truncated toward zero).
#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvella::base {

// Total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN, NaNs ordered by
// their payload bits.
inline std::int64_t total_order_key(double v) {
    auto k = std::bit_cast<std::int64_t>(v);
    k ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
    return k;
}
inline std::int32_t total_order_key(float v) {
    auto k = std::bit_cast<std::int32_t>(v);
    k ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
    return k;
}
inline std::strong_ordering total_cmp(double a, double b) {
    return total_order_key(a) <=> total_order_key(b);
}
inline std::strong_ordering total_cmp(float a, float b) {
    return total_order_key(a) <=> total_order_key(b);
}
inline bool total_less(double a, double b) {
    return total_order_key(a) < total_order_key(b);
}
inline bool total_less(float a, float b) {
    return total_order_key(a) < total_order_key(b);
}

// The usual numeric comparison where a NaN on either side counts as equal.
// Not a strict weak ordering; use it only with stable_sort_by.
inline std::weak_ordering partial_cmp_or_equal(double a, double b) {
    if (a < b) return std::weak_ordering::less;
    if (a > b) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

namespace detail {

// Stable insertion sort of [first, last); asks only less(a, b).
template <class It, class Less>
void insertion_sort(It first, It last, Less& less) {
    if (first == last) return;
    for (It i = std::next(first); i != last; ++i) {
        if (!less(*i, *std::prev(i))) continue;
        auto tmp = std::move(*i);
        It j = i;
        do {
            *j = std::move(*std::prev(j));
            --j;
        } while (j != first && less(tmp, *std::prev(j)));
        *j = std::move(tmp);
    }
}

// Merges the sorted runs [a, a+n1) and [a+n1, a+n1+n2) of src into dst.
// An element of the right run goes first only when it is less than the left
// one, so equal elements keep their order.
template <class Src, class Dst, class Less>
void merge_runs(Src src, std::size_t n1, std::size_t n2, Dst dst, Less& less) {
    std::size_t i = 0, j = 0;
    Src right = src + static_cast<std::ptrdiff_t>(n1);
    while (i < n1 && j < n2) {
        if (less(right[j], src[i])) {
            *dst++ = std::move(right[j++]);
        } else {
            *dst++ = std::move(src[i++]);
        }
    }
    while (i < n1) *dst++ = std::move(src[i++]);
    while (j < n2) *dst++ = std::move(right[j++]);
}

}  // namespace detail

// Stable, deterministic merge sort. It only ever calls less(a, b) on elements
// of the range, never assumes transitivity, and always ends after
// O(n log n) comparisons, whatever the predicate answers. For a strict weak
// ordering the result equals std::stable_sort's.
template <std::random_access_iterator It, class Less>
void stable_sort_by(It first, It last, Less less) {
    const auto count = static_cast<std::size_t>(last - first);
    if (count < 2) return;
    constexpr std::size_t kRun = 16;
    for (std::size_t b = 0; b < count; b += kRun) {
        const std::size_t e = std::min(count, b + kRun);
        detail::insertion_sort(first + static_cast<std::ptrdiff_t>(b),
                               first + static_cast<std::ptrdiff_t>(e), less);
    }
    if (count <= kRun) return;

    using T = std::iter_value_t<It>;
    std::vector<T> buffer;
    buffer.reserve(count);
    for (It it = first; it != last; ++it) buffer.push_back(std::move(*it));
    // Ping-pong between the buffer and the range; `in_buffer` says where the
    // current runs live.
    bool in_buffer = true;
    for (std::size_t width = kRun; width < count; width *= 2) {
        for (std::size_t b = 0; b < count; b += 2 * width) {
            const std::size_t n1 = std::min(width, count - b);
            const std::size_t n2 = std::min(width, count - b - n1);
            const auto off = static_cast<std::ptrdiff_t>(b);
            if (in_buffer) {
                detail::merge_runs(buffer.begin() + off, n1, n2, first + off, less);
            } else {
                detail::merge_runs(first + off, n1, n2, buffer.begin() + off, less);
            }
        }
        in_buffer = !in_buffer;
    }
    if (in_buffer) std::move(buffer.begin(), buffer.end(), first);
}

template <class Container, class Less>
void stable_sort_by(Container& c, Less less) {
    stable_sort_by(std::begin(c), std::end(c), std::move(less));
}

// Sorts by a key with a three-way comparison (any of the std orderings or an
// int); equal (or unordered) keys keep their order.
template <std::random_access_iterator It, class Cmp>
void stable_sort_by_cmp(It first, It last, Cmp cmp) {
    stable_sort_by(first, last, [&](const auto& a, const auto& b) { return cmp(a, b) < 0; });
}

// Float to integer the way a saturating cast works: NaN gives 0, values beyond
// the range give the nearest limit, others are truncated toward zero.
template <std::integral I, std::floating_point F>
I saturating_cast(F v) {
    if (std::isnan(v)) return 0;
    // 2^digits is exactly representable, and it is one above the largest value.
    const F hi = std::ldexp(F{1}, std::numeric_limits<I>::digits);
    if (v >= hi) return std::numeric_limits<I>::max();
    if constexpr (std::is_signed_v<I>) {
        if (v <= -hi) return std::numeric_limits<I>::min();
    } else {
        if (v <= F{0}) return 0;
    }
    return static_cast<I>(v);
}

// Double to float rounding to nearest, overflowing to infinity (defined for
// every input, unlike a plain conversion of an out-of-range value).
inline float f64_to_f32(double v) {
    // Halfway between the largest float and 2^128: from here on the nearest
    // (ties to even) is infinity.
    constexpr double limit = 0x1.ffffffp127;
    if (v >= limit) return std::numeric_limits<float>::infinity();
    if (v <= -limit) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

}  // namespace orvella::base
