#pragma once
// Mapbox Vector Tiles (version 2), decoded by our own protobuf wire reader:
// a tile is a list of layers, a layer a list of features whose geometry is
// kept in tile units and whose properties are resolved into (key, value)
// pairs. Tile bytes are hostile: every length is checked against the bytes
// that remain, counts are capped, and one budget per tile bounds the memory
// of properties. Damage in the framing of a tile or a layer fails the tile;
// a damaged feature or value is dropped on its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/inflate.hpp"

namespace orvella::tiles {

struct CachedAnswer;

// The geometry type codes of the format; 0 is a feature without a usable type.
enum class TileGeometryType : std::uint8_t { Unknown = 0, Point = 1, LineString = 2, Polygon = 3 };

struct TilePoint {
    float x = 0;
    float y = 0;
    bool operator==(const TilePoint&) const = default;
};

// A property value: Text, Number or Bool, in that order.
using TileValue = std::variant<std::string, double, bool>;

struct TileProperty {
    std::string key;
    TileValue value;
    bool operator==(const TileProperty&) const = default;
};

struct VectorTileFeature {
    std::optional<std::uint64_t> id;
    TileGeometryType geometry_type = TileGeometryType::Unknown;
    // Every part's points one after another; `part_ends[i]` is the end of
    // part i in `points`. Points: one part per point; lines: at least 2
    // points a part; polygons: one closed ring (at least 4 points) a part,
    // in the order and winding they were encoded.
    std::vector<TilePoint> points;
    std::vector<std::uint32_t> part_ends;
    // One pair per usable tag pair, in tag order; keys may repeat.
    std::vector<TileProperty> properties;

    std::size_t part_count() const { return part_ends.size(); }
    std::span<const TilePoint> part(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : part_ends[i - 1];
        return std::span<const TilePoint>(points).subspan(begin, part_ends[i] - begin);
    }
};

struct VectorTileLayer {
    std::string name;  // lossy UTF-8; empty without a name field
    std::vector<VectorTileFeature> features;
    std::uint32_t extent = 4096;
};

using VectorTile = std::vector<VectorTileLayer>;

// The property budget of one tile: what its features' properties may take in
// all (key bytes, text bytes or 8 for a number or flag, plus 16 a pair).
inline constexpr std::uint64_t kTilePropertyBudget = 67108864;

// Gzip-compressed, zlib-compressed or plain tile bytes to layers. Messages:
// "malformed field key", "truncated layer", "malformed tile field",
// "malformed layer field key", "truncated layer name", "truncated feature",
// "truncated key", "truncated value", "truncated extent", "malformed layer
// field", and those of the inflaters (data/inflate.hpp).
base::Result<VectorTile> unpack_vector_tile(std::span<const std::uint8_t> bytes);
// The uncompressed tile message to layers.
base::Result<VectorTile> decode_vector_tile(std::span<const std::uint8_t> message);

namespace vector_tile {

// The decoded layers a cached vector-tile answer holds; null for any other
// answer (a picture, a tile kept undecoded).
std::shared_ptr<const VectorTile> layers_of(const std::shared_ptr<const CachedAnswer>& answer);
// The bytes a decoded tile takes in memory, for the cache's accounting.
std::uint64_t memory_size(const VectorTile& tile);
// Installs the decoder with the fetch cache (again is harmless).
void install_decoder();

}  // namespace vector_tile

}  // namespace orvella::tiles
