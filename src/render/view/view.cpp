// The render camera. The map model's Camera already carries the same
// perspective (focal distance 1.5 × height, near limit 0.05, far limit 16
// focal distances), so the plain transforms go through it; only the forward
// transform that must report its depth is written out here.
#include "render/view/view.hpp"

#include <algorithm>
#include <cmath>

#include "map/map.hpp"
#include "map/projection/globe.hpp"

namespace orvella::render {

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kNear = 0.05;
// A pitched target shows nothing more than D / 0.3 deep.
constexpr double kFarShown = 0.3;

// Latitudes stop at ±85 here, whereas bounds widened by the pole test in view_lonlat_bounds can
// reach ±90.
geom::Extent whole_world() {
    return geom::Extent{-180.0, -85.0, 180.0, 85.0};
}

// Spherical Web Mercator inverse; nothing for a non-finite map point.
std::optional<geom::Coord> unproject_point(const map::Projection* projection, double x, double y) {
    // A null projection stands for Web Mercator, so callers can pass the pointer on without
    // testing it.
    if (projection) return projection->inverse(x, y);
    return map::mercator_inverse(x, y);
}

}  // namespace

// ---------------------------------------------------------------------------
// Camera
// ---------------------------------------------------------------------------

RenderView RenderView::of(const map::Camera& camera, double width, double height,
                          double pixel_ratio) {
    RenderView view;
    view.width = width;
    view.height = height;
    view.pixel_ratio = pixel_ratio;
    view.center_x = camera.center[0];
    view.center_y = camera.center[1];
    view.res = camera.res;
    view.bearing = camera.bearing;
    view.pitch = camera.pitch;
    return view;
}

// The width and height are not carried over, so each transform called on the result must be given
// them again.
map::Camera CameraModel::camera() const {
    map::Camera c;
    c.center = {center_x, center_y};
    c.res = res;
    c.bearing = bearing;
    c.pitch = pitch;
    return c;
}

bool CameraModel::pitched() const {
    // A NaN pitch or a zero height counts as flat, which keeps map_to_screen away from its
    // division by depth.
    return std::isfinite(height) && height > 0.0 && std::isfinite(pitch) && pitch >= 1e-6;
}

std::array<double, 2> CameraModel::screen_to_map(double x, double y) const {
    const geom::Coord p = camera().view_to_map(x, y, width, height);
    return {p.x, p.y};
}

std::optional<CameraModel::Forward> CameraModel::map_to_screen(double mx, double my) const {
    double cb = 1.0;
    double sb = 0.0;
    // A zero or non-finite bearing keeps the identity rotation, so a NaN bearing does not spread
    // into the pixels.
    if (std::isfinite(bearing) && bearing != 0.0) {
        cb = std::cos(bearing * kDeg);
        sb = std::sin(bearing * kDeg);
    }
    // Dividing by res turns map units into logical pixels, so res must not be zero. The y
    // difference is taken the other way round because map y grows upwards and screen y downwards.
    const double u = (mx - center_x) / res;
    const double v = (center_y - my) / res;
    // At bearing 90 the cosine is about 0 and the sine 1: a point 100 pixels east (u = 100, v = 0)
    // gets sx = 0 and sy = -100, so east points up the screen.
    const double sx = u * cb + v * sb;
    const double sy = v * cb - u * sb;
    if (!pitched()) return Forward{width / 2.0 + sx, height / 2.0 + sy, focal()};
    const double p = std::min(pitch, map::kMaxPitch) * kDeg;
    const double s = std::sin(p);
    const double c = std::cos(p);
    const double d = focal();
    // Points lower on the screen have a larger sy and lie nearer. At height 800 and pitch 60 the
    // focal distance is 1200; sy = 200 gives a depth of about 1026.8 and a screen y of 400 + 0.5 ×
    // 200 × 1200 / 1026.8, about 516.9.
    const double depth = d - s * sy;
    if (!(depth > kNear * d)) return std::nullopt;
    return Forward{width / 2.0 + sx * d / depth, height / 2.0 + c * sy * d / depth, depth};
}

