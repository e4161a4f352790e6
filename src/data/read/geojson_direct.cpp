// The fast path of feature reading: one feature's text is read member by member
// with the streaming JSON reader, coordinates straight into positions, without
// building a JSON tree. Anything out of the ordinary (a GeometryCollection,
// text that does not read) is left to the tree reader, so both paths give the
// same features.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json.hpp"
#include "base/text.hpp"
#include "data/read/geojson_features.hpp"

namespace orvella::data::geojson {

namespace {

using base::json::Number;
using base::json::Reader;

// One member of a coordinates value: a scalar, or an array. An array whose
// members are all scalars keeps no children, only whether it is a position.
struct Node {
    bool array = false;
    bool all_scalar = true;
    bool position = false;  // at least two members, the first two finite numbers
    double x = 0.0, y = 0.0;
    std::size_t size = 0;
    std::vector<Node> kids;  // only when some member is an array
};

// Reads any value, keeping nothing; nesting counts against the reader's limit.
bool discard_value(Reader& r) {
    return r.read_value().has_value();
}

// Reads a scalar or a nested array into `out` (the next byte is its first).
bool read_node(Reader& r, Node& out) {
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
            const std::size_t index = out.size++;
            if (*c == '[') {
                if (out.all_scalar) {
                    // Earlier scalar members become scalar children.
                    out.kids.assign(index, Node{});
                    out.all_scalar = false;
                }
                out.kids.emplace_back();
                if (!read_node(r, out.kids.back())) return false;
            } else {
                if (*c == '-' || (*c >= '0' && *c <= '9')) {
                    auto n = r.read_number();
                    if (!n) return false;
                    if (index == 0) first = n->as_double(), first_number = true;
                    if (index == 1) second = n->as_double(), second_number = true;
                } else if (!discard_value(r)) {
                    return false;
                }
                if (!out.all_scalar) out.kids.emplace_back();
            }
            c = r.peek_after_whitespace();
            if (!c) return false;
            if (*c == ']') break;
            if (*c != ',') return false;
            r.eat();
            c = r.peek_after_whitespace();
            if (!c || *c == ']') return false;
        }
    }
    r.eat();
    r.leave_level();
    out.position = out.size >= 2 && first_number && second_number && std::isfinite(*first) &&
                   std::isfinite(*second);
    if (out.position) out.x = *first, out.y = *second;
    return true;
}

// The members of an array node, scalars included, as nodes.
template <class F>
bool each_member(const Node& n, F&& f) {
    if (!n.array) return false;
    if (n.all_scalar) return n.size == 0;  // a scalar member is never a list entry
    for (const Node& k : n.kids) {
        if (!f(k)) return false;
    }
    return true;
}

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

