#pragma once
// Buffers measured on the ground: everything within a distance in metres of a
// longitude/latitude geometry on the reference sphere. Every planar step runs
// in a local azimuthal equidistant frame in metres, about the whole geometry
// when it is small and about successive stretches of it when it is not, and
// the outlines are brought back to degrees (polar caps and longitudes that
// run on past 180 included).
#include <optional>
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis::geodesic {

// Polygons in longitude/latitude degrees, each ring closed, outer ring first.
using Polygons = std::vector<geom::Polygon>;

// The MultiPolygon of every place within `distance` metres of the geometry
// (a negative distance shrinks polygons and leaves nothing of points and
// lines); none when nothing is left or the distance is not finite.
std::optional<geom::Geometry> geodesic_buffer(const geom::Geometry& geometry, double distance);

// The circle of `distance` metres around one point: one polygon of 32
// vertices at that distance, the first due west of the point and the others
// anticlockwise; nothing for a distance of 0 or less or a point that is not
// finite.
Polygons geodesic_point_buffer(double lon, double lat, double distance);

// The centre of the finite points (the mean of their unit vectors); none when
// there is no such point or their vectors cancel out.
std::optional<geom::Coord> spherical_centre(std::span<const geom::Coord> points);

// The line with great-circle points inserted so that no step is longer than
// its length / 16000 or 10 km, whichever is longer; at most 16000 parts to a
// segment. The given points are kept as they are.
std::vector<geom::Coord> densify_geodesic(std::span<const geom::Coord> points);

// Long lines buffered stretch by stretch: each line is densified and cut into
// stretches reaching at most 300 km from their first point (neighbours share a
// point), and each stretch is buffered in its own frame. One entry of
// polygons for each stretch that has a centre, in order.
std::vector<Polygons> buffer_far_lines(std::span<const geom::Line> lines, double distance);

// The pieces merged: a single piece as it is, several by a union of all their
// polygons in degrees.
Polygons union_pieces(std::span<const Polygons> pieces);

}  // namespace orvella::analysis::geodesic
