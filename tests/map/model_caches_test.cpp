#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/read/rules.hpp"
#include "map/model_filters.hpp"

namespace {

using namespace orvella;
using map::layer::CachedGeometries;
using List = std::vector<std::optional<geom::Geometry>>;

// An entry whose list reserves `slots` slots and holds nothing: 32 bytes a slot.
CachedGeometries reserved(double resolution, std::size_t slots) {
    auto list = std::make_shared<List>();
    list->reserve(slots);
    return CachedGeometries{resolution, std::move(list)};
}

std::vector<double> resolutions(const std::vector<CachedGeometries>& entries) {
    std::vector<double> out;
    for (const auto& e : entries) out.push_back(e.resolution);
    return out;
}

TEST(RetainWithinBudget, KeepsWhatFitsInOrder) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::vector<std::size_t> slots;  // 0 slots with `absent` = no list
        bool third_absent;
        std::uint64_t total_in;
        std::uint64_t budget;
        std::vector<double> kept;
        std::uint64_t total_out;
    };
    const std::vector<Case> cases = {
        // 64 + 64 goes over 100; the later, smaller entry still fits.
        {"later smaller fits", {2, 2, 1}, false, 0, 100, {1, 3}, 96},
        {"exact fit stays", {2, 1, 1}, false, 0, 128, {1, 2, 3}, 128},
        {"running total passed in", {1, 1, 1}, false, 40, 100, {1}, 72},
        {"absent list costs nothing", {4, 4, 0}, true, 100, 100, {3}, 100},
        {"nothing fits", {4, 4, 4}, false, 0, 100, {}, 0},
        {"sums saturate", {1, 1, 1}, false, kMax - 10, kMax, {1, 2, 3}, kMax},
    };
    for (const Case& c : cases) {
        std::vector<CachedGeometries> entries;
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            if (i == 2 && c.third_absent) {
                entries.push_back(CachedGeometries{3, nullptr});
            } else {
                entries.push_back(reserved(static_cast<double>(i + 1), c.slots[i]));
            }
        }
        // Reservations may round up; the sizes the rule sees decide.
        for (const auto& e : entries) {
            if (e.geometries) {
                ASSERT_EQ(e.geometries->capacity(),
                          c.slots[static_cast<std::size_t>(e.resolution) - 1]);
            }
        }
        std::uint64_t total = c.total_in;
        map::layer::retain_within_budget(entries, total, c.budget);
        EXPECT_EQ(resolutions(entries), c.kept) << c.name;
        EXPECT_EQ(total, c.total_out) << c.name;
    }
}

TEST(RetainWithinBudget, CountsGeometryHeap) {
    auto list = std::make_shared<List>();
    list->reserve(3);
    geom::Geometry line(geom::MultiLineString{{geom::Line{{0, 0}, {1, 1}, {2, 2}}}});
    list->push_back(line);
    list->push_back(std::nullopt);
    const std::uint64_t expected = 32 * 3 + data::geometry_heap_size(line);
    CachedGeometries entry{1, list};
    EXPECT_EQ(map::layer::cached_geometries_size(entry), expected);
    EXPECT_GT(expected, 96u);

    std::vector<CachedGeometries> entries{entry};
    std::uint64_t total = 0;
    map::layer::retain_within_budget(entries, total, expected - 1);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(total, 0u);
    entries = {entry};
    map::layer::retain_within_budget(entries, total, expected);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(total, expected);
}

TEST(ClassFilters, StateOfEachWhere) {
    data::Dataset ds("towns", geom::GeometryType::Point,
                     {data::Field{"name", data::FieldType::Text, std::nullopt},
                      data::Field{"pop", data::FieldType::Integer, std::nullopt}});
    using State = map::labels::ClassFilter::State;
    struct Case {
        std::optional<std::string> where;
        State state;
    };
    const std::vector<Case> cases = {
        {std::nullopt, State::None},
        {"", State::None},
        {"   ", State::None},
        {"pop > 1000", State::Parsed},
        {"name = 'Oslo", State::Invalid},
        {"nosuchfield = 1", State::Invalid},
    };
    std::vector<map::LabelClass> classes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        map::LabelClass c;
        c.name = "class" + std::to_string(i);
        c.where = cases[i].where;
        classes.push_back(c);
    }
    auto filters = map::labels::class_filters(classes, ds);
    ASSERT_EQ(filters.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(filters[i].label_class.name, "class" + std::to_string(i));
        EXPECT_EQ(filters[i].label_class.where, cases[i].where);
        EXPECT_EQ(filters[i].state, cases[i].state) << i;
        EXPECT_EQ(filters[i].expression.has_value(), cases[i].state == State::Parsed) << i;
    }
}

