#pragma once
// The geometry family of a converted or database layer (one of points, lines
// and polygons) and the one-byte form in which catalogues, converters and
// saved layer records hand it on: 0, 1, 2, and 255 for none.
#include <cstdint>
#include <optional>
#include <string_view>

#include "geom/geometry.hpp"

namespace orvella::data {

enum class GeometryFamily : std::uint8_t { Points = 0, Lines = 1, Polygons = 2 };

// The byte of an optional family that has none (a mixed or unknown layer).
inline constexpr std::uint8_t kFamilyNone = 255;

// "points", "lines", "polygons", as messages and layer names show it.
const char* geometry_family_name(GeometryFamily family);

// The family of a byte (0 points, 1 lines, 2 polygons); none for any other
// byte, so a damaged record reads as no family.
std::optional<GeometryFamily> geometry_family_of_code(std::uint8_t code);
// The inverse: kFamilyNone for none.
std::uint8_t geometry_family_code(std::optional<GeometryFamily> family);

// The OGC dimensions of a family's geometries, as an SQL list for
// ST_Dimension(...) IN (...): "0", "1", and "2, 3" (solids count as polygons).
std::string_view dimension_list(GeometryFamily family);

// The geometry type of a layer of one family: Point, Polyline, Polygon; None
// (a table) without a family.
geom::GeometryType family_geometry_type(std::optional<GeometryFamily> family);

}  // namespace orvella::data
