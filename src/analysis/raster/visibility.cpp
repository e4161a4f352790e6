#include "analysis/raster/visibility.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/raster/pixels.hpp"
#include "analysis/rasterops/segments.hpp"

namespace orvella::analysis::rasterops {

namespace {

constexpr char kOutside[] = "the observer is outside the raster";
constexpr char kOnNodata[] = "the observer stands on no-data";
constexpr char kNoSize[] = "the raster's cells or the radius have no size";
constexpr char kTooMany[] = "the radius covers too many cells; use a smaller radius";

// The reach of a viewshed in cells along either axis, its window in cells and
// its estimated ray work in cell visits.
constexpr double kMaxReachCells = 100000.0;
constexpr std::uint64_t kMaxWindowCells = 25000000;
constexpr std::uint64_t kMaxCellVisits = 400000000;

// The angle of elevation (as a slope) from the eye at level `eye` to ground
// of height `z` at distance `d`, the ground lowered for the curvature.
double sight_angle(double z, double d, double eye) {
    return (z - d * d / EARTH_CURVATURE_DIVISOR - eye) / d;
}

// One viewshed: the observer's cell, the eye level and the band.
struct ViewshedFrame {
    const float* samples = nullptr;
    std::int64_t width = 0;
    std::int64_t col0 = 0;
    std::int64_t row0 = 0;
    double eye = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    double radius = 0.0;
    std::optional<float> nodata;
    // The largest magnitude of a valid elevation in the window: scales how
    // near an angle comparison may come to a tie before it is worked out in
    // full (`ray_sees`).
    double largest_height = 0.0;
    bool valid(float z) const { return valid_sample(z, nodata); }
    float at(std::int64_t col, std::int64_t row) const {
        return samples[static_cast<std::size_t>(col) +
                       static_cast<std::size_t>(row) * static_cast<std::size_t>(width)];
    }
};

// The ground's height where a ray crosses the line between two cells side by
// side across it, `near` and the next one out, `far`, r / steps of the way
// from the one to the other: their linear blend when both hold an elevation,
// the one that does when only one does, and not a number when neither does
// (a step the ray skips). At r = 0 the ray passes through `near` itself and
// `far` is not looked at.
double ground_between(const ViewshedFrame& f, float near, float far, std::int64_t r,
                      std::int64_t steps) {
    const bool near_valid = f.valid(near);
    const bool far_valid = r != 0 && f.valid(far);
    if (near_valid && far_valid) {
        const double w = static_cast<double>(r) / static_cast<double>(steps);
        return static_cast<double>(near) +
               (static_cast<double>(far) - static_cast<double>(near)) * w;
    }
    if (near_valid) return near;
    if (far_valid) return far;
    return std::numeric_limits<double>::quiet_NaN();
}

// Whether the cell `steps` steps away at (dc, dr) cells, distance d and
// target angle `target`, sees the eye, every ray point worked out as
// written. Step i (s = i / steps) moves i cells along the longer axis (the
// columns when the two are equal), where the ray crosses the middle of a
// whole column (or row) exactly; across it the ray lies i m / steps cells
// out (m the other axis' cell count), split exactly into q whole cells and
// r / steps of a cell, between the cells q and q + 1 out. The ground there
// is `ground_between` of the two, its angle from the eye taken at distance
// s d.
bool ray_sees_as_written(const ViewshedFrame& f, std::int64_t dc, std::int64_t dr,
                         std::int64_t steps, double d, double target) {
    const bool along_columns = (dc < 0 ? -dc : dc) >= (dr < 0 ? -dr : dr);
    const std::int64_t major = along_columns ? dc : dr;
    const std::int64_t minor = along_columns ? dr : dc;
    const std::int64_t sign_major = major < 0 ? -1 : 1;
    const std::int64_t sign_minor = minor < 0 ? -1 : 1;
    const std::int64_t m = minor < 0 ? -minor : minor;
    for (std::int64_t i = 1; i < steps; ++i) {
        const std::int64_t q = i * m / steps;
        const std::int64_t r = i * m % steps;
        const std::int64_t a = sign_major * i;
        const std::int64_t b = sign_minor * q;
        const std::int64_t col = f.col0 + (along_columns ? a : b);
        const std::int64_t row = f.row0 + (along_columns ? b : a);
        const float near = f.at(col, row);
        const float far = r == 0 ? near
                                 : f.at(col + (along_columns ? 0 : sign_minor),
                                        row + (along_columns ? sign_minor : 0));
        const double z = ground_between(f, near, far, r, steps);
        if (std::isnan(z)) continue;
        const double s = static_cast<double>(i) / static_cast<double>(steps);
        if (sight_angle(z, s * d, f.eye) > target) return false;
    }
    return true;
}

// One ray from the observer's cell to a target cell (dc, dr) cells away.
struct Ray {
    std::int64_t dc = 0, dr = 0;
    std::int64_t mc = 0, mr = 0;          // |dc|, |dr|
    std::int64_t sign_c = 1, sign_r = 1;  // their signs
    std::int64_t steps = 0;               // max(mc, mr)
    double d = 0.0;                       // the target's distance
    double step_length = 0.0;             // d / steps
    double target = 0.0;                  // the target's angle
    double margin = 0.0;                  // how near a tie is worked out as written
};

// The ray's points one by one: false at the first that rises above the
// target's angle.
bool cells_clear(const ViewshedFrame& f, const Ray& ray) {
    constexpr double kInverseDivisor = 1.0 / EARTH_CURVATURE_DIVISOR;
    const std::int64_t steps = ray.steps;
    // The walk starts next to the target and works back towards the
    // observer: the ground that hides a cell stands most often close in
    // front of it. Each step moves one cell along the longer axis (the
    // columns when the two are equal). Across it, step i lies i m / steps
    // cells out, q whole cells and r / steps of one: r is carried from step
    // to step (0 at the target itself), and whenever it wraps below 0 the
    // near cell moves one back (a mask, not a branch: the wraps follow no
    // pattern a predictor could learn). The far cell is the next one out; at
    // r = 0 the near cell stands in for it, so that nothing beyond the ray's
    // own cells is read.
    const bool along_columns = ray.mc >= ray.mr;
    const std::int64_t across = ray.sign_c;
    const std::int64_t down = ray.sign_r * f.width;
    const std::int64_t major = along_columns ? across : down;
    const std::int64_t minor = along_columns ? down : across;
    const std::int64_t m = along_columns ? ray.mr : ray.mc;
    std::int64_t r = 0;
    const float* cell = f.samples + (f.col0 + ray.dc) + (f.row0 + ray.dr) * f.width;
    // The sight line's height over step i, e + t (A + t / D) at t = i L, less
    // twice the margin, carried from step to step by its differences (a
    // drift far below the margin): ground below it cannot come within the
    // margin of the line, and only ground above it is looked at closely.
    const double length = ray.step_length;
    const double bend = length * length * kInverseDivisor;
    const double last = static_cast<double>(steps - 1);
    double line =
        f.eye + last * length * (ray.target + last * length * kInverseDivisor) - 2.0 * ray.margin;
    double rise = ray.target * length + (2.0 * last - 1.0) * bend;
    for (std::int64_t i = steps - 1; i >= 1; --i) {
        r -= m;
        const std::int64_t wrap = -static_cast<std::int64_t>(r < 0);
        r += steps & wrap;
        cell -= major + (minor & wrap);
        const float near = *cell;
        const float far = cell[minor & -static_cast<std::int64_t>(r != 0)];
        const double below = line;
        line -= rise;
        rise -= 2.0 * bend;
        // Both cells below the line (or not numbers): so is any blend of
        // them, whichever of them holds an elevation.
        if (!(static_cast<double>(near) >= below) && !(static_cast<double>(far) >= below))
            [[likely]]
            continue;
        const double z = ground_between(f, near, far, r, steps);
        // Not a number (no elevation on either side) fails this and hides
        // nothing.
        if (!(z >= below)) continue;
        const double t = static_cast<double>(i) * ray.step_length;
        const double above = (z - f.eye) - t * (ray.target + t * kInverseDivisor);
        if (above >= -ray.margin) {
            if (above > ray.margin) return false;
            const double s = static_cast<double>(i) / static_cast<double>(steps);
            if (sight_angle(z, s * ray.d, f.eye) > ray.target) return false;
        }
    }
    return true;
}

// Whether the cell `steps` steps away at (dc, dr) cells, distance d and
// target angle `target`, sees the eye: the same decision as
// `ray_sees_as_written`, walked faster, with the same ground heights (the
// same whole cells and remainders, counted on instead of divided out). An
// angle comparison a > A at distance t (t > 0) is the same as
// z - e - t^2 / D > A t, which needs no division; where the two sides come
// within far more than both forms' rounding errors of each other, the angle
// is worked out as written.
bool ray_sees(const ViewshedFrame& f, std::int64_t dc, std::int64_t dr, std::int64_t steps,
              double d, double target) {
    // Distances this far from the ordinary, or an angle that is not a number,
    // leave no room for the reordered comparison.
    if (!(d >= 1e-100 && d <= 1e100 && std::isfinite(target))) {
        return ray_sees_as_written(f, dc, dr, steps, d, target);
    }
    Ray ray;
    ray.dc = dc;
    ray.dr = dr;
    ray.mc = dc < 0 ? -dc : dc;
    ray.mr = dr < 0 ? -dr : dr;
    ray.sign_c = dc < 0 ? -1 : 1;
    ray.sign_r = dr < 0 ? -1 : 1;
    ray.steps = steps;
    ray.d = d;
    ray.step_length = d / static_cast<double>(steps);
    ray.target = target;
    ray.margin = 1e-8 * (f.largest_height + std::abs(f.eye) + d * d / EARTH_CURVATURE_DIVISOR +
                         std::abs(target) * d);
    return cells_clear(f, ray);
}

// One row of the window, columns [first, last], into `out` (that row of the
// result).
void viewshed_row(const ViewshedFrame& f, std::int64_t row, std::int64_t first, std::int64_t last,
                  float* out) {
    const std::int64_t dr = row - f.row0;
    const double along_y = f.cy * static_cast<double>(dr);
    for (std::int64_t col = first; col <= last; ++col) {
        const std::int64_t dc = col - f.col0;
        const double along_x = f.cx * static_cast<double>(dc);
        const double d = std::sqrt(along_x * along_x + along_y * along_y);
        if (d > f.radius) continue;
        const float z = f.at(col, row);
        if (!f.valid(z)) continue;
        if (d == 0.0) {
            out[col] = 1.0f;
            continue;
        }
        const std::int64_t steps = std::max(dc < 0 ? -dc : dc, dr < 0 ? -dr : dr);
        if (steps < 2) {
            out[col] = 1.0f;
            continue;
        }
        const double target = sight_angle(z, d, f.eye);
        out[col] = ray_sees(f, dc, dr, steps, d, target) ? 1.0f : 0.0f;
    }
}

}  // namespace

std::vector<ProfileSample> sample_line(const data::RasterGrid& raster, std::size_t band,
                                       std::span<const geom::Coord> line, std::size_t count) {
    std::vector<ProfileSample> out;
    if (line.empty()) return out;
    const std::size_t n = std::clamp<std::size_t>(count, 2, MAX_PROFILE_SAMPLES);
    const std::vector<double> lengths = segment_lengths(line);
    std::vector<double> ends(lengths.size());
    double total = 0.0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        total += lengths[i];
        ends[i] = total;
    }
    if (!(total > 0.0)) {
        out.push_back(
            {line[0].x, line[0].y, 0.0, sample_bilinear(raster, band, line[0].x, line[0].y)});
        return out;
    }
    out.reserve(n);
    std::size_t segment = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) * total / static_cast<double>(n - 1);
        // The first segment whose end is not below t; the distances grow, so
        // the search goes on from the last one found.
        while (segment + 1 < lengths.size() && ends[segment] < t) ++segment;
        const double start = segment == 0 ? 0.0 : ends[segment - 1];
        const double length = lengths[segment];
        const double f = length > 0.0 ? std::clamp((t - start) / length, 0.0, 1.0) : 0.0;
        const geom::Coord& a = line[segment];
        const geom::Coord& b = line[segment + 1];
        const double lon = a.x * (1.0 - f) + b.x * f;
        const double lat = a.y * (1.0 - f) + b.y * f;
        out.push_back({lon, lat, t, sample_bilinear(raster, band, lon, lat)});
    }
    return out;
}

