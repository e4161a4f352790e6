#pragma once
// A streamed source's coordinate system as its reader holds it: the system and
// its transform to longitude/latitude, with the conversions of query boxes,
// header extents and geometries between the two. Problems with the system
// never fail an open: they become warnings and the data is read as
// longitude/latitude.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::source_crs {

struct SourceCrs {
    Crs crs = Crs::lonlat();
    CrsTransform transform = CrsTransform::identity();
    // The transform changes nothing: the data is longitude/latitude already.
    bool identity() const;
};

// Longitude/latitude needs no transform; any other system gets its own, and
// when that cannot be built the warning "{error}; read as longitude/latitude"
// is added and longitude/latitude is used.
SourceCrs transform(const Crs& crs, std::vector<std::string>& warnings);
// With `has_code` and a non-zero code: the system of that EPSG code (an
// unknown code warns "unknown coordinate system EPSG:{code}; read as
// longitude/latitude"), then `transform`. Otherwise longitude/latitude.
SourceCrs from_code(bool has_code, std::uint32_t code, std::vector<std::string>& warnings);

// The box with longitudes clamped to -180..180 and latitudes to -89.9..89.9,
// where every projection of the program is defined.
geom::Extent clamp_lonlat(const geom::Extent& box);
// A longitude/latitude box in the source's system: unchanged for the identity;
// otherwise clamped to longitudes -180..180 and latitudes -89.9..89.9 (an
// inverted result is the empty box) and bounded over the points of 17 per edge
// that convert. Empty when none converts.
geom::Extent box_from_lonlat(const SourceCrs& crs, const geom::Extent& box);
// An extent of the source's system in longitude/latitude: unchanged for the
// identity; otherwise, when ordered on both axes, bounded over the points of
// 17 per edge (fractions i/16) that convert; else empty.
geom::Extent extent_to_lonlat(const SourceCrs& crs, const geom::Extent& extent);
// Every coordinate in longitude/latitude (unchanged for the identity); none
// when any coordinate fails to convert.
std::optional<geom::Geometry> geometry_to_lonlat(const SourceCrs& crs, geom::Geometry geometry);

// Whether a query box can hold no longitude/latitude position: inverted or
// NaN on either axis, or wholly beyond -180..180 or -90..90.
bool outside_lonlat(const geom::Extent& box);

// The note of a database layer whose rows say no coordinate system and that
// was added without "crs".
inline constexpr std::string_view kLonLatNote =
    "the geometry doesn't say its coordinate system; read as longitude/latitude (add it again "
    "with \"crs\", such as EPSG:2263)";

// The SRID of a database layer's "crs" option, for rows that carry none:
// longitude/latitude 4326, Web Mercator 3857, another EPSG system its code.
// Any other text (a custom system, code 0, no system at all) is the message
// "'{option}': give the coordinate system as EPSG:<code>", the option
// quoted by its first 200 characters.
base::Outcome<std::uint32_t, DataError> option_srid(std::string_view option);

}  // namespace orvella::data::source_crs
