// The team-server steps: surviving links and shared layers, publish names
// and member records.
#include "engine/project/team_steps.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine {
namespace team_steps_test_h5 {

using nlohmann::json;

// A previous link survives only if server and project id both match byte for byte. A trailing
// slash on the server or a capital in the id is enough to lose it, and without a previous link
// there is nothing to keep.
TEST(TimbrelSteps, KeepPreviousLinkOnlyForTheSameServerProject) {
    Link link;
    link.server = "https://team.example";
    link.project_id = "p1";
    struct Case {
        std::optional<Link> previous;
        std::string server;
        std::string project;
        bool kept;
    };
    const std::vector<Case> cases = {
        {link, "https://team.example", "p1", true},
        {link, "https://team.example/", "p1", false},
        {link, "https://team.example", "P1", false},
        {std::nullopt, "https://team.example", "p1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timbrel::keep_previous_link(c.previous, c.server, c.project).has_value(), c.kept)
            << c.server;
    }
}

TEST(TimbrelSteps, SharedLayerMustBeInTheActiveMap) {
    Project p = Project::create("P");
    // Removes the map that create() adds, so that "A" is at index 0 and "B" at index 1.
    p.maps.clear();
    p.maps.push_back(map::Map::create("A"));
    p.maps.push_back(map::Map::create("B"));
    p.maps[0].layers.push_back(map::Layer::from_dataset(5, data::Dataset()));
    p.maps[1].layers.push_back(map::Layer::from_dataset(6, data::Dataset()));
    LayerLink five;
    five.layer = 5;
    LayerLink six;
    six.layer = 6;
    p.active_map = 1;
    // Layer 5 exists in the project, but in the map that isn't active, so it doesn't count.
    EXPECT_FALSE(timbrel::shared_layer_in_map(five, p));
    EXPECT_TRUE(timbrel::shared_layer_in_map(six, p));
    p.active_map = 7;  // beyond the list: the first map
    EXPECT_TRUE(timbrel::shared_layer_in_map(five, p));
    EXPECT_FALSE(timbrel::shared_layer_in_map(std::nullopt, p));
    EXPECT_FALSE(timbrel::shared_layer_in_map(five, Project::create("Empty")));
}

TEST(TimbrelSteps, PublishFileNameFallsBackToASlug) {
    // The slug is lower case, with one hyphen for each other character and no merging: the space
    // and "(" give two in a row, and ")" leaves one at the end. "ü" is two bytes in UTF-8 but
    // gives a single hyphen. A name that is already set is returned as it is, capitals and spaces
    // included.
    EXPECT_EQ(timbrel::publish_file_name(std::nullopt, "My Layer (2024)"), "my-layer--2024-");
    EXPECT_EQ(timbrel::publish_file_name(std::string("Kept Name"), "other"), "Kept Name");
    EXPECT_EQ(timbrel::publish_file_name(std::nullopt, "Zürich"), "z-rich");
}

TEST(TimbrelSteps, MemberRecords) {
    struct Case {
        json object;
        std::optional<timbrel::Member> want;
    };
    // Only the id is required, and it must be a string: the number 7 or a value that isn't an
    // object gives no member. A name or role that is missing or of another type becomes empty text
    // and doesn't reject the record.
    const std::vector<Case> cases = {
        {{{"id", "u1"}, {"name", "Ana"}, {"role", "owner"}}, timbrel::Member{"u1", "Ana", "owner"}},
        {{{"id", "u2"}}, timbrel::Member{"u2", "", ""}},
        {{{"id", "u3"}, {"name", 4}, {"role", nullptr}}, timbrel::Member{"u3", "", ""}},
        {{{"id", 7}, {"name", "Num"}}, std::nullopt},
        {json::array({"u4"}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timbrel::read_member(c.object), c.want) << c.object.dump();
}

}  // namespace team_steps_test_h5
}  // namespace orvella::engine
