#pragma once
// Ear-clipping triangulation of one polygon with holes, for turning polygons
// into triangle meshes. Holes are joined to the outer ring through bridges
// first. Input size and the work done are bounded, so any input finishes
// quickly; a polygon without a proper ear is finished with a fan.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::geom {

// Most vertices accepted, outer ring and all holes together.
inline constexpr std::size_t kTriangulateMaxVertices = 5000;
// Elementary tests allowed in one call (bridge searches and ear tests together).
inline constexpr std::uint64_t kTriangulateWorkBudget = 60'000'000;

using Triangle = std::array<std::uint64_t, 3>;

// Rings are given open (first vertex not repeated). Indices refer to the outer
// ring's vertices followed by every hole's vertices in the given order (holes
// under three vertices are skipped but keep their indices). Triangles from
// ear clipping run counter-clockwise. None for an outer ring under three
// vertices, more than kTriangulateMaxVertices vertices, a non-finite
// coordinate, a hole that cannot be bridged, or an exhausted work budget.
std::optional<std::vector<Triangle>> triangulate(
    const std::vector<Coord>& outer, const std::vector<std::vector<Coord>>& holes,
    std::uint64_t work_budget = kTriangulateWorkBudget);

}  // namespace orvella::geom
