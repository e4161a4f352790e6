/*
 * Turns JSON values and raw texts into attribute values and chooses column types for them.
 * Guessing a type goes in steps: `classify_text` judges one text, and `FieldTypeGuess` gathers the
 * verdicts until one is Text, which settles the column. `infer_field_types` then goes over the
 * rows again to convert them with `Value::parse_typed`, so a column is changed only after its
 * values were judged together. `gml::infer_field_type` uses the same guess but only reports the
 * type.
 */
#include "data/value_convert.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data {

namespace {

// Toward zero, saturating at the 64-bit limits; NaN gives 0.
std::int64_t saturating_i64(double x) {
    // NaN compares false with everything, so it would pass both limit tests and reach a cast that
    // is undefined for it.
    if (std::isnan(x)) return 0;
    // 2^63 is exactly representable; every double below it truncates into range.
    constexpr double two63 = 9223372036854775808.0;
    // The largest 64-bit integer has no exact double, so the test is against 2^63 itself: 1e19
    // gives 9223372036854775807, and -2.9 gives -2.
    if (x >= two63) return std::numeric_limits<std::int64_t>::max();
    if (x <= -two63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

bool eq_ascii_ci(std::string_view a, std::string_view b) {
    return base::text::eq_ignore_ascii_case(a, b);
}

}  // namespace

Value Value::from_json(const nlohmann::json& j) {
    using T = nlohmann::json::value_t;
    switch (j.type()) {
        case T::null:
        case T::discarded:
            return Value::null();
        case T::boolean:
            return Value::boolean(j.get<bool>());
        case T::number_integer:
            return Value::integer(j.get<std::int64_t>());
        case T::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            // Values above the signed range become reals instead of wrapping to negatives:
            // 9223372036854775808 is stored as 2^63.
            if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return Value::integer(std::int64_t(u));
            return Value::real(double(u));
        }
        case T::number_float:
            return Value::real(j.get<double>());
        case T::string:
            return Value::text(j.get<std::string>());
        case T::array:
        case T::object:
        case T::binary:
            // Invalid UTF-8 in a value built by hand must not throw here.
            return Value::text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return Value::null();
}

Value Value::parse_typed(std::string_view raw, FieldType ty) {
    std::string_view t = base::text::trim(raw);
    // Applies to each type, so a Text column also gets Null for a blank text or "<null>".
    if (t.empty() || eq_ascii_ci(t, "<Null>")) return Value::null();
    switch (ty) {
        case FieldType::Integer: {
            // Tried before the real parse because a double can't hold each integer above 2^53:
            // 9007199254740993 stays exact this way. Other numbers are cut toward zero, so "3.7"
            // gives 3.
            if (auto i = base::parse_i64(t)) return Value::integer(*i);
            if (auto f = base::parse_f64(t)) return Value::integer(saturating_i64(*f));
            return Value::null();
        }
        case FieldType::Double: {
            if (auto f = base::parse_f64(t)) return Value::real(*f);
            return Value::null();
        }
        case FieldType::Text:
            return Value::text(std::string(t));
        case FieldType::Boolean: {
            // Any other text, such as "no" or "maybe", is false rather than Null.
            bool yes =
                t == "1" || eq_ascii_ci(t, "y") || eq_ascii_ci(t, "yes") || eq_ascii_ci(t, "true");
            return Value::boolean(yes);
        }
    }
    return Value::null();
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto d = base::text::decode_one(text);
        // Tests whole code points, so a byte from 128 to 159 inside a longer character isn't taken
        // for a control. Tabs and line breaks are removed too.
        if (!(d.valid && base::text::is_control(d.cp))) out.append(text.substr(0, d.len));
        text.remove_prefix(d.len);
    }
    return out;
}

namespace sqlite {

std::optional<FieldType> declared_field_type(std::string_view declared) {
    const std::string type = base::text::ascii_uppercase(declared);
    // Words match anywhere in the type, so "BIGINT" is Integer and "VARCHAR(20)" falls through to
    // Text.
    auto has = [&](std::string_view word) { return type.find(word) != std::string::npos; };
    if (has("BOOL")) return FieldType::Boolean;
    if (has("INT")) return FieldType::Integer;
    if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL"))
        return FieldType::Double;
    if (has("BLOB")) return std::nullopt;
    return FieldType::Text;
}

}  // namespace sqlite

namespace io {

Value fit_value_to_field(Value value, FieldType ty) {
    if (ty == FieldType::Double) {
        // Integers beyond 2^53 may be rounded to the nearest double.
        if (auto i = value.as_int()) return Value::real(double(*i));
    } else if (ty == FieldType::Text) {
        switch (value.kind()) {
            case Value::Kind::Int:
            case Value::Kind::Float:
            case Value::Kind::Bool:
                return Value::text(value.to_text());
            default:
                break;
        }
    }
    return value;
}

TextKind classify_text(std::string_view t) {
    std::string_view d = t;
    if (!d.empty() && (d.front() == '+' || d.front() == '-')) d.remove_prefix(1);
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // The sign is set aside only for this test. "-01" is Text, while "0" and "0.5" go on to the
    // number parsers.
    if (d.size() >= 2 && d[0] == '0' && is_digit(d[1])) return TextKind::Text;
    if (base::parse_i64(t)) return TextKind::Integer;
    // An integer too large for 64 bits lands here and is Real. Infinity and NaN are left as Text.
    if (auto f = base::parse_f64(t); f && std::isfinite(*f)) return TextKind::Real;
    return TextKind::Text;
}

bool FieldTypeGuess::see(std::string_view raw) {
    // Text is final, so callers can stop at the first false.
    if (text_) return false;
    const std::string_view t = base::text::trim(raw);
    // Blank texts leave `any_` unset, so a column of nothing but blanks ends as Text.
    if (t.empty()) return true;
    any_ = true;
    switch (classify_text(t)) {
        case TextKind::Integer:
            break;
        case TextKind::Real:
            real_ = true;
            break;
        case TextKind::Text:
            text_ = true;
            break;
    }
    return !text_;
}

FieldType FieldTypeGuess::result() const {
    // One real among integers makes the column Double: "1", "2.5", "3".
    if (text_ || !any_) return FieldType::Text;
    return real_ ? FieldType::Double : FieldType::Integer;
}

void infer_field_types(Dataset& dataset, std::span<const std::string_view> exempt) {
    auto is_exempt = [&](std::string_view name) {
        for (std::string_view e : exempt)
            if (eq_ascii_ci(e, name)) return true;
        return false;
    };
    for (std::size_t fi = 0; fi < dataset.fields.size(); ++fi) {
        Field& field = dataset.fields[fi];
        if (field.ty != FieldType::Text || is_exempt(field.name)) continue;
        FieldTypeGuess guess;
        for (const Feature& f : dataset.features()) {
            // A row may have fewer values than there are fields; the missing ones have no say in
            // the type.
            if (fi >= f.attrs.size()) continue;
            const auto* t = f.attrs[fi].as_text();
            if (t == nullptr) continue;
            if (!guess.see(*t)) break;
        }
        const FieldType ty = guess.result();
        if (ty == FieldType::Text) continue;
        field.ty = ty;
        for (Feature& f : dataset.features_mut()) {
            if (fi >= f.attrs.size()) continue;
            // The new value is complete before it replaces the old one, so the text `t` points to
            // is still there while it is parsed.
            if (const auto* t = f.attrs[fi].as_text()) f.attrs[fi] = Value::parse_typed(*t, ty);
        }
    }
}

}  // namespace io

namespace gml {

FieldType infer_field_type(std::span<const Record> records, std::string_view name) {
    io::FieldTypeGuess guess;
    for (const auto& rec : records) {
        auto it = rec.find(name);
        // A record without the name counts like a blank text and doesn't affect the type.
        if (it == rec.end()) continue;
        if (!guess.see(it->second)) break;  // nothing later can change it
    }
    return guess.result();
}

}  // namespace gml

}  // namespace orvella::data
