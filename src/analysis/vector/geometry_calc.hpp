#pragma once
// Measures the geometry-attribute calculation writes into fields: lengths and
// areas on the sphere of radius 6371008.8 m from longitude/latitude degrees.
#include <span>

#include "geom/geometry.hpp"

namespace orvella::analysis::geometry_calc {

// `total` plus the great-circle length in metres (the sphere of radius
// 6371008.8 m) of a ring of longitude/latitude points in degrees: the legs
// between consecutive points and, when the first and last points differ in
// either coordinate, the leg back to the first (an open ring is closed).
// A ring of fewer than two points adds nothing. It is the step of a sum
// over a polygon's rings.
double ring_length(double total, std::span<const geom::Coord> ring);

// The area in square metres a ring of longitude/latitude points encloses on
// the same sphere, whichever way it winds; a ring stored open is closed. Each
// longitude step takes the short way round: one of more than 180 and less
// than 360 degrees is wrapped into -180..180 (179 to -179 is a step of 2),
// while a step of a whole turn, from -180 to 180, stays one, so a ring that
// runs along both sides of the antimeridian around a pole measures the cap it
// bounds. Fewer than three points enclose nothing.
double ring_area(std::span<const geom::Coord> ring);

// The summed great-circle length in metres of every line (legs between
// consecutive points; a line of fewer than two points adds nothing).
double lines_length(const geom::MultiLineString& lines);
// The area in square metres: per polygon its outline less its holes (not
// clamped at zero), summed over the polygons.
double polygons_area(const geom::MultiPolygon& polygons);
// The summed length in metres of every ring, holes included, each closed.
double polygons_perimeter(const geom::MultiPolygon& polygons);

}  // namespace orvella::analysis::geometry_calc
