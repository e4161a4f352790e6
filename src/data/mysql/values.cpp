/*
 * Turns single result cells into text, whole numbers or finite numbers, and whole rows into
 * feature attributes. The text reading handles each kind of cell through one visit. The number
 * readings take most numeric kinds directly, parse byte strings in place and send what remains
 * through the text form. The row conversion picks a reading by field type and stores null where it
 * yields nothing.
 */
#include "data/mysql/values.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::data::mysql {

namespace text = orvella::base::text;

namespace {

// Whole 64-bit floating numbers below this magnitude convert exactly and
// safely; larger ones are read through their text.
constexpr double kExactDoubleLimit = 9e18;

// A time part of all zeros is left out, so a DATETIME at midnight reads like a DATE: "2024-05-01"
// rather than "2024-05-01 00:00:00".
std::string date_text(const Date& d) {
    // Even with each member at its type's maximum the text takes 36 characters, so snprintf never
    // cuts it and n is the true length.
    char buf[64];
    int n = 0;
    if (d.hour == 0 && d.minute == 0 && d.second == 0 && d.microsecond == 0) {
        n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned{d.year}, unsigned{d.month},
                          unsigned{d.day});
    } else if (d.microsecond == 0) {
        n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{d.year},
                          unsigned{d.month}, unsigned{d.day}, unsigned{d.hour}, unsigned{d.minute},
                          unsigned{d.second});
    } else {
        // The fraction is padded to six digits because it counts millionths: 5 microseconds must
        // read ".000005", not ".5".
        n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%06u", unsigned{d.year},
                          unsigned{d.month}, unsigned{d.day}, unsigned{d.hour}, unsigned{d.minute},
                          unsigned{d.second}, unsigned{d.microsecond});
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string time_text(const Time& t) {
    // Days are folded into hours, as SQL TIME has no day part: minus 2 days 3:04:05 becomes
    // "-051:04:05". Widening before the multiplication keeps a large day count from overflowing 32
    // bits.
    const unsigned long long hours =
        static_cast<unsigned long long>(t.days) * 24ULL + static_cast<unsigned long long>(t.hours);
    char buf[64];
    int n = 0;
    if (t.microsecond == 0) {
        n = std::snprintf(buf, sizeof buf, "%s%03llu:%02u:%02u", t.negative ? "-" : "", hours,
                          unsigned{t.minutes}, unsigned{t.seconds});
    } else {
        n = std::snprintf(buf, sizeof buf, "%s%03llu:%02u:%02u.%06u", t.negative ? "-" : "", hours,
                          unsigned{t.minutes}, unsigned{t.seconds}, unsigned{t.microsecond});
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

// Merges several lambdas into one callable, so that std::visit picks the one matching the kind the
// value holds.
template <class... Ts>
struct Visitor : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Visitor(Ts...) -> Visitor<Ts...>;

}  // namespace

std::optional<std::string> mysql_value_text(const Value& value) {
    return std::visit(
        Visitor{
            [](std::monostate) -> std::optional<std::string> { return std::nullopt; },
            [](const std::string& s) -> std::optional<std::string> {
                return text::decode_lossy(s);
            },
            [](std::int64_t i) -> std::optional<std::string> { return std::to_string(i); },
            [](std::uint64_t u) -> std::optional<std::string> { return std::to_string(u); },
            [](float f) -> std::optional<std::string> { return base::plain_number_f32(f); },
            [](double d) -> std::optional<std::string> { return base::plain_number(d); },
            [](const Date& d) -> std::optional<std::string> { return date_text(d); },
            [](const Time& t) -> std::optional<std::string> { return time_text(t); },
        },
        value);
}

std::optional<std::int64_t> mysql_value_as_i64(const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&value)) {
        // Numbers above the signed maximum give none instead of wrapping to a negative:
        // 9223372036854775808 is the first one refused.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(*u);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        // The magnitude is tested before the cast, since converting an out-of-range double to an
        // integer is undefined. 3.0 gives 3 here; 3.5, NaN and larger values go on to the text
        // reading.
        if (std::fabs(*d) < kExactDoubleLimit && std::trunc(*d) == *d)
            return static_cast<std::int64_t>(*d);
    }
    // Text rows bring their numbers as digits: read in place, without the
    // copy the text form makes (bytes that are no UTF-8 read as no number
    // either way).
    if (const auto* s = std::get_if<std::string>(&value))
        return base::parse_i64(text::trim(*s), true);
    // Reached by floats, dates, times, NULL and the doubles not settled above.
    const std::optional<std::string> t = mysql_value_text(value);
    if (!t) return std::nullopt;
    return base::parse_i64(text::trim(*t), true);
}

