#pragma once
// The presentation of one KML style as the reader hands it to the engine with
// each KML layer. Kept apart from the reader so that the layer record of the
// vector import can carry style classes without pulling in the reader.
#include <cstdint>
#include <optional>
#include <string>

namespace orvella::data::kml {

// Colours are the number the eight hexadecimal digits of the KML text give:
// KML writes alpha, blue, green, red, so red lands in the low byte and alpha
// in the high one, which is the packing of the renderer's colour.
struct Style {
    std::optional<std::uint32_t> stroke;  // LineStyle colour
    std::optional<float> width;           // LineStyle width, 0 to 50
    std::optional<std::uint32_t> fill;    // PolyStyle colour
    bool filled = true;                   // PolyStyle fill
    bool outlined = true;                 // PolyStyle outline
    std::optional<std::uint32_t> icon;    // IconStyle colour
    std::optional<float> scale;           // IconStyle scale, 0.1 to 10

    bool operator==(const Style&) const = default;
};

// One style class of a layer: the key its features carry in the "style" field
// and the style it names.
struct StyleEntry {
    std::string key;
    Style style;

    bool operator==(const StyleEntry&) const = default;
};

}  // namespace orvella::data::kml
