#pragma once
// The values of a SQL Server result row as the TDS client hands them over,
// and the two readers that turn one of them into a whole number or a text.
// Every reader of SQL Server rows goes through these, so a NULL, a missing
// column and an unusable type all read as "nothing" in one way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvella::data::sqlserver {

// A NULL of any column type.
struct NullCell {
    bool operator==(const NullCell&) const = default;
};
// A bit column's value (kept apart from the 8-bit integers).
struct BitCell {
    bool on = false;
    bool operator==(const BitCell&) const = default;
};
// A uniqueidentifier, its 16 bytes in the order they are written (the
// client turns the wire's mixed-endian form into this one).
struct GuidCell {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const GuidCell&) const = default;
};
// A binary or varbinary value (well-known-binary geometries arrive so).
struct BytesCell {
    std::vector<std::uint8_t> bytes;
    bool operator==(const BytesCell&) const = default;
};
// Any other type (decimal, money, dates and times, XML, ...): its value is
// not read through these helpers.
struct OtherCell {
    bool operator==(const OtherCell&) const = default;
};

using Cell = std::variant<NullCell, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float,
                          double, BitCell, std::string, GuidCell, BytesCell, OtherCell>;

// One row of the first result set: one value per column, in column order.
using SqlServerRow = std::vector<Cell>;

// The value at `column`, or the null value when the row has no such column.
const Cell& cell(const SqlServerRow& row, std::size_t column);

// A whole number: the integer types as they are; a float that is integral
// with a magnitude below 9e18; a text that, white space trimmed, is an
// optional sign and decimal digits within the signed 64-bit range. Nulls,
// bits, GUIDs and the other types give none.
std::optional<std::int64_t> cell_integer(const Cell& value);

// A text: a text value as it is; a GUID as 36 lower-case characters in the
// groups 8-4-4-4-12 joined by "-". Everything else, nulls included, gives
// none.
std::optional<std::string> cell_text(const Cell& value);

// A 64-bit float: a finite float as it is; a whole number of an integer type
// (see cell_integer) converted; a text that, white space trimmed, reads as a
// finite decimal number. Everything else gives none.
std::optional<double> cell_float(const Cell& value);

}  // namespace orvella::data::sqlserver
