#pragma once
// Coordinate-system handle and the transform between a system and WGS 84
// longitude/latitude. The handle packs into 64 bits: kind in bits 0-15, an EPSG
// code in bits 16-31, a custom-registry index in bits 32-63. An absent system is
// kind 0xFFFF.
#include <cstdint>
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

    static Crs lonlat() { return Crs(0); }
    static Crs web_mercator() { return Crs(1); }
    static Crs epsg(std::uint16_t code) { return Crs(2u | (std::uint64_t(code) << 16)); }
    static Crs from_packed(std::uint64_t bits) { return Crs(bits); }

    CrsKind kind() const { return CrsKind(std::uint16_t(bits_ & 0xFFFF)); }
    std::uint16_t epsg_code() const { return std::uint16_t(bits_ >> 16); }
    std::uint32_t custom_index() const { return std::uint32_t(bits_ >> 32); }
    std::uint64_t packed() const { return bits_; }

    // Same system exactly when kind and the kind's payload are equal.
    bool operator==(const Crs& o) const;

private:
    explicit Crs(std::uint64_t bits) : bits_(bits) {}
    std::uint64_t bits_;
};

// An optional Crs in packed form: kind 0xFFFF when absent.
std::uint64_t pack_optional(const std::optional<Crs>& crs);
std::optional<Crs> unpack_optional(std::uint64_t bits);

// Converts single points between one system and WGS 84 longitude/latitude in
// degrees. Built once per source, immutable, shareable between threads. A
// point that cannot be converted, or a non-finite result, gives none.
class CrsTransform {
public:
    struct Identity {};
    struct WebMercator {};
    using Variant = std::variant<Identity, WebMercator, geom::Sinusoidal>;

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
