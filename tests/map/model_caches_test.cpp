#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/reader_rules.hpp"
#include "map/model.hpp"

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
                ASSERT_EQ(e.geometries->capacity(), c.slots[static_cast<std::size_t>(e.resolution) - 1]);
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

}  // namespace
