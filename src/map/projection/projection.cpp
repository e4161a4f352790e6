// Building projections from specs, projecting points, extents and geometry,
// valid regions, the wrap seam, selection outlines and the per-thread cache.
#include "map/projection/projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "data/crs/proj_adapter.hpp"
#include "geom/web_mercator.hpp"
#include "map/projection/antimeridian.hpp"
#include "map/projection/projection_internal.hpp"

namespace orvella::map {

namespace text = base::text;
using base::fail;
using base::Result;
using geom::Coord;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kHalfPi = 1.5707963267948966;
using geom::kWebMercatorMaxLat;
using geom::kWebMercatorRadius;
// Twice the mean earth radius used for ground distances, metres.
constexpr double kHaversineDiameter = 12742017.6;
// Half of kHaversineDiameter, so cap radii turned into metres with it compare directly with
// haversine results. A 60 degree cap reaches about 6,671,705 m.
constexpr double kMeanRadius = 6371008.8;
// Projected values this large or larger are refused.
constexpr double kMaxMapValue = 4e7;

// ((v mod 360) plus 360 when negative), as the remainder of a division.
double mod360(double v) {
    // std::fmod keeps the sign of its first argument, so -10 stays -10 here and the next line
    // turns it into 350.
    double r = std::fmod(v, 360.0);
    if (r < 0) r += 360.0;
    return r;
}

// Great-circle distance in metres on the mean-radius sphere.
double haversine(double lon1, double lat1, double lon2, double lat2) {
    double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
    double dp = (lat2 - lat1) * kDegToRad;
    double dl = (lon2 - lon1) * kDegToRad;
    double s1 = std::sin(dp / 2.0), s2 = std::sin(dl / 2.0);
    double h = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
    // Rounding can lift the root just above 1 for nearly opposite points, where asin would give
    // NaN. std::fmin also drops a NaN root in favour of 1, so NaN input comes out as half the
    // globe's circumference, which is further than the radius of every cap built by valid_region.
    return kHaversineDiameter * std::asin(std::fmin(1.0, std::sqrt(h)));
}

std::optional<Coord> web_mercator_forward(double lon, double lat) {
    const Coord c = geom::web_mercator_forward(lon, lat);
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
    return c;
}

}  // namespace

namespace projection::detail {

// The first matching token wins. The '=' must follow the name directly, so asking for "lat_1"
// skips "+lat_10=5", and a bare flag without '=' is not found. "+lat_1=" yields an empty value,
// not nullopt. The result is a view, so the text behind it must outlive it.
std::optional<std::string_view> proj_token_value(std::string_view proj_text,
                                                 std::string_view name) {
    for (std::string_view tok : text::white_space_words(proj_text)) {
        if (tok.size() >= name.size() + 2 && tok[0] == '+' && tok.substr(1, name.size()) == name &&
            tok[1 + name.size()] == '=') {
            return tok.substr(name.size() + 2);
        }
    }
    return std::nullopt;
}

}  // namespace projection::detail

// ---------------------------------------------------------------------------
// Regions and seams
// ---------------------------------------------------------------------------

bool ValidRegion::contains(double lon, double lat) const {
    struct Visitor {
        double lon, lat;
        bool operator()(const Whole&) const { return true; }
        bool operator()(const Box& b) const {
            // Written as a negated range test so that a NaN latitude is refused too.
            if (!(lat >= b.min_lat && lat <= b.max_lat)) return false;
            // A box may run past 180 degrees, so the longitude is also tried one turn either way.
            // With a box from 60 to 240, longitude -170 matches as 190.
            for (double l : {lon, lon + 360.0, lon - 360.0}) {
                if (l >= b.min_lon && l <= b.max_lon) return true;
            }
            return false;
        }
        bool operator()(const Cap& c) const {
            double dist = haversine(c.lon, c.lat, lon, lat);
            return dist <= c.radius * kPi / 180.0 * kMeanRadius;
        }
        bool operator()(const Band& b) const {
            // The shortest angle between the longitude and the band's centre, from 0 to 180,
            // whichever side of the date line each lies on. Longitude -175 against centre 177
            // gives mod360(188) - 180 = 8.
            double d = std::fabs(mod360(lon - b.centre + 540.0) - 180.0);
            return d <= b.half_width && std::fabs(lat) <= 84.0;
        }
    };
    return std::visit(Visitor{lon, lat}, value);
}

