/*
 * Moves the program's points, lines and polygons into GEOS geometries and back, and runs GEOS's
 * planar operations and tests on them. GEOS is reached through its reentrant C interface with one
 * context per thread, which also holds the last texts it reported. A call normally refuses a null
 * geometry, takes the handle from begin, which clears those texts, and turns a refusal by GEOS
 * into an error through failure, which adds the text. Failure therefore has to run before the next
 * begin on the same thread. What GEOS makes is wrapped in an owning pointer at once, and its
 * deleter looks up the context of the thread it runs on.
 */
#include "analysis/planar/geos.hpp"

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace orvella::analysis::planar {
namespace {

// GEOS's texts can quote coordinates; a message keeps their start.
constexpr std::size_t kErrorChars = 300;

// The handler GEOS calls with each text; userdata is the string registered with it, and a newer
// text replaces an older one.
void keep_text(const char* message, void* userdata) {
    auto* text = static_cast<std::string*>(userdata);
    // Storing the text may allocate and throw, and an exception must not travel up through the
    // GEOS call that is reporting. The text is given up instead.
    try {
        text->assign(message ? base::text::first_chars(message, kErrorChars) : "");
    } catch (...) {
        text->clear();
    }
}

// One context per thread, finished when the thread ends. Its handlers keep
// the last texts GEOS reported instead of printing them.
struct Context {
    // Null when GEOS could not start; begin hands it on as it is and failure words the reason.
    GEOSContextHandle_t handle = nullptr;
    std::string error;
    std::string notice;

    // The handlers receive the addresses of the two strings, so the object has to stay where it
    // was built for as long as the handle lives.
    Context() {
        handle = GEOS_init_r();
        if (!handle) return;
        GEOSContext_setErrorMessageHandler_r(handle, &keep_text, &error);
        GEOSContext_setNoticeMessageHandler_r(handle, &keep_text, &notice);
    }
    ~Context() {
        if (handle) GEOS_finish_r(handle);
    }
    // A copy would finish the same handle twice, and the handlers would still write into the first
    // object's strings.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// Built on a thread's first use. A GEOS handle may not be used by two threads at once, and giving
// each thread its own avoids any lock.
Context& context() {
    thread_local Context ctx;
    return ctx;
}

// The thread's handle with the last texts cleared, so an error names this call.
GEOSContextHandle_t begin() {
    // The handle may be null. Because this wipes the texts, it is called once at the start of an
    // operation and not between a failed GEOS call and the building of its error.
    Context& ctx = context();
    ctx.error.clear();
    ctx.notice.clear();
    return ctx.handle;
}

// Builds the error from the fixed words, what went wrong and GEOS's own text when there is one, as
// in "planar geometry: the union failed: ...". A context that never started is named first, since
// no GEOS text can exist then.
auto failure(std::string_view what) {
    std::string text = "planar geometry: ";
    text += what;
    const Context& ctx = context();
    if (!ctx.handle) {
        text += ": the geometry library could not start";
    } else if (!ctx.error.empty()) {
        text += ": ";
        text += ctx.error;
    }
    return base::fail(std::move(text));
}

// Frees a sequence that was never handed over. Once a ring or line takes it, release has emptied
// the pointer and this does not run.
struct SequenceDeleter {
    void operator()(GEOSCoordSequence* sequence) const noexcept {
        if (sequence) GEOSCoordSeq_destroy_r(context().handle, sequence);
    }
};
using Sequence = std::unique_ptr<GEOSCoordSequence, SequenceDeleter>;

struct WriterDeleter {
    void operator()(GEOSWKBWriter* writer) const noexcept {
        if (writer) GEOSWKBWriter_destroy_r(context().handle, writer);
    }
};
// The bytes of a written WKB come from GEOS's allocator, so they go back through GEOSFree_r, not
// delete or free.
struct BufferDeleter {
    void operator()(unsigned char* bytes) const noexcept {
        if (bytes) GEOSFree_r(context().handle, bytes);
    }
};

// The vertex arrays are handed to GEOS as plain x, y, x, y doubles, in both directions. Padding or
// a third member in Coord would shift each value after the first vertex.
static_assert(sizeof(geom::Coord) == 2 * sizeof(double), "coordinates are two packed doubles");

// Copies the vertices into a new sequence, so the span need not outlive the call. GEOS counts
// vertices in an unsigned, hence the limit before the cast.
base::Result<Sequence> sequence_of(GEOSContextHandle_t h, std::span<const geom::Coord> coords) {
    if (coords.size() > std::numeric_limits<unsigned>::max()) return failure("too many vertices");
    GEOSCoordSequence* made = nullptr;
    // An empty span may have a null data pointer, so the empty sequence is made by size instead:
    // no vertices, two dimensions.
    if (coords.empty()) {
        made = GEOSCoordSeq_create_r(h, 0, 2);
    } else {
        // The two zeros say that the buffer holds neither Z nor M, which gives two doubles a
        // vertex.
        made = GEOSCoordSeq_copyFromBuffer_r(h, reinterpret_cast<const double*>(coords.data()),
                                             static_cast<unsigned>(coords.size()), 0, 0);
    }
    if (!made) return failure("could not store the vertices");
    return Sequence(made);
}

// Works for points, lines and rings, the kinds that have a sequence of their own; a polygon is
// read ring by ring. The sequence still belongs to the geometry and is not freed here. Any Z or M
// is dropped by the copy.
base::Result<std::vector<geom::Coord>> coords_of(GEOSContextHandle_t h, const GEOSGeometry* g) {
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, g);
    unsigned size = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size)) return failure("could not read vertices");
    std::vector<geom::Coord> out(size);
    if (size > 0 &&
        !GEOSCoordSeq_copyToBuffer_r(h, seq, reinterpret_cast<double*>(out.data()), 0, 0))
        return failure("could not read vertices");
    return out;
}

