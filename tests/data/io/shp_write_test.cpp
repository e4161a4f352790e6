// The shapefile writer: column names and decimals, the dBase header and
// cells, the shapes each layer kind writes (and leaves out), the .shp/.shx
// layout, the .prj and .cpg; then whole sets read back by GDAL (ogrinfo,
// ogr2ogr) and by the npm shapefile package.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/prj.hpp"
#include "data/crs/wkt.hpp"
#include "data/io/vector_io.hpp"
#include "data/shp/write.hpp"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace shp_write_test {

namespace od = orvella::data;
namespace shp = orvella::data::shp;
namespace geom = orvella::geom;
using geom::Coord;
using orvella::tests::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A coordinate pair holding either value is dropped by the writer, and a Double column holding
// only such values is given the same decimals as an empty one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Handed to the node script as an argument. The npm checks run only if this directory holds an
// entry named shapefile.
constexpr const char* kModules = "/opt/orvella-node/node_modules";

// ---- reading back what the writer made (the byte layout, independently) ----

std::uint32_t be32(const Bytes& b, std::size_t at) {
    // Most significant byte first: 00 00 27 0A gives 9994. The casts come before the shifts
    // because a byte would otherwise be promoted to a signed int, and a value of 0x80 or more
    // shifted by 24 would reach the sign bit. Indexing is unchecked, so the caller must leave four
    // bytes from the offset on.
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// Copied bytewise because doubles in these files are not aligned to eight bytes. The bytes are
// taken in host order, so this reader expects a little-endian machine.
double f64(const Bytes& b, std::size_t at) {
    double d;
    std::memcpy(&d, b.data() + at, 8);
    return d;
}

// The defaulted comparison lets a test compare a whole column list in one go, so name, type, width
// and decimals must all agree.
struct DbfColumn {
    std::string name;
    char type = 0;
    int width = 0, decimals = 0;
    bool operator==(const DbfColumn&) const = default;
};
struct DbfTable {
    int version = 0, yy = 0, mm = 0, dd = 0, language_driver = 0;
    std::uint32_t count = 0;
    int header_len = 0, record_len = 0;
    std::vector<DbfColumn> cols;
    std::vector<std::vector<std::string>> rows;  // raw cells, padding kept
};

// Walks the table by offsets of its own rather than with the writer's code, so an error in the
// layout cannot cancel itself out. The checks inside are not fatal: a mismatch is recorded and
// reading goes on.
DbfTable parse_dbf(const Bytes& b) {
    DbfTable t;
    t.version = b.at(0);
    t.yy = b[1];
    t.mm = b[2];
    t.dd = b[3];
    t.count = le32(b, 4);
    // Two bytes, low byte first, which caps both the header and the record length at 65535.
    // TableLimitsAreCodecErrors runs into each of these caps.
    t.header_len = b[8] | b[9] << 8;
    t.record_len = b[10] | b[11] << 8;
    t.language_driver = b[29];
    std::size_t at = 32;
    // Column descriptors take 32 bytes each, from offset 32 up to the 0x0D terminator. The checked
    // access throws if the terminator is absent instead of running off the end.
    while (b.at(at) != 0x0D) {
        DbfColumn c;
        // The name slot is 11 bytes, padded with zeros. The bounded length keeps the read inside
        // the slot even if no zero is found.
        c.name.assign(reinterpret_cast<const char*>(&b[at]),
                      strnlen(reinterpret_cast<const char*>(&b[at]), 11));
        c.type = char(b[at + 11]);
        c.width = b[at + 16];
        c.decimals = b[at + 17];
        t.cols.push_back(c);
        at += 32;
    }
    // The offset now stands on the terminator, which belongs to the header, hence the one added.
    // With six columns it is 32 + 6 * 32 = 224, and the header length must be 225.
    EXPECT_EQ(at + 1, std::size_t(t.header_len));
    at = std::size_t(t.header_len);
    for (std::uint32_t r = 0; r < t.count; ++r) {
        // Each record opens with a deletion flag, and a space marks the row as live. The cells
        // therefore start one byte further on.
        EXPECT_EQ(b.at(at), ' ');
        std::size_t cell = at + 1;
        std::vector<std::string> row;
        for (const DbfColumn& c : t.cols) {
            row.emplace_back(reinterpret_cast<const char*>(&b.at(cell)), std::size_t(c.width));
            cell += std::size_t(c.width);
        }
        t.rows.push_back(std::move(row));
        // Steps by the length the header declares, not by the widths just read, so that figure is
        // what the end marker and the file size below are tested against.
        at += std::size_t(t.record_len);
    }
    // The end marker must follow the last record directly and be the last byte of the file.
    EXPECT_EQ(b.at(at), 0x1A);
    EXPECT_EQ(at + 1, b.size());
    return t;
}

// The starts hold the index of each part's first point and stay empty for points and multipoints.
// Starts {0, 3} with five points mean one part of three points and one of two.
struct ShpRecord {
    int type = 0;
    std::vector<std::uint32_t> starts;
    std::vector<Coord> points;
};
struct ShpFile {
    int type = 0;
    geom::Extent box;
    std::vector<ShpRecord> records;
};

// Four doubles in a row: the lowest x and y, then the highest x and y. File headers and record
// boxes share this order.
geom::Extent box_at(const Bytes& b, std::size_t at) {
    return {f64(b, at), f64(b, at + 8), f64(b, at + 16), f64(b, at + 24)};
}

// Checks the .shp against its .shx while reading it: lengths, offsets,
// record numbers and the boxes of records and file.
ShpFile parse_shp(const Bytes& shp, const Bytes& shx) {
    ShpFile f;
    // The file code and the lengths are big-endian, while the version, the shape type and the
    // coordinates are little-endian.
    EXPECT_EQ(be32(shp, 0), 9994u);
    // Lengths in these headers count 16-bit words, so they are doubled before being compared with
    // byte sizes.
    EXPECT_EQ(be32(shp, 24) * 2, shp.size());
    EXPECT_EQ(le32(shp, 28), 1000u);
    f.type = int(le32(shp, 32));
    f.box = box_at(shp, 36);
    // Copies the .shp length over the one in the index header and compares all 100 bytes, so type,
    // version and box must be identical in both files.
    EXPECT_EQ(Bytes(shp.begin(), shp.begin() + 100), [&] {
        Bytes h(shx.begin(), shx.begin() + 100);
        for (int i = 0; i < 4; ++i) h[24 + i] = shp[24 + i];  // only the lengths differ
        return h;
    }());
    EXPECT_EQ(be32(shx, 24) * 2, shx.size());
    geom::Extent all;
    std::size_t at = 100;
    for (std::uint32_t n = 1; at < shp.size(); ++n) {
        // Index entries are 8 bytes each after a 100-byte header, and record numbers start at 1:
        // record 3 has its entry at byte 116.
        const std::size_t entry = 100 + 8 * (n - 1);
        // Offsets count 16-bit words too, so the first record, at byte 100, is indexed as 50.
        EXPECT_EQ(be32(shx, entry) * 2, at) << n;
        const std::uint32_t words = be32(shp, at + 4);
        EXPECT_EQ(be32(shx, entry + 4), words) << n;
        EXPECT_EQ(be32(shp, at), n);
        // The content starts after the 8-byte record header of number and length. The offsets
        // below are relative to this point.
        const std::size_t c = at + 8;
        ShpRecord r;
        r.type = int(le32(shp, c));
        EXPECT_EQ(r.type, f.type);
        if (r.type == 1) {
            r.points.push_back({f64(shp, c + 4), f64(shp, c + 12)});
            // Four bytes of type and two doubles make 20 bytes, which is 10 words.
            EXPECT_EQ(words, 10u);
        } else {
            const geom::Extent box = box_at(shp, c + 4);
            // A multipoint stores its point count straight after the box. Lines and polygons store
            // a part count, a point count and the part starts first, so with two parts the points
            // begin 52 bytes into the content instead of 40.
            const bool multipoint = r.type == 8;
            const std::uint32_t parts = multipoint ? 0 : le32(shp, c + 36);
            const std::uint32_t points = le32(shp, multipoint ? c + 36 : c + 40);
            const std::size_t first = multipoint ? c + 40 : c + 44 + 4 * parts;
            for (std::uint32_t p = 0; p < parts; ++p) r.starts.push_back(le32(shp, c + 44 + 4 * p));
            for (std::uint32_t i = 0; i < points; ++i)
                r.points.push_back({f64(shp, first + 16 * i), f64(shp, first + 16 * i + 8)});
            // The stored length leaves out the record header, so it is measured from the start of
            // the content. Two parts with five points give 52 + 80 = 132 bytes, or 66 words.
            EXPECT_EQ(std::size_t(words) * 2, first + 16 * points - c);
            geom::Extent want;
            for (const Coord& p : r.points) want.include(p);
            // The box must fit the written points exactly, without tolerance, so a coordinate
            // dropped by the writer may not widen it.
            EXPECT_EQ(box, want) << n;
        }
        for (const Coord& p : r.points) all.include(p);
        f.records.push_back(std::move(r));
        // Moves on by the stored length, so a wrong one puts the next record's number and index
        // entry out of step.
        at = c + std::size_t(words) * 2;
    }
    EXPECT_EQ(at, shp.size());
    EXPECT_EQ(shx.size(), 100 + 8 * f.records.size());
    // The file box must be the union of the record points, again compared exactly.
    EXPECT_EQ(f.box, all);
    return f;
}

// The reference points into the result, so the result must outlive it. A missing file is recorded
// as a failure and an empty buffer is returned in its place.
const Bytes& piece(const shp::ShpWriteResult& r, std::string_view ext) {
    for (const auto& f : r.files)
        if (f.ext == ext) return f.bytes;
    // Allocated once and not freed, so the reference stays valid until the process ends.
    static const Bytes* none = new Bytes;
    ADD_FAILURE() << "no ." << ext;
    return *none;
}

// A failed write is reported with its error text, but the test carries on with an empty result, so
// each later look-up of a file reports a failure as well.
shp::ShpWriteResult write_ok(const od::Dataset& d, const od::Crs& crs = od::Crs::lonlat()) {
    auto r = shp::write_dataset(d, crs);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_text());
    return r ? std::move(*r) : shp::ShpWriteResult{};
}

