#pragma once
// Coordinate-system handle and the transform between a system and WGS 84
// longitude/latitude. The handle packs into 64 bits: kind in bits 0-15, an EPSG
// code in bits 16-31, a custom-registry index in bits 32-63. An absent system is
// kind 0xFFFF.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "geom/geometry.hpp"
#include "geom/result.hpp"
#include "geom/sinusoidal.hpp"

namespace orvella::data {

enum class CrsKind : std::uint16_t { LonLat = 0, WebMercator = 1, Epsg = 2, Custom = 3 };

class Crs {
public:
    static constexpr std::uint16_t kNoneKind = 0xFFFF;

    static constexpr Crs lonlat() { return Crs(0); }
    static constexpr Crs web_mercator() { return Crs(1); }
    static constexpr Crs epsg(std::uint16_t code) { return Crs(2u | (std::uint64_t(code) << 16)); }
    // Rebuilds a handle from `packed()`. Bits the kind does not use are cleared,
    // so two handles of the same system always pack alike. A kind number other
    // than the four known ones is kept as it is; such a handle names no system
    // (`valid()` is false) and no transform can be built for it.
    static constexpr Crs from_packed(std::uint64_t bits) { return Crs(canonical(bits)); }

    constexpr CrsKind kind() const { return CrsKind(std::uint16_t(bits_ & 0xFFFF)); }
    constexpr bool valid() const { return (bits_ & 0xFFFF) <= 3; }
    constexpr std::uint16_t epsg_code() const { return std::uint16_t(bits_ >> 16); }
    constexpr std::uint32_t custom_index() const { return std::uint32_t(bits_ >> 32); }
    constexpr std::uint64_t packed() const { return bits_; }

    // Same system exactly when kind and the kind's payload are equal.
    bool operator==(const Crs& o) const;

private:
    explicit constexpr Crs(std::uint64_t bits) : bits_(bits) {}
    static constexpr std::uint64_t canonical(std::uint64_t bits) {
        switch (bits & 0xFFFF) {
            case 0: return 0;
            case 1: return 1;
            case 2: return bits & 0xFFFF'FFFFull;
            case 3: return bits & 0xFFFF'FFFF'0000'FFFFull;
            default: return bits;
        }
    }
    std::uint64_t bits_;
};

// An optional Crs in packed form: kind 0xFFFF when absent. Unpacking gives none
// for kind 0xFFFF and for any kind number that names no system.
std::uint64_t pack_optional(const std::optional<Crs>& crs);
std::optional<Crs> unpack_optional(std::uint64_t bits);

// Converts single points between one system and WGS 84 longitude/latitude in
// degrees. Built once per source, immutable, shareable between threads. A
// point that cannot be converted, a non-finite input or a non-finite result
// gives none.
class CrsTransform {
public:
    struct Identity {
        bool operator==(const Identity&) const = default;
    };
    struct WebMercator {
        bool operator==(const WebMercator&) const = default;
    };
    using Variant = std::variant<Identity, WebMercator, geom::Sinusoidal>;

    // Sphere radius of Web Mercator, metres.
    static constexpr double kWebMercatorRadius = 6378137.0;
    // Web Mercator's latitude limit, degrees: the square world.
    static constexpr double kWebMercatorMaxLat = 85.05112878;

    static CrsTransform identity() { return CrsTransform(Identity{}); }
    static CrsTransform web_mercator() { return CrsTransform(WebMercator{}); }
    static CrsTransform sinusoidal(const geom::Sinusoidal& s) { return CrsTransform(s); }
    // Builds the transform for a system; the error is a sentence callers report unchanged.
    static geom::Result<CrsTransform> make(const Crs& crs);

    std::optional<geom::Coord> to_lonlat(double x, double y) const;
    std::optional<geom::Coord> from_lonlat(double lon, double lat) const;

    const Variant& variant() const { return v_; }

private:
    explicit CrsTransform(Variant v) : v_(std::move(v)) {}
    Variant v_;
};

}  // namespace orvella::data

template <>
struct std::hash<orvella::data::Crs> {
    std::size_t operator()(const orvella::data::Crs& c) const noexcept {
        return std::hash<std::uint64_t>{}(c.packed());
    }
};