// A linear ring of the ring's points, closed when its ends differ.
base::Result<Geometry> ring_to_geos(GEOSContextHandle_t h, const Ring& ring) {
    // Stays empty when the ring is already closed or has no points, and the ring itself is then
    // used without a copy. An open ring A, B, C becomes A, B, C, A, as GEOS demands of a linear
    // ring.
    Ring closed;
    if (!ring.empty() && ring.front() != ring.back()) {
        closed.reserve(ring.size() + 1);
        closed.assign(ring.begin(), ring.end());
        closed.push_back(ring.front());
    }
    auto seq = sequence_of(h, closed.empty() ? ring : closed);
    if (!seq) return base::fail(std::move(seq.error()));
    // The ring takes the sequence whether or not it is made.
    GEOSGeometry* made = GEOSGeom_createLinearRing_r(h, seq->release());
    if (!made) return failure("a ring could not be made");
    return Geometry(made);
}

// Makes every ring before giving any away, so a hole that fails returns early and the shell and
// earlier holes are freed by their owners.
base::Result<Geometry> polygon_to_geos(GEOSContextHandle_t h, const Polygon& polygon) {
    auto shell = ring_to_geos(h, polygon.outer);
    if (!shell) return shell;
    std::vector<Geometry> holes;
    holes.reserve(polygon.holes.size());
    for (const Ring& hole : polygon.holes) {
        auto made = ring_to_geos(h, hole);
        if (!made) return made;
        holes.push_back(std::move(*made));
    }
    std::vector<GEOSGeometry*> raw;
    // Reserved before the first release: a push_back that had to allocate could throw and leave a
    // released ring without an owner.
    raw.reserve(holes.size());
    for (Geometry& hole : holes) raw.push_back(hole.release());
    // The polygon takes its rings whether or not it is made.
    GEOSGeometry* made = GEOSGeom_createPolygon_r(h, shell->release(), raw.data(),
                                                  static_cast<unsigned>(raw.size()));
    if (!made) return failure("a polygon could not be made");
    return Geometry(made);
}

// A collection of the given type taking every part.
base::Result<Geometry> collection_of(GEOSContextHandle_t h, int type, std::vector<Geometry> parts) {
    // Up to the release below, an early return frees the parts through the vector that owns them.
    if (!h) return failure("a collection could not be made");
    if (parts.size() > std::numeric_limits<unsigned>::max()) return failure("too many parts");
    GEOSGeometry* made = nullptr;
    // No parts is not an error: a MultiPoint without points becomes an empty multipoint, still of
    // the requested type.
    if (parts.empty()) {
        made = GEOSGeom_createEmptyCollection_r(h, type);
    } else {
        std::vector<GEOSGeometry*> raw;
        raw.reserve(parts.size());
        for (Geometry& part : parts) raw.push_back(part.release());
        made = GEOSGeom_createCollection_r(h, type, raw.data(), static_cast<unsigned>(raw.size()));
    }
    if (!made) return failure("a collection could not be made");
    return Geometry(made);
}