od::Field field(const char* name, od::FieldType ty) {
    return {name, ty, std::nullopt};
}

// ---- naming and decimals ----

TEST(ShpWrite, ColumnNames) {
    struct Case {
        std::vector<std::string> fields;
        std::vector<std::string> names;
    };
    // Names are trimmed, cut to ten bytes and compared without regard to case; a clash gets the
    // first free suffix, shortening the base if needed. "Id" meets "id", then "ID_1", and ends as
    // "Id_2". Blank names become FIELD. In the last row "A" clashes with "a", and "A_1" is taken
    // by "a_1", so it becomes "A_2". The third accented name needs an eight-byte base, which would
    // split the letter, so seven bytes are kept.
    const std::vector<Case> cases = {
        {{"Population", "population"}, {"Population", "populati_1"}},
        {{"abcdefghijkl", " id ", "ID", "Id"}, {"abcdefghij", "id", "ID_1", "Id_2"}},
        {{"   ", "", "field"}, {"FIELD", "FIELD_1", "field_2"}},
        // A two-byte letter is kept whole or left out whole.
        {{"abcdefghi\xC3\xA9", "abcdefg\xC3\xA9xy", "abcdefg\xC3\xA9x"},
         {"abcdefghi", "abcdefg\xC3\xA9x", "abcdefg_1"}},
        {{"a_1", "a", "A"}, {"a_1", "a", "A_2"}},
    };
    for (const Case& c : cases) {
        std::vector<od::Field> fields;
        for (const auto& n : c.fields) fields.push_back({n, od::FieldType::Text, std::nullopt});
        EXPECT_EQ(shp::column_names(fields), c.names) << c.fields[0];
    }
    // Ten-byte names that collide take suffixes up to two digits on an
    // ever shorter base.
    std::vector<od::Field> many(12, field("abcdefghij", od::FieldType::Text));
    // The first name keeps its ten bytes. The eleventh takes the suffix _10, which is three bytes
    // long and leaves seven for the base.
    const auto names = shp::column_names(many);
    EXPECT_EQ(names[1], "abcdefgh_1");
    EXPECT_EQ(names[9], "abcdefgh_9");
    EXPECT_EQ(names[10], "abcdefg_10");
    for (const auto& n : names) EXPECT_LE(n.size(), 10u);
}

