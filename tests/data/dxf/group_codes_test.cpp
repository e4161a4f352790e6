// Values read out of DXF group pairs, linetype resolution and unique names.
#include "data/dxf/group_codes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace dxf_group_codes_test {

namespace od = orvella::data;
namespace dxf = orvella::data::dxf;
using dxf::GroupPair;
using Pairs = std::vector<GroupPair>;

// A number passes when the whole trimmed text reads as one finite double. Spaces, tabs and a
// carriage return around it are dropped, while 1e999 overflows, and "nan" and "inf" are refused
// although they name doubles.
TEST(DxfGroupCodes, HasNumberLooksAtTheFirstPairOnly) {
    struct Case {
        Pairs pairs;
        bool expected;
    };
    const Case cases[] = {
        {{{40, " 3.5 "}}, true},
        {{{40, "\t-2e3\r"}}, true},
        {{{40, "1e999"}}, false},
        {{{40, "nan"}}, false},
        {{{40, "inf"}}, false},
        {{{40, "abc"}, {40, "2"}}, false},  // a later good pair does not help
        {{{41, "2"}}, false},
        {{}, false},
        {{{40, "1 2"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dxf::group_code_has_number(c.pairs, 40), c.expected) << c.pairs.size();
}

// The value is the whole trimmed text or nothing, so trailing letters, a decimal point or a lone
// sign give an empty optional and not the digits read so far. The two long texts sit on either
// side of the 64-bit limit, 2^63 - 1.
TEST(DxfGroupCodes, GroupValueReadsWholeIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {" -42 ", -42},
        {"+7", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"12a", std::nullopt},
        {"1.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dxf::group_value(Pairs{{70, c.text}}, 70), c.expected) << c.text;
    EXPECT_EQ(dxf::group_value(Pairs{{71, "3"}}, 70), std::nullopt);
    // With a repeated code the first pair wins.
    EXPECT_EQ(dxf::group_value(Pairs{{70, "3"}, {70, "4"}}, 70), 3);
}

// For a base code of 10, x, y and z come from codes 10, 20 and 30. x and y must both be finite
// numbers or there is no point, while a missing or unusable z becomes 0.
TEST(DxfGroupCodes, PointsTakeZWhenItReads) {
    using P = od::Point3;
    EXPECT_EQ(dxf::group_code_point(Pairs{{10, "1"}, {20, "2"}}, 10), (P{1, 2, 0}));
    EXPECT_EQ(dxf::group_code_point(Pairs{{10, "1"}, {20, "2"}, {30, "abc"}}, 10), (P{1, 2, 0}));
    EXPECT_EQ(dxf::group_code_point(Pairs{{10, "1"}, {20, "2"}, {30, "inf"}}, 10), (P{1, 2, 0}));
    EXPECT_EQ(dxf::group_code_point(Pairs{{10, "1"}, {20, "2"}, {30, " 3 "}}, 10), (P{1, 2, 3}));
    // A readable z does not make up for the missing y.
    EXPECT_EQ(dxf::group_code_point(Pairs{{10, "1"}, {30, "3"}}, 10), std::nullopt);
    EXPECT_EQ(dxf::group_code_point(Pairs{{10, "nan"}, {20, "2"}}, 10), std::nullopt);
    // Codes near the top of the range never wrap around to small codes.
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    const std::int32_t wrapped =
        std::numeric_limits<std::int32_t>::min() + 9;  // top + 10 in 32 bits
    // The list does hold a pair at the wrapped code, so a lookup that added 10 in 32 bits would
    // find y = 2 there and return a point.
    EXPECT_EQ(dxf::group_code_point(Pairs{{top, "1"}, {wrapped, "2"}}, top), std::nullopt);
}

TEST(DxfGroupCodes, ExtrusionDirection) {
    using P = od::Point3;
    const P up{0, 0, 1};
    // The direction comes back as stored and is not scaled to length 1.
    EXPECT_EQ(dxf::extrusion_direction(Pairs{{210, "0"}, {220, "0"}, {230, "2"}}), (P{0, 0, 2}));
    EXPECT_EQ(dxf::extrusion_direction(Pairs{{210, "0"}, {220, "0"}, {230, "0"}}), up);
    // A vector this short counts as zero, so the default up direction replaces it.
    EXPECT_EQ(dxf::extrusion_direction(Pairs{{210, "1e-13"}, {220, "0"}, {230, "0"}}), up);
    // Without 220 the point is unreadable, so the -1 in 230 is dropped with it. On the next line
    // only z is missing, which reads as 0.
    EXPECT_EQ(dxf::extrusion_direction(Pairs{{210, "0"}, {230, "-1"}}), up);
    EXPECT_EQ(dxf::extrusion_direction(Pairs{{210, "0"}, {220, "-1"}}), (P{0, -1, 0}));
}

// A missing linetype acts like BYLAYER, and both keywords match in any letter case. A layer that
// is null or has a blank linetype gives no value, but BYBLOCK hands on the block's text even when
// it is empty. The name is not trimmed, so " ByLayer" is taken as an ordinary linetype name.
TEST(DxfGroupCodes, ResolveByLayer) {
    const dxf::DxfLayer dashed{"roads", 7, "DASHED"};
    const dxf::DxfLayer blank{"empty", 7, ""};
    using Own = std::optional<std::string>;
    struct Case {
        Own own;
        const char* block;
        const dxf::DxfLayer* layer;
        Own expected;
    };
    const Case cases[] = {
        {"BYLAYER", "", &dashed, "DASHED"},
        {"bylayer", "", &dashed, "DASHED"},
        {std::nullopt, "", &dashed, "DASHED"},
        {std::nullopt, "", nullptr, std::nullopt},
        {"ByLayer", "", &blank, std::nullopt},
        {"ByBlock", "CENTER", &dashed, "CENTER"},
        {"BYBLOCK", "", &dashed, ""},
        {" ByLayer", "CENTER", &dashed, " ByLayer"},
        {"Continuous", "CENTER", &dashed, "Continuous"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dxf::resolve_by_layer(c.own, c.block, c.layer), c.expected)
            << c.own.value_or("(none)");
    }
}

// The key, not the name, decides what is a duplicate: "roads" arrives with the key of "Roads" and
// is dropped. Names keep the order in which their keys first appeared, and the set gains one entry
// for each name kept.
TEST(DxfGroupCodes, CollectUniqueKeepsFirstNamePerKey) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> names;
    dxf::collect_unique(seen, names, "Roads", "ROADS");
    dxf::collect_unique(seen, names, "roads", "ROADS");
    dxf::collect_unique(seen, names, "Rivers", "RIVERS");
    EXPECT_EQ(names, (std::vector<std::string>{"Roads", "Rivers"}));
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace dxf_group_codes_test
