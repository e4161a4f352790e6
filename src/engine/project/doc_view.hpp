#pragma once
// The codecs of the view, time and web tile records of a map.
// Declared here, defined in doc_view.cpp (view, camera, time) and
// doc_tiles.cpp (web tile layers); see doc.hpp for the engine.
#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "engine/project/doc.hpp"
#include "map/map.hpp"

namespace orvella::base::record {

template <>
struct Codec<map::Camera> {
    static void read(In& in, map::Camera& v);
    static void write(Out& out, const map::Camera& v);
};
template <>
struct Codec<map::Keyframe> {
    static void read(In& in, map::Keyframe& v);
    static void write(Out& out, const map::Keyframe& v);
};
template <>
struct Codec<map::TimeSlider> {
    static void read(In& in, map::TimeSlider& v);
    static void write(Out& out, const map::TimeSlider& v);
};
template <>
struct Codec<map::TimeUnit> {
    static void read(In& in, map::TimeUnit& v);
    static void write(Out& out, const map::TimeUnit& v);
};
template <>
struct Codec<map::TimeBinding> {
    static void read(In& in, map::TimeBinding& v);
    static void write(Out& out, const map::TimeBinding& v);
};
template <>
struct Codec<map::TileLayer> {
    static void read(In& in, map::TileLayer& v);
    static void write(Out& out, const map::TileLayer& v);
};
template <>
struct Codec<map::TileKind> {
    static void read(In& in, map::TileKind& v);
    static void write(Out& out, const map::TileKind& v);
};
template <>
struct Codec<map::ViewSettings> {
    static void read(In& in, map::ViewSettings& v);
    static void write(Out& out, const map::ViewSettings& v);
};
template <>
struct Codec<map::ViewEffects> {
    static void read(In& in, map::ViewEffects& v);
    static void write(Out& out, const map::ViewEffects& v);
};
template <>
struct Codec<map::Weather> {
    static void read(In& in, map::Weather& v);
    static void write(Out& out, const map::Weather& v);
};
template <>
struct Codec<map::Terrain> {
    static void read(In& in, map::Terrain& v);
    static void write(Out& out, const map::Terrain& v);
};
template <>
struct Codec<map::TerrainEncoding> {
    static void read(In& in, map::TerrainEncoding& v);
    static void write(Out& out, const map::TerrainEncoding& v);
};
template <>
struct Codec<map::Terrain::Tiles> {
    static void read(In& in, map::Terrain::Tiles& v);
    static void write(Out& out, const map::Terrain::Tiles& v);
};

// Where a terrain takes its heights from: {"Layer": name} or
// {"Tiles": {"url": ..., "encoding": ...}}; both kinds carry content, so a
// bare name is refused.
struct TerrainSourceCodec {
    static void read(In& in, std::variant<map::Terrain::Layer, map::Terrain::Tiles>& v);
    static void write(Out& out, const std::variant<map::Terrain::Layer, map::Terrain::Tiles>& v);
};

// A camera centre held as two numbers, saved as a coordinate
// ({"x": ..., "y": ...}, or [x, y] when read).
struct CenterCodec {
    static void read(In& in, std::array<double, 2>& v);
    static void write(Out& out, const std::array<double, 2>& v);
};

// Four numbers west, south, east, north taken from a value already parsed
// (given as its compact text), as a command parameter gives them: too few
// elements is "invalid length N, expected an array of length 4", too many
// "invalid length N, expected fewer elements in array".
base::Result<std::array<double, 4>> bounds_from_value(std::string_view compact);

// A tile layer's saved coverage. Whatever well-formed value stands there is
// accepted: an array of exactly four numbers gives the bounds, anything else
// leaves them unset. Only text that is not JSON fails.
struct LenientBounds {
    static void read(In& in, std::optional<std::array<double, 4>>& v);
    static void write(Out& out, const std::optional<std::array<double, 4>>& v);
};

}  // namespace orvella::base::record
