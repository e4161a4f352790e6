// The length of a value's compact JSON text, counted without writing it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "assistant/provider/items.hpp"
#include "assistant/provider/request.hpp"

namespace orvella::assistant::json_len_tests {
namespace {

// The text that provider::compact writes is the reference: the counted length must equal its size
// in bytes, whatever that writer does with numbers, escapes and invalid UTF-8.
void expect_same_length(const nlohmann::json& value, const std::string& label) {
    EXPECT_EQ(json::text_len(value), provider::compact(value).size()) << label;
}

TEST(provider_json_len, matches_the_writer_on_a_table_of_values) {
    const double inf = std::numeric_limits<double>::infinity();
    // The string that starts with \x00 is built with an explicit length of 4, as a plain literal
    // would end at its first byte.
    const nlohmann::json cases[] = {
        nullptr,
        true,
        false,
        0,
        -1,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(),
        0.0,
        -0.0,
        2.5,
        0.1,
        1e300,
        -1e-300,
        5e-324,
        1.7976931348623157e308,
        123456789012345680.0,
        std::nan(""),
        inf,
        -inf,
        "",
        "plain",
        "quote \" backslash \\ slash /",
        "\b\f\n\r\t",
        std::string("\x00\x01\x1f\x7f", 4),
        "é — 漢字 😀",
        "bad \xff byte",
        "cut \xe2\x82",
        "\xe0\x80 overlong, \xed\xa0\x80 surrogate, \xf4\x90\x80\x80 too big",
        "\xc0\xaf\xf5\x80",
        nlohmann::json::array(),
        nlohmann::json::object(),
        nlohmann::json::array({1, "a", nullptr, nlohmann::json::array({nlohmann::json::object()})}),
        {{"k\"ey", {{"inner", nlohmann::json::array({1.5, -0.0, "x\n"})}}}, {"\xff", 3}, {"", ""}},
    };
    // The label is dumped with the replace handler because nlohmann's default one throws on
    // invalid UTF-8, which several of these values hold. The true asks for ASCII output, so the
    // label stays readable.
    for (const nlohmann::json& value : cases)
        expect_same_length(value,
                           value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

TEST(provider_json_len, walks_deep_nesting_without_recursion) {
    nlohmann::json value = "leaf";
    for (int i = 0; i < 20000; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        // Moving the value into its new wrapper avoids copying the whole nest in each of the 20000
        // rounds.
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    // Each level adds two brackets and the leaf is four letters in two quotes: 2 * 20000 + 6 =
    // 40006. The length is worked out by hand here, not taken from the writer.
    EXPECT_EQ(json::text_len(value), 2 * 20000 + 6u);
}

// Random strings of bytes chosen to hit escapes, multi-byte characters and
// every kind of invalid sequence, inside random nested values.
TEST(provider_json_len, matches_the_writer_on_random_values) {
    // The fixed seed lets a failing round be repeated by running the test again.
    std::mt19937_64 random(20261221);
    const unsigned char interesting[] = {0x00, 0x08, 0x0a, 0x1f, '"',  '\\', 'a',  0x7f,
                                         0x80, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed,
                                         0xef, 0xf0, 0xf4, 0xf5, 0xff, 0x90, 0xa0, 0x9f};
    auto random_text = [&] {
        std::string s;
        const std::size_t n = random() % 12;
        for (std::size_t i = 0; i < n; ++i) {
            // The elements are single bytes, so sizeof is also their count. Bytes are picked one
            // by one, so lead bytes often lack the continuation bytes they need.
            s += static_cast<char>(interesting[random() % sizeof interesting]);
        }
        return s;
    };
    auto random_scalar = [&]() -> nlohmann::json {
        switch (random() % 5) {
            case 0:
                return random_text();
            case 1:
                // The cast turns the upper half of the unsigned range into negative numbers, so
                // the minus sign is counted too.
                return static_cast<std::int64_t>(random());
            case 2:
                // A whole number from -50000 to 49999 is scaled by a power of two from -100 to 99,
                // which gives short decimals as well as very large and very small values.
                return std::ldexp(static_cast<double>(random() % 100000) - 50000.0,
                                  static_cast<int>(random() % 200) - 100);
            case 3:
                return random() % 2 == 0;
            default:
                return nullptr;
        }
    };
    for (int round = 0; round < 2000; ++round) {
        nlohmann::json value = nlohmann::json::object();
        for (int i = 0; i < 4; ++i) {
            nlohmann::json list = nlohmann::json::array();
            for (int j = 0; j < 3; ++j) list.push_back(random_scalar());
            // The short random keys can repeat, and a repeated key overwrites the earlier value,
            // so an object has at most eight members.
            value[random_text()] = list;
            value[random_text()] = random_scalar();
        }
        expect_same_length(value, std::to_string(round));
    }
}

}  // namespace
}  // namespace orvella::assistant::json_len_tests
