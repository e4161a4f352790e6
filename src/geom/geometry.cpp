#include "geom/geometry.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "geom/web_mercator.hpp"

namespace orvella::geom {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Calls `f` for every stored coordinate in storage order: the point, the points,
// each line's vertices, each polygon's rings (closing copies included).
template <class F>
void for_each_coord(const Geometry& g, F&& f) {
    std::visit(Overloaded{
                   [&](const Point& p) { f(p.c); },
                   [&](const MultiPoint& mp) {
                       for (const Coord& c : mp.points) f(c);
                   },
                   [&](const MultiLineString& ml) {
                       for (const Line& line : ml.lines)
                           for (const Coord& c : line) f(c);
                   },
                   [&](const MultiPolygon& mp) {
                       for (const Polygon& poly : mp.polygons)
                           for (const Ring& ring : poly)
                               for (const Coord& c : ring) f(c);
                   },
               },
               g.value);
}

// Absolute shoelace area of an outline, closing term included; 0 below three vertices.
double outline_area(const Polygon& poly) {
    if (poly.empty() || poly[0].size() < 3) return 0.0;
    return std::fabs(ring_shoelace_sum(poly[0], RingEdges::WithClosing) * 0.5);
}

std::optional<Coord> ring_centroid(const Ring& r) {
    const std::size_t n = r.size();
    if (n == 0) return std::nullopt;
    double twice_area = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    if (n >= 3) {
        for (std::size_t i = 0; i < n; ++i) {
            const Coord& a = r[i];
            const Coord& b = r[i + 1 == n ? 0 : i + 1];
            const double cross = a.x * b.y - b.x * a.y;
            twice_area += cross;
            cx += (a.x + b.x) * cross;
            cy += (a.y + b.y) * cross;
        }
    }
    const double area = 0.5 * twice_area;
    if (std::fabs(area) < 1e-12) {
        double sx = 0.0, sy = 0.0;
        for (const Coord& c : r) {
            sx += c.x;
            sy += c.y;
        }
        const double count = static_cast<double>(n);
        return Coord{sx / count, sy / count};
    }
    return Coord{cx / (6.0 * area), cy / (6.0 * area)};
}

constexpr int kSamples = 65;  // samples per scan row, j = 0 … 64
constexpr int kRows = 63;     // rows 1 … 63; the box's bottom and top are never scanned

// Inside flags of the 65 samples of one scan row: bit j of `lo` for j < 64,
// `hi` for sample 64.
struct RowMask {
    std::uint64_t lo = 0;
    bool hi = false;

