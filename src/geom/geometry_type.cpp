/*
 * Maps dataset kinds to and from their saved names through one shared table, and sorts outside
 * type keywords into families by substring search.
 */
#include "geom/geometry_type.hpp"

#include <string_view>

#include "base/text.hpp"
#include "geom/geometry.hpp"

namespace orvella::geom {

namespace {
// Indexed by the enum's numeric value, so the order must follow GeometryType.
constexpr const char* kNames[] = {"Point", "Polyline", "Polygon", "None"};
}

const char* geometry_type_name(GeometryType t) {
    return kNames[static_cast<std::size_t>(t)];
}

const char* layer_kind_name(GeometryType t) {
    return t == GeometryType::None ? "Table" : geometry_type_name(t);
}

std::optional<GeometryType> geometry_type_from_name(std::string_view name) {
    for (std::size_t i = 0; i < 4; ++i) {
        // Exact, case-sensitive match: "point" and the list name "Table" both give nullopt.
        if (name == kNames[i]) return static_cast<GeometryType>(i);
    }
    return std::nullopt;
}

std::uint8_t family_of_type(std::string_view type_name) {
    const std::string lower = base::text::ascii_lowercase(type_name);
    const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("point")) return kFamilyPoints;
    // Tested before lines because "CurvePolygon" also contains "curve".
    if (has("polygon") || has("surface") || has("tin") || has("triangle")) return kFamilyPolygons;
    if (has("linestring") || has("circularstring") || has("curve")) return kFamilyLines;
    return kFamilyUnknown;
}

}  // namespace orvella::geom
