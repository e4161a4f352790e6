/*
 * Turns parsed GeoJSON-shaped features into a table whose columns are discovered along the way.
 * For each feature, the collector first proposes the properties to the shared Schema, which gives
 * back field positions, then reads the geometry and keeps a pending row keyed by those positions.
 * Rows stay unconverted until finish, because a later feature can still add a field or widen a
 * type. finish then pads the rows to the full schema, converts their values and picks the table's
 * geometry type. Geometry reading goes down through the coordinate levels to single positions, and
 * a failure at the bottom travels up as an empty optional.
 */
#include "data/read/geojson_features.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <type_traits>
#include <variant>

#include "base/json.hpp"
#include "base/mapped_text.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/read/limits.hpp"
#include "data/read/rules.hpp"
#include "data/value_convert.hpp"

namespace orvella::data::geojson {

namespace {

using nlohmann::json;

// A number as a 64-bit float, or nothing for any other kind of value.
std::optional<double> number_of(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer:
            // Whole numbers beyond 2^53 in size can be rounded here, since a double cannot hold
            // each of them exactly.
            return double(v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return double(v.get<std::uint64_t>());
        case json::value_t::number_float:
            return v.get<double>();
        default:
            return std::nullopt;
    }
}

// The kind a JSON value proposes for its field; nothing for null.
std::optional<FieldType> proposed_type(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return std::nullopt;
        case json::value_t::boolean:
            return FieldType::Boolean;
        case json::value_t::number_integer:
            return FieldType::Integer;
        case json::value_t::number_unsigned:
            // The JSON parser stores non-negative whole numbers as unsigned, so ordinary counts
            // and ids come through here. 9223372036854775807 still fits a signed 64-bit field and
            // proposes Integer; 9223372036854775808 does not and proposes Double.
            return v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                       ? FieldType::Integer
                       : FieldType::Double;
        case json::value_t::number_float:
            return FieldType::Double;
        default:
            return FieldType::Text;
    }
}

// The result does not depend on the order of the proposals: Text absorbs what follows, and Integer
// with Double meets at Double. Integer, null, Double gives Double; Boolean, Integer gives Text,
// and a later Boolean leaves it Text.
std::optional<FieldType> widen(std::optional<FieldType> current,
                               std::optional<FieldType> proposal) {
    if (!current) return proposal;
    // A null value, which proposes nothing, must not disturb a type that is already settled.
    if (!proposal || *proposal == *current) return current;
    const bool numeric_pair = (*current == FieldType::Double && *proposal == FieldType::Integer) ||
                              (*current == FieldType::Integer && *proposal == FieldType::Double);
    return numeric_pair ? FieldType::Double : FieldType::Text;
}

}  // namespace

// The pointer refers into `object`, so it is good only while that object lives unchanged. A member
// that is present with a null value gives a pointer to a JSON null, not nullptr; callers that
// treat the two alike have to test for both.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

namespace {

// Declared ahead because gather calls it for members that are not collections.
std::optional<geom::Geometry> parse_geometry_at(const json& value);

// The parts of a collection's members by kind, in the order met.
struct Gathered {
    std::vector<geom::Coord> points;
    std::vector<geom::Line> lines;
    std::vector<geom::Polygon> polygons;
    bool multipoint = false;  // some points came from a MultiPoint
    // The geometry tag of the first member read, none before.
    std::optional<std::size_t> first_tag;
};

// gather and gather_members call each other, which flattens nested collections into one Gathered.
void gather(const json& value, int depth, Gathered& out);

// The members of a collection's "geometries", each read by the same rules; a
// member that cannot be read is passed over.
void gather_members(const json& value, int depth, Gathered& out) {
    // The JSON reader bounds nesting already; this guards values built in code.
    if (depth > base::json::kMaxDepthLimit) return;
    const json* members = member(value, "geometries");
    // Returning without touching `out` leaves first_tag unset, which parse_geometry_kinds takes as
    // unreadable when no other member supplies one.
    if (!members || !members->is_array()) return;
    for (const json& m : *members) gather(m, depth + 1, out);
}

void gather(const json& value, int depth, Gathered& out) {
    // Collections have to be caught before parse_geometry_at, which gives nothing for them and
    // would make a nested collection vanish.
    if (const json* type = member(value, "type");
        type && type->is_string() && type->get_ref<const std::string&>() == "GeometryCollection") {
        gather_members(value, depth, out);
        return;
    }
    std::optional<geom::Geometry> g = parse_geometry_at(value);
    if (!g) return;
    // Set even when the member has no parts, so that a collection of empty geometries can be told
    // from one where nothing was readable. A nested collection sets no tag itself; its first
    // readable member does.
    if (!out.first_tag) out.first_tag = g->tag();
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                out.points.push_back(v.c);
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                // The flag is set even for an empty MultiPoint, so by_kind will then give a
                // MultiPoint although only one point was gathered.
                out.multipoint = true;
                out.points.insert(out.points.end(), v.points.begin(), v.points.end());
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                for (auto& line : v.lines) out.lines.push_back(std::move(line));
            } else {
                for (auto& polygon : v.polygons) out.polygons.push_back(std::move(polygon));
            }
        },
        g->value);
}

