/*
 * Opens a workbook from its bytes and streams the cells of xlsx sheets, passing the other kinds to
 * their own openers. A zip archive is unpacked into named parts, whose package relationships lead
 * to the main workbook part and from there to the sheets, shared strings and styles. Small parts
 * are parsed into trees, while shared strings and sheets go through event handlers that keep only
 * the current state. Shared strings and styles must be loaded before a sheet is streamed, because
 * its cells refer to both by index.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "data/spreadsheet/spreadsheet_internal.hpp"
#include "data/zip/zip.hpp"

namespace orvella::data::spreadsheet {

namespace {

// 1 GiB, serving both as the ceiling for unpacking the archive's parts and as the byte limit when
// one part is parsed as XML.
constexpr std::uint64_t kPartsBudget = 1073741824ULL;
// Most sheets a workbook may list.
constexpr std::size_t kMaxSheets = 10000;
// Most shared strings (each also bounded by the part's size).
constexpr std::size_t kMaxSharedStrings = 20'000'000;

using base::fail;
using base::Result;

// The view borrows the bytes without copying, so the part must outlive what reads from it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

base::xml::XmlReadOptions part_options() {
    base::xml::XmlReadOptions o;
    o.max_bytes = kPartsBudget;
    o.max_nodes = 200'000'000;
    o.max_depth = 64;
    return o;
}

// Parts read whole into a tree (relationships, the workbook, styles) are small
// in any real workbook. Their node limit bounds the tree's memory (about a
// hundred bytes a node), which a few hundred kilobytes of zip could otherwise
// inflate into gigabytes; the sheets themselves are streamed.
base::xml::XmlReadOptions tree_part_options() {
    base::xml::XmlReadOptions o = part_options();
    o.max_nodes = 2'000'000;
    return o;
}

// ---------------------------------------------------------------- formats --

}  // namespace

// Kind of a number format known by its id alone, used when the workbook defines no format of its
// own under that id. So 14 is a date, 46 an elapsed time and 2 a plain number.
DateKind builtin_format_kind(std::uint32_t id) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58) || id == 45 ||
        id == 47)
        return DateKind::DateTime;
    if (id == 46) return DateKind::Duration;
    return DateKind::None;
}

// Tells dates from plain numbers by the letters of a format code, after leaving out quoted text,
// escaped characters and bracketed parts. "yyyy-mm-dd" is a date and "0.00" is none, as is a
// number followed by "days" in quotes. An elapsed-time bracket wins over date letters, so
// "[h]:mm:ss" is a duration though it also holds m and s.
DateKind format_code_kind(std::string_view code) {
    // Only the first section (positive numbers) decides.
    bool in_quote = false;
    bool date = false;
    bool duration = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        if (c == '"') {
            in_quote = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or padding)
        } else if (c == ';') {
            break;
        } else if (c == '[') {
            const auto end = code.find(']', i);
            if (end == std::string_view::npos) break;
            const std::string inner = base::text::ascii_lowercase(code.substr(i + 1, end - i - 1));
            // Only a bracket made of one repeated letter h, m or s means elapsed time, such as [h]
            // or [mm]. Colours and locale marks such as [Red] or [$-409] are skipped whole, so the
            // d in [Red] doesn't make a date.
            if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
                (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
                duration = true;
            i = end;
        } else {
            const char l = base::text::ascii_lower(c);
            // "E" is left out: it is the exponent of scientific formats.
            if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
        }
    }
    if (duration) return DateKind::Duration;
    if (date) return DateKind::DateTime;
    return DateKind::None;
}

namespace {

// A number cell becomes a date when its style's format is a date format.
Cell number_cell(double v, DateKind kind, bool date1904) {
    if (kind == DateKind::None) return Cell::of_float(v);
    return Cell::of_date(v, kind == DateKind::Duration, date1904);
}

// "A1" style reference to a 0-based row and column.
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
    // Letters are read as bijective base 26, the reverse of column_letters: AB12 gives 1 * 26 + 2
    // = 28, so column 27, and row 11. The outputs are written only on success.
    std::size_t i = 0;
    std::uint64_t c = 0;
    while (i < ref.size() &&
           ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + static_cast<std::uint64_t>(base::text::ascii_upper(ref[i]) - 'A' + 1);
        // Stops long runs of letters before the value could overflow.
        if (c > 1'000'000) return false;
        ++i;
    }
    if (i == 0 || i == ref.size()) return false;
    auto r = base::parse_u64(ref.substr(i), false);
    // Rows count from 1 in the text, so 0 is refused and the largest accepted number still fits 32
    // bits after subtracting one.
    if (!r || *r == 0 || *r > 0xFFFFFFFFULL) return false;
    row = static_cast<std::uint32_t>(*r - 1);
    col = static_cast<std::uint32_t>(c - 1);
    return true;
}

// Relative part paths ("worksheets/sheet1.xml" from "xl/") made absolute, no leading "/".
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    // A leading slash means the path already starts at the package root, so the base folder is not
    // applied.
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    std::vector<std::string> parts;
    auto push_path = [&](std::string_view p) {
        std::size_t start = 0;
        while (start <= p.size()) {
            auto end = p.find('/', start);
            if (end == std::string_view::npos) end = p.size();
            std::string_view seg = p.substr(start, end - start);
            if (seg == "..") {
                // A ".." at the root is dropped, so the result never climbs above the package:
                // "xl" with "../docProps/app.xml" gives "docProps/app.xml".
                if (!parts.empty()) parts.pop_back();
            } else if (!seg.empty() && seg != ".") {
                parts.emplace_back(seg);
            }
            start = end + 1;
        }
    };
    push_path(base_dir);
    push_path(target);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// The main workbook part named by the package relationships.
std::string office_document(const Parts& parts, std::string_view fallback) {
    // A relationships part that is absent, doesn't parse or names no main part leads to the
    // fallback and not to an error.
    const auto* bytes = find_part(parts, "_rels/.rels");
    if (bytes) {
        auto doc = base::xml::parse_tree(as_text(*bytes), tree_part_options());
        if (doc) {
            for (auto rel : doc->root().children("Relationship")) {
                auto type = rel.attr("Type").value_or("");
                // Only the end of the type is compared, so the address in front of it may differ;
                // the first match with a target wins.
                if (type.ends_with("/officeDocument") && rel.attr("Target"))
                    return resolve_target("", *rel.attr("Target"));
            }
        }
    }
    return std::string(fallback);
}

// ------------------------------------------------------------------ xlsx --

class SharedStringsHandler : public base::xml::XmlHandler {
  public:
    SharedStrings strings;
    Result<void> start_element(const base::xml::XmlName& n,
                               std::span<const base::xml::XmlAttribute>) override {
        if (n.name == "si") {
            if (strings.size() >= kMaxSharedStrings) return fail("too many shared strings");
            // The entry is added when si opens, even if no text follows; otherwise later strings
            // would move down and the cells' indexes would point to the wrong ones.
            strings.push();
            in_si_ = true;
        } else if (n.name == "rPh") {
            ++skip_;
        } else if (n.name == "t") {
            in_t_ = true;
        }
        return {};
    }
    Result<void> end_element(const base::xml::XmlName& n) override {
        if (n.name == "si")
            in_si_ = false;
        else if (n.name == "rPh" && skip_ > 0)
            --skip_;
        else if (n.name == "t")
            in_t_ = false;
        return {};
    }
    Result<void> text(std::string_view t) override {
        if (in_si_ && in_t_ && skip_ == 0) strings.append(t);
        return {};
    }

  private:
    bool in_si_ = false;
    bool in_t_ = false;
    int skip_ = 0;
};

// Walks a sheet as a state machine: start tags set the position, type and style, text gathers in
// value_, and the end of a cell turns all of it into one entry of the SheetCells. Elements outside
// sheetData are ignored. The handler keeps references to the styles and the output, so both must
// outlive the parse.
class XlsxSheetHandler : public base::xml::XmlHandler {
  public:
    XlsxSheetHandler(const std::vector<DateKind>& styles, bool date1904, SheetCells& out)
        : styles_(styles), date1904_(date1904), out_(out) {}

    Result<void> start_element(const base::xml::XmlName& n,
                               std::span<const base::xml::XmlAttribute> attrs) override {
        if (n.name == "sheetData") {
            in_data_ = true;
        } else if (!in_data_) {
            return {};
        } else if (n.name == "row") {
            // The row number is optional; a row without one follows the row before it.
            std::uint32_t r = next_row_;
            for (const auto& a : attrs)
                if (a.name == "r" && a.ns.empty()) {
                    auto v = base::parse_u64(a.value, false);
                    if (!v || *v == 0 || *v > 0xFFFFFFFFULL)
                        return fail("bad row number " + std::string(a.value));
                    r = static_cast<std::uint32_t>(*v - 1);
                }
            row_ = r;
            next_row_ = r + 1;
            next_col_ = 0;
        } else if (n.name == "c") {
            in_cell_ = true;
            // Defaults for a cell that leaves out its attributes: a number in style 0, placed
            // right after the previous cell. They are reset here because the same members serve
            // one cell after another.
            type_ = "n";
            style_ = 0;
            value_.clear();
            has_value_ = false;
            row_cell_ = row_;
            col_cell_ = next_col_;
            for (const auto& a : attrs) {
                if (!a.ns.empty()) continue;
                if (a.name == "r") {
                    // The reference sets the row as well as the column, so it overrides the number
                    // of the enclosing row.
                    if (!parse_ref(a.value, row_cell_, col_cell_))
                        return fail("bad cell reference " + std::string(a.value));
                } else if (a.name == "t") {
                    type_ = std::string(a.value);
                } else if (a.name == "s") {
                    auto v = base::parse_u64(a.value, false);
                    // A style that is unreadable or out of range falls back to 0 and doesn't fail
                    // the sheet.
                    style_ = v && *v < styles_.size() ? static_cast<std::size_t>(*v) : 0;
                }
            }
            // Cells without a reference continue from here: after C5 the next one lands in column
            // D.
            next_col_ = col_cell_ + 1;
        } else if (in_cell_ && (n.name == "v" || n.name == "t")) {
            // Only v and t contribute to the value, so formula text in f is not collected. Within
            // an inline string (is) only t counts.
            if (n.name == "t" || !in_is_) {
                collecting_ = true;
                has_value_ = true;
            }
        } else if (in_cell_ && n.name == "is") {
            in_is_ = true;
        } else if (in_cell_ && n.name == "rPh") {
            ++skip_;
        }
        return {};
    }

    Result<void> end_element(const base::xml::XmlName& n) override {
        if (!in_data_) return {};
        if (n.name == "sheetData") {
            in_data_ = false;
        } else if (n.name == "c" && in_cell_) {
            in_cell_ = false;
            // The value is interpreted only at the end tag, when its type and full text are both
            // known.
            return finish_cell();
        } else if (n.name == "v" || n.name == "t") {
            collecting_ = false;
        } else if (n.name == "is") {
            in_is_ = false;
        } else if (n.name == "rPh" && skip_ > 0) {
            --skip_;
        }
        return {};
    }

    Result<void> text(std::string_view t) override {
        if (collecting_ && skip_ == 0) {
            // Text may arrive in several pieces, so the limit of 134217728 bytes is tested against
            // the total before each piece is added.
            if (value_.size() + t.size() > (std::size_t{1} << 27))
                return fail("cell text too long");
            value_.append(t);
        }
        return {};
    }

  private:
    Result<void> finish_cell() {
        // A cell with formatting but no value adds nothing, so styled blanks don't widen the
        // sheet's used range.
        if (!has_value_) return {};
        Cell cell;
        if (type_ == "s") {
            auto idx = base::parse_u64(base::text::trim(value_), false);
            // The strings were handed to the output before the sheet was parsed, so their count
            // bounds the index; with 3 strings, index 3 is refused.
            if (!idx || *idx >= out_.shared().size())
                return fail("shared string " + value_ + " does not exist");
            return out_.add_shared(row_cell_, col_cell_, static_cast<std::size_t>(*idx));
        } else if (type_ == "str" || type_ == "inlineStr") {
            cell = Cell::of_text(value_);
        } else if (type_ == "b") {
            cell = Cell::of_bool(base::text::trim(value_) == "1" ||
                                 base::text::trim(value_) == "true");
        } else if (type_ == "e") {
            cell = Cell::error();
        } else if (type_ == "d") {
            cell = Cell::of_date_text(value_);
        } else {
            // A number cell with only blank text is treated as empty, while other text that isn't
            // a number fails the sheet.
            if (base::text::trim(value_).empty()) return {};
            auto v = base::parse_f64(base::text::trim(value_));
            if (!v) return fail("bad number " + value_);
            // With no styles loaded, style 0 would index an empty list, so the number stays plain.
            cell = number_cell(*v, styles_.empty() ? DateKind::None : styles_[style_], date1904_);
        }
        return out_.add(row_cell_, col_cell_, std::move(cell));
    }

    const std::vector<DateKind>& styles_;
    bool date1904_;
    SheetCells& out_;
    bool in_data_ = false;
    bool in_cell_ = false;
    bool in_is_ = false;
    bool collecting_ = false;
    bool has_value_ = false;
    int skip_ = 0;
    std::uint32_t next_row_ = 0;
    std::uint32_t next_col_ = 0;
    std::uint32_t row_ = 0;
    std::uint32_t row_cell_ = 0;
    std::uint32_t col_cell_ = 0;
    std::string type_;
    std::size_t style_ = 0;
    std::string value_;
};

// Cell style index -> date kind, from the styles part.
Result<std::vector<DateKind>> xlsx_styles(const std::vector<std::uint8_t>* bytes) {
    std::vector<DateKind> out;
    // A workbook without a styles part is accepted; its numbers are then read without dates.
    if (!bytes) return out;
    auto doc = base::xml::parse_tree(as_text(*bytes), tree_part_options());
    if (!doc) return fail("styles: " + doc.error());
    std::unordered_map<std::uint32_t, DateKind> custom;
    // Custom formats are gathered before the cell styles that refer to them. With format 164 as
    // "yyyy-mm-dd" and cell styles using 0 and 164, the result is none, then date, and a cell with
    // s="1" holds a date.
    if (auto fmts = doc->root().child("numFmts")) {
        for (auto f : fmts->children("numFmt")) {
            auto id = base::parse_u64(f.attr("numFmtId").value_or(""), false);
            if (id && *id <= 0xFFFFFFFFULL)
                custom[static_cast<std::uint32_t>(*id)] =
                    format_code_kind(f.attr("formatCode").value_or(""));
        }
    }
    if (auto xfs = doc->root().child("cellXfs")) {
        for (auto xf : xfs->children("xf")) {
            auto id = base::parse_u64(xf.attr("numFmtId").value_or("0"), false);
            DateKind kind = DateKind::None;
            if (id && *id <= 0xFFFFFFFFULL) {
                auto it = custom.find(static_cast<std::uint32_t>(*id));
                // The workbook's own definition goes before the built-in meaning of the same id.
                kind = it != custom.end() ? it->second
                                          : builtin_format_kind(static_cast<std::uint32_t>(*id));
            }
            // One entry is added per xf, even with an unreadable id, because cells refer to styles
            // by position.
            out.push_back(kind);
        }
    }
    return out;
}

// Keeps the unpacked parts for its whole life and parses a sheet only when asked. names_ and
// targets_ run in parallel: the same index gives a sheet's name and the path of its part.
class XlsxBook : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(Parts parts) {
        auto book = std::make_unique<XlsxBook>();
        book->parts_ = std::move(parts);
        const std::string wb_name = office_document(book->parts_, "xl/workbook.xml");
        const auto* wb = find_part(book->parts_, wb_name);
        if (!wb) return fail("the workbook part is missing");
        auto doc = base::xml::parse_tree(as_text(*wb), tree_part_options());
        if (!doc) return fail("workbook: " + doc.error());
        const std::string base = dir_of(wb_name);
        // A part's relationships lie in a _rels folder beside it: "xl/workbook.xml" has them in
        // "xl/_rels/workbook.xml.rels", and a workbook at the root in "_rels/workbook.xml.rels".
        auto rels = read_rels(book->parts_,
                              base + (base.empty() ? "" : "/") + "_rels/" +
                                  wb_name.substr(base.empty() ? 0 : base.size() + 1) + ".rels",
                              base);
        if (!rels) return fail(rels.error());
        if (auto pr = doc->root().child("workbookPr")) {
            auto v = pr->attr("date1904").value_or("0");
            book->date1904_ = v == "1" || v == "true";
        }
        if (auto sheets = doc->root().child("sheets")) {
            for (auto s : sheets->children("sheet")) {
                if (book->names_.size() >= kMaxSheets) return fail("too many sheets");
                auto name = s.attr("name");
                auto rid = s.attr(
                    "http://schemas.openxmlformats.org/officeDocument/2006/relationships", "id");
                if (!rid) rid = s.attr("id");
                if (!name) return fail("a sheet has no name");
                std::string target;
                if (rid) {
                    auto it = rels->find(std::string(*rid));
                    // A sheet whose relationship isn't found is still listed, with an empty
                    // target, so one bad entry doesn't keep the other sheets from being read.
                    if (it != rels->end()) target = it->second;
                }
                book->names_.emplace_back(*name);
                book->targets_.push_back(std::move(target));
            }
        }
        // Shared strings and styles are named by the workbook's relationships.
        std::string shared_name = base.empty() ? "sharedStrings.xml" : base + "/sharedStrings.xml";
        std::string styles_name = base.empty() ? "styles.xml" : base + "/styles.xml";
        // The usual names beside the workbook part stand unless a relationship's target ends in
        // the same file name.
        for (const auto& [id, target] : *rels) {
            if (target.ends_with("sharedStrings.xml")) shared_name = target;
            if (target.ends_with("styles.xml")) styles_name = target;
        }
        book->shared_name_ = shared_name;
        book->styles_name_ = styles_name;
        return std::unique_ptr<Workbook>(std::move(book));
    }

    BookFormat format() const override { return BookFormat::Xlsx; }
    const std::vector<std::string>& sheet_names() const override { return names_; }

    // The index is not checked and must be below the number of sheet names. A missing shared
    // strings or styles part is accepted, but one that doesn't parse fails the read.
    Result<void> read_cells(std::size_t index, SheetCells& out) override {
        const auto* sheet = find_part(parts_, targets_[index]);
        if (!sheet) return fail("its part is missing");
        SharedStringsHandler shared;
        if (const auto* bytes = find_part(parts_, shared_name_)) {
            if (auto ok = base::xml::read_events(as_text(*bytes), shared, part_options()); !ok)
                return fail("shared strings: " + ok.error());
        }
        auto styles = xlsx_styles(find_part(parts_, styles_name_));
        if (!styles) return fail(styles.error());
        // The strings move into the output before parsing starts, since the handler checks each
        // shared index against them.
        out.share(std::move(shared.strings));
        XlsxSheetHandler handler(*styles, date1904_, out);
        return base::xml::read_events(as_text(*sheet), handler, part_options());
    }

  private:
    Parts parts_;
    std::vector<std::string> names_;
    std::vector<std::string> targets_;
    std::string shared_name_;
    std::string styles_name_;
    bool date1904_ = false;
};

}  // namespace

// The folder has no trailing slash: "xl/workbook.xml" gives "xl", and a path without a slash gives
// an empty string, which callers treat as the package root.
std::string dir_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Tries the exact name first and scans all parts only when that fails. The pointer refers into the
// given parts and is valid only while they stay in place; null means there is no such part.
const std::vector<std::uint8_t>* find_part(const Parts& parts, std::string_view name) {
    auto it = parts.find(name);
    if (it != parts.end()) return &it->second;
    // Part names are case-insensitive in the package format.
    for (const auto& [n, bytes] : parts)
        if (base::text::eq_ignore_ascii_case(n, name)) return &bytes;
    return nullptr;
}

// Picks the opener by content and not by file name. Non-zip bytes must be a compound file, and
// anything else is an error.
Result<std::unique_ptr<Workbook>> open_workbook(std::span<const std::uint8_t> bytes) {
    if (is_zip_archive(bytes)) {
        auto members = zip::read_members(bytes, kPartsBudget, [](std::string_view n) {
            return zip::is_workbook_part(n) || n.ends_with(".rels") || n == "mimetype";
        });
        if (!members) return fail(members.error());
        Parts parts;
        for (auto& m : *members) parts.emplace(std::move(m.name), std::move(m.bytes));
        // OpenDocument is told by content.xml, but only when neither Excel main part is present
        // under its usual name.
        if (find_part(parts, "content.xml") && !find_part(parts, "xl/workbook.xml") &&
            !find_part(parts, "xl/workbook.bin"))
            return open_ods(std::move(parts));
        // The main part is found before the parts are moved away. Its name from the relationships
        // decides between the binary and XML forms; the parts present only choose the fallback.
        const std::string main = office_document(
            parts, find_part(parts, "xl/workbook.bin") ? "xl/workbook.bin" : "xl/workbook.xml");
        if (main.ends_with(".bin")) return open_xlsb(std::move(parts), main);
        return XlsxBook::open(std::move(parts));
    }
    if (is_compound_file(bytes)) return open_xls(bytes);
    return fail("not a workbook (neither a zip archive nor an Excel 97-2003 file)");
}

// Maps relationship ids to absolute part paths: with base "xl", "worksheets/sheet1.xml" becomes
// "xl/worksheets/sheet1.xml". A missing part gives an empty map, since a package need not have
// one, while one that doesn't parse is an error.
Result<std::unordered_map<std::string, std::string>> read_rels(const Parts& parts,
                                                               std::string_view rels_name,
                                                               std::string_view base_dir) {
    std::unordered_map<std::string, std::string> out;
    const auto* bytes = find_part(parts, rels_name);
    if (!bytes) return out;
    auto doc = base::xml::parse_tree(as_text(*bytes), tree_part_options());
    if (!doc) return fail(std::string(rels_name) + ": " + doc.error());
    for (auto rel : doc->root().children("Relationship")) {
        auto id = rel.attr("Id");
        auto target = rel.attr("Target");
        // External targets lie outside the package and name no part, so they are left out. When an
        // id is repeated, the first entry stays.
        if (id && target && rel.attr("TargetMode").value_or("") != "External")
            out.emplace(std::string(*id), resolve_target(base_dir, *target));
    }
    return out;
}

}  // namespace orvella::data::spreadsheet
