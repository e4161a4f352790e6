#include <string_view>

#include "geom/geometry.hpp"

namespace orvella::geom {

namespace {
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
        if (name == kNames[i]) return static_cast<GeometryType>(i);
    }
    return std::nullopt;
}

}  // namespace orvella::geom