// Calls visit(part) for every part of the geometry that is not a collection,
// in order; collections are walked without recursion.
template <class Visit>
base::Result<void> walk(GEOSContextHandle_t h, const GEOSGeometry* g, Visit&& visit) {
    // Holds borrowed pointers into g, which must outlive the walk.
    std::vector<const GEOSGeometry*> stack{g};
    while (!stack.empty()) {
        const GEOSGeometry* part = stack.back();
        stack.pop_back();
        const int type = GEOSGeomTypeId_r(h, part);
        // GEOS answers -1 for a kind it could not read.
        if (type < 0) return failure("could not read a geometry's kind");
        if (type == GEOS_MULTIPOINT || type == GEOS_MULTILINESTRING || type == GEOS_MULTIPOLYGON ||
            type == GEOS_GEOMETRYCOLLECTION) {
            const int n = GEOSGetNumGeometries_r(h, part);
            if (n < 0) return failure("could not read a collection");
            // Pushed from last to first so that they are popped from first to last. With children
            // 0, 1 and 2, child 0 is on top, and if it is a collection its own parts are visited
            // before child 1.
            for (int i = n; i-- > 0;) {
                const GEOSGeometry* child = GEOSGetGeometryN_r(h, part, i);
                if (!child) return failure("could not read a collection");
                stack.push_back(child);
            }
            continue;
        }
        // The first error from visit ends the walk and is passed on unchanged.
        if (auto done = visit(part, type); !done) return done;
    }
    return {};
}

// For a null pointer, which is not the same as a geometry without points. No GEOS call has been
// made, so no GEOS text is added.
auto no_geometry() {
    return base::fail("planar geometry: no geometry given");
}

// A GEOS test answering 0, 1 or 2 (failed).
base::Result<bool> answer(char value, std::string_view what) {
    // The GEOS call was evaluated as this function's argument, so its text is already stored when
    // failure reads it.
    if (value == 2) return failure(what);
    return value == 1;
}

// A collection of the given type of every item made into a geometry.
template <class Item, class Make>
base::Result<Geometry> collection_from(const std::vector<Item>& items, Make make, int type) {
    std::vector<Geometry> parts;
    parts.reserve(items.size());
    for (const Item& item : items) {
        auto made = make(item);
        // One item that cannot be made fails the whole collection, and the parts made so far are
        // freed.
        if (!made) return made;
        parts.push_back(std::move(*made));
    }
    return collection_of(begin(), type, std::move(parts));
}

// The vertices of every part of either kind, part by part in order.
base::Result<std::vector<std::vector<geom::Coord>>> coord_parts(const Geometry& geometry, int kind,
                                                                int other_kind) {
    if (!geometry) return no_geometry();
    GEOSContextHandle_t h = begin();
    std::vector<std::vector<geom::Coord>> out;
    auto done =
        walk(h, geometry.get(), [&](const GEOSGeometry* part, int type) -> base::Result<void> {
            // Other kinds are skipped without an error, so a polygon inside a collection adds
            // nothing here, not even its rings. Callers wanting a single kind pass it twice.
            if (type != kind && type != other_kind) return {};
            auto coords = coords_of(h, part);
            if (!coords) return base::fail(std::move(coords.error()));
            out.push_back(std::move(*coords));
            return {};
        });
    if (!done) return base::fail(std::move(done.error()));
    return out;
}

}  // namespace

// The text from this thread's latest operation, empty if GEOS reported no error in it; the next
// call to begin on the thread clears it.
std::string last_geos_error() {
    return context().error;
}

// Uses the context of the thread that destroys the geometry, which need not be the one that made
// it.
void GeometryDeleter::operator()(GEOSGeom_t* geometry) const noexcept {
    if (geometry) GEOSGeom_destroy_r(context().handle, geometry);
}

void Prepared::Deleter::operator()(const GEOSPrepGeom_t* prepared) const noexcept {
    if (prepared) GEOSPreparedGeom_destroy_r(context().handle, prepared);
}

// ---- conversions ----

base::Result<Geometry> to_geos(const Point& point) {
    GEOSContextHandle_t h = begin();
    // Stops before GEOS is called without a handle; failure then adds that the library could not
    // start.
    if (!h) return failure("a point could not be made");
    GEOSGeometry* made = GEOSGeom_createPointFromXY_r(h, point.x, point.y);
    if (!made) return failure("a point could not be made");
    return Geometry(made);
}

