// From a WKT text to a coordinate system: a plain code when one fits, else a
// PROJ definition registered as a custom system named after the WKT.
#include <array>
#include <cmath>
#include <utility>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/wkt.hpp"

namespace orvella::data::crs {

namespace {

using base::fail;
using base::Result;
using base::text::eq_ignore_ascii_case;
using wkt::WktNode;
using wkt::WktValue;

// Radians in one degree, the factor a WKT UNIT node gives for degrees.
constexpr double kDegree = 0.017453292519943295;

// Accepts a null node and returns null for it, so lookups can be chained without a test at each
// level. Only direct children are searched, and the result points into the tree.
const WktNode* first_child(const WktNode* node, std::string_view kw) {
    if (!node) return nullptr;
    for (const auto& c : node->children)
        if (const WktNode* n = c.as_node(); n && eq_ignore_ascii_case(n->keyword, kw)) return n;
    return nullptr;
}

// Skips the name and other non-number children, so UNIT["metre",1] gives 1.
const double* first_number(const WktNode& node) {
    for (const auto& c : node.children)
        if (const double* d = c.as_number()) return d;
    return nullptr;
}

// The first two numbers of a SPHEROID/ELLIPSOID node: semi-major axis and
// inverse flattening; null where the node has fewer.
std::pair<const double*, const double*> semi_major_and_flattening(const WktNode& ellipsoid) {
    const double* a = nullptr;
    for (const auto& c : ellipsoid.children)
        if (const double* v = c.as_number()) {
            if (a) return {a, v};
            a = v;
        }
    return {a, nullptr};
}

// Only the first number is considered: when it is not finite the answer is none, even if a finite
// one follows.
std::optional<double> finite_first_number(const WktNode* node) {
    if (!node) return std::nullopt;
    const double* d = first_number(*node);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return *d;
}

std::string num(double v) {
    return base::plain_number(v);
}

// Negative zero counts as zero, and an empty list counts as all zero.
bool all_zero(const std::vector<double>& values) {
    for (double v : values)
        if (v != 0) return false;
    return true;
}

// The name with every leading `prefix` and every trailing `suffix` removed.
std::string_view strip_all(std::string_view s, std::string_view prefix, std::string_view suffix) {
    while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
    while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return s;
}

// An exact, case-sensitive comparison. Callers pass names that went through normalize_wkt_name, so
// the lists must be in upper case with underscores.
bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (s == n) return true;
    return false;
}

// Links a datum name to the EPSG geographic system whose definition known_datum_definition
// fetches.
struct KnownDatum {
    std::string_view name;
    std::uint16_t code;
};
// Names must stand here as normalize_wkt_name leaves them and without a leading "D_", or they can
// never match: "D_Monte_Mario" is looked up as MONTE_MARIO. Several spellings may share one code,
// but each name appears once.
constexpr std::array<KnownDatum, 17> kKnownDatums{{
    {"ED50", 4230},
    {"EUROPEAN_1950", 4230},
    {"EUROPEAN_DATUM_1950", 4230},
    {"DHDN", 4314},
    {"DEUTSCHES_HAUPTDREIECKSNETZ", 4314},
    {"OSGB36", 4277},
    {"OSGB_1936", 4277},
    {"ORDNANCE_SURVEY_OF_GREAT_BRITAIN_1936", 4277},
    {"GGRS87", 4121},
    {"GGRS_1987", 4121},
    {"GREEK_GEODETIC_REFERENCE_SYSTEM_1987", 4121},
    {"CH1903", 4149},
    {"S_JTSK", 4156},
    {"SYSTEM_JEDNOTNE_TRIGONOMETRICKE_SITE_KATASTRALNI", 4156},
    {"SYSTEM_OF_THE_UNIFIED_TRIGONOMETRICAL_CADASTRAL_NETWORK", 4156},
    {"AMERSFOORT", 4289},
    {"MONTE_MARIO", 4265},
}};

// The EPSG code of a UTM zone named like WGS_84_UTM_ZONE_33N.
std::optional<std::uint32_t> utm_code(std::string_view n) {
    // Expects a normalised name. "WGS 84 / UTM zone 33N" arrives as WGS_84_UTM_ZONE_33N and splits
    // into WGS_84 before the marker and 33N after it.
    constexpr std::string_view kMarker = "_UTM_ZONE_";
    const auto at = n.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view before = n.substr(0, at);
    std::string_view after = n.substr(at + kMarker.size());
    std::size_t digits = 0;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
    // Exactly one character may follow the digits, so neither "33" nor "33N_FTUS" is taken for a
    // zone.
    if (digits == 0 || after.size() != digits + 1) return std::nullopt;
    const char hemisphere = after[digits];
    if (hemisphere != 'N' && hemisphere != 'S') return std::nullopt;
    std::uint32_t zone = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        zone = zone * 10 + std::uint32_t(after[i] - '0');
        // Tested after each digit, so a long run of digits returns before the number can overflow.
        if (zone > 60) return std::nullopt;
    }
    if (zone < 1) return std::nullopt;
    const bool north = hemisphere == 'N';
    // The code is a base plus the zone: 33N gives 32633 and 33S gives 32733.
    if (one_of(before, {"WGS_84", "WGS_1984"})) return (north ? 32600 : 32700) + zone;
    // Only northern zones have a code here, 17N giving 26917. The caller still passes the sum to
    // Crs::from_code, which may turn it down.
    if (one_of(before, {"NAD83", "NAD_1983"}))
        return north ? std::optional<std::uint32_t>(26900 + zone) : std::nullopt;
    if (one_of(before, {"ETRS89", "ETRS_1989"}))
        return north ? std::optional<std::uint32_t>(25800 + zone) : std::nullopt;
    if (one_of(before, {"SIRGAS2000", "SIRGAS_2000"})) {
        if (north) {
            // SIRGAS 2000 codes run without a gap only over part of the zones: 22N gives 31976 and
            // 25S gives 31985. Zones 23N, 24N and 26S lie outside those runs and are listed
            // singly; the remaining zones have no code and fall through to none.
            if (zone >= 11 && zone <= 22) return 31954 + zone;
            if (zone == 23) return 6210;
            if (zone == 24) return 6211;
        } else {
            if (zone >= 17 && zone <= 25) return 31960 + zone;
            if (zone == 26) return 5396;
        }
    }
    return std::nullopt;
}