std::array<double, 2> CameraModel::map_to_screen_clamped(double mx, double my) const {
    const geom::Coord p = camera().map_to_view_clamped(mx, my, width, height);
    return {p.x, p.y};
}

std::array<double, 2> RenderView::map_to_view(double x, double y) const {
    return CameraModel::of(*this).map_to_screen_clamped(x, y);
}

// ---------------------------------------------------------------------------
// Longitude/latitude bounds
// ---------------------------------------------------------------------------

geom::Extent view_lonlat_bounds(const map::Map& map, const RenderView& view) {
    if (map.projection.is_globe()) return whole_world();
    // This handle must stay in scope to the end of the function, as the raw pointer taken from it
    // is used down to the pole test.
    const map::SharedProjection shared = map::projection::cached(map.projection);
    const map::Projection* projection = shared.get();
    const geom::Extent ground =
        CameraModel::of(view).camera().visible_extent(view.width, view.height);
    const double x0 = ground.min_x, y0 = ground.min_y, x1 = ground.max_x, y1 = ground.max_y;

    geom::Extent out;  // +inf minima, -inf maxima
    // The negated comparisons also count NaN bounds as inverted. The step then stays at 0, and the
    // nine rounds repeat the same samples.
    const bool inverted = !(x0 <= x1) || !(y0 <= y1);
    // Nine steps along each of the four edges, not just the corners, because a projection can put
    // the extreme longitude or latitude partway along an edge.
    for (int j = 0; j <= 8; ++j) {
        const double t = inverted ? 0.0 : static_cast<double>(j) / 8.0;
        const double xt = x0 + t * (x1 - x0);
        const double yt = y0 + t * (y1 - y0);
        const geom::Coord samples[4] = {{xt, y0}, {xt, y1}, {x0, yt}, {x1, yt}};
        for (const geom::Coord& s : samples) {
            const auto ll = unproject_point(projection, s.x, s.y);
            // One failed sample gives up the whole estimate, since bounds built from the others
            // could leave out ground that is in view.
            if (!ll || !std::isfinite(ll->x) || !std::isfinite(ll->y)) return whole_world();
            out.include(*ll);
        }
    }

    // A pole inside the view touches no edge, so the samples miss it. All longitudes meet there,
    // hence the full -180 to 180; with edge latitudes of 60 to 75 around the north pole, the
    // maximum rises to 90.
    for (const double pole_lat : {90.0, -90.0}) {
        std::optional<geom::Coord> p =
            projection ? projection->forward(0.0, pole_lat) : map::mercator_forward(0.0, pole_lat);
        if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) continue;
        if (!(x0 <= p->x && p->x <= x1 && y0 <= p->y && p->y <= y1)) continue;
        out.min_x = -180.0;
        out.max_x = 180.0;
        if (pole_lat < out.min_y) out.min_y = pole_lat;
        if (pole_lat > out.max_y) out.max_y = pole_lat;
    }

    if (!(out.max_x >= out.min_x) || !(out.max_y >= out.min_y)) return whole_world();
    return out;
}

// ---------------------------------------------------------------------------
// Directions carried between views
// ---------------------------------------------------------------------------

namespace {

// A point of A's screen on B's screen; nothing behind B's camera, too deep
// for a pitched B, or not below the limit row.
std::optional<std::array<float, 2>> carry_point(const DirectionContext& ctx, float x, float y) {
    // This step gives a point even above A's horizon (the far point), so the refusals all come
    // from B's side below.
    const auto ground = ctx.source.screen_to_map(x, y);
    const auto fwd = ctx.target.map_to_screen(ground[0], ground[1]);
    if (!fwd) return std::nullopt;
    // The ratio falls below 0.3 once depth passes about 3.33 focal distances: with a focal
    // distance of 1200, beyond 4000.
    if (ctx.target.pitched() && ctx.target.focal() / fwd->depth < kFarShown) return std::nullopt;
    const float sx = static_cast<float>(fwd->x);
    const float sy = static_cast<float>(fwd->y);
    // A point exactly on the limit row is refused, and so is a NaN row.
    if (!(sy > ctx.limit_y)) return std::nullopt;
    return std::array<float, 2>{sx, sy};
}

}  // namespace