base::Result<Geometry> to_geos(const MultiPoint& points) {
    return collection_from(
        points.points, [](const Point& point) { return to_geos(point); }, GEOS_MULTIPOINT);
}

// An empty line gives an empty linestring. GEOS refuses a line of one vertex, which comes back as
// an error and, through the Lines overload, fails all the lines with it.
base::Result<Geometry> line_to_geos(const Line& line) {
    GEOSContextHandle_t h = begin();
    if (!h) return failure("a line could not be made");
    auto seq = sequence_of(h, line);
    if (!seq) return base::fail(std::move(seq.error()));
    // Released because the linestring takes the sequence over, even when it cannot be made.
    GEOSGeometry* made = GEOSGeom_createLineString_r(h, seq->release());
    if (!made) return failure("a line could not be made");
    return Geometry(made);
}

base::Result<Geometry> to_geos(const Lines& lines) {
    return collection_from(lines.lines, &line_to_geos, GEOS_MULTILINESTRING);
}

base::Result<Geometry> to_geos(const Polygon& polygon) {
    GEOSContextHandle_t h = begin();
    if (!h) return failure("a polygon could not be made");
    return polygon_to_geos(h, polygon);
}

// The polygons are gathered as they stand, not merged: two that overlap make a multipolygon that
// is_valid answers false for. Use unary_union to dissolve them.
base::Result<Geometry> to_geos(const MultiPolygon& polygons) {
    return collection_from(
        polygons.polygons, [](const Polygon& polygon) { return to_geos(polygon); },
        GEOS_MULTIPOLYGON);
}

// Takes the polygons over, so they are gone from the caller after a refusal too. An empty list
// gives an empty multipolygon.
base::Result<Geometry> collect_polygons(std::vector<Geometry> polygons) {
    GEOSContextHandle_t h = begin();
    if (!h) return failure("a collection could not be made");
    for (const Geometry& polygon : polygons) {
        // GEOS would take any part into a multipolygon and later misread it.
        if (!polygon || GEOSGeomTypeId_r(h, polygon.get()) != GEOS_POLYGON)
            return base::fail("planar geometry: a multipolygon takes only polygons");
    }
    return collection_of(h, GEOS_MULTIPOLYGON, std::move(polygons));
}

// The overload is picked by the type the variant holds. Each alternative needs an overload of its
// own, as a value without one could convert back to a Shape and land here again.
base::Result<Geometry> to_geos(const Shape& shape) {
    return std::visit([](const auto& value) { return to_geos(value); }, shape);
}

// Collects the polygons at any depth of nesting and leaves points and lines out, so a result
// without polygons gives an empty list, not an error. Rings come back closed: one given to to_geos
// as A, B, C returns as A, B, C, A.
base::Result<MultiPolygon> polygons_of(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    GEOSContextHandle_t h = begin();
    MultiPolygon out;
    auto done =
        walk(h, geometry.get(), [&](const GEOSGeometry* part, int type) -> base::Result<void> {
            if (type != GEOS_POLYGON || GEOSisEmpty_r(h, part) == 1) return {};
            Polygon polygon;
            // The shell, like the interior rings below, is part of the polygon and must not be
            // destroyed here.
            const GEOSGeometry* shell = GEOSGetExteriorRing_r(h, part);
            if (!shell) return failure("could not read a polygon");
            auto outer = coords_of(h, shell);
            if (!outer) return base::fail(std::move(outer.error()));
            polygon.outer = std::move(*outer);
            const int holes = GEOSGetNumInteriorRings_r(h, part);
            // Checked before the cast, which would turn -1 into an enormous size to reserve.
            if (holes < 0) return failure("could not read a polygon");
            polygon.holes.reserve(static_cast<std::size_t>(holes));
            for (int i = 0; i < holes; ++i) {
                const GEOSGeometry* ring = GEOSGetInteriorRingN_r(h, part, i);
                if (!ring) return failure("could not read a polygon");
                auto hole = coords_of(h, ring);
                if (!hole) return base::fail(std::move(hole.error()));
                polygon.holes.push_back(std::move(*hole));
            }
            out.polygons.push_back(std::move(polygon));
            return {};
        });
    if (!done) return base::fail(std::move(done.error()));
    return out;
}