    // Toggles the first `k` samples (0 ≤ k ≤ 65).
    void toggle_first(int k) {
        if (k >= 64) {
            lo = ~lo;
            if (k == 65) hi = !hi;
        } else {
            lo ^= (std::uint64_t{1} << k) - 1;
        }
    }
    void remove(const RowMask& o) {
        lo &= ~o.lo;
        hi = hi && !o.hi;
    }
    bool empty() const { return lo == 0 && !hi; }
    // First sample at or after `p` whose flag equals `set`; 65 when none.
    int next(int p, bool set) const {
        if (p < 64) {
            const std::uint64_t w = (set ? lo : ~lo) >> p;
            if (w != 0) return p + std::countr_zero(w);
            p = 64;
        }
        return (p == 64 && hi == set) ? 64 : kSamples;
    }
};

// How many leading values of the nondecreasing v[0..n) are below t, starting
// from a guess and walking to the exact answer; NaN puts nothing below it.
int count_below(const double* v, int n, double t, double guess) {
    int k = 0;
    if (guess >= 0.0) k = guess >= static_cast<double>(n) ? n : static_cast<int>(guess);
    while (k > 0 && !(v[k - 1] < t)) --k;
    while (k < n && v[k] < t) ++k;
    return k;
}

// The sample positions x_j and row heights of one outline's box.
struct ScanGrid {
    std::array<double, kSamples> xs;
    std::array<double, kRows> ys;  // ys[r] is row r + 1
    double min_x, min_y, x_scale, y_scale;
};

// `ring_scan_mask` for every row at once: each edge toggles, in the rows it
// spans, the samples strictly left of its crossing. A row y is spanned exactly
// when (y < y_prev) differs from (y < y_cur), i.e. min ≤ y < max, and the
// crossing is computed as the single point-in-polygon test computes it, so
// flag j of row i is set exactly when that test puts (x_j, y_i) inside the ring.
void ring_scan_masks(const Ring& ring, const ScanGrid& g, std::array<RowMask, kRows>& rows) {
    rows.fill(RowMask{});
    const std::size_t n = ring.size();
    if (n < 3) return;
    std::size_t prev = n - 1;
    for (std::size_t cur = 0; cur < n; prev = cur++) {
        const double xc = ring[cur].x, yc = ring[cur].y;
        const double xp = ring[prev].x, yp = ring[prev].y;
        // A NaN end gives a NaN crossing, which toggles nothing.
        if (!(yc == yc) || !(yp == yp) || yc == yp) continue;
        const double lo = yc < yp ? yc : yp;
        const double hi = yc < yp ? yp : yc;
        const int first = count_below(g.ys.data(), kRows, lo, (lo - g.min_y) * g.y_scale - 1.0);
        const int last = count_below(g.ys.data(), kRows, hi, (hi - g.min_y) * g.y_scale - 1.0);
        for (int r = first; r < last; ++r) {
            const double y = g.ys[r];
            const double cross_x = (y - yc) * (xp - xc) / (yp - yc) + xc;
            rows[r].toggle_first(
                count_below(g.xs.data(), kSamples, cross_x, (cross_x - g.min_x) * g.x_scale + 1.0));
        }
    }
}

// The middle of the widest inside run over 63 rows of the outline's box, when any.
std::optional<Coord> scan_label(const Polygon& poly) {
    Extent box;
    for (const Coord& c : poly[0])
        if (is_finite(c)) box.include(c);
    double width = 0.0, height = 0.0;
    if (!box.is_empty()) {
        width = box.max_x - box.min_x;
        height = box.max_y - box.min_y;
    }
    ScanGrid g;
    for (int j = 0; j < kSamples; ++j)
        g.xs[j] = box.min_x + (static_cast<double>(j) * width) / 64.0;
    for (int i = 1; i <= kRows; ++i)
        g.ys[i - 1] = box.min_y + (static_cast<double>(i) * height) / 64.0;
    // Only guesses for count_below; the exact answer comes from the walk.
    g.min_x = box.min_x;
    g.min_y = box.min_y;
    g.x_scale = width > 0.0 ? 64.0 / width : 0.0;
    g.y_scale = height > 0.0 ? 64.0 / height : 0.0;

    std::array<RowMask, kRows> inside;
    ring_scan_masks(poly[0], g, inside);
    std::array<RowMask, kRows> hole;
    for (std::size_t h = 1; h < poly.size(); ++h) {
        if (poly[h].size() < 3) continue;
        ring_scan_masks(poly[h], g, hole);
        for (int r = 0; r < kRows; ++r) inside[r].remove(hole[r]);
    }

    bool found = false;
    double best_width = 0.0;
    Coord best{};
    for (int r = 0; r < kRows; ++r) {
        const RowMask& m = inside[r];
        if (m.empty()) continue;
        // Runs: a set sample after a clear one (or at 0) up to the next clear
        // sample; a run still open at sample 64 has no end and is not counted.
        for (int start = m.next(0, true); start < kSamples;) {
            const int end = m.next(start, false);
            if (end >= kSamples) break;
            const double run = g.xs[end] - g.xs[start];
            // Only a strictly wider run replaces: lowest row, then leftmost, wins ties.
            if (!found || run > best_width) {
                found = true;
                best_width = run;
                best = Coord{(g.xs[start] + g.xs[end]) / 2.0, g.ys[r]};
            }
            start = end + 1 < kSamples ? m.next(end + 1, true) : kSamples;
        }
    }
    if (!found) return std::nullopt;
    return best;
}

std::optional<Coord> polygon_label(const MultiPolygon& mp) {
    if (mp.polygons.empty()) return std::nullopt;
    const Polygon* chosen = nullptr;
    double best_area = 0.0;
    for (const Polygon& poly : mp.polygons) {
        const double area = outline_area(poly);
        // Equal areas: the later polygon wins.
        if (chosen == nullptr || area >= best_area) {
            chosen = &poly;
            best_area = area;
        }
    }
    if (chosen->empty()) return std::nullopt;
    const std::optional<Coord> centroid = ring_centroid((*chosen)[0]);
    if (!centroid) return std::nullopt;
    if (rings_contain_point(*chosen, centroid->x, centroid->y)) return centroid;
    if (std::optional<Coord> scanned = scan_label(*chosen)) return scanned;
    return centroid;
}

// Liang–Barsky narrowing of [t0, t1] by one axis; false when the segment misses.
bool clip_axis(double start, double delta, double lo, double hi, double& t0, double& t1) {
    if (delta == 0.0) return lo <= start && start <= hi;
    double ta = (lo - start) / delta;
    double tb = (hi - start) / delta;
    if (delta < 0.0) std::swap(ta, tb);
    if (ta > t0) t0 = ta;
    if (tb < t1) t1 = tb;
    return true;
}

bool segment_meets(Coord a, Coord b, const Extent& q) {
    if (q.contains(a.x, a.y) || q.contains(b.x, b.y)) return true;
    // A segment with a non-finite end has no defined clipping interval; it can
    // only meet the box through an end point, tested above.
    if (!is_finite(a) || !is_finite(b)) return false;
    if (std::max(a.x, b.x) < q.min_x || std::min(a.x, b.x) > q.max_x ||
        std::max(a.y, b.y) < q.min_y || std::min(a.y, b.y) > q.max_y)
        return false;
    double t0 = 0.0, t1 = 1.0;
    if (!clip_axis(a.x, b.x - a.x, q.min_x, q.max_x, t0, t1)) return false;
    if (!clip_axis(a.y, b.y - a.y, q.min_y, q.max_y, t0, t1)) return false;
    return t0 <= t1;
}

double segment_distance_sq(double x, double y, Coord a, Coord b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len = dx * dx + dy * dy;
    double t = 0.0;
    if (len > 0.0) {
        t = ((x - a.x) * dx + (y - a.y) * dy) / len;
        if (t < 0.0)
            t = 0.0;
        else if (t > 1.0)
            t = 1.0;
    }
    const double px = a.x + t * dx - x;
    const double py = a.y + t * dy - y;
    return px * px + py * py;
}

// Smallest squared distance from (x, y) to a run of vertices measured as an
// open line (no closing segment): to its one vertex, or the least over its
// segments; +inf for an empty run. NaN never replaces a smaller value.
double run_distance_sq(const std::vector<Coord>& v, double x, double y) {
    if (v.size() == 1) {
        const double dx = v[0].x - x, dy = v[0].y - y;
        return dx * dx + dy * dy;
    }
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < v.size(); ++i) {
        const double d = segment_distance_sq(x, y, v[i], v[i + 1]);
        if (d < best) best = d;
    }
    return best;
}