// The geometry of each kind the members gave, in the order points, lines,
// polygons; a lone point read from a Point stays a Point.
std::vector<geom::Geometry> by_kind(Gathered&& g) {
    std::vector<geom::Geometry> out;
    // One Point stays a Point, while two Points, or a MultiPoint with a single position, become a
    // MultiPoint.
    if (g.points.size() == 1 && !g.multipoint) {
        out.emplace_back(geom::Point{g.points.front()});
    } else if (!g.points.empty()) {
        out.emplace_back(geom::MultiPoint{std::move(g.points)});
    }
    // Kinds without parts are left out, so the list is empty when the members were readable but
    // held nothing.
    if (!g.lines.empty()) out.emplace_back(geom::MultiLineString{std::move(g.lines)});
    if (!g.polygons.empty()) out.emplace_back(geom::MultiPolygon{std::move(g.polygons)});
    return out;
}

// The number of parts a geometry holds: points, lines or polygons.
std::size_t part_count(const geom::Geometry& g) {
    // Parts are counted, not vertices: one line of a thousand positions counts as 1 and loses to
    // two single points.
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                return 1;
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                return v.points.size();
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                return v.lines.size();
            } else {
                return v.polygons.size();
            }
        },
        g.value);
}

bool is_collection(const json& value) {
    const json* type = member(value, "type");
    return type && type->is_string() && type->get_ref<const std::string&>() == "GeometryCollection";
}

// A geometry object other than a collection.
std::optional<geom::Geometry> parse_geometry_at(const json& value) {
    const json* type = member(value, "type");
    if (!type || !type->is_string()) return std::nullopt;
    const std::string& t = type->get_ref<const std::string&>();
    const json* coords = member(value, "coordinates");
    // Coordinates that are missing, null or not an array make the geometry unreadable; an empty
    // array goes on to the branch for its type, where the outcome differs.
    if (!coords || !coords->is_array()) return std::nullopt;
    if (t == "Point") {
        // An empty array fails here, as a Point needs a position, whereas the other types accept
        // one.
        auto p = read_position(*coords);
        if (!p) return std::nullopt;
        return geom::Geometry::point(p->first, p->second);
    }
    if (t == "MultiPoint") {
        auto pts = positions(*coords);
        if (!pts) return std::nullopt;
        return geom::Geometry(geom::MultiPoint{std::move(*pts)});
    }
    if (t == "LineString") {
        auto line = positions(*coords);
        if (!line) return std::nullopt;
        geom::MultiLineString ml;
        // A LineString becomes a MultiLineString with one line. Empty coordinates therefore give
        // one line without positions, which still counts as a part, while an empty MultiLineString
        // has no lines.
        ml.lines.push_back(std::move(*line));
        return geom::Geometry(std::move(ml));
    }
    if (t == "MultiLineString") {
        auto lines = position_lists(*coords);
        if (!lines) return std::nullopt;
        return geom::Geometry(geom::MultiLineString{std::move(*lines)});
    }
    if (t == "Polygon") {
        auto rings = position_lists(*coords);
        if (!rings) return std::nullopt;
        geom::MultiPolygon mp;
        // The rings become one polygon in the order written; neither their closure nor their
        // direction is checked here.
        mp.polygons.push_back(std::move(*rings));
        return geom::Geometry(std::move(mp));
    }
    if (t == "MultiPolygon") {
        auto polys = polygon_lists(*coords);
        if (!polys) return std::nullopt;
        return geom::Geometry(geom::MultiPolygon{std::move(*polys)});
    }
    return std::nullopt;
}

// The empty cells a kept row may carry beyond one per value it holds.
constexpr std::size_t kDenseRowSlack = 8;

}  // namespace

std::optional<std::pair<double, double>> read_position(const json& value) {
    // The size is tested before indexing, because reading past the end of a const JSON array is
    // undefined.
    if (!value.is_array() || value.size() < 2) return std::nullopt;
    auto x = number_of(value[0]);
    auto y = number_of(value[1]);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return std::pair{*x, *y};
}

