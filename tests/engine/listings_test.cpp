/*
 * Checks the JSON rows that two listing helpers append to an array passed in by the caller, one
 * for topology rules and one for classifier class names. Whole rows are compared, so an additional
 * key would fail the test too.
 */
#include "engine/listings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using orvella::map::TopologyRule;

TEST(Listings, TopologyRulesByTitleWithTheirOwnLayer) {
    // The last rule also names a second layer, "parcels", yet its expected row carries only its
    // own layer, "buildings".
    const std::vector<TopologyRule> rules = {
        {TopologyRule::Kind::MustNotOverlap, "parcels", ""},
        {TopologyRule::Kind::MustNotHaveGaps, "parcels", ""},
        {TopologyRule::Kind::MustNotSelfIntersect, "roads", ""},
        {TopologyRule::Kind::MustNotHaveDangles, "roads", ""},
        {TopologyRule::Kind::MustBeCoveredBy, "buildings", "parcels"},
    };
    json out = json::array();
    orvella::engine::topology::rules_json(rules, 0, out);
    const json expected = json::parse(R"([
        {"index": 0, "layer": "parcels", "rule": "Must Not Overlap"},
        {"index": 1, "layer": "parcels", "rule": "Must Not Have Gaps"},
        {"index": 2, "layer": "roads", "rule": "Must Not Self-Intersect"},
        {"index": 3, "layer": "roads", "rule": "Must Not Have Dangles"},
        {"index": 4, "layer": "buildings", "rule": "Must Be Covered By"}])");
    EXPECT_EQ(out, expected);
    // The keys are written in byte order, like every object the commands build.
    EXPECT_EQ(out[4].dump(), R"({"index":4,"layer":"buildings","rule":"Must Be Covered By"})");
}

TEST(Listings, ClassifierClassesCountFromOne) {
    const std::vector<std::string> names = {"water", "forest"};
    json out = json::array();
    orvella::engine::deeplearning::classes_json(names, 0, out);
    EXPECT_EQ(out,
              json::parse(R"([{"name": "water", "value": 1}, {"name": "forest", "value": 2}])"));
    json appended = json::array({json::object()});
    // A value is the given start plus the position plus one: "forest" at position 1 gives 5 + 1 +
    // 1 = 7. It sits at index 2 because the object already there is kept.
    orvella::engine::deeplearning::classes_json(names, 5, appended);
    EXPECT_EQ(appended[2]["value"], 7);
}

}  // namespace
