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

// A ring of 3-D points, and a multipatch face: its outline, then its holes.
using Ring3 = std::vector<Point3>;
using Face = std::vector<Ring3>;

namespace points {
// The point list of a multipart shape cut into its parts, one run of `count`
// points after the other. A count running past the end is cut there (sums
// saturate, so a huge count never wraps round); a count that gives no
// points adds no part; points after the last count belong to no part.
std::vector<std::vector<geom::Coord>> split_by_counts(std::span<const geom::Coord> points,
                                                      std::span<const std::uint64_t> counts);
std::vector<Ring3> split_by_counts(std::span<const Point3> points,
                                   std::span<const std::uint64_t> counts);
}  // namespace points

// The ring with a flag set when it runs clockwise: its shoelace sum, taken
// about its first point and closed back to it, is negative. None (the ring is
// dropped) when that sum is 0 or not finite.
std::optional<std::pair<geom::Ring, bool>> ring_with_orientation(geom::Ring ring);
// `ring_with_orientation` of each ring, the dropped ones left out.
std::vector<std::pair<geom::Ring, bool>> oriented_rings(std::vector<geom::Ring> rings);

enum class WindingOrder : std::uint8_t { Clockwise, CounterClockwise };
// The winding order of a closed ring of at least 4 points, by the exact
// orientation of its lexicographically smallest vertex (x, then y; the first
// on ties) with its nearest neighbours on either side that differ from it.
// None for a ring that is shorter or open, and for collinear neighbours.
std::optional<WindingOrder> winding_order(std::span<const geom::Coord> ring);
// A copy of the ring, reversed when it winds the other way than asked
// (counter-clockwise when `counter_clockwise`); a ring without a winding
// order is copied as it is.
geom::Ring oriented_ring(std::span<const geom::Coord> ring, bool counter_clockwise);

// Each point with the Z at its position (0 past the end of `z`).
std::vector<Point3> points_with_z(std::span<const geom::Coord> points, std::span<const double> z);
// The face of one triangle of a fan: one ring of the centre, `first` and
// `second` (left open; building a polygon closes it).
Face fan_triangles(const Point3& centre, const Point3& first, const Point3& second);
// The triangles of a fan (its first point the centre, each pair of
// consecutive points after it one triangle), at most `limit`.
std::vector<Face> fan_faces(std::span<const Point3> points, std::size_t limit);
// All points of all parts, flat.
std::vector<geom::Coord> part_points_2d(std::span<const std::vector<Point3>> parts);
// The flat polygon of a face (outer ring then holes) when it is seen from
// above: its Newell normal leans less than about 87 degrees from vertical and
// it is no sliver against `size` (a positive number: the larger of the x- and
// y-range of the whole multipatch). Rings closed, then the outer one turned
// counter-clockwise and holes clockwise with `oriented_ring`.
std::optional<geom::Polygon> face_footprint(std::span<const Ring3> face, double size);
// The polygons of ring groups (outer ring first) whose outer ring has at least 4 points.
std::vector<geom::Polygon> polygons_from_rings(std::vector<geom::Polygon> groups);

}  // namespace orvella::data::filegdb