TEST(ShpWrite, DoubleDecimals) {
    struct Case {
        std::vector<od::Value> values;
        int decimals;
    };
    using V = od::Value;
    // The results follow from a 24-byte cell: 24 less one byte for a sign, one for the point and
    // the digits before the point, held between 0 and 15. For 1e20 that is 24 - 2 - 21 = 1, and
    // for 1e13 it is 24 - 2 - 14 = 8. The widest value decides for the column, and values that
    // give no finite number are passed over.
    const std::vector<Case> cases = {
        {{V::real(123456.7)}, 15},
        {{V::real(1e20), V::real(-3)}, 1},
        {{V::real(-1e20)}, 1},
        {{V::real(0.5)}, 15},
        {{}, 15},
        {{V::null(), V::text("x"), V::real(kNaN), V::real(kInf)}, 15},
        {{V::text(" 12345678901 ")}, 11},
        {{V::integer(1000000000000000)}, 6},  // 16 digits
        {{V::integer(999999999999999)}, 7},   // 15 digits
        {{V::real(1e22)}, 0},                 // 23 digits: no room left
        {{V::real(10.0)}, 15},
        {{V::real(1e13)}, 8},  // 14 digits
        {{V::boolean(true), V::real(0.25)}, 15},
    };
    for (const Case& c : cases) {
        std::vector<od::Feature> fs;
        for (const auto& v : c.values) fs.push_back({fs.size() + 1, std::nullopt, {v}});
        fs.push_back({99, std::nullopt, {}});  // a feature without the value
        EXPECT_EQ(shp::double_decimals(fs, 0), c.decimals)
            << (c.values.empty() ? "none" : c.values[0].to_text());
    }
}

// ---- the dBase table ----

TEST(ShpWrite, DbfHeaderColumnsAndCells) {
    using V = od::Value;
    // The first two names differ only in case and the third is blank, so this table goes through
    // the renaming as well. The fields cover each column type written: N with and without
    // decimals, C and L.
    od::Dataset d(
        "t", geom::GeometryType::Point,
        {field("Population", od::FieldType::Integer), field("population", od::FieldType::Double),
         field("  ", od::FieldType::Text), field("ok", od::FieldType::Boolean),
         field("nothing", od::FieldType::Text), field("tiny", od::FieldType::Double)});
    // 1152921504606846976 has 19 digits, one more than the 18-byte integer cell holds, so a blank
    // is expected rather than a cut number.
    const std::int64_t two60 = std::int64_t{1} << 60;
    d.push_feature(geom::Geometry::point(1, 2),
                   {V::integer(two60), V::real(123456.7), V::text("Z\xC3\xBCrich"),
                    V::boolean(true), V::null(), V::real(0.5)});
    // Several values here do not match their column's type, to pin the conversions: a real in an
    // integer column, an integer in a text column and an integer in a logical one.
    d.push_feature(geom::Geometry::point(3, 4), {V::real(2.6), V::null(), V::integer(7),
                                                 V::integer(0), V::null(), V::real(1e-20)});
    d.push_feature(geom::Geometry::point(5, 6), {V::text(" 12 "), V::text("abc"), V::null(),
                                                 V::text("x"), V::null(), V::real(0)});
    d.push_feature(geom::Geometry::point(7, 8), {V::real(-2.5)});
    // Cut in the stored feature itself, so the list is certain to be shorter than the six fields.
    // The cells past its end must come out blank.
    d.features_mut()[3].attrs.resize(1);  // a short value list

    const auto r = write_ok(d);
    const DbfTable t = parse_dbf(piece(r, "dbf"));
    EXPECT_EQ(t.version, 3);
    EXPECT_EQ(t.language_driver, 0xF0);
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    ::localtime_r(&now, &today);
    // The header byte holds years since 1900, as tm_year does, so 2025 is stored as 125. Only the
    // month needs shifting, because tm_mon starts at 0.
    EXPECT_EQ(t.yy, today.tm_year);
    EXPECT_EQ(t.mm, today.tm_mon + 1);
    EXPECT_EQ(t.dd, today.tm_mday);
    EXPECT_EQ(t.count, 4u);
    // 32 fixed bytes, 32 for each of the six columns and one terminator.
    EXPECT_EQ(t.header_len, 32 * 6 + 33);
    // The leading 1 is the deletion flag; the rest are the column widths in order. The text width
    // of 7 counts bytes, not letters: the u with two dots takes two.
    EXPECT_EQ(t.record_len, 1 + 18 + 24 + 7 + 1 + 6 + 24);
    EXPECT_EQ(t.cols, (std::vector<DbfColumn>{{"Population", 'N', 18, 0},
                                              {"populati_1", 'N', 24, 15},
                                              {"FIELD", 'C', 7, 0},
                                              {"ok", 'L', 1, 0},
                                              {"nothing", 'C', 6, 0},
                                              {"tiny", 'N', 24, 15}}));
    // Numbers are padded on the left and texts on the right. The text must not be longer than the
    // width, because the unsigned subtraction would wrap round.
    auto right = [](std::string s, std::size_t w) { return std::string(w - s.size(), ' ') + s; };
    auto left = [](std::string s, std::size_t w) { return s + std::string(w - s.size(), ' '); };
    const std::string blank18(18, ' '), blank24(24, ' ');
    // Halves round away from zero, so -2.5 becomes -3. The value 1e-20 would print as all zeros at
    // 15 decimals and is expected blank, while a true 0 is written out. Text is read as a number
    // where it is one, so " 12 " gives 12 and "abc" gives a blank.
    const std::vector<std::vector<std::string>> want = {
        {blank18, right("123456.699999999997090", 24), "Z\xC3\xBCrich", "T", "      ",
         right("0.500000000000000", 24)},
        {right("3", 18), blank24, left("7", 7), "F", "      ", blank24},
        {right("12", 18), blank24, left("", 7), " ", "      ", right("0.000000000000000", 24)},
        {right("-3", 18), blank24, left("", 7), " ", "      ", blank24},
    };
    EXPECT_EQ(t.rows, want);
}

