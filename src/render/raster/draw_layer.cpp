/*
 * Draws a georeferenced raster into a pixmap by walking the output pixels and looking up the
 * raster cell behind each one. draw_layer finds the part of the frame the raster can cover, fills
 * a RasterSampler that the workers share, and lays out a coarse grid of exact positions from
 * view_to_raster. sample_rows then writes band values, hill shade and alpha into flat buffers, and
 * color_rows turns those into premultiplied words. Sampling must finish before colouring starts,
 * because dynamic range adjustment takes its statistics from the complete values. Compositing
 * comes last, so an early return leaves the target untouched.
 */
#include "render/raster/draw_layer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>

#include "data/crs/crs.hpp"
#include "data/raster.hpp"
#include "map/camera.hpp"
#include "map/projection/globe.hpp"
#include "map/projection/projection.hpp"
#include "map/style/raster_stats.hpp"
#include "map/style/raster_style.hpp"
#include "render/draw/painter.hpp"

namespace orvella::render::raster {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Control points are exact every this many grid pixels; pixels between are interpolated.
constexpr std::uint32_t kControlStep = 8;
// Targets up to this many pixels are drawn on the calling thread.
constexpr std::uint64_t kSingleThreadPixels = 65'535;
constexpr unsigned kMaxWorkers = 8;
// Marks a band value that is absent: the sample buffer starts out filled with it, and sample_band
// returns it when no valid cell is found.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Worker chunks

// Runs body(k) for every chunk k: on the calling thread with one worker,
// otherwise one thread per chunk. A thread the system refuses to start runs
// its chunk here instead. Every chunk ends before this returns; the error of
// the lowest failing chunk is raised afterwards, so the outcome does not
// depend on timing.
template <class Body>
void run_chunks(std::size_t chunks, unsigned workers, const Body& body) {
    // One slot per chunk, so workers can store their errors without a lock.
    std::vector<std::exception_ptr> errors(chunks);
    // Catches everything, because an exception that escaped a thread's function would end the
    // process.
    auto guarded = [&](std::size_t k) {
        try {
            body(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    if (workers < 2 || chunks < 2) {
        for (std::size_t k = 0; k < chunks; ++k) guarded(k);
    } else {
        std::vector<std::jthread> threads;
        // With the room reserved, emplace_back never has to move running threads, and a throw in
        // the loop below means that the thread was not created. Its chunk has then not run yet, so
        // running it in the handler cannot do the work twice.
        threads.reserve(chunks);
        for (std::size_t k = 0; k < chunks; ++k) {
            try {
                // k is copied because the loop changes it while the threads run; guarded may be
                // held by reference because the threads are joined before it goes out of scope.
                threads.emplace_back([&guarded, k] { guarded(k); });
            } catch (...) {
                // No thread for this chunk: its share runs here.
                guarded(k);
            }
        }
        // The join must come before the errors are read: it is what makes the workers' writes
        // visible here.
        for (auto& t : threads) t.join();
    }
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

// Small targets stay on one thread, where starting workers would cost more than it gains: 256 ×
// 255 = 65,280 pixels use one, 256 × 256 = 65,536 may use more. hardware_concurrency returns 0
// when the count is unknown, which also means one.
unsigned worker_count(const Pixmap& target) {
    if (std::uint64_t{target.width()} * target.height() <= kSingleThreadPixels) return 1;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min(n, kMaxWorkers);
}

// ---------------------------------------------------------------------------
// Geography

struct LonLatBounds {
    double west = 0, south = 0, east = 0, north = 0;
};

// The longitude/latitude box of the raster: its cell extent sampled on a
// 17 × 17 grid (edges included) through the raster's system.
std::optional<LonLatBounds> raster_lonlat_bounds(const data::RasterGrid& raster,
                                                 const data::CrsTransform& transform) {
    const auto& g = raster.georef;
    const double w = static_cast<double>(raster.width);
    const double h = static_cast<double>(raster.height);
    geom::Extent box;
    // The inside and the edges are sampled, not just the corners, because straight edges in a
    // projected system can curve in longitude and latitude and reach their extreme between
    // corners.
    constexpr int n = 16;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const double x = g.x0 + w * g.dx * i / n;
            const double y = g.y0 + h * g.dy * j / n;
            // A point the system cannot convert is skipped, so a raster that lies partly outside
            // its valid area still gets a box from the rest.
            const auto ll = transform.to_lonlat(x, y);
            if (ll && std::isfinite(ll->x) && std::isfinite(ll->y)) box.include(*ll);
        }
    }
    if (box.is_empty()) return std::nullopt;
    return LonLatBounds{box.min_x, box.min_y, box.max_x, box.max_y};
}

// The EPSG code a raster's system goes by when a map projection text names one.
std::uint16_t raster_epsg(const data::Crs& crs) {
    switch (crs.kind()) {
        case data::CrsKind::LonLat:
            return 4326;
        case data::CrsKind::WebMercator:
            return 3857;
        case data::CrsKind::Epsg:
            return crs.epsg_code();
        default:
            return 0;
    }
}

// The code of a projection text "EPSG:<code>" (an optional '+' before the digits).
std::optional<std::uint16_t> projection_epsg(std::string_view text) {
    // substr clips to the text's length, so a text shorter than the prefix simply fails the
    // comparison.
    constexpr std::string_view prefix = "EPSG:";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    text.remove_prefix(prefix.size());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint16_t code = 0;
    // from_chars takes no '+' itself, hence the removal above. A code over 65,535 comes back as an
    // error, and the end check turns away trailing characters such as "4326x".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return code;
}

// Turns coordinates in the raster's system into fractional column and row, counted from the outer
// corner of the first cell. With x0 = 100 and dx = 10, x = 125 gives 2.5, the middle of the third
// column. The signed dx and dy handle rows that run either way, and a zero cell size gives a
// non-finite result and so no point.
ControlPoint to_pixels(const data::RasterGrid& raster, double x, double y) {
    const double c = (x - raster.georef.x0) / raster.georef.dx;
    const double r = (y - raster.georef.y0) / raster.georef.dy;
    if (!std::isfinite(c) || !std::isfinite(r)) return std::nullopt;
    return std::array<double, 2>{c, r};
}

ControlPoint lonlat_to_pixels(const data::RasterGrid& raster, const data::CrsTransform& transform,
                              double lon, double lat) {
    const auto p = transform.from_lonlat(lon, lat);
    if (!p) return std::nullopt;
    return to_pixels(raster, p->x, p->y);
}

// The on-screen box of the raster in logical view pixels (min x, min y, max
// x, max y); nothing when it does not reach the frame.
std::optional<std::array<double, 4>> screen_box(const LonLatBounds& ll, const RenderView& view,
                                                const ViewProjection& projection) {
    if (const map::GlobeView* globe = projection.globe) {
        const auto centre = map::mercator_inverse(view.center_x, view.center_y);
        // Needed because the disc's outline, not the raster's, may bound what is seen when the
        // raster surrounds the view centre.
        if (centre && ll.west <= centre->x && centre->x <= ll.east && ll.south <= centre->y &&
            centre->y <= ll.north) {
            // The view looks at the raster: the whole disc may show it.
            return std::array<double, 4>{globe->center_x - globe->disc_radius_x,
                                         globe->disc_center_y - globe->disc_radius_y,
                                         globe->center_x + globe->disc_radius_x,
                                         globe->disc_center_y + globe->disc_radius_y};
        }
        const double lon_span = ll.east - ll.west;
        const double lat_span = std::max(0.0, ll.north - ll.south);
        geom::Extent box;
        // Otherwise the box is built from a 25 × 25 lattice of points across the raster, leaving
        // out those the globe does not project.
        const int n = lon_span < 0 ? 0 : 24;
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                const double lon = ll.west + lon_span * i / 24.0;
                const double lat = ll.south + lat_span * j / 24.0;
                const auto p = globe->project(lon, lat);
                if (p && std::isfinite(p->x) && std::isfinite(p->y)) box.include(*p);
            }
        }
        if (box.is_empty()) return std::nullopt;
        // The true outline can bulge past the lattice points, so the box grows by about one
        // lattice step, at least 2 pixels: a box 480 wide and 240 high grows by 20 on each side.
        const double grow =
            std::max(2.0, std::max(box.max_x - box.min_x, box.max_y - box.min_y) / 24.0);
        return std::array<double, 4>{box.min_x - grow, box.min_y - grow, box.max_x + grow,
                                     box.max_y + grow};
    }
    // Two opposite corners bound the raster only in a north-up flat view. A
    // turned or pitched view (a pitched map drawn through the flat frame)
    // samples the whole frame; pixels off the raster stay clear.
    const CameraModel camera = CameraModel::of(view);
    if (camera.pitched() || (std::isfinite(view.bearing) && view.bearing != 0)) {
        return std::array<double, 4>{0, 0, view.width, view.height};
    }
    std::array<double, 4> projected;
    if (!projection.projection) {
        if (!(ll.west <= ll.east && ll.south <= ll.north)) return std::nullopt;
        const auto lo = map::mercator_forward(ll.west, ll.south);
        const auto hi = map::mercator_forward(ll.east, ll.north);
        if (!lo || !hi) return std::nullopt;
        projected = {lo->x, lo->y, hi->x, hi->y};
    } else {
        const geom::Extent e = map::Projection::project_extent(
            projection.projection, geom::Extent{ll.west, ll.south, ll.east, ll.north});
        if (e.max_x < e.min_x || e.max_y < e.min_y || e.is_empty()) return std::nullopt;
        projected = {e.min_x, e.min_y, e.max_x, e.max_y};
    }
    // Screen y runs down while map y runs up, so the first corner pairs the smallest x with the
    // largest y. The fmin and fmax below order the corners again and ignore a NaN if the other
    // value is a number.
    const auto a = view.map_to_view(projected[0], projected[3]);
    const auto b = view.map_to_view(projected[2], projected[1]);
    return std::array<double, 4>{std::fmin(a[0], b[0]), std::fmin(a[1], b[1]),
                                 std::fmax(a[0], b[0]), std::fmax(a[1], b[1])};
}

// ---------------------------------------------------------------------------
// Sampling

// A band value that counts: within the band, finite, not no-data, not masked.
std::optional<float> valid_sample(const RasterSampler& s, std::span<const float> band,
                                  std::size_t index) {
    if (index >= band.size()) return std::nullopt;
    const float v = band[index];
    // This also covers a no-data value of NaN, which the equality test on the next line could
    // never match.
    if (!std::isfinite(v)) return std::nullopt;
    if (s.nodata && v == *s.nodata) return std::nullopt;
    if (s.style->mask.hides(v)) return std::nullopt;
    return v;
}

// Reads one band at the fractional position (c, r), whose cell is (sx, sy); the caller has already
// checked that this cell lies inside the raster. Blends four cells when bilinear sampling is on
// and they are all valid, otherwise takes the cell itself, and gives NaN if that is invalid too.
float sample_band(const RasterSampler& s, std::span<const float> band, double c, double r,
                  std::uint32_t sx, std::uint32_t sy) {
    const std::uint32_t w = s.raster->width;
    const std::uint32_t h = s.raster->height;
    const std::size_t nearest = std::size_t{sy} * w + sx;
    if (s.bilinear) {
        // Cell values sit at cell centres, half a cell in from the corner. For c = 2.75, fx is
        // 2.25, so columns 2 and 3 are mixed with weights 0.75 and 0.25.
        const double fx = c - 0.5;
        const double fy = r - 0.5;
        const double xf = std::floor(fx);
        const double yf = std::floor(fy);
        const float wx = static_cast<float>(fx - xf);
        const float wy = static_cast<float>(fy - yf);
        // Within half a cell of the raster's border a neighbour is lacking and the nearest cell is
        // used: with w = 100, c = 99.7 gives xf = 99, and xf + 1 < 100 fails.
        if (xf >= 0 && yf >= 0 && xf + 1 < w && yf + 1 < h) {
            const std::size_t x = static_cast<std::size_t>(xf);
            const std::size_t y = static_cast<std::size_t>(yf);
            const auto s00 = valid_sample(s, band, y * w + x);
            const auto s10 = valid_sample(s, band, y * w + x + 1);
            const auto s01 = valid_sample(s, band, (y + 1) * w + x);
            const auto s11 = valid_sample(s, band, (y + 1) * w + x + 1);
            // One invalid neighbour rules out the blend, so no-data and masked values never leak
            // into a result.
            if (s00 && s10 && s01 && s11) {
                const float top = *s00 + (*s10 - *s00) * wx;
                const float bottom = *s01 + (*s11 - *s01) * wx;
                return top + (bottom - top) * wy;
            }
        }
    }
    return valid_sample(s, band, nearest).value_or(kNaN);
}

// Shades one cell from the slope of its 3 × 3 neighbourhood in the first drawn band, returning 0
// for unlit up to 255 for facing the light. It works on whole cells, so output pixels in the same
// cell get the same shade even when the values are blended.
std::uint8_t hillshade(const RasterSampler& s, std::uint32_t sx, std::uint32_t sy) {
    const std::span<const float> band =
        s.band_slices.empty() || !s.band_slices[0] ? std::span<const float>{} : *s.band_slices[0];
    const std::int64_t w = s.raster->width;
    const std::int64_t h = s.raster->height;
    // A missing centre counts as height 0. Neighbours that are missing or off the raster take the
    // centre's height, so a border does not look like a cliff.
    const double z5 = valid_sample(s, band, std::size_t{sy} * s.raster->width + sx).value_or(0.0f);
    double z[9];
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t x = std::int64_t{sx} + dx;
            const std::int64_t y = std::int64_t{sy} + dy;
            double v = z5;
            if (x >= 0 && y >= 0 && x < w && y < h) {
                if (auto got = valid_sample(s, band, static_cast<std::size_t>(y * w + x))) v = *got;
            }
            z[(dy + 1) * 3 + (dx + 1)] = v;
        }
    }
    const double cx = std::max(s.cell_m[0], 1e-9);
    const double cy = std::max(s.cell_m[1], 1e-9);
    // z[0..8] are the neighbours z1..z9, upper left first.
    const double p = ((z[2] + 2 * z[5] + z[8]) - (z[0] + 2 * z[3] + z[6])) / (8 * cx);
    const double q = ((z[6] + 2 * z[7] + z[8]) - (z[0] + 2 * z[1] + z[2])) / (8 * cy);
    const double slope = std::atan(s.z_factor * std::sqrt(p * p + q * q));
    // The downhill direction, counter-clockwise from the direction of rising columns. q grows down
    // the rows, so ground rising to the right gives 180°, facing left. Flat ground has no
    // direction and takes 0, which the sine of a zero slope cancels below.
    const double aspect = (p != 0 || q != 0) ? std::atan2(q, -p) : 0.0;
    const double zenith = (90.0 - std::clamp(s.altitude, 0.0, 90.0)) * kDeg;
    // The azimuth is clockwise from up and is turned into the same counter-clockwise measure as
    // the aspect: 315 becomes 135, upper left in both.
    double az = std::fmod(450.0 - s.azimuth, 360.0);
    if (az < 0) az += 360.0;
    az *= kDeg;
    // The cosine of the angle between the surface and the light. Flat ground under a light 45°
    // high gives 0.7071, stored as 180; slopes turned away go negative and are cut to 0.
    const double lit = std::cos(zenith) * std::cos(slope) +
                       std::sin(zenith) * std::sin(slope) * std::cos(az - aspect);
    const double v = std::round(255.0 * std::max(0.0, lit));
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------

