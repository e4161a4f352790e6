// OpenDocument spreadsheets: content.xml streamed; a cell repeated over
// columns and rows is kept once as a block, bounded as a whole (area, cell
// count, copied text) before it is stored, and expanded only into the table.
#include <algorithm>

#include "base/numparse.hpp"
#include "base/xml.hpp"
#include "data/spreadsheet/spreadsheet_internal.hpp"

namespace orvella::data::spreadsheet {

namespace {

using base::fail;
using base::Result;
using base::xml::XmlAttribute;
using base::xml::XmlName;

constexpr std::size_t kMaxCellText = std::size_t{1} << 27;

// The first attribute of that name wins. A missing attribute gives an empty view, so callers can't
// tell it from an empty one.
std::string_view attr(std::span<const XmlAttribute> attrs, std::string_view name) {
    for (const auto& a : attrs)
        if (a.name == name) return a.value;
    return {};
}

// Missing, unreadable and zero counts all mean once: "" and "0" give 1, "3" gives 3, and
// "5000000000" is cut to 4294967296.
std::uint64_t repeat_count(std::string_view v) {
    if (v.empty()) return 1;
    auto n = base::parse_u64(v, false);
    // Capped so running positions never wrap; anything this far out is past
    // the cell limit anyway.
    return n && *n > 0 ? std::min<std::uint64_t>(*n, std::uint64_t{1} << 32) : 1;
}

// Streams content.xml; lists the tables, and collects the cells of table
// `wanted` into `out` (none when only the names are asked for).
class OdsHandler : public base::xml::XmlHandler {
  public:
    OdsHandler(std::optional<std::size_t> wanted, SheetCells* out) : wanted_(wanted), out_(out) {}

    std::vector<std::string> names;

    Result<void> start_element(const XmlName& n, std::span<const XmlAttribute> attrs) override {
        // Everything inside a cell is handled here, so a table nested in a cell can't be taken for
        // a new sheet or move the row and column positions.
        if (in_cell_) {
            if (n.name == "p" || n.name == "h") {
                if (paragraphs_ > 0) append("\n");
                ++paragraphs_;
                ++in_p_;
            } else if (n.name == "s" && in_p_) {
                auto c = repeat_count(attr(attrs, "c"));
                if (c > 1024) c = 1024;
                // A few bytes that ask for many spaces: made, not read.
                if (collecting()) {
                    if (auto ok = out_->copying(c); !ok) return ok;
                }
                append(std::string(static_cast<std::size_t>(c), ' '));
            } else if (n.name == "tab" && in_p_) {
                append("\t");
            } else if (n.name == "line-break" && in_p_) {
                append("\n");
            } else if (n.name == "annotation") {
                ++skip_;
            }
            // Counts the elements open below the cell; end_element() knows the cell's own end tag
            // by this being back at zero.
            ++cell_depth_;
            return {};
        }
        // The name is stored as the table starts, so while table 2 (0-based) is open names.size()
        // is 3, which collecting() relies on.
        if (n.name == "table" && table_depth_ == 0) {
            if (names.size() >= 10000) return fail("too many sheets");
            names.emplace_back(attr(attrs, "name"));
            table_depth_ = 1;
            row_ = 0;
            return {};
        }
        if (table_depth_ == 0) return {};
        ++table_depth_;
        if (n.name == "table-row") {
            // Rows are matched at any depth below the table, so those wrapped in group or header
            // elements count too.
            row_repeat_ = repeat_count(attr(attrs, "number-rows-repeated"));
            col_ = 0;
            row_cells_.clear();
        } else if (n.name == "table-cell" || n.name == "covered-table-cell") {
            // A cell covered by a merge still takes up its columns, so it is handled like any
            // other.
            in_cell_ = true;
            cell_depth_ = 0;
            paragraphs_ = 0;
            in_p_ = 0;
            skip_ = 0;
            text_.clear();
            col_repeat_ = repeat_count(attr(attrs, "number-columns-repeated"));
            // The values are copied because finish_cell() needs them only at the cell's end tag,
            // after other elements have been read.
            type_ = std::string(attr(attrs, "value-type"));
            // attr() stops at the first match, but value-type can occur twice under different
            // prefixes; "error" wins wherever it stands.
            for (const auto& a : attrs)
                if (a.name == "value-type" && a.value == "error") type_ = "error";
            value_ = std::string(attr(attrs, "value"));
            date_ = std::string(attr(attrs, "date-value"));
            time_ = std::string(attr(attrs, "time-value"));
            bool_ = std::string(attr(attrs, "boolean-value"));
            string_value_ = std::string(attr(attrs, "string-value"));
        }
        return {};
    }

    Result<void> end_element(const XmlName& n) override {
        if (in_cell_) {
            if (cell_depth_ > 0) {
                --cell_depth_;
                if ((n.name == "p" || n.name == "h") && in_p_ > 0) --in_p_;
                if (n.name == "annotation" && skip_ > 0) --skip_;
                return {};
            }
            in_cell_ = false;
            // The cell's start tag raised table_depth_ before in_cell_ was set, so its end tag has
            // to lower it here.
            --table_depth_;
            return finish_cell();
        }
        if (table_depth_ == 0) return {};
        --table_depth_;
        if (n.name == "table-row") return finish_row();
        return {};
    }

    Result<void> text(std::string_view t) override {
        // Character data between a cell's paragraphs, such as indentation, is not part of its
        // text.
        if (in_cell_ && in_p_ > 0 && skip_ == 0) append(t);
        return {};
    }

