/*
 * Shows the earth as a unit sphere in perspective and moves the camera for that view.
 * GlobeView::make turns a Web Mercator camera and a window size into an orthonormal frame, a
 * rotation from it to the screen, a focal length and an outline ellipse. Projection, its inverse,
 * the horizon arc and the box test only read those values, so a changed camera needs a new view.
 * fit_extent_globe and pan_globe change the camera itself. Longitudes, latitudes, bearing and
 * pitch come in degrees, while the trigonometry runs in radians.
 */
#include "map/projection/globe.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "base/order.hpp"
#include "map/camera.hpp"

namespace orvella::map {

using globe::Vec3;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kToRad = 0.017453292519943295;
constexpr double kToDeg = 57.29577951308232;
constexpr double kR = kMercatorRadius;
constexpr double kEyeDistance = 5.0;              // radii from the target to the eye
// Keeps the cosine of the centre latitude above zero, at about 0.0175 or more.
constexpr double kMaxViewLat = 89.0;              // degrees
// Holds the tangents of the outline angles to about +-1000 when an edge of the globe nears a right
// angle to the view direction.
constexpr double kTanLimit = 1.5697963267948967;  // pi/2 - 0.001
constexpr double kHorizonStep = 0.05;             // radians
constexpr std::size_t kMaxHorizonSteps = 128;
constexpr std::size_t kMaxArcSteps = 360;
// The outline radius factor at distance 6: sqrt(5/7).
constexpr double kOutlineFactor = 0.8451542547285166;
// Share of the shorter window side given to the outline's radius, so the globe's diameter fills 88
// percent of it.
constexpr double kFitShare = 0.44;

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
Vec3 operator*(double k, Vec3 a) {
    return a * k;
}
Vec3 operator/(Vec3 a, double k) {
    return {a.x / k, a.y / k, a.z / k};
}
double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(Vec3 a) {
    return std::sqrt(dot(a, a));
}

// Larger of two numbers; a NaN on one side yields the other.
double max_num(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}
double min_num(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}
// Ground metres of one pixel at the (clamped) centre latitude; never below
// 1e-9, also for a resolution that is not a number.
double pixel_ground(double res, double lat_rad) {
    return max_num(res * max_num(std::cos(lat_rad), 1e-6), 1e-9);
}

// Clamp that lets NaN through.
double clamp_nan(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Bearing in (-180, 180]; a non-finite bearing counts as 0.
double reduce_bearing(double b) {
    if (!std::isfinite(b)) return 0.0;
    // fmod keeps the sign, so negatives are lifted first: -190 becomes 170, 270 becomes -90 and
    // -180 becomes 180.
    double r = std::fmod(b, 360.0);
    if (r < 0.0) r += 360.0;
    if (r > 180.0) r -= 360.0;
    return r;
}

// Pitch capped at 85 when finite and at least 1e-6, else 0.
double limit_pitch(double p) {
    // Tiny pitches become exactly 0, which is what lets GlobeView::make test for the straight-down
    // case with ==.
    if (std::isfinite(p) && p >= 1e-6) return std::min(p, kMaxPitch);
    return 0.0;
}

// The centre latitude (degrees, unclamped) of a Web Mercator y.
double mercator_lat_deg(double y) {
    return (2.0 * std::atan(std::exp(y / kR)) - kPi / 2.0) * kToDeg;
}

// Sets the camera centre from longitude/latitude degrees through spherical Web
// Mercator; a centre that cannot be converted becomes NaN, which the
// normalisation turns into the origin.
void set_centre_lonlat(Camera& cam, double lon, double lat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto m = mercator_forward(lon, clamp_nan(lat, -kMercatorMaxLat, kMercatorMaxLat));
    cam.center = m ? std::array<double, 2>{m->x, m->y} : std::array<double, 2>{nan, nan};
}

}  // namespace

namespace globe {

// The x axis meets the sphere at longitude 0 on the equator, y at longitude 90 and z at the north
// pole.
Vec3 sphere_point(double lon_deg, double lat_deg) {
    const double l = lon_deg * kToRad;
    const double p = lat_deg * kToRad;
    return {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
}

// Gives the points after a, up to and including b, so that arcs can be chained without repeats.
// The chord is divided evenly and each point pushed out to the sphere, so steps are wider in angle
// near the middle of a long arc.
std::vector<Vec3> arc_points(Vec3 a, Vec3 b, double step) {
    const double theta = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
    if (theta <= step || !std::isfinite(theta)) return {b};
    auto n = base::saturating_cast<std::size_t>(std::ceil(theta / step));
    n = std::clamp<std::size_t>(n, 1, kMaxArcSteps);
    std::vector<Vec3> out;
    out.reserve(n);
    const Vec3 d = b - a;
    for (std::size_t i = 1; i <= n; ++i) {
        Vec3 p = a + d * (static_cast<double>(i) / static_cast<double>(n));
        const double sq = dot(p, p);
        const double len = std::sqrt(sq);
        // For opposite points the middle of the chord is the sphere's centre, which has no
        // direction; it is left alone instead of dividing by zero.
        if (sq > 0.0 && std::isfinite(len)) p = p / len;
        out.push_back(p);
    }
    return out;
}

}  // namespace globe

GlobeView GlobeView::make(const Camera& camera, double width, double height) {
    GlobeView v;
    // Centre, bearing and pitch.
    const double lam = camera.center[0] / kR;
    double phi = 2.0 * std::atan(std::exp(camera.center[1] / kR)) - kPi / 2.0;
    phi = clamp_nan(phi, -kMaxViewLat * kToRad, kMaxViewLat * kToRad);
    const double beta = reduce_bearing(camera.bearing) * kToRad;
    const double theta = limit_pitch(camera.pitch) * kToRad;

    // Local frame at the centre, turned by the bearing.
    const Vec3 up{std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
    const Vec3 east{-std::sin(lam), std::cos(lam), 0.0};
    const Vec3 north{-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam), std::cos(phi)};
    // With bearing 90 this gives east_b = -north and north_b = east, so east is at the top of the
    // screen.
    const Vec3 east_b = east * std::cos(beta) - north * std::sin(beta);
    const Vec3 north_b = north * std::cos(beta) + east * std::sin(beta);

    // The eye, always five radii from the target.
    const Vec3 eye =
        (1.0 + kEyeDistance * std::cos(theta)) * up - kEyeDistance * std::sin(theta) * north_b;
    // Equals sqrt(26 + 10 cos(theta)): 6 looking straight down and about 5.18 at a pitch of 85. It
    // stays above 1, which the horizon formulas with 1 / u need.
    const double u = length(eye);
    v.distance = u;
    v.axis = eye / u;
    v.target = up;
    v.right = east_b;
    // The eye has no component along east_b, so axis and right are perpendicular and this
    // completes a right-handed frame of unit vectors.
    v.up_axis = cross(v.axis, v.right);

    // Screen directions. Looking straight down, the cross products with the
    // up vector degenerate, so that frame is set directly.
    Vec3 fwd, scr_up;
    if (theta == 0.0) {
        fwd = up * -1.0;
        scr_up = north_b;
    } else {
        // The target is five radii from the eye, so the division yields a unit vector.
        fwd = (up - eye) / kEyeDistance;
        scr_up = cross(east_b, fwd);
    }
    // Each row holds one screen direction expressed in the (right, up_axis, axis) frame. The
    // screen_right, screen_up and forward methods undo this.
    const Vec3 rows[3] = {east_b, scr_up, fwd};
    for (int i = 0; i < 3; ++i) {
        v.rotation[i][0] = dot(rows[i], v.right);
        v.rotation[i][1] = dot(rows[i], v.up_axis);
        v.rotation[i][2] = dot(rows[i], v.axis);
    }

    const double r = pixel_ground(camera.res, phi);
    // At the target's depth of five radii, focal / 5 equals scale, so one globe radius there spans
    // scale pixels.
    v.focal = kEyeDistance * kR / r;
    v.scale = kR / r;
    v.center_x = width / 2.0;
    v.center_y = height / 2.0;

    // The outline ellipse.
    const double f = v.focal;
    // Half the angle the sphere fills as seen from the eye, about 9.6 degrees at distance 6.
    const double alpha = std::asin(std::clamp(1.0 / u, -1.0, 1.0));
    const Vec3 to_centre = eye * -1.0;
    const double y0 = dot(to_centre, scr_up);
    const double z0 = dot(to_centre, fwd);
    // Angle of the sphere's centre above the view direction, 0 when looking straight down. The
    // outline's two vertical extremes lie alpha to either side of it.
    const double w = std::atan2(y0, z0);
    const double t_lo = std::tan(std::clamp(w - alpha, -kTanLimit, kTanLimit));
    const double t_hi = std::tan(std::clamp(w + alpha, -kTanLimit, kTanLimit));
    v.disc_center_y = height / 2.0 - f * (t_lo + t_hi) / 2.0;
    v.disc_radius_y = f * (t_hi - t_lo) / 2.0;
    if (theta == 0.0) {
        v.disc_radius_x = std::sqrt((u - 1.0) / (u + 1.0)) * v.scale;
    } else {
        // The rim is seen along a cone round -axis whose half angle has cosine s and sine 1 / u.
        // The loop samples it in one-degree steps and keeps the widest sideways reach. Half a turn
        // is enough, since the other half mirrors it left to right.
        const double s = std::sqrt(1.0 - 1.0 / (u * u));
        Vec3 e1 = scr_up - v.axis * dot(scr_up, v.axis);
        e1 = e1 / length(e1);
        const Vec3 e2 = cross(v.axis, e1);
        double best = 0.0;
        for (int deg = 0; deg <= 180; ++deg) {
            const double a = static_cast<double>(deg) * kToRad;
            const Vec3 d = v.axis * -s + (e1 * std::cos(a) + e2 * std::sin(a)) / u;
            const double x = dot(d, east_b);
            const double z = dot(d, fwd);
            const double ext = z > 1e-9 ? std::abs(f * x / z) : 0.0;
            best = max_num(best, ext);
        }
        v.disc_radius_x = best;
    }
    return v;
}

Vec3 GlobeView::eye() const {
    return axis * distance;
}

Vec3 GlobeView::screen_right() const {
    return right * rotation[0][0] + up_axis * rotation[0][1] + axis * rotation[0][2];
}
Vec3 GlobeView::screen_up() const {
    return right * rotation[1][0] + up_axis * rotation[1][1] + axis * rotation[1][2];
}
Vec3 GlobeView::forward() const {
    return right * rotation[2][0] + up_axis * rotation[2][1] + axis * rotation[2][2];
}

std::optional<geom::Coord> GlobeView::project(double lon, double lat) const {
    if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
    const Vec3 p = globe::sphere_point(lon, lat);
    // A sight line touches the sphere where this dot product equals 1 / distance, so points on the
    // rim or behind it give nothing. At distance 6 the visible cap reaches about 80.4 degrees from
    // the axis.
    if (!(dot(p, axis) > 1.0 / distance)) return std::nullopt;
    const Vec3 rel = p - eye();
    const double fr[3] = {dot(rel, right), dot(rel, up_axis), dot(rel, axis)};
    double vc[3];
    for (int i = 0; i < 3; ++i)
        vc[i] = rotation[i][0] * fr[0] + rotation[i][1] * fr[1] + rotation[i][2] * fr[2];
    const double z = std::max(vc[2], 1e-9);
    // Screen y grows downwards, hence the minus; unproject flips it back.
    return geom::Coord{center_x + focal * vc[0] / z, center_y - focal * vc[1] / z};
}

std::optional<geom::Coord> GlobeView::unproject(double sx, double sy) const {
    const Vec3 c = eye();
    // The direction is not a unit vector, so the quadratic below keeps its squared length qa.
    const Vec3 d = screen_right() * ((sx - center_x) / focal) +
                   screen_up() * ((center_y - sy) / focal) + forward();
    const double qa = dot(d, d);
    const double qb = 2.0 * dot(c, d);
    const double qc = dot(c, c) - 1.0;
    const double disc = qb * qb - 4.0 * qa * qc;
    // A negative discriminant means the ray passes beside the globe.
    if (!std::isfinite(disc) || disc < 0.0) return std::nullopt;
    // The smaller root is the near side of the sphere; the larger one would give the hidden far
    // side.
    const double t = (-qb - std::sqrt(disc)) / (2.0 * qa);
    if (!(t > 0.0)) return std::nullopt;
    const Vec3 hit = c + d * t;
    const double lon = std::atan2(hit.y, hit.x) * kToDeg;
    const double lat = std::asin(std::clamp(hit.z, -1.0, 1.0)) * kToDeg;
    if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
    return geom::Coord{lon, lat};
}

// The ends are positions in the (right, up_axis) plane, of which only the direction counts. The
// points returned lie strictly between them and are in the view's frame, not the earth's, with the
// third number along axis.
std::vector<Vec3> GlobeView::horizon_arc(double ax, double ay, double bx, double by) const {
    const double a = std::atan2(ay, ax);
    const double b = std::atan2(by, bx);
    double d = b - a;
    // Takes the short way round: from 170 to -170 degrees the difference -340 becomes 20.
    if (d > kPi) d -= 2.0 * kPi;
    if (d < -kPi) d += 2.0 * kPi;
    auto n = base::saturating_cast<std::size_t>(std::ceil(std::abs(d) / kHorizonStep));
    n = std::clamp<std::size_t>(n, 1, kMaxHorizonSteps);
    // Radius of the rim circle; together with its height 1 / distance along the axis it puts every
    // point on the unit sphere.
    const double s = std::sqrt(1.0 - 1.0 / (distance * distance));
    std::vector<Vec3> out;
    out.reserve(n - 1);
    for (std::size_t i = 1; i < n; ++i) {
        const double ang = a + static_cast<double>(i) * d / static_cast<double>(n);
        out.push_back({std::cos(ang) * s, std::sin(ang) * s, 1.0 / distance});
    }
    return out;
}

bool GlobeView::box_visible(double west, double south, double east, double north) const {
    // The negated test also turns away a longitude that is not a number.
    if (!(west <= east)) return false;
    if (north < south) return false;
    // Boxes this large count as visible without further test, as the probes below suit smaller
    // boxes.
    if (east - west > 180.0 || north - south > 90.0) return true;
    const double mid_lon = (west + east) / 2.0;
    const double mid_lat = (south + north) / 2.0;
    const Vec3 m = globe::sphere_point(mid_lon, mid_lat);
    const Vec3 probes[6] = {
        globe::sphere_point(west, south),   globe::sphere_point(west, north),
        globe::sphere_point(east, south),   globe::sphere_point(east, north),
        globe::sphere_point(west, mid_lat), globe::sphere_point(east, mid_lat),
    };
    double rho = 0.0;
    // Radius of a cap round the box's middle, taken from the farthest corner or side midpoint.
    for (const Vec3& q : probes) rho = max_num(rho, std::acos(clamp_nan(dot(m, q), -1.0, 1.0)));
    // The box counts as hidden when its middle is farther from the axis than the horizon angle
    // plus that radius, with 0.02 radians of slack.
    const double t = std::acos(1.0 / distance) + rho + 0.02;
    if (t >= kPi) return true;
    return !(std::acos(clamp_nan(dot(m, axis), -1.0, 1.0)) > t);
}

void fit_extent_globe(Camera& camera, const geom::Extent& e, double width, double height) {
    // Bounds that are inverted or not a number, or a window of one pixel or less, leave the camera
    // untouched.
    if (!(e.min_x <= e.max_x && e.min_y <= e.max_y && width > 1.0 && height > 1.0)) return;
    // Smaller extents use the flat map's fit; beyond this size the whole globe is shown instead,
    // centred on the extent.
    if (e.max_x - e.min_x <= 100.0 && e.max_y - e.min_y <= 70.0) {
        camera.fit_lon_lat_extent(e, width, height);
        return;
    }
    const double lon = (e.min_x + e.max_x) / 2.0;
    const double lat = std::clamp((e.min_y + e.max_y) / 2.0, -60.0, 60.0);
    set_centre_lonlat(camera, lon, lat);
    const double side = min_num(width, height);
    // Works back from the outline looking straight down: a shorter side of 1000 pixels gives a
    // radius of 440 and a scale of about 520.6 pixels per globe radius. Dividing by the cosine
    // turns ground metres into Mercator resolution, the reverse of pixel_ground.
    camera.res = kR / (side * kFitShare / kOutlineFactor) / std::max(std::cos(lat * kToRad), 0.05);
    camera.bearing = reduce_bearing(camera.bearing);
    camera.pitch = limit_pitch(camera.pitch);
    camera.normalize();
}

void pan_globe(Camera& camera, double dx, double dy, double width, double height) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const double k = GlobeView::make(camera, width, height).scale;
    const double lon = camera.center[0] / kR * kToDeg;
    const double lat = mercator_lat_deg(camera.center[1]);
    const double c = std::cos(clamp_nan(lat, -kMaxViewLat, kMaxViewLat) * kToRad);

