#pragma once
// The marker drawn for a point symbol and its name. (The project document
// reads and writes it with its other records.)
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::map {

enum class MarkerShape : std::uint8_t {
    Circle = 0,
    Square = 1,
    Triangle = 2,
    Diamond = 3,
    Star = 4
};

inline constexpr std::array<MarkerShape, 5> kMarkerShapes = {
    MarkerShape::Circle, MarkerShape::Square, MarkerShape::Triangle, MarkerShape::Diamond,
    MarkerShape::Star};

// "Circle", "Square", "Triangle", "Diamond", "Star".
std::string_view marker_shape_name(MarkerShape shape);
// Exactly one of the five names (case-sensitive); nothing otherwise.
std::optional<MarkerShape> marker_shape_from_name(std::string_view name);

}  // namespace orvella::map
