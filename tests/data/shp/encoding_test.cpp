// Choosing a shapefile's code page from its .cpg and its .dbf language byte.
#include "data/shp/encoding.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace orvella::data::shp {
namespace shp_encoding_test {

using codepage::DosCodePage;
using codepage::Encoding;

// Tests compare this as a whole string inside a whole vector of warnings, so a change of wording
// and a repeated warning both fail them.
const std::string kUnsupportedCpg =
    "Shapefile: unsupported or empty .cpg; using the .dbf code page, or UTF-8 if unavailable";

std::vector<std::uint8_t> bytes(std::string_view s) {
    // The range is copied element by element into unsigned bytes, so the char '\xE9' arrives as
    // 0xE9 whether or not char is signed. An empty text gives an empty vector, which is a
    // different input from std::nullopt.
    return {s.begin(), s.end()};
}

struct CpgCase {
    std::string cpg;
    ShpEncoding want;  // with language byte 0x00, which names no code page
};

// The language byte stays 0x00 throughout, and on its own that byte yields none, so each expected
// code page can have come from the .cpg text alone.
TEST(ShpEncodingChoice, CpgTextsNameTheirCodePage) {
    // Accepted forms include an encoding name, a bare number, and a number behind a prefix such as
    // CP, ANSI, OEM or IBM, with surrounding blanks and leading byte order marks ignored.
    // ISO-8859-1 and latin1 are expected as windows-1252, whereas 8859-5 keeps its own table.
    const CpgCase cases[] = {
        {"UTF-8\n", ShpEncoding::of(Encoding::Utf8)},
        {"\xEF\xBB\xBF"
         "UTF-8",
         ShpEncoding::of(Encoding::Utf8)},
        {" \xEF\xBB\xBF\xEF\xBB\xBF utf8 \r\n", ShpEncoding::of(Encoding::Utf8)},
        {"1252", ShpEncoding::of(Encoding::Windows1252)},
        {"CP1252", ShpEncoding::of(Encoding::Windows1252)},
        {"cp-1252", ShpEncoding::of(Encoding::Windows1252)},
        {"ANSI 1252", ShpEncoding::of(Encoding::Windows1252)},
        {"Windows-1252", ShpEncoding::of(Encoding::Windows1252)},
        {"+1252", ShpEncoding::of(Encoding::Windows1252)},
        {"8859-5", ShpEncoding::of(Encoding::Iso8859_5)},
        {"88595", ShpEncoding::of(Encoding::Iso8859_5)},
        {"8859-1", ShpEncoding::of(Encoding::Windows1252)},
        {"latin1", ShpEncoding::of(Encoding::Windows1252)},
        {"ISO-8859-1", ShpEncoding::of(Encoding::Windows1252)},
        {"CP 437", ShpEncoding::of(DosCodePage::Cp437)},
        {"OEM 850", ShpEncoding::of(DosCodePage::Cp850)},
        {"IBM852", ShpEncoding::of(DosCodePage::Cp852)},
        {"861", ShpEncoding::of(DosCodePage::Cp861)},
        {"865", ShpEncoding::of(DosCodePage::Cp865)},
        {"866", ShpEncoding::of(Encoding::Ibm866)},
        {"874", ShpEncoding::of(Encoding::Windows874)},
        {"932", ShpEncoding::of(Encoding::ShiftJis)},
        {"936", ShpEncoding::of(Encoding::Gbk)},
        {"949", ShpEncoding::of(Encoding::EucKr)},
        {"950", ShpEncoding::of(Encoding::Big5)},
        {"65001", ShpEncoding::of(Encoding::Utf8)},
        {"1250", ShpEncoding::of(Encoding::Windows1250)},
        {"1258", ShpEncoding::of(Encoding::Windows1258)},
        {"koi8-r", ShpEncoding::of(Encoding::Koi8R)},
        {"Shift_JIS", ShpEncoding::of(Encoding::ShiftJis)},
        {"big5-hkscs", ShpEncoding::of(Encoding::Big5)},
        {"CP866", ShpEncoding::of(Encoding::Ibm866)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(choose_encoding(bytes(c.cpg), 0x00, warnings), c.want) << c.cpg;
        EXPECT_TRUE(warnings.empty()) << c.cpg;
    }
}

TEST(ShpEncodingChoice, UnusableCpgFallsBackToTheLanguageByte) {
    // Near misses sit beside plain nonsense: 1249 and 65002 lie one off the accepted 1250 and
    // 65001, and 99999999999999999999 is larger than 2^64, so it must not wrap around into a
    // usable number. A leading minus is refused although "+1252" is accepted.
    const std::string unusable[] = {
        "",          "  \n",        "CP",
        "CP-",       "ANSI",        "65002",
        "1251x",     "1249",        "UTF-16",
        "utf-16be",  "ISO-2022-JP", "iso-2022-kr",
        "-1252",     "+",           "99999999999999999999",
        "CP 1252 1", "\xFF\xFE",    "8859-99",
        "klingon",
    };
    for (const auto& text : unusable) {
        std::vector<std::string> warnings;
        // Byte 0x57 names windows-1252, so reading "1251x" as 1251 would show up here as a
        // different encoding.
        EXPECT_EQ(choose_encoding(bytes(text), 0x57, warnings),
                  ShpEncoding::of(Encoding::Windows1252))
            << text;
        // For "-1252" or "CP 1252 1" a lenient reader would arrive at windows-1252 too, the same
        // as the fallback. There the warning is what tells the two paths apart.
        EXPECT_EQ(warnings, std::vector<std::string>{kUnsupportedCpg}) << text;
    }
    // Longer than 1,024 bytes counts as empty, even when it starts well.
    std::vector<std::string> warnings;
    // 5 + 1020 = 1025 bytes is one over the limit, and byte 0x00 offers nothing to fall back to.
    EXPECT_EQ(choose_encoding(bytes("UTF-8" + std::string(1020, ' ')), 0x00, warnings),
              ShpEncoding::none());
    EXPECT_EQ(warnings, std::vector<std::string>{kUnsupportedCpg});
    // choose_encoding adds to the list it is given, so the earlier warning has to go before the
    // next check for an empty list.
    warnings.clear();
    // 5 + 1019 = 1024 bytes is exactly at the limit and still read.
    EXPECT_EQ(choose_encoding(bytes("UTF-8" + std::string(1019, ' ')), 0x00, warnings),
              ShpEncoding::of(Encoding::Utf8));
    EXPECT_TRUE(warnings.empty());
    // A usable .cpg wins over a disagreeing (even unknown) language byte.
    EXPECT_EQ(choose_encoding(bytes("1251"), 0x26, warnings),
              ShpEncoding::of(Encoding::Windows1251));
    // Byte 0x26 draws a warning when it is consulted, so an empty list means the .cpg settled the
    // choice without it.
    EXPECT_TRUE(warnings.empty());
}

// Passing std::nullopt means there is no .cpg at all, which draws no warning, unlike an empty one.
// Byte 0x00 is just as quiet, while an unknown byte is reported.
TEST(ShpEncodingChoice, LanguageDriverBytes) {
    const std::pair<std::uint8_t, ShpEncoding> cases[] = {
        {0x00, ShpEncoding::none()},
        {0x01, ShpEncoding::of(DosCodePage::Cp437)},
        {0x11, ShpEncoding::of(DosCodePage::Cp437)},
        {0x02, ShpEncoding::of(DosCodePage::Cp850)},
        {0x12, ShpEncoding::of(DosCodePage::Cp850)},
        {0x03, ShpEncoding::of(Encoding::Windows1252)},
        {0x57, ShpEncoding::of(Encoding::Windows1252)},
        {0x08, ShpEncoding::of(DosCodePage::Cp865)},
        {0x66, ShpEncoding::of(DosCodePage::Cp865)},
        {0x13, ShpEncoding::of(Encoding::ShiftJis)},
        {0x7B, ShpEncoding::of(Encoding::ShiftJis)},
        {0x4D, ShpEncoding::of(Encoding::Gbk)},
        {0x7A, ShpEncoding::of(Encoding::Gbk)},
        {0x64, ShpEncoding::of(DosCodePage::Cp852)},
        {0x65, ShpEncoding::of(Encoding::Ibm866)},
        {0x67, ShpEncoding::of(DosCodePage::Cp861)},
        {0x78, ShpEncoding::of(Encoding::Big5)},
        {0x79, ShpEncoding::of(Encoding::EucKr)},
        {0x7C, ShpEncoding::of(Encoding::Windows874)},
        {0x7D, ShpEncoding::of(Encoding::Windows1255)},
        {0x7E, ShpEncoding::of(Encoding::Windows1256)},
        {0xC8, ShpEncoding::of(Encoding::Windows1250)},
        {0xC9, ShpEncoding::of(Encoding::Windows1251)},
        {0xCA, ShpEncoding::of(Encoding::Windows1254)},
        {0xCB, ShpEncoding::of(Encoding::Windows1253)},
        {0xF0, ShpEncoding::of(Encoding::Utf8)},
    };
    for (const auto& [byte, want] : cases) {
        std::vector<std::string> warnings;
        // The message needs int() because a std::uint8_t would be streamed as a character.
        EXPECT_EQ(choose_encoding(std::nullopt, byte, warnings), want) << int(byte);
        EXPECT_TRUE(warnings.empty()) << int(byte);
    }
    std::vector<std::string> warnings;
    EXPECT_EQ(choose_encoding(std::nullopt, 0x26, warnings), ShpEncoding::none());
    EXPECT_EQ(choose_encoding(std::nullopt, 0xAB, warnings), ShpEncoding::none());
    // Both calls add to one list, so their order is checked as well. The second value also pins
    // capital hex digits.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Shapefile: unsupported .dbf code page 0x26",
                                                  "Shapefile: unsupported .dbf code page 0xAB"}));
    // Both sources failing: two warnings in the order they arose.
    warnings.clear();
    EXPECT_EQ(choose_encoding(bytes("CP"), 0x26, warnings), ShpEncoding::none());
    EXPECT_EQ(warnings, (std::vector<std::string>{kUnsupportedCpg,
                                                  "Shapefile: unsupported .dbf code page 0x26"}));
}

