// Shapefile sets written byte by byte for the tests: .shp and .shx from record
// contents, .dbf from columns and rows, so that a test can hold exactly the
// header, record and row it needs (a damaged one included).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::tests::shp_sets {

using Bytes = std::vector<std::uint8_t>;

inline void put_le32(Bytes& b, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
inline void put_be32(Bytes& b, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
inline void put_f64(Bytes& b, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// ---- record contents ----

inline Bytes null_shape() {
    Bytes b;
    put_le32(b, 0);
    return b;
}
inline Bytes point(double x, double y) {
    Bytes b;
    put_le32(b, 1);
    put_f64(b, x);
    put_f64(b, y);
    return b;
}
inline Bytes multipoint(const std::vector<std::pair<double, double>>& pts) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto [x, y] = pts[i];
        if (i == 0 || x < x0) x0 = x;
        if (i == 0 || y < y0) y0 = y;
        if (i == 0 || x > x1) x1 = x;
        if (i == 0 || y > y1) y1 = y;
    }
    Bytes b;
    put_le32(b, 8);
    for (double v : {x0, y0, x1, y1}) put_f64(b, v);
    put_le32(b, static_cast<std::int32_t>(pts.size()));
    for (const auto& [x, y] : pts) {
        put_f64(b, x);
        put_f64(b, y);
    }
    return b;
}
// A polyline, polygon or multipatch-like record of the given parts, x and y
// only, under the stored box `box` (min x, min y, max x, max y), which is not
// checked against the points.
inline Bytes parts_record(std::int32_t type, const std::vector<std::vector<geom::Coord>>& parts,
                          const std::array<double, 4>& box = {0, 0, 0, 0}) {
    Bytes b;
    put_le32(b, type);
    for (double v : box) put_f64(b, v);
    std::size_t points = 0;
    for (const auto& p : parts) points += p.size();
    put_le32(b, static_cast<std::int32_t>(parts.size()));
    put_le32(b, static_cast<std::int32_t>(points));
    std::size_t start = 0;
    for (const auto& p : parts) {
        put_le32(b, static_cast<std::int32_t>(start));
        start += p.size();
    }
    for (const auto& p : parts) {
        for (const geom::Coord& c : p) {
            put_f64(b, c.x);
            put_f64(b, c.y);
        }
    }
    return b;
}

// ---- .shp and .shx ----

struct Header {
    std::int32_t shape_type = 1;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

inline Bytes header_bytes(const Header& h, std::size_t total_bytes) {
    Bytes b;
    put_be32(b, 9994);
    for (int i = 0; i < 5; ++i) put_be32(b, 0);
    put_be32(b, static_cast<std::int32_t>(total_bytes / 2));
    put_le32(b, 1000);
    put_le32(b, h.shape_type);
    for (double v : {h.min_x, h.min_y, h.max_x, h.max_y, 0.0, 0.0, 0.0, 0.0}) put_f64(b, v);
    return b;
}

struct ShpFiles {
    Bytes shp;
    Bytes shx;
};

inline ShpFiles shp_files(const Header& h, const std::vector<Bytes>& contents) {
    std::size_t total = 100;
    for (const Bytes& c : contents) total += 8 + c.size();
    ShpFiles out;
    out.shp = header_bytes(h, total);
    out.shx = header_bytes(h, 100 + 8 * contents.size());
    std::int32_t number = 1;
    for (const Bytes& c : contents) {
        put_be32(out.shx, static_cast<std::int32_t>(out.shp.size() / 2));
        put_be32(out.shx, static_cast<std::int32_t>(c.size() / 2));
        put_be32(out.shp, number++);
        put_be32(out.shp, static_cast<std::int32_t>(c.size() / 2));
        out.shp.insert(out.shp.end(), c.begin(), c.end());
    }
    return out;
}

// ---- .dbf ----

struct Column {
    std::string name;
    char letter = 'C';
    std::uint8_t width = 10;
    std::uint8_t decimals = 0;
};

// A row: one text per column (padded with blanks, cut at the width) and
// whether it is marked deleted.
struct Row {
    std::vector<std::string> cells;
    bool deleted = false;
};

// How a table's header departs from an honest one, for damaged tables.
struct DbfHeaderForm {
    bool terminator = true;                // 0x0D after the descriptors
    int header_length = -1;                // the honest one when negative
    int record_length = -1;                // the honest one when negative
    std::optional<std::uint32_t> records;  // the row count when none
    bool end_mark = true;                  // 0x1A after the rows
};

// Names take bytes 0-10 of their descriptor, cut there.
inline Bytes dbf_bytes(const std::vector<Column>& columns, const std::vector<Row>& rows,
                       std::uint8_t language = 0, const DbfHeaderForm& form = {}) {
    std::size_t record = 1;
    for (const Column& c : columns) record += c.width;
    std::size_t header = 32 + 32 * columns.size() + 1;
    if (form.record_length >= 0) record = static_cast<std::size_t>(form.record_length);
    if (form.header_length >= 0) header = static_cast<std::size_t>(form.header_length);
    Bytes b = {3, 124, 1, 1};
    put_le32(b, static_cast<std::int32_t>(
                    form.records.value_or(static_cast<std::uint32_t>(rows.size()))));
    b.push_back(static_cast<std::uint8_t>(header));
    b.push_back(static_cast<std::uint8_t>(header >> 8));
    b.push_back(static_cast<std::uint8_t>(record));
    b.push_back(static_cast<std::uint8_t>(record >> 8));
    b.resize(32, 0);
    b[29] = language;
    for (const Column& c : columns) {
        Bytes d(32, 0);
        std::memcpy(d.data(), c.name.data(), std::min<std::size_t>(c.name.size(), 11));
        d[11] = static_cast<std::uint8_t>(c.letter);
        d[16] = c.width;
        d[17] = c.decimals;
        b.insert(b.end(), d.begin(), d.end());
    }
    if (form.terminator) b.push_back(0x0D);
    for (const Row& r : rows) {
        b.push_back(r.deleted ? '*' : ' ');
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string cell = i < r.cells.size() ? r.cells[i] : std::string();
            cell.resize(columns[i].width, ' ');
            b.insert(b.end(), cell.begin(), cell.end());
        }
    }
    if (form.end_mark) b.push_back(0x1A);
    return b;
}

// ---- files ----

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Writes stem.shp, stem.shx and stem.dbf into `dir`; the .shp path.
inline std::filesystem::path write_set(const std::filesystem::path& dir, const std::string& stem,
                                       const ShpFiles& shp, const Bytes& dbf) {
    write_bytes(dir / (stem + ".shp"), shp.shp);
    write_bytes(dir / (stem + ".shx"), shp.shx);
    write_bytes(dir / (stem + ".dbf"), dbf);
    return dir / (stem + ".shp");
}

}  // namespace orvella::tests::shp_sets
