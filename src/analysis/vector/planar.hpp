#pragma once
// Longitude/latitude geometry carried into the plane the vector tools do
// their geometry in (spherical Web Mercator, metres) and back, with the
// planar steps several tools share: a polygon layer merged into one area,
// union and simplification. Input coordinates are read as degrees whatever
// the layer's coordinate system says.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/planar/shapes.hpp"
#include "analysis/tool.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// ---- into the plane ----

// The first ring as the outer ring, the others as holes, every ring closed;
// none for a polygon without rings.
std::optional<planar::Polygon> mercator_polygon(const geom::Polygon& polygon);
// Every polygon that has rings, in order.
std::vector<planar::Polygon> mercator_polygons(const geom::MultiPolygon& polygons);
// The point of a Point or the points of a MultiPoint; none for other kinds.
std::optional<std::vector<planar::Point>> mercator_points(const geom::Geometry& geometry);
// The planar shape of the same kind.
planar::Shape mercator_geometry(const geom::Geometry& geometry);

// Whether the ring, once closed, can bound an area: three corners and the
// closing point, every vertex finite. GEOS refuses a ring that cannot.
bool ring_bounds_area(const planar::Ring& ring);

// ---- back to degrees ----

// Outer ring first, then the holes, every vertex mapped back.
std::vector<geom::Polygon> lonlat_polygons(std::span<const planar::Polygon> polygons);
// The polygons as one MultiPolygon; none when there is no polygon.
std::optional<geom::Geometry> lonlat_multipolygon(std::span<const planar::Polygon> polygons);
// The lines mapped back; lines of fewer than 2 points are dropped.
std::vector<geom::Line> lonlat_lines(std::span<const planar::Line> lines);

// Each line with only its finite coordinates, in order; a line left with
// none is dropped, one left with a single coordinate stays.
std::vector<planar::Line> finite_lines(std::span<const planar::Line> lines);

// ---- planar steps ----

// The planar polygons of the MultiPolygon features at those rows, in row
// order; other kinds, features without geometry and stale rows add nothing.
std::vector<planar::Polygon> layer_polygons(std::span<const std::uint64_t> rows,
                                            const data::Dataset& dataset);

// The polygon without the rings that bound nothing; none when its outer ring
// is one of them. One sliver must not make GEOS refuse a whole shape.
std::optional<planar::Polygon> usable_polygon(planar::Polygon polygon);
// The shape less the parts GEOS cannot take: polygons or holes that bound
// nothing and lines of a single point.
planar::Shape usable_shape(planar::Shape shape);

// The bounds of every ring of the polygon: repairing a polygon can turn a
// "hole" lying outside its outer ring into a polygon of its own.
geom::Extent polygon_bounds(const planar::Polygon& polygon);

// The tool's one message, `head`, and when GEOS refused some features even
// after repairing them, how many were skipped.
std::string with_skipped_outlines(std::string head, std::size_t skipped);

// One entry per row whose feature is a MultiPolygon, in row order (a row
// given twice gives two entries): its planar polygons, those without rings
// left out, so an entry may be empty. Stale rows, features without geometry
// and other kinds give no entry.
std::vector<std::vector<planar::Polygon>> polygon_shapes(const data::Dataset& dataset,
                                                         std::span<const std::uint64_t> rows);
// The same over geometries (those that are not MultiPolygons give no entry),
// every polygon oriented for merging: the outer ring counter-clockwise and
// the holes clockwise (a ring without area is kept as it runs).
std::vector<std::vector<planar::Polygon>> oriented_polygon_shapes(
    std::span<const geom::Geometry> geometries);

// All polygons merged by the planar union into one multipolygon; no polygon
// gives an empty one. Never fails: an invalid polygon (a ring crossing
// itself, say) is repaired by GEOS's make-valid before the union, a union
// GEOS still refuses is done one polygon at a time, and what cannot take part
// at all (a ring of fewer than three corners, a vertex that is not finite) is
// left out. On several cores many polygons are unioned in spatially compact
// parts side by side and the parts merged: the same points, though the
// vertices may run otherwise than one union's would.
planar::MultiPolygon union_polygons(std::span<const planar::Polygon> polygons);

// The polygon layer a parameter names, its target rows merged into one
// multipolygon (empty when it has no polygon).
base::Result<planar::MultiPolygon> layer_polygons_union(ToolHost& host,
                                                        const nlohmann::json& params,
                                                        std::string_view key);

// Each line simplified by Ramer-Douglas-Peucker; a tolerance of 0 or less
// copies the lines.
std::vector<planar::Line> simplify_lines(std::span<const planar::Line> lines, double tolerance);
// Every ring simplified the same way and closed again; a ring it leaves
// without three corners is dropped, with its polygon when it is the outer
// ring.
std::vector<planar::Polygon> simplify_polygons(std::span<const planar::Polygon> polygons,
                                               double tolerance);

}  // namespace orvella::analysis