// Samples stand 5 degrees apart, with index 18 on the equator. The two end samples sit 0.1 degree
// inside the poles. width_at and the equator index in compute_seam_profile depend on this spacing,
// so the three must change together.
double SeamProfile::sample_lat(std::size_t i) {
    if (i == 0) return -89.9;
    if (i + 1 >= kSamples) return 89.9;
    return -90.0 + 5.0 * static_cast<double>(i);
}

// Takes the larger of the two samples around the latitude instead of interpolating, so the margin
// errs on the wide side. Latitude 12 falls in slot floor(102 / 5) = 20 and compares the samples at
// 10 and 15 degrees.
double SeamProfile::width_at(double lat) const {
    // NaN has to be replaced and the range clamped before the cast below, because converting a NaN
    // or negative value to an unsigned index is undefined.
    double l = std::isnan(lat) ? -90.0 : std::clamp(lat, -90.0, 90.0);
    auto i = static_cast<std::size_t>(std::floor((l + 90.0) / 5.0));
    double a = i < kSamples ? widths[i] : 0.0;
    double b = i + 1 < kSamples ? widths[i + 1] : 0.0;
    return std::fmax(a, b);
}

namespace projection {

std::optional<double> proj_param_number(std::string_view proj_text, std::string_view name) {
    auto v = detail::proj_token_value(proj_text, name);
    if (!v) return std::nullopt;
    return base::parse_f64(*v);
}

// Reads the angle through the definition parser rather than parse_f64, so it accepts the same
// notations as a full definition. The parser answers in radians, hence the conversion. A name
// other than "pm" or "lat_0" is read back as lon_0, so callers must pass one of these three.
std::optional<double> proj_param_degrees(std::string_view proj_text, std::string_view name) {
    auto v = detail::proj_token_value(proj_text, name);
    if (!v) return std::nullopt;
    std::string def = "+proj=longlat +ellps=WGS84 +";
    def += name;
    def += '=';
    def += *v;
    auto parsed = data::proj::Definition::parse(def);
    if (!parsed) return std::nullopt;
    double rad = name == "pm"      ? parsed->prime_meridian()
                 : name == "lat_0" ? parsed->lat_0()
                                   : parsed->lon_0();
    double deg = rad * kRadToDeg;
    if (!std::isfinite(deg)) return std::nullopt;
    return deg;
}

// The region outside which forward_checked refuses points. A listed preset takes precedence over
// the projection method. cm is the central meridian with the prime meridian already added, while
// pm is passed separately for the UTM zone formula.
ValidRegion valid_region(std::optional<std::string_view> preset_id, std::string_view proj_text,
                         double cm, double lat0, double pm) {
    if (preset_id == "usaAlbers") return ValidRegion{ValidRegion::Box{-130, 18, -60, 55}};
    if (preset_id == "europeEqualArea") return ValidRegion{ValidRegion::Box{-35, 25, 50, 75}};
    std::string_view method;
    bool found = false;
    for (std::string_view tok : text::white_space_words(proj_text)) {
        if (tok.size() > 5 && tok.starts_with("+proj=")) {
            method = tok.substr(6);
            found = true;
            break;
        }
    }
    if (!found) return ValidRegion{};
    if (method == "utm") {
        double centre = cm;
        // The zone number fixes the central meridian, so it replaces cm when it can be read. Zone
        // 33 with pm 0 gives 6 * 33 - 183 = 15 degrees.
        if (auto zone = proj_param_number(proj_text, "zone")) centre = pm + 6.0 * *zone - 183.0;
        return ValidRegion{ValidRegion::Band{centre, 30}};
    }
    if (method == "tmerc" || method == "etmerc") return ValidRegion{ValidRegion::Band{cm, 30}};
    if (method == "aea" || method == "lcc") {
        double l1 = proj_param_number(proj_text, "lat_1").value_or(lat0);
        double l2 = proj_param_number(proj_text, "lat_2").value_or(lat0);
        // Reaches 35 degrees beyond the standard parallels but stops a degree short of the poles.
        // Parallels 20 and 60 give latitudes -15 to 89, since 95 is cut. A parallel that is
        // missing or not a plain number falls back to lat0, and the order of the two doesn't
        // matter.
        return ValidRegion{ValidRegion::Box{cm - 90.0, std::fmax(std::fmin(l1, l2) - 35.0, -89.0),
                                            cm + 90.0, std::fmin(std::fmax(l1, l2) + 35.0, 89.0)}};
    }
    if (method == "laea" || method == "aeqd") return ValidRegion{ValidRegion::Cap{120, cm, lat0}};
    if (method == "geos") return ValidRegion{ValidRegion::Cap{75, cm, 0}};
    if (method == "stere" || method == "sterea" || method == "somerc" || method == "krovak") {
        return ValidRegion{ValidRegion::Cap{60, cm, lat0}};
    }
    return ValidRegion{};
}

}  // namespace projection

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