std::optional<geom::Geometry> node_geometry(std::string_view type, const Node& c) {
    if (!c.array) return std::nullopt;
    if (type == "Point") {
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
    if (!r.enter_level()) return false;
    r.eat();
    auto c = r.peek_after_whitespace();
    if (!c) return false;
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
    std::optional<FieldType> proposal;
};

// One property value; scalars directly, arrays and objects as compact text.
bool read_property(Reader& r, Property& p) {
    auto c = r.peek_after_whitespace();
    if (!c) return false;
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
        default:
            break;
    }
    auto n = r.read_number();
    if (!n) return false;
    switch (n->kind) {
        case Number::Kind::Unsigned:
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

bool GeoJsonCollector::add_raw_feature_direct(std::string_view text) {
    Reader r(text);
    auto c = r.peek_after_whitespace();
    if (!c || *c != '{') return false;

    std::vector<Property> props;
    bool have_props = false;
    // Geometry state: absent or null, an object read here, or not readable.
    enum class GeomState { None, Object, Bad } gstate = GeomState::None;
    std::string gtype;
    bool gtype_is_string = false;
    Node coords;
    bool have_coords = false;

    const bool ok = each_object_member(r, [&](const std::string& key) {
        if (key == "properties") {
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
            gtype.clear();
            gtype_is_string = false;
            have_coords = false;
            coords = Node{};
            auto p = r.peek_after_whitespace();
            if (!p) return false;
            if (*p == 'n') {
                gstate = GeomState::None;
                return discard_value(r);
            }
            if (*p != '{') {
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
    if (!ok || !r.finish()) return false;
    // Collections take the tree path.
    if (gstate == GeomState::Object && gtype_is_string && gtype == "GeometryCollection")
        return false;

    // Properties in ascending byte order of their names; a repeated name keeps
    // its last value.
    std::vector<std::pair<std::size_t, Value>> values;
    if (have_props && !props.empty()) {
        std::stable_sort(props.begin(), props.end(),
                         [](const Property& a, const Property& b) { return a.key < b.key; });
        values.reserve(props.size());
        for (std::size_t i = 0; i < props.size(); ++i) {
            if (i + 1 < props.size() && props[i + 1].key == props[i].key) continue;
            const std::size_t pos = schema_.field_index_proposed(props[i].key, props[i].proposal);
            values.emplace_back(pos, std::move(props[i].value));
        }
    }
    std::optional<geom::Geometry> geometry;
    if (gstate != GeomState::None) {
        if (gstate == GeomState::Object && gtype_is_string && have_coords)
            geometry = node_geometry(gtype, coords);
        if (!geometry) {
            ++unreadable_;
            return true;
        }
    }
    add_pending(std::move(geometry), values);
    return true;
}

}  // namespace orvella::data::geojson

// The quick scanner: one pass over the bytes of a feature of the usual shape,
// straight into values and coordinates. It gives up (and the feature goes the
// checked way above) on anything it does not read exactly as that way would:
// escapes, exponents, very long numbers, nested property values, collections,
// repeated members, irregular coordinate nesting, deep values.
namespace orvella::data::geojson {

namespace {

namespace quick {

struct Cursor {
    const char* p;
    const char* end;

    // Compact text has no white space: the first test is the only one.
    [[gnu::always_inline]] void ws() {
        while (p < end && base::json::is_space(*p)) [[unlikely]]++ p;
    }
    // The next byte after white space, or 0 at the end.
    [[gnu::always_inline]] char next() {
        ws();
        return p < end ? *p : '\0';
    }
    [[gnu::always_inline]] bool take(char c) {
        if (next() != c) return false;
        ++p;
        return true;
    }
    bool literal(std::string_view word) {
        if (std::size_t(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }
};

// A string at the cursor's opening quote, without escapes or control
// characters; text that is not UTF-8 gives up as well.
bool plain_string(Cursor& c, std::string_view& out) {
    const char* p = c.p + 1;
    const char* const start = p;
    bool high = false;
    // Eight bytes at a time: the first quote, backslash or control character
    // ends the run (each test flags its lowest byte truly; flags above a true
    // one may be false). Bytes from 0x80 on only ask for the UTF-8 check.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    while (c.end - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        const std::uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
        const std::uint64_t stop =
            ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((x - kOnes * 0x20) & ~x);
        high |= (x & kTops) != 0;
        if ((stop & kTops) == 0) {
            p += 8;
            continue;
        }
        p += __builtin_ctzll(stop & kTops) / 8;
        break;
    }
    while (p < c.end) {
        const auto b = static_cast<unsigned char>(*p);
        if (b == '"') {
            out = std::string_view(start, std::size_t(p - start));
            c.p = p + 1;
            return !high || base::text::is_valid_utf8(out);
        }
        if (b == '\\' || b < 0x20) return false;
        high |= b >= 0x80;
        ++p;
    }
    return false;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A JSON number without exponent and with at most 19 digits, typed as the
// streaming reader types it. A fraction whose digits fit 53 bits and whose
// length is at most 22 is one correctly rounded division of two exact
// doubles, the value from_chars gives; longer ones go to from_chars itself.
// How many of the eight bytes of `chunk` (the first in its lowest byte) are
// digits before the first that is not, and the value of those digits.
[[gnu::always_inline]] inline int leading_digits(std::uint64_t chunk, std::uint64_t& value) {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
    // A byte is a digit when its high half is 3 both as it is and with 6
    // added; a carry out of a byte reaches only bytes after it.
    const std::uint64_t other =
        ((chunk & kHigh) ^ kZeros) | (((chunk + 0x0606060606060606ull) & kHigh) ^ kZeros);
    const int n = other == 0 ? 8 : __builtin_ctzll(other) / 8;
    if (n == 0) return 0;
    // A borrow out of a byte that is no digit reaches only bytes after it.
    std::uint64_t v = chunk - kZeros;
    // The digits moved to the top, zeros (leading) below them.
    v <<= 8 * (8 - n);
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    value = v;
    return n;
}

constexpr std::uint64_t kPow10Int[] = {1,      10,      100,      1000,     10000,
                                       100000, 1000000, 10000000, 100000000};

// A run of digits from `p` added to `sig`, counting them in `digits` and
// `run`; the byte after them, or null when the count passes 19.
[[gnu::always_inline]] inline const char* digit_run(const char* p, const char* end,
                                                    std::uint64_t& sig, int& digits, int& run) {
    run = 0;
    while (end - p >= 8) {
        std::uint64_t chunk, value = 0;
        std::memcpy(&chunk, p, 8);
        const int n = leading_digits(chunk, value);
        if (digits + n > 19) return nullptr;
        sig = sig * kPow10Int[n] + value;
        digits += n;
        run += n;
        p += n;
        if (n < 8) return p;
    }
    while (p < end && base::text::is_ascii_digit(*p)) {
        if (++digits > 19) return nullptr;
        sig = sig * 10 + std::uint64_t(*p - '0');
        ++run;
        ++p;
    }
    return p;
}

// A number as written, read but not yet converted: its digits as an integer
// (the point left out) and how many follow the point (-1 without one).
struct Decimal {
    const char* start = nullptr;
    const char* end = nullptr;
    std::uint64_t sig = 0;
    int fraction = -1;
    bool negative = false;

    // A fraction whose digits fit 53 bits, at most 22 of them after the
    // point, other than zero: one correctly rounded division of two exact
    // doubles, the value from_chars gives, and ordered as its digits are.
    bool plain_fraction() const {
        return fraction > 0 && fraction <= 22 && sig != 0 && sig < (std::uint64_t{1} << 53);
    }
};

// A JSON number without exponent and with at most 19 digits.
[[gnu::always_inline]] inline bool decimal(Cursor& c, Decimal& d) {
    const char* p = c.p;
    const char* const end = c.end;
    d.start = p;
    d.negative = false;
    if (p < end && *p == '-') {
        d.negative = true;
        ++p;
    }
    if (p >= end) return false;
    std::uint64_t sig = 0;
    int digits = 0, run = 0;
    if (*p == '0') {
        ++p;
        if (p < end && base::text::is_ascii_digit(*p)) return false;
    } else if (*p >= '1' && *p <= '9') {
        p = digit_run(p, end, sig, digits, run);
        if (!p) return false;
    } else {
        return false;
    }
    d.fraction = -1;
    if (p < end && *p == '.') {
        p = digit_run(p + 1, end, sig, digits, d.fraction);
        if (!p || d.fraction == 0) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) return false;
    d.sig = sig;
    d.end = p;
    c.p = p;
    return true;
}

double plain_value(std::uint64_t sig, int fraction, bool negative) {
    const double v = double(sig) / kPow10[fraction];
    return negative ? -v : v;
}

// The number typed as the streaming reader types it. A plain fraction is one
// division; longer ones go to from_chars itself.
bool to_number(const Decimal& d, Number& out) {
    if (d.fraction < 0) {
        if (!d.negative) {
            out.kind = Number::Kind::Unsigned;
            out.u = d.sig;
        } else if (d.sig == 0) {
            out.kind = Number::Kind::Float;
            out.f = -0.0;
        } else {
            if (d.sig > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
            out.kind = Number::Kind::Signed;
            out.i = -static_cast<std::int64_t>(d.sig);
        }
        return true;
    }
    out.kind = Number::Kind::Float;
    if (d.sig < (std::uint64_t{1} << 53) && d.fraction <= 22) {
        out.f = plain_value(d.sig, d.fraction, d.negative);
        return true;
    }
    const auto r = std::from_chars(d.start, d.end, out.f);
    return r.ec == std::errc() && r.ptr == d.end;
}

bool number(Cursor& c, Number& out) {
    Decimal d;
    return decimal(c, d) && to_number(d, out);
}

double number_value(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return double(n.u);
        case Number::Kind::Signed:
            return double(n.i);
        case Number::Kind::Float:
            break;
    }
    return n.f;
}

// Any value, checked and dropped; at most `depth` more levels of nesting.
bool skip(Cursor& c, int depth) {
    const char first = c.next();
    switch (first) {
        case '"': {
            std::string_view s;
            return plain_string(c, s);
        }
        case 'n':
            return c.literal("null");
        case 't':
            return c.literal("true");
        case 'f':
            return c.literal("false");
        case '[':
        case '{': {
            if (depth <= 0) return false;
            ++c.p;
            const char close = first == '[' ? ']' : '}';
            if (c.take(close)) return true;
            for (;;) {
                if (first == '{') {
                    std::string_view key;
                    if (c.next() != '"' || !plain_string(c, key) || !c.take(':')) return false;
                }
                if (!skip(c, depth - 1)) return false;
                if (c.take(close)) return true;
                if (!c.take(',')) return false;
            }
        }
        default: {
            Number n;
            return number(c, n);
        }
    }
}

// A scalar property value as written; arrays and objects give up.
struct Scalar {
    enum class Kind { Null, Boolean, String, Number } kind = Kind::Null;
    bool boolean = false;
    std::string_view text;
    Number number;
};

bool scalar(Cursor& c, Scalar& out) {
    switch (c.next()) {
        case 'n':
            out.kind = Scalar::Kind::Null;
            return c.literal("null");
        case 't':
        case 'f': {
            const bool t = *c.p == 't';
            out.kind = Scalar::Kind::Boolean;
            out.boolean = t;
            return c.literal(t ? "true" : "false");
        }
        case '"':
            out.kind = Scalar::Kind::String;
            return plain_string(c, out.text);
        case '[':
        case '{':
            return false;
        default:
            out.kind = Scalar::Kind::Number;
            return number(c, out.number);
    }
}

// The field type the value proposes, as Schema::field_index has it.
std::optional<FieldType> proposal_of(const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Null:
            return std::nullopt;
        case Scalar::Kind::Boolean:
            return FieldType::Boolean;
        case Scalar::Kind::String:
            return FieldType::Text;
        case Scalar::Kind::Number:
            break;
    }
    switch (s.number.kind) {
        case Number::Kind::Unsigned:
            return s.number.u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                       ? FieldType::Integer
                       : FieldType::Double;
        case Number::Kind::Signed:
            return FieldType::Integer;
        case Number::Kind::Float:
            break;
    }
    return FieldType::Double;
}

// The attribute value, as Value::from_json makes it of the same JSON value.
Value value_of(const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Null:
            return Value::null();
        case Scalar::Kind::Boolean:
            return Value::boolean(s.boolean);
        case Scalar::Kind::String:
            return Value::text(std::string(s.text));
        case Scalar::Kind::Number:
            break;
    }
    switch (s.number.kind) {
        case Number::Kind::Unsigned:
            if (s.number.u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return Value::integer(std::int64_t(s.number.u));
            return Value::real(double(s.number.u));
        case Number::Kind::Signed:
            return Value::integer(s.number.i);
        case Number::Kind::Float:
            break;
    }
    return Value::real(s.number.f);
}

// One coordinate: a plain fraction kept as read (see Decimal), any other
// number converted.
struct Coordinate {
    Decimal d;
    double v = 0.0;
    bool plain = false;
    double value() const { return plain ? plain_value(d.sig, d.fraction, d.negative) : v; }
};

bool coordinate(Cursor& c, Coordinate& out) {
    if (!decimal(c, out.d)) return false;
    out.plain = out.d.plain_fraction();
    if (out.plain) return true;
    Number n;
    if (!to_number(out.d, n)) return false;
    out.v = number_value(n);
    return true;
}

// Coordinates of a regular nesting: `depth` levels of non-empty arrays, the
// innermost ones positions of at least two numbers. A sink takes each
// position, the end of each list of positions and the end of each list of
// lines.
//
// The lists themselves: positions in `coords`, the end of each line in
// `lines`, the end of each polygon's lines in `polys`.
struct Coords {
    std::vector<geom::Coord> coords;
    std::vector<std::size_t> lines;
    std::vector<std::size_t> polys;
    void clear() {
        coords.clear();
        lines.clear();
        polys.clear();
    }
    void position(const Coordinate& x, const Coordinate& y) {
        coords.push_back(geom::Coord{x.value(), y.value()});
    }
    void end_line() { lines.push_back(coords.size()); }
    void end_polygon() { polys.push_back(lines.size()); }
    // The lists live on with their thread: after one huge feature they are
    // given back rather than kept that large for good.
    void release_if_large() {
        constexpr std::size_t kKeep = std::size_t{8} << 20;
        if (coords.capacity() * sizeof(geom::Coord) > kKeep)
            std::vector<geom::Coord>().swap(coords);
        if (lines.capacity() * sizeof(std::size_t) > kKeep) std::vector<std::size_t>().swap(lines);
        if (polys.capacity() * sizeof(std::size_t) > kKeep) std::vector<std::size_t>().swap(polys);
    }
};

// The least and the greatest value of one axis, as Geometry::extent finds
// them among the same values (all finite here). While every value is a plain
// fraction with the same count of decimals they are compared as integers:
// the division that makes a double of one is monotonic, so only the two
// extremes are divided, and those doubles are the ones the comparison of
// doubles would keep (zero, with its two signs, is never plain).
struct Axis {
    int fraction = 0;  // 0 before the first value, -1 once compared as doubles
    bool negative_lo = false, negative_hi = false;
    std::int64_t lo = 0, hi = 0;
    double dlo = std::numeric_limits<double>::infinity();
    double dhi = -std::numeric_limits<double>::infinity();

    [[gnu::always_inline]] void add(const Coordinate& c) {
        if (c.plain && fraction >= 0) {
            const auto v = c.d.negative ? -std::int64_t(c.d.sig) : std::int64_t(c.d.sig);
            if (fraction == c.d.fraction) {
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
                return;
            }
            if (fraction == 0) {
                fraction = c.d.fraction;
                lo = hi = v;
                return;
            }
        }
        as_doubles();
        const double x = c.value();
        dlo = x < dlo ? x : dlo;
        dhi = x > dhi ? x : dhi;
    }
    void as_doubles() {
        if (fraction > 0) {
            dlo = plain_value(std::uint64_t(lo < 0 ? -lo : lo), fraction, lo < 0);
            dhi = plain_value(std::uint64_t(hi < 0 ? -hi : hi), fraction, hi < 0);
        }
        fraction = -1;
    }
};

struct Bounds {
    Axis x, y;
    void position(const Coordinate& cx, const Coordinate& cy) {
        x.add(cx);
        y.add(cy);
    }
    void end_line() {}
    void end_polygon() {}
    geom::Extent extent() {
        x.as_doubles();
        y.as_doubles();
        return geom::Extent{x.dlo, y.dlo, x.dhi, y.dhi};
    }
};

template <class Sink>
bool coords_level(Cursor& c, int level, Sink& out) {
    if (!c.take('[')) return false;
    if (level == 1) {
        Coordinate xy[2];
        int count = 0;
        for (;;) {
            c.ws();
            Coordinate extra;
            if (!coordinate(c, count < 2 ? xy[count] : extra)) return false;
            ++count;
            if (c.take(']')) break;
            if (!c.take(',')) return false;
        }
        if (count < 2) return false;
        out.position(xy[0], xy[1]);
        return true;
    }
    for (;;) {
        if (c.next() != '[') return false;
        if (!coords_level(c, level - 1, out)) return false;
        if (c.take(']')) break;
        if (!c.take(',')) return false;
    }
    if (level == 2) out.end_line();
    if (level == 3) out.end_polygon();
    return true;
}

template <class Sink>
bool read_coords(Cursor& c, Sink& out, int& depth) {
    // The nesting depth: the opening brackets before the first number.
    depth = 0;
    for (const char* q = c.p; q < c.end; ++q) {
        if (*q == '[') {
            ++depth;
        } else if (!base::json::is_space(*q)) {
            break;
        }
    }
    if (depth < 1 || depth > 4) return false;
    return coords_level(c, depth, out);
}

// The geometry's tag (as Geometry::tag gives it) for a kind of the nesting
// it has; nothing for unknown kinds and nesting that does not fit the kind.
std::optional<std::size_t> kind_tag(std::string_view type, int depth) {
    if (type == "Point") return depth == 1 ? std::optional<std::size_t>(0) : std::nullopt;
    if (type == "MultiPoint") return depth == 2 ? std::optional<std::size_t>(1) : std::nullopt;
    if (type == "LineString") return depth == 2 ? std::optional<std::size_t>(2) : std::nullopt;
    if (type == "MultiLineString") return depth == 3 ? std::optional<std::size_t>(2) : std::nullopt;
    if (type == "Polygon") return depth == 3 ? std::optional<std::size_t>(3) : std::nullopt;
    if (type == "MultiPolygon") return depth == 4 ? std::optional<std::size_t>(3) : std::nullopt;
    return std::nullopt;
}

std::vector<geom::Coord> coord_span(const Coords& k, std::size_t from, std::size_t to) {
    return std::vector<geom::Coord>(k.coords.begin() + std::ptrdiff_t(from),
                                    k.coords.begin() + std::ptrdiff_t(to));
}

std::vector<std::vector<geom::Coord>> line_span(const Coords& k, std::size_t from, std::size_t to) {
    std::vector<std::vector<geom::Coord>> out;
    out.reserve(to - from);
    for (std::size_t i = from; i < to; ++i)
        out.push_back(coord_span(k, i == 0 ? 0 : k.lines[i - 1], k.lines[i]));
    return out;
}

// The geometry, built with the same list capacities as the checked way.
std::optional<geom::Geometry> build(std::string_view type, int depth, const Coords& k) {
    if (!kind_tag(type, depth)) return std::nullopt;
    if (type == "Point") return geom::Geometry::point(k.coords[0].x, k.coords[0].y);
    if (type == "MultiPoint")
        return geom::Geometry(geom::MultiPoint{coord_span(k, 0, k.coords.size())});
    if (type == "LineString") {
        geom::MultiLineString ml;
        ml.lines.push_back(coord_span(k, 0, k.coords.size()));
        return geom::Geometry(std::move(ml));
    }
    if (type == "MultiLineString")
        return geom::Geometry(geom::MultiLineString{line_span(k, 0, k.lines.size())});
    if (type == "Polygon") {
        geom::MultiPolygon mp;
        mp.polygons.push_back(line_span(k, 0, k.lines.size()));
        return geom::Geometry(std::move(mp));
    }
    geom::MultiPolygon mp;
    mp.polygons.reserve(k.polys.size());
    for (std::size_t i = 0; i < k.polys.size(); ++i)
        mp.polygons.push_back(line_span(k, i == 0 ? 0 : k.polys[i - 1], k.polys[i]));
    return geom::Geometry(std::move(mp));
}

// Nesting allowed in members the reader drops; deeper ones take the checked way.
constexpr int kSkipDepth = 64;

// What the scan of a feature found besides its properties and positions.
struct Shape {
    bool have_props = false;  // "properties" is an object
    bool geometry = false;    // "geometry" is an object, neither null nor absent
    std::string_view type;    // the geometry's kind
    int depth = 0;            // the nesting of its coordinates
};

// A member value that is null or an object (`object` tells which), each
// member of the object read by `member(key)` with the cursor at its value.
template <class Member>
bool null_or_object(Cursor& c, bool& object, Member&& member) {
    const char v = c.next();
    object = v == '{';
    if (v == 'n') return c.literal("null");
    if (!object) return false;
    ++c.p;
    if (c.take('}')) return true;
    for (;;) {
        std::string_view key;
        if (c.next() != '"' || !plain_string(c, key) || !c.take(':')) return false;
        if (!member(key)) return false;
        if (c.take('}')) return true;
        if (!c.take(',')) return false;
    }
}

// One feature of the usual shape at the cursor: `property(key)` reads each
// property's value at the cursor, `positions` takes the coordinates. False
// for anything else (the cursor then stands anywhere).
template <class Property, class Positions>
bool scan_feature(Cursor& c, Property&& property, Positions& positions, Shape& shape) {
    bool seen_props = false, seen_geometry = false, feature = false;
    return null_or_object(c, feature,
                          [&](std::string_view key) {
                              if (key == "properties") {
                                  if (seen_props) return false;
                                  seen_props = true;
                                  return null_or_object(c, shape.have_props, property);
                              }
                              if (key != "geometry") return skip(c, kSkipDepth);
                              if (seen_geometry) return false;
                              seen_geometry = true;
                              bool seen_type = false, seen_coords = false;
                              const auto member = [&](std::string_view gkey) {
                                  if (gkey == "type") {
                                      if (seen_type) return false;
                                      seen_type = true;
                                      return c.next() == '"' && plain_string(c, shape.type);
                                  }
                                  if (gkey != "coordinates") return skip(c, kSkipDepth);
                                  if (seen_coords) return false;
                                  seen_coords = true;
                                  return c.next() == '[' && read_coords(c, positions, shape.depth);
                              };
                              if (!null_or_object(c, shape.geometry, member)) return false;
                              // Unknown kinds and nesting that does not fit the
                              // kind are judged the checked way.
                              return !shape.geometry || (seen_type && seen_coords &&
                                                         kind_tag(shape.type, shape.depth));
                          }) &&
           feature;
}

// The field type a value read here proposes: that of the JSON value it came from.
std::optional<FieldType> proposal_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return std::nullopt;
        case Value::Kind::Int:
            return FieldType::Integer;
        case Value::Kind::Float:
            return FieldType::Double;
        case Value::Kind::Text:
            return FieldType::Text;
        case Value::Kind::Bool:
            break;
    }
    return FieldType::Boolean;
}

// Scratch lists kept between features so that reading one allocates only
// what the feature keeps.
struct Scratch {
    std::vector<Schema::Proposal> proposals;
    std::vector<std::pair<std::size_t, Value>> values;
    Coords coords;
    UsualFeature feature;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The items (each with a `key`) in ascending byte order of their keys, a
// repeated key keeping only its last item: the order, and the choice, of a
// JSON object's members read into a tree.
template <class T>
void sort_keep_last(std::vector<T>& items) {
    const auto less = [](const T& a, const T& b) { return a.key < b.key; };
    bool ascending = true;
    for (std::size_t i = 1; i < items.size() && ascending; ++i)
        ascending = items[i - 1].key < items[i].key;
    if (ascending) return;
    std::stable_sort(items.begin(), items.end(), less);
    std::size_t out = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i + 1 < items.size() && items[i + 1].key == items[i].key) continue;
        if (out != i) items[out] = std::move(items[i]);
        ++out;
    }
    items.resize(out);
}

// The feature at the front of `rest` scanned, each scalar property handed to
// `take(key, value)`; the bytes its value spans, or 0.
template <class Take, class Positions>
std::size_t scan_text(std::string_view rest, Take&& take, Positions& positions, Shape& shape) {
    Cursor c{rest.data(), rest.data() + rest.size()};
    const auto property = [&](std::string_view key) {
        Scalar s;
        if (!scalar(c, s)) return false;
        take(key, s);
        return true;
    };
    return scan_feature(c, property, positions, shape) ? std::size_t(c.p - rest.data()) : 0;
}

}  // namespace quick

}  // namespace

std::size_t read_usual_feature(std::string_view rest, UsualFeature& out) {
    auto& coords = quick::scratch().coords;
    coords.clear();
    struct Release {
        quick::Coords& c;
        ~Release() { c.release_if_large(); }
    } release{coords};
    out.props.clear();
    out.geometry.reset();
    quick::Shape shape;
    const std::size_t used = quick::scan_text(
        rest,
        [&](std::string_view key, const quick::Scalar& s) {
            out.props.emplace_back(key, quick::value_of(s));
        },
        coords, shape);
    if (used == 0) return 0;
    out.have_props = shape.have_props;
    if (shape.geometry) out.geometry = quick::build(shape.type, shape.depth, coords);
    return used;
}

std::size_t outline_feature(std::string_view rest, Schema& schema, FeatureOutline& out) {
    auto& proposals = quick::scratch().proposals;
    proposals.clear();
    quick::Bounds bounds;
    quick::Shape shape;
    const std::size_t used = quick::scan_text(
        rest,
        [&](std::string_view key, const quick::Scalar& s) {
            proposals.emplace_back(key, quick::proposal_of(s));
        },
        bounds, shape);
    if (used == 0) return 0;
    if (shape.have_props) schema.propose_all(proposals);
    out.tag = shape.geometry ? quick::kind_tag(shape.type, shape.depth) : std::nullopt;
    out.extent = bounds.extent();
    return used;
}

std::size_t GeoJsonCollector::take_feature(std::string_view rest) {
    quick::Scratch& scratch = quick::scratch();
    UsualFeature& f = scratch.feature;
    const std::size_t used = read_usual_feature(rest, f);
    if (used == 0) return 0;
    // Properties in ascending byte order of their names; a repeated name keeps
    // its last value.
    auto& values = scratch.values;
    values.clear();
    if (f.have_props) {
        std::vector<std::pair<std::string_view, Value>>& props = f.props;
        struct Keyed {
            std::string_view key;
            std::size_t at;
        };
        thread_local std::vector<Keyed> order;
        order.clear();
        for (std::size_t i = 0; i < props.size(); ++i) order.push_back({props[i].first, i});
        quick::sort_keep_last(order);
        for (const Keyed& k : order) {
            const std::size_t pos =
                schema_.field_index_proposed(k.key, quick::proposal_of(props[k.at].second));
            values.emplace_back(pos, std::move(props[k.at].second));
        }
    }
    add_pending(std::move(f.geometry), values);
    return used;
}

}  // namespace orvella::data::geojson
