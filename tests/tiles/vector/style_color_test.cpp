/*
 * Checks how the text of a colour becomes 8-bit red, green, blue and alpha, or nothing when the
 * text is no colour, along with the two number steps of turning hue, saturation and lightness into
 * channels and of limiting a channel to its range. The tests run over tables whose rows pair an
 * input with the wanted result. For colour text both sides are turned into text by one helper, so
 * a refused colour and a real one can be compared and a failure is readable. Hand-picked rows
 * cover the notations and their limits, and a sweep takes the full list of names through three
 * spellings. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {
namespace style_color_test_h3 {

using style::parse_color;

// Returns an optional so that a table row can hold either a colour or nullopt. The casts do not
// clamp: arguments must lie in 0 to 255, since 256 would quietly become 0.
std::optional<StyleColor> rgba(int r, int g, int b, int a = 255) {
    return StyleColor{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                      static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a)};
}

// Gives a refused colour a text of its own, so one comparison covers both outcomes and a mismatch
// prints what was read instead of raw bytes.
std::string shown(const std::optional<StyleColor>& c) {
    if (!c) return "none";
    return StyleValue(*c).to_text();
}

// A row with nullopt must be refused, not turned into some default colour. Hexadecimal text is
// accepted with 3, 4, 6 or 8 digits. Out-of-range numbers are limited (300 gives 255, alpha -1
// gives 0), whereas infinite, overflowing or unit-bearing ones such as "1px" refuse the whole
// text. Empty items between commas are skipped, so "rgb(1,,2,,3)" still has three values.
TEST(StyleColorText, Table) {
    struct Case {
        std::string text;
        std::optional<StyleColor> want;
    };
    // Short hexadecimal digits are doubled, so the 8 in "#F0C8" is 0x88 = 136. 50% and an alpha of
    // 0.5 both give 127.5, rounded to 128. Hue wraps round the circle: 725 degrees is 5, and green
    // is 5 / 60 · 255 = 21.25, so 21. Saturation and lightness without a percent sign are still
    // percentages: "hsl(120, 1, 0.5)" has a lightness of 0.5%, about 1.3 of 255, and comes out
    // nearly black.
    const Case cases[] = {
        // hexadecimal
        {"#f0c", rgba(255, 0, 204)},
        {"#F0C8", rgba(255, 0, 204, 136)},
        {"#ff000080", rgba(255, 0, 0, 128)},
        {"#A1b2C3", rgba(0xa1, 0xb2, 0xc3)},
        {"#12345", std::nullopt},
        {"#ff00zz", std::nullopt},
        {"#", std::nullopt},
        {"#1", std::nullopt},
        {"#123456789", std::nullopt},
        {"# fff", std::nullopt},
        // names and transparent
        {"  Red  ", rgba(255, 0, 0)},
        {"\xE3\x80\x80steelblue\xC2\xA0", rgba(70, 130, 180)},
        {"SteelBlue", rgba(70, 130, 180)},
        {"transparent", rgba(0, 0, 0, 0)},
        {"TRANSPARENT", rgba(0, 0, 0, 0)},
        {"reddish", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"steel blue", std::nullopt},
        {std::string(129, 'a'), std::nullopt},
        {std::string(100, ' ') + "red" + std::string(100, ' '),
         rgba(255, 0, 0)},  // trimmed before the length test
        // rgb()
        {"rgb(255, 0, 0)", rgba(255, 0, 0)},
        {"rgba(255,0,0)", rgba(255, 0, 0)},
        {"RGB( 1 , 2 , 3 )", rgba(1, 2, 3)},
        {"rgb(1 2 3)", rgba(1, 2, 3)},
        {"rgb(255 0 0 / 0.5)", rgba(255, 0, 0, 128)},
        {"rgb(100%, 50%, 0%)", rgba(255, 128, 0)},
        {"rgb(300, -5, 12.4)", rgba(255, 0, 12)},
        {"rgb(0.5, 1.5, 2.5)", rgba(1, 2, 3)},  // halves away from zero
        {"rgba(1, 2, 3, 50%)", rgba(1, 2, 3, 128)},
        {"rgba(1, 2, 3, 2)", rgba(1, 2, 3, 255)},
        {"rgba(1, 2, 3, -1)", rgba(1, 2, 3, 0)},
        {"rgb (1, 2, 3)", rgba(1, 2, 3)},
        {"rgb(1,,2,,3)", rgba(1, 2, 3)},
        {"rgb(+1, 2e1, .5)", rgba(1, 20, 1)},
        {"rgb(1, 2)", std::nullopt},
        {"rgb(1, 2, 3, 4, 5)", std::nullopt},
        {"rgb(a, 2, 3)", std::nullopt},
        {"rgb(1, 2, 3", std::nullopt},
        {"rgb(1, 2, 3) ", rgba(1, 2, 3)},
        {"rgb(1, 2, 3)x", std::nullopt},
        {"rgb(1px, 2, 3)", std::nullopt},
        {"rgb(inf, 2, 3)", std::nullopt},
        {"rgb(nan, 2, 3)", std::nullopt},
        {"rgb(1e999, 2, 3)", std::nullopt},
        {"rgba(1, 2, 3, 0.5%%)", std::nullopt},
        {"cmyk(1, 2, 3)", std::nullopt},
        {"(1, 2, 3)", std::nullopt},
        // hsl()
        {"hsl(120, 100%, 50%)", rgba(0, 255, 0)},
        {"hsl(120deg 100% 50%)", rgba(0, 255, 0)},
        {"hsl(-240, 100%, 50%)", rgba(0, 255, 0)},
        {"hsl(480, 100%, 50%)", rgba(0, 255, 0)},
        {"hsla(0, 100%, 50%, 0.25)", rgba(255, 0, 0, 64)},
        {"hsl(120, 1, 0.5)", rgba(1, 1, 1)},
        {"hsl(120, 50, 50)", rgba(64, 191, 64)},
        {"hsl(0, 0%, 100%)", rgba(255, 255, 255)},
        {"hsl(0, 200%, -10%)", rgba(0, 0, 0)},
        {"hsl(210, 50%, 40%)", rgba(51, 102, 153)},
        {"hsl(330, 100%, 50%)", rgba(255, 0, 128)},
        {"hsl(-30, 100%, 50%)", rgba(255, 0, 128)},
        {"hsla(725deg, 100%, 50%)", rgba(255, 21, 0)},
        {"hsl(inf, 50%, 50%)", std::nullopt},
        {"hsl(120rad, 50%, 50%)", std::nullopt},
        {"hsl(1, 2)", std::nullopt},
    };
    // The check is not fatal, so one wrong row does not hide the rest, and the quotes in the
    // message make leading and trailing blanks visible.
    for (const Case& c : cases)
        EXPECT_EQ(shown(parse_color(c.text)), shown(c.want)) << '"' << c.text << '"';
}

TEST(StyleColorText, HslSectors) {
    struct Case {
        double hue, saturation, lightness;
        int r, g, b;
    };
    const Case cases[] = {
        {0, 1, 0.5, 255, 0, 0},       {60, 1, 0.5, 255, 255, 0}, {120, 1, 0.5, 0, 255, 0},
        {180, 1, 0.5, 0, 255, 255},   {240, 1, 0.5, 0, 0, 255},  {300, 1, 0.5, 255, 0, 255},
        {359.9, 1, 0.5, 255, 0, 0},   {30, 1, 0.5, 255, 128, 0}, {0, 0, 0.25, 64, 64, 64},
        {200, 0.5, 1, 255, 255, 255},
    };
    for (const Case& c : cases) {
        const auto rgb = style::hsl_to_rgb(c.hue, c.saturation, c.lightness);
        // Both sides are made arrays of int so that they have one type. The extra parentheses keep
        // the macro from taking the commas inside the braces as separators between its arguments.
        EXPECT_EQ((std::array<int, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<int, 3>{c.r, c.g, c.b}))
            << c.hue;
    }
}

// The 148 named colours, as CSS Color 4 lists them in hexadecimal.
TEST(StyleColorText, AllNamedColours) {
    struct Named {
        const char* name;
        // Red, green and blue packed as 0xRRGGBB, without alpha, since all these names are opaque.
        unsigned hex;
    };
    static constexpr Named kCss[] = {
        {"aliceblue", 0xF0F8FF},
        {"antiquewhite", 0xFAEBD7},
        {"aqua", 0x00FFFF},
        {"aquamarine", 0x7FFFD4},
        {"azure", 0xF0FFFF},
        {"beige", 0xF5F5DC},
        {"bisque", 0xFFE4C4},
        {"black", 0x000000},
        {"blanchedalmond", 0xFFEBCD},
        {"blue", 0x0000FF},
        {"blueviolet", 0x8A2BE2},
        {"brown", 0xA52A2A},
        {"burlywood", 0xDEB887},
        {"cadetblue", 0x5F9EA0},
        {"chartreuse", 0x7FFF00},
        {"chocolate", 0xD2691E},
        {"coral", 0xFF7F50},
        {"cornflowerblue", 0x6495ED},
        {"cornsilk", 0xFFF8DC},
        {"crimson", 0xDC143C},
        {"cyan", 0x00FFFF},
        {"darkblue", 0x00008B},
        {"darkcyan", 0x008B8B},
        {"darkgoldenrod", 0xB8860B},
        {"darkgray", 0xA9A9A9},
        {"darkgreen", 0x006400},
        {"darkgrey", 0xA9A9A9},
        {"darkkhaki", 0xBDB76B},
        {"darkmagenta", 0x8B008B},
        {"darkolivegreen", 0x556B2F},
        {"darkorange", 0xFF8C00},
        {"darkorchid", 0x9932CC},
        {"darkred", 0x8B0000},
        {"darksalmon", 0xE9967A},
        {"darkseagreen", 0x8FBC8F},
        {"darkslateblue", 0x483D8B},
        {"darkslategray", 0x2F4F4F},
        {"darkslategrey", 0x2F4F4F},
        {"darkturquoise", 0x00CED1},
        {"darkviolet", 0x9400D3},
        {"deeppink", 0xFF1493},
        {"deepskyblue", 0x00BFFF},
        {"dimgray", 0x696969},
        {"dimgrey", 0x696969},
        {"dodgerblue", 0x1E90FF},
        {"firebrick", 0xB22222},
        {"floralwhite", 0xFFFAF0},
        {"forestgreen", 0x228B22},
        {"fuchsia", 0xFF00FF},
        {"gainsboro", 0xDCDCDC},
        {"ghostwhite", 0xF8F8FF},
        {"gold", 0xFFD700},
        {"goldenrod", 0xDAA520},
        {"gray", 0x808080},
        {"green", 0x008000},
        {"greenyellow", 0xADFF2F},
        {"grey", 0x808080},
        {"honeydew", 0xF0FFF0},
        {"hotpink", 0xFF69B4},
        {"indianred", 0xCD5C5C},
        {"indigo", 0x4B0082},
        {"ivory", 0xFFFFF0},
        {"khaki", 0xF0E68C},
        {"lavender", 0xE6E6FA},
        {"lavenderblush", 0xFFF0F5},
        {"lawngreen", 0x7CFC00},
        {"lemonchiffon", 0xFFFACD},
        {"lightblue", 0xADD8E6},
        {"lightcoral", 0xF08080},
        {"lightcyan", 0xE0FFFF},
        {"lightgoldenrodyellow", 0xFAFAD2},
        {"lightgray", 0xD3D3D3},
        {"lightgreen", 0x90EE90},
        {"lightgrey", 0xD3D3D3},
        {"lightpink", 0xFFB6C1},
        {"lightsalmon", 0xFFA07A},
        {"lightseagreen", 0x20B2AA},
        {"lightskyblue", 0x87CEFA},
        {"lightslategray", 0x778899},
        {"lightslategrey", 0x778899},
        {"lightsteelblue", 0xB0C4DE},
        {"lightyellow", 0xFFFFE0},
        {"lime", 0x00FF00},
        {"limegreen", 0x32CD32},
        {"linen", 0xFAF0E6},
        {"magenta", 0xFF00FF},
        {"maroon", 0x800000},
        {"mediumaquamarine", 0x66CDAA},
        {"mediumblue", 0x0000CD},
        {"mediumorchid", 0xBA55D3},
        {"mediumpurple", 0x9370DB},
        {"mediumseagreen", 0x3CB371},
        {"mediumslateblue", 0x7B68EE},
        {"mediumspringgreen", 0x00FA9A},
        {"mediumturquoise", 0x48D1CC},
        {"mediumvioletred", 0xC71585},
        {"midnightblue", 0x191970},
        {"mintcream", 0xF5FFFA},
        {"mistyrose", 0xFFE4E1},
        {"moccasin", 0xFFE4B5},
        {"navajowhite", 0xFFDEAD},
        {"navy", 0x000080},
        {"oldlace", 0xFDF5E6},
        {"olive", 0x808000},
        {"olivedrab", 0x6B8E23},
        {"orange", 0xFFA500},
        {"orangered", 0xFF4500},
        {"orchid", 0xDA70D6},
        {"palegoldenrod", 0xEEE8AA},
        {"palegreen", 0x98FB98},
        {"paleturquoise", 0xAFEEEE},
        {"palevioletred", 0xDB7093},
        {"papayawhip", 0xFFEFD5},
        {"peachpuff", 0xFFDAB9},
        {"peru", 0xCD853F},
        {"pink", 0xFFC0CB},
        {"plum", 0xDDA0DD},
        {"powderblue", 0xB0E0E6},
        {"purple", 0x800080},
        {"rebeccapurple", 0x663399},
        {"red", 0xFF0000},
        {"rosybrown", 0xBC8F8F},
        {"royalblue", 0x4169E1},
        {"saddlebrown", 0x8B4513},
        {"salmon", 0xFA8072},
        {"sandybrown", 0xF4A460},
        {"seagreen", 0x2E8B57},
        {"seashell", 0xFFF5EE},
        {"sienna", 0xA0522D},
        {"silver", 0xC0C0C0},
        {"skyblue", 0x87CEEB},
        {"slateblue", 0x6A5ACD},
        {"slategray", 0x708090},
        {"slategrey", 0x708090},
        {"snow", 0xFFFAFA},
        {"springgreen", 0x00FF7F},
        {"steelblue", 0x4682B4},
        {"tan", 0xD2B48C},
        {"teal", 0x008080},
        {"thistle", 0xD8BFD8},
        {"tomato", 0xFF6347},
        {"turquoise", 0x40E0D0},
        {"violet", 0xEE82EE},
        {"wheat", 0xF5DEB3},
        {"white", 0xFFFFFF},
        {"whitesmoke", 0xF5F5F5},
        {"yellow", 0xFFFF00},
        {"yellowgreen", 0x9ACD32},
    };
    // Guards the table itself: a row lost or added while editing stops the build. Names that share
    // a colour, such as "aqua" and "cyan" or the "gray" and "grey" spellings, have a row each and
    // all count.
    static_assert(std::size(kCss) == 148);
    for (const Named& n : kCss) {
        // Takes the packed number apart: 0x4682B4 gives 70, 130 and 180, the same values the table
        // test expects for "steelblue". Red needs no mask, as nothing stands above it in the
        // number.
        const auto want = rgba(n.hex >> 16, (n.hex >> 8) & 0xFF, n.hex & 0xFF);
        EXPECT_EQ(shown(parse_color(n.name)), shown(want)) << n.name;
        // The same colour written in hexadecimal, and the name in capitals.
        char hex[8];
        // Padding to six digits matters for dark colours: "navy" is 0x000080 and must be written
        // "#000080", for a shorter text would have another meaning or be refused. The buffer holds
        // the sign, six digits and the closing zero exactly.
        std::snprintf(hex, sizeof hex, "#%06x", n.hex);
        EXPECT_EQ(shown(parse_color(hex)), shown(want)) << n.name;
        std::string upper = n.name;
        // This shift is right only for the letters a to z, which is all that the names in the
        // table contain; a space, digit or hyphen would turn into some other character.
        for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
        EXPECT_EQ(shown(parse_color(upper)), shown(want)) << upper;
        // A name with one letter more or less is no colour ("tan" + "n" and
        // the like are no names either).
        EXPECT_FALSE(parse_color(std::string(n.name) + "q")) << n.name;
    }
}

// The limits have to be applied before the conversion to an integer, because converting 1e300 or
// infinity directly is undefined in C++. NaN compares false with everything and slips through an
// ordinary clamp, so it needs its own case, here 0 for either sign. Infinity is accepted at this
// level and gives 255 or 0, although "rgb(inf, 2, 3)" as text is refused earlier.
TEST(StyleColorChannel, ClampsRoundsAndTakesNaNAsZero) {
    struct Case {
        double in;
        int want;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 255},
        {-std::numeric_limits<double>::infinity(), 0},
        {-0.4, 0},
        {0.5, 1},  // halves round away from zero
        {1.49, 1},
        {127.5, 128},
        {254.5, 255},
        {255.4, 255},
        {1e300, 255},
    };
    // The input is printed with a failure, since several rows share a wanted value and the result
    // alone would not tell which one went wrong.
    for (const Case& c : cases) EXPECT_EQ(style::color_channel(c.in), c.want) << c.in;
}

}  // namespace style_color_test_h3
}  // namespace orvella::tiles
