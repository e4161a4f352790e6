#pragma once
// File geodatabase shape blobs as geometries: points, multipoints, lines and
// polygons directly, 3-D multipatches as flat footprints (the union of the
// faces seen from above, or the convex hull of the points) with their lowest
// and highest Z. Curves, M values and the Z of other shapes are not read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "data/filegdb/table.hpp"
#include "data/read/rules.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::filegdb {

// Faces one table's multipatch merges may use together.
inline constexpr std::uint64_t kFootprintBudget = 4000000;
// Faces collected of one multipatch.
inline constexpr std::size_t kMaxFaces = 200000;
// Most kept faces one merge takes.
inline constexpr std::size_t kMaxMergedFaces = 50000;

enum class FootprintOutcome : std::uint8_t { Merged, TooManyFaces, NoFacesFromAbove };

struct DecodedShape {
    bool undecodable = false;
    std::optional<geom::Geometry> geometry;
    std::uint64_t curves = 0;
    std::optional<FootprintOutcome> outcome;
    // The lowest and highest finite Z of a multipatch.
    std::optional<std::pair<double, double>> z_range;
};

DecodedShape read_shape(std::span<const std::uint8_t> blob, const GeometryFieldInfo& info,
                        std::uint64_t& budget);

// `count` points of delta-coded X and Y; none on a bad varint or an
// overflowing sum.
std::optional<std::vector<geom::Coord>> read_xy(Cursor& c, std::uint64_t count,
                                                const GeometryFieldInfo& info);
// The points of each part: part_count - 1 sizes read, the last part the rest.
std::optional<std::vector<std::uint64_t>> part_sizes(Cursor& c, std::uint64_t point_count,
                                                     std::uint64_t part_count);

struct Footprint {
    std::optional<geom::Geometry> geometry;
    std::optional<FootprintOutcome> outcome;
};
// The footprint of a multipatch's parts (each with its part type).
Footprint multipatch_footprint(std::span<const std::vector<Point3>> parts,
                               std::span<const std::uint8_t> types, std::uint64_t& budget);

// ---- the steps the decoding is made of ----

// Each ring with a flag set when its shoelace sum (taken from its first
// point, closed back to it) is negative; rings whose sum is 0 or not finite
// are dropped.
std::vector<std::pair<geom::Ring, bool>> oriented_rings(std::vector<geom::Ring> rings);
// Each point with the Z at its position (0 past the end of `z`).
std::vector<Point3> points_with_z(std::span<const geom::Coord> points, std::span<const double> z);
// Triangles (first, p_i, p_i+1) of a fan, at most `limit`.
std::vector<std::vector<Point3>> fan_triangles(std::span<const Point3> points, std::size_t limit);
// All points of all parts, flat.
std::vector<geom::Coord> part_points_2d(std::span<const std::vector<Point3>> parts);
// The flat polygon of a face (outer ring then holes) when it is seen from
// above: its Newell normal leans less than about 87 degrees from vertical and
// it is no sliver against `size`. Rings closed, the outer one counter-clockwise
// and holes clockwise.
std::optional<geom::Polygon> face_footprint(std::span<const std::vector<Point3>> face, double size);
// The polygons of ring groups (outer ring first) whose outer ring has at least 4 points.
std::vector<geom::Polygon> polygons_from_rings(std::vector<geom::Polygon> groups);

}  // namespace orvella::data::filegdb