class ShpCpgFile : public ::testing::Test {
  protected:
    void write(const std::string& name, const std::string& content) { tmp_.put(name, content); }
    orvella::tests::TempDir tmp_;
    // This refers into tmp_, so tmp_ has to be declared first: members are initialised in the
    // order of their declaration.
    const std::filesystem::path& dir_ = tmp_.dir;
};

TEST_F(ShpCpgFile, FindsAnyLetterCaseAndReadsAtMost1025Bytes) {
    std::vector<std::string> warnings;
    EXPECT_EQ(read_cpg(dir_ / "roads.shp", warnings), std::nullopt);
    EXPECT_TRUE(warnings.empty());

    // These steps need a file system that tells letter case apart, since roads.CPG stays in place
    // when roads.cpg is written beside it.
    write("roads.CPG", "UTF-8\n");
    EXPECT_EQ(read_cpg(dir_ / "roads.shp", warnings), bytes("UTF-8\n"));
    write("roads.cpg", "1252");  // the small-letter spelling is tried first
    EXPECT_EQ(read_cpg(dir_ / "roads.shp", warnings), bytes("1252"));
    write("rivers.cPG", "big");
    EXPECT_EQ(read_cpg(dir_ / "rivers.SHP", warnings), bytes("big"));
    EXPECT_TRUE(warnings.empty());

    write("large.cpg", std::string(5000, 'x'));
    const auto large = read_cpg(dir_ / "large.shp", warnings);
    ASSERT_TRUE(large);
    // One byte more than choose_encoding accepts is enough for it to see that the text is too
    // long. A cut at 1,024 would hide the excess and let the start of a large file pass as a whole
    // one.
    EXPECT_EQ(large->size(), 1025u);
    EXPECT_EQ(choose_encoding(large, 0x00, warnings), ShpEncoding::none());
    EXPECT_EQ(warnings, std::vector<std::string>{kUnsupportedCpg});
}

