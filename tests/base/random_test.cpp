#include "base/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace {

// The kernel's source fills every byte: across many draws each byte value
// turns up, no two 16-byte draws agree, and an empty span is no error.
TEST(RandomBytes, FillsWithFreshBytes) {
    std::set<std::vector<std::uint8_t>> draws;
    std::array<bool, 256> seen{};
    for (int i = 0; i < 256; ++i) {
        std::vector<std::uint8_t> bytes(16, 0);
        ASSERT_TRUE(orvella::base::random_bytes(bytes).has_value());
        for (const std::uint8_t b : bytes) seen[b] = true;
        draws.insert(bytes);
    }
    EXPECT_EQ(draws.size(), 256u);
    std::size_t values = 0;
    for (const bool s : seen) values += s ? 1 : 0;
    // 4096 uniform bytes miss a given value with odds of about 1e-7.
    EXPECT_EQ(values, 256u);

    std::vector<std::uint8_t> big(100000, 0);
    ASSERT_TRUE(orvella::base::random_bytes(big).has_value());
    std::size_t zeros = 0;
    for (const std::uint8_t b : big) zeros += b == 0 ? 1 : 0;
    EXPECT_LT(zeros, 1000u);  // about 390 expected

    EXPECT_TRUE(orvella::base::random_bytes(std::span<std::uint8_t>()).has_value());
}

}  // namespace
