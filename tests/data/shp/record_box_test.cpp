#include <gtest/gtest.h>

#include "box_cases.hpp"
#include "data/shp/record.hpp"

namespace orvella::data::shp {
namespace {

RecordBox record_box_of(const std::array<double, 4>& v) {
    return RecordBox{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                     static_cast<float>(v[3])};
}

// The index finds a record whose box touches the query's edge or corner, a
// point record on the edge included; a record without a box (NaN) never.
TEST(RecordBoxMeets, TouchingCounts) {
    for (const auto& c : tests::kBoxPairCases) {
        const RecordBox a = record_box_of(c.a), b = record_box_of(c.b);
        EXPECT_EQ(a.touches_or_overlaps(b), c.touches_or_overlaps) << c.name;
        EXPECT_EQ(b.touches_or_overlaps(a), c.touches_or_overlaps) << c.name << " (reversed)";
    }
    EXPECT_FALSE(RecordBox{}.touches_or_overlaps(record_box_of({0, 0, 1, 1})));
}

}  // namespace
}  // namespace orvella::data::shp
