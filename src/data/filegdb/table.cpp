/*
 * Decodes the bytes of a geodatabase table and its row index into fields, row positions and row
 * values. `read_table_header` must come first: the field order, null bit numbers and text encoding
 * it finds are what `read_row_into` walks each row by. `read_row_index` supplies the row offsets,
 * and `rows_of_their_own` can thin them before rows are read. Header and index problems come back
 * as a `DataError`, a bad row as false or none. Sizes and offsets taken from the bytes are
 * compared with what is left before they are used.
 */
#include "data/filegdb/table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "data/dates.hpp"
#include "data/read/rules.hpp"

namespace orvella::data::filegdb {

namespace {

// The highest count `read_count` accepts, however many bytes are left.
constexpr std::uint64_t kMaxCount = 0x1000000;
constexpr std::size_t kMaxFields = 4096;

// Copies through `memcpy` because values sit at arbitrary offsets, where a direct typed read could
// be misaligned. The caller must have checked that `sizeof(T)` bytes are there.
template <class T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;  // the files are little-endian, as is every machine this builds for
}

// Little-endian integer of a width without a matching type, such as the 5-byte row offsets: 01 02
// 00 00 00 gives 0x0201 = 513. `width` must not exceed 8, or the shift goes past 64 bits.
std::uint64_t load_uint(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

DataError unknown_field() {
    return DataError::unsupported_file_type("a field this reader doesn't know (a raster field?)");
}
DataError bad_table(std::string_view what) {
    return DataError::message("unreadable table (" + std::string(what) + ")");
}
DataError bad_index(std::string_view what) {
    return DataError::message("unreadable row index (" + std::string(what) + ")");
}

// A bounded reader over the field section: every take checks the bytes left.
struct Reader {
    std::span<const std::uint8_t> b;
    std::size_t pos = 0;
    // Stays false after the first failed take, and later takes then fail too. Callers can
    // therefore read several items in a row and test it once at the end.
    bool ok = true;

    std::size_t left() const { return pos < b.size() ? b.size() - pos : 0; }
    const std::uint8_t* take(std::size_t n) {
        // Compares `n` with the bytes left instead of adding it to `pos`, so a huge `n` cannot
        // wrap round.
        if (!ok || left() < n) {
            ok = false;
            return nullptr;
        }
        const std::uint8_t* p = b.data() + pos;
        pos += n;
        return p;
    }
    // A failed read gives 0, which looks like a real value, so `ok` must be tested before the
    // result is relied on. The same goes for `f64`.
    std::uint8_t u8() {
        const auto* p = take(1);
        return p ? *p : 0;
    }
    double f64() {
        const auto* p = take(8);
        return p ? load<double>(p) : 0.0;
    }
    // A UTF-16 text of `units` code units.
    std::string utf16(std::size_t units) {
        const auto* p = take(units * 2);
        std::string out;
        if (p) base::text::append_utf16le(out, std::span<const std::uint8_t>(p, units * 2));
        return out;
    }
};

// NaN and the infinities fail the first test, zero and negative numbers the second.
bool finite_positive(double v) {
    return std::isfinite(v) && v > 0.0;
}

// An unlisted code is no error here: the header still loads with `Unrecognised`, and the raw code
// stays in `type_code`.
GeometryKind kind_of(std::uint8_t code) {
    switch (code) {
        case 0:
            return GeometryKind::None;
        case 1:
            return GeometryKind::Point;
        case 2:
            return GeometryKind::Multipoint;
        case 3:
            return GeometryKind::Polyline;
        case 4:
            return GeometryKind::Polygon;
        case 9:
            return GeometryKind::Multipatch;
        default:
            return GeometryKind::Unrecognised;
    }
}

// The geometry descriptor's parameters after its type code.
bool read_geometry_descriptor(Reader& r, std::uint32_t table_flags, bool& nullable,
                              GeometryFieldInfo& info) {
    r.take(1);
    nullable = (r.u8() & 0x01) != 0;
    const auto* wp = r.take(2);
    if (!wp) return false;
    const std::int16_t w = load<std::int16_t>(wp);
    // Refused before the cast to `size_t`, which would turn a negative length into an enormous
    // one.
    if (w < 0) return false;
    const auto* text = r.take(static_cast<std::size_t>(w));
    if (!text) return false;
    // `w` counts bytes here, not code units as the lengths of field names do.
    base::text::append_utf16le(info.crs_text,
                               std::span<const std::uint8_t>(text, static_cast<std::size_t>(w)));
    const std::uint8_t gflags = r.u8();
    info.x_origin = r.f64();
    info.y_origin = r.f64();
    info.xy_scale = r.f64();
    // Bit 1 announces the M origin and scale, bit 2 the Z origin and scale,
    // in that order (the tolerances follow the same order).
    if (gflags & 0x02) r.take(16);
    if (gflags & 0x04) {
        info.z_origin = r.f64();
        info.z_scale = r.f64();
    }
    r.take(8);
    if (gflags & 0x02) r.take(8);
    if (gflags & 0x04) r.take(8);
    r.take(32);
    // Two high bits of the table's flags, not of this descriptor, each add 16 bytes. They have to
    // be stepped over, or the grid count below would be read from the wrong place.
    if (table_flags & 0x80000000u) r.take(16);
    if (table_flags & 0x40000000u) r.take(16);
    r.take(1);
    const auto* gp = r.take(4);
    if (!gp) return false;
    const std::uint32_t grids = load<std::uint32_t>(gp);
    if (grids > 3) return false;
    r.take(std::size_t{grids} * 8);
    // Covers every take since the text. Numbers read past the end came back as 0.0 and must not be
    // judged before this.
    if (!r.ok) return false;
    if (!std::isfinite(info.x_origin) || !std::isfinite(info.y_origin) ||
        !finite_positive(info.xy_scale))
        return false;
    // Z is checked only when the descriptor carried it; otherwise `info` keeps its initial Z
    // values.
    if ((gflags & 0x04) && (!std::isfinite(info.z_origin) || !finite_positive(info.z_scale)))
        return false;
    return true;
}

// 1899-12-30 is day 0; 1970-01-01 is day 25,569.
std::optional<std::string> date_text(double days, std::string_view pattern) {
    // 25570.5 is 1.5 days after the 1970 epoch, so 129,600,000 ms, which is noon on 1970-01-02.
    const double ms = (days - 25569.0) * 86400000.0;
    // Written as a negated "less than" so that NaN is refused too. The limit is roughly 317,000
    // years either side of 1970, and it keeps absurd values away from the formatter.
    if (!(std::fabs(ms) < 1e16)) return std::nullopt;
    // Whole seconds stored as fractions of a day come back a hair short; the
    // nearest millisecond keeps 23:59:59 from reading as 23:59:58.
    return format_date(std::round(ms), pattern);
}

// The first three groups are stored little-endian and are turned round, the last two are in
// reading order. Bytes 00 to 0F in sequence become {03020100-0504-0706-0809-0A0B0C0D0E0F}. `p`
// must point at 16 readable bytes.
Value guid_value(const std::uint8_t* p) {
    static constexpr std::array<std::size_t, 4> kFirst{3, 2, 1, 0};
    static constexpr std::array<std::size_t, 2> kSecond{5, 4};
    static constexpr std::array<std::size_t, 2> kThird{7, 6};
    static constexpr std::array<std::size_t, 2> kFourth{8, 9};
    static constexpr std::array<std::size_t, 6> kFifth{10, 11, 12, 13, 14, 15};
    const std::span<const std::uint8_t> g(p, 16);
    std::string out;
    // 32 hex digits, 4 hyphens and 2 braces.
    out.reserve(38);
    out += '{';
    out += guid_hex(g, kFirst);
    out += '-';
    out += guid_hex(g, kSecond);
    out += '-';
    out += guid_hex(g, kThird);
    out += '-';
    out += guid_hex(g, kFourth);
    out += '-';
    out += guid_hex(g, kFifth);
    out += '}';
    return Value::text(std::move(out));
}

}  // namespace

// Seven bits per byte, lowest first, with the top bit set while more follow: AC 02 is 44 + (2 <<
// 7) = 300. On failure the cursor stays after the bytes already consumed, so it can't be used to
// try again.
std::optional<std::uint64_t> read_varuint(Cursor& c) {
    std::uint64_t v = 0;
    const std::size_t n = c.bytes.size();
    for (unsigned i = 0; i < 10; ++i) {
        if (c.pos >= n) return std::nullopt;
        const std::uint8_t b = c.bytes[c.pos++];
        // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone. A larger value
        // would overflow or announce an eleventh byte.
        if (i == 9 && b > 1) return std::nullopt;
        v |= std::uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return v;
    }
    return std::nullopt;
}

// The first byte differs from `read_varuint`: bit 6 is the sign and only six bits are magnitude,
// with seven in each later byte. 45 is -5, and C1 01 is -(1 + (1 << 6)) = -65.
std::optional<std::int64_t> read_varint(Cursor& c) {
    const std::size_t n = c.bytes.size();
    if (c.pos >= n) return std::nullopt;
    std::uint8_t b = c.bytes[c.pos++];
    const bool negative = (b & 0x40) != 0;
    std::uint64_t v = b & 0x3F;
    unsigned shift = 6;
    for (unsigned i = 1; (b & 0x80) != 0; ++i) {
        if (i >= 10 || c.pos >= n) return std::nullopt;
        b = c.bytes[c.pos++];
        // The tenth byte is shifted by 62, so only its lowest bit may be set; this is what keeps
        // bit 63 clear for the negation below.
        if (i == 9 && b > 1) return std::nullopt;
        v |= std::uint64_t(b & 0x7F) << shift;
        shift += 7;
    }
    // At most 63 magnitude bits, so the negation cannot overflow.
    const auto s = static_cast<std::int64_t>(v);
    return negative ? -s : s;
}

// A count is believed only if that many items could fit in the bytes after it, so a damaged count
// can't cause a huge allocation. With 20 bytes left and 8 per item, 2 passes and 3 is refused.
std::optional<std::uint64_t> read_count(Cursor& c, std::size_t item_bytes) {
    const auto v = read_varuint(c);
    if (!v) return std::nullopt;
    const std::size_t per = item_bytes == 0 ? 1 : item_bytes;
    // The floor of 1 lets a count of 1 through even when too few bytes remain, so the items
    // themselves still need their own bounds checks.
    const std::uint64_t room = std::max<std::uint64_t>(1, c.left() / per);
    if (*v > kMaxCount || *v > room) return std::nullopt;
    return v;
}

DataResult<TableHeader> read_table_header(std::span<const std::uint8_t> table) {
    if (table.size() < 40) return bad_table("header");
    const std::int64_t section = load<std::int64_t>(table.data() + 32);
    if (section < 0) return bad_table("header");
    const auto start = static_cast<std::uint64_t>(section);
    // Subtracts only after `start` is known to lie inside the table; adding to `start` instead
    // could wrap.
    if (start > table.size() || table.size() - start < 12) return bad_table("field header");
    if (table.size() - start < 14) return bad_table("field count");
    const std::uint8_t* s = table.data() + start;
    const std::uint32_t flags = load<std::uint32_t>(s + 8);
    const std::uint16_t count = load<std::uint16_t>(s + 12);
    if (count > kMaxFields) return bad_table("field count");

    TableHeader h;
    h.type_code = static_cast<std::uint8_t>(flags & 0xFF);
    h.kind = kind_of(h.type_code);
    // Applies to the text inside rows only. The field names and aliases below are read as UTF-16
    // either way.
    h.utf8 = (flags & 0x100) != 0;
    h.fields.reserve(count);
    Reader r{table, static_cast<std::size_t>(start) + 14};
    for (std::uint16_t i = 0; i < count; ++i) {
        FieldDescriptor f;
        f.name = r.utf16(r.u8());
        f.alias = r.utf16(r.u8());
        f.type = r.u8();
        // Tested before the switch because a failed read returns type 0, which must not be taken
        // for a code from the file.
        if (!r.ok) return unknown_field();
        bool nullable = false;
        switch (f.type) {
            case kInt16:
            case kInt32:
            case kFloat32:
            case kFloat64:
            case kDateTime:
            case kInt64:
            case kDateOnly:
            case kTimeOnly:
            case kDateTimeOffset: {
                r.take(1);
                const std::uint8_t fl = r.u8();
                const std::uint8_t d = r.u8();
                nullable = (fl & 0x01) != 0;
                // `d` is present in any case, but the bytes it counts follow only when bit 2 is
                // set. Flags of 5 with `d` = 8 mean a nullable field and 8 bytes to skip.
                if (fl & 0x04) r.take(d);
                break;
            }
            case kString: {
                r.take(4);
                const std::uint8_t fl = r.u8();
                nullable = (fl & 0x01) != 0;
                // The length here is a varuint, which needs a `Cursor`. It starts at the reader's
                // position, and the reader must take the new position back afterwards.
                Cursor c{table, r.pos};
                const auto d = r.ok ? read_varuint(c) : std::nullopt;
                if (!d) return unknown_field();
                r.pos = c.pos;
                if (fl & 0x04) {
                    // Compared as 64 bits before the cast, which could cut the length short where
                    // `size_t` is narrower.
                    if (*d > r.left()) return unknown_field();
                    r.take(static_cast<std::size_t>(*d));
                }
                break;
            }
            case kObjectId:
                // No flags are read for this type, so it gets no bit in the row bitmap.
                r.take(2);
                break;
            case kGeometry: {
                GeometryFieldInfo info;
                if (!read_geometry_descriptor(r, flags, nullable, info)) return unknown_field();
                // The first geometry field supplies the shape; later ones are parsed and kept as
                // fields, but leave this info alone. `shape_field` is the index this field gets
                // when it is pushed below, so it must be taken before the push.
                if (!h.geometry) {
                    h.geometry = std::move(info);
                    h.shape_field = h.fields.size();
                }
                break;
            }
            case kBinary:
            case kGuid:
            case kGlobalId:
            case kXml: {
                r.take(1);
                nullable = (r.u8() & 0x01) != 0;
                break;
            }
            default:
                return unknown_field();  // raster fields and codes beyond 16
        }
        if (!r.ok) return unknown_field();
        // Bits are numbered over the nullable fields only, in field order. If the second and
        // fourth of four fields are nullable, they get bits 0 and 1. `read_row_into` finds its
        // nulls by these numbers, so a miscount here would shift every value after it.
        if (nullable) f.null_bit = h.nullable_count++;
        h.fields.push_back(std::move(f));
    }
    return h;
}

// The layout is a 16-byte header, then blocks of 1024 offsets of `width` bytes each, then a
// trailer that depends on the version. An entry's place gives the row number, so blocks left out
// of the file must still be counted.
DataResult<std::vector<RowEntry>> read_row_index(std::span<const std::uint8_t> index) {
    if (index.size() < 12) return bad_index("header");
    const std::uint32_t version = load<std::uint32_t>(index.data());
    const std::int32_t blocks_signed = load<std::int32_t>(index.data() + 4);
    if (blocks_signed < 0) return bad_index("header");
    if (index.size() < 16) return bad_index("offset size");
    const std::uint32_t width = load<std::uint32_t>(index.data() + 12);
    if (width < 4 || width > 6) return bad_index("offset size");
    const auto blocks = static_cast<std::uint64_t>(blocks_signed);
    const std::uint64_t area = blocks * 1024 * width;  // below 2^44: no overflow
    if (index.size() - 16 < area) return bad_index("block count");
    if (version != 3 && version != 4)
        return DataError::unsupported_file_type("row index version " + std::to_string(version));

    const std::size_t trailer = static_cast<std::size_t>(16 + area);
    std::uint64_t rows = 0;
    std::span<const std::uint8_t> bitmap;
    std::uint64_t bitmap_words = 0;
    if (version == 3) {
        const std::int32_t r = load<std::int32_t>(index.data() + 8);
        if (r < 0) return bad_index("row count");
        rows = static_cast<std::uint64_t>(r);
        // Version 3 may end without a usable trailer, or with a word count of zero or less; the
        // blocks are then taken as consecutive. Otherwise 16 bytes come before the bitmap words.
        if (index.size() - trailer >= 4) {
            const std::int32_t words = load<std::int32_t>(index.data() + trailer);
            if (words > 0) {
                const std::uint64_t need = 4 + 12 + std::uint64_t(words) * 4;
                if (index.size() - trailer < need) return bad_index("bitmap");
                bitmap_words = static_cast<std::uint64_t>(words);
                bitmap = index.subspan(trailer + 16, static_cast<std::size_t>(bitmap_words * 4));
            }
        }
    } else {
        if (index.size() - trailer < 8) return bad_index("row count");
        const std::int64_t r = load<std::int64_t>(index.data() + trailer);
        if (r < 0) return bad_index("row count");
        rows = static_cast<std::uint64_t>(r);
        if (index.size() - trailer < 12) return bad_index("trailer");
        // A nonzero word here means some blocks are absent, and reading on as if they were
        // consecutive would give rows the wrong numbers.
        if (load<std::uint32_t>(index.data() + trailer + 8) != 0)
            return DataError::unsupported_file_type("a row index with missing blocks");
    }

    // How many blocks of row numbers to visit, absent ones included, rounded up: 2500 rows need
    // (2500 + 1023) / 1024 = 3. A bitmap limits this to 32 blocks per word, its absence to the
    // blocks stored.
    std::uint64_t logical = 0;
    if (!bitmap.empty()) {
        logical = std::min<std::uint64_t>(32 * bitmap_words, (rows + 1023) / 1024);
    } else {
        logical = (std::min<std::uint64_t>(blocks * 1024, rows) + 1023) / 1024;
    }
    std::vector<RowEntry> out;
    // Limited by the stored blocks, so a false row count in the file can't reserve more than the
    // index itself can hold.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(rows, blocks * 1024)));
    const std::uint8_t* offsets = index.data() + 16;
    // `k` counts blocks of row numbers, `stored` the blocks present in the file. With bitmap bits
    // 1, 0, 1, block `k` = 2 is read from stored block 1, and its first row is number 2049.
    std::uint64_t stored = 0;
    for (std::uint64_t k = 0; k < logical; ++k) {
        if (!bitmap.empty()) {
            const std::uint64_t byte = k / 8;
            // Skips without advancing `stored`: an absent block uses up 1024 row numbers but no
            // bytes.
            if (byte >= bitmap.size() || !((bitmap[byte] >> (k % 8)) & 1)) continue;
        }
        if (stored >= blocks) break;
        const std::uint64_t base_row = k * 1024;
        for (std::uint64_t p = 0; p < 1024 && base_row + p < rows; ++p) {
            const std::uint64_t at = (stored * 1024 + p) * width;
            if (at + width > area) break;
            const std::uint64_t off = load_uint(offsets + at, width);
            // Offset 0 marks a number without a row. It is left out, and the numbers after it do
            // not move up. Row numbers start at 1.
            if (off != 0) out.push_back(RowEntry{base_row + p + 1, off});
        }
        ++stored;
    }
    return out;
}

// Drops rows whose bytes begin inside a row already kept, and counts them in `shared`. The rest
// keep the order they came in, not file order.
std::vector<RowEntry> rows_of_their_own(std::span<const std::uint8_t> table,
                                        std::vector<RowEntry> rows, std::uint64_t& shared) {
    shared = 0;
    // Each row's byte range, visited in file order.
    struct Span {
        std::uint64_t start, end;
        std::size_t at;
    };
    std::vector<Span> spans;
    spans.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint64_t o = rows[i].offset;
        // A row that doesn't fit the table gets no span and so is never dropped here;
        // `read_row_into` makes the same test and refuses it.
        if (o > table.size() || table.size() - o < 4) continue;
        const std::int32_t len = load<std::int32_t>(table.data() + o);
        if (len < 0 || table.size() - o - 4 < static_cast<std::uint64_t>(len)) continue;
        spans.push_back(Span{o, o + 4 + static_cast<std::uint64_t>(len), i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        // For equal offsets the earlier entry sorts first and is the one kept. A plain sort is not
        // stable, so the tie has to be settled here.
        return a.start != b.start ? a.start < b.start : a.at < b.at;
    });
    std::vector<bool> drop(rows.size(), false);
    std::uint64_t reached = 0;
    for (const Span& sp : spans) {
        // A dropped row does not extend `reached`. For ranges 100-150, 120-200 and 150-180 the
        // second is dropped and the third is kept, since it starts where the first ended.
        if (sp.start < reached) {
            drop[sp.at] = true;
            ++shared;
        } else {
            reached = sp.end;
        }
    }
    if (shared == 0) return rows;
    std::vector<RowEntry> out;
    out.reserve(rows.size() - shared);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!drop[i]) out.push_back(rows[i]);
    return out;
}

