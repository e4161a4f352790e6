/*
 * Checks the engine's small lookups by comparing their results with answers worked out by hand: a
 * typed reference to a table, members sorted by date, the layers a command acts on, the tile layer
 * behind a search hit, and a decimal number. The tests share no state, since each builds its own
 * tables, session or tile layer. Where a lookup has several rules that could compete, the inputs
 * are rows of a case table, and the failing row prints its own text. A change of rule should
 * therefore show up as one row and not as a whole test.
 */
#include "engine/lookups.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/session.hpp"

namespace {

using namespace orvella;
using namespace orvella::engine;

// The id sits on the table and the name on its dataset, so the two can disagree, as they do for
// the table with id 9 named "7".
StandaloneTable table(std::uint32_t id, std::string name) {
    return StandaloneTable{id, data::Dataset(std::move(name), geom::GeometryType::None, {})};
}

TEST(FindTableIndex, RulesInOrder) {
    // Names and ids overlap here: "7" is both the name at index 1 and the id at index 0, and
    // indexes 0 and 2 differ only in case.
    const std::vector<StandaloneTable> tables = {table(7, "Parcels"), table(9, "7"),
                                                 table(11, "parcels")};
    struct Case {
        std::string_view reference;
        std::optional<std::size_t> index;
    };
    // "PARCELS" fits two names once case is ignored, and the first one, index 0, wins. 4294967296
    // is one past the largest 32-bit id, so it finds nothing instead of wrapping to 0.
    const Case cases[] = {
        {"7", 1},    // a table named "7" before the table with id 7
        {" 7 ", 0},  // no name " 7 ": the id, trimmed
        {"+7", 0},          {"-7", std::nullopt},         {"+", std::nullopt},
        {"parcels", 2},  // exact before case-free
        {"PARCELS", 0},     {"4294967296", std::nullopt}, {"11", 2},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_table_index(tables, c.reference), c.index) << c.reference;
}

TEST(TimeSteps, StableByDate) {
    std::vector<CubeMember<int>> members;
    const double dates[] = {5, 1, 5, -0.0, 0.0, 3};
    // Each member's position is its input index, so the positions read back later show how the
    // members were moved.
    for (std::size_t i = 0; i < 6; ++i)
        members.push_back({std::make_shared<int>(int(i)), dates[i], i});
    const auto steps = TimeSteps<int, std::vector<int>>::create(members, {42});
    std::vector<std::size_t> order;
    for (const auto& m : steps.members) order.push_back(m.position);
    // Sorted dates are -0.0, 0.0, 1, 3, 5, 5. The two fives keep their input order, index 0 before
    // index 2.
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 4, 1, 5, 0, 2}));
    EXPECT_EQ(steps.dates.size(), 6u);
    // -0.0 == 0.0 is true, so only the sign bit tells which of the two zeros came first.
    EXPECT_TRUE(std::signbit(steps.dates[0]));
    EXPECT_EQ(steps.extra, std::vector<int>{42});
}

TEST(LayerTargets, SelectionOrActiveLayer) {
    Session s(Project::create("P"), {});
    auto& m = s.map_mut().first;
    for (std::uint32_t id : {3u, 5u, 7u}) {
        m.layers.push_back(
            map::Layer::from_dataset(id, data::Dataset("L", geom::GeometryType::Point, {})));
    }
    // The selection lists 5 before 3, yet the targets come back as 3, 5.
    s.selection.layers = {5, 3};
    s.selection.anchor = 5;
    s.selection.active_layer = 5;
    EXPECT_EQ(selected_layer_targets(s).value(), (std::vector<std::uint32_t>{3, 5}));
    // An active layer outside the selection replaces it: the target is 7 alone, though 3 and 5 are
    // still selected.
    s.selection.active_layer = 7;
    EXPECT_EQ(selected_layer_targets(s).value(), (std::vector<std::uint32_t>{7}));
    s.selection.active_layer.reset();
    EXPECT_EQ(selected_layer_targets(s).error(), "select a layer in the Layers pane first");
    // With a list given, the list decides: 4 is a target although the session has no such layer,
    // and 5 is not although it is selected.
    EXPECT_TRUE(is_layer_target({4}, s, 4));
    EXPECT_FALSE(is_layer_target({4}, s, 5));
}

TEST(SearchHitTileLayer, Digest) {
    // A pinned number: a change in how the times and addresses enter the digest makes this fail.
    EXPECT_EQ(time_urls_digest({{1.5, "a"}, {-2.0, "https://x/{t}"}}), 14691447227934597695ull);
}

TEST(SearchHitTileLayer, MatchesTable) {
    map::TileLayer base;
    base.name = "Radar";
    base.kind = map::TileKind::Raster;
    base.url = "https://tiles.example/{z}/{x}/{y}.png";
    base.time_url = "https://tiles.example/{t}/{z}/{x}/{y}.png";
    base.time_urls = {{1.0, "https://a"}, {2.0, "https://b"}};
    base.overlay = true;
    base.bounds = std::array<double, 4>{-10, -5, 10, 5};
    base.layers = {"rain", "snow"};
    base.style_layers = "s";
    const auto hit = SearchHitTileLayer::from(base);
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so a row can only work
        // on the layer it is handed.
        void (*change)(map::TileLayer&);
        bool matches;
    };
    const Case cases[] = {
        {"same layer", [](map::TileLayer&) {}, true},
        {"name", [](map::TileLayer& t) { t.name = "radar"; }, false},
        {"kind", [](map::TileLayer& t) { t.kind = map::TileKind::Vector; }, false},
        {"address", [](map::TileLayer& t) { t.url += "?v=2"; }, false},
        {"time address gone", [](map::TileLayer& t) { t.time_url.reset(); }, false},
        {"per-time addresses reordered",
         [](map::TileLayer& t) { std::swap(t.time_urls[0], t.time_urls[1]); }, false},
        {"overlay", [](map::TileLayer& t) { t.overlay = false; }, false},
        {"bounds gone", [](map::TileLayer& t) { t.bounds.reset(); }, false},
        {"bounds moved", [](map::TileLayer& t) { (*t.bounds)[3] = 6; }, false},
        {"layers", [](map::TileLayer& t) { t.layers.pop_back(); }, false},
        {"style layers", [](map::TileLayer& t) { t.style_layers.clear(); }, false},
        // Members the search does not remember leave the match alone.
        {"opacity", [](map::TileLayer& t) { t.opacity = 0.5f; }, true},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that one change does not carry over into the next.
        map::TileLayer t = base;
        c.change(t);
        EXPECT_EQ(hit.matches(t), c.matches) << c.what;
    }
    // Without an address the hit does not compare it.
    auto no_address = hit;
    no_address.url.reset();
    map::TileLayer moved = base;
    moved.url = "https://elsewhere/{z}/{x}/{y}.png";
    EXPECT_TRUE(no_address.matches(moved));
    // A NaN in the bounds equals nothing, not even itself.
    map::TileLayer nan_bounds = base;
    (*nan_bounds.bounds)[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(SearchHitTileLayer::from(nan_bounds).matches(nan_bounds));
}

TEST(ParseU32, Decimal) {
    EXPECT_EQ(parse_u32_decimal("4294967295"), std::numeric_limits<std::uint32_t>::max());
    EXPECT_FALSE(parse_u32_decimal("4294967296"));
    // No trimming here, unlike the table reference " 7 " above, which is found by its id.
    EXPECT_FALSE(parse_u32_decimal(" 1"));
    EXPECT_FALSE(parse_u32_decimal("-1"));
    EXPECT_EQ(parse_u32_decimal("+0012"), 12u);
}

}  // namespace
