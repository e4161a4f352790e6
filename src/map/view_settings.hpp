/*
 * Holds a map's view settings as plain values that can be copied and compared whole. ViewSettings
 * gathers the rest, and its optional members tell "not set" apart from any number or terrain.
 */
#pragma once
// A map's view settings: effects, wireframe, clipping and terrain.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "map/projection/projection.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// View settings
// ---------------------------------------------------------------------------

enum class Weather : std::uint8_t { None = 0, Haze = 1, Fog = 2, Rain = 3, Snow = 4 };

struct ViewEffects {
    bool stars = true;
    std::optional<double> sun_time;  // seconds since 1970
    Weather weather = Weather::None;
    bool vignette = false;
    bool edges = false;
    bool tilt_shift = false;
    bool grain = false;
    double brightness = 0.0;
    double contrast = 0.0;
    double saturation = 0.0;
    double sepia = 0.0;
    // Compares the doubles exactly, so a NaN in any of them makes the effects unequal even to
    // themselves.
    bool operator==(const ViewEffects&) const = default;
};

struct Terrain {
    struct Layer {
        std::string name;
        bool operator==(const Layer&) const = default;
    };
    struct Tiles {
        std::string url;
        TerrainEncoding encoding = TerrainEncoding::Terrarium;
        bool operator==(const Tiles&) const = default;
    };
    // A default Terrain holds a Layer with an empty name, not Tiles. Two sources are equal only
    // when they hold the same alternative with equal contents.
    std::variant<Layer, Tiles> source = Layer{};
    double exaggeration = 1.0;
    bool operator==(const Terrain&) const = default;
};

struct ViewSettings {
    ViewEffects effects;
    bool wireframe = false;
    std::optional<double> clip_distance;
    std::optional<Terrain> terrain;
    bool operator==(const ViewSettings&) const = default;
};

}  // namespace orvella::map
