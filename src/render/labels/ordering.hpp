#pragma once
// The orders in which drawn lists are put: every rule is a key and a
// direction, sorted stably with base::stable_sort_by (a NaN key under the
// partial rules compares equal to everything, which std::stable_sort does not
// allow). Keys under the total rules follow the IEEE 754 total order.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/order.hpp"
#include "render/labels/placement.hpp"

namespace orvella::render {

// ---- generic key rules ----

// Ascending by a float key where NaN equals everything (stable).
template <class Range, class Key>
void sort_ascending_partial(Range& items, Key key) {
    base::stable_sort_by(items, [&](const auto& a, const auto& b) { return key(a) < key(b); });
}
// Descending by a float key where NaN equals everything (stable).
template <class Range, class Key>
void sort_descending_partial(Range& items, Key key) {
    base::stable_sort_by(items, [&](const auto& a, const auto& b) { return key(a) > key(b); });
}
// Ascending by the total order of a float key (stable).
template <class Range, class Key>
void sort_ascending_total(Range& items, Key key) {
    base::stable_sort_by(
        items, [&](const auto& a, const auto& b) { return base::total_less(key(a), key(b)); });
}
// Descending by the total order of a float key (stable).
template <class Range, class Key>
void sort_descending_total(Range& items, Key key) {
    base::stable_sort_by(
        items, [&](const auto& a, const auto& b) { return base::total_less(key(b), key(a)); });
}

// ---- named rules ----

// The rank of a label candidate: NaN counts as −∞.
inline double label_rank(double priority) {
    return std::isnan(priority) ? -std::numeric_limits<double>::infinity() : priority;
}

// Label candidates best first; equal ranks (NaN and −∞ are equal) keep their order.
void sort_label_candidates(std::vector<LabelCandidate>& candidates);

// While candidates are collected: once the list holds 40,001 or more it is
// sorted best first and cut to its first 20,000. Returns whether it trimmed.
inline constexpr std::size_t kLabelTrimAt = 40001;
inline constexpr std::size_t kLabelKeep = 20000;
bool trim_label_candidates(std::vector<LabelCandidate>& candidates);

// Layer indices in drawing order: from the last layer of the list to the
// first, then stably by ascending priority, so higher priorities draw later
// and equal priorities draw in the reverse of their list position.
std::vector<std::size_t> layer_draw_order(std::span<const std::int32_t> priorities);

// Selected features of a layer by their signed 64-bit order key, ascending.
template <class Range, class Key>
void sort_selected(Range& items, Key key) {
    base::stable_sort_by(items, [&](const auto& a, const auto& b) {
        return static_cast<std::int64_t>(key(a)) < static_cast<std::int64_t>(key(b));
    });
}

// Point markers of a tilted view: far (small perspective scale) first.
template <class Range, class Depth>
void sort_markers_far_first(Range& items, Depth depth) {
    sort_ascending_total(items, [&](const auto& m) { return static_cast<double>(depth(m)); });
}

// (stroke level, line number) pairs ascending, each pair once.
using StrokeLevelPair = std::pair<std::uint8_t, std::uint64_t>;
void sort_stroke_level_pairs(std::vector<StrokeLevelPair>& pairs);

}  // namespace orvella::render
