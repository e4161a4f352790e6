// A place read from two typed numbers.
#include "tiles/catalogs/lat_lon.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvella::tiles::catalogs {
namespace lat_lon_tests {

using LonLat = std::optional<std::pair<double, double>>;

TEST(ParseLatLon, ReadsTwoNumbersInEitherOrder) {
    struct Case {
        std::string text;
        LonLat expected;  // (longitude, latitude)
    };
    const std::vector<Case> cases = {
        // The first within ±90: latitude first.
        {"48.85, 2.35", std::pair{2.35, 48.85}},
        {"48.85 2.35", std::pair{2.35, 48.85}},
        {"48.85;2.35", std::pair{2.35, 48.85}},
        {"  -33.9 ,\t151.2  ", std::pair{151.2, -33.9}},
        {"90,180", std::pair{180.0, 90.0}},
        {"-90 -180", std::pair{-180.0, -90.0}},
        {"+10 +20", std::pair{20.0, 10.0}},
        {"1e1 2E1", std::pair{20.0, 10.0}},
        // Separators in a run, at the ends and mixed give no empty pieces.
        {",;48.85,, ;2.35;", std::pair{2.35, 48.85}},
        {"48.85\n2.35", std::pair{2.35, 48.85}},
        // The first beyond ±90 but within ±180: longitude first.
        {"151.2, -33.9", std::pair{151.2, -33.9}},
        {"-180 90", std::pair{-180.0, 90.0}},
        {"90.5 45", std::pair{90.5, 45.0}},
        // Neither reading fits.
        {"95, 95", std::nullopt},
        {"10, 181", std::nullopt},
        {"181, 10", std::nullopt},
        {"200 300", std::nullopt},
        // Not exactly two numbers.
        {"", std::nullopt},
        {" , ; ", std::nullopt},
        {"48.85", std::nullopt},
        {"1 2 3", std::nullopt},
        {"48.85, 2.35, 0", std::nullopt},
        // Every piece must be a number.
        {"Paris", std::nullopt},
        {"48.85N 2.35E", std::nullopt},
        {"48,85 2,35", std::nullopt},
        {"0x10 5", std::nullopt},
        {"nan 5", std::nullopt},
        {"5 inf", std::nullopt},
        {"1e400 5", std::nullopt},
        {"48.85/2.35", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_lat_lon(c.text), c.expected) << "'" << c.text << "'";
}

}  // namespace lat_lon_tests
}  // namespace orvella::tiles::catalogs
