/*
 * Decodes the shape bytes of one row into a geometry, turning 3D multipatches into flat
 * footprints. `read_shape` picks a layout from the type code and reads through a single cursor, so
 * fields must be consumed exactly in stored order. Points become parts, polygon parts become rings
 * with a winding, and multipatch parts become faces that are projected and merged with GEOS, or
 * replaced by a convex hull. The merge draws on a face budget that the caller shares between
 * shapes. Malformed input gives an undecodable result, while a valid shape without content gives
 * one with no geometry.
 */
#include "data/filegdb/shape.hpp"

#include <geos_c.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "data/read/limits.hpp"
#include "data/read/names.hpp"
#include "data/read/opened.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rings.hpp"

namespace orvella::data::filegdb {

namespace {

// Null and Unrecognised are kept apart because a null shape is a valid row without geometry, while
// an unknown code makes the shape undecodable.
enum class ShapeKind : std::uint8_t {
    Null,
    Point,
    Multipoint,
    Polyline,
    Polygon,
    Multipatch,
    Unrecognised
};

// Several codes share a kind where the same reading steps apply. What still differs within a kind,
// curves and Z, is decided in `read_shape` from the code itself.
ShapeKind shape_kind(std::uint8_t code) {
    switch (code) {
        case 0:
            return ShapeKind::Null;
        case 1:
        case 9:
        case 11:
        case 21:
        case 52:
            return ShapeKind::Point;
        case 8:
        case 18:
        case 20:
        case 28:
        case 53:
            return ShapeKind::Multipoint;
        case 3:
        case 10:
        case 13:
        case 23:
        case 50:
            return ShapeKind::Polyline;
        case 5:
        case 15:
        case 19:
        case 25:
        case 51:
            return ShapeKind::Polygon;
        case 31:
        case 32:
        case 54:
            return ShapeKind::Multipatch;
        default:
            return ShapeKind::Unrecognised;
    }
}

// These bits lie above the low byte that holds the code. The curve bit is heeded only for codes 50
// and 51, and the Z bit only for code 54.
constexpr std::uint64_t kCurveFlag = 0x20000000u;
constexpr std::uint64_t kZFlag = 0x80000000u;

// The values vary in length, so they have to be read one by one to be passed over.
bool skip_varuints(Cursor& c, int n) {
    for (int i = 0; i < n; ++i)
        if (!read_varuint(c)) return false;
    return true;
}

// Calls `on(i, start, end)` for each count `i` that gives a part of a list
// of `size` points: each part runs on from the end of the one before, for
// its count of points (the sum saturating), and stops at the list's end.
template <class On>
void for_each_part(std::size_t size, std::span<const std::uint64_t> counts, On&& on) {
    // With 5 points and counts 3, 0 and 4, the calls are (0, 0, 3) and (2, 3, 5): the empty count
    // gives no call, and the last part stops at the end of the list. The index is that of the
    // count, not of the part.
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // The comparison is made by subtraction, since adding first could wrap round and give an
        // end before the start.
        std::uint64_t end = counts[i] > std::numeric_limits<std::uint64_t>::max() - start
                                ? std::numeric_limits<std::uint64_t>::max()
                                : start + counts[i];
        end = std::min<std::uint64_t>(end, size);
        if (end != start) on(i, static_cast<std::size_t>(start), static_cast<std::size_t>(end));
        start = end;
    }
}

// Copies each part out of the list. Empty parts vanish, so a position in the result need not match
// a position in `counts`.
template <class P>
std::vector<std::vector<P>> split_points(std::span<const P> points,
                                         std::span<const std::uint64_t> counts) {
    std::vector<std::vector<P>> parts;
    for_each_part(points.size(), counts, [&](std::size_t, std::size_t start, std::size_t end) {
        parts.emplace_back(points.begin() + static_cast<std::ptrdiff_t>(start),
                           points.begin() + static_cast<std::ptrdiff_t>(end));
    });
    return parts;
}

// The part types of the counts that give parts, so that the types stay
// beside their parts when empty ones are dropped.
std::vector<std::uint8_t> types_of_parts(std::size_t size, std::span<const std::uint64_t> counts,
                                         std::span<const std::uint8_t> types) {
    // Sizes 3, 0 and 4 with types 0, 3 and 2 leave the types 0 and 2, matching the two parts that
    // `split_points` returns for the same sizes.
    std::vector<std::uint8_t> kept;
    for_each_part(size, counts, [&](std::size_t i, std::size_t, std::size_t) {
        if (i < types.size()) kept.push_back(types[i]);
    });
    return kept;
}

// a + b as s + e exactly.
void two_sum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    e = (a - av) + (b - bv);
}

