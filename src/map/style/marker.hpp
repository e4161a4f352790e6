#pragma once
// The marker drawn for a point symbol, and its JSON form: a string holding the
// shape's name ("Circle"), also read back from {"Circle": null}.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace orvella::map {

enum class MarkerShape : std::uint8_t { Circle = 0, Square = 1, Triangle = 2, Diamond = 3, Star = 4 };

inline constexpr std::array<MarkerShape, 5> kMarkerShapes = {MarkerShape::Circle, MarkerShape::Square,
                                                             MarkerShape::Triangle, MarkerShape::Diamond,
                                                             MarkerShape::Star};

// "Circle", "Square", "Triangle", "Diamond", "Star".
std::string_view marker_shape_name(MarkerShape shape);
// Exactly one of the five names (case-sensitive); nothing otherwise.
std::optional<MarkerShape> marker_shape_from_name(std::string_view name);

// The JSON text of a shape: its name as a JSON string, e.g. "\"Star\"".
std::string write_marker_shape(MarkerShape shape);
nlohmann::json marker_shape_to_json(MarkerShape shape);

// Reads one shape from a reader positioned before it (white space allowed):
// a string holding a name, or an object with exactly one member whose key is
// a name and whose value is null. Other names are refused with
// "unknown variant `{text}`, expected one of `Circle`, `Square`, `Triangle`,
// `Diamond`, `Star`"; other syntax with the reader's usual errors.
base::Result<MarkerShape> read_marker_shape(base::json::Reader& reader);
// A whole JSON text holding one shape (only white space may follow).
base::Result<MarkerShape> parse_marker_shape(std::string_view json_text);
// The same from a value already read.
base::Result<MarkerShape> marker_shape_from_json(const nlohmann::json& value);

}  // namespace orvella::map