TEST(ShpWrite, TableLimitsAreCodecErrors) {
    // 300 text columns 254 bytes wide need records longer than dBase allows.
    std::vector<od::Field> wide;
    std::vector<od::Value> values;
    // Each 300-byte text is cut to a 254-byte cell, so a record takes 300 * 254 + 1 = 76201 bytes.
    // The record length is a two-byte field that ends at 65535.
    for (int i = 0; i < 300; ++i) {
        wide.push_back({"c" + std::to_string(i), od::FieldType::Text, std::nullopt});
        values.push_back(od::Value::text(std::string(300, 'x')));
    }
    od::Dataset d("w", geom::GeometryType::Point, wide);
    d.push_feature(geom::Geometry::point(0, 0), values);
    auto r = shp::write_dataset(d, od::Crs::lonlat());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), od::DataError::Kind::Message);
    EXPECT_EQ(r.error().text(),
              "Shapefile: an attribute record would be 76201 bytes long, more than the dBase "
              "format holds");

    // One-byte logical cells keep the record short, so here it is the header that overflows: 32 +
    // 2047 * 32 + 1 = 65537 bytes. With 2046 columns it would be 65505 and still fit in two bytes.
    od::Dataset many("m", geom::GeometryType::Point,
                     std::vector<od::Field>(2047, field("b", od::FieldType::Boolean)));
    many.push_feature(geom::Geometry::point(0, 0), {});
    auto m = shp::write_dataset(many, od::Crs::lonlat());
    ASSERT_FALSE(m);
    EXPECT_EQ(
        m.error().text(),
        "Shapefile: the attribute table would have 2047 columns, more than the dBase format holds");
}

// ---- shapes ----

geom::Geometry polygon(std::vector<geom::Polygon> polys) {
    // The braces at the call sites nest as polygons, rings, points. The first ring of a polygon is
    // its outline and the others are its holes.
    return geom::Geometry(geom::MultiPolygon{std::move(polys)});
}
geom::Geometry lines(std::vector<geom::Line> ls) {
    return geom::Geometry(geom::MultiLineString{std::move(ls)});
}
geom::Geometry points(std::vector<Coord> ps) {
    return geom::Geometry(geom::MultiPoint{std::move(ps)});
}