bool run_is_near(const std::vector<Coord>& v, double x, double y, double tol_sq) {
    return !v.empty() && run_distance_sq(v, x, y) <= tol_sq;
}

// The same for a ring, whose edge from the last vertex back to the first
// bounds it whether or not the ring repeats its first vertex (for a closed
// ring that edge is a single point already measured).
double ring_distance_sq(const Ring& r, double x, double y) {
    double best = run_distance_sq(r, x, y);
    if (r.size() > 2) {
        const double d = segment_distance_sq(x, y, r.back(), r.front());
        if (d < best) best = d;
    }
    return best;
}

}  // namespace

bool rings_contain_point(const Polygon& rings, double x, double y) {
    if (rings.empty() || rings[0].size() <= 2) return false;
    if (!ring_contains_point(rings[0], x, y, RingEdges::WithClosing)) return false;
    for (std::size_t h = 1; h < rings.size(); ++h) {
        if (rings[h].size() >= 3 && ring_contains_point(rings[h], x, y, RingEdges::WithClosing))
            return false;
    }
    return true;
}

void close_ring(Ring& ring) {
    if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
}

void orient_ring(Ring& ring, bool anticlockwise) {
    const double sum = ring_shoelace_sum(ring, RingEdges::WithClosing);
    if (sum == 0.0 || !std::isfinite(sum)) return;
    if ((sum > 0.0) != anticlockwise) std::reverse(ring.begin(), ring.end());
}

double ring_shoelace_sum(std::span<const Coord> ring, RingEdges edges) {
    const std::size_t n = ring.size();
    if (n < 2) return 0.0;
    // Taken about the first vertex: coordinates in metres of a projection are
    // large enough for the products of raw values to swamp a small ring's
    // area. About that vertex the closing edge adds nothing; when it is not
    // walked, its raw term is taken back out, which is 0 for a closed ring.
    const Coord o = ring[0];
    double sum = 0.0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double ax = ring[i].x - o.x;
        const double ay = ring[i].y - o.y;
        const double bx = ring[i + 1].x - o.x;
        const double by = ring[i + 1].y - o.y;
        sum += ax * by - bx * ay;
    }
    if (edges == RingEdges::StoredOnly) sum -= ring[n - 1].x * o.y - o.x * ring[n - 1].y;
    return sum;
}