std::string trimmed_label(std::string_view name, std::string_view fallback) {
    const auto t = base::text::trim(name);
    return std::string(t.empty() ? fallback : t);
}

// The last step for systems that no plain code fits. A warning travels along with the result and
// does not stop the registration, while a registration error is passed on to the caller.
Result<WktConversion> register_definition(std::string proj4, std::string label,
                                          std::optional<std::string> warning) {
    CustomCrs entry;
    entry.proj4 = std::move(proj4);
    entry.label = std::move(label);
    auto crs = Crs::register_custom(std::move(entry), false);
    if (!crs) return fail(std::move(crs.error()));
    return WktConversion{*crs, std::move(warning)};
}

// Starts from plain longitude/latitude and lets each deviation clear `plain`: a prime meridian
// other than zero, a datum not treated as WGS 84, or a real shift. A system without a DATUM node
// stays plain.
Result<WktConversion> geographic(const WktNode& system) {
    if (const WktNode* unit = first_child(&system, "UNIT")) {
        const double* f = first_number(*unit);
        // The tolerance absorbs factors written with fewer digits, such as 0.0174532925199433, yet
        // refuses grads at about 0.015708. A UNIT without a finite number passes as degrees.
        if (f && std::isfinite(*f) && std::abs(*f - kDegree) > 1e-9)
            return fail("angles in " + std::string(wkt::node_name(*unit)) + " aren't supported");
    }
    const WktNode* datum = first_child(&system, "DATUM");
    bool plain = true;
    if (auto pm = finite_first_number(first_child(&system, "PRIMEM")); pm && *pm != 0)
        plain = false;
    if (datum) {
        // Datums that wgs84_datum_text equates with WGS 84, such as ETRS89, count as plain too, so
        // they end as ordinary longitude/latitude and not as a custom system.
        if (!wgs84_datum_text(datum)) plain = false;
        // TOWGS84[0,0,0] changes nothing and keeps the system plain; a shift that towgs84_values
        // rejects is treated as absent.
        if (auto t = towgs84_values(datum); t && !all_zero(*t)) plain = false;
    }
    auto warning = datum_warning(&system);
    if (plain) return WktConversion{Crs::lonlat(), std::move(warning)};
    return register_definition("+proj=longlat " + datum_to_proj(&system) + " +no_defs",
                               trimmed_label(wkt::node_name(system), "Custom coordinate system"),
                               std::move(warning));
}

