/*
 * Turns attribute values into the typed cells of a dBase record. A record is built by position,
 * one cell per named field, and the column type rather than the value's own kind picks the cell
 * kind. Numeric cells pass through a double and are then printed as fixed-point text. A value that
 * cannot be represented leaves its cell empty instead of failing the record.
 */
#include "data/shp/dbase_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data::shp {

namespace {

std::optional<double> numeric_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int: {
            const std::int64_t n = *v.as_int();
            constexpr std::int64_t kLimit = std::int64_t{1} << 53;
            // Beyond 2^53 a double no longer holds every integer exactly, so 9007199254740993
            // gives an empty cell rather than a neighbouring number.
            if (n > kLimit || n < -kLimit) return std::nullopt;
            return static_cast<double>(n);
        }
        case Value::Kind::Float: {
            const double x = *v.as_float();
            if (!std::isfinite(x)) return std::nullopt;
            return x;
        }
        case Value::Kind::Text: {
            auto x = base::parse_f64(base::text::trim(*v.as_text()));
            if (!x || !std::isfinite(*x)) return std::nullopt;
            return *x;
        }
        case Value::Kind::Bool:
            return *v.as_bool() ? 1.0 : 0.0;
        case Value::Kind::Null:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> numeric_text(const Value& v, FieldType ty, std::uint8_t decimals) {
    auto x = numeric_of(v);
    if (!x) return std::nullopt;
    const int dec = decimals;
    // A non-zero value that would print as plain zero becomes empty: with 2 decimals the threshold
    // is 0.005, so 0.004 is dropped while 0.006 prints as "0.01".
    if (ty == FieldType::Double && *x != 0.0 && std::fabs(*x) < 0.5 * std::pow(10.0, -dec))
        return std::nullopt;
    // Rounds halves away from zero, so 2.5 becomes 3; the formatting below could otherwise round
    // it to the even 2.
    if (ty == FieldType::Integer) *x = std::round(*x);
    if (*x == 0.0) *x = 0.0;  // no "-0"
    // At most 309 integer digits, a sign, a point and 255 decimals.
    char buf[640];
    const int need = std::snprintf(buf, sizeof buf, "%.*f", dec, *x);
    if (need < 0 || static_cast<std::size_t>(need) >= sizeof buf) return std::nullopt;
    // The limit counts the sign and the point too. A longer number is dropped whole, since cutting
    // digits would change its value.
    const std::size_t limit = ty == FieldType::Integer ? 18 : 24;
    if (static_cast<std::size_t>(need) > limit) return std::nullopt;
    std::string out(buf, static_cast<std::size_t>(need));
    return out;
}

}  // namespace

DbaseValue dbase_value(const Value& v, FieldType type, std::uint8_t decimals) {
    DbaseValue dv;
    switch (type) {
        case FieldType::Integer:
        case FieldType::Double:
            dv.kind = DbaseValue::Kind::Numeric;
            dv.text = numeric_text(v, type, type == FieldType::Integer ? 0 : decimals);
            break;
        case FieldType::Text:
            dv.kind = DbaseValue::Kind::Character;
            if (!v.is_null()) {
                std::string s;
                v.fmt(s);
                s.resize(base::text::cut_at_char_boundary(s, 254).size());
                dv.text = std::move(s);
            }
            break;
        case FieldType::Boolean:
            dv.kind = DbaseValue::Kind::Logical;
            // Other kinds, including Float and Text, leave the logical value empty.
            if (v.kind() == Value::Kind::Bool)
                dv.logical = *v.as_bool();
            else if (v.kind() == Value::Kind::Int)
                dv.logical = *v.as_int() != 0;
            break;
    }
    return dv;
}

std::map<std::string, DbaseValue> dbase_record(std::span<const Value> values,
                                               std::span<const Field> fields,
                                               std::span<const std::string> dbase_names,
                                               std::span<const std::uint8_t> decimals) {
    std::map<std::string, DbaseValue> out;
    const std::size_t n = std::min(dbase_names.size(), fields.size());
    static const Value kNull;
    for (std::size_t i = 0; i < n; ++i) {
        const Value& v = i < values.size() ? values[i] : kNull;
        const std::uint8_t dec = i < decimals.size() ? decimals[i] : 0;
        // A repeated name keeps only the last field's value.
        out[dbase_names[i]] = dbase_value(v, fields[i].ty, dec);
    }
    return out;
}

}  // namespace orvella::data::shp