// A row is a 4-byte length, the null bitmap, then the values in field order without any markers
// between them. Each field adds exactly one entry to `values`, so indexes match `h.fields`. On
// false, `out` may be partly filled and must not be used.
bool read_row_into(const TableHeader& h, std::span<const std::uint8_t> table, std::uint64_t offset,
                   Row& out) {
    out.values.clear();
    out.shape.reset();
    if (offset > table.size() || table.size() - offset < 4) return false;
    const std::int32_t len = load<std::int32_t>(table.data() + offset);
    if (len < 0 || table.size() - offset - 4 < static_cast<std::uint64_t>(len)) return false;
    const std::size_t start = static_cast<std::size_t>(offset) + 4;
    const std::size_t end = start + static_cast<std::size_t>(len);
    // One bit per nullable field, rounded up to whole bytes: 9 fields take 2.
    const std::size_t bitmap_len = (h.nullable_count + 7) / 8;
    if (bitmap_len > static_cast<std::size_t>(len)) return false;
    const std::uint8_t* bitmap = table.data() + start;
    std::size_t pos = start + bitmap_len;
    const std::uint8_t* b = table.data();
    // `pos` never passes `end`, because each advance is checked first; the unsigned subtraction
    // relies on that.
    const auto fits = [&](std::size_t n) { return end - pos >= n; };
    // A varuint length inside the row, then that many bytes.
    const auto length_prefixed = [&](std::size_t& at, std::size_t& n) {
        // The cursor sees the table only up to the end of this row, so a broken length can't run
        // on into the next one.
        Cursor c{table.first(end), pos};
        const auto v = read_varuint(c);
        if (!v || *v > end - c.pos) return false;
        at = c.pos;
        n = static_cast<std::size_t>(*v);
        pos = c.pos + n;
        return true;
    };

    out.values.reserve(h.fields.size());
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        const FieldDescriptor& f = h.fields[i];
        // A set bit means null, and such a field has no bytes in the row, so `pos` stays put. Bit
        // 10 is bit 2 of byte 1.
        if (f.null_bit && ((bitmap[*f.null_bit / 8] >> (*f.null_bit % 8)) & 1)) {
            out.values.emplace_back();
            continue;
        }
        switch (f.type) {
            case kInt16:
                if (!fits(2)) return false;
                out.values.push_back(Value::integer(load<std::int16_t>(b + pos)));
                pos += 2;
                break;
            case kInt32:
                if (!fits(4)) return false;
                out.values.push_back(Value::integer(load<std::int32_t>(b + pos)));
                pos += 4;
                break;
            case kInt64:
                if (!fits(8)) return false;
                out.values.push_back(Value::integer(load<std::int64_t>(b + pos)));
                pos += 8;
                break;
            case kFloat32: {
                if (!fits(4)) return false;
                const double v = load<float>(b + pos);
                // NaN and infinity become an empty value; the row is still read.
                out.values.push_back(std::isfinite(v) ? Value::real(v) : Value());
                pos += 4;
                break;
            }
            case kFloat64: {
                if (!fits(8)) return false;
                const double v = load<double>(b + pos);
                out.values.push_back(std::isfinite(v) ? Value::real(v) : Value());
                pos += 8;
                break;
            }
            case kString:
            case kXml: {
                std::size_t at = 0, n = 0;
                if (!length_prefixed(at, n)) return false;
                std::string text;
                if (h.utf8) {
                    text = base::text::decode_lossy(
                        std::string_view(reinterpret_cast<const char*>(b + at), n));
                } else {
                    // An odd last byte is half a code unit and is left out, so 7 bytes are decoded
                    // as 6. `pos` has already moved past all 7.
                    base::text::append_utf16le(text, table.subspan(at, n & ~std::size_t{1}));
                }
                out.values.push_back(Value::text(std::move(text)));
                break;
            }
            case kDateTime:
            case kDateOnly:
            case kTimeOnly: {
                if (!fits(8)) return false;
                const double days = load<double>(b + pos);
                pos += 8;
                const std::string_view pattern = f.type == kDateTime   ? "YYYY-MM-DDTHH:mm:ss"
                                                 : f.type == kDateOnly ? "YYYY-MM-DD"
                                                                       : "HH:mm:ss";
                auto text = date_text(days, pattern);
                // A date out of range empties this field only and does not fail the row.
                out.values.push_back(text ? Value::text(std::move(*text)) : Value());
                break;
            }
            case kDateTimeOffset: {
                if (!fits(10)) return false;
                const double days = load<double>(b + pos);
                // The offset from UTC in minutes, after the 8-byte day number. It is appended to
                // the stored clock time, which is not shifted by it.
                const std::int16_t minutes = load<std::int16_t>(b + pos + 8);
                pos += 10;
                auto text = date_text(days, "YYYY-MM-DDTHH:mm:ss");
                if (!text) {
                    out.values.emplace_back();
                    break;
                }
                // Widened to `int` first, because -32768 has no positive counterpart in 16 bits.
                const int magnitude = std::abs(static_cast<int>(minutes));
                // Just large enough for the extreme: -32768 minutes gives "-546:08", 7 characters
                // and the terminator. An ordinary -330 gives "-05:30".
                char suffix[8];
                std::snprintf(suffix, sizeof suffix, "%c%02d:%02d", minutes >= 0 ? '+' : '-',
                              magnitude / 60, magnitude % 60);
                *text += suffix;
                out.values.push_back(Value::text(std::move(*text)));
                break;
            }
            case kObjectId:
                // Takes no bytes from the row. The number comes from the row's place in the index,
                // so the entry stays empty.
                out.values.emplace_back();
                break;
            case kGeometry: {
                std::size_t at = 0, n = 0;
                if (!length_prefixed(at, n)) return false;
                // Only the position and length within `table` are noted, so the slice has meaning
                // only together with the same bytes. It stays unset when the shape is null, and
                // other geometry fields are merely stepped over.
                if (h.shape_field && *h.shape_field == i) out.shape = ShapeSlice{at, n};
                out.values.emplace_back();
                break;
            }
            case kBinary: {
                // Bytes travel as Base64 text, the one form a field keeps them in.
                std::size_t at = 0, n = 0;
                if (!length_prefixed(at, n)) return false;
                out.values.push_back(Value::text(base::base64_encode(table.subspan(at, n))));
                break;
            }
            case kGuid:
            case kGlobalId:
                if (!fits(16)) return false;
                out.values.push_back(guid_value(b + pos));
                pos += 16;
                break;
            default:
                return false;  // the header refuses every other code
        }
    }
    return true;
}

// Returns a fresh row, or none in place of the partly filled one. For many rows, `read_row_into`
// with one `Row` can reuse its storage.
std::optional<Row> read_row(const TableHeader& header, std::span<const std::uint8_t> table,
                            std::uint64_t offset) {
    Row row;
    if (!read_row_into(header, table, offset, row)) return std::nullopt;
    return row;
}

}  // namespace orvella::data::filegdb
