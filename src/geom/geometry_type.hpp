#pragma once
// Geometry families named by a geometry-type keyword, as outside programs
// write them ("MultiLineString", "3D Polygon", "CurvePolygon", ...).
#include <cstdint>
#include <string_view>

namespace orvella::geom {

// Family codes: 0 points, 1 lines, 2 polygons, 255 none (mixed or not
// recognised).
inline constexpr std::uint8_t kFamilyPoints = 0;
inline constexpr std::uint8_t kFamilyLines = 1;
inline constexpr std::uint8_t kFamilyPolygons = 2;
inline constexpr std::uint8_t kFamilyUnknown = 255;

// The family of a geometry-type name, ASCII case ignored: points when it
// contains "point"; else polygons when it contains "polygon", "surface", "tin"
// or "triangle"; else lines when it contains "linestring", "circularstring"
// or "curve"; else none. "Geometry" and "GeometryCollection" are none.
std::uint8_t family_of_type(std::string_view type_name);

}  // namespace orvella::geom
