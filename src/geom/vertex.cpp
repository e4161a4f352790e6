/*
 * Lists, reads and edits the vertices of a geometry by an address of part, ring and index. Reads
 * and edits first resolve the address against the stored lists, which hides the repeated last
 * vertex of a closed ring. Edits then work on a copy and leave the original as it was, and a ring
 * that was closed stays closed. VertexList values point into the geometry they came from, so they
 * must not outlive it or be kept across changes to it.
 */
#include <utility>

#include "geom/geometry.hpp"

namespace orvella::geom {

namespace {

// A run of coordinates is a closed ring when it is a ring of two or more
// vertices whose first and last vertices are equal.
bool is_closed(const VertexList& l) {
    // The comparison is exact: a ring whose ends differ by rounding counts as open, and its last
    // vertex can then be addressed.
    if (!l.is_ring || l.coords == nullptr || l.coords->size() < 2) return false;
    const Coord& a = l.coords->front();
    const Coord& b = l.coords->back();
    return a.x == b.x && a.y == b.y;
}

// A closed square stores 5 coordinates but has 4 addressable vertices, so the closing copy can't
// be edited by itself.
std::size_t addressable_count(const VertexList& l) {
    return is_closed(l) ? l.size() - 1 : l.size();
}

// The list a vertex address points into, without building every list.
std::optional<VertexList> find_list(const Geometry& g, std::uint64_t part, std::uint64_t ring) {
    if (const auto* p = std::get_if<Point>(&g.value)) {
        if (part != 0 || ring != 0) return std::nullopt;
        // A Point has no vector to refer to, so its coordinate is carried by value beside a null
        // pointer.
        return VertexList{nullptr, p->c, 0, 0, false};
    }
    if (const auto* mp = std::get_if<MultiPoint>(&g.value)) {
        if (part != 0 || ring != 0) return std::nullopt;
        return VertexList{&mp->points, Coord{}, 0, 0, false};
    }
    if (const auto* ml = std::get_if<MultiLineString>(&g.value)) {
        if (ring != 0 || part >= ml->lines.size()) return std::nullopt;
        return VertexList{&ml->lines[part], Coord{}, part, 0, false};
    }
    // The other three kinds have returned by now. std::get throws on any other alternative, so a
    // new geometry kind needs its own branch above.
    const auto& polys = std::get<MultiPolygon>(g.value).polygons;
    if (part >= polys.size() || ring >= polys[part].size()) return std::nullopt;
    return VertexList{&polys[part][ring], Coord{}, part, ring, true};
}

struct Found {
    VertexList list;
    std::size_t addressable = 0;
    bool closed = false;
};

// The one bounds check for the operations below: nothing comes back for an unknown part or ring,
// or for an index at or past the addressable count.
std::optional<Found> locate(const Geometry& g, VertexAddress a) {
    std::optional<VertexList> l = find_list(g, a.part, a.ring);
    if (!l) return std::nullopt;
    const std::size_t count = addressable_count(*l);
    if (a.index >= count) return std::nullopt;
    return Found{*l, count, is_closed(*l)};
}

// The stored coordinates an address points into within a copy; null for a Point.
std::vector<Coord>* coords_of(Geometry& g, VertexAddress a) {
    // Doesn't check part or ring; call it only after locate has accepted the same address on the
    // geometry that was copied.
    if (auto* mp = std::get_if<MultiPoint>(&g.value)) return &mp->points;
    if (auto* ml = std::get_if<MultiLineString>(&g.value)) return &ml->lines[a.part];
    if (auto* mp = std::get_if<MultiPolygon>(&g.value)) return &mp->polygons[a.part][a.ring];
    return nullptr;
}

}  // namespace

// Rings come out polygon by polygon, in stored order, each with the part and ring numbers that
// address it.
std::vector<VertexList> polygon_ring_paths(const std::vector<Polygon>& polygons) {
    std::vector<VertexList> out;
    for (std::size_t p = 0; p < polygons.size(); ++p)
        for (std::size_t r = 0; r < polygons[p].size(); ++r)
            out.push_back(VertexList{&polygons[p][r], Coord{}, p, r, true});
    return out;
}

std::vector<VertexList> Geometry::vertex_lists() const {
    std::vector<VertexList> out;
    if (const auto* p = std::get_if<Point>(&value)) {
        out.push_back(VertexList{nullptr, p->c, 0, 0, false});
    } else if (const auto* mp = std::get_if<MultiPoint>(&value)) {
        out.push_back(VertexList{&mp->points, Coord{}, 0, 0, false});
    } else if (const auto* ml = std::get_if<MultiLineString>(&value)) {
        out.reserve(ml->lines.size());
        for (std::size_t i = 0; i < ml->lines.size(); ++i)
            out.push_back(VertexList{&ml->lines[i], Coord{}, i, 0, false});
    } else {
        out = polygon_ring_paths(std::get<MultiPolygon>(value).polygons);
    }
    return out;
}

std::optional<Coord> Geometry::vertex_at(VertexAddress a) const {
    std::optional<Found> f = locate(*this, a);
    if (!f) return std::nullopt;
    return f->list.at(a.index);
}

std::optional<Geometry> Geometry::move_vertex(VertexAddress a, double x, double y) const {
    std::optional<Found> f = locate(*this, a);
    if (!f) return std::nullopt;
    Geometry copy = *this;
    std::vector<Coord>* coords = coords_of(copy, a);
    // Only a Point has no stored vector; its replacement is built from the new position.
    if (coords == nullptr) return Geometry::point(x, y);
    (*coords)[a.index] = Coord{x, y};
    // The closing copy follows the first vertex so the ring stays closed.
    if (f->closed && a.index == 0) coords->back() = Coord{x, y};
    return copy;
}

base::Result<Geometry> Geometry::delete_vertex(VertexAddress a) const {
    std::optional<Found> f = locate(*this, a);
    if (!f) return base::fail("no such vertex");
    if (std::holds_alternative<Point>(value)) return base::fail("a point has only one vertex");
    // Counts without the closing copy, so a closed triangle with 4 stored coordinates is refused.
    // Lines and multipoints below have no such copy and use the stored size.
    if (f->list.is_ring && f->addressable <= 3)
        return base::fail("a polygon ring keeps at least three vertices");
    if (std::holds_alternative<MultiLineString>(value) && f->list.size() <= 2)
        return base::fail("a line keeps at least two vertices");
    if (std::holds_alternative<MultiPoint>(value) && f->list.size() <= 1)
        return base::fail("a multipoint keeps at least one point");
    Geometry copy = *this;
    std::vector<Coord>& coords = *coords_of(copy, a);
    // Deleting A from A B C D A leaves B C D A, and the step below turns that into B C D B.
    coords.erase(coords.begin() + static_cast<std::ptrdiff_t>(a.index));
    // Removing the first vertex of a closed ring: the old closing copy gives way
    // to the new first vertex.
    if (f->closed && a.index == 0) coords.back() = coords.front();
    return copy;
}

// The new vertex goes after the addressed one, so nothing can be inserted before the first vertex
// of a line. Points and multipoints give no result.
std::optional<Geometry> Geometry::insert_vertex(VertexAddress a, double x, double y) const {
    if (!std::holds_alternative<MultiLineString>(value) &&
        !std::holds_alternative<MultiPolygon>(value))
        return std::nullopt;
    if (!locate(*this, a)) return std::nullopt;
    Geometry copy = *this;
    std::vector<Coord>& coords = *coords_of(copy, a);
    // The closing copy can't be addressed, so an insertion always lands before it: index 2 in A B
    // C A gives A B C X A, still closed. On a line, the last index appends at the end.
    coords.insert(coords.begin() + static_cast<std::ptrdiff_t>(a.index + 1), Coord{x, y});
    return copy;
}

}  // namespace orvella::geom
