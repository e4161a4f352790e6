/*
 * Turns one sheet of a workbook into a header and rows of text. A read proves a zip container
 * sound, opens the workbook, picks the sheet and has its cells streamed into a SheetCells, whose
 * rows are then stripped of blank ones and split into header and data. The date, duration and
 * number helpers give a Cell its text, while SheetRange keeps the used rectangle within
 * kMaxSheetCells. The order matters: the container check precedes the opening, and the workbook is
 * released before the rows are taken.
 */
#include "data/spreadsheet/spreadsheet.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/spreadsheet/spreadsheet_internal.hpp"
#include "data/zip/zip.hpp"

namespace orvella::data {

namespace {

// 1 GiB of parts at most when proving a container sound.
constexpr std::uint64_t kContainerBudget = 1073741824ULL;

std::string two_digits(std::int64_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
    return buf;
}

// Hours are not wrapped at 24, so callers pass less than one day: 45296 gives 12:34:56.
std::string clock_text(std::int64_t seconds) {
    return two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
           two_digits(seconds % 60);
}

// Text of a serial day number: a time alone below 1, a date for whole days, otherwise both, so
// 45000.5 gives 2023-03-15T12:00:00. Serials of the 1904 system are first moved by 1462 days onto
// the 1900 count, which makes their day 0 1904-01-01. Negative, non-finite and very large serials
// come out as plain numbers.
std::string date_time_text(double serial, bool date1904) {
    if (date1904 && std::isfinite(serial) && serial >= 0.0 && serial <= 3'000'000.0)
        serial += 1462.0;
    if (!std::isfinite(serial) || serial < 0.0 || serial >= 3'000'000.0)
        return base::plain_number(serial);
    if (serial < 1.0) {
        auto secs = static_cast<std::int64_t>(std::round(serial * 86400.0));
        // Rounding can reach 86400, which would print as 24:00:00; with no date to carry into, the
        // time stops at 23:59:59.
        return clock_text(std::min<std::int64_t>(secs, 86399));
    }
    double whole = std::floor(serial);
    auto days = static_cast<std::int64_t>(whole);
    auto secs = static_cast<std::int64_t>(std::round((serial - whole) * 86400.0));
    // A fraction that rounds up to a full day carries into the date: 45000.999999 becomes midnight
    // of the next day, and the time is then left off.
    if (secs >= 86400) {
        ++days;
        secs = 0;
    }
    // Day counts below 60 absorb the 29 February 1900 that workbooks count.
    if (days < 60) ++days;
    using namespace std::chrono;
    // With this base serial 61 is 1 March 1900. Serial 1, raised to 2 above, is 1 January 1900,
    // and serials 59 and 60 both give 28 February.
    const sys_days base = sys_days{year{1899} / December / 30};
    const year_month_day ymd{base + std::chrono::days{days}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::string out = buf;
    if (secs > 0) out += "T" + clock_text(secs);
    return out;
}

// Elapsed time with hours that may pass 24: 1.5 days is 129600 seconds, so 36:00:00. The bound of
// 1e9 days keeps the seconds well inside 64 bits.
std::string duration_text(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return base::plain_number(value);
    auto secs = static_cast<std::int64_t>(std::round(std::fabs(value) * 86400.0));
    std::string out;
    // The sign is decided after rounding, so a tiny negative value gives 0:00:00 and not -0:00:00.
    if (value < 0.0 && secs > 0) out += "-";
    out += std::to_string(secs / 3600) + ":" + two_digits(secs / 60 % 60) + ":" +
           two_digits(secs % 60);
    return out;
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

bool all_blank(const std::vector<std::string>& row) {
    return std::all_of(row.begin(), row.end(),
                       [](const std::string& t) { return base::text::trim(t).empty(); });
}

}  // namespace

bool is_spreadsheet_path(std::string_view path) {
    // Only the file name counts, not a dot in a folder name.
    auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return false;
    auto dot = name.rfind('.');
    // A leading dot starts a hidden file's name and not an extension, so a file called just
    // ".xlsx" is no workbook.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = base::text::ascii_lowercase(name.substr(dot + 1));
    return ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "xls" || ext == "ods";
}

std::string column_letters(std::uint64_t index) {
    std::string out;
    while (true) {
        out.push_back(static_cast<char>('A' + index % 26));
        if (index < 26) break;
        // Letters come out last first. The minus one is there because the system has no zero
        // digit: 27 gives B, then 27 / 26 - 1 = 0 gives A, reversed to AB.
        index = index / 26 - 1;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<DataError> SheetRange::include(std::string_view sheet, std::uint32_t row,
                                             std::uint32_t col) {
    if (present) {
        first_row = std::min(first_row, row);
        last_row = std::max(last_row, row);
        first_col = std::min(first_col, col);
        last_col = std::max(last_col, col);
    } else {
        first_row = last_row = row;
        first_col = last_col = col;
        present = true;
    }
    // Widened before adding one, since 32-bit arithmetic would wrap for a range reaching the last
    // row number. The product can overflow even 64 bits, so an overflow counts as too large.
    const std::uint64_t rows = std::uint64_t{last_row} - first_row + 1;
    const std::uint64_t cols = std::uint64_t{last_col} - first_col + 1;
    std::uint64_t cells = 0;
    if (!__builtin_mul_overflow(rows, cols, &cells) && cells <= kMaxSheetCells) return std::nullopt;
    return DataError::message("sheet '" + base::text::quoted_prefix(sheet) +
                              "' is too large (cells from row " +
                              std::to_string(std::uint64_t{first_row} + 1) + " to " +
                              std::to_string(std::uint64_t{last_row} + 1) + ", column " +
                              column_letters(first_col) + " to " + column_letters(last_col) + ")");
}

namespace spreadsheet {
std::vector<std::string> other_sheet_names(const std::vector<std::string>& sheets,
                                           std::string_view read) {
    std::vector<std::string> out;
    for (const auto& name : sheets) {
        if (out.size() >= 20) break;
        if (name != read) out.push_back(name);
    }
    return out;
}
}  // namespace spreadsheet

namespace {

// A cell of one of the kinds held as text.
Cell text_cell(Cell::Kind kind, std::string v) {
    Cell c;
    c.kind = kind;
    c.text = std::move(v);
    return c;
}

}  // namespace

Cell Cell::of_int(std::int64_t v) {
    Cell c;
    c.kind = Kind::Int;
    c.integer = v;
    return c;
}
Cell Cell::of_float(double v) {
    Cell c;
    c.kind = Kind::Float;
    c.number = v;
    return c;
}
Cell Cell::of_text(std::string v) {
    return text_cell(Kind::Text, std::move(v));
}
Cell Cell::of_bool(bool v) {
    Cell c;
    c.kind = Kind::Bool;
    c.boolean = v;
    return c;
}
Cell Cell::of_date(double serial, bool is_duration, bool is_1904) {
    Cell c;
    c.kind = Kind::DateTime;
    c.number = serial;
    c.duration = is_duration;
    c.date1904 = is_1904;
    return c;
}
Cell Cell::of_date_text(std::string v) {
    return text_cell(Kind::DateTimeText, std::move(v));
}
Cell Cell::of_duration_text(std::string v) {
    return text_cell(Kind::DurationText, std::move(v));
}
Cell Cell::error() {
    Cell c;
    c.kind = Kind::Error;
    return c;
}

std::string SpreadsheetReader::cell_text(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::Int:
            return std::to_string(cell.integer);
        case Cell::Kind::Float: {
            const double v = cell.number;
            // Whole floats print without a decimal part, so 3.0 is "3". Below 1e15 a double holds
            // whole numbers exactly and the cast to 64 bits cannot overflow; NaN and infinities
            // take the other path.
            if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
                return std::to_string(static_cast<std::int64_t>(v));
            return base::plain_number(v);
        }
        case Cell::Kind::Bool:
            return cell.boolean ? "true" : "false";
        case Cell::Kind::DateTime:
            return cell.duration ? duration_text(cell.number)
                                 : date_time_text(cell.number, cell.date1904);
        case Cell::Kind::Text:
        case Cell::Kind::DateTimeText:
        case Cell::Kind::DurationText:
            return cell.text;
        // An error cell reads like an empty one, so a row holding nothing else counts as blank.
        case Cell::Kind::Error:
        case Cell::Kind::Empty:
            return {};
    }
    return {};
}

std::vector<std::string> SpreadsheetReader::header_names(const std::vector<std::string>& header,
                                                         std::uint32_t first_col) {
    std::vector<std::string> out;
    out.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        const auto t = base::text::trim(header[i]);
        // A blank header takes the letters of its position on the sheet and not in the row: with
        // first_col 2 the second cell is named D. Repeated names are kept as they are.
        out.push_back(t.empty() ? column_letters(std::uint64_t{first_col} + i) : std::string(t));
    }
    return out;
}

base::Result<void> SpreadsheetReader::check_zip(std::span<const std::uint8_t> bytes) {
    if (!spreadsheet::is_zip_archive(bytes)) return {};
    auto parts = zip::read_members(bytes, kContainerBudget, zip::is_workbook_part);
    if (!parts) return base::fail("spreadsheet: " + parts.error());
    return {};
}

base::Result<std::vector<std::string>> SpreadsheetReader::sheet_names(
    std::span<const std::uint8_t> bytes) {
    // The check comes first because opening the workbook decompresses and parses parts of the same
    // bytes.
    if (auto ok = check_zip(bytes); !ok) return base::fail(ok.error());
    auto book = spreadsheet::open_workbook(bytes);
    if (!book) return base::fail("spreadsheet: " + book.error());
    return (*book)->sheet_names();
}

base::Result<SheetTable> SpreadsheetReader::read_sheet(std::span<const std::uint8_t> bytes,
                                                       std::optional<std::string_view> sheet) {
    if (auto ok = check_zip(bytes); !ok) return base::fail(ok.error());
    auto opened = spreadsheet::open_workbook(bytes);
    if (!opened) return base::fail("spreadsheet: " + opened.error());
    auto& book = **opened;
    SheetTable table;
    table.sheets = book.sheet_names();

    std::size_t index = 0;
    // A name that is absent or only spaces selects the first sheet; a name that matches none is an
    // error listing the sheets there are.
    const std::string_view wanted = sheet ? base::text::trim(*sheet) : std::string_view{};
    if (!wanted.empty()) {
        auto it = std::find_if(table.sheets.begin(), table.sheets.end(), [&](const std::string& s) {
            return base::text::eq_ignore_ascii_case(s, wanted);
        });
        if (it == table.sheets.end())
            return base::fail("no sheet '" + std::string(wanted) +
                              "' (sheets: " + join(table.sheets) + ")");
        index = static_cast<std::size_t>(it - table.sheets.begin());
    } else if (table.sheets.empty()) {
        return base::fail("the workbook has no sheets");
    }
    table.sheet = table.sheets[index];

    spreadsheet::SheetCells cells(table.sheet, bytes.size());
    if (auto read = book.read_cells(index, cells); !read) {
        // A failure flagged by guard_failed is passed on as it stands; other failures get the
        // sheet's name put in front.
        if (cells.guard_failed) return base::fail(read.error());
        return base::fail("sheet '" + base::text::quoted_prefix(table.sheet) +
                          "': " + read.error());
    }
    // The workbook's parts are not needed past this point; the rows take their place.
    opened->reset();
    if (!cells.range().present)
        return base::fail("sheet '" + base::text::quoted_prefix(table.sheet) + "' is empty");
    const SheetRange area = cells.range();
    const std::uint64_t rows = std::uint64_t{area.last_row} - area.first_row + 1;
    const std::uint64_t cols = std::uint64_t{area.last_col} - area.first_col + 1;
    // Dividing avoids an overflowing product, and cols is at least 1 once the range is present.
    // With 3 columns the limit is 6666666 rows.
    if (rows > kMaxSheetCells / cols) {
        return base::fail("sheet '" + base::text::quoted_prefix(table.sheet) + "' is too large (" +
                          std::to_string(rows) + " × " + std::to_string(cols) + " cells)");
    }

    // Rows with a non-blank cell, in order; the first one is the header.
    std::vector<std::vector<std::string>> kept = cells.take_rows();
    std::size_t count = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].empty() || all_blank(kept[i])) continue;
        // Rows are compacted in place, keeping their order: blank, A, blank, B leaves A and B in
        // the first two slots. The test avoids moving a row onto itself, which could lose its
        // contents.
        if (i != count) kept[count] = std::move(kept[i]);
        ++count;
    }
    if (count == 0)
        return base::fail("sheet '" + base::text::quoted_prefix(table.sheet) + "' is empty");
    kept.resize(count);
    // The names are taken before the header row is erased. A sheet with only a header gives a
    // table without rows.
    table.headers = header_names(kept.front(), area.first_col);
    kept.erase(kept.begin());
    // A sheet of few rows over a tall area gives its unused row slots back.
    if (kept.capacity() > 2 * kept.size()) kept.shrink_to_fit();
    table.rows = std::move(kept);
    return table;
}

}  // namespace orvella::data