// The sign of (a - c) x (b - c), computed exactly: the six products of the
// expanded determinant are each split into two doubles without rounding
// (fused multiply-add) and summed into a non-overlapping expansion, whose
// largest component carries the sign. NaN when a product is not finite and
// the plain determinant is NaN too.
double orientation_sign(geom::Coord a, geom::Coord b, geom::Coord c) {
    // Multiplying out the determinant gives eight products, but the two of c.x with c.y cancel,
    // which leaves these six.
    const double terms[6][2] = {{a.x, b.y},  {-a.x, c.y}, {-c.x, b.y},
                                {-a.y, b.x}, {a.y, c.x},  {b.x, c.y}};
    // Each of the six products adds two values, and each value lengthens the expansion by one
    // component at most, so twelve places are enough.
    std::array<double, 12> expansion{};
    std::size_t used = 0;
    bool finite = true;
    // Carries the new value upwards through the components, leaving the rounding errors behind in
    // order of growing size. Zeros are left out, so the last component is never zero and can be
    // used for the sign.
    const auto grow = [&](double value) {
        double q = value;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < used; ++i) {
            double sum = 0.0, error = 0.0;
            two_sum(q, expansion[i], sum, error);
            if (error != 0.0) expansion[kept++] = error;
            q = sum;
        }
        if (q != 0.0) expansion[kept++] = q;
        used = kept;
    };
    for (const auto& t : terms) {
        const double product = t[0] * t[1];
        // An overflowed product has no exact split, so the expansion is given up for the plain
        // determinant.
        if (!std::isfinite(product)) {
            finite = false;
            break;
        }
        grow(product);
        // The fused operation rounds once, so it returns what rounding removed from `product`.
        grow(std::fma(t[0], t[1], -product));
    }
    if (!finite) {
        const double det = (a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x);
        return std::isnan(det) ? det : (det > 0.0 ? 1.0 : det < 0.0 ? -1.0 : 0.0);
    }
    if (used == 0) return 0.0;
    return expansion[used - 1] > 0.0 ? 1.0 : -1.0;
}

// ---- GEOS, with a context whose handlers say nothing ----

void quiet(const char*, void*) {}

// Each use makes its own GEOS handle and releases it at the end of the scope. `h` may be null
// after construction, so users test it first. Copying is ruled out because two owners would
// release one handle twice.
struct Context {
    GEOSContextHandle_t h = nullptr;
    Context() {
        h = GEOS_init_r();
        if (h) {
            GEOSContext_setNoticeMessageHandler_r(h, quiet, nullptr);
            GEOSContext_setErrorMessageHandler_r(h, quiet, nullptr);
        }
    }
    ~Context() {
        if (h) GEOS_finish_r(h);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// Destroying a geometry needs the handle it was made with, so a `GeomPtr` must be declared after
// its `Context` and is then destroyed before it.
struct GeomDeleter {
    GEOSContextHandle_t h;
    void operator()(GEOSGeometry* g) const {
        if (g) GEOSGeom_destroy_r(h, g);
    }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// The caller owns the sequence returned. A point that cannot be set destroys the partly filled
// sequence, so a null result leaves nothing to free.
GEOSCoordSequence* sequence_of(GEOSContextHandle_t h, const geom::Ring& ring) {
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size()), 2);
    if (!seq) return nullptr;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (!GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), ring[i].x, ring[i].y)) {
            GEOSCoordSeq_destroy_r(h, seq);
            return nullptr;
        }
    }
    return seq;
}

// The first ring is the shell and the rest are holes. Ring creation takes over its coordinate
// sequence, and a finished polygon takes over its rings, so the caller frees only the polygon.
GEOSGeometry* polygon_of(GEOSContextHandle_t h, const geom::Polygon& poly) {
    if (poly.empty()) return nullptr;
    GEOSCoordSequence* outer_seq = sequence_of(h, poly[0]);
    if (!outer_seq) return nullptr;
    GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, outer_seq);
    if (!shell) return nullptr;
    std::vector<GEOSGeometry*> holes;
    for (std::size_t i = 1; i < poly.size(); ++i) {
        GEOSCoordSequence* seq = sequence_of(h, poly[i]);
        GEOSGeometry* ring = seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr;
        if (!ring) {
            // The rings made so far do not belong to a polygon yet, so they must be released one
            // by one.
            for (GEOSGeometry* g : holes) GEOSGeom_destroy_r(h, g);
            GEOSGeom_destroy_r(h, shell);
            return nullptr;
        }
        holes.push_back(ring);
    }
    GEOSGeometry* out =
        GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size()));
    if (!out) {
        for (GEOSGeometry* g : holes) GEOSGeom_destroy_r(h, g);
        GEOSGeom_destroy_r(h, shell);
    }
    return out;
}

