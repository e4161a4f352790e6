#pragma once
// The workbook formats behind the spreadsheet import: xlsx/xlsm (zip + XML),
// xlsb (zip + binary records), ods (zip + XML) and xls (through libfreexl).
// A workbook is opened from its bytes (format found from the content), lists
// its sheets and reads one sheet's used cells.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/spreadsheet/spreadsheet.hpp"
#include "base/result.hpp"

namespace orvella::data::spreadsheet {

enum class BookFormat { Xlsx, Xlsb, Ods, Xls };

// One non-empty cell of a sheet, 0-based.
struct PlacedCell {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    Cell cell;
};

// The used cells of a sheet. `area` is none for a sheet without cells.
struct SheetCells {
    std::optional<SheetArea> area;
    std::vector<PlacedCell> cells;  // any order
};

class Workbook {
public:
    virtual ~Workbook() = default;
    virtual BookFormat format() const = 0;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // Reads the sheet at `index` of sheet_names(). The streamed formats grow
    // the area through sheet_area_guard cell by cell; its failure sets
    // `guard_failed` (that message is reported as it is, others get the
    // sheet's name in front).
    virtual base::Result<SheetCells> read_cells(std::size_t index, bool& guard_failed) = 0;
};

// The parts of a zip workbook by name.
using Parts = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;
// The part of that name, exactly or else ignoring ASCII case.
const std::vector<std::uint8_t>* find_part(const Parts& parts, std::string_view name);
// The folder of a part name ("xl" of "xl/workbook.xml"); empty for a part at the top.
std::string dir_of(std::string_view path);
// Relationship id -> part path, from the .rels part of that name (targets
// resolved against `base_dir`; external targets left out; no part, no
// relationships). The part is read with the limits of every workbook part.
base::Result<std::unordered_map<std::string, std::string>> read_rels(const Parts& parts, std::string_view rels_name,
                                                                    std::string_view base_dir);

base::Result<std::unique_ptr<Workbook>> open_ods(Parts parts);
base::Result<std::unique_ptr<Workbook>> open_xlsb(Parts parts, const std::string& workbook_part);
base::Result<std::unique_ptr<Workbook>> open_xls(std::span<const std::uint8_t> bytes);

// Opens a workbook, finding its format from the content.
base::Result<std::unique_ptr<Workbook>> open_workbook(std::span<const std::uint8_t> bytes);

// Date classification of a number format: none, a date-time or a duration.
enum class DateKind { None, DateTime, Duration };
DateKind builtin_format_kind(std::uint32_t id);
DateKind format_code_kind(std::string_view code);

}  // namespace orvella::data::spreadsheet