std::optional<float> view_direction_angle(const DirectionContext& ctx, float x, float y,
                                          float angle) {
    const auto a = carry_point(ctx, x, y);
    if (!a) return std::nullopt;
    // The direction is carried as a short step: a second point 4 pixels along the angle (radians,
    // y downwards) goes through the same transform, and the angle between the two results is the
    // answer. At (100, 50) with angle 0 it is (104, 50). If either end is refused there is no
    // answer.
    const float x2 = x + 4.0f * std::cos(angle);
    const float y2 = y + 4.0f * std::sin(angle);
    const auto b = carry_point(ctx, x2, y2);
    if (!b) return std::nullopt;
    const float out = std::atan2((*b)[1] - (*a)[1], (*b)[0] - (*a)[0]);
    if (!std::isfinite(out)) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// Longitude/latitude and device pixels
// ---------------------------------------------------------------------------

std::vector<std::optional<std::array<float, 2>>> RenderView::lon_lat_to_pixels(
    const map::Map& map, std::span<const geom::Coord> lonlat) const {
    const map::Camera cam = CameraModel::of(*this).camera();
    const float k = static_cast<float>(pixel_ratio);
    std::vector<std::optional<std::array<float, 2>>> out;
    out.reserve(lonlat.size());
    for (const geom::Coord& ll : lonlat) {
        std::optional<std::array<float, 2>> px;
        if (const auto p = map.project_lon_lat(ll.x, ll.y)) {
            if (const auto s = cam.map_to_view(p->x, p->y, width, height)) {
                const float fx = static_cast<float>(s->x) * k;
                const float fy = static_cast<float>(s->y) * k;
                // Tested after narrowing and scaling, because a finite 64-bit value can overflow a
                // 32-bit one.
                if (std::isfinite(fx) && std::isfinite(fy)) px = std::array<float, 2>{fx, fy};
            }
        }
        // Pushed even when empty, so that entry i still belongs to point i.
        out.push_back(px);
    }
    return out;
}

std::optional<std::array<double, 2>> RenderView::pixels_to_lon_lat(
    const map::GlobeView* globe, const map::Projection* projection, double x, double y) const {
    // The globe and the camera both work in logical pixels: at a ratio of 2, device pixel 300 is
    // logical 150.
    const double lx = x / pixel_ratio;
    const double ly = y / pixel_ratio;
    std::optional<geom::Coord> ll;
    if (globe) {
        ll = globe->unproject(lx, ly);
    } else {
        const auto m = CameraModel::of(*this).screen_to_map(lx, ly);
        ll = unproject_point(projection, m[0], m[1]);
    }
    // Only the latitude is range-checked; the longitude is returned as the inverse gave it.
    if (!ll || !std::isfinite(ll->x) || !std::isfinite(ll->y) || !(std::fabs(ll->y) <= 90.0))
        return std::nullopt;
    return std::array<double, 2>{ll->x, ll->y};
}

std::optional<std::array<double, 2>> pixel_to_lonlat(const PixelContext& ctx, double x, double y) {
    // Works on a copy so that the context's pixel ratio replaces the view's own without changing
    // the context.
    RenderView v = ctx.view;
    v.pixel_ratio = ctx.pixel_ratio;
    return v.pixels_to_lon_lat(ctx.globe, ctx.projection, x, y);
}

std::function<std::optional<std::array<double, 2>>(double, double)> frame_pixel_to_lon_lat(
    PixelContext ctx) {
    // The context is captured by value, so later changes to the caller's copy do not reach the
    // callable.
    return [ctx](double x, double y) { return pixel_to_lonlat(ctx, x, y); };
}

}  // namespace orvella::render
