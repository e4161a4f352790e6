#pragma once
// A thin owner layer over the GEOS C library for the planar geometry steps of
// the tools. Every call goes through the calling thread's own GEOS context
// (made on first use, finished when the thread ends), so threads never share
// one; a geometry is made, used and dropped on one thread, and never kept in
// static or thread-local storage, which would outlive the context. A GEOS
// call that answers nothing becomes an error carrying the text GEOS
// reported, never a crash.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/planar/shapes.hpp"
#include "base/result.hpp"

// The library's own opaque types; only the .cpp files see their functions.
struct GEOSGeom_t;
struct GEOSPrepGeom_t;

namespace orvella::analysis::planar {

// The last error text GEOS reported on this thread (empty when none).
std::string last_geos_error();

struct GeometryDeleter {
    void operator()(GEOSGeom_t* geometry) const noexcept;
};
// Owns one GEOS geometry.
using Geometry = std::unique_ptr<GEOSGeom_t, GeometryDeleter>;

// ---- from and to the planar shapes ----

// Rings are closed on the way in (the first point appended when the last
// differs); GEOS refuses a ring that is still too short to be one.
base::Result<Geometry> to_geos(const Point& point);
base::Result<Geometry> to_geos(const MultiPoint& points);
base::Result<Geometry> to_geos(const Lines& lines);
base::Result<Geometry> to_geos(const Polygon& polygon);
base::Result<Geometry> to_geos(const MultiPolygon& polygons);
base::Result<Geometry> to_geos(const Shape& shape);
// A line string of the points in order.
base::Result<Geometry> line_to_geos(const Line& line);
// One multipolygon taking the given polygons (anything else is refused).
base::Result<Geometry> collect_polygons(std::vector<Geometry> polygons);

// The parts of one dimension of any geometry (collections walked), in order.
base::Result<MultiPolygon> polygons_of(const Geometry& geometry);
base::Result<Lines> lines_of(const Geometry& geometry);
base::Result<MultiPoint> points_of(const Geometry& geometry);

// The geometry as ISO WKB (2D, little-endian).
base::Result<std::vector<std::uint8_t>> to_wkb(const Geometry& geometry);

// ---- operations ----

// The union of every part of the geometry (overlay NG).
base::Result<Geometry> unary_union(const Geometry& geometry);
base::Result<Geometry> union_of(const Geometry& a, const Geometry& b);
// The points of both (overlay NG).
base::Result<Geometry> intersection(const Geometry& a, const Geometry& b);
// The points of a that are not in b (overlay NG).
base::Result<Geometry> difference(const Geometry& a, const Geometry& b);
// Every point within the distance of the geometry, with round joins and round
// caps drawn with `quadrant_segments` segments to a quarter circle; a negative
// distance shrinks areas, and leaves nothing of points and lines.
base::Result<Geometry> buffer(const Geometry& geometry, double distance, int quadrant_segments = 8);
// Whether the two share at least one point, boundaries included.
base::Result<bool> intersects(const Geometry& a, const Geometry& b);
// A valid geometry covering the same points (GEOS's own repair).
base::Result<Geometry> make_valid(const Geometry& geometry);
base::Result<bool> is_valid(const Geometry& geometry);
base::Result<bool> is_empty(const Geometry& geometry);
base::Result<double> area(const Geometry& geometry);
// Topological equality: the same point set, however the vertices run.
base::Result<bool> equals(const Geometry& a, const Geometry& b);

// A geometry prepared for many tests against others; it keeps the geometry.
class Prepared {
  public:
    static base::Result<Prepared> make(Geometry geometry);

    base::Result<bool> intersects(const Geometry& other) const;
    base::Result<bool> contains(const Geometry& other) const;
    base::Result<bool> covers(const Geometry& other) const;
    const Geometry& geometry() const { return geometry_; }

  private:
    struct Deleter {
        void operator()(const GEOSPrepGeom_t* prepared) const noexcept;
    };
    Prepared(Geometry geometry, const GEOSPrepGeom_t* prepared);

    // Declared first so the prepared form, which points into it, goes first.
    Geometry geometry_;
    std::unique_ptr<const GEOSPrepGeom_t, Deleter> prepared_;
};

// The convex hull of every vertex of the geometry as GEOS makes it: a
// polygon, or a line or a point when the vertices hold fewer than three
// corners, or an empty geometry when there are none.
base::Result<Geometry> convex_hull(const Geometry& geometry);

// ---- the selection outline's even-odd normalisation ----

// The lines of the geometry cut at every point where they meet or cross, each
// stretch once, as one multi-line.
base::Result<Geometry> node(const Geometry& lines);
// The faces the noded lines enclose, as a collection of polygons (holes where
// a face surrounds another); dangling and cutting stretches bound nothing.
base::Result<Geometry> polygonize(const Geometry& noded_lines);
// A point of the geometry's interior (for an area: inside it, off its
// boundary where the area has room).
base::Result<Geometry> point_on_surface(const Geometry& geometry);

}  // namespace orvella::analysis::planar
