/*
 * Holds the behaviour of the vector data model: reading and printing attribute values, changing
 * and summarising a dataset's features, wording errors and estimating heap use. Datasets share
 * their feature list until one of them changes it; in-place changes pass through `make_exclusive`,
 * which copies a shared list and counts the edit. The cached largest id follows appended features
 * and is dropped whenever ids may change in other ways. Summaries read the list through
 * `features()` and take a list of flags that says which features count.
 */
#include "data/dataset.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/atomic_file.hpp"
#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::data {

namespace {

constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// Stays at the largest id instead of wrapping round to 0, so a feature numbered after the largest
// id gets that same id again.
std::uint64_t next_id(std::uint64_t id) {
    return id == kMaxId ? kMaxId : id + 1;
}

const std::vector<Feature>& empty_features() {
    // Static, so the reference handed out stays valid after the call.
    static const std::vector<Feature> empty;
    return empty;
}

// Flags {1, 0} over four features admit the features at 0, 2 and 3; an empty flag list admits them
// all.
bool admitted(std::span<const std::uint8_t> admit, std::size_t i) {
    return i >= admit.size() || admit[i] != 0;
}

}  // namespace

// ---- FieldType ----

const char* field_type_name(FieldType t) {
    switch (t) {
        case FieldType::Integer:
            return "Integer";
        case FieldType::Double:
            return "Double";
        case FieldType::Text:
            return "Text";
        case FieldType::Boolean:
            return "Boolean";
    }
    // Reached just for a number outside the enumeration, which a cast can produce.
    return "Text";
}

// The match is exact and case-sensitive, so "integer" gives nothing. These spellings must stay
// equal to those of `field_type_name`, or a saved type would not read back.
std::optional<FieldType> field_type_from_name(std::string_view name) {
    if (name == "Integer") return FieldType::Integer;
    if (name == "Double") return FieldType::Double;
    if (name == "Text") return FieldType::Text;
    if (name == "Boolean") return FieldType::Boolean;
    return std::nullopt;
}

// ---- Value ----

std::optional<std::int64_t> Value::as_int() const {
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    return std::nullopt;
}

std::optional<double> Value::as_float() const {
    if (auto p = std::get_if<double>(&v)) return *p;
    return std::nullopt;
}

// The one reading of a value as a number for every command that takes
// heights, weights or sizes from a field: a whole number, a finite real, a
// text that (trimmed) reads as a finite number, a boolean as 1 or 0.
std::optional<double> Value::as_f64() const {
    // The case numbers are positions in `Value::Storage`, here and in `fmt` and `numeric_range`;
    // reordering the variant means changing all of them.
    switch (v.index()) {
        case 1:
            // A double holds whole numbers exactly up to 2^53; beyond that the reading is rounded,
            // so 9007199254740993 becomes 9007199254740992.
            return static_cast<double>(std::get<1>(v));
        case 2: {
            const double x = std::get<2>(v);
            if (std::isfinite(x)) return x;
            return std::nullopt;
        }
        case 3: {
            const auto x = base::parse_f64(base::text::trim(std::get<3>(v)));
            if (x && std::isfinite(*x)) return x;
            return std::nullopt;
        }
        case 4:
            return std::get<4>(v) ? 1.0 : 0.0;
        default:
            return std::nullopt;
    }
}

const std::string* Value::as_text() const {
    return std::get_if<std::string>(&v);
}

std::optional<bool> Value::as_bool() const {
    if (auto p = std::get_if<bool>(&v)) return *p;
    return std::nullopt;
}

// Appends without clearing `out`, so a caller that reuses a buffer empties it first, as
// `distinct_values` does.
void Value::fmt(std::string& out) const {
    switch (v.index()) {
        case 0:
            out += "<Null>";
            break;
        case 1: {
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the
            // conversion cannot run out of room. `to_chars` writes no terminating zero; the end
            // comes from `r.ptr`.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, std::get<1>(v));
            out.append(buf, r.ptr);
            break;
        }
        case 2:
            out += base::value_float_text(std::get<2>(v));
            break;
        case 3:
            out += std::get<3>(v);
            break;
        case 4:
            out += std::get<4>(v) ? "True" : "False";
            break;
    }
}

