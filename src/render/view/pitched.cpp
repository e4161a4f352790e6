/*
 * Turns ground offsets into pixels by a perspective division, and longitude/latitude into Web
 * Mercator metres. The constructor fixes the sine, cosine and focal distance, which the const
 * methods then only read; the list methods all go through project(). They set the caller's
 * `behind` flag but do not clear it, so it must start false and can gather over several calls.
 */
#include "render/view/pitched.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "map/camera.hpp"

namespace orvella::render {

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kNear = 0.05;

// Narrowing comes before the multiplication, so the product is rounded in 32 bits; multiplying in
// 64 bits first could change the last bit.
std::array<float, 2> to_device(const std::array<double, 2>& p, float k) {
    return {static_cast<float>(p[0]) * k, static_cast<float>(p[1]) * k};
}

}  // namespace

PitchedView::PitchedView(double width, double height, double pitch, float pixel_ratio)
    : w_(width), h_(height), k_(pixel_ratio) {
    // The same condition as CameraModel::pitched, so both agree on which views are tilted; change
    // them together.
    tilted_ = std::isfinite(height) && height > 0.0 && std::isfinite(pitch) && pitch >= 1e-6;
    if (tilted_) {
        const double a = std::min(pitch, map::kMaxPitch) * kDeg;
        s_ = std::sin(a);
        c_ = std::cos(a);
        // Works out to 1.5 times the height: 800 gives 1200.
        f_ = (height * 0.5) / (1.0 / 3.0);
    } else {
        // A flat view still divides by the focal distance: keep it positive
        // (a NaN height counts as the smallest view).
        const double h = height >= 1.0 ? height : 1.0;
        // With the sine left at 0 and the cosine at 1, ground depth equals f_ and cancels out, so
        // an offset of 10 lands 10 pixels from the centre.
        f_ = (h * 0.5) / (1.0 / 3.0);
    }
}

PitchedView PitchedView::of(const RenderView& view) {
    return PitchedView(view.width, view.height, view.pitch, static_cast<float>(view.pixel_ratio));
}

PitchedView PitchedView::of(const map::Camera& camera, double width, double height,
                            float pixel_ratio) {
    return PitchedView(width, height, camera.pitch, pixel_ratio);
}

std::optional<std::array<double, 2>> PitchedView::project(double x, double y, double z) const {
    const double depth = f_ - y * s_ - z * c_;
    // Written as a negation so that a NaN depth is refused too. At height 800 and pitch 60 the
    // limit is 60: y = 1000 has depth about 334 and shows, y = 1400 has about -12 and does not.
    if (!(depth > kNear * f_)) return std::nullopt;
    return std::array<double, 2>{w_ / 2.0 + f_ * x / depth,
                                 h_ / 2.0 + f_ * (y * c_ - z * s_) / depth};
}

std::vector<std::optional<std::array<float, 2>>> PitchedView::project_ground(
    std::span<const std::array<double, 2>> offsets, bool& behind) const {
    return project_raised(offsets, 0.0, behind);
}

std::vector<std::optional<std::array<float, 2>>> PitchedView::project_raised(
    std::span<const std::array<double, 2>> offsets, double z, bool& behind) const {
    std::vector<std::optional<std::array<float, 2>>> out;
    out.reserve(offsets.size());
    for (const auto& o : offsets) {
        const auto p = project(o[0], o[1], z);
        if (!p) {
            behind = true;
            out.emplace_back(std::nullopt);
            continue;
        }
        out.emplace_back(to_device(*p, k_));
    }
    return out;
}

void PitchedView::project_ground_prefix(std::vector<std::array<double, 2>>& points,
                                        bool& behind) const {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto p = project(points[i][0], points[i][1], 0.0);
        if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1])) {
            behind = true;
            // Entries before i are already projected and the rest are still ground offsets, so
            // cutting here keeps the two kinds from mixing.
            points.resize(i);
            return;
        }
        points[i] = *p;
    }
}

std::vector<std::array<float, 2>> scale_points_to_pixels(
    std::span<const std::array<double, 2>> points, float pixel_ratio) {
    std::vector<std::array<float, 2>> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back(to_device(p, pixel_ratio));
    return out;
}

namespace mercator {

namespace {

// Non-finite input gives non-finite metres, as the callers expect of a plain
// formula.
std::array<double, 2> metres(double lon, double lat) {
    const auto m = map::mercator_forward(lon, lat);
    if (!m)
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    return {m->x, m->y};
}

}  // namespace

std::array<double, 2> lon_lat_to_metres_near(double reference, double lon, double lat) {
    // std::round rounds halves away from zero.
    const double moved = lon + 360.0 * std::round((reference - lon) / 360.0);
    return metres(moved, lat);
}

void lines_from_lon_lat(std::vector<geom::Line>& lines) {
    for (auto& line : lines) {
        for (auto& c : line) {
            // A refused point becomes NaN instead of being dropped, so each line keeps its number
            // of points.
            const auto m = metres(c.x, c.y);
            c = geom::Coord{m[0], m[1]};
        }
    }
}

}  // namespace mercator

}  // namespace orvella::render
