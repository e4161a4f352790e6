#include <gtest/gtest.h>

#include "data/read/rules.hpp"

namespace orvella::data {
namespace {

TEST(FileStem, SafeFileStemKeepsLettersDigitsSpaceHyphenUnderscore) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Roads/2024:v1", "Roads_2024_v1"},
        {"Stra\xC3\x9F"
         "e \xC3\xA9",
         "Stra\xC3\x9F"
         "e \xC3\xA9"},  // Straße é
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC-\xD9\xA3",
         "\xE6\x9D\xB1\xE4\xBA\xAC-\xD9\xA3"},  // 東京-٣ (Arabic-Indic three)
        {"a_b-c d", "a_b-c d"},
        {"../../etc/passwd", "______etc_passwd"},
        {"a\\b.c", "a_b_c"},
        {"tab\there", "tab_here"},
        {"caf\xC3\xA9\xE2\x82\xAC", "caf\xC3\xA9_"},  // the euro sign is no letter
        {"x\xFFy", "x_y"},                            // a byte that is not UTF-8
        {"\xE2\x82", "_"},                            // one ill-formed subpart, one underscore
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_stem(in), want) << in;
}

TEST(FileStem, ZipMemberStem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Roads/Rivers: 2024", "Roads_Rivers_ 2024"},
        {"   ", "layer"},
        {"", "layer"},
        {"\t\n", "__"},  // made safe first, and "__" is not blank
        {" Roads ", " Roads "},
        {"Roads", "Roads"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(exports::zip_member_stem(in), want) << in;
    auto members = exports::zip_members(exports::zip_member_stem("   "), {{"shp", {1}}});
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "layer.shp");
}

}  // namespace
}  // namespace orvella::data