// Copies the coordinates out. The sequence belongs to the ring and must not be freed here, and the
// copy outlives the GEOS objects.
std::optional<geom::Ring> ring_from(GEOSContextHandle_t h, const GEOSGeometry* ring) {
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
    unsigned n = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return std::nullopt;
    geom::Ring out(n);
    for (unsigned i = 0; i < n; ++i)
        if (!GEOSCoordSeq_getXY_r(h, seq, i, &out[i].x, &out[i].y)) return std::nullopt;
    return out;
}

// The polygons of a GEOS result (a polygon, a multipolygon or a collection
// holding them), each outer ring first.
bool collect_polygons(GEOSContextHandle_t h, const GEOSGeometry* g,
                      std::vector<geom::Polygon>& out) {
    const int type = GEOSGeomTypeId_r(h, g);
    if (type == GEOS_POLYGON) {
        // An empty polygon is a valid result that adds nothing, so it counts as success.
        if (GEOSisEmpty_r(h, g) == 1) return true;
        geom::Polygon poly;
        const GEOSGeometry* shell = GEOSGetExteriorRing_r(h, g);
        auto outer = shell ? ring_from(h, shell) : std::nullopt;
        if (!outer) return false;
        poly.push_back(std::move(*outer));
        const int holes = GEOSGetNumInteriorRings_r(h, g);
        for (int i = 0; i < holes; ++i) {
            const GEOSGeometry* hole = GEOSGetInteriorRingN_r(h, g, i);
            auto ring = hole ? ring_from(h, hole) : std::nullopt;
            if (!ring) return false;
            poly.push_back(std::move(*ring));
        }
        out.push_back(std::move(poly));
        return true;
    }
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = GEOSGetNumGeometries_r(h, g);
        for (int i = 0; i < n; ++i) {
            // Parts and rings obtained this way belong to `g` and are not destroyed here.
            // Collections can be nested, hence the recursion.
            const GEOSGeometry* part = GEOSGetGeometryN_r(h, g, i);
            if (!part || !collect_polygons(h, part, out)) return false;
        }
        return true;
    }
    return true;  // lines and points of a degenerate result carry no area
}

// The union of the faces; none when the union fails.
std::optional<std::vector<geom::Polygon>> union_of(const std::vector<geom::Polygon>& faces) {
    try {
        Context ctx;
        if (!ctx.h) return std::nullopt;
        GEOSContextHandle_t h = ctx.h;
        std::vector<GEOSGeometry*> parts;
        parts.reserve(faces.size());
        for (const geom::Polygon& face : faces) {
            GEOSGeometry* p = polygon_of(h, face);
            if (!p) {
                for (GEOSGeometry* g : parts) GEOSGeom_destroy_r(h, g);
                return std::nullopt;
            }
            parts.push_back(p);
        }
        // A collection may hold polygons that overlap, as faces seen from above often do, whereas
        // a valid multipolygon may not. Once made, it owns the parts.
        GeomPtr all(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(),
                                                static_cast<unsigned>(parts.size())),
                    GeomDeleter{h});
        if (!all) {
            for (GEOSGeometry* g : parts) GEOSGeom_destroy_r(h, g);
            return std::nullopt;
        }
        GeomPtr merged(GEOSUnaryUnion_r(h, all.get()), GeomDeleter{h});
        if (!merged) return std::nullopt;
        std::vector<geom::Polygon> out;
        if (!collect_polygons(h, merged.get(), out)) return std::nullopt;
        // Removes outlines too short to enclose an area before the result is used.
        return polygons_from_rings(std::move(out));
    } catch (...) {
        return std::nullopt;
    }
}