ControlPoint view_to_raster(const data::RasterGrid& raster, const data::CrsTransform& transform,
                            const RenderView& view, const ViewProjection& projection, double scale,
                            double gx, double gy) {
    // Takes a position in sampling-grid pixels back to logical view pixels, then to the map, then
    // to the raster. At pixel ratio 2, gx = 300 with scale 1 and gx = 150 with scale 2 both mean x
    // = 150. A step that fails gives no point, which sample_rows leaves clear.
    const double j = view.pixel_ratio / scale;
    const double x = gx / j;
    const double y = gy / j;
    if (const map::GlobeView* globe = projection.globe) {
        const auto ll = globe->unproject(x, y);
        if (!ll) return std::nullopt;
        return lonlat_to_pixels(raster, transform, ll->x, ll->y);
    }
    const auto map_point = CameraModel::of(view).screen_to_map(x, y);
    const double mx = map_point[0];
    const double my = map_point[1];
    if (!projection.projection) {
        // Without a projection the map point is already in Web Mercator, so a raster in that
        // system needs no detour through longitude and latitude.
        if (raster.crs.kind() == data::CrsKind::WebMercator) return to_pixels(raster, mx, my);
        const auto ll = map::mercator_inverse(mx, my);
        if (!ll) return std::nullopt;
        return lonlat_to_pixels(raster, transform, ll->x, ll->y);
    }
    // A map drawn in the raster's own system takes the point as it is. A
    // custom system has no code, so it never matches.
    const std::uint16_t own = raster_epsg(raster.crs);
    // The zero test matters because "EPSG:0" parses to code 0, which would otherwise match a
    // custom system.
    if (own != 0 && projection_epsg(projection.projection_text) == own)
        return to_pixels(raster, mx, my);
    const auto ll = projection.projection->inverse(mx, my);
    if (!ll) return std::nullopt;
    return lonlat_to_pixels(raster, transform, ll->x, ll->y);
}