struct Projection::ProjState {
    // Both transformers work in radians on the geographic side, so forward and inverse convert
    // from and to degrees around each call.
    data::proj::Transformer to_map;
    data::proj::Transformer to_lonlat;
};

Projection::Projection() = default;
// Defined after ProjState because destroying the unique_ptr that holds it needs the complete type.
Projection::~Projection() = default;

// Tries the sinusoidal code first, then the analytic methods, and hands what is left to the
// general transformer. Each branch sets kind_ together with the members that forward and inverse
// read for that kind, so a new kind must do the same.
Result<SharedProjection> Projection::from_spec(std::string_view spec) {
    auto desc = projection::describe(spec);
    if (!desc) return fail(std::move(desc.error()));
    const std::string& proj_text = desc->proj;

    std::optional<std::string_view> preset_id;
    if (auto parsed = projection::parse_spec(spec); parsed && *parsed)
        preset_id = (*parsed)->preset->id;

    std::string method;
    for (std::string_view tok : text::white_space_words(proj_text)) {
        if (tok.starts_with("+proj=")) {
            method = std::string(tok.substr(6));
            break;
        }
    }

    // make_shared needs a public constructor; the constructor stays private.
    std::shared_ptr<Projection> p(new Projection());

    auto sinu = geom::sinusoidal_from_proj(proj_text);
    // The variant has a third outcome besides an error and a sinusoidal: neither alternative
    // matches, and the search goes on below.
    if (auto* err = std::get_if<std::string>(&sinu)) return fail(std::string(spec) + ": " + *err);
    if (auto* s = std::get_if<geom::Sinusoidal>(&sinu)) {
        p->kind_ = Kind::Sinusoidal;
        p->sinusoidal_ = *s;
        p->central_meridian_ = s->lon_0;
        p->region_ = projection::valid_region(preset_id, proj_text, s->lon_0, 0, 0);
        return SharedProjection(std::move(p));
    }

    static constexpr std::pair<std::string_view, AnalyticKind> kAnalytic[] = {
        {"robin", AnalyticKind::Robinson},        {"eqearth", AnalyticKind::EqualEarth},
        {"natearth", AnalyticKind::NaturalEarth}, {"wintri", AnalyticKind::WinkelTripel},
        {"eck4", AnalyticKind::EckertIV},
    };
    for (const auto& [name, kind] : kAnalytic) {
        if (method != name) continue;
        double pm = projection::proj_param_degrees(proj_text, "pm").value_or(0);
        double lon0 = projection::proj_param_degrees(proj_text, "lon_0").value_or(0);
        double lat0 = projection::proj_param_degrees(proj_text, "lat_0").value_or(0);
        double radius = 6378137.0;
        for (std::string_view tok : text::white_space_words(proj_text)) {
            if (!tok.starts_with("+R=")) continue;
            auto r = base::parse_f64(tok.substr(3));
            // A token that doesn't parse is skipped and a later +R= may still count, but the first
            // number that parses ends the search. Zero, negative, subnormal or non-finite values
            // therefore leave the default radius, even if a usable +R= follows.
            if (!r) continue;
            if (std::isnormal(*r) && *r > 0) radius = *r;
            break;
        }
        p->kind_ = Kind::Analytic;
        p->central_meridian_ = lon0 + pm;
        p->analytic_ = AnalyticParams{kind, radius, p->central_meridian_};
        p->region_ = projection::valid_region(preset_id, proj_text, p->central_meridian_, lat0, pm);
        return SharedProjection(std::move(p));
    }

    data::proj::ErrorKind why = data::proj::ErrorKind::None;
    auto def = data::proj::Definition::parse(proj_text, &why);
    if (!def) {
        if (why == data::proj::ErrorKind::UnknownMethod) {
            return fail(std::string(spec) + ": its projection method (+proj=" + method +
                        ") isn't supported");
        }
        return fail(std::string(spec) + ": " + def.error());
    }
    // Both directions are built up front, so a spec whose inverse can't be created fails here
    // instead of later in inverse.
    auto ll = data::proj::Definition::parse("+proj=longlat +datum=WGS84 +no_defs");
    if (!ll) return fail(std::string(spec) + ": " + ll.error());
    auto fwd = data::proj::Transformer::create(*ll, *def, data::proj::AngleUnit::Radians);
    if (!fwd) return fail(std::string(spec) + ": " + fwd.error());
    auto inv = data::proj::Transformer::create(*def, *ll, data::proj::AngleUnit::Radians);
    if (!inv) return fail(std::string(spec) + ": " + inv.error());

    // A non-finite angle becomes 0, which keeps the central meridian, the region and the seam
    // search finite.
    auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    double lam0 = finite_or_zero(def->lon_0() * kRadToDeg);
    double phi0 = finite_or_zero(def->lat_0() * kRadToDeg);
    double pm = finite_or_zero(def->prime_meridian() * kRadToDeg);
    double to_meter = def->to_meter();

    p->kind_ = Kind::Proj;
    p->proj_ = std::make_unique<ProjState>(ProjState{std::move(*fwd), std::move(*inv)});
    p->central_meridian_ = lam0 + pm;
    // Metres per map unit. metres_per_unit divides by it, so it must stay positive and finite.
    p->unit_ = (std::isfinite(to_meter) && to_meter > 0) ? to_meter : 1.0;
    p->region_ = projection::valid_region(preset_id, proj_text, p->central_meridian_, phi0, pm);
    return SharedProjection(std::move(p));
}

