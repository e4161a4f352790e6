/*
 * Turns a TopoJSON document into table layers, one for each object read. `read` takes the
 * transform first, then decodes the arcs to real coordinates, then walks the objects; this order
 * is needed because arcs are scaled by the transform and geometries name arcs by index. Each
 * member passes through `member_feature` and `read_object` into a GeoJSON collector, which builds
 * the layer. One `TopologyContext` carries the transform, the arcs and a point budget that all
 * objects draw on. An unreadable member keeps its row without a geometry, while an exhausted
 * budget fails the whole read.
 */
#include "data/topojson/topojson.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "data/read/geojson_features.hpp"

namespace orvella::data::topojson {
namespace {

using nlohmann::json;

// Counted in bytes of the original text, so white space uses up the window although it is dropped
// before the search.
constexpr std::size_t kDetectWindow = 512;

// A position: an array of at least two members whose first two are numbers.
std::optional<std::pair<double, double>> raw_position(const json& value) {
    // Members after the second, such as a height, are accepted and ignored.
    if (!value.is_array() || value.size() < 2) return std::nullopt;
    const json& x = value[0];
    const json& y = value[1];
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    return std::pair{x.get<double>(), y.get<double>()};
}

// The first two members of an array, when both are numbers.
std::optional<std::pair<double, double>> number_pair(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return raw_position(*it);
}

json coords_json(const std::vector<geom::Coord>& line) {
    json out = json::array();
    for (const geom::Coord& c : line) out.push_back(json::array({c.x, c.y}));
    return out;
}

// The pointer leads into `object`, so it is good only while that JSON value lives and isn't
// changed.
const json* member_of(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The file name without its extension; "topology" when the path has none that
// can be used.
std::string base_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // A trailing "/." names the directory itself, so "maps/roads.json/." is cut back to
    // "maps/roads.json" before the last part is taken.
    while (path.size() >= 2 && path.ends_with("/.")) {
        path.remove_suffix(2);
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !base::text::is_valid_utf8(name))
        return "topology";
    // Only the last extension goes, and a dot in first place doesn't start one: ".hidden" stays
    // whole. "roads.topo.json" becomes "roads.topo" here and "roads" by the next step, while
    // "roads.v2.json" gives "roads.v2".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    if (name.ends_with(".topo")) name.remove_suffix(5);
    return std::string(name);
}

}  // namespace

// Works on raw text without parsing, so it can run on the start of a file that is cut off
// anywhere. A match is only a hint: the pair may sit in a nested object, and `parse_topology`
// makes the real check on the root.
bool is_topology(std::string_view text) {
    std::string compact;
    compact.reserve(kDetectWindow);
    std::size_t used = 0;
    while (used < text.size()) {
        const auto d = base::text::decode_one(text.substr(used));
        // Stops before a character that would cross the window's edge, so no character is split.
        // This also keeps `compact` within the space reserved.
        if (used + d.len > kDetectWindow) break;
        // Bytes that don't decode are kept, so they still separate what stands on either side of
        // them and can't join two pieces into a false match.
        if (!(d.valid && base::text::is_white_space(d.cp)))
            compact.append(text.substr(used, d.len));
        used += d.len;
    }
    return compact.find("\"type\":\"Topology\"") != std::string::npos;
}

// For positions written directly in a geometry, which are absolute even in a quantised file; only
// arcs are delta-encoded. With scale 0.5 and translate 10, a stored 4 gives 4 * 0.5 + 10 = 12.
std::optional<geom::Coord> decode_position(const TopologyContext& context, const json& value) {
    const auto p = raw_position(value);
    if (!p) return std::nullopt;
    if (context.quantised) {
        return geom::Coord{p->first * context.scale_x + context.translate_x,
                           p->second * context.scale_y + context.translate_y};
    }
    return geom::Coord{p->first, p->second};
}

// Joins the arcs named by a list of indexes into one line. With arc 0 = A B C and arc 1 = D E C,
// the list [0, -2] gives A B C E D: ~(-2) is 1, walked backwards, and the shared C is written
// once. An empty list gives an empty line, and one bad index discards the whole line.
std::optional<std::vector<geom::Coord>> decode_arcs(TopologyContext& context, const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<geom::Coord> line;
    for (const json& element : value) {
        std::uint64_t index = 0;
        bool reversed = false;
        // The unsigned test must come first, because `is_number_integer` is also true for unsigned
        // values and a large one would turn negative when read as signed. The parser stores
        // non-negative integers as unsigned, so the signed branch mostly meets reversed arcs.
        if (element.is_number_unsigned()) {
            const auto u = element.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            index = u;
        } else if (element.is_number_integer()) {
            const auto i = element.get<std::int64_t>();
            if (i >= 0) {
                index = static_cast<std::uint64_t>(i);
            } else {
                // The one's complement names the arc, walked backwards.
                index = static_cast<std::uint64_t>(~i);
                reversed = true;
            }
        } else {
            // Fractions and numbers written as 1.0 are stored as floats and are refused as
            // indexes.
            return std::nullopt;
        }
        // Compared at 64 bits before the cast below, so a huge index can't be narrowed into a
        // valid one.
        if (index >= context.arcs.size()) return std::nullopt;
        const std::vector<geom::Coord>& arc = context.arcs[static_cast<std::size_t>(index)];
        if (arc.size() > context.budget) {
            // The flag outlives the empty result. A collection drops a member that gives nothing
            // and still succeeds, so without the flag `read` could not tell that the budget ran
            // out.
            context.over_budget = true;
            return std::nullopt;
        }
        // The full arc is charged, including a joint that is skipped below. Nothing is given back
        // if a later index makes the line fail.
        context.budget -= arc.size();
        // Each arc after the first starts where the previous one ended.
        const std::size_t skip = (line.empty() || arc.empty()) ? 0 : 1;
        if (reversed) {
            // Walking backwards, the joint is the arc's last point, so the start is lowered by
            // `skip`. `skip` is 0 for an empty arc, which keeps the unsigned subtraction from
            // wrapping.
            for (std::size_t k = arc.size() - skip; k-- > 0;) line.push_back(arc[k]);
        } else {
            for (std::size_t k = skip; k < arc.size(); ++k) line.push_back(arc[k]);
        }
    }
    return line;
}

std::optional<std::vector<geom::Coord>> positions(const TopologyContext& context,
                                                  const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<geom::Coord> out;
    out.reserve(array.size());
    for (const json& element : array) {
        const auto p = decode_position(context, element);
        if (!p) return std::nullopt;
        out.push_back(*p);
    }
    return out;
}

std::optional<std::vector<std::vector<geom::Coord>>> arc_lines(TopologyContext& context,
                                                               const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<std::vector<geom::Coord>> out;
    out.reserve(array.size());
    for (const json& element : array) {
        auto line = decode_arcs(context, element);
        if (!line) return std::nullopt;
        out.push_back(std::move(*line));
    }
    return out;
}

std::optional<std::vector<std::vector<std::vector<geom::Coord>>>> arc_polygons(
    TopologyContext& context, const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<std::vector<std::vector<geom::Coord>>> out;
    out.reserve(array.size());
    for (const json& element : array) {
        auto rings = arc_lines(context, element);
        if (!rings) return std::nullopt;
        out.push_back(std::move(*rings));
    }
    return out;
}

// Calls back into `read_object`, which calls this for nested collections; the growing depth is
// what ends the recursion. Members left out here aren't added to the failure count, since only
// `member_feature` counts, once for each outermost geometry.
std::vector<json> collection_members(TopologyContext& context, const json& geometries, int depth) {
    std::vector<json> out;
    if (!geometries.is_array()) return out;
    for (const json& element : geometries) {
        if (auto g = read_object(context, element, depth + 1)) out.push_back(std::move(*g));
    }
    return out;
}

// Builds a new object holding only the type and its coordinates or geometries, so properties, ids
// and other members of the input don't come along. Point types read "coordinates" and line and
// area types read "arcs". `depth` matters only to collections.
std::optional<json> read_object(TopologyContext& context, const json& value, int depth) {
    if (!value.is_object()) return std::nullopt;
    const json* type_member = member_of(value, "type");
    if (type_member == nullptr || !type_member->is_string()) return std::nullopt;
    const std::string& type = type_member->get_ref<const std::string&>();
    json out = json::object();
    out["type"] = type;

    if (type == "Point") {
        const json* c = member_of(value, "coordinates");
        if (c == nullptr) return std::nullopt;
        const auto p = decode_position(context, *c);
        if (!p) return std::nullopt;
        out["coordinates"] = json::array({p->x, p->y});
        return out;
    }
    if (type == "MultiPoint") {
        const json* c = member_of(value, "coordinates");
        if (c == nullptr) return std::nullopt;
        const auto points = positions(context, *c);
        if (!points) return std::nullopt;
        out["coordinates"] = coords_json(*points);
        return out;
    }
    const json* arcs = member_of(value, "arcs");
    if (type == "LineString") {
        if (arcs == nullptr) return std::nullopt;
        const auto line = decode_arcs(context, *arcs);
        if (!line) return std::nullopt;
        out["coordinates"] = coords_json(*line);
        return out;
    }
    // Both types have the same nesting, a list of arc lists, whether those are lines or rings.
    // Rings aren't checked for closure or size here.
    if (type == "MultiLineString" || type == "Polygon") {
        if (arcs == nullptr) return std::nullopt;
        const auto lines = arc_lines(context, *arcs);
        if (!lines) return std::nullopt;
        json coordinates = json::array();
        for (const auto& line : *lines) coordinates.push_back(coords_json(line));
        out["coordinates"] = std::move(coordinates);
        return out;
    }
    if (type == "MultiPolygon") {
        if (arcs == nullptr) return std::nullopt;
        const auto polygons = arc_polygons(context, *arcs);
        if (!polygons) return std::nullopt;
        json coordinates = json::array();
        for (const auto& rings : *polygons) {
            json ring_values = json::array();
            for (const auto& ring : rings) ring_values.push_back(coords_json(ring));
            coordinates.push_back(std::move(ring_values));
        }
        out["coordinates"] = std::move(coordinates);
        return out;
    }
    if (type == "GeometryCollection") {
        // The limit applies to collections, not to what they hold: one at depth 3 is read and its
        // points at depth 4 are kept, but a collection at depth 4 gives nothing.
        if (depth > kMaxCollectionDepth) return std::nullopt;
        const json* geometries = member_of(value, "geometries");
        // `collection_members` returns an empty list for a value that is no array, so the check is
        // made here to tell a malformed collection from an empty one.
        if (geometries == nullptr || !geometries->is_array()) return std::nullopt;
        json converted = json::array();
        for (json& g : collection_members(context, *geometries, depth))
            converted.push_back(std::move(g));
        out["geometries"] = std::move(converted);
        return out;
    }
    // Reached by unknown types and by "null", so a null geometry inside a nested collection is
    // left out.
    return std::nullopt;
}

// Returns a feature for whatever it is given, so rows keep their number and order. A member that
// is no object gives empty properties and a null geometry.
json member_feature(TopologyContext& context, std::uint64_t& failures, const json& member) {
    json geometry = nullptr;
    json properties = json::object();
    if (member.is_object()) {
        const json* type = member_of(member, "type");
        // A missing type, one that isn't a string, or "null" means there is no geometry, and that
        // isn't counted as a failure.
        if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() != "null") {
            if (auto g = read_object(context, member, 0)) {
                geometry = std::move(*g);
            } else {
                ++failures;
            }
        }
        const json* props = member_of(member, "properties");
        if (props != nullptr && props->is_object()) properties = *props;
        const json* id = member_of(member, "id");
        // The id becomes an ordinary property, and a property already named "id" wins over it.
        if (id != nullptr && !properties.contains("id")) properties["id"] = *id;
    }
    json feature = json::object();
    feature["type"] = "Feature";
    feature["properties"] = std::move(properties);
    feature["geometry"] = std::move(geometry);
    return feature;
}