TEST_F(ShpCpgFile, UnreadableCpgWarnsAndStops) {
    // A folder named like the .cpg opens as no regular file: the search ends
    // with a warning, even though a later spelling exists.
    std::filesystem::create_directories(dir_ / "roads.cpg");
    write("roads.CPG", "UTF-8");
    std::vector<std::string> warnings;
    EXPECT_EQ(read_cpg(dir_ / "roads.shp", warnings), std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    // The text inside the parentheses is left open; the fixed start and end are what is checked.
    EXPECT_TRUE(warnings[0].starts_with("Shapefile: could not read .cpg (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("); using the .dbf code page, or UTF-8 if unavailable"))
        << warnings[0];
}

TEST(ShpDecodeText, EachKindOfEncoding) {
    // 0xE9 is é in windows-1252, but in UTF-8 it opens a three-byte sequence. With nothing after
    // it, it decodes to U+FFFD, the bytes EF BF BD.
    const std::vector<std::uint8_t> cafe{'C', 'a', 'f', 0xE9};
    EXPECT_EQ(decode_text(ShpEncoding::of(Encoding::Windows1252), cafe), "Caf\xC3\xA9");
    EXPECT_EQ(decode_text(ShpEncoding::none(), cafe), "Caf\xEF\xBF\xBD");
    EXPECT_EQ(decode_text(ShpEncoding::of(Encoding::Utf8), cafe), "Caf\xEF\xBF\xBD");
    EXPECT_EQ(decode_text(ShpEncoding::of(DosCodePage::Cp437), cafe), "Caf\xCE\x98");  // 0xE9 is Θ
    const std::vector<std::uint8_t> kana{0x82, 0xA0, 0x82};  // あ then a cut-off lead byte
    EXPECT_EQ(decode_text(ShpEncoding::of(Encoding::ShiftJis), kana), "\xE3\x81\x82\xEF\xBF\xBD");
    // On a decoding error the bytes are read as UTF-8 instead.
    const std::vector<std::uint8_t> utf8{0xC3, 0xA9, 0x82};
    // In Shift_JIS 0xC3 and 0xA9 are complete half-width katakana, and the error comes with the
    // final 0x82. The expected é shows that the whole input is decoded again from its first byte,
    // not just the part after the error.
    EXPECT_EQ(decode_text_or_utf8(ShpEncoding::of(Encoding::ShiftJis), utf8),
              "\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(decode_text_or_utf8(ShpEncoding::of(Encoding::ShiftJis),
                                  std::vector<std::uint8_t>{0x82, 0xA0}),
              "\xE3\x81\x82");
    EXPECT_EQ(ShpEncoding::of(DosCodePage::Cp861).name(), "CP861");
    EXPECT_EQ(ShpEncoding::of(Encoding::Windows1252).name(), "windows-1252");
    EXPECT_EQ(ShpEncoding::none().name(), "none");
}

}  // namespace shp_encoding_test
}  // namespace orvella::data::shp