bool ring_contains_point(std::span<const Coord> ring, double x, double y, RingEdges edges) {
    const std::size_t n = ring.size();
    if (n == 0) return false;
    const bool closing = edges == RingEdges::WithClosing;
    bool inside = false;
    // The closing edge runs from the last vertex to the first, walked first.
    std::size_t from = closing ? n - 1 : 0;
    for (std::size_t to = closing ? 0 : 1; to < n; from = to++) {
        const Coord& a = ring[from];
        const Coord& b = ring[to];
        if ((y < a.y) == (y < b.y)) continue;
        const Coord& base = closing ? b : a;
        const Coord& other = closing ? a : b;
        if (x < (y - base.y) * (other.x - base.x) / (other.y - base.y) + base.x) inside = !inside;
    }
    return inside;
}

namespace {

// Bounds of the finite coordinates of one run, kept in locals so the compiler
// need not assume the stores alias the coordinates and can go branch-free.
struct Bounds {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();

    void add(const Coord* p, std::size_t n) {
        double a = min_x, b = min_y, c = max_x, d = max_y;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = p[i].x, y = p[i].y;
            if (x - x == 0.0 && y - y == 0.0) {
                a = x < a ? x : a;
                b = y < b ? y : b;
                c = x > c ? x : c;
                d = y > d ? y : d;
            }
        }
        min_x = a, min_y = b, max_x = c, max_y = d;
    }
};

}  // namespace

Extent Geometry::extent() const {
    Bounds b;
    std::visit(Overloaded{
                   [&](const Point& p) { b.add(&p.c, 1); },
                   [&](const MultiPoint& mp) { b.add(mp.points.data(), mp.points.size()); },
                   [&](const MultiLineString& ml) {
                       for (const Line& l : ml.lines) b.add(l.data(), l.size());
                   },
                   [&](const MultiPolygon& mp) {
                       for (const Polygon& poly : mp.polygons)
                           for (const Ring& r : poly) b.add(r.data(), r.size());
                   },
               },
               value);
    return Extent{b.min_x, b.min_y, b.max_x, b.max_y};
}

std::uint64_t Geometry::vertex_count() const {
    return std::visit(Overloaded{
                          [](const Point&) -> std::uint64_t { return 1; },
                          [](const MultiPoint& mp) -> std::uint64_t { return mp.points.size(); },
                          [](const MultiLineString& ml) -> std::uint64_t {
                              std::uint64_t n = 0;
                              for (const Line& l : ml.lines) n += l.size();
                              return n;
                          },
                          [](const MultiPolygon& mp) -> std::uint64_t {
                              std::uint64_t n = 0;
                              for (const Polygon& p : mp.polygons)
                                  for (const Ring& r : p) n += r.size();
                              return n;
                          },
                      },
                      value);
}

void Geometry::all_finite(bool& flag) const {
    bool ok = true;
    for_each_coord(*this, [&](Coord c) { ok = ok && is_finite(c); });
    if (!ok) flag = false;
}

void Geometry::all_lonlat(bool& flag) const {
    bool ok = true;
    // NaN fails both comparisons and an infinity exceeds the bounds.
    for_each_coord(*this,
                   [&](Coord c) { ok = ok && std::fabs(c.x) <= 180.0 && std::fabs(c.y) <= 90.0; });
    if (!ok) flag = false;
}

void Geometry::push_coords(std::vector<Coord>& out) const {
    // Range inserts keep the vector's geometric growth, so one list can gather
    // the coordinates of many geometries in linear time.
    std::visit(Overloaded{
                   [&](const Point& p) { out.push_back(p.c); },
                   [&](const MultiPoint& mp) {
                       out.insert(out.end(), mp.points.begin(), mp.points.end());
                   },
                   [&](const MultiLineString& ml) {
                       for (const Line& l : ml.lines) out.insert(out.end(), l.begin(), l.end());
                   },
                   [&](const MultiPolygon& mp) {
                       for (const Polygon& poly : mp.polygons)
                           for (const Ring& r : poly) out.insert(out.end(), r.begin(), r.end());
                   },
               },
               value);
}

std::optional<Coord> Geometry::label_point() const {
    return std::visit(Overloaded{
                          [](const Point& p) -> std::optional<Coord> { return p.c; },
                          [](const MultiPoint& mp) -> std::optional<Coord> {
                              if (mp.points.empty()) return std::nullopt;
                              return mp.points.front();
                          },
                          [](const MultiLineString& ml) -> std::optional<Coord> {
                              const Line* best = nullptr;
                              for (const Line& l : ml.lines)
                                  if (best == nullptr || l.size() >= best->size()) best = &l;
                              if (best == nullptr || best->empty()) return std::nullopt;
                              return (*best)[best->size() / 2];
                          },
                          [](const MultiPolygon& mp) { return polygon_label(mp); },
                      },
                      value);
}