// The convex hull of the points as one polygon; none when it has no area.
std::optional<geom::Polygon> hull_of(const std::vector<geom::Coord>& points) {
    try {
        Context ctx;
        if (!ctx.h) return std::nullopt;
        GEOSContextHandle_t h = ctx.h;
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(points.size()), 2);
        if (!seq) return std::nullopt;
        for (std::size_t i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), points[i].x, points[i].y);
        GeomPtr line(GEOSGeom_createLineString_r(h, seq), GeomDeleter{h});
        if (!line) return std::nullopt;
        GeomPtr hull(GEOSConvexHull_r(h, line.get()), GeomDeleter{h});
        if (!hull || GEOSGeomTypeId_r(h, hull.get()) != GEOS_POLYGON) return std::nullopt;
        std::vector<geom::Polygon> out;
        if (!collect_polygons(h, hull.get(), out) || out.size() != 1) return std::nullopt;
        return std::move(out.front());
    } catch (...) {
        return std::nullopt;
    }
}

// Drops Z and reserves one place more than needed, for the closing point that `close_ring` may
// add.
geom::Ring flat(std::span<const Point3> ring) {
    geom::Ring out;
    out.reserve(ring.size() + 1);
    for (const Point3& p : ring) out.push_back(geom::Coord{p.x, p.y});
    return out;
}

// Unless there are no parts, `sizes` holds one entry for each part and they add up to `points`.
// `curves` is only a count.
struct Head {
    std::uint64_t points = 0;
    std::uint64_t parts = 0;
    std::uint64_t curves = 0;
    std::vector<std::uint64_t> sizes;
};

// Point count, part count, the curve count when the type carries one, the
// skipped bounding box and the part sizes.
std::optional<Head> read_head(Cursor& c, bool has_curves, bool multipatch) {
    Head h;
    const auto points = read_count(c, 2);
    if (!points) return std::nullopt;
    h.points = *points;
    // Multipatches store one more number between the point and part counts. It is not used, but
    // must be consumed for the part count to be read from the right place.
    if (multipatch && !read_varuint(c)) return std::nullopt;
    const auto parts = read_count(c, 1);
    if (!parts) return std::nullopt;
    h.parts = *parts;
    if (has_curves) {
        const auto curves = read_count(c, 1);
        if (!curves) return std::nullopt;
        h.curves = *curves;
    }
    // The bounding box takes four numbers. Skipping fewer or more would shift the part sizes and
    // everything after them.
    if (!skip_varuints(c, 4)) return std::nullopt;
    auto sizes = part_sizes(c, h.points, h.parts);
    if (!sizes) return std::nullopt;
    h.sizes = std::move(*sizes);
    return h;
}

// Differs from a plain result without geometry: the table reader counts this one as skipped.
DecodedShape undecodable() {
    DecodedShape d;
    d.undecodable = true;
    return d;
}

}  // namespace

std::optional<std::vector<geom::Coord>> read_xy(Cursor& c, std::uint64_t count,
                                                const GeometryFieldInfo& info) {
    // Each point takes two bytes at least, so the count is bounded by the bytes.
    if (count > c.left() / 2 + 1) return std::nullopt;
    std::vector<geom::Coord> out;
    out.reserve(static_cast<std::size_t>(count));
    // Stored numbers are differences from the point before, so the sums run across the whole shape
    // and do not restart at a part. With scale 1000 and origin -400, a running sum of 500000
    // becomes 500 - 400 = 100.
    std::int64_t sx = 0, sy = 0;
    const double inv = 1.0 / info.xy_scale;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto dx = read_varint(c);
        if (!dx) return std::nullopt;
        const auto dy = read_varint(c);
        if (!dy) return std::nullopt;
        // Summing in integers keeps rounding errors from building up along the points. A sum
        // outside 64 bits can only come from damaged data and refuses the shape.
        if (__builtin_add_overflow(sx, *dx, &sx) || __builtin_add_overflow(sy, *dy, &sy))
            return std::nullopt;
        out.push_back(geom::Coord{static_cast<double>(sx) * inv + info.x_origin,
                                  static_cast<double>(sy) * inv + info.y_origin});
    }
    return out;
}

