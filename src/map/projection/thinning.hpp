#pragma once
// Thinning geometry before it is drawn, estimating the memory geometry holds,
// collecting the layers their groups hide at a scale, and ordering tiles
// nearest first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::map {

struct LayerGroup;

// A thinned copy of the same kind: along every line and ring, a point closer
// than `tolerance` (Manhattan distance) to the last kept point is dropped,
// except the last point of the list, a non-finite point and the point after
// one. A ring that would keep 3 points or fewer is copied as it is; points and
// multipoints are copied unchanged.
geom::Geometry thin(const geom::Geometry& g, double tolerance);
// One line or ring thinned by the same rule.
std::vector<geom::Coord> thin_coords(const std::vector<geom::Coord>& pts, double tolerance);

// Estimated bytes of a geometry's storage, counting the room each list has
// reserved: 24 per line, polygon and ring, 16 per coordinate; saturating.
std::uint64_t geometry_bytes(const geom::Geometry& g);
// 32 bytes per slot the list has room for, plus every present geometry's
// estimate; saturating.
std::uint64_t geometries_bytes(const std::vector<std::optional<geom::Geometry>>& list);

// Every geometry thinned (absent ones stay absent), in the input order; none as
// soon as the thinned copies would take more than `budget` bytes.
std::optional<std::vector<std::optional<geom::Geometry>>> thin_within_budget(
    const std::vector<std::optional<geom::Geometry>>& list, double tolerance, std::uint64_t budget);

// `ids` with the children of every group that hides them at the scale
// denominator `scale` added: a group that is not visible, or whose scale range
// (either bound inclusive) does not hold the scale. A scale that is not a
// number is outside every range that has a bound.
std::unordered_set<std::uint32_t> hidden_group_children(const std::vector<LayerGroup>& groups,
                                                        double scale,
                                                        std::unordered_set<std::uint32_t> ids);

// `indices` sorted by the distance from (x, y) to the centre of their box,
// nearest first; equal distances keep their order, an index past the end of
// `boxes` goes last among the numbers, and a distance that is not a number
// after every number.
std::vector<std::size_t> nearest_first(double x, double y, std::span<const geom::Extent> boxes,
                                       std::vector<std::size_t> indices);

// The same over any records, given a function that returns a record's box.
template <class Record, class BoxOf>
std::vector<std::size_t> nearest_first(double x, double y, std::span<const Record> records,
                                       BoxOf box_of, std::vector<std::size_t> indices) {
    std::vector<geom::Extent> boxes;
    boxes.reserve(records.size());
    for (const Record& r : records) boxes.push_back(box_of(r));
    return nearest_first(x, y, std::span<const geom::Extent>(boxes), std::move(indices));
}

}  // namespace orvella::map