std::optional<std::vector<geom::Coord>> positions(const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<geom::Coord> out;
    out.reserve(array.size());
    for (const json& m : array) {
        auto p = read_position(m);
        // One bad position discards the line instead of being skipped, which would silently change
        // its shape.
        if (!p) return std::nullopt;
        out.push_back(geom::Coord{p->first, p->second});
    }
    return out;
}

std::optional<std::vector<std::vector<geom::Coord>>> position_lists(const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<std::vector<geom::Coord>> out;
    out.reserve(array.size());
    for (const json& m : array) {
        auto line = positions(m);
        if (!line) return std::nullopt;
        out.push_back(std::move(*line));
    }
    return out;
}

// Each level wraps the one below: polygons call position_lists for their rings, which calls
// positions, which calls read_position.
std::optional<std::vector<geom::Polygon>> polygon_lists(const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<geom::Polygon> out;
    out.reserve(array.size());
    for (const json& m : array) {
        auto rings = position_lists(m);
        if (!rings) return std::nullopt;
        out.push_back(std::move(*rings));
    }
    return out;
}

// A result that is present holds at least one geometry. parse_geometry indexes it and add_feature
// calls back() on it without checking, so this must stay true.
std::optional<std::vector<geom::Geometry>> parse_geometry_kinds(const json& value) {
    if (!is_collection(value)) {
        auto g = parse_geometry_at(value);
        if (!g) return std::nullopt;
        std::vector<geom::Geometry> out;
        out.push_back(std::move(*g));
        return out;
    }
    Gathered gathered;
    gather_members(value, 0, gathered);
    if (!gathered.first_tag) return std::nullopt;
    // Copied out first because the next line hands `gathered` over to be emptied.
    const std::size_t first_tag = *gathered.first_tag;
    std::vector<geom::Geometry> out = by_kind(std::move(gathered));
    // Members that hold nothing (empty coordinate lists) still make the
    // collection readable: an empty geometry of the first member's kind.
    if (out.empty()) {
        // Tags 2 and 3 are lines and polygons. A Point brings a position and so never ends up
        // here, which leaves an empty MultiPoint for the last branch.
        if (first_tag == 2) {
            out.emplace_back(geom::MultiLineString{});
        } else if (first_tag == 3) {
            out.emplace_back(geom::MultiPolygon{});
        } else {
            out.emplace_back(geom::MultiPoint{});
        }
    }
    return out;
}

std::optional<geom::Geometry> parse_geometry(const json& value, std::uint64_t* left_out) {
    if (!is_collection(value)) return parse_geometry_at(value);
    auto kinds = parse_geometry_kinds(value);
    if (!kinds) return std::nullopt;
    // The kind with the most parts; ties go to the later kind.
    std::size_t best = 0, total = 0;
    // With 2 points, 3 lines and 3 polygons, `best` ends on the polygons, `total` is 8 and
    // `left_out` grows by 5.
    for (std::size_t i = 0; i < kinds->size(); ++i) {
        const std::size_t n = part_count((*kinds)[i]);
        total += n;
        if (n >= part_count((*kinds)[best])) best = i;
    }
    // Added to, not set, so a caller can sum over many geometries. It must be worked out before
    // the move below empties the chosen geometry.
    if (left_out) *left_out += total - part_count((*kinds)[best]);
    return std::move((*kinds)[best]);
}

std::size_t Schema::field_index(std::string_view name, const json& value) {
    return field_index_proposed(name, proposed_type(value));
}

std::size_t Schema::field_index_proposed(std::string_view name, std::optional<FieldType> proposal) {
    auto it = index_.find(name);
    if (it == index_.end()) {
        // Entries are only appended until clear(), so a position handed out earlier stays valid
        // while the schema grows. Rows already kept rely on this.
        entries_.push_back(SchemaEntry{std::string(name), proposal});
        index_.emplace(std::string(name), entries_.size() - 1);
        return entries_.size() - 1;
    }
    SchemaEntry& e = entries_[it->second];
    e.ty = widen(e.ty, proposal);
    return it->second;
}

