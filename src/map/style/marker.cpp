/*
 * Turns marker shapes into name text and back; the reverse lookup runs the forward one over
 * kMarkerShapes, so both directions share one set of strings.
 */
#include "map/style/marker.hpp"

namespace orvella::map {

std::string_view marker_shape_name(MarkerShape shape) {
    switch (shape) {
        case MarkerShape::Circle:
            return "Circle";
        case MarkerShape::Square:
            return "Square";
        case MarkerShape::Triangle:
            return "Triangle";
        case MarkerShape::Diamond:
            return "Diamond";
        case MarkerShape::Star:
            return "Star";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Circle";
}

std::optional<MarkerShape> marker_shape_from_name(std::string_view name) {
    for (const MarkerShape s : kMarkerShapes) {
        if (marker_shape_name(s) == name) return s;
    }
    return std::nullopt;
}

}  // namespace orvella::map