// Each case states the file type, the exact parts and points expected, and how many features are
// dropped. Records and dropped features together must add up to the features put in.
TEST(ShpWrite, ShapesByLayerKind) {
    struct Case {
        const char* what;
        geom::GeometryType kind;
        std::vector<std::optional<geom::Geometry>> geometries;
        int type;
        std::vector<ShpRecord> records;
        std::uint64_t left_out;
    };
    // A shapefile wants outlines clockwise and holes anticlockwise. This ring runs the wrong way
    // for an outline, and the next is both open and the wrong way for a hole, so the writer has to
    // turn one and close and turn the other.
    const geom::Ring ccw_square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const geom::Ring cw_hole_open = {{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}};
    // Only two points are left once the infinite one is dropped, too few for a ring, so the hole
    // goes while its polygon stays.
    const geom::Ring bad_hole = {{0.3, 0.3}, {0.4, 0.4}, {kInf, 0.3}};
    // Already closed and clockwise, so as an outline it must come through unchanged.
    const geom::Ring cw_far = {{10, 10}, {10, 11}, {11, 11}, {11, 10}, {10, 10}};
    const geom::Ring degenerate = {{5, 5}, {6, 6}, {5, 5}};
    // In the lines case the first part loses its NaN point and keeps three, the next two parts are
    // left with one point each and vanish, and the last starts at index 3. In the polygon case the
    // second outline has only two distinct finite points, so its hole is dropped with it. That is
    // why the far square appears once, from the third polygon, and the starts are 0, 5 and 10.
    const std::vector<Case> cases = {
        {"points",
         geom::GeometryType::Point,
         {geom::Geometry::point(1, 2), geom::Geometry::point(kNaN, 3), lines({{{0, 0}, {1, 1}}}),
          std::nullopt, geom::Geometry::point(-5, 7)},
         1,
         {{1, {}, {{1, 2}}}, {1, {}, {{-5, 7}}}},
         3},
        {"one multipoint makes the layer MultiPoint",
         geom::GeometryType::Point,
         {geom::Geometry::point(1, 2), points({{3, 4}, {kNaN, 1}, {5, 6}}), points({{kNaN, kNaN}}),
          geom::Geometry::point(kNaN, 0)},
         8,
         {{8, {}, {{1, 2}}}, {8, {}, {{3, 4}, {5, 6}}}},
         2},
        {"lines",
         geom::GeometryType::Polyline,
         {lines({{{0, 0}, {1, 1}, {kNaN, 0}, {2, 0}},
                 {{5, 5}},
                 {{3, 3}, {kInf, 1}},
                 {{7, 7}, {8, 8}}}),
          lines({{{9, 9}}}), geom::Geometry::point(1, 1)},
         3,
         {{3, {0, 3}, {{0, 0}, {1, 1}, {2, 0}, {7, 7}, {8, 8}}}},
         2},
        {"polygons",
         geom::GeometryType::Polygon,
         {polygon({{ccw_square, cw_hole_open, bad_hole},
                   {{{20, 20}, {kNaN, 21}, {21, 20}, {20, 20}}, cw_far},
                   {cw_far}}),
          polygon({{degenerate}}), polygon({{{{5, 5}, {6, 6}}}}), std::nullopt,
          lines({{{0, 0}, {1, 1}}})},
         5,
         {{5,
           {0, 5, 10},
           {// the square turned clockwise, the hole closed and turned anticlockwise
            {0, 0},
            {0, 1},
            {1, 1},
            {1, 0},
            {0, 0},
            {0.2, 0.2},
            {0.8, 0.2},
            {0.8, 0.8},
            {0.2, 0.8},
            {0.2, 0.2},
            {10, 10},
            {10, 11},
            {11, 11},
            {11, 10},
            {10, 10}}}},
         4},
    };
    for (const Case& c : cases) {
        od::Dataset d(c.what, c.kind, {field("n", od::FieldType::Integer)});
        for (std::size_t i = 0; i < c.geometries.size(); ++i)
            d.push_feature(c.geometries[i], {od::Value::integer(std::int64_t(i))});
        const auto r = write_ok(d);
        EXPECT_EQ(r.left_out, c.left_out) << c.what;
        const ShpFile f = parse_shp(piece(r, "shp"), piece(r, "shx"));
        EXPECT_EQ(f.type, c.type) << c.what;
        ASSERT_EQ(f.records.size(), c.records.size()) << c.what;
        // Record types are not compared here, because parse_shp has already matched each one with
        // the file type.
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(f.records[i].starts, c.records[i].starts) << c.what << " " << i;
            EXPECT_EQ(f.records[i].points, c.records[i].points) << c.what << " " << i;
        }
        // Shapes and table rows are paired by position alone, so a feature without a shape must
        // not leave a row behind, or later attributes would shift to the wrong shape.
        EXPECT_EQ(parse_dbf(piece(r, "dbf")).count, c.records.size()) << c.what;
    }
}

TEST(ShpWrite, NothingToWriteFails) {
    struct Case {
        geom::GeometryType kind;
        std::vector<std::optional<geom::Geometry>> geometries;
        std::string text;
    };
    const std::string none =
        "unsupported file type: a layer with no features to draw as a Shapefile";
    // A layer of kind None is refused even though one of its features carries a point. The other
    // cases have a drawable kind but no feature that survives the filtering, the last because it
    // has no features at all.
    const std::vector<Case> cases = {
        {geom::GeometryType::None,
         {std::nullopt, geom::Geometry::point(1, 1)},
         "unsupported file type: a table without geometry as a Shapefile"},
        // A ring of two distinct finite points, stored open or closed.
        {geom::GeometryType::Polygon, {polygon({{{{0, 0}, {1, 1}}}})}, none},
        {geom::GeometryType::Polygon, {polygon({{{{0, 0}, {1, 1}, {0, 0}}}})}, none},
        {geom::GeometryType::Point, {geom::Geometry::point(kNaN, 1), std::nullopt}, none},
        {geom::GeometryType::Polyline, {}, none},
    };
    for (const Case& c : cases) {
        od::Dataset d("x", c.kind, {});
        for (const auto& g : c.geometries) d.push_feature(g, {});
        auto r = shp::write_dataset(d, od::Crs::lonlat());
        ASSERT_FALSE(r) << c.text;
        // Having nothing to draw is reported under this kind, whereas the dBase size limits come
        // back as Message.
        EXPECT_EQ(r.error().kind(), od::DataError::Kind::UnsupportedFileType);
        EXPECT_EQ(r.error().to_text(), c.text);
    }
}

