// The perspective of a camera tilted towards the horizon: the camera sits at a
// distance D = 1.5 x the view height from the view plane, ground offsets are
// measured in pixels at the camera's resolution, and depths are held between
// a near limit (0.05 D) and a far limit (16 D).
#include <algorithm>
#include <cmath>

#include "map/camera.hpp"

namespace orvella::map {

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kNear = 0.05;
constexpr double kFar = 16.0;
constexpr std::size_t kMaxBands = 8;
constexpr double kMaxBandSide = 4096.0;

bool finite(double v) {
    return std::isfinite(v);
}

// Everything the perspective maths needs of a camera and a view size.
struct Frame {
    // The members are built once from a camera and a view size, and the projection methods then
    // work from them. cx, cy and res are in map units, while w2, h2 and d are in pixels. With the
    // defaults cb = 1, sb = 0 and c = 1, a north-up, untilted camera needs no trigonometry.
    double cx, cy, res;
    double cb = 1.0, sb = 0.0;
    double w2, h2;
    bool pitched = false;
    double c = 1.0, s = 0.0, d = 0.0;

    Frame(const Camera& cam, double width, double height)
        : cx(cam.center[0]), cy(cam.center[1]), res(cam.res), w2(width / 2.0), h2(height / 2.0) {
        // A bearing that is not finite counts as 0, so it cannot spread NaN through the results.
        if (cam.bearing != 0.0 && finite(cam.bearing)) {
            cb = std::cos(cam.bearing * kDeg);
            sb = std::sin(cam.bearing * kDeg);
        }
        // The height test keeps d above zero, and the 1e-6 degree floor keeps s above zero. Both
        // are used as divisors once pitched is true, so code that divides by them must check
        // pitched first.
        pitched = finite(height) && height > 0.0 && finite(cam.pitch) && cam.pitch >= 1e-6;
        if (pitched) {
            const double p = std::min(cam.pitch, kMaxPitch) * kDeg;
            c = std::cos(p);
            s = std::sin(p);
            // This equals 1.5 times the view height: a height of 600 gives h2 = 300 and d = 900.
            d = h2 / (1.0 / 3.0);
        }
    }

    // Ground offsets (u to the right, v downward) of a map point, in pixels.
    std::pair<double, double> offsets(double x, double y) const {
        // Map y grows upward and v grows downward, hence cy - y here against x - cx above. The
        // rotation that follows is undone exactly by point(), so a change to one needs the same
        // change in the other.
        const double dx = (x - cx) / res;
        const double dy = (cy - y) / res;
        return {dx * cb + dy * sb, dy * cb - dx * sb};
    }

    geom::Coord point(double u, double v) const {
        return geom::Coord{cx + (u * cb - v * sb) * res, cy - (v * cb + u * sb) * res};
    }

    // Ground offsets of the pixel offset (sx, sy) from the view centre; a
    // pixel above the horizon or beyond the far limit goes to the far limit.
    std::pair<double, double> ground_of(double sx, double sy) const {
        if (!pitched) return {sx, sy};
        // Inverts the projection in map_to_view by solving sy = v * c * d / (d - s * v) for v. A
        // value of e at or below zero means the pixel lies on or above the horizon. For d = 900, a
        // 60 degree tilt and sy = -100, e is about 363.4, v about -247.7 and the depth about
        // 1114.5.
        const double e = sy * s + c * d;
        if (e > 0.0) {
            const double v = sy * d / e;
            const double depth = d - s * v;
            if (depth <= kFar * d) return {sx * depth / d, v};
        }
        // This v gives a depth of exactly d + 15 d = 16 d, and sx is scaled by the same 16, so
        // pixels past the limit join on without a jump.
        return {kFar * sx, -(kFar - 1.0) * d / s};
    }

    // Whether the pixel offset sees the ground within the far limit.
    bool sees_ground(double sy) const {
        // Repeats the test in ground_of, which returns a point either way; zoom_about needs to
        // know whether that point is really under the pixel. Keep the two in step.
        if (!pitched) return true;
        const double e = sy * s + c * d;
        if (e <= 0.0) return false;
        const double v = sy * d / e;
        return d - s * v <= kFar * d;
    }
};

// Bounding box of the finite points.
geom::Extent box_of(std::initializer_list<geom::Coord> pts) {
    geom::Extent e;
    for (const auto& p : pts) {
        // One NaN or infinite corner would spoil the whole box, so it is left out. With no finite
        // corner the extent stays empty, which callers check for.
        if (finite(p.x) && finite(p.y)) e.include(p);
    }
    return e;
}

double side(const geom::Extent& e, bool horizontal) {
    if (e.is_empty()) return 0.0;
    return horizontal ? e.max_x - e.min_x : e.max_y - e.min_y;
}

}  // namespace

