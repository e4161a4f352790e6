// Pairs of boxes shared by the tests of every box type that answers the two
// overlap rules (geom/box_overlap.hpp): min x, min y, max x, max y, whether
// they overlap (strictly) and whether they touch or overlap (closed). Each
// pair is also checked the other way round.
#pragma once
#include <array>
#include <limits>
#include <string_view>

namespace orvella::tests {

struct BoxPairCase {
    std::string_view name;
    std::array<double, 4> a, b;
    bool overlaps, touches_or_overlaps;
};

inline constexpr double kBoxNaN = std::numeric_limits<double>::quiet_NaN();

inline constexpr BoxPairCase kBoxPairCases[] = {
    {"disjoint", {0, 0, 1, 1}, {2, 2, 3, 3}, false, false},
    {"apart on one axis only", {0, 0, 1, 1}, {0.5, 2, 3, 3}, false, false},
    {"touching edge", {0, 0, 1, 1}, {1, 0, 2, 1}, false, true},
    {"touching part of an edge", {0, 0, 1, 1}, {0.5, 1, 2, 3}, false, true},
    {"touching corner", {0, 0, 1, 1}, {1, 1, 2, 2}, false, true},
    {"partly overlapping", {0, 0, 2, 2}, {1, 1, 3, 3}, true, true},
    {"contained", {0, 0, 10, 10}, {2, 2, 3, 3}, true, true},
    {"identical", {0, 0, 1, 1}, {0, 0, 1, 1}, true, true},
    {"point inside", {5, 5, 5, 5}, {0, 0, 10, 10}, true, true},
    {"point on an edge", {10, 5, 10, 5}, {0, 0, 10, 10}, false, true},
    {"point on a corner", {10, 10, 10, 10}, {0, 0, 10, 10}, false, true},
    {"point just outside", {10.5, 5, 10.5, 5}, {0, 0, 10, 10}, false, false},
    {"the same point", {5, 5, 5, 5}, {5, 5, 5, 5}, false, true},
    {"line across", {5, -1, 5, 11}, {0, 0, 10, 10}, true, true},
    {"line along an edge", {0, 2, 0, 8}, {0, 0, 10, 10}, false, true},
    {"NaN bound", {kBoxNaN, 0, 1, 1}, {0, 0, 1, 1}, false, false},
    {"all NaN", {kBoxNaN, kBoxNaN, kBoxNaN, kBoxNaN}, {0, 0, 1, 1}, false, false},
};

}  // namespace orvella::tests
