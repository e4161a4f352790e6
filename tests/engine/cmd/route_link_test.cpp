// The named stops of a directions request and the map position of a map link.
#include "engine/cmd/route_link.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine {
namespace route_link_tests {

using nlohmann::json;

TEST(RouteNamedStops, CountsTextsThatAreNoCoordinates) {
    struct Case {
        const char* params;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        // Six names: one more than a route may look up.
        {R"({"from": "Paris", "to": "Berlin", "via": ["Lyon", "Basel", "Bern", "Zurich"]})", 6},
        // One via stop as [lon, lat] instead.
        {R"({"from": "Paris", "to": "Berlin", "via": ["Lyon", [7.59, 47.56], "Bern", "Zurich"]})",
         5},
        // Coordinates written as text, blank texts, numbers, objects and null.
        {R"({"from": "48.85, 2.35", "to": "Berlin", "via": ["48.85, 2.35", " ", "", 4, {"name": "Lyon"}, null]})",
         1},
        {R"({"from": " 2.35;48.85 ", "to": "13.4 52.52"})", 0},
        // Padded names still count; a text of three numbers is no place.
        {R"({"from": "  Paris  ", "to": "1 2 3"})", 2},
        // "via" counts only as an array.
        {R"({"from": "Paris", "via": "Lyon"})", 1},
        {R"({"via": ["Lyon", ["Basel"]]})", 1},
        {R"({})", 0},
        {R"(["Paris", "Berlin"])", 0},
        {R"("Paris")", 0},
        {R"(null)", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route::count_named_stops(json::parse(c.params)), c.count) << c.params;
    }
}

TEST(RouteNamedStops, TheLimitAndItsRefusal) {
    const json six = json::parse(
        R"({"from": "Paris", "to": "Berlin", "via": ["Lyon", "Basel", "Bern", "Zurich"]})");
    const json five =
        json::parse(R"({"from": "Paris", "to": "Berlin", "via": ["Lyon", "Basel", "Bern"]})");
    EXPECT_GT(route::count_named_stops(six), route::kMaxNamedStops);
    EXPECT_LE(route::count_named_stops(five), route::kMaxNamedStops);
    EXPECT_EQ(route::kMaxNamedStops, 5u);
    EXPECT_EQ(route::kTooManyNamedStops,
              "give at most 5 places by name; give the others as [lon, lat]");
}

link::LinkPart rl_part(const char* key, const char* value) {
    return {key ? std::optional<std::string>(key) : std::nullopt, value};
}

TEST(LinkMapPosition, ReadsZoomLatLonBearingAndPitch) {
    using P = link::MapPosition;
    struct Case {
        const char* value;
        std::optional<P> expected;
    };
    const std::vector<Case> cases = {
        {"12/47.37/8.54", P{12, 47.37, 8.54, 0, 0}},
        {"12/47.37/8.54/30", P{12, 47.37, 8.54, 30, 0}},
        {"12/47.37/8.54/30/60", P{12, 47.37, 8.54, 30, 60}},
        {"0/-90/-180", P{0, -90, -180, 0, 0}},
        {"30/90/180/-45/400", P{30, 90, 180, -45, 400}},
        {"+3.5/1e1/.5", P{3.5, 10, 0.5, 0, 0}},
        // Too few or too many pieces.
        {"12/47.37", std::nullopt},
        {"12/47.37/8.54/30/60/1", std::nullopt},
        // Out of range.
        {"31/47.37/8.54", std::nullopt},
        {"-1/47.37/8.54", std::nullopt},
        {"12/95/8.54", std::nullopt},
        {"12/47.37/180.5", std::nullopt},
        // Every piece a decimal number.
        {"12/47.37/8.54/", std::nullopt},
        {"/12/47.37/8.54", std::nullopt},
        {"12//47.37/8.54", std::nullopt},
        {"12/47.37/8.54/nan", std::nullopt},
        {"12/47.37/8.54/inf", std::nullopt},
        {"12/47.37/8.54/1e400", std::nullopt},
        {"12/47.37/8,54", std::nullopt},
        {"12/ 47.37/8.54", std::nullopt},
        {"0x1/2/3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<link::LinkPart> parts = {rl_part("map", c.value)};
        EXPECT_EQ(link::map_position(parts), c.expected) << c.value;
    }
}

TEST(LinkMapPosition, MapPartsFirstThenTheOthersEachInOrder) {
    using P = link::MapPosition;
    struct Case {
        std::vector<link::LinkPart> parts;
        std::optional<P> expected;
    };
    const std::vector<Case> cases = {
        // A bare part comes before a part with another key, even listed later.
        {{rl_part("center", "5/10/20"), rl_part(nullptr, "6/11/21")}, P{6, 11, 21, 0, 0}},
        {{rl_part("center", "5/10/20"), rl_part("map", "7/12/22")}, P{7, 12, 22, 0, 0}},
        // Among the map parts, the first that reads.
        {{rl_part("map", "6/11/21"), rl_part(nullptr, "7/12/22")}, P{6, 11, 21, 0, 0}},
        // Values that do not read are passed over.
        {{rl_part(nullptr, "2/3"), rl_part("map", "31/1/1"), rl_part("map", "1/95/1"),
          rl_part(nullptr, "1/2/3/4/5/6"), rl_part("x", "bad"), rl_part("y", "8/13/23")},
         P{8, 13, 23, 0, 0}},
        // The key "map" is matched exactly.
        {{rl_part("MAP", "5/10/20"), rl_part("map ", "6/11/21")}, P{5, 10, 20, 0, 0}},
        {{rl_part("q", "hello"), rl_part("map", "")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(link::map_position(cases[i].parts), cases[i].expected) << "case " << i;
    }
    EXPECT_EQ(link::kNoMapPosition,
              "the link has no map position (#zoom/lat/lon[/bearing[/pitch]])");
}

}  // namespace route_link_tests
}  // namespace orvella::engine