// ---- bytes a layer holds ----

// Two line features of 3 and 2 vertices, projected for Web Mercator.
map::Layer two_lines() {
    data::Dataset ds("l", geom::GeometryType::Polyline,
                     {data::Field{"name", data::FieldType::Text, {}}});
    geom::MultiLineString a;
    a.lines = {{{0, 0}, {1, 1}, {2, 0}}};
    geom::MultiLineString b;
    b.lines = {{{5, 5}, {6, 6}}};
    ds.push_feature(geom::Geometry(a),
                    {data::Value::text("a fairly long street name, beyond any inline room")});
    ds.push_feature(geom::Geometry(b), {data::Value::text("b")});
    map::Layer l = map::Layer::from_dataset(1, std::move(ds));
    l.projected_geometries(nullptr, "mercator");
    return l;
}

std::shared_ptr<const List> list_of(std::size_t slots) {
    auto list = std::make_shared<List>();
    list->reserve(slots);
    list->emplace_back(geom::Geometry(geom::MultiPoint{{{0, 0}, {1, 1}}}));
    list->emplace_back(std::nullopt);
    return list;
}

TEST(HeldBytes, FeaturesProjectedListAndExtents) {
    map::Layer l = two_lines();
    const std::uint64_t features = data::feature_list_heap_size(l.dataset.features());
    std::uint64_t projected = 32 * l.projected->capacity();
    for (const auto& g : *l.projected) projected += data::geometry_heap_size(*g);
    const std::uint64_t want = features + projected + 32 * 2;
    EXPECT_GT(projected, 32u * 2);  // the geometries' own heap counts
    EXPECT_EQ(l.held_bytes(false), want);
    // Without simplified sets both forms agree.
    EXPECT_EQ(l.held_bytes(true), want);
}

TEST(HeldBytes, SimplifiedSetsCountOncePerList) {
    map::Layer l = two_lines();
    const std::uint64_t base = l.held_bytes(false);
    const auto a = list_of(4);
    const auto b = list_of(9);
    const std::uint64_t size_a = map::LayerViewState::measure_geometries(a.get());
    const std::uint64_t size_b = map::LayerViewState::measure_geometries(b.get());
    EXPECT_EQ(size_a, 32u * 4 + 16u * 2);
    // `a` held at two zoom levels, an entry without a list, and `b`.
    l.simplified = std::make_shared<const map::SimplifiedSets>(
        map::SimplifiedSets{{12, a}, {11, nullptr}, {10, a}, {9, b}});
    EXPECT_EQ(l.held_bytes(true), base + size_a + size_b);
    EXPECT_EQ(l.held_bytes(false), base);
}

