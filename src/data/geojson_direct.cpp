// The fast path of feature reading: one feature's text is read member by member
// with the streaming JSON reader, coordinates straight into positions, without
// building a JSON tree. Anything out of the ordinary (a GeometryCollection,
// text that does not read) is left to the tree reader, so both paths give the
// same features.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "data/geojson.hpp"
#include "geom/json.hpp"

namespace orvella::data::geojson {

namespace {

using geom::json::Number;
using geom::json::Reader;

// One member of a coordinates value: a scalar, or an array. An array whose
// members are all scalars keeps no children, only whether it is a position.
struct Node {
    bool array = false;
    // Stays true for an empty array as well; `size` tells [] from a list of scalars.
    bool all_scalar = true;
    bool position = false;  // at least two members, the first two finite numbers
    // Meaningful when `position` is true; otherwise both stay zero.
    double x = 0.0, y = 0.0;
    // Counts scalar members too, so it can be above zero while `kids` is empty, as for [1,2].
    std::size_t size = 0;
    // When filled it has one entry per member, in order. [[1,2],[3,4]] has two children, each a
    // position without children of its own, so an ordinary position costs no allocation.
    std::vector<Node> kids;  // only when some member is an array
};

std::optional<double> as_double(const Number& n) {
    switch (n.kind) {
        // Integers beyond 2^53 are rounded to the nearest double here.
        case Number::Kind::Unsigned: return double(n.u);
        case Number::Kind::Signed: return double(n.i);
        case Number::Kind::Float: return n.f;
    }
    return std::nullopt;
}

// Reads any value, keeping nothing; nesting counts against the reader's limit.
bool discard_value(Reader& r) { return r.read_value().has_value(); }

// Reads a scalar or a nested array into `out` (the next byte is its first).
bool read_node(Reader& r, Node& out) {
    // Calls itself for nested arrays, building the tree in one pass. A false return abandons the
    // whole feature, so the failing exits do not undo the level they entered.
    auto c = r.peek_after_whitespace();
    if (!c) return false;
    if (*c != '[') {
        out.array = false;
        return discard_value(r);
    }
    if (!r.enter_level()) return false;
    r.eat();
    out.array = true;
    std::optional<double> first, second;
    bool first_number = false, second_number = false;
    c = r.peek_after_whitespace();
    if (!c) return false;
    if (*c != ']') {
        for (;;) {
            c = r.peek_after_whitespace();
            if (!c) return false;
            // Taken before the count is raised, so it is the member's place from zero.
            const std::size_t index = out.size++;
            if (*c == '[') {
                // For [5,[1,2]] the array arrives at index 1, so one placeholder is made for the 5
                // before the child is added. That keeps kids[i] in line with member i.
                if (out.all_scalar) {
                    // Earlier scalar members become scalar children.
                    out.kids.assign(index, Node{});
                    out.all_scalar = false;
                }
                out.kids.emplace_back();
                // The child is filled in place. The reference to it holds because this array's
                // `kids` does not grow until the call returns.
                if (!read_node(r, out.kids.back())) return false;
            } else {
                if (*c == '-' || (*c >= '0' && *c <= '9')) {
                    auto n = r.read_number();
                    if (!n) return false;
                    // The first two numbers are kept as x and y; a later one, such as the height
                    // in [1,2,30], is read to move past it and then dropped.
                    if (index == 0) first = as_double(*n), first_number = true;
                    if (index == 1) second = as_double(*n), second_number = true;
                } else if (!discard_value(r)) {
                    return false;
                }
                // Once children exist, each scalar needs a placeholder as well, or a scalar inside
                // a list of positions would go unnoticed.
                if (!out.all_scalar) out.kids.emplace_back();
            }
            c = r.peek_after_whitespace();
            if (!c) return false;
            if (*c == ']') break;
            if (*c != ',') return false;
            r.eat();
            c = r.peek_after_whitespace();
            // A closing bracket right after a comma is not valid JSON, so [1,2,] is refused.
            if (!c || *c == ']') return false;
        }
    }
    r.eat();
    r.leave_level();
    // The two flags come before the dereferences, as `first` and `second` are empty when those
    // members were not numbers. Members after the second do not matter.
    out.position = out.size >= 2 && first_number && second_number && std::isfinite(*first) && std::isfinite(*second);
    if (out.position) out.x = *first, out.y = *second;
    return true;
}

// The members of an array node, scalars included, as nodes.
template <class F>
bool each_member(const Node& n, F&& f) {
    if (!n.array) return false;
    // An empty array passes without a call, so empty coordinates give an empty list. [1,2] has
    // scalars where arrays are expected and is refused.
    if (n.all_scalar) return n.size == 0;  // a scalar member is never a list entry
    for (const Node& k : n.kids) {
        if (!f(k)) return false;
    }
    return true;
}

// All or nothing: one member that is not a position discards the whole list, so no geometry comes
// out with positions missing.
std::optional<std::vector<geom::Coord>> node_positions(const Node& n) {
    std::vector<geom::Coord> out;
    out.reserve(n.size);
    if (!each_member(n, [&](const Node& k) {
            if (!k.array || !k.position) return false;
            out.push_back(geom::Coord{k.x, k.y});
            return true;
        }))
        return std::nullopt;
    return out;
}

// One level above positions: the lines of a MultiLineString or the rings of a Polygon.
std::optional<std::vector<std::vector<geom::Coord>>> node_lists(const Node& n) {
    std::vector<std::vector<geom::Coord>> out;
    out.reserve(n.size);
    if (!each_member(n, [&](const Node& k) {
            auto line = node_positions(k);
            if (!line) return false;
            out.push_back(std::move(*line));
            return true;
        }))
        return std::nullopt;
    return out;
}

// The deepest nesting in use, polygons of rings of positions; a failure at any depth passes up as
// an empty result.
std::optional<std::vector<geom::Polygon>> node_polygons(const Node& n) {
    std::vector<geom::Polygon> out;
    out.reserve(n.size);
    if (!each_member(n, [&](const Node& k) {
            auto rings = node_lists(k);
            if (!rings) return false;
            out.push_back(std::move(*rings));
            return true;
        }))
        return std::nullopt;
    return out;
}

// The type name decides how many array levels are expected, and coordinates of another depth give
// no geometry. The match is exact, so "point" is not a Point.
std::optional<geom::Geometry> node_geometry(std::string_view type, const Node& c) {
    if (!c.array) return std::nullopt;
    if (type == "Point") {
        // [] is refused here since it holds no position, whereas MultiPoint takes it as an empty
        // list.
        if (!c.position) return std::nullopt;
        return geom::Geometry::point(c.x, c.y);
    }
    if (type == "MultiPoint") {
        auto p = node_positions(c);
        if (!p) return std::nullopt;
        return geom::Geometry(geom::MultiPoint{std::move(*p)});
    }
    if (type == "LineString") {
        auto p = node_positions(c);
        if (!p) return std::nullopt;
        // Lines are kept in the multi form, so a LineString becomes a MultiLineString with one
        // member; Polygon is handled the same way below.
        geom::MultiLineString ml;
        ml.lines.push_back(std::move(*p));
        return geom::Geometry(std::move(ml));
    }
    if (type == "MultiLineString") {
        auto l = node_lists(c);
        if (!l) return std::nullopt;
        return geom::Geometry(geom::MultiLineString{std::move(*l)});
    }
    if (type == "Polygon") {
        auto l = node_lists(c);
        if (!l) return std::nullopt;
        geom::MultiPolygon mp;
        mp.polygons.push_back(std::move(*l));
        return geom::Geometry(std::move(mp));
    }
    if (type == "MultiPolygon") {
        auto p = node_polygons(c);
        if (!p) return std::nullopt;
        return geom::Geometry(geom::MultiPolygon{std::move(*p)});
    }
    return std::nullopt;
}

// Reads a member key and its colon (the opening quote is next).
bool read_key(Reader& r, std::string& key) {
    // The caller has seen the quote by peeking but not consumed it; read_string then starts at the
    // first character of the key.
    r.eat();
    auto k = r.read_string();
    if (!k) return false;
    key.assign(*k);
    auto c = r.peek_after_whitespace();
    if (!c || *c != ':') return false;
    r.eat();
    return true;
}

// Walks the members of an object (the next byte is its opening brace), calling
// `member(key)` with the reader at the member's value.
template <class F>
bool each_object_member(Reader& r, F&& member) {
    // The callback has to consume exactly one value. Anything left over would be met where a comma
    // or closing brace is expected, and the walk would fail.
    if (!r.enter_level()) return false;
    r.eat();
    auto c = r.peek_after_whitespace();
    if (!c) return false;
    // One string serves every member of this object, so a callback that keeps the key beyond its
    // call must copy it.
    std::string key;
    if (*c != '}') {
        for (;;) {
            c = r.peek_after_whitespace();
            if (!c || *c != '"') return false;
            if (!read_key(r, key)) return false;
            if (!member(key)) return false;
            c = r.peek_after_whitespace();
            if (!c) return false;
            if (*c == '}') break;
            if (*c != ',') return false;
            r.eat();
            c = r.peek_after_whitespace();
            // A comma must be followed by another member, so {"a":1,} is refused.
            if (!c || *c == '}') return false;
        }
    }
    r.eat();
    r.leave_level();
    return true;
}

struct Property {
    std::string key;
    Value value;
    // The field type this value argues for. It is empty for null, which says nothing about the
    // type.
    std::optional<FieldType> proposal;
};

// One property value; scalars directly, arrays and objects as compact text.
bool read_property(Reader& r, Property& p) {
    auto c = r.peek_after_whitespace();
    if (!c) return false;
    // The first byte settles the kind of value. It is eaten for words and strings, but left in
    // place for arrays, objects and numbers, whose readers need it.
    switch (*c) {
        case 'n':
            r.eat();
            if (!r.read_literal("ull")) return false;
            p.value = Value::null();
            p.proposal.reset();
            return true;
        case 't':
        case 'f': {
            r.eat();
            // The first letter is already consumed, so the rest of the word is matched.
            if (!r.read_literal(*c == 't' ? "rue" : "alse")) return false;
            p.value = Value::boolean(*c == 't');
            p.proposal = FieldType::Boolean;
            return true;
        }
        case '"': {
            r.eat();
            auto s = r.read_string();
            if (!s) return false;
            p.value = Value::text(std::string(*s));
            p.proposal = FieldType::Text;
            return true;
        }
        case '[':
        case '{': {
            auto v = r.read_value();
            if (!v) return false;
            p.value = Value::from_json(*v);
            p.proposal = FieldType::Text;
            return true;
        }
        default: break;
    }
    // Whatever is left has to be a number; any other byte makes the read fail.
    auto n = r.read_number();
    if (!n) return false;
    switch (n->kind) {
        case Number::Kind::Unsigned:
            // 9223372036854775807 still fits an Integer; 9223372036854775808 does not and becomes
            // a Double, rounded if need be, rather than wrapping to a negative number.
            if (n->u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
                p.value = Value::integer(std::int64_t(n->u));
                p.proposal = FieldType::Integer;
            } else {
                p.value = Value::real(double(n->u));
                p.proposal = FieldType::Double;
            }
            return true;
        case Number::Kind::Signed:
            p.value = Value::integer(n->i);
            p.proposal = FieldType::Integer;
            return true;
        case Number::Kind::Float:
            p.value = Value::real(n->f);
            p.proposal = FieldType::Double;
            return true;
    }
    return false;
}

}  // namespace

// False means the text was not taken and the collector is unchanged, so another reader can start
// over on it. True means the feature has been dealt with, even if just counted as unreadable. To
// keep that promise the walk gathers everything in locals, and the schema, pending list and
// counter are touched after the last point where false can be returned.
bool GeoJsonCollector::add_raw_feature_direct(std::string_view text) {
    Reader r(text);
    auto c = r.peek_after_whitespace();
    if (!c || *c != '{') return false;

    // Held back until the whole text has read well; adding fields during the walk would leave
    // traces of a feature that then fails.
    std::vector<Property> props;
    bool have_props = false;
    // Geometry state: absent or null, an object read here, or not readable.
    enum class GeomState { None, Object, Bad } gstate = GeomState::None;
    std::string gtype;
    bool gtype_is_string = false;
    // Type and coordinates may come in either order, so the coordinates are kept as a neutral tree
    // and interpreted after the walk.
    Node coords;
    bool have_coords = false;

    const bool ok = each_object_member(r, [&](const std::string& key) {
        if (key == "properties") {
            // A repeated "properties" member replaces the earlier one altogether, as in a JSON
            // object, so its values are not mixed.
            props.clear();
            auto p = r.peek_after_whitespace();
            if (!p) return false;
            if (*p != '{') {
                have_props = false;
                return discard_value(r);
            }
            have_props = true;
            return each_object_member(r, [&](const std::string& name) {
                Property prop;
                prop.key = name;
                if (!read_property(r, prop)) return false;
                props.push_back(std::move(prop));
                return true;
            });
        }
        if (key == "geometry") {
            // Everything learned from an earlier "geometry" member is reset; otherwise a second
            // one without coordinates would borrow the first one's.
            gtype.clear();
            gtype_is_string = false;
            have_coords = false;
            coords = Node{};
            auto p = r.peek_after_whitespace();
            if (!p) return false;
            // An n can begin no other value than null, and discard_value still checks the rest of
            // the word.
            if (*p == 'n') {
                gstate = GeomState::None;
                return discard_value(r);
            }
            if (*p != '{') {
                // The member is read past even so: a wrong kind of geometry makes the feature
                // unreadable, not the text malformed.
                gstate = GeomState::Bad;
                return discard_value(r);
            }
            gstate = GeomState::Object;
            return each_object_member(r, [&](const std::string& gkey) {
                if (gkey == "type") {
                    auto q = r.peek_after_whitespace();
                    if (q && *q == '"') {
                        r.eat();
                        auto s = r.read_string();
                        if (!s) return false;
                        gtype.assign(*s);
                        gtype_is_string = true;
                        return true;
                    }
                    // With a repeated "type" the last one counts, so a later number or null
                    // cancels an earlier string.
                    gtype_is_string = false;
                    return discard_value(r);
                }
                if (gkey == "coordinates") {
                    coords = Node{};
                    have_coords = true;
                    return read_node(r, coords);
                }
                return discard_value(r);
            });
        }
        return discard_value(r);
    });
    // Requires that nothing further follows the object; two objects in one text are not taken as
    // one feature.
    if (!ok || !r.finish()) return false;
    // Collections take the tree path.
    if (gstate == GeomState::Object && gtype_is_string && gtype == "GeometryCollection") return false;

    // Properties in ascending byte order of their names; a repeated name keeps
    // its last value.
    std::vector<std::pair<std::size_t, Value>> values;
    if (have_props && !props.empty()) {
        // The stable sort keeps equal names in reading order, so the value read last ends its run.
        std::stable_sort(props.begin(), props.end(),
                         [](const Property& a, const Property& b) { return a.key < b.key; });
        values.reserve(props.size());
        for (std::size_t i = 0; i < props.size(); ++i) {
            // For {"b":1,"a":2,"b":3} the sorted list is a:2, b:1, b:3; b:1 is passed over because
            // its successor has the same name. Its type is not proposed to the schema either.
            if (i + 1 < props.size() && props[i + 1].key == props[i].key) continue;
            // Called in sorted order, which is also the order in which a JSON tree would yield the
            // names, so new fields get the same positions either way.
            const std::size_t pos = schema_.field_index_proposed(props[i].key, props[i].proposal);
            values.emplace_back(pos, std::move(props[i].value));
        }
    }
    PendingFeature pf;
    pf.values = std::move(values);
    // A feature without geometry is kept as it is. One that has a geometry which gives no result
    // is counted and not stored, though its properties have by now reached the schema.
    if (gstate != GeomState::None) {
        if (gstate == GeomState::Object && gtype_is_string && have_coords) pf.geometry = node_geometry(gtype, coords);
        if (!pf.geometry) {
            ++unreadable_;
            return true;
        }
    }
    pending_.push_back(std::move(pf));
    return true;
}

}  // namespace orvella::data::geojson