// A file of 1000 bytes gets 4194304 points, one of 10000000 bytes gets 10000000, and one of
// 50000000 bytes gets 20000000.
std::uint64_t referenced_point_limit(std::uint64_t bytes) {
    return std::clamp(bytes, kMinReferencedPoints, kMaxReferencedPoints);
}

namespace {

// The parsed topology of a file, or why it is none.
base::Result<json> parse_topology(std::string_view path, std::string_view bytes) {
    auto parsed = base::json::parse(base::text::skip_boms(bytes), base::json::kDepthLimit);
    if (!parsed) return base::fail(std::string(path) + ": " + parsed.error());
    const json* root_type = parsed->is_object() ? member_of(*parsed, "type") : nullptr;
    if (root_type == nullptr || !root_type->is_string() ||
        root_type->get_ref<const std::string&>() != "Topology") {
        return base::fail(std::string(path) + ": not a TopoJSON topology");
    }
    // Moved to spare a copy of the whole tree. `root_type` points into that tree and must not be
    // used after this.
    return std::move(*parsed);
}

// The names of the objects read (the first kMaxObjects), in the order read.
std::vector<std::string> names_of(const json& objects) {
    std::vector<std::string> out;
    for (auto it = objects.begin(); it != objects.end() && out.size() < kMaxObjects; ++it)
        out.push_back(it.key());
    return out;
}

}  // namespace