std::string Value::to_text() const {
    std::string s;
    fmt(s);
    return s;
}

// ---- Dataset ----

Dataset::Dataset() : features_(std::make_shared<std::vector<Feature>>()) {}

Dataset::Dataset(std::string name_, geom::GeometryType type, std::vector<Field> fields_)
    : name(std::move(name_)),
      geometry_type(type),
      fields(std::move(fields_)),
      features_(std::make_shared<std::vector<Feature>>()) {}

const std::vector<Feature>& Dataset::features() const {
    // A moved-from dataset has no list; it reads as empty.
    return features_ ? *features_ : empty_features();
}

std::vector<Feature>& Dataset::make_exclusive() {
    // Counted even when the list is changed in place, because the owner then stays the same and
    // `holds` could not otherwise tell that an older reference is out of date.
    ++edits_;
    if (!features_) {
        features_ = std::make_shared<std::vector<Feature>>();
    } else if (features_.use_count() > 1) {
        // Another holder (a snapshot, a layer copy, a tool) still sees this
        // list: it keeps it unchanged and this dataset moves to its own copy.
        features_ = std::make_shared<std::vector<Feature>>(*features_);
    }
    return *features_;
}

std::vector<Feature>& Dataset::features_mut() {
    // The caller may change or remove ids through the reference, so the cached maximum can no
    // longer be relied on.
    max_id_.reset();
    return make_exclusive();
}

void Dataset::set_features(std::vector<Feature> features) {
    // The new list has a new owner, which is enough for `holds` to refuse older references without
    // raising `edits_`.
    features_ = std::make_shared<std::vector<Feature>>(std::move(features));
    max_id_.reset();
}

bool Dataset::same_features(const Dataset& a, const Dataset& b) {
    // Also decides for a shared list that holds a NaN: it equals itself here, while the comparison
    // below would say it differs.
    if (a.features_ == b.features_) return true;
    // The members' own equality is the comparison asked for: the geometry
    // variant tells the kinds apart before its coordinates are compared, the
    // value variant its kinds, and doubles compare numerically.
    return a.features() == b.features();
}