std::optional<LineOfSight> line_of_sight(const data::RasterGrid& raster, std::size_t band,
                                         double observer_lon, double observer_lat,
                                         double target_lon, double target_lat,
                                         double observer_height, double target_height,
                                         std::size_t count) {
    const geom::Coord ends[2] = {{observer_lon, observer_lat}, {target_lon, target_lat}};
    const std::vector<ProfileSample> profile = sample_line(raster, band, ends, count);
    if (profile.empty() || !profile.front().value) return std::nullopt;
    const double eye = *profile.front().value + observer_height;
    LineOfSight out;
    out.samples.reserve(profile.size());
    double highest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < profile.size(); ++i) {
        const ProfileSample& p = profile[i];
        SightSample s;
        s.has_value = p.value.has_value();
        s.value = p.value.value_or(0.0);
        s.distance = p.distance;
        s.lon = p.lon;
        s.lat = p.lat;
        if (!s.has_value) {
            s.visible = false;
        } else if (p.distance <= 0.0) {
            s.visible = true;
        } else {
            const double raised = i + 1 == profile.size() ? target_height : 0.0;
            const double d = p.distance;
            const double angle = (s.value - d * d / EARTH_CURVATURE_DIVISOR + raised - eye) / d;
            s.visible = angle >= highest;
            if (!std::isnan(angle)) highest = std::max(highest, angle);
        }
        out.samples.push_back(s);
    }
    out.target_visible = out.samples.back().visible;
    return out;
}