// Tries the cheapest answer first: Web Mercator by name, then a UTM code by name, and only then a
// PROJ text built from the projection method and its parameters.
Result<WktConversion> projected(const WktNode& system) {
    const std::string n = wkt::normalize_wkt_name(wkt::node_name(system));
    const WktNode* projection = first_child(&system, "PROJECTION");
    const std::string_view projection_name =
        projection ? wkt::node_name(*projection) : std::string_view{};
    const std::string p = wkt::normalize_wkt_name(projection_name);

    // The system name is searched for a fragment, while the projection name must match in full. A
    // hit settles the result before datum, unit or parameters are read.
    if (n.find("WEB_MERCATOR") != std::string::npos ||
        n.find("PSEUDO_MERCATOR") != std::string::npos ||
        p == "POPULAR_VISUALISATION_PSEUDO_MERCATOR" || p == "MERCATOR_AUXILIARY_SPHERE")
        return WktConversion{Crs::web_mercator(), std::nullopt};

    const WktNode* g = first_child(&system, "GEOGCS");
    const WktNode* d = first_child(g, "DATUM");

    // A real shift in the file rules out the UTM shortcut, because the plain code would lose it.
    // Only the name is compared, not the projection parameters.
    if (auto shift = towgs84_values(d); !shift || all_zero(*shift))
        if (auto code = utm_code(n))
            if (auto crs = Crs::from_code(*code)) return WktConversion{*crs, std::nullopt};

    // The definition built further down has no axis term, so coordinates counted towards west or
    // south could not be expressed in it.
    if (p == "KROVAK" && wkt::has_west_or_south_axis(system.children))
        return fail("axes pointing west or south aren't supported");

    const auto params = wkt_parameters(system.children);
    // The order of `names` decides, not the order in the file: with both latitudes present,
    // LATITUDE_OF_ORIGIN is used before LATITUDE_OF_CENTER.
    auto param = [&](std::initializer_list<std::string_view> names) {
        return wkt::parameter_value(params,
                                    std::span<const std::string_view>(names.begin(), names.size()));
    };
    // Metres per unit of the system. A factor that is missing, not finite, zero or negative leaves
    // it at 1.
    double t = 1;
    if (auto f = finite_first_number(first_child(&system, "UNIT")); f && *f > 0) t = *f;

    const double lat_0 = param({"LATITUDE_OF_ORIGIN", "LATITUDE_OF_CENTER"}).value_or(0.0);
    const double lon_0 =
        param({"CENTRAL_MERIDIAN", "LONGITUDE_OF_CENTER", "LONGITUDE_OF_ORIGIN"}).value_or(0.0);
    // WKT gives false offsets in the system's own unit, but PROJ reads +x_0 and +y_0 in metres. A
    // false easting of 1640416.6667 US survey feet times 0.3048006096 becomes 500000.
    const double x_0 =
        param({"FALSE_EASTING"}).transform([&](double v) { return v * t; }).value_or(0.0);
    const double y_0 =
        param({"FALSE_NORTHING"}).transform([&](double v) { return v * t; }).value_or(0.0);
    const double k = param({"SCALE_FACTOR"}).value_or(1.0);
    const auto sp1 = param({"STANDARD_PARALLEL_1"});
    const auto sp2 = param({"STANDARD_PARALLEL_2"});
    const std::string tail = "+lon_0=" + num(lon_0) + " +x_0=" + num(x_0) + " +y_0=" + num(y_0);
    // Missing parallels fall back in a chain. A conic with one parallel that gives only a latitude
    // of origin of 46.5 gets 46.5 for both; one with just STANDARD_PARALLEL_1 = 40 gets 40 for
    // both.
    const double p1 = sp1.value_or(lat_0);
    const double p2 = sp2.value_or(p1);

    // Placed after the name shortcuts, so a Web Mercator or UTM system still converts when it has
    // no PROJECTION node.
    if (p.empty()) return fail("the projection isn't named");
    // Quotes the projection name as the file writes it, not the normalised form used for matching.
    auto unsupported = [&] {
        return fail("the " + std::string(projection_name) + " projection isn't supported");
    };

    std::string part;
    if (one_of(p, {"TRANSVERSE_MERCATOR", "GAUSS_KRUGER"})) {
        part = "+proj=tmerc +lat_0=" + num(lat_0) + " +k_0=" + num(k) + " " + tail;
    } else if (one_of(p, {"MERCATOR", "MERCATOR_1SP", "MERCATOR_2SP"})) {
        // The presence of the parallel decides, not its value: STANDARD_PARALLEL_1 = 0 gives
        // +lat_ts=0, and SCALE_FACTOR is then left out.
        part = sp1 ? "+proj=merc +lat_ts=" + num(*sp1) + " " + tail
                   : "+proj=merc +k_0=" + num(k) + " " + tail;
    } else if (p == "MOLLWEIDE") {
        part = "+proj=moll " + tail;
    } else if (p == "MILLER_CYLINDRICAL") {
        part = "+proj=mill " + tail;
    } else if (p == "STEREOGRAPHIC") {
        part = "+proj=stere +lat_0=" + num(lat_0) + " +k_0=" + num(k) + " " + tail;
    } else if (one_of(p, {"DOUBLE_STEREOGRAPHIC", "OBLIQUE_STEREOGRAPHIC"})) {
        part = "+proj=sterea +lat_0=" + num(lat_0) + " +k_0=" + num(k) + " " + tail;
    } else if (one_of(p, {"POLAR_STEREOGRAPHIC", "STEREOGRAPHIC_NORTH_POLE",
                          "STEREOGRAPHIC_SOUTH_POLE"})) {
        // The latitude of true scale, taken from the latitude of origin when no standard parallel
        // is given.
        const double ps = sp1.value_or(lat_0);
        // The sign of that latitude picks the pole. With 0 or a positive value only a name ending
        // in SOUTH_POLE leads to the south: -71 gives an origin of -90, and 70 with the north pole
        // name gives 90.
        const double origin = (ps < 0 || p.ends_with("SOUTH_POLE")) ? -90 : 90;
        // At the pole itself, or with no usable latitude, the scale factor fixes the scale: an
        // origin of 90 with factor 0.994 gives +lat_0=90 +k_0=0.994. Otherwise the latitude does,
        // as in +lat_0=-90 +lat_ts=-71.
        if (ps == 0 || std::abs(ps) >= 90)
            part = "+proj=stere +lat_0=" + num(origin) + " +k_0=" + num(k) + " " + tail;
        else
            part = "+proj=stere +lat_0=" + num(origin) + " +lat_ts=" + num(ps) + " " + tail;
    } else if (one_of(p, {"EQUIRECTANGULAR", "PLATE_CARREE", "EQUIDISTANT_CYLINDRICAL"})) {
        part = "+proj=eqc +lat_ts=" + num(sp1.value_or(0.0)) + " " + tail;
    } else if (one_of(p, {"CYLINDRICAL_EQUAL_AREA", "LAMBERT_CYLINDRICAL_EQUAL_AREA"})) {
        part = "+proj=cea +lat_ts=" + num(sp1.value_or(0.0)) + " " + tail;
    } else if (p == "BEHRMANN") {
        // Behrmann is the cylindrical equal-area projection with true scale at 30 degrees, hence a
        // default other than the 0 used above.
        part = "+proj=cea +lat_ts=" + num(sp1.value_or(30.0)) + " " + tail;
    } else if (p == "AZIMUTHAL_EQUIDISTANT") {
        part = "+proj=aeqd +lat_0=" + num(lat_0) + " " + tail;
    } else if (p == "LAMBERT_AZIMUTHAL_EQUAL_AREA") {
        part = "+proj=laea +lat_0=" + num(lat_0) + " " + tail;
    } else if (one_of(p, {"LAMBERT_CONFORMAL_CONIC", "LAMBERT_CONFORMAL_CONIC_1SP",
                          "LAMBERT_CONFORMAL_CONIC_2SP"})) {
        part = "+proj=lcc +lat_1=" + num(p1) + " +lat_2=" + num(p2) + " +lat_0=" + num(lat_0) +
               " +k_0=" + num(k) + " " + tail;
    } else if (one_of(p, {"ALBERS", "ALBERS_CONIC_EQUAL_AREA"})) {
        part = "+proj=aea +lat_1=" + num(p1) + " +lat_2=" + num(p2) + " +lat_0=" + num(lat_0) +
               " " + tail;
    } else if (p == "KROVAK") {
        const auto known = known_datum_definition(d);
        const auto sjtsk = epsg_definition(4156);
        const auto azimuth = param({"AZIMUTH"});
        const auto pseudo = param({"PSEUDO_STANDARD_PARALLEL_1"});
        const auto x_scale = param({"X_SCALE"});
        const auto y_scale = param({"Y_SCALE"});
        const auto rotation = param({"XY_PLANE_ROTATION"});
        // The text written below has no term for azimuth, pseudo standard parallel, axis scales or
        // rotation, so a file passes only with the expected values. Azimuth and pseudo parallel
        // must be present; the other three may be absent. The looser azimuth tolerance admits
        // rounded forms such as 30.28813972222222. The datum has to resolve to the very definition
        // of EPSG 4156.
        const bool ok = known && sjtsk && *known == *sjtsk && azimuth &&
                        std::abs(*azimuth - 30.28813975277778) <= 1e-6 && pseudo &&
                        std::abs(*pseudo - 78.5) <= 1e-10 && (!x_scale || *x_scale == -1) &&
                        (!y_scale || *y_scale == 1) && (!rotation || *rotation == 90);
        if (!ok) return unsupported();
        part = "+proj=krovak +lat_0=" + num(lat_0) + " +k_0=" + num(k) + " " + tail;
    } else if (p == "HOTINE_OBLIQUE_MERCATOR_AZIMUTH_CENTER") {
        const auto known = known_datum_definition(d);
        const auto azimuth = param({"AZIMUTH"});
        const auto grid_angle = param({"RECTIFIED_GRID_ANGLE"});
        // Only the Swiss case of this projection is accepted, where the azimuth is 90 degrees and
        // the datum is one of the two Swiss ones. A missing grid angle passes, a missing azimuth
        // does not.
        const bool ok = known && is_swiss_datum(*known) && azimuth &&
                        std::abs(*azimuth - 90) <= 1e-10 &&
                        (!grid_angle || std::abs(*grid_angle - 90) <= 1e-10);
        if (!ok) return unsupported();
        part = "+proj=somerc +lat_0=" + num(lat_0) + " +k_0=" + num(k) + " " + tail;
    } else {
        return unsupported();
    }

    // The same factor that scaled the false offsets: the international foot gives
    // +to_meter=0.3048, while a factor within 1e-12 of 1 is written as plain metres.
    const std::string unit_part = std::abs(t - 1) > 1e-12 ? "+to_meter=" + num(t) : "+units=m";
    // Datum and warning come from the nested GEOGCS. When there is none, datum_to_proj accepts the
    // null and answers +datum=WGS84, and datum_warning gives none.
    return register_definition(part + " " + datum_to_proj(g) + " " + unit_part + " +no_defs",
                               trimmed_label(wkt::node_name(system), "Custom projection"),
                               datum_warning(g));
}