base::Result<Lines> lines_of(const Geometry& geometry) {
    auto parts = coord_parts(geometry, GEOS_LINESTRING, GEOS_LINEARRING);
    if (!parts) return base::fail(std::move(parts.error()));
    Lines out;
    for (std::vector<geom::Coord>& part : *parts) {
        // Empty linestrings are dropped, so each line returned has vertices.
        if (!part.empty()) out.lines.push_back(std::move(part));
    }
    return out;
}

base::Result<MultiPoint> points_of(const Geometry& geometry) {
    auto parts = coord_parts(geometry, GEOS_POINT, GEOS_POINT);
    if (!parts) return base::fail(std::move(parts.error()));
    MultiPoint out;
    // A point part brings one vertex, or none when it is an empty point.
    for (const std::vector<geom::Coord>& part : *parts)
        out.points.insert(out.points.end(), part.begin(), part.end());
    return out;
}

base::Result<std::vector<std::uint8_t>> to_wkb(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    GEOSContextHandle_t h = begin();
    std::unique_ptr<GEOSWKBWriter, WriterDeleter> writer(GEOSWKBWriter_create_r(h));
    if (!writer) return failure("could not write WKB");
    // Dimension, byte order and flavour are all fixed, so the bytes do not depend on the machine
    // or on GEOS's defaults: x and y only, little-endian, ISO codes.
    GEOSWKBWriter_setOutputDimension_r(h, writer.get(), 2);
    GEOSWKBWriter_setByteOrder_r(h, writer.get(), GEOS_WKB_NDR);
    GEOSWKBWriter_setFlavor_r(h, writer.get(), GEOS_WKB_ISO);
    std::size_t size = 0;
    // GEOS owns this buffer and sets size to its length. The bytes are copied into the vector, and
    // the buffer is freed even if that copy throws.
    std::unique_ptr<unsigned char, BufferDeleter> bytes(
        GEOSWKBWriter_write_r(h, writer.get(), geometry.get(), &size));
    if (!bytes) return failure("could not write WKB");
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + size);
}

// ---- operations ----

base::Result<Geometry> unary_union(const Geometry& geometry) {
    // Dissolves all parts of one geometry together, which suits a collection of many polygons
    // better than repeated calls to union_of.
    if (!geometry) return no_geometry();
    GEOSContextHandle_t h = begin();
    GEOSGeometry* made = GEOSUnaryUnion_r(h, geometry.get());
    if (!made) return failure("the union failed");
    return Geometry(made);
}

base::Result<Geometry> union_of(const Geometry& a, const Geometry& b) {
    if (!a || !b) return no_geometry();
    GEOSContextHandle_t h = begin();
    GEOSGeometry* made = GEOSUnion_r(h, a.get(), b.get());
    if (!made) return failure("the union failed");
    return Geometry(made);
}

// The result can be of a lower dimension than the inputs. Two squares that share only an edge give
// a line, which polygons_of then reads as no polygons.
base::Result<Geometry> intersection(const Geometry& a, const Geometry& b) {
    if (!a || !b) return no_geometry();
    GEOSGeometry* made = GEOSIntersection_r(begin(), a.get(), b.get());
    if (!made) return failure("the intersection failed");
    return Geometry(made);
}

// The order matters: what is left is the part of a outside b.
base::Result<Geometry> difference(const Geometry& a, const Geometry& b) {
    if (!a || !b) return no_geometry();
    GEOSGeometry* made = GEOSDifference_r(begin(), a.get(), b.get());
    if (!made) return failure("the difference failed");
    return Geometry(made);
}

// The distance is in the units of the coordinates, and a negative one shrinks polygons.
// quadrant_segments is the number of edges per quarter circle, so 8 around a point gives a polygon
// of 32 sides.
base::Result<Geometry> buffer(const Geometry& geometry, double distance, int quadrant_segments) {
    if (!geometry) return no_geometry();
    constexpr double kMitreLimit = 5.0;  // unused by round joins, GEOS's default
    GEOSGeometry* made = GEOSBufferWithStyle_r(begin(), geometry.get(), distance, quadrant_segments,
                                               GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, kMitreLimit);
    if (!made) return failure("the buffer failed");
    return Geometry(made);
}

// Touching counts: one shared boundary point is enough for true.
base::Result<bool> intersects(const Geometry& a, const Geometry& b) {
    if (!a || !b) return no_geometry();
    return answer(GEOSIntersects_r(begin(), a.get(), b.get()), "the intersection test failed");
}

