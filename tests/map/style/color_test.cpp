/*
 * Checks the colour type and the text parsers around it, mostly with tables of input and expected
 * result. Text becomes a colour through hex digits or a list of byte components, and text that
 * fits neither is expected to give nullopt. The arithmetic tests cover blending and shading, whose
 * channels must be rounded and held within 0 to 255.
 */
#include "map/style/color.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace orvella::map {
namespace {

TEST(ColorTest, ParseHexTable) {
    struct Case {
        std::string text;
        std::optional<Color> want;
    };
    const Color c123 = Color::rgb(26, 43, 60);
    // Blanks around the text are trimmed first, then one or more leading # signs; exactly six or
    // eight digits must remain.
    const std::vector<Case> cases = {
        {"  #1a2B3c  ", c123},
        {"1A2B3C", c123},
        {"###1A2B3C", c123},
        {"\t#1A2B3C\n", c123},
        {"#1A2B3C80", Color::rgba(26, 43, 60, 128)},
        {"#00000000", Color::rgba(0, 0, 0, 0)},
        {"#FFF", std::nullopt},
        {"#1A2B3C8", std::nullopt},  // seven digits
        {"#GG0000", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"# 1A2B3C", std::nullopt},       // a blank inside is not trimmed
        {"#1A2B\xC3\xA9", std::nullopt},  // six bytes, one a two-byte character
        {"#1A2B3C80FF", std::nullopt},
        {"#-1A2B3", std::nullopt},
        {"\xE2\x80\x83#102030\xE3\x80\x80", Color::rgb(16, 32, 48)},  // Unicode blanks trimmed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Color::parse_hex(c.text), c.want) << "text: '" << c.text << "'";
    }
}

TEST(ColorTest, HexRoundTrip) {
    EXPECT_EQ(Color::parse_hex("#1A2B3C80")->to_hex(), "#1A2B3C80");
    EXPECT_EQ(Color::parse_hex("#1A2B3CFF")->to_hex(), "#1A2B3C");
    EXPECT_EQ(Color::parse_hex("#ff8800ff")->to_hex(), "#FF8800");
    EXPECT_EQ(Color::rgba(0, 10, 255, 0).to_hex(), "#000AFF00");
    // These cover zero alpha, full alpha, which the text leaves out, and values between, so both
    // text lengths make the round trip.
    for (std::uint32_t v : {0u, 0x01020304u, 0xFFFFFFFFu, 0x80FF00AAu, 0x7F000001u}) {
        const Color c = Color::from_packed(v);
        EXPECT_EQ(Color::parse_hex(c.to_hex()), c) << c.to_hex();
    }
}

TEST(ColorTest, PackedLayoutIsRgbaBytes) {
    const Color c = Color::rgba(1, 2, 3, 4);
    // Red sits in the lowest byte: 1 + (2 << 8) + (3 << 16) + (4 << 24).
    EXPECT_EQ(c.packed(), 0x04030201u);
    EXPECT_EQ(Color::from_packed(0x04030201u), c);
    static_assert(sizeof(Color) == 4);
    unsigned char bytes[4];
    // Copying the object as stored shows that red comes first in memory, independently of
    // packed().
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST(ColorTest, Lerp) {
    const Color a = Color::rgba(10, 200, 30, 255);
    const Color b = Color::rgba(250, 0, 31, 100);
    EXPECT_EQ(Color::lerp(a, b, 0.0), a);
    EXPECT_EQ(Color::lerp(a, b, 1.0), b);
    EXPECT_EQ(Color::lerp(a, b, 2.0), b);
    EXPECT_EQ(Color::lerp(a, b, -1.0), a);
    // Each channel lands on 127.5 and the half goes up.
    EXPECT_EQ(Color::lerp(Color::rgba(0, 0, 0, 0), Color::rgba(255, 255, 255, 255), 0.5),
              Color::rgba(128, 128, 128, 128));
    // 10 + 240 * 0.25 = 70; 200 - 200 * 0.25 = 150; 30.25 -> 30; 255 - 155 * 0.25 = 216.25 -> 216
    EXPECT_EQ(Color::lerp(a, b, 0.25), Color::rgba(70, 150, 30, 216));
    // A NaN fraction is read as the start.
    EXPECT_EQ(Color::lerp(a, b, std::nan("")), a);
}

TEST(ColorTest, Shade) {
    const Color c = Color::rgba(200, 100, 50, 77);
    EXPECT_EQ(c.shade(0.6), Color::rgba(120, 60, 30, 77));
    // Above 1 the colour moves towards white by the factor minus 1: 200 + 55 * 0.5 = 227.5,
    // rounded to 228. Below 1 the channels are multiplied, as in 200 * 0.6 = 120. Alpha stays as
    // it is.
    EXPECT_EQ(c.shade(1.5), Color::rgba(228, 178, 153, 77));
    EXPECT_EQ(c.shade(1.0), c);
    EXPECT_EQ(c.shade(2.0), Color::rgba(255, 255, 255, 77));
    EXPECT_EQ(c.shade(0.0), Color::rgba(0, 0, 0, 77));
    EXPECT_EQ(c.shade(-3.0), Color::rgba(0, 0, 0, 77));
    EXPECT_EQ(c.shade(10.0), Color::rgba(255, 255, 255, 77));
}

TEST(ColorTest, ParseByteListTable) {
    using V = std::vector<std::uint8_t>;
    struct Case {
        std::string text;
        std::optional<V> want;
    };
    // One bad part among those read spoils the whole list, and an empty part counts as bad.
    // Leading zeros don't matter, so a long run of them before 255 must not be taken for overflow.
    const std::vector<Case> cases = {
        {"10, 20 ,30", V{10, 20, 30}},
        {"+7,008", V{7, 8}},
        {"1,2,3,4,x", V{1, 2, 3, 4}},  // the fifth part is never read
        {"1,2,3,", std::nullopt},
        {"1,,3", std::nullopt},
        {"1,2,-3", std::nullopt},
        {"1,2,256", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"255,0000000000000000000000255", V{255, 255}},
        {"1.5", std::nullopt},
        {"0", V{0}},
        {"9999999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(color::parse_byte_list(c.text, ',', 4), c.want) << "text: '" << c.text << "'";
    }
    EXPECT_EQ(color::parse_byte_list("5;6", ';', 1), (V{5}));
}

TEST(ColorTest, ParseNumberListTable) {
    using V = std::vector<double>;
    struct Case {
        std::string text;
        std::optional<V> want;
    };
    // Empty parts are skipped here, unlike in the byte list, so two bare separators give an empty
    // list rather than nullopt. 1e400 is beyond the range of a double and is refused like inf.
    const std::vector<Case> cases = {
        {"4;;2", V{4, 2}},
        {"4;x", std::nullopt},
        {"4;inf", std::nullopt},
        {"4;nan", std::nullopt},
        {"1;2;3;4;5;6;7;8;9;10;11", V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"1;2;3;4;5;6;7;8;9;10;x", V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {" 0.5 ; -2.25 ;", V{0.5, -2.25}},
        {"", V{}},
        {";;", V{}},
        {"1e400", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(color::parse_number_list(c.text, ';', 10), c.want) << "text: '" << c.text << "'";
    }
}

TEST(ColorTest, ParseHexOrComponents) {
    EXPECT_EQ(Color::parse_hex_or_components(" #102030 "), Color::rgb(16, 32, 48));
    EXPECT_EQ(Color::parse_hex_or_components("255,0,0"), Color::rgb(255, 0, 0));
    EXPECT_EQ(Color::parse_hex_or_components("255,0,0,128"), Color::rgba(255, 0, 0, 128));
    // Only the first four components count, so the text after them doesn't matter even though it
    // isn't all numeric.
    EXPECT_EQ(Color::parse_hex_or_components("255,0,0,255,rgb:1,0,0,1"), Color::rgb(255, 0, 0));
    EXPECT_EQ(Color::parse_hex_or_components("255,0"), std::nullopt);
    EXPECT_EQ(Color::parse_hex_or_components("red"), std::nullopt);
    EXPECT_EQ(Color::parse_hex_or_components("255,0,300"), std::nullopt);
}

TEST(ColorTest, ChannelRounding) {
    EXPECT_EQ(color::channel_from(127.5), 128);
    EXPECT_EQ(color::channel_from(127.49), 127);
    EXPECT_EQ(color::channel_from(-0.5), 0);
    EXPECT_EQ(color::channel_from(254.5), 255);
    // Converting 1e300 or NaN straight to an integer is undefined in C++, so these need results of
    // their own: the top of the range and 0.
    EXPECT_EQ(color::channel_from(1e300), 255);
    EXPECT_EQ(color::channel_from(std::nan("")), 0);
}

}  // namespace
}  // namespace orvella::map