// ---------------------------------------------------------------------------
// Points
// ---------------------------------------------------------------------------

std::optional<Coord> Projection::forward(double lon, double lat) const {
    if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
    switch (kind_) {
        case Kind::Analytic: {
            double d = lon - central_meridian_;
            // Offsets within half a turn are kept as they are, so both map edges survive. The wrap
            // below would turn +180 into mod360(720) - 180 = -180 and throw the right edge to the
            // left. The small tolerance absorbs rounding in lon - central_meridian_. An offset of
            // 190 does wrap, to -170.
            if (std::fabs(d) <= 180.000001) {
                d = std::clamp(d, -180.0, 180.0);
            } else {
                d = mod360(d + 540.0) - 180.0;
            }
            double lam = d * kDegToRad;
            double phi = std::clamp(lat, -90.0, 90.0) * kDegToRad;
            Coord u = analytic::forward(analytic_.kind, lam, phi);
            double x = analytic_.radius * u.x, y = analytic_.radius * u.y;
            if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
            return Coord{x, y};
        }
        case Kind::Sinusoidal: {
            auto r = sinusoidal_->forward(lon, lat);
            // The negated comparisons refuse NaN as well as values at or above the limit.
            if (!r || !(std::fabs(r->x) < kMaxMapValue) || !(std::fabs(r->y) < kMaxMapValue))
                return std::nullopt;
            return r;
        }
        case Kind::Proj: {
            double x = lon * kDegToRad;
            double y = std::clamp(lat, -90.0, 90.0) * kDegToRad;
            double z = 0;
            // transform works in place: x and y enter as radians and leave as map units.
            if (!proj_->to_map.transform(x, y, z)) return std::nullopt;
            if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
            if (!(std::fabs(x) < kMaxMapValue) || !(std::fabs(y) < kMaxMapValue))
                return std::nullopt;
            return Coord{x, y};
        }
    }
    return std::nullopt;
}

