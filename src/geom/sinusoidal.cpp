/*
 * Converts between longitude/latitude in degrees and coordinates on an ellipsoidal sinusoidal
 * plane, and builds that projection from a PROJ text. The text is cut into key/value views, the
 * keys and values are checked against what the formulas can express, then an ellipsoid and a
 * placement are read and passed to make. make precomputes the series coefficients that forward and
 * inverse both feed to meridian_distance, so a usable Sinusoidal has to come from make: a
 * default-constructed one has a zero axis and zero coefficients. Another projection and a
 * sinusoidal one that can't be handled are separate results, so the caller can tell them apart.
 */
#include "geom/sinusoidal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::geom {
namespace {

constexpr std::size_t kMaxProjTokens = 64;
constexpr int kMaxNewtonSteps = 20;
// In radians of latitude: on an axis of 6378137 m, 1e-11 is about 0.06 mm.
constexpr double kNewtonTolerance = 1e-11;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

struct NamedEllipsoid {
    std::string_view name;
    double semi_major_axis;
    double inverse_flattening;
};

constexpr NamedEllipsoid kNamedEllipsoids[] = {
    {"WGS84", 6378137.0, 298.257223563},
    {"GRS80", 6378137.0, 298.257222101},
    {"clrk66", 6378206.4, 294.9786982},
};

// Matched exactly and with case, so "R" is accepted and "r" is not. A key outside the list turns a
// sinusoidal text into an error.
constexpr std::string_view kAllowedKeys[] = {
    "R",     "a",     "b",     "f",      "k",       "rf",      "pm",
    "x_0",   "y_0",   "k_0",   "proj",   "type",    "ellps",   "datum",
    "lon_0", "lat_0", "units", "wktext", "towgs84", "no_defs", "to_meter",
};

// Meridian distance from the equator to latitude phi on the unit ellipsoid.
double meridian_distance(const std::array<double, 5>& en, double phi, double s, double c) {
    // s and c must be the sine and cosine of phi. On a sphere en is {1, 0, 0, 0, 0} and the result
    // is phi itself.
    double s2 = s * s;
    return en[0] * phi - c * s * (en[1] + s2 * (en[2] + s2 * (en[3] + s2 * en[4])));
}

// Length in bytes of the valid UTF-8 sequence at the start of s and its code
// point; 0 when the bytes there are not a valid sequence.
std::size_t decode_one(std::string_view s, char32_t& cp) {
    // s must not be empty; proj_tokens calls this only while bytes remain.
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t v;
    // The smallest code point that needs this length. The bytes C0 AF decode to 0x2F, below 0x80,
    // so that overlong form is refused.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, v = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, v = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, v = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C2 A0 starts at 2 and becomes (2 << 6) | 0x20 =
        // 0xA0, the no-break space.
        v = (v << 6) | (b & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return len;
}

// Wraps a longitude difference or longitude into -180..180.
double wrap_180(double v) {
    // fmod keeps the sign of its first operand, hence the correction below. 190 gives 730, then
    // 10, then -170; exactly 180 comes out as -180, which is why callers keep 180 away from this
    // function.
    double r = std::fmod(v + 540.0, 360.0);
    if (r < 0.0) r += 360.0;
    return r - 180.0;
}

// The first of several equal keys wins. The pointer goes into the vector and holds only while the
// vector is unchanged.
const ProjToken* first_token(const std::vector<ProjToken>& tokens, std::string_view key) {
    for (const ProjToken& t : tokens) {
        if (t.key == key) return &t;
    }
    return nullptr;
}

bool parses_to_one(std::string_view value) {
    auto v = base::parse_f64(value);
    return v && *v == 1.0;
}

bool parses_to_zero(std::string_view value) {
    auto v = base::parse_f64(value);
    return v && *v == 0.0;
}

}  // namespace

std::optional<Sinusoidal> Sinusoidal::make(double a, double es, double lon_0, double x_0,
                                           double y_0) {
    bool finite = std::isfinite(a) && std::isfinite(es) && std::isfinite(lon_0) &&
                  std::isfinite(x_0) && std::isfinite(y_0);
    // Requiring es below 1 keeps 1 - es above zero, which inverse divides by.
    if (!finite || !(a > 0.0) || !(es >= 0.0 && es < 1.0)) return std::nullopt;
    Sinusoidal p;
    p.a = a;
    p.es = es;
    p.lon_0 = lon_0;
    p.x_0 = x_0;
    p.y_0 = y_0;
    // The coefficients are power series in es, cut off after the fourth power. For an earth-like
    // es near 0.0067 the first dropped power is about 1.3e-11; a much flatter ellipsoid is
    // approximated less closely.
    double t = es * (0.046875 + es * (0.01953125 + es * 0.01068115234375));
    double es2 = es * es;
    double es3 = es2 * es;
    double es4 = es3 * es;
    p.en[0] = 1.0 - es * (0.25 + t);
    p.en[1] = es * (0.75 - t);
    p.en[2] = es2 * (0.46875 - es * (0.013020833333333332 + es * 0.007120768229166667));
    p.en[3] = es3 * (0.3645833333333333 - es * 0.005696614583333333);
    p.en[4] = es4 * 0.3076171875;
    return p;
}

std::optional<Coord> Sinusoidal::forward(double lon, double lat) const {
    if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90.0) return std::nullopt;
    double d = lon - lon_0;
    // Differences up to half a turn, with a little room for rounding, are clamped instead of
    // wrapped, so the eastern edge stays east: with lon_0 = 0, longitude 180 stays 180 where
    // wrap_180 would move it to -180. With lon_0 = 10, longitude -175 differs by -185 and wraps to
    // 175.
    if (std::fabs(d) <= 180.000000001) {
        d = std::clamp(d, -180.0, 180.0);
    } else {
        d = wrap_180(d);
    }
    double lam = d * kDegToRad;
    double phi = lat * kDegToRad;
    double s = std::sin(phi);
    double c = std::cos(phi);
    // a * c / sqrt(1 - es * s * s) is the radius of the parallel at this latitude, so x is the
    // true length along that parallel from the central meridian.
    double x = lam * c / std::sqrt(1.0 - es * s * s) * a + x_0;
    double y = meridian_distance(en, phi, s, c) * a + y_0;
    // Finite input can still overflow when the axis or the offsets are huge.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return Coord{x, y};
}

