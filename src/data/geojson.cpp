/*
 * Reads GeoJSON, as text or as a parsed JSON value, into a dataset table. Text goes first through
 * `stream_members`, which cuts the "features" array into raw slices for a `GeoJsonCollector` and
 * keeps the other top-level members as JSON; when that walk fails, the text is parsed whole and
 * handed to `read_value`. The collector grows one shared schema while it holds the features back,
 * because a field's type is settled only after the last feature. `finish` then fits the values to
 * the final types and picks the dataset's geometry type, so it must come last and uses the
 * collector up.
 */
#include "data/geojson.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "data/value_convert.hpp"
#include "geom/json.hpp"

namespace orvella::data::geojson {

namespace {

using nlohmann::json;

// A number as a 64-bit float, or nothing for any other kind of value.
std::optional<double> number_of(const json& v) {
    // Integers beyond 2^53 round to the nearest double: 9007199254740993 becomes 9007199254740992.
    // Numbers written as strings are not converted.
    switch (v.type()) {
        case json::value_t::number_integer: return double(v.get<std::int64_t>());
        case json::value_t::number_unsigned: return double(v.get<std::uint64_t>());
        case json::value_t::number_float: return v.get<double>();
        default: return std::nullopt;
    }
}

// The kind a JSON value proposes for its field; nothing for null.
std::optional<FieldType> proposed_type(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded: return std::nullopt;
        case json::value_t::boolean: return FieldType::Boolean;
        case json::value_t::number_integer: return FieldType::Integer;
        case json::value_t::number_unsigned:
            // An unsigned value above 9223372036854775807 does not fit a signed 64-bit field, so
            // it proposes Double instead of Integer.
            return v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                       ? FieldType::Integer
                       : FieldType::Double;
        case json::value_t::number_float: return FieldType::Double;
        // Strings, arrays and objects alike end up as Text.
        default: return FieldType::Text;
    }
}

// Joins a field's type so far with the next value's proposal. Nulls change nothing, Integer with
// Double gives Double, and any other mix, such as Boolean with Integer, gives Text. Text never
// narrows again, so the order of the features does not affect the result.
std::optional<FieldType> widen(std::optional<FieldType> current, std::optional<FieldType> proposal) {
    if (!current) return proposal;
    if (!proposal || *proposal == *current) return current;
    const bool numeric_pair = (*current == FieldType::Double && *proposal == FieldType::Integer) ||
                              (*current == FieldType::Integer && *proposal == FieldType::Double);
    return numeric_pair ? FieldType::Double : FieldType::Text;
}

// Null both for a missing key and for a value that is not an object, so callers need no check of
// their own. A member that holds JSON null still gives a pointer. The pointer leads into `object`
// and must not outlive it.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Declared ahead because collections and single geometries call each other.
std::optional<geom::Geometry> parse_geometry_at(const json& value, int depth);

// Yields the first member that can be read, searching nested collections depth first; later
// members are ignored. An unreadable member followed by a Point gives the Point, while an empty
// collection gives nothing.
std::optional<geom::Geometry> parse_collection(const json& value, int depth) {
    // The JSON reader bounds nesting already; this guards values built in code.
    if (depth > geom::json::kMaxDepthLimit) return std::nullopt;
    const json* members = member(value, "geometries");
    if (!members || !members->is_array()) return std::nullopt;
    for (const json& m : *members) {
        if (auto g = parse_geometry_at(m, depth + 1)) return g;
    }
    return std::nullopt;
}

// Builds one geometry from its "type" and "coordinates". Type names match case-sensitively, and a
// single bad position rejects the whole geometry.
std::optional<geom::Geometry> parse_geometry_at(const json& value, int depth) {
    const json* type = member(value, "type");
    if (!type || !type->is_string()) return std::nullopt;
    const std::string& t = type->get_ref<const std::string&>();
    // Must come before the "coordinates" check, since a collection carries "geometries" instead
    // and would be refused there.
    if (t == "GeometryCollection") return parse_collection(value, depth);
    const json* coords = member(value, "coordinates");
    if (!coords || !coords->is_array()) return std::nullopt;
    if (t == "Point") {
        auto p = read_position(*coords);
        if (!p) return std::nullopt;
        return geom::Geometry::point(p->first, p->second);
    }
    if (t == "MultiPoint") {
        // An empty array succeeds here and gives a MultiPoint without points, whereas a Point with
        // empty coordinates fails.
        auto pts = positions(*coords);
        if (!pts) return std::nullopt;
        return geom::Geometry(geom::MultiPoint{std::move(*pts)});
    }
    if (t == "LineString") {
        auto line = positions(*coords);
        if (!line) return std::nullopt;
        // A single line is stored as a MultiLineString of one part, so later code meets one line
        // type only; Polygon is wrapped the same way below.
        geom::MultiLineString ml;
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

constexpr std::string_view kMissingType = "GeoJSON: missing \"type\"";

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        // `dump` writes the shortest digits that read back to the same double, where
        // `std::to_string` would print six fixed decimals.
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // With the `replace` handler, invalid UTF-8 comes out as replacement characters; the
        // default handler would throw while an error message is being built.
        case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        default: return "map";
    }
}

// "invalid type: <found>, expected <what>", placed after the value just read.
std::string invalid_type(const geom::json::Reader& r, const json& found, std::string_view what) {
    return r.error("invalid type: " + describe(found) + ", expected " + std::string(what));
}

}  // namespace

