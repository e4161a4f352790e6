// The line-of-sight sample entry and the labelled list.
#include "engine/cmd/entries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace entries_test {

using nlohmann::json;
namespace los = orvella::engine::line_of_sight;
namespace report = orvella::engine::report;

// Two small output helpers are held to exact values. The first turns a line-of-sight sample into a
// JSON object, where a distance or elevation that is not finite, or an elevation that is absent,
// becomes null and the visibility passes through. The second returns a new list whose first text
// has the label and ": " in front.
TEST(SightSampleEntry, NumbersOrNullAndTheVisibility) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        los::Sample sample;
        json expected;
    };
    const std::vector<Case> cases = {
        {{120.5, 43.25, true}, {{"distance", 120.5}, {"elevation", 43.25}, {"visible", true}}},
        {{8.0, std::nullopt, false},
         {{"distance", 8.0}, {"elevation", nullptr}, {"visible", false}}},
        {{nan, 3.0, true}, {{"distance", nullptr}, {"elevation", 3.0}, {"visible", true}}},
        {{inf, -inf, false}, {{"distance", nullptr}, {"elevation", nullptr}, {"visible", false}}},
        {{0.0, nan, true}, {{"distance", 0.0}, {"elevation", nullptr}, {"visible", true}}},
    };
    for (const Case& c : cases) {
        const json got = los::sample_json(c.sample);
        // Compared as JSON values, because dump() prints a NaN number as null as well: a
        // comparison of texts could not tell a real null from a NaN left in place.
        EXPECT_EQ(got, c.expected) << got.dump();
    }
    // Keys come out sorted, as every JSON object of an answer.
    EXPECT_EQ(los::sample_json({1.0, 2.0, true}).dump(),
              R"({"distance":1.0,"elevation":2.0,"visible":true})");
}

TEST(LabelledList, OnlyTheFirstEntryCarriesTheLabel) {
    EXPECT_EQ(report::label_first("Fields", {"a", "b"}),
              (std::vector<std::string>{"Fields: a", "b"}));
    EXPECT_EQ(report::label_first("Note", {"one"}), (std::vector<std::string>{"Note: one"}));
    // An empty label still brings its separator, so "x" becomes ": x", and the empty text in the
    // middle stays an entry.
    EXPECT_EQ(report::label_first("", {"x", "", "z"}), (std::vector<std::string>{": x", "", "z"}));
    EXPECT_TRUE(report::label_first("Fields", {}).empty());
    // The given list is left as it was.
    const std::vector<std::string> texts = {"a", "b"};
    (void)report::label_first("L", texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

}  // namespace entries_test