std::optional<Coord> Sinusoidal::inverse(double x, double y) const {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    double X = (x - x_0) / a;
    double Y = (y - y_0) / a;
    // The slope of the meridian distance is (1 - es) / t^1.5, so multiplying the residual by t *
    // sqrt(t) * k is the division by the slope in a Newton step.
    double k = 1.0 / (1.0 - es);
    // The distance in units of the axis is already close to the latitude in radians; on a sphere
    // it is exact and the first correction is zero.
    double phi = Y;
    bool converged = false;
    for (int i = 0; i < kMaxNewtonSteps; ++i) {
        double s = std::sin(phi);
        double t = 1.0 - es * s * s;
        double delta = (meridian_distance(en, phi, s, std::cos(phi)) - Y) * t * std::sqrt(t) * k;
        phi -= delta;
        // The correction is applied before it is tested, so the last step counts too. A NaN never
        // passes this test and ends as not converged.
        if (std::fabs(delta) < kNewtonTolerance) {
            converged = true;
            break;
        }
    }
    if (!converged) return std::nullopt;
    // The limit is a quarter turn plus 1e-12, so rounding at a pole isn't refused; the clamp below
    // takes the excess off.
    if (!std::isfinite(phi) || std::fabs(phi) > 1.5707963267958966) return std::nullopt;
    double lam;
    double c = std::cos(phi);
    if (std::fabs(c) < 1e-12) {
        // At a pole every longitude is the same point; only x = false easting lies there.
        if (std::fabs(X) > 1e-9) return std::nullopt;
        lam = 0.0;
    } else {
        double s = std::sin(phi);
        lam = X * std::sqrt(1.0 - es * s * s) / c;
        // More than half a turn from the central meridian lies outside the curved outline of the
        // map. On a sphere at latitude 60, X = 2 gives 2 / 0.5 = 4 radians and no result.
        if (std::fabs(lam) > 3.141592654589793) return std::nullopt;
    }
    double lon = lam * kRadToDeg + lon_0;
    // Wrapped only when outside the range, so 180 isn't turned into -180. With lon_0 = 170, an
    // offset of 20 degrees gives 190 and then -170.
    if (std::fabs(lon) > 180.0) lon = wrap_180(lon);
    double lat = std::clamp(phi, -kHalfPi, kHalfPi) * kRadToDeg;
    return Coord{lon, lat};
}

