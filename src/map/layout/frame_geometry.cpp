// Map frame cameras and fits, frame outlines, line element conversions and
// graticule label texts.
#include "map/layout/frame_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

#include "base/order.hpp"
#include "map/map.hpp"
#include "map/projection/projection.hpp"

namespace orvella::map {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
// Floor for the ground scale, which `frame_camera` divides by: a zero there would make the
// resolution infinite.
constexpr double kMinGround = 1e-9;
constexpr double kMinFitScale = 100.0;
constexpr double kMaxFitScale = 10'000'000'000.0;
constexpr double kFitMargin = 1.1;
// Mercator runs to infinity at the poles, so the fallback in `fit_frame` holds latitudes to the
// one where the world map is square.
constexpr double kMercatorFitMaxLat = 85.05112878;
constexpr int kRoundPoints = 96;
// Line boxes thinner than this across their course are drawn straight.
constexpr double kStraightLimit = 0.25;
constexpr double kLineBoxThickness = 6.0;
constexpr double kMinLineSide = 0.05;
constexpr double kMinLineLength = 0.05;
constexpr double kMaxLineLength = 5000.0;
constexpr double kDefaultLineLength = 10.0;

struct LineEnds {
    geom::Coord start;
    geom::Coord end;
};

// The course runs left to right or top to bottom, and a Start head alone reverses it; None, End
// and Both leave it as it is.
LineEnds line_ends(const LineBox& b) {
    LineEnds e{};
    switch (b.dir) {
        case LineDirection::Horizontal:
            e = {{b.x, b.y + b.h / 2.0}, {b.x + b.w, b.y + b.h / 2.0}};
            break;
        case LineDirection::Vertical:
            e = {{b.x + b.w / 2.0, b.y}, {b.x + b.w / 2.0, b.y + b.h}};
            break;
        case LineDirection::Falling:
            e = {{b.x, b.y}, {b.x + b.w, b.y + b.h}};
            break;
        case LineDirection::Rising:
            e = {{b.x, b.y + b.h}, {b.x + b.w, b.y}};
            break;
    }
    if (b.head == ArrowHead::Start) std::swap(e.start, e.end);
    return e;
}

// Whether x lies within 1e-6 of a whole number.
bool near_whole(double x) {
    return std::isfinite(x) && std::fabs(x - std::round(x)) <= 1e-6;
}

std::string two_digits(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02llu", static_cast<unsigned long long>(v));
    return buf;
}

std::string dms_text(double v, double step) {
    const double seconds = 3600.0 * v;
    if (!std::isfinite(seconds)) return "0\u00B0";
    const auto t = base::saturating_cast<std::uint64_t>(std::round(seconds));
    const auto k = base::saturating_cast<std::uint64_t>(std::round(3600.0 * std::fabs(step)));
    const std::uint64_t d = t / 3600;
    const std::uint64_t m = t % 3600 / 60;
    const std::uint64_t s = t % 60;
    std::string out = std::to_string(d) + "\u00B0";
    // Zero parts are left out only when the step can't need them, so the labels of one grid keep
    // one form: with a step of 0.5, 10 reads 10°00′ beside 10°30′.
    if (m == 0 && s == 0 && k % 3600 == 0) return out;
    out += two_digits(m) + "\u2032";
    if (s == 0 && k % 60 == 0) return out;
    out += two_digits(s) + "\u2033";
    return out;
}

std::string decimal_text(double v, double step) {
    // As in degrees, minutes and seconds, a value that is no number reads 0.
    if (!std::isfinite(v)) return "0\u00B0";
    // Stays at four when no factor up to 1000 makes the step whole, as with 1/3 or a step that
    // isn't finite.
    int decimals = 4;
    double factor = 1.0;
    // The step, not the value, sets the decimals: 0.25 fails at factors 1 and 10 and passes at
    // 100, so 7.5 prints as 7.50°.
    for (int n = 0; n < 4; ++n, factor *= 10.0) {
        if (near_whole(step * factor)) {
            decimals = n;
            break;
        }
    }
    // The largest double has 309 digits before the point, so 400 bytes hold it with four decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::string(buf) + "\u00B0";
}

}  // namespace