std::optional<geom::Coord> Camera::map_to_view(double x, double y, double width,
                                               double height) const {
    const Frame f(*this, width, height);
    const auto [u, v] = f.offsets(x, y);
    if (!f.pitched) return geom::Coord{f.w2 + u, f.h2 + v};
    const double depth = f.d - v * f.s;
    // Points behind the camera or too close to it have no usable position, since the division
    // below would flip or blow up. With d = 900 the limit is 45 pixels.
    if (depth <= kNear * f.d) return std::nullopt;
    return geom::Coord{f.w2 + u * f.d / depth, f.h2 + v * f.c * f.d / depth};
}

geom::Coord Camera::map_to_view_clamped(double x, double y, double width, double height) const {
    const Frame f(*this, width, height);
    const auto [u, v] = f.offsets(x, y);
    if (!f.pitched) return geom::Coord{f.w2 + u, f.h2 + v};
    // Holds the depth at the near limit instead of giving up, so a position always comes back,
    // though for such points it is not the true projection.
    const double depth = std::max(f.d - v * f.s, kNear * f.d);
    return geom::Coord{f.w2 + u * f.d / depth, f.h2 + v * f.c * f.d / depth};
}

geom::Coord Camera::view_to_map(double px, double py, double width, double height) const {
    const Frame f(*this, width, height);
    const auto [u, v] = f.ground_of(px - f.w2, py - f.h2);
    return f.point(u, v);
}

geom::Extent Camera::visible_extent(double width, double height) const {
    const Frame f(*this, width, height);
    if (!f.pitched) {
        // Half sides of the box around the rotated view. An 800 by 600 view at resolution 2 and
        // bearing 90 gives hx = 600 and hy = 800: width and height swap.
        const double hx = res * (width * std::fabs(f.cb) + height * std::fabs(f.sb)) / 2.0;
        const double hy = res * (width * std::fabs(f.sb) + height * std::fabs(f.cb)) / 2.0;
        return geom::Extent{center[0] - hx, center[1] - hy, center[0] + hx, center[1] + hy};
    }
    // Four corners are enough because the ground seen is a trapezoid, even when the upper corners
    // are held at the far limit.
    return box_of({view_to_map(0.0, 0.0, width, height), view_to_map(width, 0.0, width, height),
                   view_to_map(0.0, height, width, height),
                   view_to_map(width, height, width, height)});
}

void Camera::pan_pixels(double dx, double dy) {
    double cb = 1.0;
    double sb = 0.0;
    if (bearing != 0.0 && finite(bearing)) {
        cb = std::cos(bearing * kDeg);
        sb = std::sin(bearing * kDeg);
    }
    double dyp = dy;
    // Tilting squeezes vertical distances by cos(pitch) at the view centre, so a drag there covers
    // more ground: 10 pixels at 60 degrees become 20. The match is exact only at the centre.
    if (finite(pitch) && pitch >= 1e-6) dyp = dy / std::cos(std::min(pitch, kMaxPitch) * kDeg);
    center[0] -= (dx * cb - dyp * sb) * res;
    center[1] += (dyp * cb + dx * sb) * res;
    normalize();
}

void Camera::zoom_about(double factor, double px, double py, double width, double height) {
    if (!(finite(factor) && factor > 0.0)) return;
    double sx = px - width / 2.0;
    double sy = py - height / 2.0;
    const Frame before(*this, width, height);
    // A pixel in the sky has no ground to hold still, so the zoom is made about the view centre
    // instead.
    if (!before.sees_ground(sy)) {
        sx = 0.0;
        sy = 0.0;
    }
    const auto [u, v] = before.ground_of(sx, sy);
    const geom::Coord anchor = before.point(u, v);
    // A factor above 1 zooms in. The anchor had to be taken before this line, and the second frame
    // is built after normalize() so that it uses the resolution that call leaves.
    res = res / factor;
    normalize();
    const Frame after(*this, width, height);
    const auto [u2, v2] =
        after.sees_ground(sy) ? after.ground_of(sx, sy) : after.ground_of(0.0, 0.0);
    // Solves point() for the centre that puts the anchor back under the pixel. Untilted, from
    // centre 0 and resolution 10, factor 2 and a pixel 100 to the right give an anchor at 1000, an
    // offset of 500 and a new centre of 500.
    double cx = anchor.x - (u2 * after.cb - v2 * after.sb) * res;
    double cy = anchor.y + (v2 * after.cb + u2 * after.sb) * res;
    if (!finite(cx) || !finite(cy)) {
        cx = 0.0;
        cy = 0.0;
    }
    center = {std::clamp(cx, -kCentreBoundX, kCentreBoundX),
              std::clamp(cy, -kCentreBoundY, kCentreBoundY)};
}

