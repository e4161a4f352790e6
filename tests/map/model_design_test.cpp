/*
 * Checks which attribute values a domain accepts and when a layer's design counts as empty. The
 * first test builds range and coded domains through two small helpers and runs a table of values
 * against them. The second applies one edit at a time to a fresh design, so that each part is
 * shown to make it non-empty by itself.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "map/layer.hpp"
#include "testing.hpp"

namespace {

using namespace orvella;
using data::Value;
using map::DomainKind;

using orvella::tests::kInf;
using orvella::tests::kNaN;
DomainKind range(double lo, double hi) {
    return DomainKind{DomainKind::Range{lo, hi}};
}

// Every code gets the same description, so cases differ only in their codes. The list is taken by
// value, which lets its values be moved out.
DomainKind coded(std::vector<Value> codes) {
    DomainKind::Coded c;
    for (auto& v : codes) c.codes.emplace_back(std::move(v), "description");
    return DomainKind{std::move(c)};
}

TEST(DomainKindAccepts, Table) {
    struct Case {
        const char* what;
        DomainKind kind;
        Value value;
        bool accepted;
    };
    // Both range ends are inclusive, and booleans count as 1 and 0, so false falls below 0.5.
    // Infinity is refused even between infinite bounds, so comparing with the bounds alone is not
    // enough. Codes match by display text: real 3.0 shows as "3" and meets integer 3, and NaN
    // matches although it never equals itself. Null passes under both kinds, even with no codes at
    // all.
    const Case cases[] = {
        {"range: upper end", range(0, 10), Value::integer(10), true},
        {"range: lower end", range(0, 10), Value::real(0.0), true},
        {"range: above", range(0, 10), Value::real(10.0001), false},
        {"range: below", range(0, 10), Value::integer(-1), false},
        {"range: trimmed text", range(0, 10), Value::text(" 7.5 "), true},
        {"range: text not a number", range(0, 10), Value::text("abc"), false},
        {"range: text out of range", range(0, 10), Value::text("11"), false},
        {"range: bool true", range(0, 10), Value::boolean(true), true},
        {"range: bool false below", range(0.5, 10), Value::boolean(false), false},
        {"range: NaN value", range(0, 10), Value::real(kNaN), false},
        {"range: infinite value", range(-kInf, kInf), Value::real(kInf), false},
        {"range: infinite text", range(-kInf, kInf), Value::text("inf"), false},
        {"range: NaN bound", range(kNaN, 10), Value::integer(5), false},
        {"range: null", range(0, 10), Value::null(), true},
        {"coded: same type", coded({Value::text("a"), Value::integer(2)}), Value::text("a"), true},
        {"coded: equal display text", coded({Value::text("a"), Value::integer(2)}),
         Value::text("2"), true},
        {"coded: letter case counts", coded({Value::text("a"), Value::integer(2)}),
         Value::text("A"), false},
        {"coded: integer for text code", coded({Value::text("1")}), Value::integer(1), true},
        {"coded: float text of a whole number", coded({Value::integer(3)}), Value::real(3.0), true},
        {"coded: absent", coded({Value::integer(3)}), Value::integer(4), false},
        {"coded: bool", coded({Value::boolean(true)}), Value::text("True"), true},
        {"coded: empty list", coded({}), Value::integer(1), false},
        {"coded: null", coded({}), Value::null(), true},
        {"coded: NaN matches by its display text", coded({Value::real(kNaN)}), Value::real(kNaN),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kind.accepts(c.value), c.accepted) << c.what;
}

TEST(DesignIsEmpty, EachPartMakesItNonEmpty) {
    EXPECT_TRUE(map::Design{}.is_empty());
    using Edit = void (*)(map::Design&);
    // Lambdas without captures convert to plain function pointers, so they fit in one array. A
    // default-constructed element is enough to count as content.
    const Edit edits[] = {
        [](map::Design& d) {
            d.domains.push_back(map::Domain{"f", DomainKind{}});
        },
        [](map::Design& d) { d.subtypes = map::Subtypes{}; },
        [](map::Design& d) { d.rules.push_back(map::AttributeRule{}); },
        [](map::Design& d) { d.contingent.push_back(map::ContingentSet{}); },
        // Archiving on with no edits recorded yet is still a design.
        [](map::Design& d) { d.archive.emplace(); },
        [](map::Design& d) { d.templates.push_back(map::FeatureTemplate{}); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        // A new design each round keeps an earlier edit from hiding a part that is_empty()
        // overlooks.
        map::Design d;
        edits[i](d);
        EXPECT_FALSE(d.is_empty()) << i;
    }
    // A new layer's design is empty.
    EXPECT_TRUE(map::Layer::from_dataset(1, data::Dataset()).design.is_empty());
}

}  // namespace
