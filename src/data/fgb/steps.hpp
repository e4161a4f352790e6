#pragma once
// Small FlatGeobuf steps that need no FlatBuffers decoding: how a column's
// type becomes a field type, how a header's geometry type becomes a layer
// kind, and the layout of the packed R-tree index.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::fgb {

// Column type codes of the format (Byte 0 ... Binary 14).
enum class ColumnType : std::uint8_t {
    Byte = 0,
    UByte = 1,
    Bool = 2,
    Short = 3,
    UShort = 4,
    Int = 5,
    UInt = 6,
    Long = 7,
    ULong = 8,
    Float = 9,
    Double = 10,
    String = 11,
    Json = 12,
    DateTime = 13,
    Binary = 14,
};

// The eight integer types give Integer, Float and Double give Double, Bool
// gives Boolean; String, Json, DateTime, Binary and any unknown code Text.
FieldType column_field_type(std::uint8_t type);
// A field named after the column (unchanged), typed as above, without alias.
Field column_field(std::string name, std::uint8_t type);

// The layer kind a header geometry type states: Point and MultiPoint give
// Point, LineString and MultiLineString Polyline, Polygon and MultiPolygon
// Polygon; none for Unknown and every other code (the features tell).
std::optional<geom::GeometryType> header_geometry_kind(std::uint8_t type);

// One level of the index: node numbers [first, second).
using NodeRange = std::pair<std::uint64_t, std::uint64_t>;

// Size in bytes of one index node: four doubles of box and a 64-bit offset.
inline constexpr std::uint64_t kNodeBytes = 40;
// The node size of the indexes the box search reads.
inline constexpr std::uint16_t kSearchNodeSize = 16;
// Largest feature count an index is laid out for.
inline constexpr std::uint64_t kMaxIndexedFeatures = std::uint64_t{1} << 40;

// The levels of the packed tree of `count` items and `node_size` children per
// node, leaves first (one node per item; each level above holds ceil(previous
// / node_size) nodes, up to a single root, and a root stands above even a
// single leaf); nodes are numbered root first, so
// the leaves are the last range. None for a count of 0 or above 2^40, a node
// size below 2, or a node total past 64 bits.
std::optional<std::vector<NodeRange>> level_bounds(std::uint64_t count, std::uint64_t node_size);

// The child ranges of chosen inner nodes, in their order: for a node whose
// first child is `offset`, [offset, min(offset + node_size, level end)) when
// that is not empty and starts inside the child level; otherwise nothing.
std::vector<NodeRange> child_ranges(std::span<const std::uint64_t> offsets, std::uint64_t node_size,
                                    NodeRange child_level);

}  // namespace orvella::data::fgb