bool Geometry::intersects_extent(const Extent& q) const {
    const Extent g = extent();
    if (g.is_empty() || q.is_empty()) return false;
    if (!(g.max_y >= q.min_y && g.min_y <= q.max_y && g.max_x >= q.min_x && g.min_x <= q.max_x))
        return false;
    return std::visit(Overloaded{
                          [&](const Point& p) { return q.contains(p.c.x, p.c.y); },
                          [&](const MultiPoint& mp) {
                              return std::any_of(mp.points.begin(), mp.points.end(),
                                                 [&](Coord c) { return q.contains(c.x, c.y); });
                          },
                          [&](const MultiLineString& ml) {
                              for (const Line& l : ml.lines)
                                  for (const Coord& c : l)
                                      if (q.contains(c.x, c.y)) return true;
                              for (const Line& l : ml.lines)
                                  for (std::size_t i = 0; i + 1 < l.size(); ++i)
                                      if (segment_meets(l[i], l[i + 1], q)) return true;
                              return false;
                          },
                          [&](const MultiPolygon& mp) {
                              for (const Polygon& poly : mp.polygons)
                                  for (const Ring& r : poly)
                                      for (const Coord& c : r)
                                          if (q.contains(c.x, c.y)) return true;
                              const double cx = (q.min_x + q.max_x) / 2.0;
                              const double cy = (q.min_y + q.max_y) / 2.0;
                              for (const Polygon& poly : mp.polygons)
                                  if (rings_contain_point(poly, cx, cy)) return true;
                              for (const Polygon& poly : mp.polygons) {
                                  for (const Ring& r : poly) {
                                      const std::size_t n = r.size();
                                      if (n < 2) continue;
                                      for (std::size_t i = 0; i + 1 < n; ++i)
                                          if (segment_meets(r[i], r[i + 1], q)) return true;
                                      if (segment_meets(r[n - 1], r[0], q)) return true;
                                  }
                              }
                              return false;
                          },
                      },
                      value);
}

bool Geometry::is_near(double x, double y, double tolerance) const {
    const double tol_sq = tolerance * tolerance;
    return std::visit(Overloaded{
                          [&](const Point& p) {
                              const double dx = p.c.x - x, dy = p.c.y - y;
                              return dx * dx + dy * dy <= tol_sq;
                          },
                          [&](const MultiPoint& mp) {
                              for (const Coord& c : mp.points) {
                                  const double dx = c.x - x, dy = c.y - y;
                                  if (dx * dx + dy * dy <= tol_sq) return true;
                              }
                              return false;
                          },
                          [&](const MultiLineString& ml) {
                              for (const Line& l : ml.lines)
                                  if (run_is_near(l, x, y, tol_sq)) return true;
                              return false;
                          },
                          [&](const MultiPolygon& mp) {
                              for (const Polygon& poly : mp.polygons) {
                                  if (rings_contain_point(poly, x, y)) return true;
                                  for (const Ring& r : poly)
                                      if (run_is_near(r, x, y, tol_sq)) return true;
                              }
                              return false;
                          },
                      },
                      value);
}

Geometry Geometry::to_web_mercator() const {
    return map_coords(*this, [](Coord c) { return web_mercator_forward(c.x, c.y); });
}

double Geometry::planar_distance(double x, double y) const {
    double best = std::numeric_limits<double>::infinity();
    const auto keep = [&best](double d) {
        if (d < best) best = d;
    };
    std::visit(Overloaded{
                   [&](const Point& p) {
                       const double dx = p.c.x - x, dy = p.c.y - y;
                       keep(dx * dx + dy * dy);
                   },
                   [&](const MultiPoint& mp) {
                       for (const Coord& c : mp.points) {
                           const double dx = c.x - x, dy = c.y - y;
                           keep(dx * dx + dy * dy);
                       }
                   },
                   [&](const MultiLineString& ml) {
                       for (const Line& l : ml.lines) keep(run_distance_sq(l, x, y));
                   },
                   [&](const MultiPolygon& mp) {
                       for (const Polygon& poly : mp.polygons)
                           for (const Ring& r : poly) keep(ring_distance_sq(r, x, y));
                   },
               },
               value);
    return std::sqrt(best);
}

}  // namespace orvella::geom
