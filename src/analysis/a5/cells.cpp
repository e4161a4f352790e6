// Cells of points, cells' centres and outlines.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/a5/a5.hpp"
#include "analysis/a5/cell_shape.hpp"
#include "analysis/a5/dodecahedron.hpp"
#include "analysis/a5/lattice.hpp"
#include "analysis/a5/serial.hpp"
#include "analysis/a5/sphere.hpp"
#include "analysis/a5/tiling.hpp"

namespace orvella::analysis::a5 {

namespace {

using detail::Origin;
using detail::Triple;
using detail::Vec2;

using detail::kFirstCurveResolution;
using detail::kRes30Quintants;

// The seven lattice neighbours (edge and corner) of a cell, by flavour.
constexpr std::array<std::array<std::array<int, 3>, 7>, 4> kNeighbourSteps = {{
    {{{0, 0, 1}, {0, 1, -1}, {0, 1, 0}, {1, -1, 0}, {1, 0, 0}, {1, -1, 1}, {1, 1, -1}}},
    {{{0, 0, -1}, {0, -1, 1}, {0, -1, 0}, {-1, 1, 0}, {-1, 0, 0}, {-1, 1, -1}, {-1, -1, 1}}},
    {{{-1, 1, 0}, {0, -1, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {-1, 1, 1}, {1, -1, 1}}},
    {{{1, -1, 0}, {0, 1, -1}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {1, -1, -1}, {-1, 1, -1}}},
}};

// The margin is signed and measured in lattice units, so candidates from different quintants and
// faces can be ranked against each other; above zero means the point is inside the cell.
struct Candidate {
    double margin = 0;
    CellId id = 0;
};

// The cell of a quintant's lattice nearest a face point, with how far inside
// it the point lies (not positive when the point is outside every cell of
// the quintant).
std::optional<Candidate> lookup_in_quintant(Vec2 face, const Origin& origin, int quintant,
                                            int resolution) {
    // The quintant is the geometric slice of the face, while the segment is its number in the ids;
    // the orientation says how the curve runs through it and is needed for the position below.
    const auto [segment, orientation] = detail::quintant_to_segment(quintant, origin);
    // Counts the quintant's place among all 60: origin 8 with segment 1 and first quintant 3 gives
    // 5 * 8 + (1 - 3 + 5) % 5 = 43. The resolution drops before the level is derived, so the
    // lookup and the encoded id agree on 29.
    if (resolution == kMaxResolution &&
        5 * origin.id + (segment - origin.first_quintant + 5) % 5 >= kRes30Quintants) {
        resolution = kMaxResolution - 1;
    }
    Vec2 p = face;
    // Turns the point back by 72 degrees per quintant, so that one lattice, that of quintant 0,
    // serves all five.
    if (quintant != 0) p = detail::apply(detail::rotation(-2 * detail::kPiOver5 * quintant), p);
    const int level = 1 + resolution - kFirstCurveResolution;
    const double scale = std::ldexp(1.0, level);
    const double px = p.x * scale;
    const double py = p.y * scale;
    const Vec2 ij = detail::apply(detail::tiling().basis_inverse, {px, py});
    const Triple base = detail::round_to_triple(ij.x, ij.y, level);
    // Each level doubles the rows: level 3 has rows 0 to 7.
    const std::int64_t max_row = (std::int64_t{1} << level) - 1;
    Triple triple = base;
    int flavour = detail::triple_flavour(base, max_row);
    double margin = detail::cell_margin(px, py, base, flavour);
    // Rounding gives only a first guess, because the pentagons don't match the lattice's rounding
    // regions. When the guess doesn't hold the point, the neighbour with the largest margin
    // replaces it, and the search ends at the first one that does hold it.
    if (margin <= 0) {
        // The row of steps is picked once, from the base cell's flavour; updating the flavour
        // inside the loop doesn't change it, and the steps are added to the base, not to the best
        // cell so far.
        for (const auto& step : kNeighbourSteps[flavour & 3]) {
            const Triple n{base.x + step[0], base.y + step[1], base.z + step[2]};
            // A neighbour beyond the quintant has no position on its curve; a point lying there is
            // found by the lookup in the adjoining quintant.
            if (!detail::triple_in_bounds(n, max_row)) continue;
            const int nf = detail::triple_flavour(n, max_row);
            const double nm = detail::cell_margin(px, py, n, nf);
            if (nm > margin) {
                triple = n;
                flavour = nf;
                margin = nm;
                if (margin > 0) break;
            }
        }
    }
    const auto s = detail::curve_position(triple, level, orientation);
    if (!s) return std::nullopt;
    const auto id = detail::encode({origin.id, segment, *s, resolution});
    if (!id) return std::nullopt;
    return Candidate{margin, *id};
}

// A point on or near the edge of its first quintant: every quintant of the
// three nearest faces is tried, the first that holds the point inside wins,
// else the smallest id of those nearly as close as the closest.
std::optional<CellId> cell_on_edge(detail::Spherical sph, const detail::Vec3& point, int resolution,
                                   const Origin& first_origin, int first_quintant,
                                   std::optional<Candidate> first) {
    // Room for the first candidate and five quintants on each of three faces: 1 + 3 * 5 = 16.
    std::array<Candidate, 16> candidates{};
    int count = 0;
    if (first) candidates[count++] = *first;
    for (const Origin* origin : detail::nearest_origins(sph)) {
        // Face coordinates belong to one face, so the point is projected anew for each.
        const Vec2 face = detail::project(point, origin->id);
        const int q0 = detail::quintant_of(face);
        // The point's own quintant comes first, then its two neighbours, then the far ones: from 3
        // the order is 3, 4, 2, 0, 1.
        for (int dq : {0, 1, 4, 2, 3}) {
            const int quintant = (q0 + dq) % 5;
            if (origin->id == first_origin.id && quintant == first_quintant) continue;
            const auto c = lookup_in_quintant(face, *origin, quintant, resolution);
            if (!c) continue;
            if (c->margin > 0) return c->id;
            candidates[count++] = *c;
        }
    }
    if (count == 0) return std::nullopt;
    double best = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < count; ++i) best = std::max(best, candidates[i].margin);
    // Margins grow with the lattice scale, so the tolerance does too: 2^-44 at level 0, 2^-24 at
    // level 20. Taking the smallest id within it keeps the answer independent of the order of the
    // visits.
    const double eps =
        std::ldexp(1.0, -44) * std::ldexp(1.0, 1 + resolution - kFirstCurveResolution);
    std::optional<CellId> winner;
    for (int i = 0; i < count; ++i) {
        if (candidates[i].margin >= best - eps && (!winner || candidates[i].id < *winner))
            winner = candidates[i].id;
    }
    return winner;
}

}  // namespace

namespace detail {

namespace {

// A cell of resolution 1 or finer in its quintant's lattice.
struct LatticePlace {
    int level = 0;
    int quintant = 0;
    LatticeCell cell;
};

// The inverse of the lookup's last steps: from segment and curve position back to quintant and
// lattice cell. Callers must deal with resolutions below 1 first, and the origin must be a valid
// index, as it isn't checked here.
std::optional<LatticePlace> lattice_place(const CellParts& parts) {
    const auto place = segment_to_quintant(parts.segment, origins()[parts.origin]);
    const int level = parts.resolution - kFirstCurveResolution + 1;
    const auto cell = curve_cell(parts.s, level, place.orientation);
    if (!cell) return std::nullopt;
    return LatticePlace{level, place.quintant, *cell};
}

}  // namespace

std::optional<SmallPolygon> cell_shape(const CellParts& parts) {
    if (parts.resolution < 0) return std::nullopt;
    // All twelve faces share this shape in their own plane; the origin matters only once it is
    // unprojected.
    if (parts.resolution == 0) return face_vertices();
    const auto p = lattice_place(parts);
    if (!p) return std::nullopt;
    return pentagon_vertices(p->level, p->quintant, p->cell.triple, p->cell.flavour);
}

std::optional<Vec2> cell_face_centre(const CellParts& parts) {
    if (parts.resolution < 0) return std::nullopt;
    if (parts.resolution == 0) return centre_of(face_vertices());
    const auto p = lattice_place(parts);
    if (!p) return std::nullopt;
    return pentagon_centre(p->level, p->quintant, p->cell.triple, p->cell.flavour);
}

}  // namespace detail

std::optional<CellId> cell_of(double lon, double lat, int resolution) {
    if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
    if (resolution < 0 || resolution > kMaxResolution) return std::nullopt;
    const detail::Spherical sph = detail::from_lonlat(lon, lat);
    const detail::Vec3 point = detail::to_cartesian(sph);
    const Origin& origin = detail::nearest_origin(sph, point);
    // A whole face has no quintant or curve position, so both are encoded as 0.
    if (resolution == 0) return detail::encode({origin.id, 0, 0, 0});
    const Vec2 face = detail::project(point, origin.id);
    const int quintant = detail::quintant_of(face);
    const auto best = lookup_in_quintant(face, origin, quintant, resolution);
    // Most of the work ends here; only a point not strictly inside the found cell goes on to the
    // wider search, which reuses this candidate.
    if (best && best->margin > 0) return best->id;
    return cell_on_edge(sph, point, resolution, origin, quintant, best);
}

std::optional<geom::Coord> cell_centre(CellId id) {
    const auto parts = detail::decode(id);
    if (!parts) return std::nullopt;
    const auto centre = detail::cell_face_centre(*parts);
    if (!centre) return std::nullopt;
    const Vec2 ll =
        detail::to_lonlat(detail::to_spherical(detail::unproject(*centre, parts->origin)));
    return geom::Coord{ll.x, ll.y};
}

std::optional<std::vector<geom::Coord>> cell_boundary(CellId id) {
    const auto parts = detail::decode(id);
    if (!parts) return std::nullopt;
    const auto shape = detail::cell_shape(*parts);
    if (!shape) return std::nullopt;
    const detail::SmallPolygon& pentagon = *shape;
    // Each edge in 2^(6 - resolution) pieces, so that coarse cells follow the
    // projection's curves.
    const int segments = parts->resolution < 6 ? 1 << (6 - parts->resolution) : 1;
    std::vector<geom::Coord> ring;
    // A five-sided cell at resolution 4 has 4 pieces an edge, so 5 * 4 + 1 = 21 points, the last
    // one closing the ring.
    ring.reserve(static_cast<std::size_t>(pentagon.n * segments + 1));
    // The sum of the vertices as unit vectors gives the cell's middle, for
    // the longitudes below.
    detail::Vec3 sum{0, 0, 0};
    for (int i = 0; i < pentagon.n; ++i) {
        const Vec2 a = pentagon.v[i];
        const Vec2 b = pentagon.v[(i + 1) % pentagon.n];
        for (int j = 0; j < segments; ++j) {
            // Points are spaced evenly on the face's plane and then unprojected. The edge's end is
            // left out, since the next edge starts with it.
            const Vec2 f = j == 0 ? a : detail::lerp(a, b, static_cast<double>(j) / segments);
            const detail::Vec3 v = detail::unproject(f, parts->origin);
            sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z};
            const Vec2 ll = detail::to_lonlat(detail::to_spherical(v));
            ring.push_back({ll.x, ll.y});
        }
    }
    // Longitudes continuous around the cell's middle, so that a cell across
    // the antimeridian is not drawn around the world.
    const Vec2 centre = detail::to_lonlat(detail::to_spherical(detail::normalized(sum)));
    double centre_lon = centre.x;
    // Next to a pole the middle's longitude means little, so the first vertex's serves instead.
    if (centre.y > 89.99 || centre.y < -89.99) centre_lon = ring[0].x;
    centre_lon = detail::normalize_longitude(centre_lon);
    // With the middle at 179, a vertex at -179 becomes 181, so longitudes may pass 180. The guard
    // bounds the turns taken for each vertex.
    for (auto& c : ring) {
        int guard = 0;
        while (c.x - centre_lon > 180 && guard++ < 4) c.x -= 360;
        while (c.x - centre_lon < -180 && guard++ < 8) c.x += 360;
    }
    // Closed only after the shifts, so both ends are equal; reversing then flips the winding and
    // leaves the ring closed.
    ring.push_back(ring.front());
    std::reverse(ring.begin(), ring.end());
    return ring;
}

}  // namespace orvella::analysis::a5
