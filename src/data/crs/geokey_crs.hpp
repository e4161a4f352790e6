#pragma once
// The coordinate system that a GeoKey directory names: the keys GeoTIFF files
// carry in their tags and LAS files in their projection records. EPSG codes,
// a projection code over a geographic base, the user-defined projection keys
// and an ESRI projection text in the citations all read here, so that every
// format that carries GeoKeys places its data alike.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"

namespace orvella::data::geokey {

// The GeoKeys read here, and the value of a user-defined one.
namespace keys {
inline constexpr std::uint16_t kModelType = 1024;
inline constexpr std::uint16_t kRasterType = 1025;
inline constexpr std::uint16_t kCitation = 1026;
inline constexpr std::uint16_t kGeographicType = 2048;
inline constexpr std::uint16_t kGeodeticDatum = 2050;
inline constexpr std::uint16_t kEllipsoid = 2056;
inline constexpr std::uint16_t kSemiMajor = 2057;
inline constexpr std::uint16_t kSemiMinor = 2058;
inline constexpr std::uint16_t kInvFlattening = 2059;
inline constexpr std::uint16_t kProjectedType = 3072;
inline constexpr std::uint16_t kPcsCitation = 3073;
inline constexpr std::uint16_t kProjection = 3074;
inline constexpr std::uint16_t kCoordTransform = 3075;
inline constexpr std::uint16_t kLinearUnits = 3076;
inline constexpr std::uint16_t kLinearUnitSize = 3077;
inline constexpr std::uint16_t kVerticalUnits = 4099;

inline constexpr std::uint16_t kUserDefined = 32767;
}  // namespace keys

// The tags that hold the DOUBLE and ASCII values of the keys.
inline constexpr std::uint16_t kDoubleParamsTag = 34736;
inline constexpr std::uint16_t kAsciiParamsTag = 34737;

// The value of one GeoKey: SHORT (in the directory itself), DOUBLE (from the
// double parameters) or text (from the ASCII parameters, without the closing
// bars and NULs).
struct GeoKeyValue {
    std::variant<std::uint16_t, double, std::string> v;
    bool operator==(const GeoKeyValue&) const = default;
};
// The first complete entry of the key after the header decides (the header's
// key count is not trusted); none when the key is absent or its entry points
// outside the parameters.
std::optional<GeoKeyValue> key_value(const std::vector<std::uint16_t>& directory,
                                     const std::vector<double>& doubles, const std::string& ascii,
                                     std::uint16_t key);

// The three lists of one directory, read by key and kind.
struct KeyLists {
    const std::vector<std::uint16_t>& dir;
    const std::vector<double>& doubles;
    const std::string& ascii;

    std::optional<std::uint16_t> short_of(std::uint16_t key) const;
    // A DOUBLE key holding a finite number.
    std::optional<double> number_of(std::uint16_t key) const;
    std::optional<std::string> text_of(std::uint16_t key) const;
    std::optional<double> first_number(std::initializer_list<std::uint16_t> keys) const;
};

// A user-defined projected system's PROJ text and name, or a "GeoTIFF: "
// message.
base::Result<std::pair<std::string, std::string>> user_projection(
    const std::vector<std::uint16_t>& directory, const std::vector<double>& doubles,
    const std::string& ascii);

// What the keys say of the coordinate system.
struct KeyCrs {
    std::optional<Crs> crs;
    // Why no coordinate system could be made ("GeoTIFF: ..." already).
    std::optional<std::string> problem;
    // The EPSG code the system was looked up by, when one came from the keys.
    std::optional<std::uint32_t> epsg_code;
};
// The system of a directory. A system without an EPSG code of its own is
// registered (`Crs::register_custom`) with copies of the keys. No system and
// no problem when the keys name none.
KeyCrs crs_of_keys(const std::vector<std::uint16_t>& directory, const std::vector<double>& doubles,
                   const std::string& ascii);

// Metres per unit of the heights, when VerticalUnitsGeoKey names a unit.
std::optional<double> vertical_unit_to_metre(const std::vector<std::uint16_t>& directory,
                                             const std::vector<double>& doubles,
                                             const std::string& ascii);

}  // namespace orvella::data::geokey
