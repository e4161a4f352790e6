#pragma once
// OpenStreetMap extracts as layers: the store of an OSM PBF read turned into
// at most three datasets, "{base} points" (tagged nodes), "{base} lines"
// (tagged ways that are not areas) and "{base} multipolygons" (closed tagged
// ways that are areas, and multipolygon and boundary relations assembled
// from their member ways). Every layer has the fields `osm_id`, nineteen
// columns of common tag keys and `other_tags`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/dataset.hpp"
#include "data/osm/osm_store.hpp"
#include "data/read/opened.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::osm {

// The most joins while assembling one ring, and the most containment tests
// while placing the inner rings of one relation.
inline constexpr std::size_t kMaxRingJoins = 100000;
inline constexpr std::size_t kMaxContainmentTests = 100000;

// The nineteen tag keys that have a column of their own, in column order.
inline constexpr std::array<std::string_view, 19> kTagColumns{
    "name",    "highway",  "waterway",    "railway", "aerialway", "barrier", "man_made",
    "natural", "landuse",  "building",    "amenity", "leisure",   "shop",    "tourism",
    "place",   "boundary", "admin_level", "type",    "ref"};

// Reads a whole extract. `path` serves for layer names and messages. Fails
// with the reader's errors, or "{path}: nothing tagged to draw".
struct OsmPbfReader {
    static DataResult<std::vector<OpenedLayer>> read(std::string_view path,
                                                     std::span<const std::uint8_t> bytes);
};

// The layers of a store. Sorts the store's nodes by id.
DataResult<std::vector<OpenedLayer>> build_layers(OsmStore& store, std::string_view base,
                                                  std::string_view path);

// The name the layers are named after: the path's last component ("osm" when
// there is none or it is not UTF-8) without trailing ".pbf"s, then without
// trailing ".osm"s (letter case kept: CITY.OSM.PBF keeps its name).
std::string base_name(std::string_view path);

// `osm_id`, the nineteen columns (Text) and `other_tags`.
std::vector<Field> layer_fields();
// One value per field for an element: its id, the value of the first tag of
// each column key, and `other_tags`.
std::vector<Value> feature_values(std::int64_t id, std::span<const OsmTag> tags);
// Whether a tag goes to `other_tags`: its key is none of the column keys
// (bytes compared exactly, no case folding or trimming); the value is not
// looked at.
bool is_other_tag(const OsmTag& tag);
// The `other_tags` items of the tags that `is_other_tag` lets through, in
// order: "key"=>"value", the key as it is and every double quote of the
// value after a backslash. The column holds them joined by commas.
std::vector<std::string> other_tag_items(std::span<const OsmTag> tags);

// Whether a closed way of at least 4 coordinates with these tags is an area.
bool is_area(std::span<const OsmTag> tags);

// The coordinates of a way's nodes from the sorted node table (1e-7 degree).
// A node the table lacks sets `missing` and ends the list there.
std::vector<geom::Coord> way_coords(std::span<const std::int64_t> refs, const NodeTable& nodes,
                                    bool& missing);

// Node id -> exact position, from the own locations of a relation's ways.
using ExactNodes = std::unordered_map<std::int64_t, geom::Coord>;

// The coordinates of one ring's nodes: from the exact table when it holds the
// node, else from the sorted node table; none when a node is in neither.
std::optional<std::vector<geom::Coord>> ring_coordinates(std::span<const std::int64_t> ids,
                                                         const ExactNodes& exact,
                                                         const NodeTable& nodes);
// The coordinate lists of the ways (or rings) whose nodes are all found, in
// order; the others are left out.
std::vector<std::vector<geom::Coord>> resolve_ways(std::span<const std::vector<std::int64_t>> ways,
                                                   const ExactNodes& exact, const NodeTable& nodes);

// Closed rings joined from ways given as node id lists, in the order of their
// starting ways; a ring that does not close or has fewer than 4 ids is left
// out.
std::vector<std::vector<std::int64_t>> assemble_rings(
    std::span<const std::span<const std::int64_t>> ways);

}  // namespace orvella::data::osm