std::optional<double> mysql_value_as_f64(const Value& value) {
    std::optional<double> result;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        // Whole numbers beyond 2^53 round to the nearest double: 9007199254740993 becomes
        // 9007199254740992.
        result = static_cast<double>(*i);
    } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
        result = static_cast<double>(*u);
    } else if (const auto* f = std::get_if<float>(&value)) {
        result = static_cast<double>(*f);
    } else if (const auto* d = std::get_if<double>(&value)) {
        result = *d;
    } else {
        base::NumberOptions options;
        // Refuses the words for infinity and NaN in text; the check at the end does the same for
        // values that arrive as floating numbers.
        options.allow_inf_nan = false;
        if (const auto* s = std::get_if<std::string>(&value)) {
            result = base::parse_f64(text::trim(*s), options);
        } else {
            // Only NULL, dates and times are left here, and NULL has no text.
            const std::optional<std::string> t = mysql_value_text(value);
            if (!t) return std::nullopt;
            result = base::parse_f64(text::trim(*t), options);
        }
    }
    if (!result || !std::isfinite(*result)) return std::nullopt;
    return result;
}

std::vector<data::Value> row_values(std::span<const Field> fields, const Row& row) {
    // Positions 0 and 1 are the feature id and the geometry.
    constexpr std::size_t kFirstAttribute = 2;
    // Gives the reference below something to bind to when the row is shorter than the field list;
    // being static, it is built once.
    static const Value kNull;
    std::vector<data::Value> out;
    out.reserve(fields.size());
    // Each pass appends exactly one value, null included, so the result stays aligned with
    // `fields`.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t position = kFirstAttribute + i;
        const Value& v = position < row.size() ? row[position] : kNull;
        switch (fields[i].ty) {
            case FieldType::Integer:
                // An unsigned BIGINT can exceed the signed range. 18446744073709551615 fails the
                // whole-number reading and is kept as a real of about 1.8446744073709552e19
                // instead of turning into null.
                if (const std::optional<std::int64_t> n = mysql_value_as_i64(v))
                    out.push_back(data::Value::integer(*n));
                else if (const std::optional<double> x = mysql_value_as_f64(v))
                    out.push_back(data::Value::real(*x));
                else
                    out.push_back(data::Value::null());
                break;
            case FieldType::Double:
                if (const std::optional<double> x = mysql_value_as_f64(v))
                    out.push_back(data::Value::real(*x));
                else
                    out.push_back(data::Value::null());
                break;
            case FieldType::Text:
                if (std::optional<std::string> t = mysql_value_text(v))
                    out.push_back(data::Value::text(std::move(*t)));
                else
                    out.push_back(data::Value::null());
                break;
            case FieldType::Boolean:
                // Any non-zero number is true, so a tinyint(1) holding 2 or -1 reads as true.
                if (const std::optional<std::int64_t> n = mysql_value_as_i64(v))
                    out.push_back(data::Value::boolean(*n != 0));
                else
                    out.push_back(data::Value::null());
                break;
        }
    }
    return out;
}

}  // namespace orvella::data::mysql
