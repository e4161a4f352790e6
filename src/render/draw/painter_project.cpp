// The projection half of the feature painter: map points to device pixels
// (flat view with bearing and pitch, or globe) and lines and rings to clipped
// sub-paths with their dash phases.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/order.hpp"
#include "render/draw/painter.hpp"

namespace orvella::render {

using map::globe::Vec3;

namespace {

constexpr double kPi = std::numbers::pi;
// Pitches below this, negative ones included, are drawn as an untilted view; see `tilted`.
constexpr double kMinPitch = 0.000001;
// `project_elevated` caps the pitch here: at 90 the cosine reaches 0 and ground points would all
// fall on one screen row.
constexpr double kMaxPitch = 85.0;  // degrees
// Device sizes used for the guard rectangle are kept within this.
// Extra room of the guard rectangle beyond half the larger device side.
constexpr double kGuardExtra = 64.0;
// A horizon point lies within this of the horizon plane.
constexpr double kHorizonSlack = 1e-9;

// Map offset from the view centre in view pixels, turned by the bearing.
std::array<double, 2> rotate_to_view(double center_x, double center_y, double res, double bearing,
                                     double x, double y) {
    // `res` is map units per view pixel: 10 units east at `res` 2 is `dx` = 5.
    const double dx = (x - center_x) / res;
    const double dy = (center_y - y) / res;  // screen y grows downwards
    double c = 1, s = 0;
    // A bearing of zero or one that is not finite keeps the identity turn set above, so a NaN
    // never reaches the coordinates.
    if (std::isfinite(bearing) && bearing != 0) {
        const double theta = bearing * kPi / 180;
        c = std::cos(theta);
        s = std::sin(theta);
    }
    // With a bearing of 90, `c` is about 0 and `s` is 1: a point 10 pixels east (`dx` 10, `dy` 0)
    // lands at (0, -10), straight above the centre.
    return {dx * c + dy * s, dy * c - dx * s};
}

bool tilted(double pitch, double height) {
    return std::isfinite(height) && height > 0 && std::isfinite(pitch) && pitch >= kMinPitch;
}

// The camera stands 1.5 view heights from the screen plane.
double focal_of(double height) {
    // Half the height over a half-angle tangent of 1/3: a height of 600 gives 300 / (1/3) = 900.
    return (height * 0.5) / (1.0 / 3.0);
}

// The flat camera transform to view pixels: offsets turned by the bearing,
// then, on a tilted view, the perspective with the depth held at least at the
// near limit (0.05 of the focal distance).
std::array<double, 2> flat_to_view(const RenderView& v, double x, double y) {
    return v.map_to_view(x, y);
}

// A device side for the guard rectangle: rounded, within 1..kMaxFrameSide.
double device_side(double logical, double ratio) {
    const double v = std::round(logical * ratio);
    // Written as a negation so that NaN also becomes 1; an infinite side is cut by the `min`
    // below.
    if (!(v >= 1)) return 1;
    return std::min(v, kMaxFrameSide);
}

bool finite_pt(const std::array<double, 2>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

// Keeps `phases` either empty or exactly `count` long. Phases 0, 0, 3.5 leave the vector empty
// twice, then the first non-zero one back-fills the zeros, giving {0, 0, 3.5} with `count` 3.
void record_phase(SubpathPhases& phases, float phase) {
    if (phase == 0) {
        if (!phases.phases.empty()) phases.phases.push_back(0);
    } else {
        if (phases.phases.empty()) phases.phases.assign(phases.count, 0.0f);
        phases.phases.push_back(phase);
    }
    ++phases.count;
}

// Bounds in device pixels; a point exactly on a bound counts as inside.
struct Guard {
    double lo_x, hi_x, lo_y, hi_y;
};

// Sutherland–Hodgman against the four guard edges; empty when less than a
// triangle is left.
std::vector<std::array<double, 2>> clip_ring(std::vector<std::array<double, 2>> ring,
                                             const Guard& g) {
    // Each pass clips the whole ring against one edge, in the order left, right, top, bottom, and
    // its output is the next pass's input. `ring` is taken by value because the passes overwrite
    // it.
    std::vector<std::array<double, 2>> out;
    for (int edge = 0; edge < 4; ++edge) {
        const bool vertical = edge < 2;
        const double bound = edge == 0 ? g.lo_x : edge == 1 ? g.hi_x : edge == 2 ? g.lo_y : g.hi_y;
        const bool keep_above = edge == 0 || edge == 2;
        const auto inside = [&](const std::array<double, 2>& p) {
            const double v = vertical ? p[0] : p[1];
            return keep_above ? v >= bound : v <= bound;
        };
        // Called only for two points on opposite sides of the bound, so the divisor is never zero.
        // The bound itself is stored as the coordinate, not a computed value that rounding could
        // put just outside.
        const auto cut = [&](const std::array<double, 2>& a, const std::array<double, 2>& b) {
            if (vertical)
                return std::array<double, 2>{bound,
                                             a[1] + (b[1] - a[1]) * (bound - a[0]) / (b[0] - a[0])};
            return std::array<double, 2>{a[0] + (b[0] - a[0]) * (bound - a[1]) / (b[1] - a[1]),
                                         bound};
        };
        out.clear();
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto& cur = ring[i];
            // The first point's predecessor is the last one, so the closing edge is clipped too
            // and the ring needs no repeated end point.
            const auto& prev = ring[i == 0 ? ring.size() - 1 : i - 1];
            const bool cin = inside(cur), pin = inside(prev);
            if (cin) {
                if (!pin) out.push_back(cut(prev, cur));
                out.push_back(cur);
            } else if (pin) {
                out.push_back(cut(prev, cur));
            }
        }
        if (out.empty()) return {};
        // Swapping rather than copying lets the two vectors take turns as input and output and
        // keep their storage.
        ring.swap(out);
    }
    if (ring.size() < 3) return {};
    return ring;
}

// Liang–Barsky bounds of one axis; false when the segment is rejected.
bool clip_axis(double d, double p0, double lo, double hi, double& t_in, double& t_out) {
    // A segment parallel to this axis' bounds is in or out as a whole, and this is the only case
    // that returns false. Other misses show as `t_in` > `t_out`, which the caller has to test
    // after both axes.
    if (d == 0) return !(p0 - lo < 0 || hi - p0 < 0);
    // Parameters at which the segment meets `lo` and `hi`. From 10 with `d` = 40 and bounds 0 to
    // 30 they are -0.25 and 0.5, so `t_in` stays 0 and `t_out` drops to 0.5.
    const double a = (lo - p0) / d;
    const double b = (hi - p0) / d;
    const auto raise = [&](double v) {
        if (!std::isnan(v)) t_in = std::max(t_in, v);
    };
    const auto lower = [&](double v) {
        if (!std::isnan(v)) t_out = std::min(t_out, v);
    };
    if (d > 0) {
        raise(a);
        lower(b);
    } else if (d < 0) {
        // Moving towards smaller values, the segment enters through `hi` and leaves through `lo`,
        // so the two roles swap.
        raise(b);
        lower(a);
    }
    return true;
}

// ---- globe ----

Vec3 camera_point(const map::GlobeView& g, const Vec3& s) {
    // The three dot products re-express the point along the globe's right, up and eye axes.
    // Afterwards `z` alone decides visibility, by comparison with the horizon plane.
    const auto dot = [](const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    return {dot(s, g.right), dot(s, g.up_axis), dot(s, g.axis)};
}

std::array<float, 2> project_camera(const map::GlobeView& g, const Vec3& p, double ratio) {
    // The eye sits on the z axis at `distance`, so this is the point relative to the eye before
    // the view rotation.
    const double q[3] = {p.x, p.y, p.z - g.distance};
    const auto row = [&](int i) {
        return g.rotation[i][0] * q[0] + g.rotation[i][1] * q[1] + g.rotation[i][2] * q[2];
    };
    // The floor keeps a point at or behind the eye from dividing by zero or flipping to the other
    // side of the picture.
    const double depth = std::max(row(2), 1e-9);
    const double sx = g.center_x + g.focal * row(0) / depth;
    const double sy = g.center_y - g.focal * row(1) / depth;
    return {base::f64_to_f32(sx * ratio), base::f64_to_f32(sy * ratio)};
}

// The point where the segment from a to b crosses the horizon plane z = k,
// put on the horizon circle.
Vec3 horizon_crossing(const Vec3& a, const Vec3& b, double k) {
    const double dz = b.z - a.z;
    // For `a.z` 0.6, `b.z` 0.2 and `k` 0.5, `t` is -0.1 / -0.4 = 0.25. A segment nearly parallel
    // to the plane has no stable crossing, so its midpoint is used.
    const double t = std::abs(dz) <= 1e-15 ? 0.5 : std::clamp((k - a.z) / dz, 0.0, 1.0);
    Vec3 p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
    const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (std::isfinite(len) && len > 0) p = {p.x / len, p.y / len, p.z / len};
    const double xy = std::max(std::hypot(p.x, p.y), 1e-12);
    // Radius of the circle where the plane z = k cuts the unit sphere, about 0.866 for `k` 0.5;
    // `k` must not exceed 1. The result gets `z` exactly `k`, which the ring code relies on to
    // recognise horizon points.
    const double s = std::sqrt(1 - k * k);
    return {p.x * s / xy, p.y * s / xy, k};
}

// Moves a hidden point to the horizon at the same angle around the eye axis, so the hidden part of
// a ring follows the globe's edge.
Vec3 horizon_projection(const Vec3& p, double k) {
    const double s = std::sqrt(1 - k * k);
    const double a = std::atan2(p.y, p.x);
    return {s * std::cos(a), s * std::sin(a), k};
}

}  // namespace

std::optional<std::array<double, 2>> to_view(const map::GlobeView* globe, const RenderView& view,
                                             double x, double y) {
    if (globe) {
        const auto p = globe->project(x, y);
        if (!p) return std::nullopt;
        // These are view pixels, without the pixel ratio that `to_screen` applies.
        return std::array<double, 2>{p->x, p->y};
    }
    return flat_to_view(view, x, y);
}

std::vector<Vec3> globe_camera_points(const map::GlobeView& globe,
                                      std::span<const geom::Coord> points) {
    std::vector<Vec3> out;
    out.reserve(points.size());
    bool have = false;
    Vec3 prev;
    for (const geom::Coord& c : points) {
        // The point before a skipped one stays in `prev`, so its neighbours are joined by an arc
        // across the gap; the flat branch of `append_path` splits there instead.
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
        const Vec3 p = camera_point(globe, map::globe::sphere_point(c.x, c.y));
        if (!have) {
            out.push_back(p);
            have = true;
        } else {
            const auto arc = map::globe::arc_points(prev, p, map::globe::kArcStep);
            out.insert(out.end(), arc.begin(), arc.end());
        }
        prev = p;
    }
    return out;
}

std::optional<ElevatedPoint> project_elevated(const std::array<double, 3>& point,
                                              const CameraModel& cam) {
    const double w = cam.width, h = cam.height;
    const auto [xr, yr] =
        rotate_to_view(cam.center_x, cam.center_y, cam.res, cam.bearing, point[0], point[1]);
    // These defaults describe the untilted view: no scaling, and a ground point's `y` passes
    // through unchanged.
    double s = 1, f = 0, cq = 1, sq = 0;
    if (tilted(cam.pitch, h)) {
        f = focal_of(h);
        const double q = std::min(cam.pitch, kMaxPitch) * kPi / 180;
        cq = std::cos(q);
        sq = std::sin(q);
        // Distance of the ground point along the view direction. Upper screen rows have negative
        // `yr` and so lie farther away: with `f` 900, pitch 60 and `yr` -300, `d` is about 1160
        // and `s` about 0.78.
        const double d = f - sq * yr;
        if (!(d > 0.05 * f)) return std::nullopt;
        s = f / d;
    } else {
        f = focal_of(h > 1 ? h : 1.0);  // a height that is not a number counts as 1
    }
    // Drops points sixteen or more focal distances away, except exactly sixteen, and also a NaN
    // scale.
    if (!(16 * s >= 1)) return std::nullopt;
    const double res = cam.res > 1e-9 ? cam.res : 1e-9;
    // The elevation in view pixels. The clamp bounds it when `res` is tiny; a NaN passes through
    // and is rejected by the `d2` test.
    const double e = std::clamp(point[2] / res, -10'000'000.0, 10'000'000.0);
    // Raising a point brings it nearer to the camera, so the near limit is tested again: a point
    // whose ground position passed can still fail here.
    const double d2 = f - yr * sq - e * cq;
    if (!(d2 > 0.05 * f)) return std::nullopt;
    const double x = w * 0.5 + f * xr / d2;
    const double y = h * 0.5 + f * (yr * cq - e * sq) / d2;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // The fade starts at eight times the centre's distance and ends at sixteen: at twelve, `g` is
    // 0.5 and the smoothed fade is 0.5 too. Size and fade both use the ground distance `s`, so
    // elevation does not change them.
    const double g = std::clamp((1 / s - 8) * 0.125, 0.0, 1.0);
    return ElevatedPoint{x, y, std::clamp(s, 0.25, 2.0), (3 - 2 * g) * g * g};
}

std::array<float, 2> FeaturePainter::to_screen(double x, double y) const {
    // The view's ratio, not `ratio_`: with the latter, a copy from `with_pixel_ratio` would shift
    // its shapes.
    const double ratio = view_->pixel_ratio;
    if (globe_) {
        const auto p = globe_->project(x, y);
        if (!p) return {std::nanf(""), std::nanf("")};
        return {base::f64_to_f32(p->x * ratio), base::f64_to_f32(p->y * ratio)};
    }
    const auto v = flat_to_view(*view_, x, y);
    return {base::f64_to_f32(v[0] * ratio), base::f64_to_f32(v[1] * ratio)};
}

void FeaturePainter::push_path(PathBuilder& path, std::span<const geom::Coord> points,
                               bool closed) const {
    // The phases are thrown away, so a dashed line cut at the guard rectangle would lose its dash
    // position; use `append_path` for those.
    SubpathPhases unused;
    append_path(path, points, closed, unused);
}

void FeaturePainter::append_path(PathBuilder& path, std::span<const geom::Coord> points,
                                 bool closed, SubpathPhases& phases) const {
    if (globe_) {
        const map::GlobeView& g = *globe_;
        const double ratio = view_->pixel_ratio;
        // On the unit sphere the eye sees exactly the points with z above 1 / distance: at
        // distance 2, `k` is 0.5 and the visible cap reaches 60 degrees from its centre.
        const double k = 1 / g.distance;
        const auto pts = globe_camera_points(g, points);
        const auto visible = [&](const Vec3& p) { return p.z > k; };
        if (!closed) {
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const Vec3& b = pts[i];
                const auto to = [&](const Vec3& p) { return project_camera(g, p, ratio); };
                // A hidden first point opens no sub-path; the first segment that comes over the
                // horizon does that with its own `move_to`.
                if (i == 0) {
                    if (visible(b)) {
                        const auto s = to(b);
                        path.move_to(s[0], s[1]);
                    }
                    continue;
                }
                const Vec3& a = pts[i - 1];
                if (visible(a) && visible(b)) {
                    const auto s = to(b);
                    path.line_to(s[0], s[1]);
                } else if (visible(a)) {
                    // The line ends on the horizon. Nothing more is added until it emerges again,
                    // where a new sub-path starts at that crossing.
                    const auto s = to(horizon_crossing(a, b, k));
                    path.line_to(s[0], s[1]);
                } else if (visible(b)) {
                    const auto c = to(horizon_crossing(a, b, k));
                    const auto s = to(b);
                    path.move_to(c[0], c[1]);
                    path.line_to(s[0], s[1]);
                }
            }
            return;
        }
        if (pts.size() < 3 || std::none_of(pts.begin(), pts.end(), visible)) return;
        std::vector<Vec3> ring;
        ring.reserve(pts.size() + 16);
        const auto on_horizon = [&](const Vec3& p) { return p.z <= k + kHorizonSlack; };
        // Two horizon points in a row are joined along the horizon circle; a straight chord
        // between them would cut across the visible globe.
        const auto add_horizon = [&](const Vec3& h) {
            if (!ring.empty() && on_horizon(ring.back())) {
                const auto arc = g.horizon_arc(ring.back().x, ring.back().y, h.x, h.y);
                ring.insert(ring.end(), arc.begin(), arc.end());
            }
            ring.push_back(h);
        };
        if (visible(pts[0])) {
            ring.push_back(pts[0]);
        } else {
            add_horizon(horizon_projection(pts[0], k));
        }
        for (std::size_t i = 1; i < pts.size(); ++i) {
            const Vec3& a = pts[i - 1];
            const Vec3& b = pts[i];
            // The crossing goes in before `b`, whichever way the edge runs. Visible, hidden,
            // visible therefore gives: point, crossing, arc, projected point, arc, crossing,
            // point.
            if (visible(a) != visible(b)) add_horizon(horizon_crossing(a, b, k));
            if (visible(b)) {
                ring.push_back(b);
            } else {
                add_horizon(horizon_projection(b, k));
            }
        }
        // The closing edge needs the same arc when the ring both starts and ends on the horizon,
        // since `close` would draw a chord.
        if (on_horizon(ring.front()) && on_horizon(ring.back())) {
            const auto arc =
                g.horizon_arc(ring.back().x, ring.back().y, ring.front().x, ring.front().y);
            ring.insert(ring.end(), arc.begin(), arc.end());
        }
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto s = project_camera(g, ring[i], ratio);
            if (i == 0) {
                path.move_to(s[0], s[1]);
            } else {
                path.line_to(s[0], s[1]);
            }
        }
        path.close();
        return;
    }