TEST(ShpWrite, WriterSteps) {
    // One non-finite coordinate is enough to drop the pair, and the order of the remaining points
    // is kept.
    EXPECT_EQ(shp::finite_points(std::vector<Coord>{{1, 2}, {kNaN, 0}, {0, -kInf}, {3, 4}}),
              (std::vector<Coord>{{1, 2}, {3, 4}}));
    // A hole of two finite points and one of infinity is not written; one of
    // three finite points is, closed.
    const std::vector<geom::Ring> holes = {
        {{0, 0}, {1, 0}, {kInf, 1}}, {{0, 0}, {1, 0}, {1, 1}}, {{2, 2}, {3, 3}, {2, 2}}};
    // The third hole is finite and closed but has only two distinct points, so it is left out too.
    EXPECT_EQ(shp::inner_rings(holes), (std::vector<geom::Ring>{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}));
    // A ring that is already closed gets no second closing point. It also keeps its anticlockwise
    // direction, so turning an outline clockwise is not part of this step.
    EXPECT_EQ(shp::writable_ring(std::vector<Coord>{{0, 0}, {1, 0}, {1, 1}, {0, 0}}),
              (geom::Ring{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    // A line part with one finite point is not written.
    const std::vector<geom::Line> parts = {{{0, 0}, {kNaN, kNaN}}, {{0, 0}, {kNaN, 1}, {2, 2}}, {}};
    // The middle part is joined across its dropped point instead of being split there.
    EXPECT_EQ(shp::line_parts(parts), (std::vector<geom::Line>{{{0, 0}, {2, 2}}}));
}

TEST(ShpWrite, PrjAndCpg) {
    od::Dataset d("p", geom::GeometryType::Point, {});
    d.push_feature(geom::Geometry::point(1, 2), {});
    // Keeps the order of the files, so the lists below check the order as well as the presence of
    // each extension.
    auto ext_list = [](const shp::ShpWriteResult& r) {
        std::vector<std::string> out;
        for (const auto& f : r.files) out.push_back(f.ext);
        return out;
    };
    auto as_text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };

    const auto lonlat = write_ok(d);
    EXPECT_EQ(ext_list(lonlat), (std::vector<std::string>{"shp", "shx", "dbf", "prj", "cpg"}));
    EXPECT_EQ(as_text(piece(lonlat, "prj")),
              "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298."
              "257223563]],"
              "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
    EXPECT_EQ(piece(lonlat, "prj").size(), 145u);
    EXPECT_EQ(as_text(piece(lonlat, "cpg")), "UTF-8");

    const auto lambert = od::Crs::parse("EPSG:2154");
    ASSERT_TRUE(lambert);
    const auto projected = write_ok(d, *lambert);
    const auto wkt = od::shp::prj_text(*lambert);
    ASSERT_TRUE(wkt);
    // The projected text is compared with what prj_text returns for the same system, so this
    // checks that it reaches the file, not the wording itself.
    EXPECT_EQ(as_text(piece(projected, "prj")), *wkt);

    // A system without a WKT form gets no .prj at all.
    ASSERT_FALSE(od::crs::to_wkt(od::Crs::epsg(1)));
    EXPECT_EQ(ext_list(write_ok(d, od::Crs::epsg(1))),
              (std::vector<std::string>{"shp", "shx", "dbf", "cpg"}));
}

// ---- peers ----

bool have(const std::string& program) {
    // The name is pasted unquoted into a shell line, so pass plain program names only.
    return orvella::tests::run_program("/bin/sh", {"-c", "command -v " + program + " >/dev/null"})
        .exited;
}

// A dataset of every layer kind near Lyon (so EPSG:2154 holds it), with
// every field type, UTF-8 text, Nulls and a short value list; its shapes are
// already closed and oriented as written, so a reader gives them back as they are.
od::Dataset peer_dataset(geom::GeometryType kind, bool multipoints) {
    using V = od::Value;
    // The name with a space in it is deliberate input: it becomes the member name in the zip
    // archive that GDAL has to open.
    od::Dataset d("Peer layer", kind,
                  {field("id", od::FieldType::Integer), field("ratio", od::FieldType::Double),
                   field("label", od::FieldType::Text), field("flag", od::FieldType::Boolean)});
    // An eight by five grid with steps of 0.05 degrees, from 4.5 to 4.85 east and 45.5 to 45.7
    // north.
    for (int i = 0; i < 40; ++i) {
        const double x = 4.5 + (i % 8) * 0.05, y = 45.5 + (i / 8) * 0.05;
        geom::Geometry g;
        switch (kind) {
            case geom::GeometryType::Point:
                // Only every third feature holds two points. The single points between them must
                // come back as multipoints too, since a shapefile has one shape type throughout.
                g = multipoints && i % 3 == 0 ? points({{x, y}, {x + 0.01, y + 0.02}})
                                              : geom::Geometry::point(x, y);
                break;
            case geom::GeometryType::Polyline:
                g = i % 4 == 0 ? lines({{{x, y}, {x + 0.01, y}},
                                        {{x, y + 0.01}, {x + 0.02, y + 0.015}, {x + 0.03, y}}})
                               : lines({{{x, y}, {x + 0.02, y + 0.01}}});
                break;
            default: {
                const double s = 0.04;
                // The outline runs clockwise and the hole anticlockwise. The exact comparison with
                // the peers' output depends on this, because the writer would otherwise reorder
                // the points.
                geom::Polygon p = {{{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}, {x, y}}};
                if (i % 3 == 0)
                    p.push_back({{x + 0.01, y + 0.01},
                                 {x + 0.02, y + 0.01},
                                 {x + 0.02, y + 0.02},
                                 {x + 0.01, y + 0.02},
                                 {x + 0.01, y + 0.01}});
                std::vector<geom::Polygon> ps = {p};
                // The small second square fits into the gap between one 0.04 square and the next
                // grid cell at 0.05, so the parts of a feature and its neighbours do not overlap.
                if (i % 5 == 0)
                    ps.push_back({{{x + 0.045, y},
                                   {x + 0.045, y + 0.004},
                                   {x + 0.049, y + 0.004},
                                   {x + 0.049, y},
                                   {x + 0.045, y}}});
                g = polygon(ps);
            }
        }
        // Multiples of 0.125 are exact in binary and need at most three decimals, so the ratios
        // survive the text cells and can be compared for equality. The longest labels, such as the
        // one for 39, take 8 bytes, which fixes the column width expected later.
        std::vector<V> values = {V::integer(i * 1000 - 7),
                                 i % 6 == 0 ? V::null() : V::real(i * 0.125),
                                 V::text(i % 2 ? "caf\xC3\xA9 " + std::to_string(i)
                                               : "\xE6\x9D\xB1\xE4\xBA\xAC" + std::to_string(i)),
                                 i % 7 == 0 ? V::null() : V::boolean(i % 2 == 0)};
        // Feature 11 would otherwise have all four values, as 11 is a multiple of neither 6 nor 7.
        // Only its id remains, and the other cells must read back as null.
        if (i == 11) values.resize(1);
        d.push_feature(g, values);
    }
    d.push_feature(std::nullopt, {V::integer(-1)});  // left out
    return d;
}

// The features GDAL reads, as GeoJSON (coordinates as stored).
nlohmann::json ogr_features(const std::string& path) {
    // The program path is dereferenced unchecked, so callers must first make sure that ogr2ogr
    // exists. The high precision keeps GDAL from rounding the coordinates in its output.
    const auto run = orvella::tests::run_program(
        *orvella::tests::gdal_program("ogr2ogr"),
        {"-f", "GeoJSON", "-lco", "COORDINATE_PRECISION=17", "/vsistdout/", path});
    EXPECT_TRUE(run.exited) << run.output;
    // Parsing runs without exceptions, so malformed output is reported together with its text
    // instead of aborting the test.
    auto j = nlohmann::json::parse(run.output, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << run.output;
    return j.is_discarded() ? nlohmann::json::object() : j;
}

std::optional<nlohmann::json> npm_features(const std::string& shp, const std::string& dbf) {
    // An empty result means the tools are absent, not that reading failed. The caller tests the
    // same condition before it dereferences the result.
    if (!have("node") || !std::filesystem::exists(std::filesystem::path(kModules) / "shapefile"))
        return std::nullopt;
    // Located beside this source file through its compile-time path, so the source tree must still
    // be in place when the test runs.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "shp_peer.js").string();
    const auto run =
        orvella::tests::run_program("/usr/bin/env", {"node", script, kModules, shp, dbf});
    EXPECT_TRUE(run.exited) << run.output;
    auto j = nlohmann::json::parse(run.output, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << run.output;
    return j.is_discarded() ? nlohmann::json::object() : j;
}

// A geometry as GeoJSON coordinates (the kinds a shapefile reader gives back:
// one polygon as Polygon, several as MultiPolygon, likewise for lines).
nlohmann::json coords_json(const std::vector<Coord>& cs) {
    // Starts as an explicit array, so an empty list becomes [] and not null.
    nlohmann::json a = nlohmann::json::array();
    for (const Coord& c : cs) a.push_back({c.x, c.y});
    return a;
}
std::pair<std::string, nlohmann::json> geojson_of(const geom::Geometry& g, bool multipoint_layer) {
    if (const auto* p = std::get_if<geom::Point>(&g.value)) {
        // In a multipoint layer a lone point is written as a multipoint of one, so its coordinates
        // gain a level: [x, y] becomes [[x, y]].
        if (multipoint_layer) return {"MultiPoint", coords_json({p->c})};
        return {"Point", {p->c.x, p->c.y}};
    }
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value))
        return {"MultiPoint", coords_json(mp->points)};
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        if (ml->lines.size() == 1) return {"LineString", coords_json(ml->lines[0])};
        nlohmann::json a = nlohmann::json::array();
        for (const auto& l : ml->lines) a.push_back(coords_json(l));
        return {"MultiLineString", a};
    }
    // Whatever is left must be a polygon geometry; std::get throws for anything else.
    const auto& polys = std::get<geom::MultiPolygon>(g.value).polygons;
    nlohmann::json all = nlohmann::json::array();
    for (const auto& p : polys) {
        nlohmann::json rings = nlohmann::json::array();
        for (const auto& r : p) rings.push_back(coords_json(r));
        all.push_back(rings);
    }
    // Taking the only element strips the outer level, since a Polygon is a list of rings and a
    // MultiPolygon a list of those lists.
    if (polys.size() == 1) return {"Polygon", all[0]};
    return {"MultiPolygon", all};
}

// Coordinates equal within `tol` (exactly equal for tol 0), nesting alike.
bool same_coords(const nlohmann::json& a, const nlohmann::json& b, double tol) {
    // Both sides are read as double, so a peer that prints 5 for 5.0 still matches. The tolerance
    // applies to each coordinate separately.
    if (a.is_number() && b.is_number()) return std::fabs(a.get<double>() - b.get<double>()) <= tol;
    if (!a.is_array() || !b.is_array() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_coords(a[i], b[i], tol)) return false;
    return true;
}

// Checks one peer's features against the written dataset (coordinates in
// the file's system), in order. GDAL reads logical cells as the texts "T"
// and "F"; npm shapefile as booleans.
void check_features(const char* peer, const nlohmann::json& fc, const od::Dataset& d,
                    bool multipoint_layer, bool logical_as_text, double tol) {
    // Features without geometry have no record, so they are filtered out to keep both lists in
    // step. The pointers lead into the dataset, which must not change meanwhile.
    std::vector<const od::Feature*> written;
    for (const auto& f : d.features())
        if (f.geometry) written.push_back(&f);
    // Fatal within this function, because the loop below indexes the peer's list by the written
    // count.
    ASSERT_EQ(fc["features"].size(), written.size()) << peer;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& theirs = fc["features"][i];
        const od::Feature& ours = *written[i];
        const auto [type, coords] = geojson_of(*ours.geometry, multipoint_layer);
        EXPECT_EQ(theirs["geometry"]["type"], type) << peer << " " << i;
        EXPECT_TRUE(same_coords(theirs["geometry"]["coordinates"], coords, tol))
            << peer << " " << i << "\n"
            << theirs["geometry"].dump() << "\n"
            << coords.dump();
        const auto& props = theirs["properties"];
        // A value past the end of a short list counts as Null, matching the blank cell written for
        // it.
        auto value = [&](std::size_t k) {
            return k < ours.attrs.size() ? ours.attrs[k] : od::Value::null();
        };
        // The id is dereferenced without a null check, so each feature with a geometry must carry
        // an integer as its first value.
        EXPECT_EQ(props["id"], *value(0).as_int()) << peer << " " << i;
        if (value(1).is_null())
            EXPECT_TRUE(props["ratio"].is_null()) << peer << " " << i;
        else
            EXPECT_EQ(props["ratio"], *value(1).as_float()) << peer << " " << i;
        if (value(2).is_null())
            EXPECT_TRUE(props["label"].is_null()) << peer << " " << i;
        else
            EXPECT_EQ(props["label"], *value(2).as_text()) << peer << " " << i;
        if (value(3).is_null())
            EXPECT_TRUE(props["flag"].is_null()) << peer << " " << i;
        else if (logical_as_text)
            EXPECT_EQ(props["flag"], *value(3).as_bool() ? "T" : "F") << peer << " " << i;
        else
            EXPECT_EQ(props["flag"], *value(3).as_bool()) << peer << " " << i;
    }
}

TEST(ShpWritePeers, GdalAndNpmReadExportedSets) {
    if (!orvella::tests::gdal_program("ogrinfo") || !orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogrinfo or ogr2ogr is missing (Debian package gdal-bin)";
    // Must test the same things as npm_features, because its result is dereferenced below whenever
    // this is true.
    const bool npm =
        have("node") && std::filesystem::exists(std::filesystem::path(kModules) / "shapefile");
    TempDir dir;
    const auto lambert = od::Crs::parse("EPSG:2154");
    ASSERT_TRUE(lambert);
    struct Case {
        geom::GeometryType kind;
        bool multipoints;
        od::Crs crs;
        const char* geometry;
        const char* srs_id;
    };
    // Between them the rows cover each drawable layer kind, multipoints included, and three
    // coordinate systems: degrees, a national projection and web Mercator.
    const Case cases[] = {
        {geom::GeometryType::Polygon, false, od::Crs::lonlat(), "Polygon", "ID[\"EPSG\",4326]]"},
        {geom::GeometryType::Polyline, false, *lambert, "Line String", "ID[\"EPSG\",2154]]"},
        {geom::GeometryType::Point, false, od::Crs::lonlat(), "Point", "ID[\"EPSG\",4326]]"},
        {geom::GeometryType::Point, true, od::Crs::web_mercator(), "Multi Point",
         "ID[\"EPSG\",3857]]"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const od::Dataset d = peer_dataset(c.kind, c.multipoints);
        // The export below gets the original dataset and the target system. This separately
        // projected copy supplies the coordinates its output is compared with.
        auto in_target = od::io::dataset_to_crs(d, c.crs);
        ASSERT_TRUE(in_target);
        for (const char* ext : {"shp", "zip"}) {
            // The counter grows with each extension too, giving set0 to set7, so no export meets
            // the files of another.
            const std::string stem = "set" + std::to_string(n++);
            const std::string out = dir.at(stem + "." + ext);
            auto left = od::io::export_dataset(d, out, c.crs);
            ASSERT_TRUE(left) << left.error().to_text();
            // The one feature left out is the last of the dataset, which has no geometry; the 40
            // others must be counted by GDAL.
            EXPECT_EQ(*left, 1u);
            // Members of an archive are named after the dataset.
            const std::string path =
                std::string(ext) == "shp" ? out : "/vsizip/" + out + "/Peer layer.shp";
            const auto s = orvella::tests::ogrinfo_summary(path);
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ(s->geometry, c.geometry) << path;
            EXPECT_EQ(s->count, 40u) << path;
            EXPECT_EQ(s->srs_id, c.srs_id) << path;
            // GDAL shows width and decimals as stored: 18 for integers, 24 with 15 decimals for
            // doubles, the 8 bytes of the longest label and a one-byte logical cell reported as a
            // string.
            EXPECT_EQ(s->fields, (std::vector<orvella::tests::OgrField>{{"id", "Integer64", "18.0"},
                                                                        {"ratio", "Real", "24.15"},
                                                                        {"label", "String", "8.0"},
                                                                        {"flag", "String", "1.0"}}))
                << path;
            // GDAL's coordinates pass through decimal text. Projected values run to millions of
            // metres, where neighbouring doubles lie further apart than for degrees, so the
            // tolerance there is larger.
            const double tol = c.crs == od::Crs::lonlat() ? 1e-12 : 1e-6;
            check_features("ogr2ogr", ogr_features(path), *in_target, c.multipoints, true, tol);
            // The script takes the paths of a loose .shp and .dbf, so archives are checked by GDAL
            // alone. No tolerance is given, as these coordinates must match exactly.
            if (npm && std::string(ext) == "shp")
                check_features("npm shapefile", *npm_features(out, dir.at(stem + ".dbf")),
                               *in_target, c.multipoints, false, 0.0);
        }
    }
    // Placed last so that the GDAL checks have run by then; a failure they recorded still counts
    // as a failure despite the skip.
    if (!npm)
        GTEST_SKIP()
            << "node or the npm shapefile package is missing (scripts/setup.sh); GDAL checks ran";
}

}  // namespace shp_write_test
