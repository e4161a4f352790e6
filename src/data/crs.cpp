#include "data/crs.hpp"

#include <cmath>
#include <string>

namespace orvella::data {

namespace {

// The conversion constants are fixed to these literals so that every build
// gives the same bits.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = 1.5707963267948966;

std::optional<geom::Coord> finite_or_none(double x, double y) {
    geom::Coord c{x, y};
    if (!geom::is_finite(c)) return std::nullopt;
    return c;
}

}  // namespace

bool Crs::operator==(const Crs& o) const {
    // Handles are kept canonical (unused bits cleared), so equal systems pack alike.
    return bits_ == o.bits_;
}

std::uint64_t pack_optional(const std::optional<Crs>& crs) {
    return crs ? crs->packed() : std::uint64_t(Crs::kNoneKind);
}

std::optional<Crs> unpack_optional(std::uint64_t bits) {
    Crs c = Crs::from_packed(bits);
    if (!c.valid()) return std::nullopt;
    return c;
}

geom::Result<CrsTransform> CrsTransform::make(const Crs& crs) {
    if (!crs.valid()) return geom::fail("unknown coordinate system");
    switch (crs.kind()) {
        case CrsKind::LonLat: return identity();
        case CrsKind::WebMercator: return web_mercator();
        case CrsKind::Epsg:
            // No EPSG definition table is available to this build, so no code
            // has a definition to build a transform from.
            return geom::fail("unknown coordinate system EPSG:" + std::to_string(crs.epsg_code()));
        case CrsKind::Custom:
            // No custom system has been registered in this process.
            return geom::fail("an unknown custom coordinate system");
    }
    return geom::fail("unknown coordinate system");
}

std::optional<geom::Coord> CrsTransform::to_lonlat(double x, double y) const {
    // A non-finite input never converts, whatever the variant: the spherical
    // formulas would otherwise turn an infinite northing into the pole.
    if (!geom::is_finite(geom::Coord{x, y})) return std::nullopt;
    if (std::holds_alternative<Identity>(v_)) return finite_or_none(x, y);
    if (std::holds_alternative<WebMercator>(v_)) {
        const double lon = x / kWebMercatorRadius * kRadToDeg;
        const double lat = (2.0 * std::atan(std::exp(y / kWebMercatorRadius)) - kHalfPi) * kRadToDeg;
        return finite_or_none(lon, lat);
    }
    const auto& s = std::get<geom::Sinusoidal>(v_);
    auto r = s.inverse(x, y);
    if (!r) return std::nullopt;
    return finite_or_none(r->x, r->y);
}

std::optional<geom::Coord> CrsTransform::from_lonlat(double lon, double lat) const {
    // An infinite latitude would otherwise be clamped into a finite northing.
    if (!geom::is_finite(geom::Coord{lon, lat})) return std::nullopt;
    if (std::holds_alternative<Identity>(v_)) return finite_or_none(lon, lat);
    if (std::holds_alternative<WebMercator>(v_)) {
        const double x = lon * kDegToRad * kWebMercatorRadius;
        double clamped = lat;
        if (clamped > kWebMercatorMaxLat) clamped = kWebMercatorMaxLat;
        if (clamped < -kWebMercatorMaxLat) clamped = -kWebMercatorMaxLat;
        const double y = std::log(std::tan(kQuarterPi + clamped * kDegToRad / 2.0)) * kWebMercatorRadius;
        return finite_or_none(x, y);
    }
    const auto& s = std::get<geom::Sinusoidal>(v_);
    auto r = s.forward(lon, lat);
    if (!r) return std::nullopt;
    return finite_or_none(r->x, r->y);
}

}  // namespace orvella::data
