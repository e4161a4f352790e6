#pragma once
// Tables of text cells to datasets, shared by every reader of rows: the
// record splitter of delimited text, the guessing of geometry columns, the
// table-to-dataset step (delimited text, workbook sheets, MapInfo's MID
// attribute file) and the quoting of one comma-separated cell (the delimited
// text and WKT table writers).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"

namespace orvella::data {

// Every field optional; a name that is blank after trimming counts as absent.
struct DelimitedOptions {
    std::optional<std::string> x;
    std::optional<std::string> y;
    std::optional<std::string> wkt;
    std::optional<Crs> crs;
    // One byte; absent means sniffed.
    std::optional<char> delimiter;
};

// The guessed geometry columns of a table.
struct ColumnGuess {
    std::vector<std::string> columns;  // every header text as read
    std::optional<std::string> x;
    std::optional<std::string> y;
    std::optional<std::string> wkt;
    std::optional<char> delimiter;  // none for a workbook sheet
};

namespace csv {

// The records of a delimited text: the header and the data rows; records the
// reader could not read are counted, not kept.
struct Records {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::uint64_t malformed = 0;
};

// One record as the record walker yields it: its cells, or why it could not
// be read.
using RecordResult = base::Result<std::span<const std::string_view>>;

// The cells of a readable record; an unreadable record adds one to `skipped`
// and gives nothing. Every reading of records counts its skipped ones here.
std::optional<std::span<const std::string_view>> record_cells(std::uint64_t& skipped,
                                                              const RecordResult& record);
// The same cells as a row of texts (as read, untrimmed).
std::optional<std::vector<std::string>> row_texts(std::uint64_t& skipped,
                                                  const RecordResult& record);

// The column the caller was asked to use for `role` ("x", "y", "WKT"): none
// when no name was given or it is blank; otherwise the first header equal to
// the name, both trimmed and ASCII letter case ignored. No match fails with
// "no {role} column '{name}' (columns: {headers as read, joined with ", "})".
base::Result<std::optional<std::size_t>> find_column(std::span<const std::string> headers,
                                                     const std::optional<std::string>& requested,
                                                     std::string_view role);

// The field of an attribute column: the trimmed header as its name, its type
// inferred from the column's cells (rows too short contribute nothing), no
// alias. None for a position past the last header.
std::optional<Field> column_field(std::span<const std::string> headers,
                                  std::span<const std::vector<std::string>> rows,
                                  std::size_t column);

// How many features carry a geometry of another kind than the layer's
// (MultiPoint counts as Point); with the kind None every geometry counts.
std::uint64_t count_other_kind(std::span<const Feature> features, geom::GeometryType layer_kind);

// The table-to-dataset step shared with spreadsheet import.
base::Result<TableRead> build_dataset(std::span<const std::string> headers,
                                      std::span<const std::vector<std::string>> rows,
                                      std::uint64_t malformed, std::string name,
                                      const DelimitedOptions& options);
ColumnGuess guess_columns(std::span<const std::string> headers,
                          std::span<const std::vector<std::string>> rows);

// Splits a text into records (CR, LF or CRLF ends a record; empty lines are
// ignored; double quotes enclose fields). The error is the header's failure;
// at most `max_rows` data records are kept (unreadable ones never count), and
// cells beyond the header's width are dropped.
base::Result<Records> parse_records(std::string_view text, char delimiter,
                                    std::size_t max_rows = static_cast<std::size_t>(-1));

// The records of a text without a header row, as `parse_records` splits
// them: the first `max_rows` as rows of at most their first `keep` cells (a
// record that cannot be read gives an empty row in its place, so later rows
// keep their positions), and how many records the text holds in all.
struct TextRows {
    std::vector<std::vector<std::string>> rows;
    std::size_t total = 0;
};
TextRows rows_as_text(std::string_view text, char delimiter, std::size_t keep,
                      std::size_t max_rows = static_cast<std::size_t>(-1));

char sniff_delimiter(std::string_view text);
std::optional<std::pair<std::size_t, std::size_t>> find_xy_columns(
    std::span<const std::string> headers);
std::optional<std::size_t> find_wkt_column(std::span<const std::string> headers,
                                           std::span<const std::vector<std::string>> rows);
// The leftmost header whose trimmed, ASCII-lowercased text is one of `names`.
std::optional<std::size_t> first_matching_column(std::span<const std::string> headers,
                                                 std::span<const std::string_view> names);
// Whether some feature's extent leaves -180..180 / -90..90.
bool outside_lonlat(std::span<const Feature> features);
// Every position 0..count-1 except the geometry column's.
std::vector<std::size_t> attribute_columns(std::size_t count,
                                           std::optional<std::size_t> geometry_column);
// The field names in field order.
std::vector<std::string> header_names(std::span<const Field> fields);
// Removes the formula-guard apostrophe in front of + - = @ tab CR.
std::string_view strip_formula_guard(std::string_view cell);

// One comma-separated cell of a text: an apostrophe in front of a text that
// starts with = - + @ and is not a number, then quoted (quotes doubled) when
// it holds a comma, a quote, LF or CR. Empty stays empty.
std::string cell(std::string_view text);

// The two-walk reading of a whole delimited text (already known to be UTF-8)
// behind `csv::read_table` and `csv::read_file`. `in_use` (when given) is told
// the text of each record the building walk takes up, before its cells are
// used; nothing in front of it is looked at again.
base::Result<TableRead> read_text(std::string_view text, std::string name,
                                  const DelimitedOptions& options,
                                  const std::function<void(std::string_view)>& in_use);

// A cell text with an apostrophe in front when it would start a spreadsheet
// formula (a signed number passes when `numbers_pass`).
std::string guarded(std::string_view s, bool numbers_pass);
// A cell appended to a comma-separated record, quoted (quotes doubled) when
// it holds a comma, a quote, LF or CR.
void append_field(std::string& out, std::string_view cell);

}  // namespace csv

}  // namespace orvella::data
