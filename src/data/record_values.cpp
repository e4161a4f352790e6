/*
 * Turns parsed records of several formats into values or optional texts lined up with a list of
 * fields, keys or columns. The shapefile and GML functions walk the wanted fields and look each
 * one up in the record, so output order follows the fields and extra entries are dropped. The KML
 * and OSM functions walk the pairs once instead and place each text through a NameSlots index,
 * which a caller can build once and reuse for many records. No state is kept between calls.
 */
#include "data/record_values.hpp"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <unordered_map>

#include "base/text.hpp"

namespace orvella::data {

namespace shp {

namespace {

std::string date_text(const DbfDate& d) {
    // Year at least four digits, month and day two each (2024-03-07, 0024-03-07).
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned(d.year), unsigned(d.month),
                          unsigned(d.day));
    // The longest result is three ten-digit numbers and two dashes, 32 characters, so n stays
    // below the buffer size and is the true length. A negative n, an encoding error, gives an
    // empty text.
    return std::string(buf, n > 0 ? std::size_t(n) : 0);
}

// Joins several lambdas into one callable for std::visit. There is no catch-all among those in
// dbf_value(), so a new DbfValue alternative without its own lambda stops the build.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

Value dbf_value(const DbfValue& v) {
    return std::visit(
        Overload{
            [](const DbfCharacter& c) {
                // A text of blanks is an empty text, not a missing one.
                return c.text ? Value::text(std::string(base::text::trim(*c.text))) : Value::null();
            },
            [](const DbfNumeric& n) {
                // NaN and the infinities become Null, just like a missing number.
                return n.number && std::isfinite(*n.number) ? Value::real(*n.number)
                                                            : Value::null();
            },
            [](const DbfLogical& l) { return l.flag ? Value::boolean(*l.flag) : Value::null(); },
            [](const DbfDateValue& d) {
                return d.date ? Value::text(date_text(*d.date)) : Value::null();
            },
            [](const DbfFloat& f) {
                return f.number ? Value::real(double(*f.number)) : Value::null();
            },
            [](const DbfInteger& i) { return Value::integer(i.number); },
            [](const DbfCurrency& c) { return Value::real(c.number); },
            [](const DbfDateTime&) { return Value::null(); },
            [](const DbfDouble& d) { return Value::real(d.number); },
            [](const DbfMemo& m) { return Value::text(m.text); },
        },
        v);
}

std::vector<Value> record_values(std::span<const Field> fields, const DbfRecord& record) {
    std::vector<Value> out;
    out.reserve(fields.size());
    for (const auto& f : fields) {
        // Points into the record, so only the matching value is converted and nothing is copied
        // during the search.
        const DbfValue* found = nullptr;
        for (const auto& [name, value] : record) {
            if (name == f.name) {
                found = &value;
                break;
            }
        }
        out.push_back(found ? dbf_value(*found) : Value::null());
    }
    return out;
}

}  // namespace shp

namespace gml {

std::vector<Value> feature_values(std::span<const Field> fields, const Record& record) {
    std::vector<Value> out;
    out.reserve(fields.size());
    for (const auto& f : fields) {
        auto it = record.find(f.name);
        // An entry that is present but empty still goes through parse_typed; only an absent name
        // is Null here.
        out.push_back(it == record.end() ? Value::null() : Value::parse_typed(it->second, f.ty));
    }
    return out;
}

std::vector<Field> fields_from_names(std::span<const std::string> names,
                                     std::span<const Record> records) {
    std::vector<Field> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(Field{n, infer_field_type(records, n), std::nullopt});
    return out;
}

}  // namespace gml

// try_emplace leaves an existing entry alone, so a repeated name keeps its first position. Names
// a, b, a give the index a=0, b=1 and firsts_ 0, 1, 0.
NameSlots::NameSlots(std::span<const std::string> names) {
    index_.reserve(names.size());
    firsts_.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        firsts_.push_back(index_.try_emplace(names[i], i).first->second);
}

std::optional<std::size_t> NameSlots::first(std::string_view name) const {
    const auto at = index_.find(name);
    if (at == index_.end()) return std::nullopt;
    return at->second;
}

namespace {

// One pass over the pairs through the name index, so that records with
// hundreds of names and pairs stay linear. `Pairs` is a span of pairs to copy
// from or a list of pairs to move from.
template <class Pairs>
std::vector<std::optional<std::string>> first_pair_values(const NameSlots& slots, Pairs& pairs) {
    std::vector<std::optional<std::string>> out(slots.size());
    if (pairs.empty()) return out;
    for (auto& [k, val] : pairs) {
        const auto at = slots.first(k);
        // Skips names nobody asked for and slots already filled, so the first pair wins even when
        // its text is empty.
        if (!at || out[*at]) continue;
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(val)>>)
            out[*at] = val;
        else
            out[*at] = std::move(val);
    }
    // Repeated names were filled only at their first position, so copy from there. With names a,
    // b, a and the pair a=1 the result is 1, none, 1. This has to follow the pair loop, when the
    // first positions are final.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (const std::size_t first = slots.first_of(i); first != i) out[i] = out[first];
    return out;
}

}  // namespace

namespace kml {

std::vector<std::optional<std::string>> extended_data_values(
    std::span<const std::string> field_names, std::span<const TextPair> pairs) {
    return first_pair_values(NameSlots(field_names), pairs);
}

std::vector<std::optional<std::string>> extended_data_values(const NameSlots& field_names,
                                                             std::vector<TextPair>&& pairs) {
    // The named parameter is a non-const list here, which selects the moving branch; the caller's
    // matched texts are left moved-from.
    return first_pair_values(field_names, pairs);
}

}  // namespace kml

namespace osm {

std::vector<std::optional<std::string>> tag_values(std::span<const std::string> keys,
                                                   std::span<const TextPair> tags) {
    return first_pair_values(NameSlots(keys), tags);
}

std::vector<std::optional<std::string>> tag_values(const NameSlots& keys,
                                                   std::span<const TextPair> tags) {
    return first_pair_values(keys, tags);
}

}  // namespace osm

namespace geoparquet {

std::vector<Value> column_values(std::span<const std::vector<Value>> rows, std::size_t position) {
    std::vector<Value> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(position < r.size() ? r[position] : Value::null());
    return out;
}

}  // namespace geoparquet

namespace sqlite {

std::optional<std::vector<std::size_t>> key_column_positions(std::span<const std::string> keys,
                                                             std::span<const std::string> columns) {
    std::vector<std::size_t> out;
    out.reserve(keys.size());
    for (const auto& k : keys) {
        std::optional<std::size_t> pos;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (base::text::eq_ignore_ascii_case(columns[i], k)) {
                pos = i;
                break;
            }
        }
        // One unmatched key voids the whole list, while an empty key list gives an empty list
        // rather than none.
        if (!pos) return std::nullopt;
        out.push_back(*pos);
    }
    return out;
}

}  // namespace sqlite

namespace csv {

std::vector<std::string> trimmed_header(std::span<const std::string> cells) {
    std::vector<std::string> out;
    out.reserve(cells.size());
    // Blank and repeated cells are kept, so positions still match the columns.
    for (const auto& c : cells) out.emplace_back(base::text::trim(c));
    return out;
}

}  // namespace csv

}  // namespace orvella::data
