/*
 * Translates a layer's geometry family between its enum, its stored byte, its display word, its
 * SQL dimension list and its geometry type. The functions are plain switches that share no state.
 * A missing family is nullopt in memory and 255 as a byte, and the two byte functions agree on it:
 * 255 falls into the default case and comes back as nullopt.
 */
#include "data/geometry_family.hpp"

namespace orvella::data {

const char* geometry_family_name(GeometryFamily family) {
    switch (family) {
        case GeometryFamily::Points:
            return "points";
        case GeometryFamily::Lines:
            return "lines";
        case GeometryFamily::Polygons:
            return "polygons";
    }
    // Reached only by a value outside the three enumerators, which is then named like points.
    return "points";
}

std::optional<GeometryFamily> geometry_family_of_code(std::uint8_t code) {
    switch (code) {
        case 0:
            return GeometryFamily::Points;
        case 1:
            return GeometryFamily::Lines;
        case 2:
            return GeometryFamily::Polygons;
        default:
            return std::nullopt;
    }
}

std::uint8_t geometry_family_code(std::optional<GeometryFamily> family) {
    return family ? static_cast<std::uint8_t>(*family) : kFamilyNone;
}

std::string_view dimension_list(GeometryFamily family) {
    switch (family) {
        case GeometryFamily::Points:
            return "0";
        case GeometryFamily::Lines:
            return "1";
        case GeometryFamily::Polygons:
            return "2, 3";
    }
    return "0";
}

geom::GeometryType family_geometry_type(std::optional<GeometryFamily> family) {
    if (!family) return geom::GeometryType::None;
    switch (*family) {
        case GeometryFamily::Points:
            return geom::GeometryType::Point;
        case GeometryFamily::Lines:
            return geom::GeometryType::Polyline;
        case GeometryFamily::Polygons:
            return geom::GeometryType::Polygon;
    }
    return geom::GeometryType::None;
}

}  // namespace orvella::data
