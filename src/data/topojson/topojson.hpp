#pragma once
// TopoJSON: a "Topology" document of shared, optionally quantised and
// delta-encoded arcs and named objects that refer to them by index. Each object
// becomes one layer by being rewritten as a GeoJSON FeatureCollection and read
// by the GeoJSON reader, so fields, types and warnings are exactly GeoJSON's.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/read/opened.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::topojson {

// Points decoded from "arcs", and points that arc references may produce, in
// one file; at most this many layers.
inline constexpr std::uint64_t kMaxArcPoints = 20000000;
inline constexpr std::uint64_t kMaxReferencedPoints = 20000000;
// The points that arc references may produce follow the file's size (one per
// byte), from this many up to kMaxReferencedPoints: a small file naming one
// long arc many times cannot ask for millions of points.
inline constexpr std::uint64_t kMinReferencedPoints = std::uint64_t{1} << 22;
inline constexpr std::size_t kMaxObjects = 64;
// Geometry collections are followed down to this depth (a member being 0).
inline constexpr int kMaxCollectionDepth = 3;

// The decoding state of one read, shared by every object of the file.
struct TopologyContext {
    bool quantised = false;
    double scale_x = 1.0;
    double scale_y = 1.0;
    double translate_x = 0.0;
    double translate_y = 0.0;
    std::vector<std::vector<geom::Coord>> arcs;
    // Only decreases; an arc used by many geometries is charged each time.
    std::uint64_t budget = kMaxReferencedPoints;
    // Set when a reference found the budget too small for its arc.
    bool over_budget = false;
};

// Whether "type":"Topology" (white space removed) lies within the first 512 bytes.
bool is_topology(std::string_view text);

// The budget of referenced points for a file of `bytes` bytes.
std::uint64_t referenced_point_limit(std::uint64_t bytes);

// One layer per object, in ascending byte order of the object names; with
// `wanted`, only the object of that name (or of that layer name), ASCII case
// ignored, and "{path}: no layer '{wanted}' (layers: {names})" when there is
// none. The error is a plain message: "{path}: ..." or the GeoJSON reader's own.
base::Result<std::vector<TableRead>> read(std::string_view path, std::string_view bytes,
                                          std::optional<std::string_view> wanted = std::nullopt);
// The names of the layers `read` makes of the file's objects (the first
// kMaxObjects), in its order, without reading their geometries; the same
// errors as `read` for a file that is no topology.
base::Result<std::vector<std::string>> layer_names(std::string_view path, std::string_view bytes);

// One member as a GeoJSON Feature; `failures` goes up by one when its geometry
// cannot be converted.
nlohmann::json member_feature(TopologyContext& context, std::uint64_t& failures,
                              const nlohmann::json& member);
// One geometry object as a GeoJSON geometry; nothing when it cannot be converted.
std::optional<nlohmann::json> read_object(TopologyContext& context, const nlohmann::json& value,
                                          int depth);
std::optional<std::vector<geom::Coord>> decode_arcs(TopologyContext& context,
                                                    const nlohmann::json& value);
std::optional<geom::Coord> decode_position(const TopologyContext& context,
                                           const nlohmann::json& value);

// The coordinate levels, all-or-nothing: one member that cannot be read (or is
// not an array where one is needed) makes the whole level give nothing; an
// empty array gives an empty list. `positions` reads each member with
// `decode_position`, `arc_lines` each member as an arc list with `decode_arcs`,
// `arc_polygons` each member as a list of arc lists.
std::optional<std::vector<geom::Coord>> positions(const TopologyContext& context,
                                                  const nlohmann::json& array);
std::optional<std::vector<std::vector<geom::Coord>>> arc_lines(TopologyContext& context,
                                                               const nlohmann::json& array);
std::optional<std::vector<std::vector<std::vector<geom::Coord>>>> arc_polygons(
    TopologyContext& context, const nlohmann::json& array);
// The members of a GeometryCollection's "geometries" array read with
// `read_object` at `depth` + 1, in order; members that give nothing are left out.
std::vector<nlohmann::json> collection_members(TopologyContext& context,
                                               const nlohmann::json& geometries, int depth);

}  // namespace orvella::data::topojson
