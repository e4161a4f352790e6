// Binary workbooks: the same package as xlsx, with parts made of records
// (a 1-2 byte type and a 1-4 byte size, both 7 bits a byte). Every read is
// checked against the bytes left in its record.
#include <cstring>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "data/spreadsheet/spreadsheet_internal.hpp"

namespace orvella::data::spreadsheet {

namespace {

using base::fail;
using base::Result;

// The smallest string record takes 7 bytes (two of header, one of flags, four of length), so a
// part of 140 MB could already reach this count with empty strings.
constexpr std::size_t kMaxStrings = 20'000'000;

// The body is a view into the part's bytes, so a record is usable only while the part stays in
// memory.
struct Record {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
};

// Walks a part record by record. Types the caller does not know need no handling, because the size
// alone leads to the next record.
class RecordReader {
  public:
    explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // False at the end; an error for a record that runs past the part.
    Result<bool> next(Record& rec) {
        // The end counts as regular only here, between two records; running out of bytes inside a
        // header is an error below.
        if (pos_ >= bytes_.size()) return false;
        std::uint32_t type = 0;
        // The low group comes first, and a set high bit announces another byte. 0x99 0x01 gives
        // 0x19 + (1 << 7) = 25 + 128 = 153. After the second byte the type is complete whatever
        // its high bit says.
        for (int i = 0; i < 2; ++i) {
            if (pos_ >= bytes_.size()) return fail("a record is cut short");
            const std::uint8_t b = bytes_[pos_++];
            type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        std::uint32_t size = 0;
        // Same scheme with up to four bytes, so a size stays below 2^28 and fits 32 bits. 0xAC
        // 0x02 gives 44 + (2 << 7) = 300.
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= bytes_.size()) return fail("a record is cut short");
            const std::uint8_t b = bytes_[pos_++];
            size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        // Checked before subspan, which must not be given a range beyond the part.
        if (size > bytes_.size() - pos_) return fail("a record is cut short");
        rec.type = type;
        rec.body = bytes_.subspan(pos_, size);
        pos_ += size;
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Little-endian reads within one record body.
class Body {
  public:
    explicit Body(std::span<const std::uint8_t> b) : b_(b) {}
    bool u8(std::uint8_t& v) { return take(v); }
    bool u16(std::uint16_t& v) { return take(v); }
    bool u32(std::uint32_t& v) { return take(v); }
    bool f64(double& v) { return take(v); }
    // A count of UTF-16 units and the units; `nullable` takes 0xFFFFFFFF as none.
    bool wide(std::string& out, bool nullable = false) {
        std::uint32_t n = 0;
        if (!u32(n)) return false;
        out.clear();
        // Tested before the length check, which would refuse this count. The caller sees the same
        // empty string as for a count of zero.
        if (nullable && n == 0xFFFFFFFFU) return true;
        // Dividing the bytes left avoids doubling an unchecked count. With 7 bytes left, 3 units
        // pass and 4 are refused.
        if (n > left() / 2) return false;
        base::text::append_utf16le(out, b_.subspan(pos_, std::size_t{n} * 2));
        pos_ += std::size_t{n} * 2;
        return true;
    }

  private:
    // The next little-endian number; false, with nothing moved, past the end.
    template <class T>
    bool take(T& v) {
        const std::optional<T> got = base::load_le<T>(b_, pos_);
        if (!got) return false;
        v = *got;
        pos_ += sizeof(T);
        return true;
    }
    std::size_t left() const { return b_.size() - pos_; }
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

// Unpacks a number squeezed into 32 bits: bit 1 tells an integer from a double, and bit 0 asks for
// a division by 100. The integer 1234 with both bits set is 1234 * 4 + 3 = 4939 and yields 12.34.
double rk_value(std::uint32_t rk) {
    double v = 0;
    if (rk & 2) {
        // Made signed before the shift, so negative numbers keep their sign: 0xFFFFFFFE is -2, and
        // shifted by two it gives -1.
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The 30 upper bits are the top of a double and the rest of it is zero. 0x3FF00000 becomes
        // 1.0, and 0x3FF00001 becomes 0.01 after the division.
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCU) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100.0 : v;
}

// Holds the package's parts and finds the sheets once, in open. Shared strings and styles are
// parsed again for every sheet read, so a fault in them shows up there and not on opening.
class XlsbBook : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(Parts parts, const std::string& wb_name) {
        auto book = std::make_unique<XlsbBook>();
        book->parts_ = std::move(parts);
        const auto* wb = find_part(book->parts_, wb_name);
        if (!wb) return fail("the workbook part is missing");
        const std::string base = dir_of(wb_name);
        // The relationships of a part sit beside it in _rels: xl/workbook.bin has
        // xl/_rels/workbook.bin.rels. A workbook part at the top of the package has no folder to
        // cut off.
        const std::string file = base.empty() ? wb_name : wb_name.substr(base.size() + 1);
        auto rels = read_rels(book->parts_,
                              (base.empty() ? "" : base + "/") + "_rels/" + file + ".rels", base);
        if (!rels) return fail(rels.error());
        RecordReader reader(*wb);
        Record rec;
        while (true) {
            auto more = reader.next(rec);
            if (!more) return fail("workbook: " + more.error());
            if (!*more) break;
            Body body(rec.body);
            if (rec.type == 153) {  // workbook properties
                std::uint32_t flags = 0;
                // The lowest bit selects the 1904 date system. A record too short for its flags is
                // passed over and the default stays.
                if (body.u32(flags)) book->date1904_ = flags & 1;
            } else if (rec.type == 156) {  // one sheet
                // State and tab number are read just to get past them, so hidden sheets are listed
                // like the others.
                std::uint32_t state = 0, tab = 0;
                std::string rid, name;
                if (!body.u32(state) || !body.u32(tab) || !body.wide(rid, true) || !body.wide(name))
                    return fail("workbook: a sheet record is damaged");
                if (book->names_.size() >= 10000) return fail("too many sheets");
                auto it = rels->find(rid);
                book->names_.push_back(std::move(name));
                // A sheet without a matching relationship keeps its place with an empty target,
                // since names_ and targets_ share one index. The other sheets stay readable, and
                // the missing part is reported when this one is read.
                book->targets_.push_back(it == rels->end() ? std::string() : it->second);
            }
        }
        // The two parts are recognised by the end of their target's name. A workbook may lack
        // either, and the name then stays empty.
        for (const auto& [id, target] : *rels) {
            if (target.ends_with("sharedStrings.bin")) book->shared_name_ = target;
            if (target.ends_with("styles.bin")) book->styles_name_ = target;
        }
        return std::unique_ptr<Workbook>(std::move(book));
    }

    BookFormat format() const override { return BookFormat::Xlsb; }
    const std::vector<std::string>& sheet_names() const override { return names_; }

    // The index must be below the number of sheet names; it is used here without a check.
    Result<void> read_cells(std::size_t index, SheetCells& out) override {
        const auto* sheet = find_part(parts_, targets_[index]);
        if (!sheet) return fail("its part is missing");
        auto strings = shared_strings();
        if (!strings) return fail(strings.error());
        // The strings go to `out` before the first cell, because the index check for shared
        // strings below asks `out` how many there are.
        out.share(std::move(*strings));
        auto styles = style_kinds();
        if (!styles) return fail(styles.error());
        RecordReader reader(*sheet);
        Record rec;
        // Cell records carry a column but no row; they belong to the latest row record, so the
        // value has to outlive one turn of the loop.
        std::uint32_t row = 0;
        while (true) {
            auto more = reader.next(rec);
            if (!more) return fail(more.error());
            if (!*more) break;
            Body body(rec.body);
            if (rec.type == 0) {
                if (!body.u32(row)) return fail("a row record is damaged");
                continue;
            }
            // Types 1 to 11 are the cells handled below; other records in the part, such as column
            // widths, are skipped.
            if (rec.type < 1 || rec.type > 11) continue;
            std::uint32_t col = 0, style = 0;
            if (!body.u32(col) || !body.u32(style)) return fail("a cell record is damaged");
            // The style index has 24 bits and shares its number with flags: 0x01000005 means style
            // 5.
            style &= 0xFFFFFF;
            // An index beyond the list, or a workbook without styles, makes the cell a plain
            // number instead of an error.
            const DateKind kind = style < styles->size() ? (*styles)[style] : DateKind::None;
            Cell cell;
            bool ok = true;
            switch (rec.type) {
                // The `continue` goes on with the next record, so a cell that has a format but no
                // value is not stored.
                case 1:
                    continue;  // blank
                case 2: {
                    std::uint32_t rk = 0;
                    ok = body.u32(rk);
                    // A date format wins over the number's own form. Otherwise the result is an
                    // integer only if it is stored as one without the division: 30 gives the
                    // integer 7, while 31 gives 0.07 as a float.
                    if (kind != DateKind::None)
                        cell = Cell::of_date(rk_value(rk), kind == DateKind::Duration, date1904_);
                    else if (rk & 2 && !(rk & 1))
                        cell = Cell::of_int(static_cast<std::int32_t>(rk) >> 2);
                    else
                        cell = Cell::of_float(rk_value(rk));
                    break;
                }
                // From here on, the second type of each pair is a formula with its stored result.
                // The result stands where the plain value would, and the formula's bytes behind it
                // are left unread.
                case 3:
                case 11:
                    cell = Cell::error();
                    break;
                case 4:
                case 10: {
                    std::uint8_t b = 0;
                    ok = body.u8(b);
                    cell = Cell::of_bool(b != 0);
                    break;
                }
                case 5:
                case 9: {
                    double v = 0;
                    ok = body.f64(v);
                    cell = kind == DateKind::None
                               ? Cell::of_float(v)
                               : Cell::of_date(v, kind == DateKind::Duration, date1904_);
                    break;
                }
                case 6:
                case 8: {
                    std::string s;
                    ok = body.wide(s);
                    cell = Cell::of_text(std::move(s));
                    break;
                }
                case 7: {
                    std::uint32_t i = 0;
                    ok = body.u32(i);
                    if (!ok) break;
                    if (i >= out.shared().size())
                        return fail("shared string " + std::to_string(i) + " does not exist");
                    // Passes the index on instead of a copy of the text, so a string used by many
                    // cells is not copied here.
                    if (auto added = out.add_shared(row, col, i); !added) return added;
                    // Skips the common add below, which would otherwise store the still empty
                    // `cell` at the same place.
                    continue;
                }
                default:
                    continue;
            }
            // One check for all the cases above: a cell built from a failed read holds a default
            // value and must not be added.
            if (!ok) return fail("a cell record is damaged");
            if (auto added = out.add(row, col, std::move(cell)); !added) return added;
        }
        return {};
    }

  private:
    Result<SharedStrings> shared_strings() const {
        SharedStrings out;
        const auto* bytes = shared_name_.empty() ? nullptr : find_part(parts_, shared_name_);
        // No such part means an empty list, not an error. Only a cell that names a shared string
        // then fails.
        if (!bytes) return out;
        RecordReader reader(*bytes);
        Record rec;
        std::string text;
        while (true) {
            auto more = reader.next(rec);
            if (!more) return fail("shared strings: " + more.error());
            if (!*more) break;
            if (rec.type != 19) continue;
            Body body(rec.body);
            std::uint8_t flags = 0;
            // The flags are read to reach the text. Whatever follows the text in the record, such
            // as formatting runs, is ignored.
            if (!body.u8(flags) || !body.wide(text))
                return fail("shared strings: a string is damaged");
            if (out.size() >= kMaxStrings) return fail("too many shared strings");
            // Every string record takes a place, an empty one too, because cells refer to strings
            // by position.
            out.push();
            out.append(text);
        }
        return out;
    }

    // Gives one entry per cell format, in the order of the part, so that a cell's style number can
    // index the list directly.
    Result<std::vector<DateKind>> style_kinds() const {
        std::vector<DateKind> out;
        const auto* bytes = styles_name_.empty() ? nullptr : find_part(parts_, styles_name_);
        if (!bytes) return out;
        std::unordered_map<std::uint32_t, DateKind> custom;
        RecordReader reader(*bytes);
        Record rec;
        // Type 47 also occurs outside the block that 617 opens and 618 closes, for named styles.
        // Counting those would shift every index the cells use.
        bool in_cell_xfs = false;
        while (true) {
            auto more = reader.next(rec);
            if (!more) return fail("styles: " + more.error());
            if (!*more) break;
            Body body(rec.body);
            if (rec.type == 44) {  // number format
                std::uint16_t id = 0;
                std::string code;
                // A damaged number format is dropped without an error, and formats that name its
                // id fall back to the built-in kinds.
                if (body.u16(id) && body.wide(code)) custom[id] = format_code_kind(code);
            } else if (rec.type == 617) {
                in_cell_xfs = true;
            } else if (rec.type == 618) {
                in_cell_xfs = false;
            } else if (rec.type == 47 && in_cell_xfs) {
                std::uint16_t parent = 0, fmt = 0;
                if (!body.u16(parent) || !body.u16(fmt))
                    return fail("styles: a cell format is damaged");
                // The workbook's own formats come before the built-in ones. The lookup happens at
                // once, so it sees just the formats defined earlier in the part.
                auto it = custom.find(fmt);
                out.push_back(it != custom.end() ? it->second : builtin_format_kind(fmt));
            }
        }
        return out;
    }

    Parts parts_;
    std::vector<std::string> names_;
    std::vector<std::string> targets_;
    std::string shared_name_;
    std::string styles_name_;
    bool date1904_ = false;
};

}  // namespace

// Writes a record in the form RecordReader reads. The type has to stay below 0x4000 and the body
// below 2^28 bytes, as the reader takes no more than two and four header bytes.
void append_xlsb_record(std::vector<std::uint8_t>& out, std::uint32_t type,
                        std::span<const std::uint8_t> body) {
    if (type < 0x80) {
        out.push_back(static_cast<std::uint8_t>(type));
    } else {
        out.push_back(static_cast<std::uint8_t>((type & 0x7F) | 0x80));
        out.push_back(static_cast<std::uint8_t>(type >> 7));
    }
    auto n = static_cast<std::uint32_t>(body.size());
    // A do loop, so that an empty body still gets its size byte of 0. A size of 300 leaves as 0xAC
    // 0x02.
    do {
        const auto b = static_cast<std::uint8_t>(n & 0x7F);
        n >>= 7;
        out.push_back(n ? (b | 0x80) : b);
    } while (n);
    out.insert(out.end(), body.begin(), body.end());
}

Result<std::unique_ptr<Workbook>> open_xlsb(Parts parts, const std::string& workbook_part) {
    return XlsbBook::open(std::move(parts), workbook_part);
}

}  // namespace orvella::data::spreadsheet