// With duplicate names the lowest index wins, and later fields of that name cannot be reached by
// name.
std::optional<std::size_t> find_field(std::span<const Field> fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (base::text::eq_ignore_ascii_case(fields[i].name, name)) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Dataset::field_index(std::string_view field_name) const {
    return find_field(fields, field_name);
}

// With fields "Name" and "name_1", asking for "NAME" gives "NAME_2": the name and "NAME_1" are
// both taken once case is ignored. The search is bounded, so a caller can get back a name that is
// in use.
std::string Dataset::unique_field_name(std::span<const Field> fields, std::string_view name) {
    const auto taken = [&](std::string_view candidate) {
        return std::any_of(fields.begin(), fields.end(), [&](const Field& f) {
            return base::text::eq_ignore_ascii_case(f.name, candidate);
        });
    };
    if (!taken(name)) return std::string(name);
    for (int n = 1; n <= 99; ++n) {
        std::string candidate(name);
        candidate += '_';
        candidate += std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
    return std::string(name);
}

std::size_t Dataset::ensure_field(std::string_view field_name, FieldType ty) {
    if (auto i = field_index(field_name)) return *i;
    // Goes through `make_exclusive` and not `features_mut`, since adding a column changes no id
    // and the cached maximum stays right.
    auto& list = make_exclusive();
    const std::size_t old_count = fields.size();
    fields.push_back(Field::make(field_name, ty));
    // A value list that strayed from the field count (edited by hand) is
    // first brought back to it, so the new column always reads Null.
    for (auto& f : list) {
        // With two fields, a feature holding three values is cut to two before the Null is added;
        // without this its stray third value would show up in the new column.
        f.attrs.resize(old_count);
        f.attrs.push_back(Value::null());
    }
    return fields.size() - 1;
}

// Shared end of `push_feature` and `add_feature`, which differ just in how they choose the id.
void Dataset::append(std::uint64_t id, std::optional<geom::Geometry> geometry,
                     std::vector<Value> attrs) {
    // Added slots are default-constructed values, which are Null.
    attrs.resize(fields.size());
    auto& list = make_exclusive();
    list.push_back(Feature{id, std::move(geometry), std::move(attrs)});
    // An unknown maximum stays unknown here; `add_feature` works it out by a scan when it needs
    // it.
    if (max_id_ && id > *max_id_) max_id_ = id;
}

void Dataset::push_feature(std::optional<geom::Geometry> geometry, std::vector<Value> attrs) {
    const auto& list = features();
    // Looks at the last feature alone, which is quick but needs ascending ids to avoid repeats:
    // after ids 5, 3 this gives 4, where `add_feature` gives 6.
    std::uint64_t id = list.empty() ? 1 : next_id(list.back().id);
    append(id, std::move(geometry), std::move(attrs));
}

void Dataset::add_feature(std::optional<geom::Geometry> geometry, std::vector<Value> attrs) {
    const auto& list = features();
    // The full scan runs when the maximum is unknown; a run of additions then keeps it up to date
    // through `append` and does not scan again.
    if (!max_id_) {
        std::uint64_t m = 0;
        for (const auto& f : list) m = std::max(m, f.id);
        max_id_ = m;
    }
    std::uint64_t id = list.empty() ? 1 : next_id(*max_id_);
    append(id, std::move(geometry), std::move(attrs));
}

geom::Extent Dataset::extent() const {
    geom::Extent e = geom::Extent::empty();
    for (const auto& f : features()) {
        // Features without a geometry are passed over, so a dataset of such features gives the
        // empty extent.
        if (f.geometry) e.include(f.geometry->extent());
    }
    return e;
}

std::optional<std::pair<double, double>> Dataset::numeric_range(
    std::size_t field, std::span<const std::uint8_t> admit) const {
    const auto& list = features();
    // Starting from opposite infinities makes the first reading set both ends. `any` records that
    // there was one, so the infinities are never returned.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    auto count = [&](double x) {
        any = true;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!admitted(admit, i)) continue;
        const auto& attrs = list[i].attrs;
        if (field >= attrs.size()) continue;
        const auto& val = attrs[field].v;
        // Accepts the same readings as `Value::as_f64`, and the two must stay in step: Int 3, Text
        // " 7.5 ", Null and a true Bool give the range 1 to 7.5.
        switch (val.index()) {
            case 1:
                count(double(std::get<1>(val)));
                break;
            case 2: {
                double x = std::get<2>(val);
                if (std::isfinite(x)) count(x);
                break;
            }
            case 3: {
                auto x = base::parse_f64(base::text::trim(std::get<3>(val)));
                if (x && std::isfinite(*x)) count(*x);
                break;
            }
            case 4:
                count(std::get<4>(val) ? 1.0 : 0.0);
                break;
            default:
                break;
        }
    }
    if (!any) return std::nullopt;
    return std::pair{lo, hi};
}

std::vector<std::string> Dataset::value_texts(std::size_t field,
                                              std::span<const std::uint8_t> admit) const {
    const auto& list = features();
    std::vector<std::string> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!admitted(admit, i)) continue;
        const auto& attrs = list[i].attrs;
        std::string s;
        // A missing value leaves `s` empty but still adds an entry, so the result has one text for
        // each admitted feature.
        if (field < attrs.size()) attrs[field].fmt(s);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> Dataset::distinct_values(std::size_t field,
                                                  std::span<const std::uint8_t> admit,
                                                  std::size_t limit) const {
    // Sorting every text and then dropping adjacent repeats gives the same
    // list as sorting the set of distinct texts; collecting the set first
    // keeps the sort small when a column has few distinct values.
    const auto& list = features();
    // Values are told apart by display text, not kind: the Int 1 and the Text "1" give one entry.
    std::unordered_set<std::string> seen;
    std::string buf;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!admitted(admit, i)) continue;
        const auto& attrs = list[i].attrs;
        buf.clear();
        // A feature without a value at the field reads as Null, the way a
        // Unique Values renderer files it when drawing; an empty text stays
        // a value of its own.
        if (field < attrs.size()) {
            attrs[field].fmt(buf);
        } else {
            Value::null().fmt(buf);
        }
        if (!seen.contains(buf)) seen.insert(buf);
    }
    std::vector<std::string> out;
    out.reserve(seen.size());
    for (auto it = seen.begin(); it != seen.end();) {
        // Elements of a set are constant, so the node is taken out to let its text be moved
        // instead of copied. The iterator steps on first, because extracting would invalidate it.
        auto node = seen.extract(it++);
        out.push_back(std::move(node.value()));
    }
    std::sort(out.begin(), out.end());
    // Cutting after the sort keeps the first texts in byte order: "b", "a", "c" with a limit of 2
    // gives "a", "b".
    if (out.size() > limit) out.resize(limit);
    return out;
}

