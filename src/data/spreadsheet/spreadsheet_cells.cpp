// The cells of one sheet on their way to the table: every bound is checked as
// a cell arrives, before anything is stored or copied, so a small workbook
// fails early instead of asking for the memory its cells would take.
#include <algorithm>

#include "data/spreadsheet/spreadsheet_internal.hpp"

namespace orvella::data::spreadsheet {

namespace {

using base::fail;
using base::Result;

// Numbers and dates of the usual range are written in at most this many bytes
// (shortest round-trip digits, sign, point and a few zeros). What a far
// exponent spells out past it ("1e308" is 309 digits) is text the reader
// makes rather than reads, so it is counted like copied text.
constexpr std::size_t kPlainNumberBytes = 24;

// Texts this short live inside the string object: copying one allocates nothing.
const std::size_t kInlineText = std::string().capacity();

bool is_text_kind(Cell::Kind kind) {
    return kind == Cell::Kind::Text || kind == Cell::Kind::DateTimeText ||
           kind == Cell::Kind::DurationText;
}

}  // namespace

SheetCells::SheetCells(std::string sheet, std::uint64_t input_bytes)
    : sheet_(std::move(sheet)),
      input_bytes_(input_bytes),
      cell_limit_(table_cell_limit(input_bytes)),
      budget_(input_bytes) {}

Result<void> SheetCells::copying(std::uint64_t bytes) {
    if (!budget_.charge(bytes)) return fail(budget_.error());
    return {};
}

Result<void> SheetCells::grow(std::uint32_t row, std::uint32_t col) {
    if (auto refused = range_.include(sheet_, row, col)) {
        guard_failed = true;
        return fail(refused->text());
    }
    // The table is as wide as the area, and as tall at most: bounding the
    // area bounds every row the table can get.
    const std::uint64_t rows = std::uint64_t{range_.last_row} - range_.first_row + 1;
    const std::uint64_t cols = std::uint64_t{range_.last_col} - range_.first_col + 1;
    if (auto e = table_cells_error(rows, cols, input_bytes_)) return fail(*e);
    return {};
}

Result<void> SheetCells::count(std::uint64_t cells) {
    // `cells` is within the area (at most kMaxSheetCells), and the count
    // before it within the limit, so the sum cannot wrap.
    delivered_ += cells;
    if (delivered_ <= cell_limit_) return {};
    // The note goes inside the limit's closing parenthesis.
    std::string limit = table_cell_limit_text(input_bytes_);
    limit.insert(limit.size() - 1, "; a cell given again at the same place counts again");
    return fail("the sheet lists " + std::to_string(delivered_) + " cells, more than " + limit);
}

Result<std::string> SheetCells::text_of(Cell&& cell, std::uint64_t copies) {
    const bool text_kind = is_text_kind(cell.kind);
    std::string text = text_kind ? std::move(cell.text) : SpreadsheetReader::cell_text(cell);
    // `copies` is at most kMaxSheetCells and a text at most the 1 GiB a
    // workbook's parts may take: far from wrapping 64 bits.
    std::uint64_t made = 0;
    if (copies > 1)
        made = copies * text.size();
    else if (!text_kind && text.size() > kPlainNumberBytes)
        made = text.size() - kPlainNumberBytes;
    if (made > 0) {
        if (auto ok = copying(made); !ok) return fail(ok.error());
    }
    return text;
}

void SheetCells::store(std::uint32_t row, std::uint32_t col, std::string text) {
    // A cell given again right after itself replaces the one stored: the
    // later cell wins anyway, and a run of them costs no memory.
    const bool block_last = !blocks_.empty() && blocks_.back().after == cells_.size();
    if (block_last) {
        const Block& b = blocks_.back();
        if (b.rows == 1 && b.cols == 1 && b.row == row && b.col == col) blocks_.pop_back();
    } else if (!cells_.empty() && cells_.back().row == row && cells_.back().col == col) {
        cells_.back().text = std::move(text);
        return;
    }
    cells_.push_back({row, col, std::move(text)});
}

void SheetCells::store_block(Block block) {
    if (block.rows == 1 && block.cols == 1) {
        const bool block_last = !blocks_.empty() && blocks_.back().after == cells_.size();
        if (block_last) {
            const Block& b = blocks_.back();
            if (b.rows == 1 && b.cols == 1 && b.row == block.row && b.col == block.col)
                blocks_.pop_back();
        } else if (!cells_.empty() && cells_.back().row == block.row &&
                   cells_.back().col == block.col) {
            cells_.pop_back();
        }
    }
    block.after = cells_.size();
    blocks_.push_back(std::move(block));
}

Result<void> SheetCells::add(std::uint32_t row, std::uint32_t col, Cell cell) {
    if (auto ok = grow(row, col); !ok) return ok;
    if (auto ok = count(1); !ok) return ok;
    auto text = text_of(std::move(cell), 1);
    if (!text) return fail(text.error());
    store(row, col, std::move(*text));
    return {};
}

Result<void> SheetCells::add_shared(std::uint32_t row, std::uint32_t col, std::size_t index) {
    if (auto ok = grow(row, col); !ok) return ok;
    if (auto ok = count(1); !ok) return ok;
    const std::string_view text = shared_.at(index);
    if (auto ok = copying(text.size()); !ok) return ok;
    // A text short enough to live inside the string object costs nothing to
    // copy now; a longer one is named and copied only into the rows.
    if (text.size() <= kInlineText)
        store(row, col, std::string(text));
    else
        store_block({row, col, 1, 1, 0, std::uint64_t{index} + 1, {}});
    return {};
}

Result<void> SheetCells::add_block(std::uint32_t row, std::uint32_t col, std::uint64_t rows,
                                   std::uint64_t cols, Cell cell) {
    const std::uint64_t last_row = std::uint64_t{row} + rows - 1;
    const std::uint64_t last_col = std::uint64_t{col} + cols - 1;
    if (rows == 0 || cols == 0 || last_row > 0xFFFFFFFFULL || last_col > 0xFFFFFFFFULL)
        return fail("the sheet is too large");
    // Both corners first: the whole block is inside the area limits before
    // its cells are counted, and counted before its text is.
    if (auto ok = grow(row, col); !ok) return ok;
    if (auto ok = grow(static_cast<std::uint32_t>(last_row), static_cast<std::uint32_t>(last_col));
        !ok)
        return ok;
    const std::uint64_t cells = rows * cols;
    if (auto ok = count(cells); !ok) return ok;
    auto text = text_of(std::move(cell), cells);
    if (!text) return fail(text.error());
    if (cells == 1) {
        store(row, col, std::move(*text));
    } else {
        store_block({row, col, static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols),
                     0, 0, std::move(*text)});
    }
    return {};
}