void Schema::propose_all(std::span<const Proposal> props) {
    bool same = props.size() == last_positions_.size();
    // Compares against the remembered names without building strings. For "id" and "name" the
    // store is "idname" with ends 2 and 6, so the slices are [0, 2) and [2, 6).
    for (std::size_t i = 0, from = 0; same && i < props.size(); from = last_ends_[i++]) {
        same = std::string_view(last_names_).substr(from, last_ends_[i] - from) == props[i].first;
    }
    if (same) {
        // The remembered list has no repeated name, so each proposal goes to a different entry and
        // written order gives the same result as sorted order.
        for (std::size_t i = 0; i < props.size(); ++i) {
            SchemaEntry& e = entries_[last_positions_[i]];
            e.ty = widen(e.ty, props[i].second);
        }
        return;
    }
    std::vector<std::size_t> order(props.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting makes new fields enter the schema in the order property_values would add them.
    // Stability keeps repeats of a name as written, so the last of a run is the last one written.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return props[a].first < props[b].first; });
    std::vector<std::size_t> positions(props.size());
    bool repeated = false;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        // Skips all but the last of a run. Names written b, a, b are visited as a, first b, second
        // b; the first b is passed over and only the second proposes.
        if (k + 1 < order.size() && props[order[k + 1]].first == props[i].first) {
            repeated = true;
            continue;
        }
        positions[i] = field_index_proposed(props[i].first, props[i].second);
    }
    // Cleared before the early return below, because replaying a list with repeats would let each
    // of them propose.
    last_names_.clear();
    last_ends_.clear();
    last_positions_.clear();
    if (repeated) return;
    for (const Proposal& p : props) {
        // The names are copied since the views point into text that may be gone by the next call.
        last_names_ += p.first;
        last_ends_.push_back(last_names_.size());
    }
    last_positions_ = std::move(positions);
}

void Schema::clear() {
    entries_.clear();
    index_.clear();
    // The remembered positions have to go with the entries; otherwise the next object with the
    // same names would index into an empty list.
    last_names_.clear();
    last_ends_.clear();
    last_positions_.clear();
}

std::vector<std::pair<std::size_t, Value>> property_values(const json* properties, Schema& schema) {
    std::vector<std::pair<std::size_t, Value>> out;
    if (!properties || !properties->is_object()) return out;
    out.reserve(properties->size());
    // nlohmann's object keeps its members in ascending byte order of the keys.
    for (auto it = properties->begin(); it != properties->end(); ++it) {
        // Keys of a JSON object are unique, so the positions in `out` are all different, as
        // add_pending requires.
        const std::size_t pos = schema.field_index(it.key(), it.value());
        out.emplace_back(pos, Value::from_json(it.value()));
    }
    return out;
}

std::vector<Field> schema_fields(std::span<const SchemaEntry> entries) {
    std::vector<Field> out;
    out.reserve(entries.size());
    for (const auto& e : entries)
        out.push_back(Field{e.name, e.ty.value_or(FieldType::Text), std::nullopt});
    return out;
}

Value coerce_to(Value value, FieldType ty) {
    return io::fit_value_to_field(std::move(value), ty);
}

std::string unreadable_warning(std::uint64_t count) {
    return std::to_string(count) + " features had unreadable geometry";
}

void GeoJsonCollector::add_pending(std::optional<geom::Geometry> geometry,
                                   std::span<std::pair<std::size_t, Value>> values) {
    // Taken before the append, so it is the new feature's own index, which a sparse row records.
    const std::size_t index = pending_.size();
    Feature& pf = pending_.emplace_back();
    pf.geometry = std::move(geometry);
    // The row stays empty here; finish pads it to the full width.
    if (values.empty()) return;
    const std::size_t width = schema_.entries().size();
    // A row as wide as the schema so far, as long as most of it is values:
    // the usual case, every feature with the same keys, widens in place.
    // A few values among many fields keep only themselves, so that features
    // naming ever new fields do not cost the square of their number.
    if (width <= 2 * values.size() + kDenseRowSlack) {
        // With 3 values the limit is 2 * 3 + 8 = 14 fields: a schema of 14 gives a full-width row,
        // one of 15 a sparse row. Reserving the exact width lets finish keep the row's storage if
        // no field is added later.
        pf.attrs.reserve(width);
        pf.attrs.resize(width);
        for (auto& [pos, v] : values) pf.attrs[pos] = std::move(v);
        return;
    }
    // Pairs may come in key order, which is not position order once a later feature brings a name
    // that sorts before older ones.
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // `begin` is the length before this row's positions are appended. Values and positions then
    // grow in step, so value k of the row belongs to field sparse_positions_[begin + k].
    sparse_rows_.push_back(SparseRow{index, sparse_positions_.size()});
    pf.attrs.reserve(values.size());
    for (auto& [pos, v] : values) {
        sparse_positions_.push_back(pos);
        pf.attrs.push_back(std::move(v));
    }
}