// ---- DataError ----

DataError DataError::io(std::error_code code) {
    DataError e(Kind::Io, code.message());
    e.code_ = code;
    return e;
}

DataError DataError::io(std::string text) {
    return DataError(Kind::Io, std::move(text));
}

DataError DataError::io(std::error_code code, std::string text) {
    DataError e(Kind::Io, std::move(text));
    e.code_ = code;
    return e;
}

DataError DataError::io(const base::IoError& e) {
    // A code with its own wording keeps the wording given with it.
    if (e.code && e.message == e.code.message()) return io(e.code);
    return io(e.message);
}

void DataError::fmt(std::string& out) const {
    switch (kind_) {
        case Kind::Io:
            out += "i/o: ";
            out += text_;
            break;
        case Kind::Message:
        case Kind::PasswordRequired:
        case Kind::Unsupported:
            out += text_;
            break;
        case Kind::UnsupportedFileType:
            out += "unsupported file type: ";
            out += text_;
            break;
        // The held text names what was read, so "band 2" becomes "band 2: none of the slice's
        // chunks could be read".
        case Kind::NoReadableChunks:
            out += text_;
            out += ": none of the slice's chunks could be read";
            break;
    }
}

std::string DataError::to_text() const {
    std::string s;
    fmt(s);
    return s;
}

// ---- heap estimates ----

namespace {

// Counts capacity and not size, since reserved slots take up memory whether or not they are
// filled.
std::uint64_t coords_size(const std::vector<geom::Coord>& c) {
    return base::sat_mul_u64(16, c.capacity());
}

}  // namespace

std::uint64_t geometry_heap_size(const geom::Geometry& g) {
    struct Visit {
        std::uint64_t operator()(const geom::Point&) const { return 0; }
        std::uint64_t operator()(const geom::MultiPoint& m) const { return coords_size(m.points); }
        std::uint64_t operator()(const geom::MultiLineString& m) const {
            std::uint64_t total = base::sat_mul_u64(24, m.lines.capacity());
            for (const auto& line : m.lines) total = base::sat_add_u64(total, coords_size(line));
            return total;
        }
        // Adds up three levels: one polygon with one ring of five points, with no spare capacity,
        // gives 24 + 24 + 5 * 16 = 128 bytes.
        std::uint64_t operator()(const geom::MultiPolygon& m) const {
            std::uint64_t total = base::sat_mul_u64(24, m.polygons.capacity());
            for (const auto& poly : m.polygons) {
                total = base::sat_add_u64(total, base::sat_mul_u64(24, poly.capacity()));
                for (const auto& ring : poly) total = base::sat_add_u64(total, coords_size(ring));
            }
            return total;
        }
    };
    return std::visit(Visit{}, g.value);
}

std::uint64_t feature_heap_size(const Feature& f) {
    std::uint64_t total = base::sat_mul_u64(sizeof(Value), f.attrs.capacity());
    // The capacity of an empty string is the room inside the string object itself. Texts that fit
    // there are already covered by the value slots; longer ones add their buffer plus one byte for
    // the terminating zero.
    const std::size_t inline_room = std::string().capacity();
    for (const Value& v : f.attrs) {
        if (const std::string* s = v.as_text(); s && s->capacity() > inline_room)
            total = base::sat_add_u64(total, s->capacity() + 1);
    }
    if (f.geometry) total = base::sat_add_u64(total, geometry_heap_size(*f.geometry));
    return total;
}

std::uint64_t feature_list_heap_size(const std::vector<Feature>& features) {
    // Unused slots count too: an empty list with room for ten features gives 640 bytes.
    std::uint64_t total = base::sat_mul_u64(64, features.capacity());
    for (const Feature& f : features) total = base::sat_add_u64(total, feature_heap_size(f));
    return total;
}

}  // namespace orvella::data