std::optional<Coord> Projection::inverse(double x, double y) const {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    switch (kind_) {
        case Kind::Sinusoidal:
            return sinusoidal_->inverse(x, y);
        case Kind::Analytic:
            return analytic::inverse(analytic_, x, y);
        case Kind::Proj: {
            double z = 0;
            if (!proj_->to_lonlat.transform(x, y, z)) return std::nullopt;
            double lon = x * kRadToDeg, lat = y * kRadToDeg;
            // Allows latitude a hair over 90 for rounding at the poles. The negated test also
            // refuses NaN.
            if (!std::isfinite(lon) || !std::isfinite(lat) || !(std::fabs(lat) <= 90.000000001))
                return std::nullopt;
            return Coord{lon, lat};
        }
    }
    return std::nullopt;
}

// Adds two tests to forward: the point must lie in the valid region and, for regions that aren't
// whole, must come back through inverse to within 0.001 degree. The round trip catches places
// where the projection folds over and the map position belongs to another point.
std::optional<Coord> Projection::forward_checked(double lon, double lat) const {
    if (!region_.contains(lon, lat)) return std::nullopt;
    auto f = forward(lon, lat);
    if (!f) return std::nullopt;
    if (region_.is_whole()) return f;
    auto back = inverse(f->x, f->y);
    if (!back) return std::nullopt;
    // Compared around the circle, so 180 coming back as -180 counts as a difference of 0.
    double dlon = std::fabs(mod360(back->x - lon + 540.0) - 180.0);
    double dlat = std::fabs(back->y - lat);
    // Within 0.01 degree of a pole longitude has next to no meaning, so only the latitude has to
    // agree.
    if ((dlon < 0.001 && dlat < 0.001) || (std::fabs(lat) > 89.99 && dlat < 0.001)) return f;
    return std::nullopt;
}

// Measures the local scale by stepping 1000 metres' worth of map units and taking the ground
// distance between the two inverted points. The first of the four directions that gives a
// positive, finite result decides, so a point at the map's edge can still be measured from its
// inner side. If none does, or the point itself has no inverse, the nominal unit is returned.
double Projection::metres_per_unit(double x, double y) const {
    auto p0 = inverse(x, y);
    if (!p0) return unit_;
    const double h = 1000.0 / unit_;
    const Coord probes[] = {{x + h, y}, {x - h, y}, {x, y + h}, {x, y - h}};
    for (Coord q : probes) {
        auto p1 = inverse(q.x, q.y);
        if (!p1) continue;
        double r = haversine(p0->x, p0->y, p1->x, p1->y) * 1.0011188494983714 / h;
        if (std::isfinite(r) && r > 0) return r;
    }
    return unit_;
}

// ---------------------------------------------------------------------------
// The wrap seam
// ---------------------------------------------------------------------------