// The system as the projection library reads the text: the EPSG system it
// matches, else its definition with the datum's shift; none when the library
// gives neither.
std::optional<WktConversion> through_library(std::string_view text, const WktNode& system) {
    // The library gets the text itself, not the rewritten tree; `system` serves only for the
    // label.
    const auto read = proj::read_wkt_system(text);
    if (!read) return std::nullopt;
    // A code that Crs::from_code turns down is no failure: the library's PROJ text is tried next.
    if (read->epsg)
        if (auto crs = Crs::from_code(*read->epsg)) return WktConversion{*crs, std::nullopt};
    if (!read->proj_text) return std::nullopt;
    const bool geographic_system = eq_ignore_ascii_case(system.keyword, "GEOGCS");
    auto registered = register_definition(
        *read->proj_text,
        trimmed_label(wkt::node_name(system),
                      geographic_system ? "Custom coordinate system" : "Custom projection"),
        std::nullopt);
    // A failed registration becomes none and not an error, so the caller falls back on the result
    // it already holds.
    if (!registered) return std::nullopt;
    return std::move(*registered);
}

}  // namespace

// Goes from the most specific answer to the least: an EPSG code on the system itself, then the
// conversion by content, then the projection library for a datum left without a shift. The size
// test comes before any scanning.
Result<WktConversion> wkt_to_proj(std::string_view text) {
    if (text.size() > kMaxWktBytes) return fail("the coordinate system text is too long");
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    wkt::WktCursor cursor{text, 0};
    cursor.skip_white_space();
    auto node = wkt::parse_wkt_node(cursor, 0);
    if (!node) return fail(std::move(node.error()));
    cursor.skip_white_space();
    // White space may follow the closing bracket, but anything else makes the whole text invalid.
    if (!cursor.at_end()) return fail("text follows the coordinate system");
    auto system = wkt::read_wkt(std::move(*node), 0);
    if (!system) return fail(std::move(system.error()));

    // Only an AUTHORITY directly under the system counts. The nested GEOGCS may carry its own,
    // which names the geographic base and not the projected system. If the code is unreadable or
    // Crs::from_code refuses it, the contents are converted instead.
    if (const WktNode* auth = first_child(&*system, "AUTHORITY"); auth && !auth->children.empty()) {
        const std::string* name = auth->children.front().as_text();
        if (name && eq_ignore_ascii_case(*name, "EPSG"))
            if (auto code = wkt::id_code(auth->children))
                if (auto crs = Crs::from_code(*code)) return WktConversion{*crs, std::nullopt};
    }

    const std::string keyword = base::text::ascii_uppercase(system->keyword);
    // Starts as the failure and is replaced for the two keywords handled below, so any other kind
    // of system is reported by its keyword.
    Result<WktConversion> converted = fail(keyword + " coordinate systems aren't supported");
    if (keyword == "GEOGCS") converted = geographic(*system);
    if (keyword == "PROJCS") converted = projected(*system);
    // A datum the text gives by name alone (an ESRI .prj says NAD27 so) has
    // no shift here; the projection library knows the datum by that name and
    // its transformations to WGS 84.
    if (converted && converted->warning) {
        // When the library has no answer, the earlier conversion is still returned together with
        // its warning. A conversion that failed does not get here.
        if (auto better = through_library(text, *system)) return std::move(*better);
    }
    return converted;
}

