/*
 * Checks that each geometry family turns into its one-byte code and back, and into its name and
 * dimension list.
 */
#include "data/geometry_family.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvella::data {
namespace {

TEST(GeometryFamily, CodesNamesAndDimensions) {
    struct Case {
        GeometryFamily family;
        std::uint8_t code;
        std::string name, dimensions;
    };
    const Case cases[] = {
        {GeometryFamily::Points, 0, "points", "0"},
        {GeometryFamily::Lines, 1, "lines", "1"},
        {GeometryFamily::Polygons, 2, "polygons", "2, 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(geometry_family_code(c.family), c.code) << c.name;
        EXPECT_EQ(geometry_family_of_code(c.code), c.family) << c.name;
        EXPECT_EQ(geometry_family_name(c.family), c.name);
        EXPECT_EQ(dimension_list(c.family), c.dimensions) << c.name;
    }
    // Having no family is written as 255, which reads back as nullopt, as do codes that belong to
    // no family: 3 is the first one past polygons.
    EXPECT_EQ(geometry_family_code(std::nullopt), kFamilyNone);
    EXPECT_EQ(kFamilyNone, 255);
    for (const int code : {3, 17, 254, 255})
        EXPECT_EQ(geometry_family_of_code(static_cast<std::uint8_t>(code)), std::nullopt) << code;
}

}  // namespace
}  // namespace orvella::data
