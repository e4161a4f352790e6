#include "render/text/pdf_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdf_string_test {

using orvella::render::pdf::text_string;

TEST(PdfTextString, WritesTitlesAsPdfStrings) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", "()"},
        {"Rivers of Kenya", "(Rivers of Kenya)"},
        {"a(b)c", "(a\\(b\\)c)"},
        {"C:\\maps\\x", "(C:\\\\maps\\\\x)"},
        {"))\\(", "(\\)\\)\\\\\\()"},
        // Other ASCII, controls and line feeds included, is written as it is.
        {"tab\there%<>[]{}/#\nend", "(tab\there%<>[]{}/#\nend)"},
        {std::string("nul\0x", 5), std::string("(nul\0x)", 7)},
        // Any byte above 0x7F makes the whole title hexadecimal UTF-16.
        {"é", "<FEFF00E9>"},
        {"Café (v2)", "<FEFF00430061006600E900200028007600320029>"},
        {"\u65E5\u672C", "<FEFF65E5672C>"},
        // Above U+FFFF: the surrogate pair.
        {"\U0001F30D", "<FEFFD83CDF0D>"},
        {"a\U0010FFFF", "<FEFF0061DBFFDFFF>"},
        // Bytes that are not UTF-8 become U+FFFD, one per broken sequence.
        {"x\xFFy", "<FEFF0078FFFD0079>"},
        {"\xE6\x97", "<FEFFFFFD>"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_string(c.text), c.want) << c.text;
}

TEST(PdfTextString, CarriageReturnSurvivesReading) {
    // A reader folds a bare CR (and CR LF) inside a literal string into one
    // line feed; escaped, it comes back as it was written.
    EXPECT_EQ(text_string("a\rb"), "(a\\rb)");
    EXPECT_EQ(text_string("a\r\nb"), "(a\\r\nb)");
}

}  // namespace pdf_string_test
