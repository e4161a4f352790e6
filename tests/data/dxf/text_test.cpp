// Entity texts without their formatting codes, and dimension measurements.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "data/dxf/drawing.hpp"

namespace dxf_text_test {

namespace dxf = orvella::data::dxf;

// Each row pairs a raw entity text with the exact string clean_text must return. Blank runs, tabs,
// line ends and paragraph codes collapse to one space, and blanks at both ends vanish, so
// "line\\P\\Pgap" gives "line gap".
TEST(DxfText, CleanTextDropsFormatting) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Some literals are split in two because a \x escape swallows every hex digit that follows:
    // "\x80" joined to "50" would be one oversized escape. Codes are read left to right, so
    // "%%%%%" is "%%%", which yields "%", then a bare "%%" that yields nothing. A \U+ code takes
    // at most four hex digits, which leaves the F of "\\U+00E9F" as text.
    const Case cases[] = {
        // Font codes, braces and value codes.
        {"{\\fArial|b1|i0|c0|p34;Room 101}", "Room 101"},
        {"\\H2.5x;Level\\PTwo", "Level Two"},
        {"\\C1;Red", "Red"},
        {"\\S1/2;", ""},
        {"\\A1 Text", "Text"},
        {"\\Fsimplex Bold Face;x", "x"},
        {"\\Fsimplex{y}", "y"},
        {"\\Farial\\Pz", "z"},
        {"\\Ffont to the end", ""},
        {"\\W0.8\\T1.1;wide", "wide"},
        {"\\H3{big}x;", "bigx;"},
        {"\\Q\xC3\xA9;slant", "slant"},
        {"\\\xC3\xA9"
         "abc;d",
         "d"},
        {"a\\ b;c", "ac"},
        // Paragraphs, breaks and on/off codes.
        {"one\\ntwo\\~three", "one two three"},
        {"\\Lunder\\l \\Oover\\o \\Kstrike\\k", "under over strike"},
        {"\\\\ and \\{ and \\}", "\\ and { and }"},
        {"{bare} braces", "bare braces"},
        {"end\\", "end"},
        // %% codes.
        {"Diameter %%c50",
         "Diameter \xE2\x8C\x80"
         "50"},
        {"45%%d", "45\xC2\xB0"},
        {"%%p0.5",
         "\xC2\xB1"
         "0.5"},
        {"%%C %%D %%P", "\xE2\x8C\x80 \xC2\xB0 \xC2\xB1"},
        {"50%%%", "50%"},
        {"5% discount", "5% discount"},
        {"%%z gone", "gone"},
        {"%%\xC3\xA9x", "x"},
        {"ends in %%", "ends in"},
        {"%", "%"},
        {"%%%%%", "%"},
        // Unicode codes.
        {"\\U+00E9t\\U+00E9", "\xC3\xA9t\xC3\xA9"},
        {"\\U+D800", ""},
        {"\\U+20ACx",
         "\xE2\x82\xAC"
         "x"},
        {"\\U+e9", "\xC3\xA9"},
        {"\\U+00E9F",
         "\xC3\xA9"
         "F"},
        {"\\U+g", "g"},
        {"\\U+", ""},
        {"\\Uxy;z", "z"},
        {"\\U z", "z"},
        // White space.
        {"three   blanks", "three blanks"},
        {"   ", ""},
        {"", ""},
        {" \t lead and trail \r\n", "lead and trail"},
        {"a\xC2\xA0\xE3\x80\x80"
         "b",
         "a b"},
        {"a\xE2\x80\x8B"
         "b",
         "a\xE2\x80\x8B"
         "b"},
        {"line\\P\\Pgap", "line gap"},
    };
    for (const Case& c : cases) EXPECT_EQ(dxf::clean_text(c.text), c.expected) << c.text;
}

TEST(DxfText, FormatMeasurement) {
    struct Case {
        double value;
        std::string expected;
    };
    // Values are rounded to two decimals, then trailing zeros and a bare point go: 1.999 becomes
    // 2.00 and then "2". The double nearest 2.005 lies slightly below it, so it rounds down to
    // "2".
    const Case cases[] = {
        {10, "10"},
        {12.5, "12.5"},
        {3.14159, "3.14"},
        {0.001, "0"},
        {100, "100"},
        {-2.5, "-2.5"},
        {0, "0"},
        {2.005, "2"},
        {1.999, "2"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(dxf::format_measurement(c.value), c.expected) << c.value;
    // The largest double has 309 digits before the point, so this length proves that it is written
    // out in full, with no exponent or fraction.
    EXPECT_EQ(dxf::format_measurement(std::numeric_limits<double>::max()).size(), 309u);
}

}  // namespace dxf_text_test