// The kind may change. A bow-tie polygon, whose outline crosses itself, comes back as a
// multipolygon of two triangles.
base::Result<Geometry> make_valid(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    GEOSContextHandle_t h = begin();
    GEOSGeometry* made = GEOSMakeValid_r(h, geometry.get());
    if (!made) return failure("the geometry could not be repaired");
    return Geometry(made);
}

// An invalid geometry is an ordinary false; an error means that the test itself could not be
// carried out.
base::Result<bool> is_valid(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    return answer(GEOSisValid_r(begin(), geometry.get()), "the validity test failed");
}

base::Result<bool> is_empty(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    return answer(GEOSisEmpty_r(begin(), geometry.get()), "the emptiness test failed");
}

// In squared coordinate units, with holes taken off. Points and lines give 0.
base::Result<double> area(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    double value = 0.0;
    if (!GEOSArea_r(begin(), geometry.get(), &value)) return failure("the area failed");
    return value;
}

// Compares the point sets, not the vertices: a square that starts at another corner or runs the
// other way round is still equal.
base::Result<bool> equals(const Geometry& a, const Geometry& b) {
    if (!a || !b) return no_geometry();
    return answer(GEOSEquals_r(begin(), a.get(), b.get()), "the equality test failed");
}

// Moving the owning pointer leaves the GEOS geometry at the same address, so the prepared form,
// which refers to it, stays usable.
Prepared::Prepared(Geometry geometry, const GEOSPrepGeom_t* prepared)
    : geometry_(std::move(geometry)), prepared_(prepared) {}

// Takes the geometry over because the prepared form needs it alive for as long as it is used. If
// preparing fails, the geometry is freed with the error.
base::Result<Prepared> Prepared::make(Geometry geometry) {
    if (!geometry) return no_geometry();
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(begin(), geometry.get());
    if (!prepared) return failure("the geometry could not be prepared");
    return Prepared(std::move(geometry), prepared);
}

base::Result<bool> Prepared::intersects(const Geometry& other) const {
    if (!other) return no_geometry();
    return answer(GEOSPreparedIntersects_r(begin(), prepared_.get(), other.get()),
                  "the intersection test failed");
}

// The prepared geometry is the container and other the content. Something lying wholly on the
// boundary is not contained: a point on a square's edge gives false here and true from covers.
base::Result<bool> Prepared::contains(const Geometry& other) const {
    if (!other) return no_geometry();
    return answer(GEOSPreparedContains_r(begin(), prepared_.get(), other.get()),
                  "the containment test failed");
}

base::Result<bool> Prepared::covers(const Geometry& other) const {
    if (!other) return no_geometry();
    return answer(GEOSPreparedCovers_r(begin(), prepared_.get(), other.get()),
                  "the cover test failed");
}

// The hull of few points is not a polygon: two distinct points give a line and a single one gives
// a point.
base::Result<Geometry> convex_hull(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    GEOSGeometry* made = GEOSConvexHull_r(begin(), geometry.get());
    if (!made) return failure("the convex hull failed");
    return Geometry(made);
}

// ---- the selection outline's even-odd normalisation ----

base::Result<Geometry> node(const Geometry& lines) {
    // Splits the lines wherever they cross, so that the pieces meet only at their ends: two lines
    // crossing once become four. polygonize needs its input in this form, since it does not look
    // for crossings itself.
    if (!lines) return no_geometry();
    GEOSGeometry* made = GEOSNode_r(begin(), lines.get());
    if (!made) return failure("the lines could not be noded");
    return Geometry(made);
}

// Returns a collection with one polygon for each enclosed face. A ring inside another gives two,
// the outer one with a hole and the inner one filling it. Pieces that enclose nothing are left
// out, and the input stays with the caller.
base::Result<Geometry> polygonize(const Geometry& noded_lines) {
    if (!noded_lines) return no_geometry();
    const GEOSGeometry* const parts[] = {noded_lines.get()};
    GEOSGeometry* made = GEOSPolygonize_r(begin(), parts, 1);
    if (!made) return failure("the lines could not be polygonized");
    return Geometry(made);
}

// Unlike a centroid, the point lies on the geometry even when that is concave or has a hole in its
// middle. An empty geometry gives an empty point, which points_of reads as none.
base::Result<Geometry> point_on_surface(const Geometry& geometry) {
    if (!geometry) return no_geometry();
    GEOSGeometry* made = GEOSPointOnSurface_r(begin(), geometry.get());
    if (!made) return failure("no interior point");
    return Geometry(made);
}

}  // namespace orvella::analysis::planar
