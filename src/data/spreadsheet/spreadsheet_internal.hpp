#pragma once
// The workbook formats behind the spreadsheet import: xlsx/xlsm (zip + XML),
// xlsb (zip + binary records), ods (zip + XML) and xls (through libfreexl).
// A workbook is opened from its bytes (format found from the content), lists
// its sheets and reads one sheet's used cells.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "data/read/limits.hpp"
#include "data/spreadsheet/spreadsheet.hpp"

namespace orvella::data::spreadsheet {

enum class BookFormat { Xlsx, Xlsb, Ods, Xls };

// The strings of a shared-string table in one buffer, read by index (a short
// string costs its bytes and one offset, not a string object each).
class SharedStrings {
  public:
    // Starts the next string (empty until appended to).
    void push() { ends_.push_back(text_.size()); }
    // Appends to the last string started.
    void append(std::string_view t) {
        text_.append(t);
        ends_.back() = text_.size();
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view at(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

  private:
    std::string text_;
    std::vector<std::uint64_t> ends_;
};

// The used cells of one sheet, taken in as a reader delivers them and held to
// the memory rule of the workbook's bytes (data/read_limits.hpp) before any of
// them is stored: the used area within kMaxSheetCells and the table cell
// limit, no more cells delivered than that limit (a cell given again at the
// same place counts again), and text that one place of the workbook puts into
// several cells within the copied-text budget. Cells are kept as their texts;
// repeated cells and long shared strings are kept once and copied only into
// the rows, after every bound has been checked.
class SheetCells {
  public:
    SheetCells(std::string sheet, std::uint64_t input_bytes);

    // Counts `bytes` of text the reader is about to make for a cell out of
    // fewer bytes of the workbook; called before the text is made.
    base::Result<void> copying(std::uint64_t bytes);
    // One cell, 0-based; a later cell at the same place wins.
    base::Result<void> add(std::uint32_t row, std::uint32_t col, Cell cell);
    // `rows` × `cols` (each at least 1) cells from (row, col) that all hold
    // `cell`: bounded as a whole and stored once.
    base::Result<void> add_block(std::uint32_t row, std::uint32_t col, std::uint64_t rows,
                                 std::uint64_t cols, Cell cell);
    // The workbook's shared strings, which add_shared() cells name.
    void share(SharedStrings strings) { shared_ = std::move(strings); }
    const SharedStrings& shared() const { return shared_; }
    // A text cell holding shared string `index` (below shared().size()).
    base::Result<void> add_shared(std::uint32_t row, std::uint32_t col, std::size_t index);

    // Not present while no cell was added.
    const SheetRange& range() const { return range_; }
    std::uint64_t input_bytes() const { return input_bytes_; }
    // Set when the area guard refused a cell: its message names the sheet
    // already (other failures get the sheet's name in front).
    bool guard_failed = false;

    // The rows of the area, first to last: a row without cells is empty, any
    // other exactly as wide as the area with the cells' texts in place. The
    // cells are handed over (and their memory released) as the rows fill.
    std::vector<std::vector<std::string>> take_rows();

  private:
    struct Placed {
        std::uint32_t row;
        std::uint32_t col;
        std::string text;
    };
    // Equal cells kept once: `rows` × `cols` of `text`, or one cell of shared
    // string `shared - 1`; placed after the first `after` single cells.
    struct Block {
        std::uint32_t row;
        std::uint32_t col;
        std::uint32_t rows;
        std::uint32_t cols;
        std::uint64_t after;
        std::uint64_t shared;
        std::string text;
    };
    base::Result<void> grow(std::uint32_t row, std::uint32_t col);
    base::Result<void> count(std::uint64_t cells);
    base::Result<std::string> text_of(Cell&& cell, std::uint64_t copies);
    void store(std::uint32_t row, std::uint32_t col, std::string text);
    void store_block(Block block);

    std::string sheet_;
    std::uint64_t input_bytes_;
    std::uint64_t cell_limit_;
    CopiedTextBudget budget_;
    SheetRange range_;
    std::uint64_t delivered_ = 0;
    SharedStrings shared_;
    // Chunked, so a growing sheet never holds two copies of its cells.
    std::deque<Placed> cells_;
    std::deque<Block> blocks_;
};

// Whether the bytes begin like a zip archive / an OLE2 compound file (the
// container of Excel 97-2003 workbooks).
bool is_zip_archive(std::span<const std::uint8_t> bytes);
bool is_compound_file(std::span<const std::uint8_t> bytes);

class Workbook {
  public:
    virtual ~Workbook() = default;
    virtual BookFormat format() const = 0;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // Reads the sheet at `index` of sheet_names() into `out` (made for that
    // sheet and the workbook's bytes), cell by cell as the format streams them.
    virtual base::Result<void> read_cells(std::size_t index, SheetCells& out) = 0;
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
base::Result<std::unordered_map<std::string, std::string>> read_rels(const Parts& parts,
                                                                     std::string_view rels_name,
                                                                     std::string_view base_dir);

base::Result<std::unique_ptr<Workbook>> open_ods(Parts parts);
base::Result<std::unique_ptr<Workbook>> open_xlsb(Parts parts, const std::string& workbook_part);
base::Result<std::unique_ptr<Workbook>> open_xls(std::span<const std::uint8_t> bytes);

// Opens a workbook, finding its format from the content.
base::Result<std::unique_ptr<Workbook>> open_workbook(std::span<const std::uint8_t> bytes);

// Appends one record framed as in xlsb parts: the type in 1-2 bytes and the
// body's size in 1-4 bytes, 7 bits a byte, then the body. The reader's
// framing the other way round; binary parts for tests and fuzzing are built
// with it.
void append_xlsb_record(std::vector<std::uint8_t>& out, std::uint32_t type,
                        std::span<const std::uint8_t> body);

// Date classification of a number format: none, a date-time or a duration.
enum class DateKind { None, DateTime, Duration };
DateKind builtin_format_kind(std::uint32_t id);
DateKind format_code_kind(std::string_view code);

}  // namespace orvella::data::spreadsheet
