#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/shp/dbf_codec_internal.hpp"
#include "data/shp/dbf_internal.hpp"
#include "data/shp/record.hpp"

namespace orvella::data::dbf {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Blanks and NUL padding removed at both ends.
Bytes trim_cell(Bytes b) {
    auto pad = [](std::uint8_t c) { return c == ' ' || c == 0; };
    while (!b.empty() && pad(b.front())) b = b.subspan(1);
    while (!b.empty() && pad(b.back())) b = b.first(b.size() - 1);
    return b;
}

std::string_view as_text(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A Numeric or Float cell: none for an empty cell or one of asterisks (dBase's
// overflow mark), which mean "no value"; the number otherwise; a failure for
// any other text.
struct NumberCell {
    bool ok = true;
    std::optional<double> value;
};

NumberCell number_cell(Bytes cell) {
    const std::string_view t = as_text(trim_cell(cell));
    if (empty_or_stars(t)) return {};
    auto v = base::parse_f64(t);
    if (!v) return {false, std::nullopt};
    return {true, v};
}

// The civil date of a Julian day number (days since 4713 BC, noon), as dBase
// DateTime cells store it.
shp::DbfDate julian_date(std::uint32_t jd) {
    // Richards' algorithm for the Gregorian calendar.
    const std::int64_t f =
        std::int64_t(jd) + 1401 + (((4 * std::int64_t(jd) + 274277) / 146097) * 3) / 4 - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t g = (e % 1461) / 4;
    const std::int64_t h = 5 * g + 2;
    const std::int64_t day = (h % 153) / 5 + 1;
    const std::int64_t month = ((h / 153 + 2) % 12) + 1;
    const std::int64_t year = e / 1461 - 4716 + (12 + 2 - month) / 12;
    return shp::DbfDate{std::uint32_t(year), std::uint32_t(month), std::uint32_t(day)};
}

// Bytes a binary column needs; 0 for the text-stored letters.
std::size_t binary_width(char letter) {
    switch (letter) {
        case 'I':
            return 4;
        case 'Y':
            return kCurrencyBytes;
        case 'T':
        case 'B':
            return 8;
        default:
            return 0;
    }
}

// One cell as the attribute value `dbf_value` makes of its `read_cell`
// value; none when the cell cannot be read. The common letters go straight
// to the value, without the dBase value between.
std::optional<Value> cell_value(const DbfField& column, Bytes cell,
                                const shp::ShpEncoding& encoding) {
    switch (column.letter) {
        case 'C': {
            const Bytes t = trim_cell(cell);
            if (t.empty()) return Value::null();
            const std::string text = shp::decode_text(encoding, t);
            // A text of blanks is an empty text, not a missing one. The
            // value's text is a copy held in no more room than it needs.
            return Value::text(std::string(base::text::trim(text)));
        }
        case 'N': {
            const NumberCell n = number_cell(cell);
            if (!n.ok) return std::nullopt;
            return n.value && std::isfinite(*n.value) ? Value::real(*n.value) : Value::null();
        }
        case 'F': {
            const NumberCell n = number_cell(cell);
            if (!n.ok) return std::nullopt;
            // Float columns are single precision by definition.
            return n.value ? Value::real(double(static_cast<float>(*n.value))) : Value::null();
        }
        case 'L': {
            const auto flag = logical_flag(as_text(trim_cell(cell)));
            return flag ? Value::boolean(*flag) : Value::null();
        }
        default: {
            auto value = read_cell(column, cell, encoding);
            if (!value) return std::nullopt;
            return shp::dbf_value(*value);
        }
    }
}

}  // namespace

std::optional<shp::DbfValue> read_cell(const DbfField& column, Bytes cell,
                                       const shp::ShpEncoding& encoding) {
    if (cell.size() < binary_width(column.letter)) return std::nullopt;
    switch (column.letter) {
        case 'C': {
            const Bytes t = trim_cell(cell);
            if (t.empty()) return shp::DbfCharacter{};
            return shp::DbfCharacter{shp::decode_text(encoding, t)};
        }
        case 'N': {
            const NumberCell n = number_cell(cell);
            if (!n.ok) return std::nullopt;
            return shp::DbfNumeric{n.value};
        }
        case 'F': {
            const NumberCell n = number_cell(cell);
            if (!n.ok) return std::nullopt;
            // Float columns are single precision by definition.
            return shp::DbfFloat{n.value ? std::optional<float>(static_cast<float>(*n.value))
                                         : std::nullopt};
        }
        case 'L':
            return shp::DbfLogical{logical_flag(as_text(trim_cell(cell)))};
        case 'D':
            return shp::DbfDateValue{date_digits(as_text(trim_cell(cell)))};
        // The binary cells are read whole (the table checked their width):
        // their zero bytes are part of the number.
        case 'I':
            return shp::DbfInteger{base::load_le<std::int32_t>(cell.data())};
        case 'Y':
            return shp::DbfCurrency{*currency_value(cell)};
        case 'B':
            return shp::DbfDouble{base::load_le<double>(cell.data())};
        case 'T':
            return shp::DbfDateTime{julian_date(base::load_le<std::uint32_t>(cell.data())),
                                    base::load_le<std::uint32_t>(cell.data() + 4)};
        case 'M':
            return shp::DbfMemo{shp::decode_text(encoding, trim_cell(cell))};
        default:
            return std::nullopt;
    }
}

base::Result<DbfTable> DbfTable::open(Bytes bytes, const shp::ShpEncoding& encoding) {
    return open_head(bytes, bytes.size(), encoding);
}

base::Result<DbfTable> DbfTable::open_head(Bytes bytes, std::uint64_t size,
                                           const shp::ShpEncoding& encoding) {
    // The layout's messages read "Shapefile: ..."; here they follow "the .dbf: ".
    auto description = [](const DataError& e) {
        std::string t = e.to_text();
        constexpr std::string_view kLead = "Shapefile: ";
        if (t.starts_with(kLead)) t.erase(0, kLead.size());
        return t;
    };
    auto layout = layout_from_bytes(bytes);
    if (!layout) return base::fail(description(layout.error()));
    auto names = field_names_from_bytes(bytes, layout->fields.size(), encoding);
    if (!names) return base::fail(description(names.error()));
    for (std::size_t i = 0; i < layout->fields.size(); ++i) {
        const DbfField& f = layout->fields[i];
        const std::string& name = (*names)[i];
        if (!shp::whole_read_field_type(f.letter)) {
            return base::fail("column " + base::text::quoted_prefix(name) + " is of dBase type '" +
                              base::text::quoted_prefix(std::string(1, f.letter)) +
                              "', which Orvella doesn't read");
        }
        if (f.width < binary_width(f.letter)) {
            return base::fail("column " + base::text::quoted_prefix(name) + " of dBase type '" +
                              base::text::quoted_prefix(std::string(1, f.letter)) + "' is " +
                              std::to_string(f.width) + " bytes wide; it needs " +
                              std::to_string(binary_width(f.letter)));
        }
    }
    return DbfTable(bytes, size, std::move(*layout), std::move(*names), encoding);
}

bool DbfTable::at_end() const {
    if (row_ >= layout_.record_count) return true;
    const std::uint64_t start = layout_.header_length + row_ * layout_.record_length;
    return start > size_ || size_ - start < layout_.record_length;
}

DbfTable::Row DbfTable::next(shp::DbfRecord& record) {
    if (at_end() || size_ > bytes_.size()) return Row::End;
    const std::uint64_t start = layout_.header_length + row_ * layout_.record_length;
    ++row_;
    const Bytes row = bytes_.subspan(std::size_t(start), layout_.record_length);
    const auto& fields = layout_.fields;
    if (record.size() != fields.size()) {
        record.clear();
        record.reserve(fields.size());
        for (const std::string& n : names_) record.emplace_back(n, shp::DbfCharacter{});
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The layout guarantees every cell lies inside the row.
        const Bytes cell =
            row.subspan(1 + std::size_t(fields[i].offset), std::size_t(fields[i].width));
        auto value = read_cell(fields[i], cell, encoding_);
        if (!value) return Row::Unreadable;
        record[i].second = std::move(*value);
    }
    return Row::Read;
}

std::uint64_t DbfTable::row_count() const {
    if (size_ < layout_.header_length) return 0;
    return std::min<std::uint64_t>(layout_.record_count,
                                   (size_ - layout_.header_length) / layout_.record_length);
}

Bytes DbfTable::rows(std::uint64_t first, std::uint64_t count) const {
    const std::uint64_t start = layout_.header_length + first * layout_.record_length;
    return bytes_.subspan(std::size_t(start), std::size_t(count * layout_.record_length));
}

bool DbfTable::row_values(Bytes bytes, std::span<const std::size_t> cell_of,
                          std::vector<Value>& cells, std::vector<Value>& values) const {
    const auto& fields = layout_.fields;
    cells.resize(fields.size());
    // Every cell is read, those of no field too: any of them can make the
    // row unreadable.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Bytes cell =
            bytes.subspan(1 + std::size_t(fields[i].offset), std::size_t(fields[i].width));
        auto value = cell_value(fields[i], cell, encoding_);
        if (!value) return false;
        cells[i] = std::move(*value);
    }
    // The last field that takes each column: there the column is handed
    // over whole, before that copied (one pass, however wide the row).
    thread_local std::vector<std::size_t> last_use;
    last_use.assign(cells.size(), cell_of.size());
    for (std::size_t k = 0; k < cell_of.size(); ++k)
        if (cell_of[k] < cells.size()) last_use[cell_of[k]] = k;
    values.clear();
    values.reserve(cell_of.size());
    for (std::size_t k = 0; k < cell_of.size(); ++k) {
        const std::size_t c = cell_of[k];
        if (c >= cells.size()) {
            values.push_back(Value::null());
            continue;
        }
        values.push_back(last_use[c] != k ? cells[c] : std::move(cells[c]));
    }
    return true;
}

}  // namespace orvella::data::dbf