TEST(HeldBytes, SumsAreKeptPerSharedList) {
    map::Layer l = two_lines();
    const std::uint64_t measured = l.held_bytes(false);
    // A known sum given for this very list replaces measuring it.
    l.view_state->set_projected_bytes(l.projected, 1000);
    const std::uint64_t features = data::feature_list_heap_size(l.dataset.features());
    EXPECT_EQ(l.held_bytes(false), features + 1000 + 64);
    // A render copy shares the record and the lists.
    const map::Layer copy = l;
    EXPECT_EQ(copy.view_state, l.view_state);
    EXPECT_EQ(copy.held_bytes(false), features + 1000 + 64);
    // An equal but new list is another list: measured afresh.
    l.reset_caches();
    l.projected_geometries(nullptr, "mercator");
    EXPECT_EQ(l.held_bytes(false), measured);
    // The same for a feature list, and the sum saturates.
    l.view_state->set_feature_bytes(l.dataset, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(l.held_bytes(false), std::numeric_limits<std::uint64_t>::max());
    // A replaced list is another list, even when it reuses the old one's memory.
    l.dataset.set_features({});
    EXPECT_LT(l.held_bytes(false), measured);
}

TEST(HeldBytes, AnEditedListIsMeasuredAgain) {
    map::Layer l = two_lines();
    const std::uint64_t before = l.held_bytes(false);
    // The record keeps no share of the list: an edit works in place (no
    // copy of the list), and the edited list is measured again, a longer
    // text showing in the sum.
    const data::Feature* at = l.dataset.features().data();
    l.dataset.features_mut()[1].attrs[0] = data::Value::text(std::string(4000, 'x'));
    EXPECT_EQ(l.dataset.features().data(), at);
    EXPECT_GE(l.held_bytes(false), before + 4000 - 64);
    // Replacing a list with one of the same length and capacity still counts
    // the new contents.
    std::vector<data::Feature> same = l.dataset.features();
    same[1].attrs = std::vector<data::Value>{data::Value::text("y")};  // fresh strings
    l.dataset.set_features(std::move(same));
    EXPECT_LT(l.held_bytes(false), before + 4000 - 64);
    // A measured list is not kept alive by its record.
    const auto measured = l.dataset.feature_list_ref();
    l.dataset.set_features({});
    EXPECT_TRUE(measured.list.expired());
}

TEST(HeldBytes, RenderCopiesMeasureOnOtherThreads) {
    const map::Layer l = two_lines();
    const auto sets =
        std::make_shared<const map::SimplifiedSets>(map::SimplifiedSets{{3, list_of(5)}});
    map::Layer with_sets = l;
    with_sets.simplified = sets;
    const std::uint64_t want = l.held_bytes(false);
    const std::uint64_t want_sets =
        want + map::LayerViewState::measure_geometries(sets->front().geometries.get());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, copy = with_sets]() {
            for (int i = 0; i < 200; ++i) {
                if (copy.held_bytes(false) != want) ++wrong;
                if (copy.held_bytes(true) != want_sets) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(HeldBytes, StaticFormTakesTheListsGiven) {
    map::LayerViewState state;
    const data::Dataset none("empty", geom::GeometryType::Point, {});
    const auto projected = list_of(3);
    const map::SimplifiedSets sets{{5, list_of(2)}};
    const std::uint64_t p = map::LayerViewState::measure_geometries(projected.get());
    const std::uint64_t s = map::LayerViewState::measure_geometries(sets[0].geometries.get());
    EXPECT_EQ(map::Layer::held_bytes(state, none, projected, 7, nullptr), p + 32 * 7);
    EXPECT_EQ(map::Layer::held_bytes(state, none, projected, 7, &sets), p + 32 * 7 + s);
    EXPECT_EQ(map::Layer::held_bytes(state, none, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(map::Layer::held_bytes(state, none, nullptr, std::numeric_limits<std::size_t>::max(),
                                     nullptr),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(SimplifiedSets, NewOnEveryRebuildAndReset) {
    map::Layer l = map::Layer::from_dataset(4, data::Dataset("p", geom::GeometryType::Point, {}));
    ASSERT_TRUE(l.simplified);
    EXPECT_TRUE(l.simplified->empty());
    ASSERT_TRUE(l.view_state);
    // Each new layer has its own view record.
    EXPECT_NE(map::Layer::from_dataset(4, data::Dataset()).view_state, l.view_state);

    l.dataset.push_feature(geom::Geometry::point(1, 1), {});
    l.projected_geometries(nullptr, "mercator");
    const auto held =
        std::make_shared<const map::SimplifiedSets>(map::SimplifiedSets{{3, list_of(1)}});
    l.simplified = held;
    // A cache hit keeps the sets made from the same list.
    l.projected_geometries(nullptr, "mercator");
    EXPECT_EQ(l.simplified, held);
    // A rebuild starts a new, empty list; holders keep the old one.
    l.projected_geometries(nullptr, "other");
    EXPECT_NE(l.simplified, held);
    EXPECT_TRUE(l.simplified->empty());
    EXPECT_EQ(held->size(), 1u);
    l.simplified = held;
    const auto state = l.view_state;
    l.reset_caches();
    EXPECT_TRUE(l.simplified->empty());
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(l.view_state, state);  // the view record outlives the caches
}

}  // namespace