std::vector<ViewBand> Camera::pitched_bands(double width, double height) const {
    const Frame f(*this, width, height);
    if (!f.pitched) return {ViewBand{1.0, 1.0, center, res, bearing, pitch, width, height}};
    const double D = f.d;
    const double S = f.s;
    const double C = f.c;
    const double h2 = f.h2;
    const double w2 = f.w2;

    // Depth at the bottom edge of the view, and below it the depth at the top edge. If the top
    // edge is at or above the horizon, the far limit stands in.
    double near_d = D;
    if (const double e = h2 * S + C * D; e > 0.0) {
        const double v = h2 * D / e;
        const double d = D - S * v;
        near_d = d <= kFar * D ? d : D;
    }
    near_d = std::max(near_d, kNear * D);
    double far_d = kFar * D;
    if (const double e = C * D - h2 * S; e > 0.0) {
        const double v = -h2 * D / e;
        far_d = std::min(D - S * v, kFar * D);
    }

    std::vector<ViewBand> bands;
    double d0 = near_d;
    // Each band spans a doubling of depth, so the scale inside it varies little. Height 600 at 60
    // degrees gives depths of about 571 to 2129 and two bands, split at about 1141. The 0.999
    // stops rounding from adding a sliver at the end.
    while (0.999 * far_d > d0 && bands.size() < kMaxBands) {
        double d1 = std::min(2.0 * d0, far_d);
        // The last permitted band takes all the remaining depth, and a remainder under a quarter
        // of d1 is merged rather than given a thin band of its own.
        if (bands.size() + 1 == kMaxBands || far_d / d1 < 1.25) d1 = far_d;
        // A margin of two screen pixels at the near edge, added on all sides so that neighbouring
        // bands overlap and leave no seam.
        const double m = 2.0 * d0 / D;
        const double q0 = (D - d0) / S;
        const double q1 = (D - d1) / S;
        const double w0 = w2 * d0 / D + m;
        const double w1 = w2 * d1 / D + m;
        const geom::Extent box = box_of(
            {f.point(-w0, q0 + m), f.point(w0, q0 + m), f.point(-w1, q1 - m), f.point(w1, q1 - m)});
        const double ew = side(box, true);
        const double eh = side(box, false);
        // Screen rows between the band's edges, cut to the view. In the example above the first
        // band covers about 410 rows and the second about 190.
        double rows = std::min(h2 + C * q0 * D / d0, height) - std::max(h2 + C * q1 * D / d1, 0.0);
        rows = std::max(rows, 1.0);
        const double allowance = rows * width * 3.0;
        const double r0 = res * d0 / D;
        const double n = (ew / r0) * (eh / r0);
        // The near edge needs the finest resolution, r0. If the box at r0 holds more than three
        // times the pixels the band covers on screen, r is coarsened; the square root is there
        // because pixel count falls with the square of r.
        double r = n > allowance ? r0 * std::sqrt(n / allowance) : r0;
        const double longest = std::max(std::max(ew, eh) / r, 1.0);
        if (longest > kMaxBandSide) r = r * longest / kMaxBandSide;
        ViewBand b;
        // Both scales are taken at the widened edges, so they describe the area actually drawn,
        // margin included.
        b.near_scale = (D - S * (q0 + m)) / D;
        b.far_scale = (D - S * (q1 - m)) / D;
        b.center = box.is_empty() ? center
                                  : std::array<double, 2>{(box.min_x + box.max_x) / 2.0,
                                                          (box.min_y + box.max_y) / 2.0};
        b.res = r;
        b.width = std::max(std::ceil(ew / r), 1.0);
        b.height = std::max(std::ceil(eh / r), 1.0);
        bands.push_back(b);
        d0 = d1;
    }
    // Reached when the depth range is too thin for the loop to run; one band over the whole
    // visible extent is returned, so the result is never empty.
    if (bands.empty()) {
        const geom::Extent e = visible_extent(width, height);
        const double ew = side(e, true);
        const double eh = side(e, false);
        ViewBand b;
        b.center = e.is_empty() ? center
                                : std::array<double, 2>{(e.min_x + e.max_x) / 2.0,
                                                        (e.min_y + e.max_y) / 2.0};
        b.res = res;
        b.width = std::max(std::ceil(ew / res), 1.0);
        b.height = std::max(std::ceil(eh / res), 1.0);
        bands.push_back(b);
    }
    return bands;
}

}  // namespace orvella::map