std::optional<double> Projection::find_seam(double lat, double b) const {
    auto centre = forward(b - 180.0, lat);
    if (!centre) return std::nullopt;
    const double f = centre->x;
    std::optional<std::pair<double, double>> bracket;
    auto try_bracket = [&](double d) {
        auto w = forward(b - d, lat);
        auto e = forward(b + d, lat);
        if (w && e && w->x > f && e->x <= f) bracket = std::pair{b - d, b + d};
    };
    // The narrowest bracket comes first. Wider ones are tried only when a probe fails to project
    // or lands on the wrong side.
    try_bracket(10);
    if (!bracket) try_bracket(30);
    if (!bracket) try_bracket(90);
    if (!bracket) return std::nullopt;
    auto [west, east] = *bracket;
    // Sixty halvings shrink even the 180 degree bracket below what a double can resolve at these
    // longitudes. A midpoint that doesn't project abandons the search.
    for (int n = 0; n < 60; ++n) {
        double m = (west + east) / 2.0;
        auto fm = forward(m, lat);
        if (!fm) return std::nullopt;
        if (fm->x > f) {
            west = m;
        } else {
            east = m;
        }
    }
    return (west + east) / 2.0;
}

SeamProfile Projection::compute_seam_profile() const {
    SeamProfile flat;
    const double o = central_meridian_ + 180.0;
    flat.seam_lon = o;
    if (kind_ != Kind::Proj) return flat;

    bool straight = true;
    // Three latitudes are checked before the full sampling. If the seam sits on the expected
    // meridian at all of them, the flat profile is used.
    for (double lat : {0.0, 60.0, -60.0}) {
        auto s = find_seam(lat, o);
        if (!s || !(std::fabs(*s - o) <= 1e-9)) {
            straight = false;
            break;
        }
    }
    if (straight) return flat;

    constexpr std::size_t n = SeamProfile::kSamples;
    std::array<std::optional<double>, n> seams;
    for (std::size_t i = 0; i < n; ++i) seams[i] = find_seam(SeamProfile::sample_lat(i), o);
    constexpr std::size_t equator = 18;
    // The equator's seam is the reference from which all widths are measured. Having it also means
    // each gap filled below has a found neighbour on at least one side.
    if (!seams[equator]) return flat;

    SeamProfile out;
    out.seam_lon = *seams[equator];
    for (std::size_t i = 0; i < n; ++i) {
        if (seams[i]) out.widths[i] = std::fabs(*seams[i] - out.seam_lon);
    }
    auto cos_lat = [](std::size_t i) { return std::cos(SeamProfile::sample_lat(i) * kDegToRad); };
    std::array<double, n> filled = out.widths;
    for (std::size_t i = 0; i < n; ++i) {
        if (seams[i]) continue;
        // Not even the central meridian projects at this latitude, so no margin is needed.
        if (!forward(central_meridian_, SeamProfile::sample_lat(i))) {
            filled[i] = 0;
            continue;
        }
        // The floor keeps the division bounded next to the poles.
        double denom = std::fmax(cos_lat(i), 0.001);
        double a = 0, b = 0;
        for (std::size_t k = i; k-- > 0;) {
            if (seams[k]) {
                a = out.widths[k] * cos_lat(k) / denom;
                break;
            }
        }
        for (std::size_t k = i + 1; k < n; ++k) {
            if (seams[k]) {
                b = out.widths[k] * cos_lat(k) / denom;
                break;
            }
        }
        // Neighbouring widths are scaled by the cosine ratio, which keeps their ground length, and
        // the larger one is widened by half for safety margin. A width of 2 at latitude 60 as the
        // only neighbour of a gap at 75 gives 2 * 0.5 / 0.2588 = 3.86, then 5.80.
        filled[i] = 1.5 * std::fmax(a, b);
    }
    out.widths = filled;
    return out;
}

const SeamProfile& Projection::seam_profile() const {
    // Computed on first use, as it can take thousands of forward calls. call_once lets threads
    // sharing one projection ask at the same time. Read seam_ only through this method.
    std::call_once(seam_once_, [this] { seam_ = compute_seam_profile(); });
    return seam_;
}

// ---------------------------------------------------------------------------
// Extents, geometry and views
// ---------------------------------------------------------------------------