    const double beta = reduce_bearing(camera.bearing) * kToRad;
    const double pitch = camera.pitch;
    // Tilting foreshortens vertical movement, so dy is divided by the pitch's cosine; at 60
    // degrees it counts double.
    const double g = (std::isfinite(pitch) && pitch >= 1e-6)
                         ? std::max(std::cos(std::min(pitch, kMaxPitch) * kToRad), 0.05)
                         : 1.0;
    // Pixels over scale are radians on the globe. Meridians close up towards the poles, so
    // longitude is divided by the cosine of the latitude, with a floor of 0.2 to limit the spin
    // there.
    const double dlon =
        (dx * std::cos(beta) - (dy / g) * std::sin(beta)) / k * kToDeg / max_num(c, 0.2);
    const double dlat = ((dy / g) * std::cos(beta) + dx * std::sin(beta)) / k * kToDeg;

    // Subtracting makes the ground follow the pointer: a drag to the right moves the centre west
    // at bearing 0. The result lies in -180..180; a value of 190 gives 730, then 10, then -170.
    double new_lon = std::fmod(lon - dlon + 540.0, 360.0);
    if (new_lon < 0.0) new_lon += 360.0;
    new_lon -= 180.0;
    const double new_lat = clamp_nan(lat + dlat, -85.0, 85.0);

    const double c_new = std::cos(new_lat * kToRad);
    // The globe's size depends on res times the cosine of the latitude, so res changes inversely
    // to keep it steady. Panning from the equator to 60 degrees doubles res.
    if (c > 0.0 && c_new > 0.0) camera.res *= c / c_new;

    set_centre_lonlat(camera, new_lon, new_lat);
    camera.bearing = reduce_bearing(camera.bearing);
    camera.pitch = limit_pitch(camera.pitch);
    camera.normalize();
}

}  // namespace orvella::map