// Points lie in the unit square, and the built-in outlines don't repeat their first point at the
// end: the round one stops a step short of the full turn.
std::vector<geom::Coord> FrameShape::outline() const {
    switch (kind) {
        case Kind::Rectangle:
            return {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};
        case Kind::Circle:
        case Kind::Ellipse: {
            std::vector<geom::Coord> out;
            out.reserve(kRoundPoints);
            for (int i = 0; i < kRoundPoints; ++i) {
                const double a = 2.0 * kPi * i / kRoundPoints;
                out.push_back({0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)});
            }
            return out;
        }
        case Kind::Polygon:
            return points;
    }
    return {};
}

std::string Grid::label_text(double value, bool longitude, double step) const {
    const double v = std::fabs(value);
    std::string out = format == GridFormat::Dms ? dms_text(v, step) : decimal_text(v, step);
    // Grows with the step, so that rounding left over from stepping still counts as zero: at a
    // step of 10, anything below 1e-5 gets no letter. The 1e-9 floor keeps it positive for a zero
    // step, where 0 would otherwise be marked W or S.
    const double tol = std::max(std::fabs(step), 1e-9) * 1e-6;
    // 0 and the antimeridian carry no sign; NaN falls through like them.
    if (!(v >= tol) || std::fabs(v - 180.0) < tol) return out;
    if (hemisphere) {
        if (longitude)
            out += value > 0.0 ? 'E' : 'W';
        else
            out += value > 0.0 ? 'N' : 'S';
    } else if (value < 0.0) {
        out.insert(out.begin(), '-');
    }
    return out;
}

