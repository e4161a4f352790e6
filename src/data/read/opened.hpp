#pragma once
// What a reader hands back: the layers it opened, with the ground overlays and
// the KML style classes that come with them, and the result type of every
// reading call. Every format folder may include this; it includes no format.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

// The presentation of one KML style as the reader hands it to the engine with
// each KML layer.
namespace kml {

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

}  // namespace kml

// A value or a DataError.
template <class T>
using DataResult = base::Outcome<T, DataError>;

// Most bytes one file or byte string may hold to be read (256 MiB).
inline constexpr std::uint64_t kMaxReadBytes = 268435456ULL;

// An image placed on the ground by a KML document.
struct GroundOverlay {
    std::string name;
    std::string href;
    double north = 0.0;
    double south = 0.0;
    double east = 0.0;
    double west = 0.0;
    double rotation = 0.0;
    // The picture's bytes when they were found inside the KMZ archive; absent
    // for a bare KML file, whose href the engine resolves itself. Overlays
    // naming the same entry share one copy.
    std::shared_ptr<const std::vector<std::uint8_t>> picture;
    bool operator==(const GroundOverlay&) const = default;
};

// A read table: the dataset, its warnings in order of appearance, and the
// count of malformed records, rows without usable coordinates and rows that
// could not be converted to longitude/latitude.
struct TableRead {
    Dataset dataset;
    std::vector<std::string> warnings;
    std::size_t skipped = 0;
};

// One layer a reader opened.
struct OpenedLayer {
    TableRead read;
    std::vector<GroundOverlay> overlays;
    // The KML style classes of the layer's features in first-use order; empty
    // for every other format.
    std::vector<kml::StyleEntry> styles;
};

}  // namespace orvella::data