// Keys and values are views into proj_text, which must outlive the tokens.
std::vector<ProjToken> proj_tokens(std::string_view proj_text) {
    std::vector<ProjToken> out;
    std::size_t i = 0;
    std::size_t piece_start = std::string_view::npos;
    // "+proj=sinu" gives the key "proj" and the value "sinu", "+no_defs" gives an empty value, and
    // "x=1=2" keeps "1=2" as its value. A piece made only of plus signs becomes a token with an
    // empty key.
    auto finish_piece = [&](std::size_t end) {
        std::string_view piece = proj_text.substr(piece_start, end - piece_start);
        piece_start = std::string_view::npos;
        std::size_t plus = piece.find_first_not_of('+');
        piece = plus == std::string_view::npos ? std::string_view{} : piece.substr(plus);
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            out.push_back({piece, {}});
        } else {
            out.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
        }
    };
    while (i < proj_text.size() && out.size() < kMaxProjTokens) {
        char32_t cp = 0;
        std::size_t len = decode_one(proj_text.substr(i), cp);
        bool white = len != 0 && base::text::is_white_space(cp);
        if (len == 0) len = 1;  // an invalid byte belongs to the piece it stands in
        if (white) {
            if (piece_start != std::string_view::npos) finish_piece(i);
        } else if (piece_start == std::string_view::npos) {
            piece_start = i;
        }
        i += len;
    }
    // The last piece may run to the end of the text with no white space to close it.
    if (piece_start != std::string_view::npos && out.size() < kMaxProjTokens)
        finish_piece(proj_text.size());
    return out;
}

// Tells an absent key from a bad value, so callers can fall back to a default for the first and
// report the second. Infinities and NaN are reported like text that doesn't parse.
std::variant<NotPresent, double, std::string> proj_number(const std::vector<ProjToken>& tokens,
                                                          std::string_view key) {
    const ProjToken* t = first_token(tokens, key);
    if (t == nullptr) return NotPresent{};
    auto v = base::parse_f64(t->value);
    if (!v || !std::isfinite(*v)) {
        std::string msg = "+";
        msg += t->key;
        msg += '=';
        msg += t->value;
        msg += " isn't a number";
        return msg;
    }
    return *v;
}