namespace layout {

Camera frame_camera(const Map& map, double lon, double lat, double scale, double bearing,
                    double pitch) {
    Camera cam;
    if (auto p = map.project_lon_lat(lon, lat))
        cam.center = {p->x, p->y};
    else
        cam.center = map.camera.center;
    const double g = map.ground_scale_at(cam.center[0], cam.center[1]);
    // At scale 100,000 one pixel covers about 26.46 m of ground; where a map unit is 0.5 m on the
    // ground, that makes 52.92 units per pixel. The ground scale varies over the map, so the
    // centre has to be settled first.
    cam.res = scale * layout::kLayoutPixelM / std::max(g, kMinGround);
    cam.bearing = bearing;
    cam.pitch = pitch;
    // The map camera's own limits: resolution, pitch, bearing and centre.
    cam.normalize();
    return cam;
}

// A throwaway camera applies the limits, so the angles a layout stores pass through the same
// `normalize` as those of a drawn frame.
std::pair<double, double> view_angles(double bearing, double pitch) {
    Camera view;
    view.bearing = bearing;
    view.pitch = pitch;
    view.normalize();
    return {view.bearing, view.pitch};
}

std::optional<FrameFit> fit_frame(const Map& map, const std::array<double, 4>& box, double width_mm,
                                  double height_mm) {
    const auto [west, south, east, north] = box;
    // Written as a negation so that a NaN in the box or the size fails too. Equal edges pass: a
    // point or a line can be fitted.
    if (!(east >= west && north >= south && width_mm > 0.0 && height_mm > 0.0)) return std::nullopt;
    const auto proj = projection::cached(map.projection);
    // The middle joins the corners, so a box whose corners all fail to project can still be fitted
    // around it.
    const geom::Coord points[] = {{west, south},
                                  {east, south},
                                  {east, north},
                                  {west, north},
                                  {(west + east) / 2.0, (south + north) / 2.0}};
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    bool any = false;
    for (const auto& ll : points) {
        std::optional<geom::Coord> xy;
        if (proj) {
            xy = proj->forward_checked(ll.x, ll.y);
        } else if (std::isfinite(ll.x) && std::isfinite(ll.y)) {
            // Longitude isn't wrapped here, so a box from 170 to 190 stays 20 degrees wide instead
            // of spanning the world.
            const double lat = std::clamp(ll.y, -kMercatorFitMaxLat, kMercatorFitMaxLat);
            xy = geom::Coord{ll.x * kDegToRad * kMercatorRadius,
                             std::log(std::tan(kPi / 4.0 + lat * kPi / 360.0)) * kMercatorRadius};
        }
        if (!xy || !std::isfinite(xy->x) || !std::isfinite(xy->y)) continue;
        min_x = std::min(min_x, xy->x);
        max_x = std::max(max_x, xy->x);
        min_y = std::min(min_y, xy->y);
        max_y = std::max(max_y, xy->y);
        any = true;
    }
    if (!any) return std::nullopt;
    // The middle is taken in map units, not in degrees, to leave equal room on the page: in
    // Mercator a box from 0 to 60 north centres near 35.3 north, not 30.
    const double cx = (min_x + max_x) / 2.0;
    const double cy = (min_y + max_y) / 2.0;
    geom::Coord centre{};
    if (proj) {
        auto ll = proj->inverse(cx, cy);
        if (!ll) return std::nullopt;
        centre = *ll;
    } else {
        centre = {cx / kMercatorRadius * kRadToDeg,
                  (2.0 * std::atan(std::exp(cy / kMercatorRadius)) - kPi / 2.0) * kRadToDeg};
    }
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return std::nullopt;
    // Ground metres per projected unit at the centre, the body's size included.
    const double ground = std::max(map.ground_scale_at(cx, cy), kMinGround);
    // Ground metres over paper metres give the scale denominator: 100,000 m on 200 mm is 110,000 /
    // 0.2 = 550,000 with the margin. An extent below one map unit counts as one, so a single point
    // still gets a scale.
    const double across = std::max(max_x - min_x, 1.0) * ground * kFitMargin / (width_mm / 1000.0);
    const double down = std::max(max_y - min_y, 1.0) * ground * kFitMargin / (height_mm / 1000.0);
    // The larger denominator shows more ground, so it fits both directions.
    const double scale = std::isnan(down) ? across : std::max(across, down);
    return FrameFit{centre, std::clamp(scale, kMinFitScale, kMaxFitScale)};
}

double line_angle(const LineBox& box) {
    const auto [s, e] = line_ends(box);
    // The y difference is reversed because page y grows downward: a 10 by 10 Rising box gives 45
    // degrees, and with a Start head -135.
    return std::atan2(s.y - e.y, e.x - s.x) * kRadToDeg;
}

// For level and upright lines the other side of the box is only thickness and doesn't count; a
// diagonal of 3 by 4 mm gives 5.
double line_length(const LineBox& box) {
    switch (box.dir) {
        case LineDirection::Horizontal:
            return std::fabs(box.w);
        case LineDirection::Vertical:
            return std::fabs(box.h);
        case LineDirection::Falling:
        case LineDirection::Rising:
            return std::hypot(box.w, box.h);
    }
    return 0.0;
}

// A box can't say which of its two ways the line points, so the angle is split between `dir`,
// which holds the slope, and `head`, which holds the sense.
LineBox line_from_polar(double center_x, double center_y, double length, double angle,
                        ArrowHead head) {
    double len = std::isfinite(length) ? length : kDefaultLineLength;
    len = std::clamp(len, kMinLineLength, kMaxLineLength);
    const double a = std::isfinite(angle) ? angle * kDegToRad : 0.0;
    const double dx = len * std::cos(a);
    const double dy = -len * std::sin(a);
    LineBox box;
    bool forward = false;
    // A slight tilt is dropped: 10 mm at 1 degree strays 0.17 mm and becomes level, at 2 degrees
    // 0.35 mm and stays diagonal. As this test comes first, a line shorter than the limit is level
    // at every angle.
    if (std::fabs(dy) < kStraightLimit) {
        box.dir = LineDirection::Horizontal;
        box.w = std::fabs(dx);
        box.h = kLineBoxThickness;
        forward = dx >= 0.0;
    } else if (std::fabs(dx) < kStraightLimit) {
        box.dir = LineDirection::Vertical;
        box.w = kLineBoxThickness;
        box.h = std::fabs(dy);
        forward = dy >= 0.0;
    } else {
        box.w = std::fabs(dx);
        box.h = std::fabs(dy);
        // With y downward, steps of equal sign fall and opposite ones rise. Both 45 and 225
        // degrees give Rising, and only `forward` tells them apart.
        box.dir = (dx > 0.0) == (dy > 0.0) ? LineDirection::Falling : LineDirection::Rising;
        forward = dx > 0.0;
    }
    box.head = head;
    // None and Both look the same from either end and pass through; a single head moves to the end
    // the angle points to, whichever of the two was given.
    if (head == ArrowHead::End || head == ArrowHead::Start)
        box.head = forward ? ArrowHead::End : ArrowHead::Start;
    box.w = std::max(box.w, kMinLineSide);
    box.h = std::max(box.h, kMinLineSide);
    // The corner follows from the final sides, so raising a side to its minimum leaves the line
    // centred.
    box.x = center_x - box.w / 2.0;
    box.y = center_y - box.h / 2.0;
    return box;
}

}  // namespace layout

}  // namespace orvella::map
