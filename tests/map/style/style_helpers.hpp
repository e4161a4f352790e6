// Helpers the symbology tests share.
#pragma once
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "map/style/color.hpp"

namespace orvella::tests {

// A colour from its hexadecimal text; a text that does not parse fails the test.
inline map::Color hex(std::string_view s) {
    auto c = map::Color::parse_hex(s);
    EXPECT_TRUE(c.has_value()) << s;
    return c.value_or(map::Color{});
}

// n samples counting up from `start`.
inline std::vector<float> counting(int n, float start = 0.0f) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = start + static_cast<float>(i);
    return v;
}

}  // namespace orvella::tests
