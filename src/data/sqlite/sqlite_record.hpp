#pragma once
// The byte- and text-level pieces of the SQLite file format used by our own
// page reader: varints, records (one row's values in a cell payload), a small
// SQL tokenizer and the reading of CREATE TABLE texts as the schema table
// stores them. Input comes from files that may be hostile: every read is
// bounded and every failure is a text error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace orvella::data::sqlite {

// Prefix of every structural error of the reader.
inline constexpr std::string_view kUnreadable = "not a readable SQLite database: ";
// "not a readable SQLite database: " + part.
std::string unreadable(std::string_view part);

// A varint starting at `pos`: (value, position after it), or none when a byte
// it needs lies at or past `limit` (or past the buffer).
std::optional<std::pair<std::uint64_t, std::size_t>> sqlite_varint(
    std::span<const std::uint8_t> buffer, std::size_t limit, std::size_t pos);

// One decoded value of a record.
struct RecordValue {
    using Blob = std::vector<std::uint8_t>;
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> value;

    bool is_null() const { return value.index() == 0; }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
    const double* real() const { return std::get_if<double>(&value); }
    const std::string* text() const { return std::get_if<std::string>(&value); }
    const Blob* blob() const { return std::get_if<Blob>(&value); }
    Blob* blob() { return std::get_if<Blob>(&value); }
    bool operator==(const RecordValue&) const = default;
};

// The values of a record payload in field order.
base::Result<std::vector<RecordValue>> decode_record(std::span<const std::uint8_t> payload);
// The same into `out` (cleared first), so that a walk reuses one vector.
// Reading stops after `max_fields` values: a record may declare far more
// fields than its table has columns (a header of NULL types costs one byte
// each), and values past those the caller uses are never made.
base::Result<void> decode_record_into(std::span<const std::uint8_t> payload,
                                      std::vector<RecordValue>& out,
                                      std::size_t max_fields = SIZE_MAX);
// The same, consuming `payload`: when the last value read is a blob that runs
// to the payload's end (a tile after its address), the blob takes the
// payload's storage instead of a second copy. `payload` is left unspecified.
base::Result<void> decode_record_taking(std::vector<std::uint8_t>&& payload,
                                        std::vector<RecordValue>& out,
                                        std::size_t max_fields = SIZE_MAX);

struct SqlToken {
    std::string text;     // a quoted token's content, without its quotes
    bool quoted = false;  // written in quotes or brackets
    bool operator==(const SqlToken&) const = default;
};
std::vector<SqlToken> sql_tokens(std::string_view text);

struct TableColumn {
    std::string name;
    std::string declared_type;  // possibly empty
    bool is_virtual = false;    // a generated column that is not stored
    bool operator==(const TableColumn&) const = default;
};

struct TableSchema {
    std::vector<TableColumn> columns;                   // declared order, never empty
    std::optional<std::size_t> rowid_alias;             // ordinary tables only
    std::optional<std::vector<std::size_t>> key_order;  // exactly for WITHOUT ROWID tables
};

// A schema row's CREATE TABLE text read into columns, rowid alias and key order.
base::Result<TableSchema> parse_create_table(std::string_view sql);

}  // namespace orvella::data::sqlite