geom::Extent Projection::project_extent(const Projection* p, const geom::Extent& e) {
    geom::Extent out = geom::Extent::empty();
    // Reversed or NaN extents give an empty result.
    if (!(e.min_x <= e.max_x && e.min_y <= e.max_y)) return out;
    // Samples a 17 by 17 grid instead of the corners, since curved projections can reach their
    // extremes along an edge or inside. Points that don't project are skipped, so the result stays
    // empty if none does. A null p means Web Mercator.
    for (int i = 0; i <= 16; ++i) {
        double lon = e.min_x + (e.max_x - e.min_x) * i / 16.0;
        for (int j = 0; j <= 16; ++j) {
            double lat = e.min_y + (e.max_y - e.min_y) * j / 16.0;
            auto c = p ? p->forward_checked(lon, lat) : web_mercator_forward(lon, lat);
            if (c && geom::is_finite(*c)) out.include(*c);
        }
    }
    return out;
}

namespace projection {

geom::Geometry project_geometry(const geom::Geometry& g, const Projection* p) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto map = [&](Coord c) -> Coord {
        std::optional<Coord> r;
        if (p) {
            r = p->forward_checked(c.x, c.y);
        } else if (geom::is_finite(c)) {
            r = web_mercator_forward(c.x, c.y);
        }
        // The mapping must return a coordinate for each one it is given, so a point that can't be
        // projected is marked with NaN.
        return r ? *r : Coord{nan, nan};
    };
    return geom::map_coords(g, map);
}

GroundView view_to_ground(const Projection* p, double x, double y, double r) {
    GroundView g;
    if (p) {
        // If the inverse fails, lon and lat keep their defaults, while the resolution still gets a
        // value because metres_per_unit falls back to the nominal unit.
        if (auto c = p->inverse(x, y)) {
            g.lon = c->x;
            g.lat = c->y;
        }
        g.resolution = r * p->metres_per_unit(x, y);
        return g;
    }
    const double R = kWebMercatorRadius;
    double phi = 2.0 * std::atan(std::exp(y / R)) - kHalfPi;
    if (std::isfinite(x) && std::isfinite(y)) {
        g.lon = x / R * kRadToDeg;
        g.lat = phi * kRadToDeg;
    }
    // Web Mercator stretches lengths by 1 / cos(latitude), so at latitude 60 a resolution of 10
    // becomes 5 ground metres per pixel. The floor of 0.01 keeps the result from reaching zero at
    // the poles and covers a NaN y.
    double factor = std::isnan(phi) ? 0.01 : std::fmax(std::fabs(std::cos(phi)), 0.01);
    g.resolution = r * factor;
    return g;
}

}  // namespace projection

geom::Geometry Projection::split_at_seam(const Projection* p, const geom::Geometry& g) {
    // Limited regions aren't cut, and neither is the null, Web Mercator case.
    if (!p || !p->region_.is_whole()) return projection::project_geometry(g, p);
    const SeamProfile& profile = p->seam_profile();
    auto margin = [&profile](double lat) { return profile.width_at(lat); };
    // The cut is made in longitude and latitude, before projecting. Done afterwards, a line over
    // the seam would already run across the whole map. The function takes the centre longitude,
    // half a turn from the seam.
    geom::Geometry cut = antimeridian::wrap_at_seam(g, profile.seam_lon - 180.0, margin);
    return projection::project_geometry(cut, p);
}

// ---------------------------------------------------------------------------
// Selection outlines
// ---------------------------------------------------------------------------

