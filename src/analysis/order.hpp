#pragma once
// The orderings of the analyses that need more than one key; single-key
// orders use base/order.hpp directly. Each is a strict weak ordering, so any
// stable sort gives the same result.
#include <concepts>
#include <string>

#include "base/order.hpp"

namespace orvella::analysis {

// Samples by x, then y, both in the total order of floats.
struct ByXThenY {
    template <class S>
    requires requires(const S& s) {
        { s.x } -> std::convertible_to<double>;
        { s.y } -> std::convertible_to<double>;
    }
    bool operator()(const S& a, const S& b) const {
        const auto by_x = base::total_cmp(static_cast<double>(a.x), static_cast<double>(b.x));
        if (by_x != 0) return by_x < 0;
        return base::total_less(static_cast<double>(a.y), static_cast<double>(b.y));
    }
};

// Value counts of a field profile: the larger count first, then the value
// text byte by byte.
struct ByCountThenText {
    template <class E>
    requires requires(const E& e) {
        { e.count } -> std::convertible_to<unsigned long long>;
        { e.text } -> std::convertible_to<const std::string&>;
    }
    bool operator()(const E& a, const E& b) const {
        if (a.count != b.count) return a.count > b.count;
        return a.text < b.text;
    }
};

}  // namespace orvella::analysis