SinusoidalParse sinusoidal_from_proj(std::string_view proj_text) {
    std::vector<ProjToken> tokens = proj_tokens(proj_text);

    const ProjToken* proj = first_token(tokens, "proj");
    // Tested before the keys are checked, so another projection with keys unknown here is handed
    // on and not reported as an error.
    if (proj == nullptr || proj->value != "sinu") return NotSinusoidal{};

    for (const ProjToken& t : tokens) {
        if (std::find(std::begin(kAllowedKeys), std::end(kAllowedKeys), t.key) ==
            std::end(kAllowedKeys)) {
            return "+" + std::string(t.key) + " isn't supported in a sinusoidal projection";
        }
    }

    // The formulas have no scale factor, so both spellings must be 1 when present.
    for (std::string_view key : {"k", "k_0"}) {
        if (const ProjToken* t = first_token(tokens, key); t && !parses_to_one(t->value)) {
            return std::string("a sinusoidal projection with a scale other than 1 isn't supported");
        }
    }

    // Each comma-separated piece must parse to zero: "0,0,0" passes, "0,0,1" stops at the third
    // piece.
    if (const ProjToken* t = first_token(tokens, "towgs84")) {
        std::string_view rest = t->value;
        bool all_zero = true;
        while (true) {
            std::size_t comma = rest.find(',');
            std::string_view piece = rest.substr(0, comma);
            if (!parses_to_zero(base::text::trim(piece))) {
                all_zero = false;
                break;
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        if (!all_zero)
            return std::string("a sinusoidal projection with a datum shift isn't supported");
    }

    {
        const ProjToken* units = first_token(tokens, "units");
        const ProjToken* to_meter = first_token(tokens, "to_meter");
        if ((units && units->value != "m") || (to_meter && !parses_to_one(to_meter->value))) {
            return std::string(
                "a sinusoidal projection in units other than metres isn't supported");
        }
    }

    // Compared as text: "0" is accepted, "0.0" is not.
    if (const ProjToken* pm = first_token(tokens, "pm");
        pm && pm->value != "greenwich" && pm->value != "0") {
        return std::string("a sinusoidal projection with another prime meridian isn't supported");
    }

    double a = 0.0;
    double es = 0.0;
    // Sources of the ellipsoid in falling priority: R, a, ellps, datum, then GRS80. R gives a
    // sphere even if other shape keys are present.
    if (first_token(tokens, "R") != nullptr) {
        auto r = proj_number(tokens, "R");
        if (auto* e = std::get_if<std::string>(&r)) return *e;
        a = std::get<double>(r);
        es = 0.0;
    } else if (first_token(tokens, "a") != nullptr) {
        auto av = proj_number(tokens, "a");
        if (auto* e = std::get_if<std::string>(&av)) return *e;
        a = std::get<double>(av);
        // All three shape keys are read before one is chosen, so a malformed rf is an error even
        // where b would decide. b goes before a positive rf, and rf before f; with none of them f
        // stays 0, a sphere.
        auto bv = proj_number(tokens, "b");
        if (auto* e = std::get_if<std::string>(&bv)) return *e;
        auto rfv = proj_number(tokens, "rf");
        if (auto* e = std::get_if<std::string>(&rfv)) return *e;
        auto fv = proj_number(tokens, "f");
        if (auto* e = std::get_if<std::string>(&fv)) return *e;
        double f = 0.0;
        if (auto* b = std::get_if<double>(&bv)) {
            f = 1.0 - *b / a;
        } else if (auto* rf = std::get_if<double>(&rfv); rf && *rf > 0.0) {
            f = 1.0 / *rf;
        } else if (auto* fp = std::get_if<double>(&fv)) {
            f = *fp;
        }
        // Squared eccentricity from flattening, equal to 1 - (1 - f)^2. With a = 6378137 and b =
        // 6356752.314, f is about 0.00335281 and es about 0.00669438.
        es = (2.0 - f) * f;
    } else {
        std::string_view name;
        if (const ProjToken* ellps = first_token(tokens, "ellps")) {
            name = ellps->value;
        } else if (const ProjToken* datum = first_token(tokens, "datum")) {
            if (datum->value == "WGS84") {
                name = "WGS84";
            } else if (datum->value == "NAD83") {
                name = "GRS80";
            } else if (datum->value == "NAD27") {
                name = "clrk66";
            } else {
                return "unknown datum " + std::string(datum->value);
            }
        } else {
            name = "GRS80";
        }
        const NamedEllipsoid* found = nullptr;
        for (const NamedEllipsoid& e : kNamedEllipsoids) {
            if (e.name == name) {
                found = &e;
                break;
            }
        }
        if (found == nullptr) return "unknown ellipsoid " + std::string(name);
        double f = 1.0 / found->inverse_flattening;
        a = found->semi_major_axis;
        es = (2.0 - f) * f;
    }

    double lon_0 = 0.0, x_0 = 0.0, y_0 = 0.0;
    std::pair<std::string_view, double*> placement[] = {
        {"lon_0", &lon_0}, {"x_0", &x_0}, {"y_0", &y_0}};
    // Absent keys leave their zero in place.
    for (auto& [key, dest] : placement) {
        auto v = proj_number(tokens, key);
        if (auto* e = std::get_if<std::string>(&v)) return *e;
        if (auto* d = std::get_if<double>(&v)) *dest = *d;
    }

    // Catches values that are numbers but make no ellipsoid together: b = 0 gives f = 1 and es =
    // 1, which make refuses.
    auto made = Sinusoidal::make(a, es, lon_0, x_0, y_0);
    if (!made) return std::string(proj_text) + ": not a possible sinusoidal projection";
    return *made;
}

}  // namespace orvella::geom
