#include "engine/lookups.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/session.hpp"

namespace {

using namespace orvella;
using namespace orvella::engine;

StandaloneTable table(std::uint32_t id, std::string name) {
    return StandaloneTable{id, data::Dataset(std::move(name), geom::GeometryType::None, {})};
}

TEST(FindTableIndex, RulesInOrder) {
    const std::vector<StandaloneTable> tables = {table(7, "Parcels"), table(9, "7"), table(11, "parcels")};
    struct Case {
        std::string_view reference;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {"7", 1},         // a table named "7" before the table with id 7
        {" 7 ", 0},       // no name " 7 ": the id, trimmed
        {"+7", 0},        {"-7", std::nullopt}, {"+", std::nullopt},
        {"parcels", 2},   // exact before case-free
        {"PARCELS", 0},   {"4294967296", std::nullopt},
        {"11", 2},        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_table_index(tables, c.reference), c.index) << c.reference;
}

TEST(TimeSteps, StableByDate) {
    std::vector<CubeMember<int>> members;
    const double dates[] = {5, 1, 5, -0.0, 0.0, 3};
    for (std::size_t i = 0; i < 6; ++i) members.push_back({std::make_shared<int>(int(i)), dates[i], i});
    const auto steps = TimeSteps<int, std::vector<int>>::create(members, {42});
    std::vector<std::size_t> order;
    for (const auto& m : steps.members) order.push_back(m.position);
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 4, 1, 5, 0, 2}));
    EXPECT_EQ(steps.dates.size(), 6u);
    EXPECT_TRUE(std::signbit(steps.dates[0]));
    EXPECT_EQ(steps.extra, std::vector<int>{42});
}

TEST(LayerTargets, SelectionOrActiveLayer) {
    Session s(Project::create("P"), {});
    auto& m = s.map_mut().first;
    for (std::uint32_t id : {3u, 5u, 7u}) {
        m.layers.push_back(map::Layer::from_dataset(id, data::Dataset("L", geom::GeometryType::Point, {})));
    }
    s.layer_selection = {5, 3};
    s.selection_anchor = 5;
    s.active_layer = 5;
    EXPECT_EQ(selected_layer_targets(s).value(), (std::vector<std::uint32_t>{3, 5}));
    s.active_layer = 7;
    EXPECT_EQ(selected_layer_targets(s).value(), (std::vector<std::uint32_t>{7}));
    s.active_layer.reset();
    EXPECT_EQ(selected_layer_targets(s).error(), "select a layer in the Layers pane first");
    EXPECT_TRUE(is_layer_target({4}, s, 4));
    EXPECT_FALSE(is_layer_target({4}, s, 5));
}

TEST(ParseU32, Decimal) {
    EXPECT_EQ(parse_u32_decimal("4294967295"), std::numeric_limits<std::uint32_t>::max());
    EXPECT_FALSE(parse_u32_decimal("4294967296"));
    EXPECT_FALSE(parse_u32_decimal(" 1"));
    EXPECT_FALSE(parse_u32_decimal("-1"));
    EXPECT_EQ(parse_u32_decimal("+0012"), 12u);
}

}  // namespace