namespace select {

// Checks the outline and returns only success or a message, no coordinates. After the per-point
// tests, each edge must keep clear of the wrap seam; limited regions skip that second part. An
// empty outline passes.
Result<void> project_outline(const Projection* p, std::span<const Coord> outline) {
    for (Coord c : outline) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || std::fabs(c.x) > 180.0 ||
            std::fabs(c.y) > 90.0) {
            return fail("Selection outline contains an invalid longitude or latitude.");
        }
        if (p) {
            if (!p->forward_checked(c.x, c.y))
                return fail("Selection outline is outside the active projection.");
        } else {
            if (std::fabs(c.y) > kWebMercatorMaxLat) {
                return fail("Selection outline exceeds the Web Mercator latitude range.");
            }
            if (!web_mercator_forward(c.x, c.y))
                return fail("Selection outline is outside the active projection.");
        }
    }
    if (p && !p->region().is_whole()) return {};

    const SeamProfile* profile = p ? &p->seam_profile() : nullptr;
    const double o = profile ? profile->seam_lon : 180.0;
    const double w = o - 360.0;
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        Coord a = outline[i];
        // The modulo joins the last point to the first, so the closing edge is tested as well.
        Coord b = outline[(i + 1) % n];
        // Moves the longitude into the turn that starts at the seam. With the seam at 190, w is
        // -170, and longitude -175 becomes 355 - 170 = 185, close to the right edge.
        double ea = mod360(a.x - w) + w;
        double eb = mod360(b.x - w) + w;
        // An edge is taken to run the short way round. With the seam at 180, an edge from 170 to
        // -170 differs by 340 here, so it must cross.
        if (std::fabs(ea - eb) > 180.0)
            return fail("Selection outline crosses the active projection's wrap seam.");
        double m = 1e-9;
        if (profile) {
            double widest = std::fmax(profile->width_at(a.y), profile->width_at(b.y));
            double lo = std::fmin(a.y, b.y), hi = std::fmax(a.y, b.y);
            // width_at changes in 5 degree steps, so the ends alone could miss a wider margin
            // between them. An edge from latitude 2 to 13 also checks 5 and 10.
            for (int k = -18; k <= 18; ++k) {
                double lat = 5.0 * k;
                if (lat >= lo && lat <= hi) widest = std::fmax(widest, profile->width_at(lat));
            }
            m = widest + 1e-9;
        }
        if (ea <= w + m || eb >= o - m || ea >= o - m || eb <= w + m) {
            return fail("Selection outline is too close to the active projection's wrap seam.");
        }
    }
    return {};
}

}  // namespace select

// ---------------------------------------------------------------------------
// The per-thread cache
// ---------------------------------------------------------------------------

namespace projection {

namespace {

struct ProjectionCache {
    std::unordered_map<std::string, SharedProjection> entries;
    std::uint64_t builds = 0;
};

ProjectionCache& thread_cache() {
    // One cache per thread, so no lock is needed, at the price of building the same spec once in
    // each thread that uses it.
    thread_local ProjectionCache cache;
    return cache;
}

}  // namespace

// Returns null both when there is no custom spec and when the spec can't be built, so a caller
// that needs to tell these apart must check the spec itself.
SharedProjection cached(const MapProjection& mp) {
    const std::string* spec = mp.custom_spec();
    if (!spec) return nullptr;
    // Specs differing only in ASCII case or surrounding space share an entry. The projection is
    // built from this normalised key too, so its error messages would show that form.
    std::string key = text::ascii_lowercase(text::trim(*spec));
    ProjectionCache& cache = thread_cache();
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) {
        // A full cache is emptied as a whole instead of dropping single entries. Projections
        // already handed out live on through their shared pointers.
        if (cache.entries.size() >= kCacheCapacity) cache.entries.clear();
        ++cache.builds;
        auto built = Projection::from_spec(key);
        // A failure is stored as null, so a bad spec isn't built again on each call. It still
        // counts as a build.
        SharedProjection value = built ? std::move(*built) : nullptr;
        it = cache.entries.emplace(std::move(key), std::move(value)).first;
    }
    return it->second;
}

CacheStats cache_stats() {
    // Covers the calling thread's cache only.
    const ProjectionCache& cache = thread_cache();
    return CacheStats{cache.entries.size(), cache.builds};
}

bool local_views_available() {
    // Tried once per process, on the first call. Initialisation of a local static is thread-safe,
    // and the answer is kept from then on.
    static const bool available = Projection::from_spec("local:0,0").has_value();
    return available;
}

}  // namespace projection

}  // namespace orvella::map