std::optional<std::vector<std::uint64_t>> part_sizes(Cursor& c, std::uint64_t point_count,
                                                     std::uint64_t part_count) {
    std::vector<std::uint64_t> out;
    // No parts means no sizes, even when there are points; splitting then yields nothing and the
    // shape has no geometry.
    if (part_count == 0) return out;
    // Each stored size takes at least one byte, so a larger count cannot be real. Testing this
    // first keeps a false count from reserving a huge list.
    if (part_count - 1 > c.left()) return std::nullopt;
    out.reserve(static_cast<std::size_t>(part_count));
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i + 1 < part_count; ++i) {
        const auto n = read_count(c, 1);
        if (!n) return std::nullopt;
        // The running sum is tested at each step, which keeps the subtraction for the last part
        // from going below zero.
        if (__builtin_add_overflow(sum, *n, &sum) || sum > point_count) return std::nullopt;
        out.push_back(*n);
    }
    // The last size is not stored but is whatever remains: 10 points in 3 parts with stored sizes
    // 4 and 3 give 4, 3 and 3. A single part stores no size at all.
    out.push_back(point_count - sum);
    return out;
}

namespace points {

std::vector<std::vector<geom::Coord>> split_by_counts(std::span<const geom::Coord> points,
                                                      std::span<const std::uint64_t> counts) {
    return split_points(points, counts);
}

std::vector<Ring3> split_by_counts(std::span<const Point3> points,
                                   std::span<const std::uint64_t> counts) {
    return split_points(points, counts);
}

}  // namespace points

std::optional<std::pair<geom::Ring, bool>> ring_with_orientation(geom::Ring ring) {
    // About the first point the terms of the first point and of the closing
    // edge vanish, so the walk of the stored edges with the closing one is
    // the whole sum.
    const double sum = geom::ring_shoelace_sum(ring, geom::RingEdges::WithClosing);
    // A zero or non-finite sum gives no direction, so the ring is dropped rather than assigned a
    // side. The flag is true for a negative sum.
    if (sum == 0.0 || !std::isfinite(sum)) return std::nullopt;
    return std::pair{std::move(ring), sum < 0.0};
}

// Rings without a direction are left out, so the result can be shorter than the input, or empty.
// The rings that remain keep their order.
std::vector<std::pair<geom::Ring, bool>> oriented_rings(std::vector<geom::Ring> rings) {
    std::vector<std::pair<geom::Ring, bool>> out;
    out.reserve(rings.size());
    for (geom::Ring& ring : rings)
        if (auto kept = ring_with_orientation(std::move(ring))) out.push_back(std::move(*kept));
    return out;
}

// Finds the leftmost point, the lower one on a tie, and takes the turn there. That corner cannot
// be reflex, so its turn is the winding of the whole ring. For (0,0), (1,0), (1,1), (0,0) the
// corner is (0,0) between (1,1) and (1,0), which gives counter-clockwise.
std::optional<WindingOrder> winding_order(std::span<const geom::Coord> ring) {
    const std::size_t n = ring.size();
    if (n < 4 || ring.front() != ring.back()) return std::nullopt;
    std::size_t least = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (ring[i].x < ring[least].x || (ring[i].x == ring[least].x && ring[i].y < ring[least].y))
            least = i;
    }
    const geom::Coord v = ring[least];
    std::size_t next = least;
    // Repeated points, including the closing one, would make an edge without length and a turn of
    // zero, so both walks go on to a different point. Returning to the start means that all points
    // coincide.
    do {
        next = next + 1 == n ? 0 : next + 1;
        if (next == least) return std::nullopt;
    } while (ring[next] == v);
    std::size_t prev = least;
    do {
        prev = prev == 0 ? n - 1 : prev - 1;
        if (prev == least) return std::nullopt;
    } while (ring[prev] == v);
    const double sign = orientation_sign(ring[prev], v, ring[next]);
    if (sign > 0.0) return WindingOrder::CounterClockwise;
    if (sign < 0.0) return WindingOrder::Clockwise;
    // Reached for a zero or NaN sign, where the corner folds back on itself or a coordinate is not
    // a number.
    return std::nullopt;
}

// A ring whose winding cannot be told is returned as it came, so the wanted direction is not
// guaranteed.
geom::Ring oriented_ring(std::span<const geom::Coord> ring, bool counter_clockwise) {
    geom::Ring out(ring.begin(), ring.end());
    const auto order = winding_order(ring);
    if (!order) return out;
    const WindingOrder wanted =
        counter_clockwise ? WindingOrder::CounterClockwise : WindingOrder::Clockwise;
    if (*order != wanted) std::reverse(out.begin(), out.end());
    return out;
}

