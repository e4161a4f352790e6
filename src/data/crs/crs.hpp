#pragma once
// Coordinate-system handle and the transform between a system and WGS 84
// longitude/latitude. The handle packs into 64 bits: kind in bits 0-15, an EPSG
// code in bits 16-31, a custom-registry index in bits 32-63. An absent system is
// kind 0xFFFF.
//
// Systems without an EPSG code live in one process-wide registry of custom
// systems (at most 1024 entries, never shrinking, one entry per PROJ text);
// a Custom handle holds the entry's index. Indices are only meaningful inside
// the process that made them and are never written anywhere.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"
#include "geom/sinusoidal.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::data {

namespace proj {
class Transformer;
}

struct SavedCrs;

// One entry of the custom registry. Immutable once registered; shared between
// the registry and every holder.
struct CustomCrs {
    // The PROJ.4-style definition.
    std::string proj4;
    // "Custom PROJ" for texts typed by users, otherwise the name the defining
    // source gives.
    std::string label;
    // The GeoTIFF keys of the file that defined the system, so that a GeoTIFF
    // writer can repeat them; empty for systems from elsewhere.
    std::vector<std::uint16_t> geotiff_keys;
    std::vector<double> geotiff_doubles;
    std::string geotiff_ascii;

    bool operator==(const CustomCrs&) const = default;
};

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

    // Reads every accepted text form: WKT (anything holding '['), a typed
    // "+proj=" text (registered as "Custom PROJ"), CRS84 names, VN-2000 names,
    // and EPSG codes in their bare, "EPSG:", URN and web-address forms. The
    // error is a sentence callers report unchanged.
    static base::Result<Crs> parse(std::string_view text);
    // The system of a numeric code: 4326 is LonLat; 3857, 3785, 102100, 102113
    // and 900913 are WebMercator; any other code with a definition is Epsg.
    static std::optional<Crs> from_code(std::uint32_t code);
    // Validates the definition, then adds it to the registry (or finds the
    // entry of the same PROJ text). `typed` is true only for texts a user typed.
    static base::Result<Crs> register_custom(CustomCrs entry, bool typed);

    // A Custom system's label, otherwise "EPSG:" and the code (4326 for LonLat,
    // 3857 for WebMercator).
    std::string code_text() const;
    // Whether the system's values are longitude/latitude angles in degrees:
    // LonLat, and EPSG or custom definitions of longitude/latitude (under any
    // of the library's names for it: longlat, latlong, lonlat, latlon).
    bool is_geographic() const;
    // The registry entry of a Custom system; none for every other kind.
    std::shared_ptr<const CustomCrs> custom() const;
    SavedCrs to_saved() const;

  private:
    explicit constexpr Crs(std::uint64_t bits) : bits_(bits) {}
    static constexpr std::uint64_t canonical(std::uint64_t bits) {
        switch (bits & 0xFFFF) {
            case 0:
                return 0;
            case 1:
                return 1;
            case 2:
                return bits & 0xFFFF'FFFFull;
            case 3:
                return bits & 0xFFFF'FFFF'0000'FFFFull;
            default:
                return bits;
        }
    }
    std::uint64_t bits_;
};

// The form of a system in the project document.
struct SavedCrs {
    struct LonLat {
        bool operator==(const LonLat&) const = default;
    };
    struct WebMercator {
        bool operator==(const WebMercator&) const = default;
    };
    struct Epsg {
        std::uint16_t code = 0;
        bool operator==(const Epsg&) const = default;
    };
    struct Proj {
        std::string proj4;
        std::string label;
        bool operator==(const Proj&) const = default;
    };
    std::variant<LonLat, WebMercator, Epsg, Proj> v;

    // LonLat, WebMercator and Epsg map back directly (the code is not looked
    // up); Proj is registered again as a custom system.
    base::Result<Crs> to_crs() const;
    bool operator==(const SavedCrs&) const = default;
};