// Fills one chunk of rows. The three output spans begin at the chunk's first pixel, while the
// control grid is indexed by row within the whole sampled range, so chunk × rows_per_chunk must
// match how the caller cut the spans. Pixels it skips keep what the caller put there: NaN values,
// zero shade and zero alpha.
void sample_rows(const RasterSampler& s, std::size_t chunk, std::size_t rows_per_chunk,
                 std::span<float> values, std::span<std::uint8_t> shade,
                 std::span<std::uint8_t> alpha) {
    const std::size_t nb = s.nb();
    const std::size_t cols = s.cols;
    if (cols == 0) return;
    const std::size_t chunk_rows = values.size() / (cols * nb);
    const std::uint32_t rw = s.raster->width;
    const std::uint32_t rh = s.raster->height;
    // Neighbouring pixels in one cell give equal results only for nearest sampling. Shading is
    // left out as well because the copy below does not carry the shade over.
    const bool repeat_ok = !s.bilinear && !s.shaded;
    const std::span<const float> alpha_samples =
        s.alpha_band ? std::span<const float>(s.raster->bands[*s.alpha_band].samples)
                     : std::span<const float>{};

    std::vector<ControlPoint> row_points(s.grid_cols);
    for (std::size_t local = 0; local < chunk_rows; ++local) {
        const std::uint32_t ry =
            static_cast<std::uint32_t>(chunk * rows_per_chunk + local);  // within the range
        const double y = static_cast<double>(s.y0) + ry;
        if (!s.rotated) {
            // Interpolates the control points down to this row's centre once, leaving just the
            // step along the row for each pixel. Row 11 gives 11.5 / 8 = 1.4375: control rows 1
            // and 2, with 0.4375 of the way to go.
            const double t_full = (ry + 0.5) / kControlStep;
            const std::size_t j = static_cast<std::size_t>(std::floor(t_full));
            const double t = t_full - static_cast<double>(j);
            for (std::size_t i = 0; i < s.grid_cols; ++i) {
                const ControlPoint& a = s.grid[j * s.grid_cols + i];
                const ControlPoint& b = s.grid[(j + 1) * s.grid_cols + i];
                if (a && b) {
                    row_points[i] = std::array<double, 2>{(*a)[0] + ((*b)[0] - (*a)[0]) * t,
                                                          (*a)[1] + ((*b)[1] - (*a)[1]) * t};
                } else {
                    // A gap in the grid stays a gap, and the pixels next to it are mapped exactly
                    // below instead of being interpolated from half the data.
                    row_points[i].reset();
                }
            }
        }
        std::optional<std::pair<std::uint32_t, std::uint32_t>> last_source;
        std::size_t last_pixel = 0;
        for (std::size_t u = 0; u < cols; ++u) {
            const std::size_t pixel = local * cols + u;
            ControlPoint pos;
            if (s.rotated) {
                // A turned raster is sampled backwards: each pixel's offset from the box centre is
                // turned the opposite way to find its source. These positions do not follow the
                // control grid, so every pixel takes the exact mapping.
                const double dx = static_cast<double>(s.x0) + u + 0.5 - s.center[0];
                const double dy = y + 0.5 - s.center[1];
                pos = view_to_raster(*s.raster, *s.transform, *s.view, *s.projection, s.scale,
                                     s.center[0] + dx * s.rot_cos - dy * s.rot_sin,
                                     s.center[1] + dx * s.rot_sin + dy * s.rot_cos);
            } else {
                const double sp = (u + 0.5) / kControlStep;
                const std::size_t i = static_cast<std::size_t>(std::floor(sp));
                if (i + 1 < row_points.size() && row_points[i] && row_points[i + 1]) {
                    const double f = sp - static_cast<double>(i);
                    const auto& a = *row_points[i];
                    const auto& b = *row_points[i + 1];
                    pos = std::array<double, 2>{a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f};
                } else {
                    pos = view_to_raster(*s.raster, *s.transform, *s.view, *s.projection, s.scale,
                                         static_cast<double>(s.x0) + u + 0.5, y + 0.5);
                }
            }
            if (!pos) continue;
            const double c = (*pos)[0];
            const double r = (*pos)[1];
            // Tested before the casts, since truncation would turn −0.3 into column 0 and smear
            // the first column outward.
            if (!(c >= 0 && c < rw && r >= 0 && r < rh)) continue;
            const auto sx = static_cast<std::uint32_t>(c);
            const auto sy = static_cast<std::uint32_t>(r);
            float* out = values.data() + pixel * nb;

            if (repeat_ok && last_source && last_source->first == sx && last_source->second == sy) {
                const float* prev = values.data() + last_pixel * nb;
                std::copy(prev, prev + nb, out);
                if (!alpha.empty()) alpha[pixel] = alpha[last_pixel];
                last_pixel = pixel;
                continue;
            }
            // Recorded before the alpha test, so further pixels in a fully transparent cell copy
            // its NaN values and zero alpha too.
            last_source = std::make_pair(sx, sy);
            last_pixel = pixel;
            const std::size_t nearest = std::size_t{sy} * rw + sx;

            // Alpha is read from the nearest cell even when the bands are blended. A missing or
            // no-data alpha counts as 0, and at 0 the bands are not read at all.
            if (s.alpha_band) {
                std::uint8_t a = 0;
                if (nearest < alpha_samples.size()) {
                    const float v = alpha_samples[nearest];
                    if (std::isfinite(v) && !(s.nodata && v == *s.nodata)) {
                        a = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
                    }
                }
                if (!alpha.empty()) alpha[pixel] = a;
                if (a == 0) continue;
            }
            for (std::size_t k = 0; k < nb && k < s.band_slices.size(); ++k) {
                // A band the raster lacks leaves its NaN in place, so the other bands keep their
                // positions.
                if (!s.band_slices[k]) continue;
                out[k] = sample_band(s, *s.band_slices[k], c, r, sx, sy);
            }
            if (s.shaded && !shade.empty()) shade[pixel] = hillshade(s, sx, sy);
        }
    }
}

