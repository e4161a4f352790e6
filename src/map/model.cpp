/*
 * Does the arithmetic behind a map's camera, time slider, layer ids and default symbols. Camera
 * values from outside are brought back to finite, clamped ones by normalize, while fitting an
 * extent picks the resolution and centre from the extent's size as rotated by the bearing. The
 * slider builds its steps from calendar arithmetic or a date list, and its windows and stepping
 * look positions up in ascending steps, so Map normalises a slider before taking a window from it.
 * A change of projection carries each camera over as a ground position and a ground resolution,
 * read under the old projection and written under the new one.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturate.hpp"
#include "base/text.hpp"
#include "geom/bodies.hpp"
#include "map/map.hpp"

namespace orvella::map {

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerDay = 86400000.0;

bool finite(double v) {
    return std::isfinite(v);
}

// Brings an angle into the range above -180 up to and including 180. fmod keeps the sign of its
// input, hence the first correction: -190 becomes 170, 270 becomes -90, and -180 becomes 180.
double normalize_bearing(double b) {
    if (!finite(b)) return 0.0;
    double r = std::fmod(b, 360.0);
    if (r < 0.0) r += 360.0;
    if (r > 180.0) r -= 360.0;
    return r;
}

// Negative, tiny and non-finite tilts all become exactly 0; positive infinity therefore gives a
// flat view, not the maximum tilt.
double normalize_pitch(double p) {
    if (finite(p) && p >= 1e-6) return std::min(p, kMaxPitch);
    return 0.0;
}

// Division rounding down instead of towards zero, which month arithmetic needs for negative month
// counts: -1 / 12 is 0 in C++, but here gives -1, the year before. The divisor must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// ---------------------------------------------------------------------------
// Web Mercator and the camera
// ---------------------------------------------------------------------------

std::optional<geom::Coord> mercator_forward(double lon, double lat) {
    if (!finite(lon) || !finite(lat)) return std::nullopt;
    return geom::web_mercator_forward(lon, lat);
}

std::optional<geom::Coord> mercator_inverse(double x, double y) {
    if (!finite(x) || !finite(y)) return std::nullopt;
    return geom::web_mercator_inverse(x, y);
}

// Non-finite values are replaced before clamping because std::clamp lets NaN through. One bad
// centre coordinate resets both, so the camera doesn't land on a half-valid place.
void Camera::normalize() {
    bearing = normalize_bearing(bearing);
    if (!finite(res)) res = kDefaultRes;
    res = std::clamp(res, kMinRes, kMaxRes);
    pitch = normalize_pitch(pitch);
    if (!finite(center[0]) || !finite(center[1])) center = {0.0, 0.0};
    center[0] = std::clamp(center[0], -kCentreBoundX, kCentreBoundX);
    center[1] = std::clamp(center[1], -kCentreBoundY, kCentreBoundY);
}

// Goes through normalize, so a bad resolution or centre left by a direct write is repaired here
// too.
void Camera::set_bearing(double degrees) {
    bearing = degrees;
    normalize();
}

void Camera::set_pitch(double degrees) {
    pitch = degrees;
    normalize();
}

// Finds the map units per pixel at which the extent fits a view of the given pixel size, then
// centres on it. The rotated extent is measured by its bounding box: at a bearing of 90 degrees,
// an extent 400 wide and 100 high takes 100 across and 400 down.
void Camera::fit_extent(const geom::Extent& e, double width, double height) {
    double c = 1.0;
    double s = 0.0;
    if (bearing != 0.0 && finite(bearing)) {
        c = std::fabs(std::cos(bearing * kDeg));
        s = std::fabs(std::sin(bearing * kDeg));
    }
    double w = 0.0;
    double h = 0.0;
    // An inverted or NaN extent counts as having no size, which leads to the 0.3 floor below.
    if (e.max_x >= e.min_x && e.max_y >= e.min_y) {
        w = e.max_x - e.min_x;
        h = e.max_y - e.min_y;
    }
    // The tighter direction decides: 1000 by 500 units in a 500 by 500 view gives max(2, 1) = 2.
    // fmax drops a NaN operand, so 0 / 0 from an empty extent in a zero-sized view ends at 0.3,
    // while a real extent in a zero-sized view gives infinity and falls back to the default.
    double r = std::fmax((w * c + h * s) / width, (w * s + h * c) / height);
    r = std::fmax(r, 0.3);
    if (r == std::numeric_limits<double>::infinity()) r = kDefaultRes;
    res = std::min(r, kMaxRes);
    bearing = normalize_bearing(bearing);
    pitch = normalize_pitch(pitch);
    double cx = (e.min_x + e.max_x) / 2.0;
    double cy = (e.min_y + e.max_y) / 2.0;
    // Opposite infinite bounds add up to NaN, so the middle is checked again even though the size
    // was handled above.
    if (!finite(cx) || !finite(cy)) {
        cx = 0.0;
        cy = 0.0;
    }
    center = {std::clamp(cx, -kCentreBoundX, kCentreBoundX),
              std::clamp(cy, -kCentreBoundY, kCentreBoundY)};
}

namespace {

// The lon/lat extent with its pad on every side, or nothing when it can't be
// fitted into a view of that size.
std::optional<geom::Extent> padded_lon_lat(const geom::Extent& e, double width, double height) {
    // Written as a negated conjunction so that a NaN bound or size is rejected as well; every
    // comparison with NaN is false.
    if (!(e.max_x >= e.min_x && e.max_y >= e.min_y && width > 1.0 && height > 1.0))
        return std::nullopt;
    // The pad is 6 percent of each side, so 10 degrees of width gains 0.6 left and right. A single
    // point has no size to take a share of and gets 0.02 degrees each way; an extent flat in one
    // direction gets 1e-6 there.
    const double m = (e.min_x < e.max_x || e.min_y < e.max_y) ? 1e-6 : 0.02;
    const double px = std::max(0.06 * (e.max_x - e.min_x), m);
    const double py = std::max(0.06 * (e.max_y - e.min_y), m);
    return geom::Extent{e.min_x - px, e.min_y - py, e.max_x + px, e.max_y + py};
}

}  // namespace

void Camera::fit_lon_lat_extent(const geom::Extent& lonlat, double width, double height) {
    const auto padded = padded_lon_lat(lonlat, width, height);
    if (!padded) return;
    geom::Extent projected;
    const double xs[2] = {padded->min_x, padded->max_x};
    const double ys[2] = {padded->min_y, padded->max_y};
    // Four corners are enough here because Web Mercator takes x from longitude alone and y from
    // latitude alone, so a lon/lat box stays a box.
    for (double x : xs) {
        for (double y : ys) {
            if (auto p = mercator_forward(x, y)) projected.include(*p);
        }
    }
    fit_extent(projected, width, height);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

namespace {

constexpr std::pair<std::string_view, Basemap> kBasemapNames[] = {{"paper", Basemap::Paper},
                                                                  {"midnight", Basemap::Midnight},
                                                                  {"ocean", Basemap::Ocean},
                                                                  {"atlas", Basemap::Atlas},
                                                                  {"blank", Basemap::Blank}};

// Read in both directions, by parse_blend_mode and blend_mode_name, so changing a word changes
// what is accepted and what is written together.
constexpr std::pair<std::string_view, BlendMode> kBlendModeNames[] = {
    {"normal", BlendMode::Normal},        {"multiply", BlendMode::Multiply},
    {"screen", BlendMode::Screen},        {"overlay", BlendMode::Overlay},
    {"darken", BlendMode::Darken},        {"lighten", BlendMode::Lighten},
    {"difference", BlendMode::Difference}};

constexpr std::pair<std::string_view, TileKind> kTileKindNames[] = {
    {"raster", TileKind::Raster},   {"vector", TileKind::Vector},   {"style", TileKind::Style},
    {"pmtiles", TileKind::Pmtiles}, {"mbtiles", TileKind::Mbtiles}, {"cog", TileKind::Cog}};

}  // namespace

std::optional<Basemap> parse_basemap(std::string_view text) {
    return base::text::lookup_word(text, kBasemapNames);
}

std::string_view basemap_name(Basemap basemap) {
    return base::text::word_of(basemap, kBasemapNames, "paper");
}

std::string_view tile_kind_name(TileKind kind) {
    return base::text::word_of(kind, kTileKindNames, "raster");
}

std::optional<PopupMode> parse_popup_mode(std::string_view text) {
    static constexpr std::pair<std::string_view, PopupMode> kNames[] = {
        {"topmost", PopupMode::Topmost},
        {"visible", PopupMode::Visible},
        {"selectable", PopupMode::Selectable},
        {"selectedInContents", PopupMode::SelectedInContents},
        {"none", PopupMode::None}};
    return base::text::lookup_word(text, kNames);
}

std::optional<BlendMode> parse_blend_mode(std::string_view text) {
    return base::text::lookup_word(text, kBlendModeNames);
}

std::string_view blend_mode_name(BlendMode mode) {
    return base::text::word_of(mode, kBlendModeNames, "normal");
}

// ---------------------------------------------------------------------------
// Time slider
// ---------------------------------------------------------------------------

double TimeSlider::add_steps(double t, TimeUnit unit, std::int64_t n) {
    if (!finite(t)) return t;
    // Hours and days have a fixed length in milliseconds; months and years don't, so they take the
    // calendar route below.
    switch (unit) {
        case TimeUnit::Hour:
            return t + static_cast<double>(n) * kMsPerHour;
        case TimeUnit::Day:
            return t + static_cast<double>(n) * kMsPerDay;
        case TimeUnit::Month:
        case TimeUnit::Year:
            break;
    }
    const std::int64_t months = unit == TimeUnit::Year ? base::sat_mul_i64(n, 12) : n;
    // Bounds the time to about 3.2 million years either side of 1970 before it is turned into a
    // calendar date.
    const double clamped = std::clamp(t, -1e17, 1e17);
    const double day_f = std::floor(clamped / kMsPerDay);
    const double in_day = clamped - day_f * kMsPerDay;  // hours, minutes, seconds kept as they were
    const data::CivilTime c = data::civil_from_ms(day_f * kMsPerDay);
    // Months counted from January of year 0, so that adding months is plain addition. For 31
    // January 2024 plus one month, 24288 becomes 24289, which is month 2 of 2024, and the day is
    // cut from 31 to 29.
    const std::int64_t index =
        base::sat_add_i64(base::sat_mul_i64(c.year, 12), static_cast<std::int64_t>(c.month) - 1);
    const std::int64_t moved = base::sat_add_i64(index, months);
    const std::int64_t year = std::clamp<std::int64_t>(floor_div(moved, 12), -1000000, 1000000);
    // Subtracting the floored years leaves 0 to 11 even for a negative count: -1 gives 11, which
    // is December of year -1.
    const int month = static_cast<int>(moved - floor_div(moved, 12) * 12) + 1;
    const int day = std::min(c.day, data::days_in_month(year, month));
    return static_cast<double>(data::days_from_civil(year, month, day)) * kMsPerDay + in_day;
}

// The result holds at least one entry, which step and normalize rely on when they index into it.
// Listed dates take the place of the regular start, end and interval.
std::vector<double> TimeSlider::step_times() const {
    if (!dates.empty()) return dates;
    std::vector<double> out;
    if (finite(start) && finite(end)) {
        // An interval of 0 would repeat the start until the size limit, so it counts as 1.
        const std::int64_t step = std::max<std::uint32_t>(interval, 1);
        for (std::int64_t k = 0; out.size() < kMaxSteps; ++k) {
            // Each step is counted from the start and not from the step before, because month ends
            // are cut short: from 31 January, monthly steps give 29 February and then 31 March,
            // where chaining would stay on 29.
            const double t = add_steps(start, unit, k * step);
            if (!finite(t) || t > end) break;
            out.push_back(t);
        }
    }
    if (out.empty()) out.push_back(start);
    return out;
}

namespace {

// Index of the last step at or before t; 0 when t lies before every step.
std::size_t step_index(const std::vector<double>& steps, double t) {
    // Needs ascending steps. With 10, 20, 30, a time of 25 gives index 1, 20 also gives 1 and 5
    // gives 0. NaN is less than nothing, so it lands on the last step.
    const auto it = std::upper_bound(steps.begin(), steps.end(), t);
    if (it == steps.begin()) return 0;
    return static_cast<std::size_t>(it - steps.begin()) - 1;
}

}  // namespace

// The window's end is exclusive. With dates 10, 20, 30, current at 20, none before and one after,
// it runs from 20 to 30.
std::pair<double, double> TimeSlider::window() const {
    double from;
    double to;
    if (!dates.empty()) {
        const std::size_t n = dates.size();
        const std::size_t c = step_index(dates, current);
        // Counts reaching back past the first date stop there; the comparison also keeps the
        // unsigned subtraction from wrapping.
        from = dates[c >= before ? c - before : 0];
        const std::size_t hi = c + after;
        // Past the last date there is no next one to end at, so one millisecond is added, which
        // keeps the last date itself inside the exclusive end.
        to = hi < n ? dates[hi] : dates[n - 1] + 1.0;
    } else {
        // Saturating: a slider not yet normalised may hold counts whose
        // product overflows.
        const std::int64_t step = std::max<std::uint32_t>(interval, 1);
        from =
            add_steps(current, unit, base::sat_mul_i64(-step, static_cast<std::int64_t>(before)));
        to = add_steps(current, unit, base::sat_mul_i64(step, static_cast<std::int64_t>(after)));
    }
    // A cumulative window drops its lower bound and shows everything up to the end.
    if (cumulative) from = -std::numeric_limits<double>::infinity();
    if (to < from) to = from;
    return {from, to};
}

// Moves to another step and tells whether the current time changed. The current time is first
// matched to a step, so even a move of 0 can shift it onto one.
bool TimeSlider::step(std::int64_t steps, bool wrap) {
    const std::vector<double> list = step_times();
    const auto n = static_cast<std::int64_t>(list.size());
    const auto at = static_cast<std::int64_t>(step_index(list, current));
    std::int64_t to;
    // With five steps, one forward from index 4 gives 0; one back from index 0 gives -1, which the
    // added n turns into 4.
    if (wrap) {
        // Reduced first so that no sum can overflow.
        to = ((at + steps % n) % n + n) % n;
    } else {
        // Without wrapping, moves stop at either end, so a further step forward from the last one
        // returns false.
        to = std::clamp<std::int64_t>(base::sat_add_i64(at, steps), 0, n - 1);
    }
    const double old = current;
    current = list[static_cast<std::size_t>(to)];
    // NaN never equals itself, so a NaN current always counts as changed.
    return !(current == old);
}

// Chooses a unit that keeps the number of steps manageable: 2 days make about 48 hourly steps, 120
// days 120 daily ones and 1098 days about 36 monthly ones. The two times may come in either order.
TimeSlider TimeSlider::for_span(double a, double b) {
    const double low = std::fmin(a, b);
    const double high = std::fmax(a, b);
    const double days = (high - low) / kMsPerDay;
    TimeUnit unit = TimeUnit::Year;
    if (days <= 2) {
        unit = TimeUnit::Hour;
    } else if (days <= 120) {
        unit = TimeUnit::Day;
    } else if (days <= 1098) {
        unit = TimeUnit::Month;
    }
    // Every other setting keeps its default: one unit a step, a window of one
    // step, 800 ms a step, looping, no dates and no label pattern.
    TimeSlider s;
    s.unit = unit;
    // The cast carries the bare number across, so both TimeUnit enumerations must number their
    // units alike.
    s.start = data::truncate_date(low, static_cast<data::TimeUnit>(unit));
    s.end = high;
    s.current = s.start;
    return s;
}

// The order matters: the range, interval and dates must be settled before the steps are built, and
// the current time is fitted to those steps last.
void TimeSlider::normalize() {
    // 3e16 milliseconds is about 950,000 years, which stays inside the limits add_steps applies to
    // times and years.
    start = finite(start) ? std::clamp(start, -3e16, 3e16) : 0.0;
    end = finite(end) ? std::clamp(end, -3e16, 3e16) : 0.0;
    if (end < start) end = start;
    if (interval == 0) interval = 1;
    interval = std::min<std::uint32_t>(interval, 10000);
    before = std::min<std::uint32_t>(before, 10000);
    // With nothing after the current step, the window would end where it starts and hold no time
    // at all.
    if (after == 0) after = 1;
    after = std::min<std::uint32_t>(after, 10000);
    speed_ms = std::clamp<std::uint32_t>(speed_ms, 16, 60000);
    // Non-finite dates must go first, since NaN breaks the ordering std::sort needs; sorting in
    // turn must precede std::unique, which drops only neighbouring duplicates.
    std::erase_if(dates, [](double d) { return !finite(d); });
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    // An overlong list loses its latest dates, because it is already sorted.
    if (dates.size() > kMaxSteps) dates.resize(kMaxSteps);
    current = finite(current) ? std::clamp(current, -3e16, 3e16) : 0.0;
    const auto steps = step_times();
    // Snaps back to the step at or before the current time, or forward to the first step when the
    // time lies before it.
    current = steps[step_index(steps, current)];
}

// ---------------------------------------------------------------------------
// Layers
// ---------------------------------------------------------------------------

Color palette_color(std::uint32_t layer_id) {
    static constexpr std::uint32_t kPalette[8] = {0x4A90D9, 0xE07B39, 0x5BB06E, 0xC2559B,
                                                  0xE6B83A, 0x7D6BD1, 0x3CB1B8, 0xB95F4A};
    // The colour depends on the id alone and repeats every eight ids: layers 1 and 9 share one.
    return Color::from_rgb24(kPalette[layer_id % 8]);
}

Symbol default_layer_symbol(geom::GeometryType geometry, Color p) {
    Symbol s;
    s.marker = MarkerShape::Circle;
    switch (geometry) {
        case geom::GeometryType::Point:
            s.fill = p;
            s.stroke = Color::rgb(255, 255, 255);
            s.stroke_width = 1.0f;
            s.size = 7.0f;
            break;
        case geom::GeometryType::Polyline:
            s.fill = p;
            s.stroke = p;
            s.stroke_width = 1.6f;
            s.size = 0.0f;
            break;
        case geom::GeometryType::Polygon:
        case geom::GeometryType::None: {
            // Fills are about two thirds opaque, 170 of 255, so what lies beneath shows through;
            // the outline is opaque, at 60 percent of each channel, so 200 becomes about 120.
            s.fill = Color::rgba(p.r, p.g, p.b, 0xAA);
            auto dark = [](std::uint8_t v) { return color::channel_from(0.6 * v); };
            s.stroke = Color::rgb(dark(p.r), dark(p.g), dark(p.b));
            s.stroke_width = 0.7f;
            s.size = 0.0f;
            break;
        }
    }
    return s;
}

Layer Layer::from_dataset(std::uint32_t id, data::Dataset dataset) {
    Layer l;
    l.id = id;
    l.name = dataset.name;
    l.renderer =
        Renderer(Renderer::Single{default_layer_symbol(dataset.geometry_type, palette_color(id))});
    l.labels = Labeling::default_for(dataset);
    // Must come after the name, geometry type and labels have been read, as the move leaves the
    // dataset emptied.
    l.dataset = std::move(dataset);
    return l;
}

void Layer::forget_loaded_view() {
    // The loaded view lives in the dataset's feature list; the layer reads it
    // again from its source on the next draw.
    if (!source) return;
    ++source_rev;
}

// ---------------------------------------------------------------------------
// Map
// ---------------------------------------------------------------------------

std::uint32_t Map::take_next_layer_id() {
    // Layers, service groups and groups share one id space, so all three are searched. The usual
    // answer is one above the highest id in use, or next_layer_id if that is larger: with 9 in use
    // and the counter at 5, it gives 10 and sets the counter to 11.
    bool any = false;
    std::uint32_t highest = 0;
    auto used = [&](std::uint32_t id) {
        for (const auto& l : layers)
            if (l.id == id) return true;
        for (const auto& g : service_groups)
            if (g.id == id) return true;
        for (const auto& g : groups)
            if (g.id == id) return true;
        return false;
    };
    for (const auto& l : layers) any = true, highest = std::max(highest, l.id);
    for (const auto& g : service_groups) any = true, highest = std::max(highest, g.id);
    for (const auto& g : groups) any = true, highest = std::max(highest, g.id);
    std::uint32_t candidate;
    if (!any) {
        candidate = next_layer_id == 0 ? 1 : next_layer_id;
    } else {
        // Holds at the largest 32-bit value instead of wrapping to 0.
        const std::uint32_t above = highest == 0xFFFFFFFFu ? 0xFFFFFFFFu : highest + 1;
        candidate = std::max(next_layer_id, above);
    }
    // Reached when the largest id is already in use; the search then restarts at 1 and takes the
    // lowest gap.
    if (used(candidate)) {
        candidate = 1;
        while (used(candidate) && candidate != 0xFFFFFFFFu) ++candidate;
    }
    next_layer_id = candidate == 0xFFFFFFFFu ? candidate : candidate + 1;
    return candidate;
}

// The pointer leads into the layers vector, so adding, removing or reordering layers makes it
// unusable.
Layer* Map::find_layer_by_name(std::string_view n) {
    for (auto& l : layers)
        if (base::text::eq_ignore_ascii_case(l.name, n)) return &l;
    return nullptr;
}

const Layer* Map::find_layer_by_name(std::string_view n) const {
    // Borrows the non-const overload, which must therefore go on only reading the map.
    return const_cast<Map*>(this)->find_layer_by_name(n);
}

Layer* Map::find_layer(std::uint32_t id) {
    for (auto& l : layers)
        if (l.id == id) return &l;
    return nullptr;
}

const Layer* Map::find_layer(std::uint32_t id) const {
    return const_cast<Map*>(this)->find_layer(id);
}

const LayerGroup* Map::group_containing(std::uint32_t layer_id) const {
    for (const auto& g : groups) {
        if (std::find(g.children.begin(), g.children.end(), layer_id) != g.children.end())
            return &g;
    }
    return nullptr;
}

std::optional<geom::Coord> Map::project_lon_lat(double lon, double lat) const {
    if (auto p = projection::cached(projection)) return p->forward_checked(lon, lat);
    return mercator_forward(lon, lat);
}

std::optional<geom::Coord> Map::unproject(double x, double y) const {
    if (auto p = projection::cached(projection)) return p->inverse(x, y);
    return mercator_inverse(x, y);
}

geom::Coord Map::center_lon_lat() const {
    return unproject(camera.center[0], camera.center[1]).value_or(geom::Coord{0.0, 0.0});
}

double Map::ground_scale_at(double x, double y) const {
    double s;
    if (auto p = projection::cached(projection)) {
        s = p->metres_per_unit(x, y);
    } else {
        // Recovers the latitude from the Mercator y. The projection stretches lengths by 1 /
        // cos(latitude), so at 60 degrees one map unit covers half a metre of ground. The 0.01
        // floor keeps the factor away from 0 near the poles.
        const double lat = (2.0 * std::atan(std::exp(y / kMercatorRadius)) - M_PI / 2.0);
        s = std::max(std::fabs(std::cos(lat)), 0.01);
    }
    const auto& b = geom::find_body(body);
    // The factor so far is for an Earth-sized sphere; a body with half that radius has half the
    // ground distance per unit.
    if (b.id != geom::earth_body().id) s *= b.mean_radius() / geom::kSphereRadius;
    return s;
}

void Map::set_scale(double scale) {
    if (!(finite(scale) && scale > 0.0)) return;
    const double g = std::max(ground_scale_at(camera.center[0], camera.center[1]), 1e-9);
    // The scale times the pixel size is the ground length of a pixel, and dividing by metres per
    // unit turns it into map units. At 60 degrees under Web Mercator, a scale thus needs twice the
    // resolution it needs at the equator. Clamping afterwards can leave the map at another scale
    // than asked for.
    double r = scale * kPixelSize / g;
    if (!finite(r)) r = kDefaultRes;
    camera.res = r;
    camera.normalize();
}

void Map::zoom_to_extent(const geom::Extent& lonlat, double width, double height) {
    auto p = projection::cached(projection);
    if (!p) {
        camera.fit_lon_lat_extent(lonlat, width, height);
        return;
    }
    // Padded in degrees before projecting, by the same rule as the camera's own Web Mercator fit.
    const auto padded = padded_lon_lat(lonlat, width, height);
    if (!padded) return;
    const geom::Extent projected = Projection::project_extent(p.get(), *padded);
    // If the extent has no valid image under the projection, the camera stays where it was.
    if (projected.max_x >= projected.min_x && projected.max_y >= projected.min_y) {
        camera.fit_extent(projected, width, height);
    }
}

namespace {

// A camera's place, as longitude/latitude and ground metres per pixel, which
// survives a change of projection.
struct GroundPlace {
    double lon = 0.0;
    double lat = 0.0;
    double ground_res = 0.0;
};

// Leaves out the body's radius, unlike ground_scale_at: the same factor would apply before and
// after a change of projection and cancel out.
double mercator_ground_scale(double y) {
    const double lat = 2.0 * std::atan(std::exp(y / kMercatorRadius)) - M_PI / 2.0;
    return std::max(std::fabs(std::cos(lat)), 0.01);
}

// A null projection means Web Mercator. A centre that can't be unprojected is recorded as
// longitude and latitude 0, but its ground resolution is still kept.
GroundPlace place_of(const Camera& c, const Projection* p) {
    GroundPlace g;
    std::optional<geom::Coord> ll =
        p ? p->inverse(c.center[0], c.center[1]) : mercator_inverse(c.center[0], c.center[1]);
    if (ll) {
        g.lon = ll->x;
        g.lat = ll->y;
    }
    const double scale =
        p ? p->metres_per_unit(c.center[0], c.center[1]) : mercator_ground_scale(c.center[1]);
    g.ground_res = c.res * scale;
    return g;
}

// The reverse of place_of. A place the new projection can't show falls back to longitude and
// latitude 0, and to the map origin if that fails too.
void place_camera(Camera& c, const GroundPlace& g, const Projection* p) {
    std::array<double, 2> centre{0.0, 0.0};
    if (p) {
        if (auto q = p->forward_checked(g.lon, g.lat)) {
            centre = {q->x, q->y};
        } else if (auto o = p->forward(0.0, 0.0)) {
            centre = {o->x, o->y};
        }
    } else if (auto q = mercator_forward(g.lon, g.lat)) {
        centre = {q->x, q->y};
    } else {
        centre = {0.0, -7.081154551613622e-10};
    }
    // Measured at the new centre, since metres per unit vary from place to place. A ground
    // resolution of 5 metres where one unit covers half a metre gives a resolution of 10.
    const double scale =
        p ? p->metres_per_unit(centre[0], centre[1]) : mercator_ground_scale(centre[1]);
    c.center = centre;
    c.res = g.ground_res / std::max(scale, 1e-9);
    c.normalize();
}

}  // namespace

// Every place, bookmarks included, must be read before the projection is replaced, because the
// stored centres mean something only under the old one. The marks run parallel to the bookmarks by
// index.
void Map::set_projection(MapProjection new_projection) {
    const auto old_p = projection::cached(projection);
    const GroundPlace here = place_of(camera, old_p.get());
    std::vector<GroundPlace> marks;
    marks.reserve(bookmarks.size());
    for (const auto& b : bookmarks) marks.push_back(place_of(b.camera, old_p.get()));
    projection = std::move(new_projection);
    const auto new_p = projection::cached(projection);
    place_camera(camera, here, new_p.get());
    for (std::size_t i = 0; i < bookmarks.size(); ++i)
        place_camera(bookmarks[i].camera, marks[i], new_p.get());
}

std::optional<std::pair<double, double>> Map::time_window() const {
    if (!time) return std::nullopt;
    // Normalises a copy, so asking for the window leaves the map's own slider as it is.
    TimeSlider s = *time;
    s.normalize();
    return s.window();
}

void Map::apply_time_window() {
    std::optional<std::pair<double, double>> w;
    if (time) {
        // Done on the slider itself, so that the current time handed to the tiles below is already
        // snapped to a step.
        time->normalize();
        w = time->window();
    }
    // Runs without a slider too, passing an empty window to the time-bound layers and tiles.
    for (auto& l : layers) {
        if (l.time) l.refresh_time_filter(w);
    }
    const std::optional<double> current =
        time ? std::optional<double>(time->current) : std::nullopt;
    for (auto& t : tiles) t.apply_time_window(w, current);
}

}  // namespace orvella::map