// Looks for the datum in three places, in this order: names equated with WGS 84, known datums with
// a registered definition, and finally the ellipsoid in the file. The result is never empty and
// has no space at either end, so callers add their own separators.
std::string datum_to_proj(const WktNode* geogcs) {
    const WktNode* d = first_child(geogcs, "DATUM");
    std::optional<std::string> base;
    bool from_wgs84 = false;
    if (auto w = wgs84_datum_text(d)) {
        base = std::move(w);
        from_wgs84 = true;
    } else if (auto known = known_datum_definition(d)) {
        std::string joined;
        for (const auto& word : datum_words(*known)) {
            // datum_words also returns +a, +b and +rf words; only these three kinds are carried
            // over.
            if (!(word.starts_with("+ellps=") || word.starts_with("+datum=") ||
                  word.starts_with("+towgs84=")))
                continue;
            if (!joined.empty()) joined.push_back(' ');
            joined += word;
        }
        // A definition without such terms gives no base: the ellipsoid of the
        // WKT is used rather than an empty datum part.
        if (!joined.empty()) base = std::move(joined);
    }
    const auto shift = towgs84_values(d);
    // A shift in the file overrides what the name implies. ETRS89 with TOWGS84[0,0,0] keeps its
    // base text, but a known datum such as DHDN gives way to any shift in the file, even a zero
    // one, and is written from the file's ellipsoid.
    if (base && shift && !(from_wgs84 && all_zero(*shift))) base.reset();

    std::string out;
    if (base) {
        out = std::move(*base);
    } else {
        const WktNode* e = first_child(d, "SPHEROID");
        if (!e) e = first_child(d, "ELLIPSOID");
        const auto [a, rf] =
            e ? semi_major_and_flattening(*e) : std::pair<const double*, const double*>{};
        // Without a usable axis the text falls back to +datum=WGS84. An inverse flattening that is
        // missing, zero or otherwise unusable means a sphere: 6371000 with 0 gives +a=6371000
        // +b=6371000, whereas 6377397.155 with 299.1528128 gives +a and +rf.
        const bool a_ok = a && std::isfinite(*a) && *a > 0;
        if (a_ok && rf && std::isfinite(*rf) && *rf > 0)
            out = "+a=" + num(*a) + " +rf=" + num(*rf);
        else if (a_ok)
            out = "+a=" + num(*a) + " +b=" + num(*a);
        else
            out = "+datum=WGS84";
        // Only this branch appends the file's shift; a base text that survived the check above
        // already has its own datum terms.
        if (shift) {
            out += " +towgs84=";
            const auto texts = towgs84_texts(*shift);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i) out.push_back(',');
                out += texts[i];
            }
        }
    }
    // Added whichever source supplied the datum, since none of them carries a prime meridian.
    // Greenwich, being 0, is left out.
    if (auto pm = finite_first_number(first_child(geogcs, "PRIMEM")); pm && *pm != 0)
        out += " +pm=" + num(*pm);
    return out;
}