  private:
    bool collecting() const {
        // The depth test shuts out what follows the wanted table's end, when names.size() still
        // matches.
        return out_ && wanted_ && names.size() == *wanted_ + 1 && table_depth_ > 0;
    }

    // Cell text of other tables is never used, so it is not gathered.
    void append(std::string_view t) {
        if (collecting() && text_.size() + t.size() <= kMaxCellText) text_.append(t);
    }

    Result<void> finish_cell() {
        const std::uint64_t first = col_;
        // The position moves on before any return, so empty cells still shift those after them: an
        // empty cell repeated 3 times at column 0 puts the next one at column 3.
        col_ += col_repeat_;
        if (!collecting()) return {};
        Cell cell;
        if (type_ == "float" || type_ == "percentage" || type_ == "currency") {
            auto v = base::parse_f64(value_);
            if (!v) return fail("bad number " + value_);
            cell = Cell::of_float(*v);
        } else if (type_ == "date") {
            cell = Cell::of_date_text(date_);
        } else if (type_ == "time") {
            cell = Cell::of_duration_text(time_);
        } else if (type_ == "boolean") {
            cell = Cell::of_bool(bool_ == "true" || bool_ == "1");
        } else if (type_ == "error") {
            cell = Cell::error();
        } else if (!string_value_.empty()) {
            // A string-value attribute goes before the paragraphs, which are used only when it is
            // missing or empty.
            cell = Cell::of_text(std::move(string_value_));
        } else if (paragraphs_ > 0) {
            cell = Cell::of_text(std::move(text_));
        } else {
            // A cell without a value or paragraph is not kept, so long runs of empty cells neither
            // widen the used area nor count against the cell limit.
            return {};
        }
        // Tested only for cells that hold something, so empty ones may run past this column.
        // finish_row() depends on it when it narrows the column to 32 bits.
        if (first > 0xFFFFFFFFULL) return fail("the sheet is too wide");
        row_cells_.push_back({first, col_repeat_, std::move(cell)});
        return {};
    }

    // Each kept cell becomes one block of row repeat by column repeat. A row repeated 4 times with
    // "abc" repeated 3 times is one 4 × 3 block: 12 cells counted and 36 bytes of copied text
    // charged.
    Result<void> finish_row() {
        const std::uint64_t first_row = row_;
        row_ += row_repeat_;
        // Rows without kept cells only advance row_, so a huge empty tail passes before the row
        // bound is tested.
        if (!collecting() || row_cells_.empty()) return {};
        if (first_row > 0xFFFFFFFFULL) return fail("the sheet is too large");
        for (auto& rc : row_cells_) {
            if (auto ok = out_->add_block(static_cast<std::uint32_t>(first_row),
                                          static_cast<std::uint32_t>(rc.col), row_repeat_,
                                          rc.repeat, std::move(rc.cell));
                !ok)
                return ok;
        }
        return {};
    }

    struct RowCell {
        std::uint64_t col;
        std::uint64_t repeat;
        Cell cell;
    };

    // Both are unset when only the names are listed. The handler doesn't own out_, which must
    // outlive the parse.
    std::optional<std::size_t> wanted_;
    SheetCells* out_;
    int table_depth_ = 0;
    // The 0-based positions where the next row and cell start, in 64 bits because repeats can
    // carry them past 32.
    std::uint64_t row_ = 0;
    std::uint64_t row_repeat_ = 1;
    std::uint64_t col_ = 0;
    std::uint64_t col_repeat_ = 1;
    std::vector<RowCell> row_cells_;
    bool in_cell_ = false;
    int cell_depth_ = 0;
    int paragraphs_ = 0;
    int in_p_ = 0;
    int skip_ = 0;
    std::string text_;
    std::string type_, value_, date_, time_, bool_, string_value_;
};

// Used both for listing the sheets and for reading one, so the two passes run under the same
// limits.
base::xml::XmlReadOptions content_options() {
    base::xml::XmlReadOptions o;
    o.max_bytes = 1073741824ULL;
    o.max_nodes = 200'000'000;
    o.max_depth = 128;
    return o;
}

// Keeps the zip parts and streams content.xml anew for each sheet read, so no cells are held
// between reads.
class OdsBook : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(Parts parts) {
        auto book = std::make_unique<OdsBook>();
        book->parts_ = std::move(parts);
        // Looked up after the move, since the pointer has to refer to the part the book now owns.
        const auto* content = find_part(book->parts_, "content.xml");
        if (!content) return fail("content.xml is missing");
        OdsHandler handler(std::nullopt, nullptr);
        std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
        if (auto ok = base::xml::read_events(text, handler, content_options()); !ok)
            return fail("content.xml: " + ok.error());
        book->names_ = std::move(handler.names);
        return std::unique_ptr<Workbook>(std::move(book));
    }

    BookFormat format() const override { return BookFormat::Ods; }
    const std::vector<std::string>& sheet_names() const override { return names_; }

    // The same handler counts the tables as in open(), so `index` matches sheet_names(); an index
    // past the last table adds no cells. The part isn't tested again because open() refuses a
    // workbook without it and parts_ doesn't change afterwards.
    Result<void> read_cells(std::size_t index, SheetCells& out) override {
        const auto* content = find_part(parts_, "content.xml");
        OdsHandler handler(index, &out);
        std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
        return base::xml::read_events(text, handler, content_options());
    }

  private:
    Parts parts_;
    std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(Parts parts) {
    return OdsBook::open(std::move(parts));
}

}  // namespace orvella::data::spreadsheet