std::vector<std::vector<std::string>> SheetCells::take_rows() {
    std::vector<std::vector<std::string>> rows;
    if (!range_.present) return rows;
    const SheetRange a = range_;
    const std::size_t width = std::size_t{a.last_col} - a.first_col + 1;
    rows.resize(std::size_t{a.last_row} - a.first_row + 1);
    auto line = [&](std::uint64_t row) -> std::vector<std::string>& {
        auto& l = rows[static_cast<std::size_t>(row - a.first_row)];
        if (l.empty()) l.resize(width);
        return l;
    };
    // Cells go in the order they came, blocks between them where they came,
    // so a later cell at a place overwrites an earlier one.
    std::uint64_t placed = 0;
    auto place_blocks = [&] {
        while (!blocks_.empty() && blocks_.front().after == placed) {
            const Block& b = blocks_.front();
            const std::string_view text = b.shared
                                              ? shared_.at(static_cast<std::size_t>(b.shared - 1))
                                              : std::string_view(b.text);
            for (std::uint64_t r = b.row; r < std::uint64_t{b.row} + b.rows; ++r) {
                auto& l = line(r);
                for (std::uint64_t c = b.col; c < std::uint64_t{b.col} + b.cols; ++c)
                    l[c - a.first_col] = text;
            }
            blocks_.pop_front();
        }
    };
    place_blocks();
    while (!cells_.empty()) {
        Placed& c = cells_.front();
        line(c.row)[c.col - a.first_col] = std::move(c.text);
        cells_.pop_front();
        ++placed;
        place_blocks();
    }
    shared_ = SharedStrings();
    return rows;
}

bool is_zip_archive(std::span<const std::uint8_t> bytes) {
    return bytes.size() > 3 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 &&
           bytes[3] == 0x04;
}

bool is_compound_file(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return bytes.size() >= 8 &&
           std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

}  // namespace orvella::data::spreadsheet