// A missing Z becomes 0, so shapes stored without Z lie flat and still give faces seen from above.
std::vector<Point3> points_with_z(std::span<const geom::Coord> points, std::span<const double> z) {
    std::vector<Point3> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        out.push_back(Point3{points[i].x, points[i].y, i < z.size() ? z[i] : 0.0});
    return out;
}

Face fan_triangles(const Point3& centre, const Point3& first, const Point3& second) {
    return Face{Ring3{centre, first, second}};
}

// Five points give the triangles (0,1,2), (0,2,3) and (0,3,4). The condition is written with an
// addition because a subtraction from the size would wrap for an empty list, and fewer than three
// points give no face.
std::vector<Face> fan_faces(std::span<const Point3> points, std::size_t limit) {
    std::vector<Face> out;
    for (std::size_t i = 1; i + 1 < points.size() && out.size() < limit; ++i)
        out.push_back(fan_triangles(points[0], points[i], points[i + 1]));
    return out;
}

std::vector<geom::Coord> part_points_2d(std::span<const std::vector<Point3>> parts) {
    std::vector<geom::Coord> out;
    std::size_t n = 0;
    for (const auto& p : parts) n += p.size();
    out.reserve(n);
    for (const auto& p : parts)
        for (const Point3& q : p) out.push_back(geom::Coord{q.x, q.y});
    return out;
}

// Keeps a face only if its outline, seen from above, has a real area compared with the whole
// shape. Holes are not tested themselves and follow the outline.
std::optional<geom::Polygon> face_footprint(std::span<const Ring3> face, double size) {
    if (face.empty() || face[0].size() < 3) return std::nullopt;
    const std::vector<Point3>& outer = face[0];
    // Working from the first point keeps the products small, as large map coordinates would lose
    // the small differences that make up the area.
    const Point3 o = outer[0];
    double nx = 0.0, ny = 0.0, nz = 0.0, a2 = 0.0, longest = 0.0;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        const Point3& p = outer[i];
        const Point3& q = outer[(i + 1) % outer.size()];
        const double x1 = p.x - o.x, y1 = p.y - o.y, z1 = p.z - o.z;
        const double x2 = q.x - o.x, y2 = q.y - o.y, z2 = q.z - o.z;
        // The three sums build the face's normal over all edges, including the closing one, so a
        // polygon that is not quite flat works too. `a2` is twice the area seen from above.
        nx += (y1 - y2) * (z1 + z2);
        ny += (z1 - z2) * (x1 + x2);
        nz += (x1 - x2) * (y1 + y2);
        a2 += x1 * y2 - y1 * x2;
        const double edge = std::hypot(x2 - x1, y2 - y1);
        if (edge > longest) longest = edge;  // NaN never counts
    }
    const double n2 = nx * nx + ny * ny + nz * nz;
    // These tests are written as negated comparisons so that NaN fails them too.
    if (!(n2 > 0.0)) return std::nullopt;
    // The upright share of the normal must exceed 0.05, so a face steeper than about 87 degrees
    // counts as a wall and leaves no footprint.
    if (!(std::fabs(nz) / std::sqrt(n2) > 0.05)) return std::nullopt;
    if (!(longest > 0.0)) return std::nullopt;
    // Twice the area divided by the longest edge is the height of a triangle over that edge. With
    // size 100 the height must exceed 0.01, which removes slivers.
    if (!(std::fabs(a2) / longest > size * 0.0001)) return std::nullopt;
    geom::Polygon poly;
    poly.reserve(face.size());
    for (std::size_t r = 0; r < face.size(); ++r) {
        geom::Ring ring = flat(face[r]);
        geom::close_ring(ring);
        // The outline is turned counter-clockwise and the holes clockwise, whatever winding the
        // file used.
        poly.push_back(oriented_ring(ring, r == 0));
    }
    return poly;
}

std::vector<geom::Polygon> polygons_from_rings(std::vector<geom::Polygon> groups) {
    std::vector<geom::Polygon> out;
    out.reserve(groups.size());
    for (geom::Polygon& g : groups)
        if (!g.empty() && g[0].size() > 3) out.push_back(std::move(g));
    return out;
}

