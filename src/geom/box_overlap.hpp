#pragma once
// The two rules for whether two axis-aligned boxes meet, one axis at a time;
// the box types (`geom::Extent`, the tiles' `MercatorBox`, the shapefile
// index's `RecordBox`) answer through these so that every caller names the
// rule it means.
//
// - `spans_overlap`: each span starts strictly before the other ends. Boxes
//   that share only an edge or a corner do not overlap (a tile beside the
//   view is not in it); a zero-size box strictly inside the other does.
// - `spans_touch_or_overlap`: the closed spans share a point. Touching edges
//   and corners count (a point on the query's edge is found).
//
// A NaN bound makes both rules false.

namespace orvella::geom {

template <class T>
constexpr bool spans_overlap(T a_min, T a_max, T b_min, T b_max) {
    return a_min < b_max && b_min < a_max;
}

template <class T>
constexpr bool spans_touch_or_overlap(T a_min, T a_max, T b_min, T b_max) {
    return a_min <= b_max && b_min <= a_max;
}

}  // namespace orvella::geom
