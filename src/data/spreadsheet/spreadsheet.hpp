#pragma once
// Workbook import: one sheet of an xlsx, xlsm, xlsb, xls or ods workbook read as
// a table of cell texts, then turned into a layer exactly like delimited text.
// Workbooks are hostile input: the zip container is checked (sizes, CRC-32 and a
// 1 GiB decompression budget) before anything else reads it, and while a
// sheet's cells are streamed its used area, its count of cells and the text
// copied into them are bounded by kMaxSheetCells and by the workbook's own
// size (data/read_limits.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/read/table.hpp"

namespace orvella::data {

// True when the extension after the last "." of the file name (ASCII case
// ignored) is xlsx, xlsm, xlsb, xls or ods.
bool is_spreadsheet_path(std::string_view path);

// Bijective base-26 column letters of a 0-based index: 0 "A", 25 "Z", 26 "AA".
std::string column_letters(std::uint64_t index);

// Most cells a sheet's used rectangle may cover.
inline constexpr std::uint64_t kMaxSheetCells = 20'000'000;

// The used rectangle of a sheet so far, 0-based and inclusive; nothing is
// set until `present`.
struct SheetRange {
    bool present = false;
    std::uint32_t first_row = 0;
    std::uint32_t last_row = 0;
    std::uint32_t first_col = 0;
    std::uint32_t last_col = 0;

    // Takes in one cell of sheet `sheet`. Answers nothing on success, or the
    // error "sheet '{sheet}' is too large (cells from row {first} to {last},
    // column {from} to {to})" when the grown rectangle covers more than
    // kMaxSheetCells cells; the range keeps the cell even then.
    std::optional<DataError> include(std::string_view sheet, std::uint32_t row, std::uint32_t col);
};

namespace spreadsheet {
// The sheet names other than `read` (compared byte for byte), at most 20.
std::vector<std::string> other_sheet_names(const std::vector<std::string>& sheets,
                                           std::string_view read);
}  // namespace spreadsheet

// One cell as a workbook format delivers it.
struct Cell {
    enum class Kind { Empty, Int, Float, Text, Bool, DateTime, DateTimeText, DurationText, Error };
    Kind kind = Kind::Empty;
    std::int64_t integer = 0;
    double number = 0.0;  // Float, and the serial day number of DateTime
    bool boolean = false;
    bool duration = false;  // DateTime only
    bool date1904 = false;  // DateTime only
    std::string text;       // Text, DateTimeText, DurationText

    static Cell empty() { return {}; }
    static Cell of_int(std::int64_t v);
    static Cell of_float(double v);
    static Cell of_text(std::string v);
    static Cell of_bool(bool v);
    static Cell of_date(double serial, bool is_duration, bool is_1904);
    static Cell of_date_text(std::string v);
    static Cell of_duration_text(std::string v);
    static Cell error();
};

struct SheetTable {
    std::vector<std::string> sheets;  // workbook order
    std::string sheet;                // the sheet read, as the workbook spells it
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;  // each exactly headers.size() long
};

class SpreadsheetReader {
  public:
    // Checks a zip container (every .xml and .bin part decompressed and its
    // CRC-32 checked, 1 GiB in all). Bytes that are not a zip pass unchecked.
    static base::Result<void> check_zip(std::span<const std::uint8_t> bytes);
    static base::Result<std::vector<std::string>> sheet_names(std::span<const std::uint8_t> bytes);
    // Reads the sheet named `sheet` (trimmed, ASCII case ignored) or the first one.
    static base::Result<SheetTable> read_sheet(std::span<const std::uint8_t> bytes,
                                               std::optional<std::string_view> sheet);
    // Reads a sheet into a layer named `name` (plus the sheet's name when the
    // workbook has several sheets).
    static base::Result<TableRead> read_dataset(std::span<const std::uint8_t> bytes,
                                                std::string_view name,
                                                std::optional<std::string_view> sheet,
                                                const DelimitedOptions& options);
    static std::string cell_text(const Cell& cell);
    // Column names of the header row; `first_col` is the sheet column of the
    // row's first cell, so a blank header is named by its own column letters.
    static std::vector<std::string> header_names(const std::vector<std::string>& header,
                                                 std::uint32_t first_col);
};

}  // namespace orvella::data