base::Result<std::vector<std::string>> layer_names(std::string_view path, std::string_view bytes) {
    auto root = parse_topology(path, bytes);
    if (!root) return base::fail(std::move(root.error()));
    const json* objects = member_of(*root, "objects");
    if (objects == nullptr || !objects->is_object() || objects->empty())
        return base::fail(std::string(path) + ": no objects");
    const std::string base = base_name(path);
    // A lone object takes the file's name alone; its own key doesn't show. `layer_name` in `read`
    // follows the same rule, and the two must stay in step for listed names to be accepted as
    // `wanted`.
    if (objects->size() == 1) return std::vector<std::string>{base};
    std::vector<std::string> out = names_of(*objects);
    for (std::string& name : out) name = base + " " + name;
    return out;
}

base::Result<std::vector<TableRead>> read(std::string_view path, std::string_view bytes,
                                          std::optional<std::string_view> wanted) {
    const std::string base = base_name(path);
    const std::string where(path);
    // The limits follow the size of the file as it was given.
    const std::uint64_t input_bytes = bytes.size();
    auto parsed = parse_topology(path, bytes);
    if (!parsed) return base::fail(std::move(parsed.error()));
    const json& root = *parsed;

    TopologyContext context;
    context.budget = referenced_point_limit(input_bytes);
    if (const json* transform = member_of(root, "transform");
        transform != nullptr && transform->is_object()) {
        const auto scale = number_pair(*transform, "scale");
        const auto translate = number_pair(*transform, "translate");
        // Both halves are needed. With only one of them readable, the file is taken as unquantised
        // and its numbers are used as they stand.
        if (scale && translate) {
            context.quantised = true;
            context.scale_x = scale->first;
            context.scale_y = scale->second;
            context.translate_x = translate->first;
            context.translate_y = translate->second;
        }
    }

    if (const json* arcs = member_of(root, "arcs"); arcs != nullptr && arcs->is_array()) {
        context.arcs.reserve(arcs->size());
        std::uint64_t decoded = 0;
        for (const json& arc_value : *arcs) {
            std::vector<geom::Coord> arc;
            // A value that is no array still adds an empty arc below, because dropping it would
            // shift the index of each arc after it.
            if (arc_value.is_array()) {
                arc.reserve(arc_value.size());
                double sum_x = 0.0;
                double sum_y = 0.0;
                for (const json& position : arc_value) {
                    const auto p = raw_position(position);
                    // An unreadable position is passed over without touching the sums, so the next
                    // delta counts from the last one that could be read.
                    if (!p) continue;
                    if (context.quantised) {
                        // Delta-encoded: each position moves from the previous one.
                        sum_x += p->first;
                        sum_y += p->second;
                        // The sums stay in stored units and are scaled at each point. With scale
                        // 0.5 and translate 10, x deltas 4, 2, -1 sum to 4, 6, 5 and give 12, 13,
                        // 12.5.
                        arc.push_back(geom::Coord{context.scale_x * sum_x + context.translate_x,
                                                  context.scale_y * sum_y + context.translate_y});
                    } else {
                        arc.push_back(geom::Coord{p->first, p->second});
                    }
                }
            }
            decoded += arc.size();
            if (decoded > kMaxArcPoints) return base::fail(where + ": too many arc coordinates");
            context.arcs.push_back(std::move(arc));
        }
    }

    const json* objects = member_of(root, "objects");
    if (objects == nullptr || !objects->is_object() || objects->empty())
        return base::fail(where + ": no objects");

    // The object asked for by name: its own name or its layer's, letter case
    // ignored; a name no object has is refused with the names there are.
    auto layer_name = [&](const std::string& key) {
        return objects->size() == 1 ? base : base + " " + key;
    };
    // Holds the exact key, so the loop below can compare exactly. If keys "Roads" and "roads" both
    // match, the first in byte order is taken. Objects beyond the first kMaxObjects aren't
    // searched.
    std::optional<std::string> only;
    if (wanted) {
        for (const std::string& key : names_of(*objects))
            if (base::text::eq_ignore_ascii_case(key, *wanted) ||
                base::text::eq_ignore_ascii_case(layer_name(key), *wanted)) {
                only = key;
                break;
            }
        if (!only) {
            std::string names;
            for (const std::string& key : names_of(*objects))
                names += (names.empty() ? "" : ", ") + layer_name(key);
            // The requested name is cut to 64 characters to keep the message short.
            return base::fail(where + ": no layer '" +
                              std::string(base::text::first_chars(*wanted, 64)) +
                              "' (layers: " + names + ")");
        }
    }

    std::vector<TableRead> layers;
    std::size_t visited = 0;
    for (auto it = objects->begin(); it != objects->end() && visited < kMaxObjects;
         ++it, ++visited) {
        // Skipped objects still count as visited, which keeps this loop to the same first
        // kMaxObjects that `names_of` lists.
        if (only && it.key() != *only) continue;
        const json& object = it.value();
        std::uint64_t failures = 0;
        // Each member goes to the collector as soon as it is converted, so at
        // most one feature is ever held as a JSON tree.
        geojson::GeoJsonCollector collector(input_bytes);
        auto add = [&](const json& member) -> base::Result<void> {
            collector.add_feature(member_feature(context, failures, member));
            // Checked after each member, since the exhausted budget may lie hidden in a nested
            // collection that was otherwise converted.
            if (context.over_budget) {
                return base::fail(where + ": its geometries use arcs adding up to more than " +
                                  std::to_string(referenced_point_limit(input_bytes)) +
                                  " points, the referenced-point limit for this file (one per byte "
                                  "of it, at least " +
                                  std::to_string(kMinReferencedPoints) + ", at most " +
                                  std::to_string(kMaxReferencedPoints) + ")");
            }
            return {};
        };
        const json* type = object.is_object() ? member_of(object, "type") : nullptr;
        // A collection at the top is spread out, each member becoming a feature of its own, and
        // properties on the collection itself aren't read. Any other object becomes a single
        // feature.
        if (type != nullptr && type->is_string() &&
            type->get_ref<const std::string&>() == "GeometryCollection") {
            if (const json* g = member_of(object, "geometries"); g != nullptr && g->is_array()) {
                for (const json& member : *g)
                    if (auto r = add(member); !r) return base::fail(r.error());
            }
        } else if (auto r = add(object); !r) {
            return base::fail(r.error());
        }

        std::string name = layer_name(it.key());
        // Finishing uses up the collector, so it comes after the last member; the warning about
        // failures needs the layer it returns.
        auto layer = std::move(collector).finish(std::move(name));
        if (!layer) return base::fail(layer.error());
        if (failures > 0) {
            layer->warnings.push_back(std::to_string(failures) +
                                      " geometries had arcs that couldn't be read");
        }
        layers.push_back(std::move(*layer));
    }
    // Said once, on the first layer, and not when a single layer was asked for.
    if (!only && objects->size() > kMaxObjects && !layers.empty()) {
        layers.front().warnings.push_back("only the first " + std::to_string(kMaxObjects) +
                                          " objects are read");
    }
    return layers;
}

}  // namespace orvella::data::topojson