base::Result<std::vector<float>> viewshed(const data::RasterGrid& raster, std::size_t band,
                                          double lon, double lat, double height, double radius,
                                          RowOptions options) {
    // An unplaced picture only carries a stand-in frame: no longitude or
    // latitude lies on it.
    if (!raster.georeferenced) return base::fail(kOutside);
    const auto point = raster.transform.from_lonlat(lon, lat);
    if (!point) return base::fail(kOutside);
    const data::GeoTransform& g = raster.georef;
    const double col = std::floor((point->x - g.x0) / g.dx);
    const double row = std::floor((point->y - g.y0) / g.dy);
    // Written so that NaN fails every comparison.
    if (!(col >= 0.0 && col < static_cast<double>(raster.width) && row >= 0.0 &&
          row < static_cast<double>(raster.height))) {
        return base::fail(kOutside);
    }
    ViewshedFrame f;
    f.width = raster.width;
    f.col0 = static_cast<std::int64_t>(col);
    f.row0 = static_cast<std::int64_t>(row);
    const data::RasterBand* elevation = raster.band(band);
    const std::size_t cells =
        static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height);
    if (elevation == nullptr || elevation->samples.size() < cells) return base::fail(kOnNodata);
    f.samples = elevation->samples.data();
    f.nodata = raster.nodata_f32();
    const float observer = f.at(f.col0, f.row0);
    if (!f.valid(observer)) return base::fail(kOnNodata);

    const auto [cx, cy] = raster.cell_size_m();
    if (!(std::isfinite(radius) && radius > 0.0 && cx > 0.0 && cy > 0.0)) {
        return base::fail(kNoSize);
    }
    const double reach_x = radius / cx;
    const double reach_y = radius / cy;
    if (!(reach_x <= kMaxReachCells && reach_y <= kMaxReachCells)) return base::fail(kTooMany);
    // The window the loop visits: the radius' reach, clipped to the raster.
    // Its cost is counted on that, not on the reach: with no radius given,
    // most of a diagonal's reach lies outside the raster and is never
    // visited. Each cell's ray takes up to the largest step count in the
    // window, half of it on average.
    const auto kx = static_cast<std::int64_t>(std::ceil(reach_x));
    const auto ky = static_cast<std::int64_t>(std::ceil(reach_y));
    const std::int64_t first_row = std::max<std::int64_t>(f.row0 - ky, 0);
    const std::int64_t last_row =
        std::min<std::int64_t>(f.row0 + ky, std::int64_t{raster.height} - 1);
    const std::int64_t first_col = std::max<std::int64_t>(f.col0 - kx, 0);
    const std::int64_t last_col =
        std::min<std::int64_t>(f.col0 + kx, std::int64_t{raster.width} - 1);
    const auto window_cols = static_cast<std::uint64_t>(last_col - first_col + 1);
    const auto window_rows = static_cast<std::uint64_t>(last_row - first_row + 1);
    const auto longest = static_cast<std::uint64_t>(
        std::max({f.col0 - first_col, last_col - f.col0, f.row0 - first_row, last_row - f.row0}));
    std::uint64_t window = 0, visits = 0;
    if (__builtin_mul_overflow(window_cols, window_rows, &window) || window > kMaxWindowCells ||
        __builtin_mul_overflow(window, longest / 2 + 1, &visits) || visits > kMaxCellVisits) {
        return base::fail(kTooMany);
    }

    f.eye = static_cast<double>(observer) + height;
    f.cx = cx;
    f.cy = cy;
    f.radius = radius;
    for (std::int64_t r = first_row; r <= last_row; ++r) {
        for (std::int64_t c = first_col; c <= last_col; ++c) {
            const float z = f.at(c, r);
            if (f.valid(z)) f.largest_height = std::max(f.largest_height, std::abs(double{z}));
        }
    }

    std::vector<float> out(cells, ANALYSIS_NODATA);
    const unsigned threads = threads_of(options);
    const auto rows = static_cast<std::size_t>(last_row - first_row + 1);
    for_each_index(rows, threads, 1, [&](std::size_t i) {
        const std::int64_t r = first_row + static_cast<std::int64_t>(i);
        viewshed_row(f, r, first_col, last_col,
                     out.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(f.width));
    });
    return out;
}

}  // namespace orvella::analysis::rasterops