void GeoJsonCollector::add_feature(const json& feature) {
    // Properties are proposed before the geometry is read, so a feature dropped for its geometry
    // still adds fields and widens types.
    auto values = property_values(member(feature, "properties"), schema_);
    if (const json* g = member(feature, "geometry"); g && !g->is_null()) {
        auto kinds = parse_geometry_kinds(*g);
        if (!kinds) {
            ++unreadable_;
            return;
        }
        // A collection of several kinds gives one feature per kind, each
        // with the properties.
        for (std::size_t i = 0; i + 1 < kinds->size(); ++i) {
            // add_pending moves the values out, so each kind but the last gets its own copy and
            // the last takes the originals.
            auto copies = values;
            add_pending(std::move((*kinds)[i]), copies);
        }
        add_pending(std::move(kinds->back()), values);
        return;
    }
    add_pending(std::nullopt, values);
}

void GeoJsonCollector::add_raw_feature(std::string_view text) {
    if (add_raw_feature_direct(text)) return;
    auto value = base::json::parse(text);
    if (!value) {
        // Text that does not parse is counted here and a bad geometry inside add_feature;
        // returning keeps one text from being counted twice.
        ++unreadable_;
        return;
    }
    add_feature(*value);
}

base::Result<TableRead> GeoJsonCollector::finish(std::string name) && {
    // Rows are widened to the whole schema below: counted first.
    if (auto e = table_cells_error(pending_.size(), schema_.entries().size(), input_bytes_)) {
        // Frees the kept rows before failing, since they can be large.
        pending_ = {};
        sparse_rows_ = {};
        sparse_positions_ = {};
        return base::fail("GeoJSON: " + *e);
    }
    // Types are final from here on, as no more features will be proposed.
    std::vector<Field> fields = schema_fields(schema_.entries());
    Dataset ds(std::move(name), geom::GeometryType::None, fields);
    std::uint64_t points = 0, lines = 0, polygons = 0;
    const std::size_t width = fields.size();
    std::uint64_t id = 0;
    // Walks forward together with the features, which works because sparse rows were recorded in
    // ascending feature order. `id` is still the zero-based index when compared and becomes the
    // one-based id afterwards.
    auto sparse = sparse_rows_.begin();
    for (Feature& f : pending_) {
        std::vector<Value>& row = f.attrs;
        if (sparse != sparse_rows_.end() && sparse->feature == id) {
            std::vector<Value> full(width);
            const std::size_t* pos = sparse_positions_.data() + sparse->begin;
            // Spreads the packed values to their fields: positions 4 and 20 put row[0] in cell 4
            // and row[1] in cell 20, leaving the other cells at their default.
            for (std::size_t k = 0; k < row.size(); ++k) full[pos[k]] = std::move(row[k]);
            row = std::move(full);
            ++sparse;
        } else if (row.capacity() != width) {
            // Rows are sized to the whole schema, as if it had been known from the start.
            std::vector<Value> full;
            full.reserve(width);
            for (auto& v : row) full.push_back(std::move(v));
            row = std::move(full);
        }
        f.id = ++id;
        // Padding at the end is enough because new fields only come after old ones: a row of 3
        // under a final schema of 5 keeps cells 0 to 2 and gains two.
        row.resize(width);
        for (std::size_t pos = 0; pos < width; ++pos) {
            // Conversion waits until now because the type may have widened after the value was
            // read: a 7 from the first feature becomes 7.0 if a later one held 2.5. Nulls stay
            // null whatever the type.
            if (!row[pos].is_null()) row[pos] = coerce_to(std::move(row[pos]), fields[pos].ty);
        }
        if (f.geometry) {
            switch (f.geometry->tag()) {
                // Tags 0 and 1, single and multiple points, count together; a feature without
                // geometry counts for no kind.
                case 0:
                case 1:
                    ++points;
                    break;
                case 2:
                    ++lines;
                    break;
                default:
                    ++polygons;
                    break;
            }
        }
    }
    ds.set_features(std::move(pending_));
    // A moved-from vector has no promised content, so it is reset explicitly.
    pending_ = {};
    sparse_rows_ = {};
    sparse_positions_ = {};
    // Replaces the None given at construction, now that the kinds have been counted.
    ds.geometry_type = majority_geometry_type(points, lines, polygons);
    TableRead out{std::move(ds), {}, static_cast<std::size_t>(unreadable_)};
    if (unreadable_ > 0) out.warnings.push_back(unreadable_warning(unreadable_));
    return out;
}

}  // namespace orvella::data::geojson
