// MySQL result values and catalogue rows on hostile input: nothing throws;
// text readings are valid UTF-8, number readings finite, a whole-number
// reading of a text also reads as a floating number, catalogue records carry
// lower-case types and labels their own names match, and dimensions are 0,
// 1 or 2.
//
// The input is a list of values, each a kind byte, a length byte and that
// many payload bytes; a kind byte of 0xFF ends a row.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "check.hpp"
#include "data/mysql/catalogue.hpp"
#include "data/mysql/values.hpp"

namespace my = orvella::data::mysql;

namespace {

// Copies at most sizeof(T) bytes over a zeroed buffer, so a short payload still gives a defined
// value: the bytes 01 02 read as a 64-bit number give 513 on a little-endian machine. Extra bytes
// are ignored, and memcpy avoids reading through a misaligned pointer.
template <class T>
T load(std::string_view bytes) {
    unsigned char buf[sizeof(T)] = {};
    std::memcpy(buf, bytes.data(), std::min(bytes.size(), sizeof(T)));
    T v;
    std::memcpy(&v, buf, sizeof(T));
    return v;
}

// Kind bytes wrap modulo 8, so 1 and 9 both give text. Numbers take the raw payload bits, which
// lets NaN and infinities reach check_value.
my::Value make_value(std::uint8_t kind, std::string_view payload) {
    switch (kind % 8) {
        case 0:
            return my::Value{};
        case 1:
            return my::Value{std::string(payload)};
        case 2:
            return my::Value{load<std::int64_t>(payload)};
        case 3:
            return my::Value{load<std::uint64_t>(payload)};
        case 4:
            return my::Value{load<float>(payload)};
        case 5:
            return my::Value{load<double>(payload)};
        case 6: {
            // Bytes 0 and 1 give the year, 2 the month, 3 the hour and 4 to 7 the microseconds. No
            // range is applied, so a month of 200 is passed on as it is.
            my::Date d;
            d.year = load<std::uint16_t>(payload);
            // substr throws when its start lies past the end, so the offset is capped at the
            // payload size; a missing field then loads as 0.
            d.month = load<std::uint8_t>(payload.substr(std::min<std::size_t>(2, payload.size())));
            d.hour = load<std::uint8_t>(payload.substr(std::min<std::size_t>(3, payload.size())));
            d.microsecond =
                load<std::uint32_t>(payload.substr(std::min<std::size_t>(4, payload.size())));
            return my::Value{d};
        }
        default: {
            my::Time t;
            // The sign shares its byte with the day count: on a little-endian machine the payload
            // 01 gives a negative time of 1 day.
            t.negative = !payload.empty() && (payload[0] & 1);
            t.days = load<std::uint32_t>(payload);
            t.hours = load<std::uint8_t>(payload.substr(std::min<std::size_t>(4, payload.size())));
            t.microsecond =
                load<std::uint32_t>(payload.substr(std::min<std::size_t>(5, payload.size())));
            return my::Value{t};
        }
    }
}

void check_value(const my::Value& v) {
    const std::optional<std::string> text = my::mysql_value_text(v);
    if (text) fuzz::check(orvella::base::text::is_valid_utf8(*text));
    // NULL is the one value without a text reading; an empty string must still give a text.
    fuzz::check(text.has_value() == !std::holds_alternative<std::monostate>(v));
    const std::optional<double> f = my::mysql_value_as_f64(v);
    if (f) fuzz::check(std::isfinite(*f));
    const std::optional<std::int64_t> i = my::mysql_value_as_i64(v);
    // The comparison is made in double, so a whole number beyond 2^53 is held only to its rounded
    // value.
    if (i && std::holds_alternative<std::string>(v)) {
        fuzz::check(f.has_value());
        fuzz::check(*f == static_cast<double>(*i));
    }
}

void check_table(const my::MysqlTable& t) {
    for (const char c : t.geometry_type) fuzz::check(!(c >= 'A' && c <= 'Z'));
    // The label has to match its own table only when none of the three names contains a colon.
    const bool plain = t.schema.find(':') == std::string::npos &&
                       t.table.find(':') == std::string::npos &&
                       t.geometry_column.find(':') == std::string::npos;
    if (plain) fuzz::check(t.matches_name(t.label()));
    const std::string sql = t.sql_name();
    // The 5 covers two pairs of quotes and a dot: gis and t need at least 9 characters, as in
    // `gis`.`t`.
    fuzz::check(sql.size() >= t.schema.size() + t.table.size() + 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Starting with one row keeps rows.back() valid before any row end is read; empty input
    // therefore tests a single empty row.
    std::vector<my::Row> rows(1);
    std::size_t at = 0;
    while (at < input.size()) {
        const auto kind = static_cast<std::uint8_t>(input[at++]);
        // A row end has no length byte, so two in succession leave an empty row between them.
        if (kind == 0xFF) {
            rows.emplace_back();
            continue;
        }
        if (at >= input.size()) break;
        const std::size_t length =
            std::min<std::size_t>(static_cast<std::uint8_t>(input[at++]), input.size() - at);
        my::Value v = make_value(kind, input.substr(at, length));
        at += length;
        check_value(v);
        rows.back().push_back(std::move(v));
    }
    std::size_t readable = 0;
    for (const my::Row& row : rows) {
        const auto r = my::parse_catalogue_row(row);
        if (r) ++readable;
    }
    const std::vector<my::MysqlTable> tables = my::catalogue_columns(rows);
    // Each row that parses alone must yield its own table, so unreadable rows are dropped and
    // repeated ones are not merged.
    fuzz::check(tables.size() == readable);
    for (const my::MysqlTable& t : tables) check_table(t);
    for (const std::uint8_t d : my::dimension_values(rows)) fuzz::check(d <= 2);
    for (const my::Row& row : rows) {
        for (const my::Value& v : row) {
            if (const auto* s = std::get_if<std::string>(&v)) {
                (void)my::type_dimension(*s);
                const std::string q = my::quote_name(*s);
                // The size test comes first, so front and back are never called on an empty
                // result.
                fuzz::check(q.size() >= s->size() + 2 && q.front() == '`' && q.back() == '`');
            }
        }
    }
    return 0;
}