namespace crs {

// Most entries of the custom registry, and of those most labelled "Custom PROJ".
inline constexpr std::size_t kMaxCustomEntries = 1024;
inline constexpr std::size_t kMaxTypedEntries = 256;
// Longest typed PROJ text, bytes.
inline constexpr std::size_t kMaxTypedDefinitionBytes = 1024;

// The PROJ text of an EPSG code: the library's table first, then the extra
// table; none when neither has it, and none for an azimuthal equidistant
// definition while the library cannot build that projection. The text is kept
// for the life of the process; repeated lookups do not allocate.
std::optional<std::string_view> epsg_definition(std::uint16_t code);
// The EPSG code a system stands for: 4326 for LonLat, 3857 for WebMercator,
// the code of an Epsg system; none for a custom system.
std::optional<std::uint16_t> epsg_code_of(const Crs& crs);
// The EPSG code that a VN-2000 zone name denotes ("VN-2000 / UTM zone 48N",
// "vn2000Utm49", "VN-2000 / TM-3"); none for other names.
std::optional<std::uint16_t> vn2000_code(std::string_view text);
// The message for an EPSG code a raster reader cannot use.
std::string unsupported_code_message(std::uint32_t code);
// A parameter of a typed PROJ text that names a file, grid or pipeline (key
// compared in ASCII lower case).
bool is_forbidden_parameter(std::string_view key, std::string_view value);
// Whether the library builds the azimuthal equidistant projection; computed
// once per process.
bool aeqd_supported();

// Why `Crs::register_custom` would refuse a definition (the same text), or
// none when it is sound; the registry is not touched. Lets a reader check
// definitions that a later one may replace without using up the registry.
std::optional<std::string> custom_definition_error(std::string_view proj4);

// Number of entries in the custom registry.
std::size_t registry_size();
// Empties the custom registry. For tests only: Custom handles made before it
// name no entry afterwards (or another entry once new ones are registered).
void reset_registry();

// Notes the custom systems that this thread adds to the registry while the
// journal lives, so that work which fails (reading a document, say) can take
// back what it added instead of using up the registry's room for good. A
// journal not committed removes, when it ends, every entry it noted that
// nobody outside it has looked up since; entries that existed before it are
// never touched. Journals nest: a committed inner journal hands its entries to
// the enclosing one. Handles to a removed entry name no system afterwards.
class RegistrationJournal {
  public:
    RegistrationJournal();
    ~RegistrationJournal();
    RegistrationJournal(const RegistrationJournal&) = delete;
    RegistrationJournal& operator=(const RegistrationJournal&) = delete;

    // Keeps the entries noted so far.
    void commit();

  private:
    friend class data::Crs;
    RegistrationJournal* outer_;
    std::uint64_t token_;
    std::vector<std::uint32_t> added_;
};

namespace detail {
// The definition lookup with the azimuthal equidistant flag given, so that both
// answers of the flag can be checked.
std::optional<std::string_view> epsg_definition_with(std::uint16_t code, bool aeqd_ok);
std::string unsupported_code_message_with(std::uint32_t code, bool aeqd_ok);
}  // namespace detail

}  // namespace crs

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
    // A system converted by the projection library. `degrees` is set when the
    // system's own values are longitude/latitude degrees.
    struct Proj {
        // From the system to "+proj=longlat +datum=WGS84 +no_defs", angles in degrees.
        std::shared_ptr<const proj::Transformer> to_wgs84;
        bool degrees = false;
        bool operator==(const Proj& o) const {
            return to_wgs84 == o.to_wgs84 && degrees == o.degrees;
        }
    };
    using Variant = std::variant<Identity, WebMercator, geom::Sinusoidal, Proj>;

    // Sphere radius of Web Mercator, metres.
    static constexpr double kWebMercatorRadius = geom::kWebMercatorRadius;
    // Web Mercator's latitude limit, degrees: the square world.
    static constexpr double kWebMercatorMaxLat = geom::kWebMercatorMaxLat;

    static CrsTransform identity() { return CrsTransform(Identity{}); }
    static CrsTransform web_mercator() { return CrsTransform(WebMercator{}); }
    static CrsTransform sinusoidal(const geom::Sinusoidal& s) { return CrsTransform(s); }
    // Builds the transform for a system; the error is a sentence callers report unchanged.
    static base::Result<CrsTransform> make(const Crs& crs);

    std::optional<geom::Coord> to_lonlat(double x, double y) const;
    std::optional<geom::Coord> from_lonlat(double lon, double lat) const;

    // The same over many points, converted in place. A point that does not
    // convert becomes (NaN, NaN). Library-backed systems convert the whole span
    // with one call into the library. Returns how many points converted.
    std::size_t to_lonlat_many(std::span<geom::Coord> points) const;
    std::size_t from_lonlat_many(std::span<geom::Coord> points) const;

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