// Each part is read according to the type at the same position, so both lists must come from the
// same sizes. Without a usable size or hull the geometry stays empty.
Footprint multipatch_footprint(std::span<const std::vector<Point3>> parts,
                               std::span<const std::uint8_t> types, std::uint64_t& budget) {
    Footprint out;
    // 1. Faces, each a list of 3-D rings with its outline first.
    std::vector<std::vector<std::vector<Point3>>> faces;
    bool too_many = false;
    const std::size_t walked = std::min(parts.size(), types.size());
    for (std::size_t i = 0; i < walked && faces.size() < kMaxFaces; ++i) {
        const std::vector<Point3>& part = parts[i];
        const std::uint8_t type = types[i];
        const std::size_t n = part.size();
        // The number of faces the part will add, worked out before any is built: a strip or fan of
        // 5 points gives 3 triangles, and 7 separate points give 2 with one left over.
        const std::size_t estimate = (type == 0 || type == 1) ? (n > 2 ? n - 2 : 0)
                                     : type == 3              ? 0
                                     : type == 6              ? n / 3
                                                              : 1;
        const std::size_t room = kMaxFaces - faces.size();
        // Faces that do not fit would leave holes in the footprint, so the merge is given up and
        // the hull of all points is used instead.
        if (estimate > room) too_many = true;
        switch (type) {
            case 0:
                for (std::size_t k = 0; k + 2 < n && faces.size() < kMaxFaces; ++k)
                    faces.push_back({{part[k], part[k + 1], part[k + 2]}});
                break;
            case 1:
                for (Face& t : fan_faces(part, room)) faces.push_back(std::move(t));
                break;
            case 6:
                for (std::size_t k = 0; k + 3 <= n && faces.size() < kMaxFaces; k += 3)
                    faces.push_back({{part[k], part[k + 1], part[k + 2]}});
                break;
            case 3:
                // Type 3 is a further ring of the face before it. With no face before it, it
                // starts one of its own.
                if (!faces.empty()) {
                    faces.back().push_back(part);
                    break;
                }
                faces.push_back({part});
                break;
            default:
                faces.push_back({part});
                break;
        }
    }

    // 2. The size of the multipatch.
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
    double min_y = min_x, max_y = -min_x;
    for (const auto& part : parts) {
        for (const Point3& p : part) {
            if (!std::isnan(p.x)) min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
            if (!std::isnan(p.y)) min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
        }
    }
    const double size = std::max(max_x - min_x, max_y - min_y);
    // Without a finite point in either direction the size is infinite, and neither the sliver test
    // nor a hull would make sense.
    if (!std::isfinite(size)) return out;

    // 3. The faces seen from above.
    std::vector<geom::Polygon> kept;
    if (!too_many) {
        for (const auto& face : faces)
            if (auto poly = face_footprint(face, size)) kept.push_back(std::move(*poly));
    }

    // 4. Merged, when the faces are few enough and the table's budget holds them.
    if (!too_many && !kept.empty() && kept.size() <= kMaxMergedFaces && budget >= kept.size()) {
        // Paid before the merge, so a merge that fails has used its share as well.
        budget -= kept.size();
        if (auto merged = union_of(kept); merged && !merged->empty()) {
            out.geometry = geom::Geometry(geom::MultiPolygon{std::move(*merged)});
            out.outcome = FootprintOutcome::Merged;
            return out;
        }
    }

    // 5. Otherwise the outline of all points.
    const std::vector<geom::Coord> points = part_points_2d(parts);
    if (points.size() < 3) return out;
    auto hull = hull_of(points);
    if (!hull) return out;
    geom::MultiPolygon mp;
    mp.polygons.push_back(std::move(*hull));
    out.geometry = geom::Geometry(std::move(mp));
    // Faces that were kept but not merged count as too many, whether the limit, the budget or a
    // failed union was the cause. The other outcome needs an empty `kept`.
    out.outcome = (!kept.empty() || too_many) ? FootprintOutcome::TooManyFaces
                                              : FootprintOutcome::NoFacesFromAbove;
    return out;
}

