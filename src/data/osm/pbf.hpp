#pragma once
// Reading an OpenStreetMap extract in the OSM PBF format: length-prefixed
// BlobHeader and Blob messages carrying one HeaderBlock and any number of
// PrimitiveBlocks, walked field by field with the protobuf wire reader and
// gathered into an `OsmStore` within fixed limits. The whole file is read
// from memory in one call; blocks are inflated and decoded on several
// threads and join the store in file order, so the result is that of a read
// from first block to last.
//
// Faults give up the whole file: "not a readable OSM PBF file: " and the
// piece that failed ("a block length", "a block header too large", "a block
// header past the end", "a blob size", "a blob past the end", "a damaged or
// oversized compressed block", "an empty block", "no OSMHeader block") or the
// wire reader's own text; as unsupported files, "OSM PBF blocks compressed
// with LZMA, LZ4 or Zstandard" and "OSM PBF feature '{feature}'".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/osm/osm_store.hpp"

namespace orvella::data::osm {

// The largest BlobHeader, and the most one block may inflate to.
inline constexpr std::uint32_t kMaxBlobHeader = 65536;
inline constexpr std::uint64_t kMaxBlockBytes = 33554432;

// True when there are at least 64 bytes and "OSMHeader" starts at some offset
// from 4 to 55, after the first block's 4-byte length.
bool is_pbf(std::span<const std::uint8_t> bytes);

// Every block of the file decoded into a fresh store.
base::Outcome<OsmStore, DataError> read_store(std::span<const std::uint8_t> bytes);

// One decompressed PrimitiveBlock into the store, its elements taken in order
// under the store's limits.
std::optional<DataError> read_primitive_block(std::span<const std::uint8_t> block, OsmStore& store);

// Keys whose tags are dropped as soon as they are read: "created_by",
// "converted_by", "source", "time", "ele", "note", "todo", "fixme", "FIXME"
// and every key beginning with "openGeoDB:".
bool is_ignored_key(std::string_view key);

// The tags of an element: key and value indexes paired up to the shorter
// list; a pair with an index outside the string table or an ignored key is
// passed over; the rest copied in order.
std::vector<OsmTag> tag_pairs(std::span<const std::uint64_t> keys,
                              std::span<const std::uint64_t> values,
                              std::span<const std::string> strings);

// A node's position in 1e-7 degree from nanodegrees: divided by 100 toward
// zero and held within the 32-bit range.
std::int32_t compact_degrees(std::int64_t nanodegrees);

// The points (x longitude, y latitude, in degrees) of a block's raw
// latitudes and longitudes, as many as the shorter list holds.
std::vector<geom::Coord> decode_points(const BlockCoords& block, std::span<const std::int64_t> lats,
                                       std::span<const std::int64_t> lons);

// One node into the node table (its position in 1e-7 degree) while the
// table holds fewer than `bounds.nodes`, and, when it has tags, into the
// tagged nodes (in degrees) while they hold fewer than `bounds.tagged`; a
// node left out of either sets `too_large` (its tags are then dropped).
void add_node(const BlockCoords& block, NodeTable& nodes, std::vector<OsmTaggedNode>& tagged,
              bool& too_large, std::int64_t id, std::int64_t raw_lat, std::int64_t raw_lon,
              std::vector<OsmTag>&& tags, const NodeBounds& bounds = {});

}  // namespace orvella::data::osm