// Takes the first two elements and ignores the rest, so [10, 20, 30] gives (10, 20). Fewer than
// two elements, a non-number or a non-finite value gives nothing.
std::optional<std::pair<double, double>> read_position(const json& value) {
    if (!value.is_array() || value.size() < 2) return std::nullopt;
    auto x = number_of(value[0]);
    auto y = number_of(value[1]);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return std::pair{*x, *y};
}

// All or nothing: one bad position fails the list. An empty array is a valid empty list, not a
// failure.
std::optional<std::vector<geom::Coord>> positions(const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<geom::Coord> out;
    out.reserve(array.size());
    for (const json& m : array) {
        auto p = read_position(m);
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

// The third nesting level: each element is one polygon, given as its list of rings. A failure at
// any depth travels up and rejects everything.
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

std::optional<geom::Geometry> parse_geometry(const json& value) { return parse_geometry_at(value, 0); }

std::size_t Schema::field_index(std::string_view name, const json& value) {
    return field_index_proposed(name, proposed_type(value));
}

// Finds or adds a field and returns its position. Entries are only appended, so positions stored
// with earlier features stay valid until `clear`.
std::size_t Schema::field_index_proposed(std::string_view name, std::optional<FieldType> proposal) {
    auto it = index_.find(name);
    if (it == index_.end()) {
        // A field first seen as null starts without a type and takes it from the first later value
        // that proposes one.
        entries_.push_back(SchemaEntry{std::string(name), proposal});
        index_.emplace(std::string(name), entries_.size() - 1);
        return entries_.size() - 1;
    }
    SchemaEntry& e = entries_[it->second];
    e.ty = widen(e.ty, proposal);
    return it->second;
}

// Both go together, since `index_` holds positions into `entries_`. Positions handed out before
// are void afterwards.
void Schema::clear() {
    entries_.clear();
    index_.clear();
}

std::vector<std::pair<std::size_t, Value>> property_values(const json* properties, Schema& schema) {
    std::vector<std::pair<std::size_t, Value>> out;
    if (!properties || !properties->is_object()) return out;
    out.reserve(properties->size());
    // nlohmann's object keeps its members in ascending byte order of the keys.
    for (auto it = properties->begin(); it != properties->end(); ++it) {
        // New fields therefore join the schema in key order, not text order: a first feature with
        // {"b":1,"a":2} puts "a" before "b".
        const std::size_t pos = schema.field_index(it.key(), it.value());
        out.emplace_back(pos, Value::from_json(it.value()));
    }
    return out;
}

std::vector<Field> schema_fields(std::span<const SchemaEntry> entries) {
    std::vector<Field> out;
    out.reserve(entries.size());
    // A field that held nothing but nulls has no type and becomes Text.
    for (const auto& e : entries) out.push_back(Field{e.name, e.ty.value_or(FieldType::Text), std::nullopt});
    return out;
}

// The largest count wins, even with less than half of the total: 3 points, 2 lines and 2 polygons
// give Point. Ties favour polygons, then lines, so 2 points and 2 polygons give Polygon. The
// all-zero test has to come first, or 0 >= 0 would answer Polygon.
geom::GeometryType majority_geometry_type(std::uint64_t points, std::uint64_t lines, std::uint64_t polygons) {
    if (points == 0 && lines == 0 && polygons == 0) return geom::GeometryType::None;
    if (polygons >= std::max(points, lines)) return geom::GeometryType::Polygon;
    if (lines >= points) return geom::GeometryType::Polyline;
    return geom::GeometryType::Point;
}

Value coerce_to(Value value, FieldType ty) { return io::fit_value_to_field(std::move(value), ty); }

std::string unreadable_warning(std::uint64_t count) {
    return std::to_string(count) + " features had unreadable geometry";
}

// A missing or null geometry keeps the feature without a shape; one that is present but unreadable
// drops the feature and counts it.
void GeoJsonCollector::add_feature(const json& feature) {
    PendingFeature pf;
    // Runs before the geometry is judged, so even a dropped feature adds its fields to the schema
    // and widens their types.
    pf.values = property_values(member(feature, "properties"), schema_);
    if (const json* g = member(feature, "geometry"); g && !g->is_null()) {
        pf.geometry = parse_geometry(*g);
        if (!pf.geometry) {
            ++unreadable_;
            return;
        }
    }
    pending_.push_back(std::move(pf));
}

// Tries the direct route first and builds a JSON tree only when that declines. Text that does not
// parse is counted as unreadable and does not stop the read.
void GeoJsonCollector::add_raw_feature(std::string_view text) {
    if (add_raw_feature_direct(text)) return;
    auto value = geom::json::parse(text);
    if (!value) {
        ++unreadable_;
        return;
    }
    add_feature(*value);
}

TableRead GeoJsonCollector::finish(std::string name) && {
    std::vector<Field> fields = schema_fields(schema_.entries());
    // `fields` is copied, not moved, because the loop below still needs its size and types. The
    // geometry type is a placeholder until the features have been counted.
    Dataset ds(std::move(name), geom::GeometryType::None, fields);
    std::uint64_t points = 0, lines = 0, polygons = 0;
    auto& list = ds.features_mut();
    list.reserve(pending_.size());
    for (auto& pf : pending_) {
        // One slot per final field; those the feature did not name, perhaps because they first
        // appeared later, keep the default `Value`.
        std::vector<Value> row(fields.size());
        for (auto& [pos, v] : pf.values) row[pos] = coerce_to(std::move(v), fields[pos].ty);
        // Features without a geometry have no vote, so a table made only of them stays None.
        if (pf.geometry) {
            switch (pf.geometry->tag()) {
                case 0:
                case 1: ++points; break;
                case 2: ++lines; break;
                default: ++polygons; break;
            }
        }
        ds.push_feature(std::move(pf.geometry), std::move(row));
    }
    pending_.clear();
    ds.geometry_type = majority_geometry_type(points, lines, polygons);
    TableRead out{std::move(ds), {}, static_cast<std::size_t>(unreadable_)};
    if (unreadable_ > 0) out.warnings.push_back(unreadable_warning(unreadable_));
    return out;
}

// Walks the top-level object once and never builds the "features" array as JSON. An error can
// surface after features have already reached the sink, so on failure the caller must discard what
// it gathered. The slices passed on point into `text`.
geom::Result<void> stream_members(std::string_view text, const MemberSink& sink, json& members,
                                  std::string_view expect_top, std::string_view expect_features) {
    geom::json::Reader r(text);
    auto c = r.peek_after_whitespace();
    if (!c) return geom::fail(r.peek_error("EOF while parsing a value"));
    if (*c != '{') {
        auto v = r.read_value();
        if (!v) return geom::fail(std::move(v.error()));
        return geom::fail(invalid_type(r, *v, expect_top));
    }
    // Paired with `leave_level` on the successful path; error returns may skip that, as the reader
    // is local and ends with them.
    if (auto e = r.enter_level(); !e) return e;
    r.eat();
    members = json::object();
    bool first = true;
    for (;;) {
        c = r.peek_after_whitespace();
        if (!c) return geom::fail(r.peek_error("EOF while parsing an object"));
        // An empty object ends here; once a member has been read, the closing brace is met at the
        // foot of the loop.
        if (*c == '}') {
            if (!first) return geom::fail(r.peek_error("trailing comma"));
            r.eat();
            break;
        }
        if (*c != '"') return geom::fail(r.peek_error("key must be a string"));
        r.eat();
        auto key_view = r.read_string();
        if (!key_view) return geom::fail(std::move(key_view.error()));
        // An own copy, since the key is needed again after the reader has moved past the value.
        std::string key(*key_view);
        c = r.peek_after_whitespace();
        if (!c) return geom::fail(r.peek_error("EOF while parsing an object"));
        if (*c != ':') return geom::fail(r.peek_error("expected `:`"));
        r.eat();
        if (key == "features") {
            c = r.peek_after_whitespace();
            if (!c) return geom::fail(r.peek_error("EOF while parsing a value"));
            if (*c != '[') {
                auto v = r.read_value();
                if (!v) return geom::fail(std::move(v.error()));
                return geom::fail(invalid_type(r, *v, expect_features));
            }
            // Fires for each "features" array, so a sink that resets here lets a repeated key
            // replace the earlier one, matching how `members` treats repeats.
            if (sink.on_features_start) sink.on_features_start();
            if (auto e = r.enter_level(); !e) return e;
            r.eat();
            c = r.peek_after_whitespace();
            if (!c) return geom::fail(r.peek_error("EOF while parsing a list"));
            if (*c == ']') {
                r.eat();
            } else {
                for (;;) {
                    // Called for its move past whitespace, so that `start` falls on the value's
                    // first byte.
                    r.peek_after_whitespace();
                    const std::size_t start = r.index();
                    if (auto s = r.skip_value(); !s) return s;
                    // In {"features":[{"a":1}]} the element starts at 13 and the reader stops at
                    // 20, so the sink gets the 7 bytes {"a":1} and the offset 13.
                    if (sink.on_feature) sink.on_feature(text.substr(start, r.index() - start), start);
                    c = r.peek_after_whitespace();
                    if (!c) return geom::fail(r.peek_error("EOF while parsing a list"));
                    if (*c == ']') {
                        r.eat();
                        break;
                    }
                    if (*c != ',') return geom::fail(r.peek_error("expected `,` or `]`"));
                    r.eat();
                    c = r.peek_after_whitespace();
                    // Caught here so that [1,] is reported as a trailing comma; at the end of the
                    // text the loop goes on and `skip_value` meets it.
                    if (c && *c == ']') return geom::fail(r.peek_error("trailing comma"));
                }
            }
            r.leave_level();
        } else {
            auto v = r.read_value();
            if (!v) return geom::fail(std::move(v.error()));
            // A repeated key overwrites the earlier value.
            members[key] = std::move(*v);
        }
        first = false;
        c = r.peek_after_whitespace();
        if (!c) return geom::fail(r.peek_error("EOF while parsing an object"));
        if (*c == '}') {
            r.eat();
            break;
        }
        if (*c != ',') return geom::fail(r.peek_error("expected `,` or `}`"));
        r.eat();
        c = r.peek_after_whitespace();
        if (c && *c == '}') return geom::fail(r.peek_error("trailing comma"));
    }
    r.leave_level();
    return r.finish();
}

// Accepts a Feature, a FeatureCollection or a bare geometry. A collection without a "features"
// array gives an empty table, not an error.
geom::Result<TableRead> read_value(const json& value, std::string name) {
    const json* type = member(value, "type");
    if (!type || !type->is_string()) return geom::fail(std::string(kMissingType));
    GeoJsonCollector collector;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "Feature") {
        collector.add_feature(value);
    } else if (t == "FeatureCollection") {
        if (const json* f = member(value, "features"); f && f->is_array()) {
            for (const json& feature : *f) collector.add_feature(feature);
        }
    } else {
        // Every other type is treated as a geometry and wrapped in a feature without properties.
        // An unknown type thus gives no rows and one unreadable feature with its warning, not a
        // failure.
        json wrapped = json::object();
        wrapped["type"] = "Feature";
        wrapped["geometry"] = value;
        wrapped["properties"] = json::object();
        collector.add_feature(wrapped);
    }
    return std::move(collector).finish(std::move(name));
}

geom::Result<TableRead> read(std::string_view text, std::string name) {
    GeoJsonCollector collector;
    json members;
    MemberSink sink;
    // Both lambdas hold the collector by reference, so this assignment empties the one that
    // `on_feature` fills next; a second "features" array starts afresh.
    sink.on_features_start = [&collector] { collector = GeoJsonCollector(); };
    sink.on_feature = [&collector](std::string_view raw, std::uint64_t) { collector.add_raw_feature(raw); };
    auto walked = stream_members(text, sink, members);
    // The whole parse decides the outcome, and the walk's own error is not reported. The text [1]
    // fails the walk but parses, and so ends as a missing "type"; broken JSON returns the parser's
    // message.
    if (!walked) {
        collector = GeoJsonCollector();
        auto whole = geom::json::parse(text);
        if (!whole) return geom::fail("GeoJSON: " + whole.error());
        return read_value(*whole, std::move(name));
    }
    // Checked only after the walk, because "type" may follow "features" in the text.
    const json* type = member(members, "type");
    if (!type || !type->is_string()) return geom::fail(std::string(kMissingType));
    if (type->get_ref<const std::string&>() == "FeatureCollection") {
        return std::move(collector).finish(std::move(name));
    }
    // For any other type the gathered features do not count. `members` lacks the "features" array,
    // which neither a Feature nor a geometry needs.
    collector = GeoJsonCollector();
    return read_value(members, std::move(name));
}

}  // namespace orvella::data::geojson