// wkt_to_proj takes the presence of a warning as its cue to ask the projection library, so
// changing when one is given also changes which texts go there.
std::optional<std::string> datum_warning(const WktNode* geogcs) {
    const WktNode* d = first_child(geogcs, "DATUM");
    if (!d) return std::nullopt;
    // These are the sources datum_to_proj can draw a shift from. When all three fail, just the
    // ellipsoid is left.
    if (wgs84_datum_text(d) || towgs84_values(d) || known_datum_definition(d)) return std::nullopt;
    return "the datum " + std::string(wkt::node_name(*d)) +
           " has no conversion to WGS 84 in the file, so positions may be off by up to a few "
           "hundred metres";
}

std::optional<std::string> wgs84_datum_text(const WktNode* datum) {
    if (!datum) return std::nullopt;
    const std::string norm = wkt::normalize_wkt_name(wkt::node_name(*datum));
    // "D_WGS_1984" becomes WGS_1984, and "World Geodetic System 1984 ensemble" loses its
    // _ENSEMBLE. `name` is a view into `norm`, which therefore has to stay alive.
    const std::string_view name = strip_all(norm, "D_", "_ENSEMBLE");
    if (one_of(name, {"WGS84", "WGS_1984", "WORLD_GEODETIC_SYSTEM_1984"})) return "+datum=WGS84";
    // Treated as coinciding with WGS 84, hence a zero shift on the GRS80 ellipsoid. The name alone
    // decides here; the file's ellipsoid is not compared.
    if (one_of(name, {"NAD83", "NAD_1983", "NORTH_AMERICAN_1983", "NORTH_AMERICAN_DATUM_1983",
                      "ETRS89", "ETRS_1989", "EUROPEAN_TERRESTRIAL_REFERENCE_SYSTEM_1989", "GDA94",
                      "GDA_1994", "GEOCENTRIC_DATUM_OF_AUSTRALIA_1994", "GDA2020", "GDA_2020",
                      "GEOCENTRIC_DATUM_OF_AUSTRALIA_2020", "SIRGAS2000", "SIRGAS_2000",
                      "SISTEMA_DE_REFERENCIA_GEOCENTRICO_PARA_LAS_AMERICAS_2000"}))
        return "+ellps=GRS80 +towgs84=0,0,0";
    // For these names the ellipsoid must agree as well: IGM95 written with an ellipsoid other than
    // GRS80 gets no answer here.
    if (one_of(name,
               {"IGM95", "IGM_1995", "ISTITUTO_GEOGRAFICO_MILITARE_1995",
                "ISTITUTO_GEOGRAFICO_MILITAIRE_1995", "RDN2008", "RETE_DINAMICA_NAZIONALE_2008"}) &&
        ellipsoid_matches(datum->children, "+proj=longlat +ellps=GRS80"))
        return "+ellps=GRS80 +towgs84=0,0,0";
    return std::nullopt;
}

