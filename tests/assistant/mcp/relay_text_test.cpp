// The relay's token digits and the texts of the errors met reading its lines.
#include "assistant/mcp/relay_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::assistant::relay_text_tests {
namespace {

// Checks two text helpers through tables of literal cases: one appends bytes as hexadecimal digits
// to a string that may already hold text, the other turns a line-reading error into its message.
TEST(mcp_relay_text, hexadecimal_digits) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string_view before;
        std::string_view after;
    };
    // Byte 15 must come out as 0f, not f: each byte takes two lower-case digits, so the text grows
    // by twice the byte count.
    const Case cases[] = {
        {{0, 15, 160, 255}, "", "000fa0ff"},
        {{}, "token ", "token "},
        {{0x12, 0xab}, "x", "x12ab"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         "",
         "0102030405060708090a0b0c0d0e0f10"},
    };
    for (const Case& c : cases) {
        std::string out(c.before);
        relay::append_hex(c.bytes, out);
        EXPECT_EQ(out, c.after);
    }
}

TEST(mcp_relay_text, line_error_texts) {
    using Kind = mcp::LineReadError::Kind;
    struct Case {
        mcp::LineReadError error;
        std::string_view text;
    };
    // The stored text is shown for Io alone, even when empty. TooLong takes its number from the
    // third member, and its first row also pins kLineLimit to 67108864, which is 64 × 1024 × 1024.
    const Case cases[] = {
        {{Kind::Io, "Broken pipe (os error 32)", 0}, "Broken pipe (os error 32)"},
        {{Kind::Io, "", 0}, ""},
        {{Kind::TooLong, "", relay::kLineLimit}, "message too long (67108864 bytes at most)"},
        {{Kind::TooLong, "ignored", 10}, "message too long (10 bytes at most)"},
        {{Kind::NotUtf8, "ignored", 5}, "message is not UTF-8"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace orvella::assistant::relay_text_tests
