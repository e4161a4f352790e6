// A small writer of file geodatabase table, row index and shape bytes, so the
// reader's edge cases can be built byte by byte.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::tests::gdbw {

using Bytes = std::vector<std::uint8_t>;

inline void put_u8(Bytes& b, std::uint8_t v) {
    b.push_back(v);
}
// Copies the value in the host's own byte order, so the bytes come out low byte first on a
// little-endian host. T has to be trivially copyable.
template <class T>
inline void put(Bytes& b, T v) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    b.insert(b.end(), raw, raw + sizeof(T));
}
// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// Zero still writes one byte.
inline void put_varuint(Bytes& b, std::uint64_t v) {
    while (v >= 0x80) {
        b.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    b.push_back(static_cast<std::uint8_t>(v));
}
// The first byte holds six bits of the magnitude, the sign in bit 6 and the "more follows" mark in
// bit 7; later bytes hold seven bits each. For -100 the low six bits are 24 hex, which with sign
// and mark become E4, and the remaining 1 follows as 01.
inline void put_varint(Bytes& b, std::int64_t v) {
    const bool neg = v < 0;
    // Negating as unsigned keeps the lowest 64-bit value defined, where negating the signed one
    // would overflow.
    std::uint64_t m = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::uint8_t first = static_cast<std::uint8_t>(m & 0x3F) | (neg ? 0x40 : 0);
    m >>= 6;
    if (m) first |= 0x80;
    b.push_back(first);
    while (m) {
        std::uint8_t byte = static_cast<std::uint8_t>(m & 0x7F);
        m >>= 7;
        if (m) byte |= 0x80;
        b.push_back(byte);
    }
}
// ASCII text as UTF-16LE units.
inline void put_utf16(Bytes& b, std::string_view ascii) {
    for (char c : ascii) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
}

struct FieldSpec {
    std::string name;
    std::uint8_t type = 0;
    bool nullable = true;
    std::string alias;
};

// What make_table and put_field need to know of a table. With origin 0 and the default xy_scale of
// 1000, one stored unit is a thousandth of a coordinate unit.
struct TableSpec {
    std::uint8_t geometry_type = 0;
    bool utf8 = true;
    bool has_z = false;
    std::vector<FieldSpec> fields;
    std::string crs_wkt;
    double x_origin = 0.0, y_origin = 0.0, xy_scale = 1000.0;
    double z_origin = 0.0, z_scale = 1.0;
    std::uint8_t geometry_flags = 0x07;  // M and Z parameters both written
};

// The descriptor bytes of one field.
inline void put_field(Bytes& b, const TableSpec& t, const FieldSpec& f) {
    // The count is of characters and takes one byte, so names and aliases can have at most 255 of
    // them.
    put_u8(b, static_cast<std::uint8_t>(f.name.size()));
    put_utf16(b, f.name);
    put_u8(b, static_cast<std::uint8_t>(f.alias.size()));
    put_utf16(b, f.alias);
    put_u8(b, f.type);
    const std::uint8_t nullable = f.nullable ? 1 : 0;
    switch (f.type) {
        case 4:  // text: max length, flags, default length 0
            put<std::uint32_t>(b, 255);
            put_u8(b, nullable);
            put_varuint(b, 0);
            break;
        // No nullable flag is written for this type, which matches nullable_count leaving it out
        // of the row bitmap.
        case 6:
            put<std::uint16_t>(b, 0x0204);
            break;
        case 7: {
            put_u8(b, 0);
            put_u8(b, nullable);
            // The length is in bytes, two for each UTF-16 unit, and has to fit a signed 16-bit
            // number, which allows 16,383 characters.
            put<std::int16_t>(b, static_cast<std::int16_t>(t.crs_wkt.size() * 2));
            put_utf16(b, t.crs_wkt);
            put_u8(b, t.geometry_flags);
            put<double>(b, t.x_origin);
            put<double>(b, t.y_origin);
            put<double>(b, t.xy_scale);
            if (t.geometry_flags & 2) {
                put<double>(b, 0.0);
                put<double>(b, 1.0);
            }
            if (t.geometry_flags & 4) {
                put<double>(b, t.z_origin);
                put<double>(b, t.z_scale);
            }
            put<double>(b, 0.001);
            // The same flag bits as above decide these values; if the two places disagreed,
            // everything after them would be read from the wrong position.
            if (t.geometry_flags & 2) put<double>(b, 0.001);
            if (t.geometry_flags & 4) put<double>(b, 0.001);
            for (int i = 0; i < 4; ++i) put<double>(b, 0.0);
            // This depends on has_z, not on geometry_flags, and has to agree with the top flag bit
            // that make_table sets from the same member.
            if (t.has_z)
                for (int i = 0; i < 2; ++i) put<double>(b, 0.0);
            put_u8(b, 0);
            put<std::uint32_t>(b, 1);
            put<double>(b, 10.0);
            break;
        }
        case 8:
        case 10:
        case 11:
        case 12:
            put_u8(b, 0);
            put_u8(b, nullable);
            break;
        default:  // numbers and dates: width, flags, no default
            put_u8(b, 8);
            put_u8(b, nullable);
            put_u8(b, 0);
            break;
    }
}

// A row body: the null bitmap, then the values in field order.
struct RowBody {
    // A set bit marks a null. Bits are numbered over the nullable fields only, in field order, so
    // in a table of OBJECTID, name and SHAPE, name is bit 0.
    Bytes bitmap;
    Bytes values;
    // Rounds up to whole bytes: 2 nullable fields take one byte, 9 take two, and none take no
    // bytes at all.
    explicit RowBody(std::size_t nullable_count) : bitmap((nullable_count + 7) / 8, 0) {}
    // Only sets the bit and adds no value, so the caller goes straight on to the next field. The
    // bit has to lie within the bitmap sized by the constructor.
    RowBody& null(std::uint32_t bit) {
        bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        return *this;
    }
    template <class T>
    RowBody& num(T v) {
        put<T>(values, v);
        return *this;
    }
    RowBody& text(std::string_view s) {
        put_varuint(values, s.size());
        values.insert(values.end(), s.begin(), s.end());
        return *this;
    }
    RowBody& blob(const Bytes& s) {
        put_varuint(values, s.size());
        values.insert(values.end(), s.begin(), s.end());
        return *this;
    }
    // Appends bytes without the length that text and blob put first, for values of fixed width or
    // deliberately odd rows.
    RowBody& raw(const Bytes& s) {
        values.insert(values.end(), s.begin(), s.end());
        return *this;
    }
    Bytes bytes() const {
        Bytes out = bitmap;
        out.insert(out.end(), values.begin(), values.end());
        return out;
    }
};

// Gives the count to pass to RowBody. Fields of type 6 are left out even when they are marked
// nullable, as they have no bit in the bitmap.
inline std::size_t nullable_count(const TableSpec& t) {
    std::size_t n = 0;
    for (const FieldSpec& f : t.fields) n += (f.nullable && f.type != 6) ? 1 : 0;
    return n;
}

struct Table {
    Bytes table;
    std::vector<std::uint64_t> offsets;  // one per row given; 0 for a deleted row
};

// The .gdbtable bytes with the rows (an empty optional is a deleted row).
inline Table make_table(const TableSpec& t, const std::vector<std::optional<Bytes>>& rows) {
    Table out;
    Bytes& b = out.table;
    b.assign(40, 0);
    const std::int64_t section = 40;
    // Bytes 32 to 39 of the header say where the field section starts, which is right after the
    // header.
    std::memcpy(b.data() + 32, &section, 8);
    Bytes fields;
    for (const FieldSpec& f : t.fields) put_field(fields, t, f);
    // The length leaves out its own four bytes; the 10 covers the version word, the flags word and
    // the two-byte field count that follow.
    put<std::uint32_t>(b, static_cast<std::uint32_t>(fields.size() + 10));
    put<std::uint32_t>(b, 4);
    // The geometry type sits in the low byte, with bit 8 for UTF-8 text and bit 31 for Z.
    std::uint32_t flags = t.geometry_type | (t.utf8 ? 0x100u : 0u) | (t.has_z ? 0x80000000u : 0u);
    put<std::uint32_t>(b, flags);
    put<std::uint16_t>(b, static_cast<std::uint16_t>(t.fields.size()));
    b.insert(b.end(), fields.begin(), fields.end());
    for (const auto& row : rows) {
        if (!row) {
            // Offset 0 lies in the header, so it can never be mistaken for a live row.
            out.offsets.push_back(0);
            continue;
        }
        // Taken before the length word is written, because an index entry points at that word and
        // not at the body.
        out.offsets.push_back(b.size());
        put<std::int32_t>(b, static_cast<std::int32_t>(row->size()));
        b.insert(b.end(), row->begin(), row->end());
    }
    return out;
}

// A version 3 index of 4-byte offsets without a block bitmap.
inline Bytes make_index(const std::vector<std::uint64_t>& offsets, std::uint32_t width = 4) {
    Bytes b;
    // Entries are stored in whole blocks of 1024: 5 rows take one block and 4096 take four. The
    // loop below fills the unused entries with 0, the same mark as a deleted row.
    const std::uint32_t blocks = static_cast<std::uint32_t>((offsets.size() + 1023) / 1024);
    put<std::uint32_t>(b, 3);
    put<std::uint32_t>(b, blocks);
    put<std::uint32_t>(b, static_cast<std::uint32_t>(offsets.size()));
    put<std::uint32_t>(b, width);
    for (std::size_t i = 0; i < std::size_t{blocks} * 1024; ++i) {
        const std::uint64_t v = i < offsets.size() ? offsets[i] : 0;
        // Writes the low `width` bytes, lowest first; an offset too large for them would lose its
        // high part.
        for (std::uint32_t k = 0; k < width; ++k)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    put<std::int32_t>(b, 0);
    return b;
}

// ---- shape blobs (origins 0, the table's XY scale) ----

inline Bytes point_shape(std::uint64_t x, std::uint64_t y) {
    Bytes b;
    put_varuint(b, 1);
    // The coordinates are written as given: the caller adds the one that sets a real coordinate
    // apart from 0, the empty point.
    put_varuint(b, x);
    put_varuint(b, y);
    return b;
}

// Each point is written as its difference from the one before, starting from (0, 0): (0, 10), (10,
// 10) becomes 0, 10, 10, 0.
inline void put_points(Bytes& b, const std::vector<std::pair<std::int64_t, std::int64_t>>& pts) {
    std::int64_t px = 0, py = 0;
    for (auto [x, y] : pts) {
        put_varint(b, x - px);
        put_varint(b, y - py);
        px = x;
        py = y;
    }
}

using Part = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A polyline (3) or polygon (5) of parts in scaled integer units; `type`
// may carry flags above its low byte; `curves` is written when given.
inline Bytes parts_shape(std::uint64_t type, const std::vector<Part>& parts,
                         std::optional<std::uint64_t> curves = {}) {
    Bytes b;
    std::size_t n = 0;
    for (const Part& p : parts) n += p.size();
    put_varuint(b, type);
    put_varuint(b, n);
    put_varuint(b, parts.size());
    if (curves) put_varuint(b, *curves);
    for (int i = 0; i < 4; ++i) put_varuint(b, 0);
    // The last part's size is not written, since it is the total less the others. Writing the
    // condition as i + 1 avoids an unsigned wrap when there are no parts.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) put_varuint(b, parts[i].size());
    // The parts are joined first because the differences run on from one part to the next and do
    // not start again at 0.
    Part all;
    for (const Part& p : parts) all.insert(all.end(), p.begin(), p.end());
    put_points(b, all);
    return b;
}

struct PatchPart {
    std::uint8_t type = 0;
    std::vector<std::array<std::int64_t, 3>> points;  // x, y in scaled units, z in Z units
};

// A multipatch (32, or 54 with `z` deciding bit 31).
inline Bytes multipatch_shape(const std::vector<PatchPart>& parts, std::uint64_t type = 32,
                              bool z = true) {
    Bytes b;
    std::size_t n = 0;
    for (const PatchPart& p : parts) n += p.points.size();
    put_varuint(b, type | (type == 54 && z ? 0x80000000u : 0u));
    put_varuint(b, n);
    put_varuint(b, 0);
    put_varuint(b, parts.size());
    for (int i = 0; i < 4; ++i) put_varuint(b, 0);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) put_varuint(b, parts[i].points.size());
    // Unlike the sizes above, the types are written for every part, the last one included.
    for (const PatchPart& p : parts) put_varuint(b, p.type);
    Part xy;
    for (const PatchPart& p : parts)
        for (const auto& q : p.points) xy.push_back({q[0], q[1]});
    put_points(b, xy);
    // The Z values follow all the XY pairs as a run of differences of their own, which also
    // carries on across parts. Only type 54 without Z leaves them out.
    if (type != 54 || z) {
        std::int64_t pz = 0;
        for (const PatchPart& p : parts)
            for (const auto& q : p.points) {
                put_varint(b, q[2] - pz);
                pz = q[2];
            }
    }
    return b;
}

// Writes a table's two files into a folder under its number.
inline void write_table_files(const std::filesystem::path& folder, std::uint64_t number,
                              const Table& t, const Bytes& index) {
    char base[16];
    std::snprintf(base, sizeof base, "a%08llx", static_cast<unsigned long long>(number));
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a test reads it. Opening it empties any earlier file of that name.
    std::ofstream(folder / (std::string(base) + ".gdbtable"), std::ios::binary)
        .write(reinterpret_cast<const char*>(t.table.data()),
               static_cast<std::streamsize>(t.table.size()));
    std::ofstream(folder / (std::string(base) + ".gdbtablx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(index.data()),
               static_cast<std::streamsize>(index.size()));
}

// A catalogue of (name, file format) rows, row n naming table n.
inline Table catalog_table(const std::vector<std::pair<std::string, std::int32_t>>& entries) {
    TableSpec spec;
    // Neither field is nullable, so the rows are built with RowBody(0) and begin directly with the
    // name.
    spec.fields = {{"Name", 4, false}, {"FileFormat", 1, false}};
    std::vector<std::optional<Bytes>> rows;
    for (const auto& [name, format] : entries)
        rows.push_back(RowBody(0).text(name).num<std::int32_t>(format).bytes());
    return make_table(spec, rows);
}

}  // namespace orvella::tests::gdbw