std::optional<std::string> known_datum_definition(const WktNode* datum) {
    if (!datum) return std::nullopt;
    // Kept beside the normalised name because normalising drops the '+' that tells CH1903+ from
    // CH1903.
    const std::string_view written = wkt::node_name(*datum);
    std::string_view name;
    const std::string norm = wkt::normalize_wkt_name(written);
    name = norm;
    if (name.starts_with("D_")) name.remove_prefix(2);
    std::optional<std::uint16_t> code;
    for (const auto& k : kKnownDatums)
        if (k.name == name) code = k.code;
    if (!code) return std::nullopt;
    // "CH1903+" normalises to CH1903 and so finds 4149 in the table; the plus sign in the written
    // name moves it to 4150.
    if (*code == 4149 && written.find('+') != std::string_view::npos) code = 4150;
    auto def = epsg_definition(*code);
    // A matching name is not enough: if the file's ellipsoid differs from the one in the
    // definition, the datum counts as unknown.
    if (!def || !ellipsoid_matches(datum->children, *def)) return std::nullopt;
    return std::string(*def);
}

// Compares sizes, not names. A definition that does not parse, or an ellipsoid lacking either
// number, is no match; datum_to_proj is more lenient and reads a missing flattening as a sphere.
bool ellipsoid_matches(std::span<const WktValue> datum_children, std::string_view proj_text) {
    auto def = proj::Definition::parse(proj_text);
    if (!def) return false;
    const WktNode* e = nullptr;
    for (const auto& c : datum_children)
        if (const WktNode* n = c.as_node(); n && (eq_ignore_ascii_case(n->keyword, "SPHEROID") ||
                                                  eq_ignore_ascii_case(n->keyword, "ELLIPSOID"))) {
            e = n;
            break;
        }
    if (!e) return false;
    const auto [a, rf] = semi_major_and_flattening(*e);
    if (!a || !std::isfinite(*a) || !rf || !std::isfinite(*rf)) return false;
    // Derives the semi-minor axis from the inverse flattening, with 0 meaning a sphere. For GRS80,
    // 6378137 and 298.257222101 give about 6356752.314. WGS 84 differs from that by roughly 0.1
    // mm, so the 1 cm tolerance treats the two as equal.
    const double b = *rf > 0 ? (1 - 1 / *rf) * *a : *a;
    return std::abs(*a - def->semi_major()) < 0.01 && std::abs(b - def->semi_minor()) < 0.01;
}

// Three values are a translation, seven add rotations and a scale. Any other count, or one value
// that is not finite, makes the whole shift count as absent.
std::optional<std::vector<double>> towgs84_values(const WktNode* datum) {
    const WktNode* t = first_child(datum, "TOWGS84");
    if (!t) return std::nullopt;
    auto values = wkt::numbers(t->children);
    if (values.size() != 3 && values.size() != 7) return std::nullopt;
    for (double v : values)
        if (!std::isfinite(v)) return std::nullopt;
    return values;
}

bool is_swiss_datum(std::string_view proj_text) {
    // Compares whole definition texts, so it recognises only a text identical to one
    // epsg_definition returns, as known_datum_definition supplies it.
    for (std::uint16_t code : {std::uint16_t(4149), std::uint16_t(4150)})
        if (auto def = epsg_definition(code); def && *def == proj_text) return true;
    return false;
}

}  // namespace orvella::data::crs