    // Flat: runs between non-finite points, each projected, culled, clipped
    // against a guard rectangle well outside the frame (which keeps the
    // rasteriser's fixed-point range safe) and emitted.
    const double ratio = view_->pixel_ratio;
    const double W = device_side(view_->width, ratio);
    const double H = device_side(view_->height, ratio);
    // For a 1200 by 800 frame the margin is 600 + 64 = 664, so the guard spans -664 to 1864 across
    // and -664 to 1464 down.
    const double m = std::max(W, H) * 0.5 + kGuardExtra;
    const Guard guard{-m, W + m, -m, H + m};

    // Sub-path and phase are added together; one without the other would give later sub-paths the
    // wrong phase.
    const auto emit = [&](std::span<const std::array<double, 2>> pts, bool ring, float phase) {
        push_polyline(path, pts, ring);
        record_phase(phases, phase);
    };

    // Scratch buffers kept per thread: features are drawn one after another
    // and their runs need no fresh allocation each.
    thread_local std::vector<std::array<double, 2>> buf;
    thread_local std::vector<std::array<double, 2>> piece;
    const auto handle_run = [&](std::span<const geom::Coord> run) {
        buf.clear();
        double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
        for (const geom::Coord& c : run) {
            const auto v = flat_to_view(*view_, c.x, c.y);
            const std::array<double, 2> d{v[0] * ratio, v[1] * ratio};
            buf.push_back(d);
            // Points that are not finite stay in `buf`, so the open-line loop can break there, but
            // do not count towards the bounds.
            if (!finite_pt(d)) continue;
            min_x = std::min(min_x, d[0]);
            max_x = std::max(max_x, d[0]);
            min_y = std::min(min_y, d[1]);
            max_y = std::max(max_y, d[1]);
        }
        // The bounds are still inverted when the run has no finite point at all.
        if (!(min_x <= max_x)) return;
        if (max_x < guard.lo_x || min_x > guard.hi_x || max_y < guard.lo_y || min_y > guard.hi_y)
            return;
        if (min_x >= guard.lo_x && max_x <= guard.hi_x && min_y >= guard.lo_y &&
            max_y <= guard.hi_y) {
            emit(buf, closed, 0);
            return;
        }
        if (closed) {
            // A ring must stay in one piece to be filled, so bad points are removed here instead
            // of splitting it.
            std::erase_if(buf, [](const auto& p) { return !finite_pt(p); });
            const auto ring = clip_ring(buf, guard);
            if (!ring.empty()) emit(ring, true, 0);
            return;
        }
        piece.clear();
        double piece_phase = 0;
        // Device-pixel length from the start of the run to the current segment, including what
        // lies outside the guard.
        double run_length = 0;
        const auto close_piece = [&] {
            if (piece.size() >= 2) emit(piece, false, base::f64_to_f32(piece_phase));
            piece.clear();
        };
        for (std::size_t i = 0; i + 1 < buf.size(); ++i) {
            const auto& a = buf[i];
            const auto& b = buf[i + 1];
            // A segment with a bad end adds nothing to `run_length`, as its length would poison
            // every later phase.
            if (!finite_pt(a) || !finite_pt(b)) {
                close_piece();
                continue;
            }
            const double u = b[0] - a[0], v = b[1] - a[1];
            const double len = std::hypot(u, v);
            double t_in = 0, t_out = 1;
            const bool kept = clip_axis(u, a[0], guard.lo_x, guard.hi_x, t_in, t_out) &&
                              clip_axis(v, a[1], guard.lo_y, guard.hi_y, t_in, t_out) &&
                              t_in <= t_out;
            if (!kept) {
                close_piece();
            } else {
                // A new piece begins when none is open or the segment enters from outside;
                // otherwise only its end point is added, as its start is already there.
                if (piece.empty() || t_in > 0) {
                    close_piece();
                    piece.push_back({a[0] + u * t_in, a[1] + v * t_in});
                    // With 500 pixels behind it and a 200-pixel segment entering at `t_in` 0.25,
                    // the piece starts at phase 550, so dashes fall where they would on the
                    // unclipped line.
                    piece_phase = run_length + t_in * len;
                }
                piece.push_back({a[0] + u * t_out, a[1] + v * t_out});
                if (t_out < 1) close_piece();
            }
            // Added for rejected segments as well, or the dashes would shift with whatever part of
            // the line is out of view.
            run_length += len;
        }
        close_piece();
    };

    std::size_t start = 0;
    // Runs one step past the end so that the last run is handled too. With five points and the
    // third not finite, the runs are points 0 to 1 and 3 to 4, and for a ring each run is closed
    // on its own.
    for (std::size_t i = 0; i <= points.size(); ++i) {
        if (i == points.size() || !geom::is_finite(points[i])) {
            if (i > start) handle_run(points.subspan(start, i - start));
            start = i + 1;
        }
    }
}

}  // namespace orvella::render