// Colours one chunk. Unlike in sample_rows, values, shade and alpha cover the whole sampled range
// and are indexed from its start; just picture is cut to the chunk. An empty shade or alpha span
// means that input is not in use.
void color_rows(const map::PreparedRaster& prepared, std::size_t nb, std::span<const float> values,
                std::span<const std::uint8_t> shade, std::span<const std::uint8_t> alpha,
                std::size_t chunk, std::size_t pixels_per_chunk, std::span<std::uint32_t> picture) {
    const std::size_t first = chunk * pixels_per_chunk;
    bool have_memo = false;
    std::size_t memo_pixel = 0;
    std::optional<map::Color> memo;
    for (std::size_t off = 0; off < picture.size(); ++off) {
        const std::size_t pixel = first + off;
        const bool has_shade = pixel < shade.size();
        const bool has_alpha = pixel < alpha.size();
        const std::uint8_t sh = has_shade ? shade[pixel] : 0;
        const std::uint8_t al = has_alpha ? alpha[pixel] : 0;
        const float* v = values.data() + pixel * nb;
        bool same = false;
        // Runs of equal pixels are common, so the last colour is reused while all inputs match.
        // The floats are compared by their bits because NaN never equals itself, and a run of
        // empty pixels would otherwise be worked out again each time.
        if (have_memo) {
            const float* pv = values.data() + memo_pixel * nb;
            same = (!has_shade || shade[memo_pixel] == sh) &&
                   (!has_alpha || alpha[memo_pixel] == al) &&
                   std::equal(v, v + nb, pv, [](float a, float b) {
                       return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
                   });
        }
        if (!same) {
            memo = map::RasterStyle::stretch_values(prepared, std::span<const float>(v, nb),
                                                    has_shade, sh);
            have_memo = true;
        }
        memo_pixel = pixel;
        if (!memo) {
            picture[off] = 0;
            continue;
        }
        unsigned a = memo->a;
        // The +127 rounds the division by 255 to the nearest whole number. Alpha is settled first
        // because the channels are multiplied by the final value: 200 at alpha 128 becomes (25,600
        // + 127) / 255 = 100.
        if (has_alpha) a = (al * a + 127) / 255;
        const unsigned r = (memo->r * a + 127) / 255;
        const unsigned g = (memo->g * a + 127) / 255;
        const unsigned b = (memo->b * a + 127) / 255;
        picture[off] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

// Prepares the shared state, then runs sampling, statistics, colouring and compositing in that
// order. The sampler holds pointers to the arguments and to locals of this call, so it must not
// outlive it.
void draw_layer(Pixmap& target, const data::RasterGrid& raster, const map::RasterStyle& style,
                std::span<const data::BandStats> display_stats, const RenderView& view,
                float opacity, bool settled, const ViewProjection& projection) {
    if (raster.width == 0 || raster.height == 0) return;
    const unsigned workers = worker_count(target);

    // Sampling grid.
    const double scale = settled ? 1.0 : (view.pixel_ratio >= 1.5 ? view.pixel_ratio : 1.0);
    // Rounded up so the grid reaches the far edges: 1001 target pixels at scale 2 need 501.
    const auto grid_w = static_cast<std::uint32_t>(std::ceil(target.width() / scale));
    const auto grid_h = static_cast<std::uint32_t>(std::ceil(target.height() / scale));
    const double f = view.pixel_ratio / scale;
    if (!(f > 0) || !std::isfinite(f)) return;

    auto transform = data::CrsTransform::make(raster.crs);
    if (!transform) return;
    const auto bounds = raster_lonlat_bounds(raster, *transform);
    if (!bounds) return;
    const auto box = screen_box(*bounds, view, projection);
    if (!box) return;

    RasterSampler s;
    s.raster = &raster;
    s.transform = &*transform;
    s.view = &view;
    s.style = &style;
    s.projection = &projection;
    s.scale = scale;
    s.nodata = raster.nodata_f32();

    // Rotation (flat maps only).
    double rot = std::fmod(style.rotation, 360.0);
    if (rot < 0) rot += 360.0;
    s.rotated = rot > 1e-6 && !projection.globe;
    if (s.rotated) {
        // The angle is negated because it is applied to output pixels to find their source. At
        // rotation 90 a pixel 10 to the right of the centre reads from 10 above it, so the picture
        // appears turned clockwise.
        const double a = -rot * kDeg;
        s.rot_sin = std::sin(a);
        s.rot_cos = std::cos(a);
        s.center = {f * ((*box)[0] + (*box)[2]) / 2.0, f * ((*box)[1] + (*box)[3]) / 2.0};
    }

    // Sampled range.
    std::uint32_t x0 = 0, x1 = grid_w, y0 = 0, y1 = grid_h;
    if (!s.rotated) {
        auto lower = [](double v, std::uint32_t limit) -> std::uint32_t {
            const double fl = std::floor(v);
            if (!std::isfinite(fl)) return 0;
            return static_cast<std::uint32_t>(std::clamp(fl, 0.0, static_cast<double>(limit)));
        };
        auto upper = [](double v, std::uint32_t limit) -> std::uint32_t {
            const double ce = std::ceil(v);
            // A non-finite far edge gives 0, which makes the range empty and ends the drawing
            // below.
            if (!std::isfinite(ce)) return 0;
            return static_cast<std::uint32_t>(std::clamp(ce, 0.0, static_cast<double>(limit)));
        };
        x0 = lower((*box)[0] * f, grid_w);
        x1 = upper((*box)[2] * f, grid_w);
        y0 = lower((*box)[1] * f, grid_h);
        y1 = upper((*box)[3] * f, grid_h);
    }
    if (x1 <= x0 || y1 <= y0) return;
    s.x0 = x0;
    s.y0 = y0;
    s.cols = x1 - x0;
    s.rows = y1 - y0;
    const std::size_t cols = s.cols;
    const std::size_t rows = s.rows;
    if (cols > 536'870'911) return;

    // Control grid: exact mappings every 8 grid pixels.
    s.grid_cols = s.cols / kControlStep + 2;
    const std::size_t grid_rows = rows / kControlStep + 2;
    if (!s.rotated) {
        s.grid.reserve(grid_rows * s.grid_cols);
        for (std::size_t j = 0; j < grid_rows; ++j) {
            for (std::size_t i = 0; i < s.grid_cols; ++i) {
                s.grid.push_back(view_to_raster(raster, *transform, view, projection, scale,
                                                static_cast<double>(x0) + kControlStep * i,
                                                static_cast<double>(y0) + kControlStep * j));
            }
        }
    }

    // Bands, resampling, alpha band, cell size.
    s.band_indices = style.renderer.bands();
    for (std::uint64_t b : s.band_indices) {
        const data::RasterBand* band = raster.band(b);
        if (band) {
            s.band_slices.emplace_back(std::span<const float>(band->samples));
        } else {
            // The empty entry keeps band_slices in step with band_indices.
            s.band_slices.emplace_back(std::nullopt);
        }
    }
    const std::size_t nb = s.nb();
    // These renderers look values up as classes or codes, and a blend of 2 and 4 would show up as
    // 3, a class that is not there.
    const bool never_blend = style.renderer.is<map::RasterRenderer::UniqueValues>() ||
                             style.renderer.is<map::RasterRenderer::Colormap>();
    s.bilinear = style.resampling == map::Resampling::Bilinear && !never_blend;
    using Kind = data::BandInterpretation::Kind;
    if (style.renderer.is<map::RasterRenderer::Rgb>() && raster.interpretation.kind == Kind::Rgb &&
        raster.interpretation.alpha && raster.band_count() >= 4) {
        s.alpha_band = 3;
    } else if ((style.renderer.is<map::RasterRenderer::Stretch>() ||
                style.renderer.is<map::RasterRenderer::ShadedRelief>()) &&
               !s.band_indices.empty() && s.band_indices[0] == 0 &&
               raster.interpretation.kind == Kind::GreyAlpha && raster.band_count() >= 2) {
        // A grey picture whose second band is missing has no alpha to read,
        // rather than being wholly transparent.
        s.alpha_band = 1;
    }
    if (const auto* h = style.renderer.get<map::RasterRenderer::ShadedRelief>()) {
        s.shaded = !s.band_indices.empty();
        s.azimuth = h->azimuth;
        s.altitude = h->altitude;
        s.z_factor = h->z_factor;
    }
    s.cell_m = {std::abs(raster.georef.dx), std::abs(raster.georef.dy)};
    // Cell sizes in degrees become metres, so that slopes compare with heights in metres. A degree
    // of longitude shrinks with the cosine of the middle latitude: 0.01° at 60° is about 557 m.
    // The 0.01 floor keeps the width from vanishing near the poles.
    if (raster.crs.is_geographic()) {
        const double mid = (bounds->south + bounds->north) / 2.0;
        s.cell_m = {s.cell_m[0] * 111320.0 * std::max(0.01, std::abs(std::cos(mid * kDeg))),
                    s.cell_m[1] * 110574.0};
    }

    // Buffers for the whole sampled range.
    const std::size_t pixels = cols * rows;
    // Values are interleaved, nb floats per pixel, so one pixel's bands form a contiguous span for
    // color_rows.
    std::vector<float> values(pixels * nb, kNaN);
    std::vector<std::uint8_t> shade(s.shaded ? pixels : 0, 0);
    std::vector<std::uint8_t> alpha(s.alpha_band ? pixels : 0, 0);

    // Row split: the same chunks serve sampling and colouring.
    const unsigned used =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, rows)));
    // Rounding up can leave fewer chunks than workers: 9 rows for 8 workers give 2 rows each and 5
    // chunks, the last with 1 row.
    const std::size_t rpc = (rows + used - 1) / used;
    const std::size_t chunks = (rows + rpc - 1) / rpc;
    auto rows_of = [&](std::size_t k) { return std::min(rpc, rows - k * rpc); };

    // The chunks write to separate parts of the buffers and just read the sampler, so no locking
    // is needed.
    run_chunks(chunks, used, [&](std::size_t k) {
        const std::size_t px0 = k * rpc * cols;
        const std::size_t n = rows_of(k) * cols;
        sample_rows(
            s, k, rpc, std::span<float>(values).subspan(px0 * nb, n * nb),
            s.shaded ? std::span<std::uint8_t>(shade).subspan(px0, n) : std::span<std::uint8_t>{},
            s.alpha_band ? std::span<std::uint8_t>(alpha).subspan(px0, n)
                         : std::span<std::uint8_t>{});
    });

    // Statistics of this drawing replace the display statistics under dynamic range adjustment.
    std::vector<data::BandStats> dra_stats;
    if (style.dra) {
        // Picks each band out of the interleaved values, so the stretch follows what is on screen
        // now rather than the whole raster.
        std::vector<float> band_values(pixels);
        for (std::size_t k = 0; k < nb; ++k) {
            for (std::size_t p = 0; p < pixels; ++p) band_values[p] = values[p * nb + k];
            dra_stats.push_back(data::sample_statistics(band_values));
        }
        display_stats = dra_stats;
    }
    const map::PreparedRaster prepared = style.prepare(raster, display_stats);

    auto picture =
        Pixmap::create(static_cast<std::uint32_t>(cols), static_cast<std::uint32_t>(rows));
    if (!picture) return;
    std::span<std::uint32_t> words(picture->words(), pixels);
    run_chunks(chunks, used, [&](std::size_t k) {
        color_rows(prepared, nb, values, shade, alpha, k, rpc * cols,
                   words.subspan(k * rpc * cols, rows_of(k) * cols));
    });

    // Compositing.
    if (opacity >= 1.0f && scale == 1.0) {
        blend_pixmap(target, *picture, x0, y0);
    } else {
        // Scales the picture and puts its corner back in target pixels: with scale 2 and x0 = 100,
        // picture column 5 lands at 210. Any smoothing here mixes finished colours, so it follows
        // the style's resampling even for renderers whose values are never blended.
        const Affine t{scale, 0, 0, scale, scale * x0, scale * y0};
        target.draw_pixmap(*picture, t, opacity, style.resampling == map::Resampling::Bilinear);
    }
}

}  // namespace orvella::render::raster
