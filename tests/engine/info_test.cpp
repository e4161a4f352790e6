// The entries of the information listings and the shared name filter.
#include "engine/info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvella::engine {
namespace info_test_h5 {

using nlohmann::json;

TEST(InfoEntries, CommandEntryCopiesTheSpec) {
    const std::vector<CommandSpec> specs = {
        {"edit.undo", "Undo", "Quick Access Toolbar", "Mod+Z", "{}", nullptr, nullptr, false},
        {"task.new", "New Task", "Analyze › Tasks", "", R"({"name"?: string})", nullptr, nullptr,
         true},
    };
    json out = json::array({"kept"});
    info::command_entries(specs, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "kept");
    EXPECT_EQ(
        out[1].dump(),
        R"({"id":"edit.undo","label":"Undo","location":"Quick Access Toolbar","params":"{}","shortcut":"Mod+Z"})");
    EXPECT_EQ(out[2]["shortcut"], "");
    EXPECT_EQ(out[2]["location"], "Analyze › Tasks");
}

TEST(InfoEntries, PluginCommandsGoUnderPlugins) {
    const std::vector<plugins::CommandRecord> records = {{"plugin:x/run", "Run X", "Tools", "{}"}};
    json out = json::array();
    plugins::command_entries(records, out);
    EXPECT_EQ(out, (json::array({json{{"id", "plugin:x/run"},
                                      {"label", "Run X"},
                                      {"location", "Plugins › Tools"},
                                      {"shortcut", ""},
                                      {"params", "{}"}}})));
}

TEST(InfoEntries, GroupEntriesNullForMissingNumbers) {
    map::LayerGroup a;
    a.id = 4;
    a.name = "Roads";
    a.visible = false;
    a.transparency = std::numeric_limits<float>::quiet_NaN();
    a.max_scale = 50000;
    a.children = {1, 2};
    map::LayerGroup b;
    b.id = 9;
    b.name = "Empty";
    b.transparency = 0.25f;
    b.min_scale = std::numeric_limits<double>::infinity();
    const std::vector<map::LayerGroup> groups = {a, b};
    json out = json::array();
    info::group_entries(groups, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (json{{"id", 4},
                            {"name", "Roads"},
                            {"visible", false},
                            {"transparency", nullptr},
                            {"minScale", nullptr},
                            {"maxScale", 50000.0},
                            {"layers", {1, 2}}}));
    EXPECT_EQ(out[1]["transparency"], 0.25);
    EXPECT_EQ(out[1]["minScale"], nullptr);
    EXPECT_EQ(out[1]["layers"], json::array());
    EXPECT_FALSE(out[1].contains("expanded"));
}

TEST(InfoEntries, LabelClassWhereNullWithoutFilter) {
    map::LabelClass plain;
    plain.name = "All";
    plain.field = "NAME";
    map::LabelClass filtered = plain;
    filtered.where = "POP > 5";
    filtered.visible = false;
    json out = json::array();
    info::label_class_entry(plain, out);
    info::label_class_entry(filtered, out);
    EXPECT_EQ(out[0],
              (json{{"name", "All"}, {"where", nullptr}, {"field", "NAME"}, {"visible", true}}));
    EXPECT_EQ(out[1],
              (json{{"name", "All"}, {"where", "POP > 5"}, {"field", "NAME"}, {"visible", false}}));
}

TEST(InfoLayoutSummary, NeedsAMapAndRoundsTheScale) {
    struct Case {
        std::string map;
        double scale;
        json want_scale;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"World", 2500.5, 2501, true},
        {"World", 2500.4, 2500, true},
        {"World", -2500.5, -2501, true},
        {"World", std::numeric_limits<double>::infinity(), nullptr, true},
        {"", 1000, nullptr, false},
    };
    for (const Case& c : cases) {
        map::Layout layout;
        layout.name = "Poster";
        layout.elements.resize(1);
        layout.elements[0].kind = map::ElementKind::MapFrame{.map = c.map, .scale = c.scale};
        const auto summary = info::layout_summary(layout, 3);
        ASSERT_EQ(summary.has_value(), c.listed) << c.scale;
        if (!summary) continue;
        EXPECT_EQ(*summary,
                  (json{{"id", 3}, {"name", "Poster"}, {"map", "World"}, {"scale", c.want_scale}}));
        EXPECT_EQ((*summary)["scale"].dump(), c.want_scale.dump());
    }
    EXPECT_FALSE(info::layout_summary(map::Layout{}, 0).has_value());
}

TEST(InfoNameFilter, LowerCasedSubstring) {
    struct Case {
        std::string name;
        std::string search;
        bool match;
    };
    const std::vector<Case> cases = {
        {"Rivers", "riv", true}, {"Major RIVERS", "riv", true}, {"Rvi", "riv", false},
        {"Anything", "", true},  {"ÉCOLES", "éco", true},       {"Straße", "strasse", false},
    };
    for (const Case& c : cases) EXPECT_EQ(info::name_matches(c.name, c.search), c.match) << c.name;
}

}  // namespace info_test_h5
}  // namespace orvella::engine
