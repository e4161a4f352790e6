/*
 * Cuts longitude/latitude geometry into 360-degree windows and slides the pieces into the central
 * one. wrap_at_seam picks the path by geometry kind: points are only moved, lines go through
 * split_line_at_seam and polygons through split_at_antimeridian. Both splitters measure the
 * longitudes first, return early when the geometry is out of limits or fits one window, and
 * otherwise visit the windows in rising k. Polygon rings are cut at the two meridians of each
 * window and hole pieces are handed to exterior pieces. Clamping comes last, because it moves
 * vertices off the edges that the cutting and hole placing compare against exactly.
 */
#include "map/projection/antimeridian.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <variant>

#include "base/order.hpp"
#include "map/projection/seam_clamp.hpp"

namespace orvella::map::antimeridian {

using geom::Coord;
using geom::Extent;
using geom::Geometry;
using geom::Line;
using geom::Polygon;
using geom::Ring;

namespace {

constexpr double kTurn = 360.0;

// x held within the central window, kept `margin(y)` (effective) off its edges.
double clamp_into_window(double x, double c, double margin) {
    const double e = effective_margin(margin);
    return std::clamp(x, c + e, c + kTurn - e);
}

bool ring_is_closed(const Ring& r) {
    // Exact comparison, so a ring whose ends differ by rounding counts as open. A single point is
    // not closed.
    return r.size() >= 2 && r.front() == r.back();
}

// The windows a run of longitudes visits.
struct WindowRange {
    std::int64_t kmin = 0;
    std::int64_t kmax = 0;
    bool single() const { return kmin == kmax; }
};

// Floor for the lower window and ceil - 1 for the upper one keep a longitude on a right edge from
// opening the next window. With c = -180, 0..180 gives kmin 0 and kmax 0, while 170..190 gives
// kmin 0 and kmax 1.
WindowRange window_range(double xmin, double xmax, double c) {
    const auto kmin = static_cast<std::int64_t>(std::floor((xmin - c) / kTurn));
    const auto kmax = static_cast<std::int64_t>(std::ceil((xmax - c) / kTurn)) - 1;
    // With c = -180, a line standing at x = 180 gives kmin 1 and kmax 0; window 0 is chosen, so it
    // stays at the right edge.
    if (kmax < kmin) {
        // Every longitude lies exactly on one window edge: take the window
        // nearer the central one.
        const std::int64_t k = (std::abs(kmin) < std::abs(kmax)) ? kmin : kmax;
        return {k, k};
    }
    return {kmin, kmax};
}

// Smallest and largest x of a coordinate list; false when one is not finite.
bool finite_x_bounds(const std::vector<Coord>& pts, double& xmin, double& xmax) {
    // An empty list leaves these inverted bounds and still returns true, so callers test for
    // emptiness themselves. On a false return the bounds are only partly gathered.
    xmin = std::numeric_limits<double>::infinity();
    xmax = -std::numeric_limits<double>::infinity();
    for (const Coord& p : pts) {
        if (!std::isfinite(p.x)) return false;
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
    }
    return true;
}

// Every point takes the margin of its own latitude, so a straight run along the seam can come out
// bent.
void shift_all(std::vector<Coord>& pts, double c, SeamMargin margin, std::int64_t k) {
    for (Coord& p : pts) p.x = shift_point(p.x, p.y, c, margin, k);
}

// The latitude at which the segment a -> b meets the meridian x0.
double crossing_y(Coord a, Coord b, double x0) {
    // Divides by b.x - a.x, so a and b must lie on different sides of x0. From (170, 0) to (190,
    // 10) with x0 = 180 this gives 5.
    return a.y + (x0 - a.x) * (b.y - a.y) / (b.x - a.x);
}

// A vertex exactly on x0 is kept by both sides; the cutting code relies on this when it asks
// whether an edge crosses.
bool on_kept_side(double x, double x0, Side keep) {
    return keep == Side::East ? x >= x0 : x <= x0;
}

// One Sutherland-Hodgman pass against the half plane `keep` of x = x0.
Ring clip_half_plane(const Ring& in, double x0, Side keep) {
    // The modulo below makes the last vertex the predecessor of the first, so the ring must come
    // without a repeated closing vertex. The result is one ring even when the kept parts are
    // apart; they stay joined by edges along x0.
    Ring out;
    const std::size_t n = in.size();
    if (n == 0) return out;
    out.reserve(n + n / 2 + 2);
    for (std::size_t i = 0; i < n; ++i) {
        const Coord cur = in[i];
        const Coord prev = in[(i + n - 1) % n];
        const bool ci = on_kept_side(cur.x, x0, keep);
        const bool pi = on_kept_side(prev.x, x0, keep);
        if (pi && ci) {
            out.push_back(cur);
        } else if (pi) {
            out.push_back({x0, crossing_y(prev, cur, x0)});
        } else if (ci) {
            // Entering needs the crossing before the vertex to keep ring order. When the vertex
            // itself lies on x0 the two points may coincide.
            out.push_back({x0, crossing_y(prev, cur, x0)});
            out.push_back(cur);
        }
    }
    return out;
}

Extent bounds_of(const Ring& r) {
    Extent e;
    for (const Coord& p : r) e.include(p);
    return e;
}

// Euclidean distance from a point to a box (0 inside it).
double distance_to_box(double x, double y, const Extent& b) {
    const double dx = std::max({b.min_x - x, 0.0, x - b.max_x});
    const double dy = std::max({b.min_y - y, 0.0, y - b.max_y});
    return std::hypot(dx, dy);
}

// The exterior piece of this window that should hold a hole piece, or none
// when there is no exterior piece at all.
std::optional<std::size_t> owner_of_hole(const Ring& hole, const std::vector<Polygon>& exteriors,
                                         const std::vector<Extent>& boxes, double lo, double hi) {
    // Tries ever weaker evidence: a vertex of the hole inside an exterior piece, then an edge
    // midpoint, then the nearest box. With an exterior piece present, an owner is always returned.
    if (exteriors.empty()) return std::nullopt;
    auto piece_holding = [&](Coord p) -> std::optional<std::size_t> {
        // Points on the strip edges prove nothing, since exterior pieces run along those edges too
        // and the inside test there could go either way.
        if (p.x == lo || p.x == hi) return std::nullopt;
        for (std::size_t i = 0; i < exteriors.size(); ++i) {
            if (boxes[i].contains(p.x, p.y) && geom::rings_contain_point(exteriors[i], p.x, p.y))
                return i;
        }
        return std::nullopt;
    };
    for (const Coord& v : hole) {
        if (auto i = piece_holding(v)) return i;
    }
    // Needed when no vertex decides, as for a hole crossing the whole strip: its four corners lie
    // on lo and hi, but the midpoints of its upper and lower sides lie inside.
    for (std::size_t i = 0; i + 1 < hole.size(); ++i) {
        const Coord mid{(hole[i].x + hole[i + 1].x) / 2.0, (hole[i].y + hole[i + 1].y) / 2.0};
        if (auto j = piece_holding(mid)) return j;
    }
    const Extent hb = bounds_of(hole);
    const double cx = (hb.min_x + hb.max_x) / 2.0;
    const double cy = (hb.min_y + hb.max_y) / 2.0;
    // Last resort, measured from the middle of the hole's box. The strict comparison below gives
    // ties to the earlier piece.
    std::size_t best = 0;
    double best_d = distance_to_box(cx, cy, boxes[0]);
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        const double d = distance_to_box(cx, cy, boxes[i]);
        if (d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Finishes the current piece of a line: kept when two consecutive points
// differ, moved into the central window.
void finish_piece(Line& piece, std::vector<Line>& out, double c, SeamMargin margin,
                  std::int64_t k) {
    // Pieces with no point, one point or only repeats of one point are dropped. These arise where
    // a line merely touches a window.
    bool moves = false;
    for (std::size_t i = 1; i < piece.size(); ++i) {
        if (piece[i] != piece[i - 1]) {
            moves = true;
            break;
        }
    }
    if (moves) {
        shift_all(piece, c, margin, k);
        out.push_back(std::move(piece));
    }
    // The vector may have been moved from, so it is set to a known empty state before the caller
    // starts the next piece.
    piece = Line{};
}

}  // namespace

double effective_margin(double margin) {
    const double e = margin > 0.0 ? margin : 0.0;  // a margin that is not a number counts 0
    // The 1e-9 keeps vertices strictly inside the window. The cap leaves 2 degrees of room between
    // c + 179 and c + 181, so the bounds given to std::clamp cannot cross.
    return std::min(e + 1e-9, 179.0);
}

double wrap_point(double x, double y, double c, SeamMargin margin) {
    if (std::isnan(x) || x < -kWrapLimit || x > kWrapLimit) return x;
    // Both edges count as inside, so x = c + 360 stays on the right instead of jumping to the
    // left. Without a positive margin x is returned exactly as given.
    if (c <= x && x <= c + kTurn) {
        const double m = margin(y);
        if (!(m > 0.0)) return x;
        return clamp_into_window(x, c, m);
    }
    // With c = -180, x = 190 gives floor(370 / 360) = 1 and moves to -170. The clamp always runs
    // here, so a point landing on the left edge is pushed inside by at least 1e-9.
    const double moved = x - kTurn * std::floor((x - c) / kTurn);
    return clamp_into_window(moved, c, margin(y));
}

// The caller supplies k because x alone cannot tell which piece an edge vertex belongs to. With c
// = -180, x = 180 stays at 180 for window 0 without a margin, but goes to -180 + 1e-9 for window
// 1.
double shift_point(double x, double y, double c, SeamMargin margin, std::int64_t k) {
    if (k != 0) return clamp_into_window(x - kTurn * static_cast<double>(k), c, margin(y));
    const double m = margin(y);
    if (!(m > 0.0)) return x;
    return clamp_into_window(x, c, m);
}

std::vector<Line> split_line_at_seam(const Line& line, double c, SeamMargin margin) {
    std::vector<Line> out;
    // An empty line gives one empty line, so it keeps its place in the result.
    if (line.empty()) {
        out.emplace_back();
        return out;
    }
    double xmin = 0, xmax = 0;
    if (!finite_x_bounds(line, xmin, xmax) || xmin < -kWrapLimit || xmax > kWrapLimit) {
        out.push_back(line);
        return out;
    }
    const WindowRange range = window_range(xmin, xmax, c);
    // A line within one window is moved whole and bypasses finish_piece, so a line of one point or
    // of repeated points survives here.
    if (range.single()) {
        Line moved = line;
        shift_all(moved, c, margin, range.kmin);
        out.push_back(std::move(moved));
        return out;
    }
    // The whole line is scanned once per window. The longitude limit keeps the span to six turns,
    // hence to seven windows at most.
    for (std::int64_t k = range.kmin; k <= range.kmax; ++k) {
        const double lo = c + kTurn * static_cast<double>(k);
        const double hi = lo + kTurn;
        Line piece;
        for (std::size_t i = 1; i < line.size(); ++i) {
            const Coord p = line[i - 1];
            const Coord q = line[i];
            Coord start, end;
            bool overlaps = false;
            if (q.x != p.x) {
                const double dx = q.x - p.x;
                const double dy = q.y - p.y;
                // Fractions of the segment at which it meets the two edges; their order depends on
                // the direction of travel, hence the min and max. From 170 to 190 in window
                // -180..180 they are -17.5 and 0.5, so the part from 0 to 0.5 is kept.
                const double t_lo = (lo - p.x) / dx;
                const double t_hi = (hi - p.x) / dx;
                const double t0 = std::max(std::min(t_lo, t_hi), 0.0);
                const double t1 = std::min(std::max(t_lo, t_hi), 1.0);
                // The strict test leaves out a segment that only touches the edge with one end.
                if (t0 < t1) {
                    overlaps = true;
                    // Returns the original endpoints unchanged at 0 and 1, so that neighbouring
                    // segments join by the exact comparison below. The clamp absorbs rounding that
                    // would put a cut point outside the strip.
                    auto at = [&](double t) -> Coord {
                        if (t <= 0.0) return p;
                        if (t >= 1.0) return q;
                        return {std::clamp(p.x + dx * t, lo, hi), p.y + dy * t};
                    };
                    start = at(t0);
                    end = at(t1);
                }
            } else if (lo <= p.x && p.x <= hi) {
                // A segment of constant longitude on a shared edge belongs to both windows and
                // appears in the pieces of both.
                overlaps = true;
                start = p;
                end = q;
            }
            if (!overlaps) {
                finish_piece(piece, out, c, margin, k);
                continue;
            }
            // Two segments in a row can overlap the window without joining. For (170, 0), (190,
            // 10), (170, 20) the first leaves at (180, 5) and the second returns at (180, 15), so
            // a new piece starts there.
            if (piece.empty() || piece.back() != start) {
                finish_piece(piece, out, c, margin, k);
                piece.push_back(start);
            }
            piece.push_back(end);
        }
        finish_piece(piece, out, c, margin, k);
    }
    return out;
}

std::optional<std::vector<Ring>> cut_ring_at_meridian(const Ring& ring, double x0, Side keep) {
    const std::size_t n = ring.size();
    // The walk starts at a vertex strictly outside, so no chain is already under way at the start
    // and the last one is closed when the walk returns to that vertex.
    std::size_t first_out = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (!on_kept_side(ring[i].x, x0, keep)) {
            first_out = i;
            break;
        }
    }
    if (first_out == n) return std::vector<Ring>{ring};

    // Chains: the runs of the ring on the kept side, each beginning and ending
    // on the meridian.
    std::vector<Ring> chains;
    std::optional<Ring> open;
    for (std::size_t step = 0; step < n; ++step) {
        const Coord p = ring[(first_out + step) % n];
        const Coord q = ring[(first_out + step + 1) % n];
        const bool p_in = on_kept_side(p.x, x0, keep);
        const bool q_in = on_kept_side(q.x, x0, keep);
        if (!p_in && !q_in) continue;
        if (!p_in) {
            const Coord cross{x0, crossing_y(p, q, x0)};
            open = Ring{};
            // When q lies on the meridian it is itself the crossing, and adding both would repeat
            // a vertex.
            if (q != cross) open->push_back(cross);
            open->push_back(q);
        } else if (q_in) {
            if (!open) open = Ring{};
            open->push_back(q);
        } else if (open) {
            const Coord cross{x0, crossing_y(p, q, x0)};
            if (open->empty() || open->back() != cross) open->push_back(cross);
            // A chain wholly on the meridian comes from a ring touching it from the far side. It
            // encloses nothing and would disturb the pairing below.
            const bool off_meridian =
                std::any_of(open->begin(), open->end(), [&](const Coord& c) { return c.x != x0; });
            if (off_meridian) chains.push_back(std::move(*open));
            open.reset();
        }
    }

    // Pair the chains' ends with starts along the meridian.
    struct Endpoint {
        double y;
        std::size_t chain;
        bool is_end;
    };
    std::vector<Endpoint> ends;
    ends.reserve(chains.size() * 2);
    for (std::size_t i = 0; i < chains.size(); ++i) {
        if (chains[i].empty()) return std::nullopt;
        ends.push_back({chains[i].front().y, i, false});
        ends.push_back({chains[i].back().y, i, true});
    }
    if (ends.size() % 2 != 0) return std::nullopt;
    // In a simple ring, sorted neighbours bound the stretches of meridian inside it. Chains
    // running 0 to 30 and 20 to 10 sort as 0, 10, 20, 30; the pairs 0-10 and 20-30 link each chain
    // to the other, giving one ring. Chains 0 to 10 and 20 to 30 each link to themselves, giving
    // two.
    base::stable_sort_by(
        ends, [](const Endpoint& a, const Endpoint& b) { return base::total_less(a.y, b.y); });
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> next(chains.size(), kNone);
    for (std::size_t i = 0; i < ends.size(); i += 2) {
        const Endpoint& a = ends[i];
        const Endpoint& b = ends[i + 1];
        // Two starts or two ends side by side cannot be joined in ring direction, as can happen
        // when a ring crosses itself. The caller then takes its fallback.
        if (a.is_end == b.is_end) return std::nullopt;
        const Endpoint& e = a.is_end ? a : b;
        const Endpoint& s = a.is_end ? b : a;
        next[e.chain] = s.chain;
    }

    std::vector<Ring> rings;
    std::vector<bool> used(chains.size(), false);
    for (std::size_t first = 0; first < chains.size(); ++first) {
        if (used[first]) continue;
        Ring r;
        std::size_t cur = first;
        // Follows the links until they return to the first chain. The closing edge along the
        // meridian stays implied, as the rings here are open.
        for (;;) {
            used[cur] = true;
            r.insert(r.end(), chains[cur].begin(), chains[cur].end());
            const std::size_t nx = next[cur];
            if (nx == kNone) return std::nullopt;
            if (nx == first) break;
            if (used[nx]) return std::nullopt;
            cur = nx;
        }
        rings.push_back(std::move(r));
    }
    return rings;
}

std::vector<Ring> clip_ring_to_strip(const Ring& ring, double lo, double hi) {
    const bool closed = ring_is_closed(ring);
    // The cuts treat the last vertex as a neighbour of the first, so the repeated closing vertex
    // is removed here and put back at the end.
    Ring open(ring.begin(), closed ? ring.end() - 1 : ring.end());

    std::vector<Ring> pieces;
    bool ok = false;
    if (auto east = cut_ring_at_meridian(open, lo, Side::East)) {
        ok = true;
        for (const Ring& r : *east) {
            auto west = cut_ring_at_meridian(r, hi, Side::West);
            if (!west) {
                // One failed cut discards the pieces already gathered as well, so the two methods
                // are never mixed for one ring.
                ok = false;
                break;
            }
            for (Ring& w : *west) pieces.push_back(std::move(w));
        }
    }
    if (!ok) {
        // The cut pieces could not be joined into rings: clip the ring as one
        // polygon instead; the result may run along the strip edges.
        pieces.clear();
        Ring clipped = clip_half_plane(clip_half_plane(open, lo, Side::East), hi, Side::West);
        if (!clipped.empty()) pieces.push_back(std::move(clipped));
    }
    if (closed) {
        for (Ring& r : pieces) {
            if (!r.empty()) r.push_back(r.front());
        }
    }
    return pieces;
}

std::vector<Polygon> split_at_antimeridian(const Polygon& input, double c, SeamMargin margin) {
    std::vector<Polygon> out;
    // Vertices that are not finite are dropped and their neighbours joined. The copy is made only
    // when there is one, and the result of finite_x_bounds needs no test afterwards.
    const bool any_bad = std::any_of(input.begin(), input.end(), [](const Ring& r) {
        return std::any_of(r.begin(), r.end(), [](const Coord& p) { return !geom::is_finite(p); });
    });
    Polygon filtered;
    if (any_bad) {
        filtered.reserve(input.size());
        for (const Ring& r : input) {
            Ring kept;
            kept.reserve(r.size());
            for (const Coord& p : r) {
                if (geom::is_finite(p)) kept.push_back(p);
            }
            filtered.push_back(std::move(kept));
        }
    }
    const Polygon& poly = any_bad ? filtered : input;
    if (poly.empty()) return out;

    const Ring& exterior = poly.front();
    double xmin = 0, xmax = 0;
    finite_x_bounds(exterior, xmin, xmax);
    // The exterior alone decides here and for the windows. Holes are not checked against the
    // limit.
    if (exterior.empty() || xmin < -kWrapLimit || xmax > kWrapLimit) {
        out.push_back(poly);
        return out;
    }
    const WindowRange range = window_range(xmin, xmax, c);
    if (range.single()) {
        Polygon moved = poly;
        // Holes move by the exterior's k, not by their own longitudes, so they stay with their
        // outline.
        for (Ring& r : moved) shift_all(r, c, margin, range.kmin);
        out.push_back(std::move(moved));
        return out;
    }

    for (std::int64_t k = range.kmin; k <= range.kmax; ++k) {
        const double lo = c + kTurn * static_cast<double>(k);
        const double hi = lo + kTurn;
        // Exterior pieces first, each alone so that the inside test sees the
        // outline only; holes are added once all are placed.
        std::vector<Polygon> pieces;
        std::vector<Extent> boxes;
        for (Ring& r : clip_ring_to_strip(exterior, lo, hi)) {
            boxes.push_back(bounds_of(r));
            pieces.push_back(Polygon{std::move(r)});
        }
        std::vector<std::vector<Ring>> holes(pieces.size());
        for (std::size_t h = 1; h < poly.size(); ++h) {
            for (Ring& hp : clip_ring_to_strip(poly[h], lo, hi)) {
                // Tested before an owner is sought, so a hole that only touches this window is
                // dropped. A hole piece in a window without any exterior piece is dropped too.
                if (!ring_has_area(hp)) continue;
                if (auto owner = owner_of_hole(hp, pieces, boxes, lo, hi))
                    holes[*owner].push_back(std::move(hp));
            }
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Polygon& p = pieces[i];
            for (Ring& hr : holes[i]) p.push_back(std::move(hr));
            // Every piece is held off the seam, even with no margin asked
            // for: a vertex left exactly on it could project to either edge.
            clamp_ring_longitudes(p, c, k, margin);
            // Clamping may flatten a sliver along the seam to nothing.
            if (!ring_has_area(p.front())) continue;
            // The range starts after the exterior, which was tested just above; only holes
            // flattened by the clamping go.
            p.erase(std::remove_if(p.begin() + 1, p.end(),
                                   [](const Ring& r) { return !ring_has_area(r); }),
                    p.end());
            out.push_back(std::move(p));
        }
    }
    return out;
}

Geometry wrap_at_seam(const Geometry& g, double centre_lon, SeamMargin margin) {
    if (std::isnan(centre_lon) || std::abs(centre_lon) > kWrapLimit) return g;
    // The left edge of the central window. The helpers take this edge, not the centre.
    const double c = centre_lon - 180.0;
    return std::visit(
        [&](const auto& v) -> Geometry {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                return Geometry(geom::Point{{wrap_point(v.c.x, v.c.y, c, margin), v.c.y}});
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                geom::MultiPoint mp;
                mp.points.reserve(v.points.size());
                for (const Coord& p : v.points)
                    mp.points.push_back({wrap_point(p.x, p.y, c, margin), p.y});
                return Geometry(std::move(mp));
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                geom::MultiLineString ml;
                ml.lines.reserve(v.lines.size());
                for (const Line& l : v.lines) {
                    for (Line& piece : split_line_at_seam(l, c, margin))
                        ml.lines.push_back(std::move(piece));
                }
                return Geometry(std::move(ml));
            } else {
                geom::MultiPolygon mp;
                mp.polygons.reserve(v.polygons.size());
                // A polygon can give several pieces or none, so the output count need not match
                // the input, and the result may hold no polygon at all.
                for (const Polygon& p : v.polygons) {
                    for (Polygon& piece : split_at_antimeridian(p, c, margin))
                        mp.polygons.push_back(std::move(piece));
                }
                return Geometry(std::move(mp));
            }
        },
        g.value);
}

}  // namespace orvella::map::antimeridian
