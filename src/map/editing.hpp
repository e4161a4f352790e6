#pragma once
// A map's editing settings: relationships between layers, snapping,
// topology rules and where edited features take their heights from.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvella::map {

// ---------------------------------------------------------------------------
// Editing settings
// ---------------------------------------------------------------------------

struct Relationship {
    std::string name;
    std::string origin;
    std::string origin_key;
    std::string destination;
    std::string destination_key;
    bool operator==(const Relationship&) const = default;
};

struct Snapping {
    bool enabled = false;
    double tolerance_px = 10.0;
    bool vertex = true;
    bool edge = true;
    bool end = true;
    bool operator==(const Snapping&) const = default;
};

struct TopologyRule {
    enum class Kind : std::uint8_t {
        MustNotOverlap = 0,
        MustNotHaveGaps = 1,
        MustNotSelfIntersect = 2,
        MustNotHaveDangles = 3,
        MustBeCoveredBy = 4,
    };
    Kind kind = Kind::MustNotOverlap;
    std::string layer;
    std::string by;  // MustBeCoveredBy only
    bool operator==(const TopologyRule&) const = default;
};

// Where edited features take their heights from: nothing, a constant height
// in metres, or a raster layer of the map named by its text.
struct ElevationMode {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Constant {
        double height = 0.0;
        bool operator==(const Constant&) const = default;
    };
    struct Surface {
        std::string source;
        bool operator==(const Surface&) const = default;
    };
    std::variant<None, Constant, Surface> value = None{};
    bool operator==(const ElevationMode&) const = default;
};

struct EditSettings {
    bool enabled = true;
    bool show_vertices = true;
    ElevationMode elevation;
    std::optional<std::pair<double, double>> ground_to_grid;  // scale factor, rotation in degrees
    bool operator==(const EditSettings&) const = default;
};

struct MapEditing {
    std::vector<Relationship> relationships;
    Snapping snapping;
    std::vector<TopologyRule> topology;
    EditSettings settings;
    bool operator==(const MapEditing&) const = default;
};

}  // namespace orvella::map