// Only the cursor position links the steps, and each failed read ends in `undecodable`. Bytes left
// after the last step are not looked at.
DecodedShape read_shape(std::span<const std::uint8_t> blob, const GeometryFieldInfo& info,
                        std::uint64_t& budget) {
    Cursor c{blob, 0};
    const auto type = read_varuint(c);
    if (!type) return undecodable();
    // The low byte chooses the layout, and the whole number is kept for the flag bits tested
    // below.
    const auto code = static_cast<std::uint8_t>(*type & 0xFF);
    DecodedShape out;
    switch (shape_kind(code)) {
        case ShapeKind::Null:
            return out;
        case ShapeKind::Unrecognised:
            return undecodable();
        case ShapeKind::Point: {
            const auto x = read_varuint(c);
            const auto y = x ? read_varuint(c) : std::nullopt;
            if (!x || !y) return undecodable();
            // Points are stored one higher than their scaled value, which leaves 0 to mean that
            // there is no point. With scale 1000 and origin -400, a stored 500001 gives 100.
            if (*x == 0 || *y == 0) return out;
            const double px = static_cast<double>(*x - 1) / info.xy_scale + info.x_origin;
            const double py = static_cast<double>(*y - 1) / info.xy_scale + info.y_origin;
            out.geometry = geom::Geometry::point(px, py);
            return out;
        }
        case ShapeKind::Multipoint: {
            const auto count = read_count(c, 2);
            if (!count || !skip_varuints(c, 4)) return undecodable();
            auto points = read_xy(c, *count, info);
            if (!points) return undecodable();
            if (!points->empty())
                out.geometry = geom::Geometry(geom::MultiPoint{std::move(*points)});
            return out;
        }
        case ShapeKind::Polyline:
        case ShapeKind::Polygon: {
            const bool polygon = shape_kind(code) == ShapeKind::Polygon;
            // The flag decides whether a curve count is present. Reading it wrongly would shift
            // the bounding box and all that follows.
            const bool curves = (*type & kCurveFlag) != 0 && (code == 50 || code == 51);
            auto head = read_head(c, curves, false);
            if (!head) return undecodable();
            auto points = read_xy(c, head->points, info);
            if (!points) return undecodable();
            // Only the number of curves is used. Their descriptions are not read, so each curve is
            // drawn as the straight line between its stored points.
            out.curves = head->curves;
            auto parts = points::split_by_counts(*points, head->sizes);
            if (!polygon) {
                if (!parts.empty())
                    out.geometry = geom::Geometry(geom::MultiLineString{std::move(parts)});
                return out;
            }
            // The winding found for each ring is passed along for grouping, so rings without one
            // must be gone before this step.
            auto rings = oriented_rings(std::move(parts));
            if (!rings.empty()) out.geometry = group_rings_into_polygons(std::move(rings));
            return out;
        }
        case ShapeKind::Multipatch: {
            // Codes 31 and 32 are read with Z in every case, while code 54 says through its flag
            // whether Z follows.
            const bool has_z = code != 54 || (*type & kZFlag) != 0;
            auto head = read_head(c, false, true);
            if (!head) return undecodable();
            std::vector<std::uint8_t> types;
            types.reserve(static_cast<std::size_t>(head->parts));
            for (std::uint64_t i = 0; i < head->parts; ++i) {
                if (c.pos >= blob.size()) return undecodable();
                // The type is in the low four bits of the first byte. The whole number is still
                // read, since it may run over more bytes.
                const std::uint8_t first = blob[c.pos];
                if (!read_varuint(c)) return undecodable();
                types.push_back(first & 0x0F);
            }
            auto points = read_xy(c, head->points, info);
            if (!points) return undecodable();
            std::vector<double> z;
            if (has_z) {
                // Each Z takes at least one byte, so too few bytes are noticed before the list is
                // reserved.
                if (head->points > c.left()) return undecodable();
                z.reserve(points->size());
                std::int64_t sz = 0;
                for (std::size_t i = 0; i < points->size(); ++i) {
                    const auto dz = read_varint(c);
                    if (!dz || __builtin_add_overflow(sz, *dz, &sz)) return undecodable();
                    const double value = static_cast<double>(sz) / info.z_scale + info.z_origin;
                    z.push_back(value);
                    // Only finite heights count towards the range. If there are none it stays
                    // empty, and the table's Z columns get default values.
                    if (std::isfinite(value)) {
                        if (!out.z_range) out.z_range = std::pair{value, value};
                        out.z_range->first = std::min(out.z_range->first, value);
                        out.z_range->second = std::max(out.z_range->second, value);
                    }
                }
            }
            // Both lines use the same points and sizes, so the types and parts that drop out are
            // the same ones. Splitting the parts alone would pair later parts with the wrong
            // types.
            types = types_of_parts(points->size(), head->sizes, types);
            auto parts = points::split_by_counts(points_with_z(*points, z), head->sizes);
            Footprint fp = multipatch_footprint(parts, types, budget);
            out.geometry = std::move(fp.geometry);
            out.outcome = fp.outcome;
            return out;
        }
    }
    return undecodable();
}

}  // namespace orvella::data::filegdb
