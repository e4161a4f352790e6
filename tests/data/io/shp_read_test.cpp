// Whole shapefile sets read into datasets: sets that GDAL's ogr2ogr wrote,
// checked against what GDAL itself reads from them, and hand-made sets for
// the cases a writer would not produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/io/vector_io.hpp"
#include "data/shp/dbf.hpp"
#include "data/shp/random_polygons.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace shp_read_test {

namespace data = orvella::data;
namespace geom = orvella::geom;
namespace shp = orvella::data::shp;
using data::FieldType;
using data::Value;
using geom::Coord;
using nlohmann::json;
using orvella::tests::run_gdal;
using orvella::tests::TempDir;

// ---- hand-made sets ----

using namespace orvella::tests::shp_sets;

// A record of shape type 3, a polyline, with all the points in a single part.
Bytes line(std::vector<Coord> pts) {
    return parts_record(3, {std::move(pts)});
}
// A polygon record (type 5) whose corners run up, right, down and back, which is clockwise, the
// direction that shapefiles use for outer rings. The first corner is repeated to close the ring.
Bytes square(double x, double y, double side) {
    return parts_record(5, {{{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y}, {x, y}}});
}

using DbfColumn = Column;

// Overwrites four bytes with a big-endian number, as .shp and .shx headers and entries hold them.
void set_be32(Bytes& b, std::size_t at, std::int32_t v) {
    // The shifts are 24, 16, 8 and 0, so the highest byte comes first: 92 is stored as 0, 0, 0,
    // 0x5C. The value is made unsigned before shifting so that negative numbers keep their bit
    // pattern.
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(std::uint32_t(v) >> (8 * (3 - i)));
}

// Builds a table from plain cell texts. The language driver stays 0 unless a test is about code
// pages.
Bytes dbf(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& cells,
          std::uint8_t language_driver = 0) {
    std::vector<Row> rows;
    for (const auto& c : cells) rows.push_back(Row{c, false});
    return dbf_bytes(columns, rows, language_driver);
}

// One row per number, counted from 1, so the id found on a feature tells which table row was
// paired with its shape.
std::vector<std::vector<std::string>> ids(std::size_t n) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back({std::to_string(i + 1)});
    return rows;
}

// A numeric column without decimals, so its values are read as integers. Five characters are
// enough for the largest table built here, 1000 rows.
const std::vector<DbfColumn> kIdColumn = {{"id", 'N', 5}};

// Puts a set together in memory. Without the .shx the reader has no index to follow and walks the
// .shp record by record; .prj and .cpg stay unset for the tests to fill in.
shp::ShpParts parts_of(const std::vector<Bytes>& records, Bytes table, bool with_shx = true) {
    auto files = shp_files(Header{}, records);
    shp::ShpParts p;
    p.shp = std::move(files.shp);
    if (with_shx) p.shx = std::move(files.shx);
    p.dbf = std::move(table);
    return p;
}

// Reads a set that is expected to succeed. The ASSERT macros can't be used in a function that
// returns a value, so a failure is recorded and an empty result returned, with the error text in
// the message.
shp::ShpReadResult read_ok(const shp::ShpParts& parts,
                           const std::optional<data::Crs>& crs = std::nullopt) {
    auto r = shp::read_parts(parts, "layer", crs);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_text());
    if (!r) return {};
    return std::move(*r);
}

// A read that succeeds gives "(read)", so a missing error shows up as a plain text mismatch with
// the expected message.
std::string read_error(const shp::ShpParts& parts) {
    auto r = shp::read_parts(parts, "layer", std::nullopt);
    return r ? std::string("(read)") : r.error().to_text();
}

// A UTM system with central meridian 15 and a false easting of 500000, so a point with x = 500000
// lies exactly on 15 degrees east.
const char* kUtm33 =
    "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_"
    "1984\",6378137.0,"
    "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
    "\"Transverse_Mercator\"],"
    "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_"
    "Meridian\",15.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

// Expected when coordinates are far outside the longitude/latitude range and no usable system is
// known: 500000 brings it up, while -180.4 doesn't.
constexpr const char* kNotLonLat =
    "coordinates are not longitude/latitude; Orvella reads them as WGS 84 and they may draw out of "
    "place";

// ---- hand-made cases ----

TEST(ShpRead, LonLatSetWithoutSideFilesReadsQuietly) {
    // The second point is slightly outside the range of degrees; overshoot this small must not
    // bring up the warning about coordinates that aren't longitude/latitude.
    auto parts = parts_of({point(10, 50), point(-180.4, -90.4), null_shape()},
                          dbf(kIdColumn, ids(3)), false);
    const auto r = read_ok(parts);
    EXPECT_TRUE(r.warnings.empty());
    // Without a .prj the system stays unknown; the reader doesn't record WGS 84 as if the set had
    // declared it.
    EXPECT_EQ(r.dataset.crs, std::nullopt);
    EXPECT_FALSE(r.dataset.crs_incomplete);
    EXPECT_EQ(r.dataset.name, "layer");
    EXPECT_EQ(r.dataset.geometry_type, geom::GeometryType::Point);
    ASSERT_EQ(r.dataset.feature_count(), 3u);
    const auto& f = r.dataset.features();
    // Feature ids count from 1 while the vector is indexed from 0.
    EXPECT_EQ(f[0].id, 1u);
    EXPECT_EQ(f[2].id, 3u);
    EXPECT_EQ(f[2].geometry, std::nullopt);  // the null shape keeps its row
    EXPECT_EQ(f[2].attrs[0], Value::integer(3));
}

TEST(ShpRead, ProjectedCoordinatesWithoutPrjAreKeptAndWarned) {
    auto parts = parts_of({point(500000, 5000000)}, dbf(kIdColumn, ids(1)));
    const auto r = read_ok(parts);
    // The warning is all that happens: the coordinates stay as stored, since there is no system to
    // convert them from.
    EXPECT_EQ(r.warnings, std::vector<std::string>{kNotLonLat});
    EXPECT_EQ(r.dataset.features()[0].geometry, geom::Geometry::point(500000, 5000000));
}

TEST(ShpRead, PrjAndOverrideChooseTheSystem) {
    // With the .prj the UTM coordinates come out as longitude/latitude near 15 E.
    auto parts = parts_of({point(500000, 5000000)}, dbf(kIdColumn, ids(1)));
    parts.prj = kUtm33;
    auto r = read_ok(parts);
    // The streamed front() is only evaluated when the expectation fails, and then the list isn't
    // empty, so the message can't read from an empty vector.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    ASSERT_TRUE(r.dataset.crs);
    const auto p = std::get<geom::Point>(r.dataset.features()[0].geometry->value).c;
    EXPECT_NEAR(p.x, 15.0, 1e-9);
    EXPECT_NEAR(p.y, 45.153477183356, 1e-9);  // gdaltransform's answer

    // An override wins over the .prj.
    r = read_ok(parts, data::Crs::epsg(32632));
    // The dataset records the system that was used and not the one in the .prj. Zone 32 has its
    // central meridian at 9 degrees, so the same easting of 500000 now gives 9 instead of 15.
    EXPECT_EQ(r.dataset.crs, data::Crs::epsg(32632));
    EXPECT_NEAR(std::get<geom::Point>(r.dataset.features()[0].geometry->value).c.x, 9.0, 1e-9);

    // An override no transform can be built for fails the read.
    auto bad = shp::read_parts(parts, "layer", data::Crs::from_packed(7));
    ASSERT_FALSE(bad);

    // A .prj that does not read warns and the coordinates stay as they are.
    parts.prj = "PROJCS[\"nonsense\"";
    r = read_ok(parts);
    // Both problems are reported, in this order: first that the .prj didn't read, then that the
    // coordinates left unconverted don't look like degrees.
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_TRUE(r.warnings[0].starts_with("the .prj file: ")) << r.warnings[0];
    EXPECT_TRUE(r.warnings[0].ends_with("; coordinates are read as longitude/latitude"))
        << r.warnings[0];
    EXPECT_EQ(r.warnings[1], kNotLonLat);
    EXPECT_EQ(r.dataset.crs, std::nullopt);
}

TEST(ShpRead, UnconvertibleShapesLoseTheirGeometry) {
    // Far outside the projection's domain, every shape fails to convert.
    auto parts = parts_of({square(1e300, 1e300, 1e299), square(-1e300, 1e300, 1e299)},
                          dbf(kIdColumn, ids(2)));
    // The .prj is what makes the reader attempt a conversion; without one, these coordinates would
    // be kept as they are.
    parts.prj = kUtm33;
    const auto r = read_ok(parts);
    // The flag tells users of the dataset that some geometry was lost in conversion, even though
    // the features and their attributes are there.
    EXPECT_TRUE(r.dataset.crs_incomplete);
    EXPECT_EQ(r.dataset.geometry_type, geom::GeometryType::Polygon);  // the first shape's kind
    for (const auto& f : r.dataset.features()) EXPECT_EQ(f.geometry, std::nullopt);
    // When nothing converts, this single message takes the place of the count of lost shapes,
    // because the likely cause is the .prj and not the shapes.
    EXPECT_EQ(r.warnings, std::vector<std::string>{
                              "no shape could be converted to longitude/latitude: the .prj "
                              "doesn't seem to match the coordinates"});

    // One converts, one does not.
    parts = parts_of({point(500000, 5000000), point(1e300, 1e300)}, dbf(kIdColumn, ids(2)));
    parts.prj = kUtm33;
    // Now one of two converts, so the warning gives a count and the layer keeps the kind of its
    // shapes.
    const auto some = read_ok(parts);
    EXPECT_EQ(some.warnings,
              std::vector<std::string>{
                  "1 shapes couldn't be converted to longitude/latitude and have no geometry"});
    EXPECT_EQ(some.dataset.geometry_type, geom::GeometryType::Point);
}

TEST(ShpRead, LayerKindByMajority) {
    // Points and multipoints count as the same kind, and null shapes have no say. Two lines
    // outvote one square. In the ties of one against one, the polygon wins over the line and the
    // line over the point.
    const std::vector<Coord> l = {{0, 0}, {1, 1}};
    const struct {
        std::vector<Bytes> records;
        geom::GeometryType kind;
    } cases[] = {
        {{point(0, 0), multipoint({{1, 2}})}, geom::GeometryType::Point},
        {{line(l), line(l), square(0, 0, 1)}, geom::GeometryType::Polyline},
        {{line(l), square(0, 0, 1)}, geom::GeometryType::Polygon},
        {{point(0, 0), line(l)}, geom::GeometryType::Polyline},
        {{null_shape(), null_shape()}, geom::GeometryType::None},
    };
    for (const auto& c : cases) {
        // One row for each record, so that no shape drops out of the vote for want of a row.
        const auto r = read_ok(parts_of(c.records, dbf(kIdColumn, ids(c.records.size()))));
        EXPECT_EQ(r.dataset.geometry_type, c.kind) << c.records.size();
    }
}

TEST(ShpRead, RowsPairWithShapesByPosition) {
    // More rows than shapes: the extra rows are ignored.
    auto r = read_ok(parts_of({point(1, 1), point(2, 2)}, dbf(kIdColumn, ids(5))));
    EXPECT_EQ(r.dataset.feature_count(), 2u);
    EXPECT_TRUE(r.warnings.empty());
    // Fewer rows than shapes: reading stops at the last row, silently.
    r = read_ok(parts_of({point(1, 1), point(2, 2), point(3, 3)}, dbf(kIdColumn, ids(2))));
    EXPECT_EQ(r.dataset.feature_count(), 2u);
    EXPECT_TRUE(r.warnings.empty());

    // An unreadable shape takes no row; a MultiPatch takes its row; an
    // unreadable row discards its shape.
    std::vector<std::uint8_t> broken = line({{0, 0}, {1, 1}});
    // Byte 40 is the low byte of the point count: it follows the shape type (4 bytes), the box
    // (32) and the part count (4).
    broken[40] = 9;  // nine points announced, two stored
    // Type 31 is a MultiPatch, which is counted as unsupported but still uses up a row, unlike the
    // broken line before it.
    const auto multipatch = parts_record(31, {{{0, 0}, {0, 1}, {1, 1}, {0, 0}}});
    auto rows = ids(4);
    rows[2][0] = "x1";  // not a number
    r = read_ok(parts_of({point(1, 1), broken, multipatch, point(3, 3), point(4, 4)},
                         dbf(kIdColumn, rows)));
    // The first point takes row 1, the broken line none, the MultiPatch row 2 and point (3, 3) the
    // unreadable row 3, which discards it. Point (4, 4) therefore gets row 4. The three shapes
    // lost on the way make up the warning.
    ASSERT_EQ(r.dataset.feature_count(), 2u);
    EXPECT_EQ(r.dataset.features()[0].attrs[0], Value::integer(1));
    EXPECT_EQ(r.dataset.features()[1].attrs[0], Value::integer(4));
    EXPECT_EQ(r.dataset.features()[1].geometry, geom::Geometry::point(4, 4));
    EXPECT_EQ(r.warnings, std::vector<std::string>{"3 shapes were unreadable or unsupported"});
}

TEST(ShpRead, RecordWalkFollowsTheIndexAndTheDeclaredLength) {
    auto parts = parts_of({point(1, 1), point(2, 2), point(3, 3)}, dbf(kIdColumn, ids(3)));
    // Swapping two index entries visits the records in that order.
    auto& shx = *parts.shx;
    // The .shx has a 100-byte header followed by entries of 8 bytes, so bytes 100 to 107 are the
    // first entry and 108 to 115 the second.
    std::swap_ranges(shx.begin() + 100, shx.begin() + 108, shx.begin() + 108);
    auto r = read_ok(parts);
    ASSERT_EQ(r.dataset.feature_count(), 3u);
    EXPECT_EQ(r.dataset.features()[0].geometry, geom::Geometry::point(2, 2));
    // Only the shapes change places. Table rows are handed out in the order of the visits, so the
    // second record, now visited first, gets row 1.
    EXPECT_EQ(r.dataset.features()[0].attrs[0], Value::integer(1));

    // A negative index offset makes that record unreadable.
    shx[108] = 0x80;
    r = read_ok(parts);
    EXPECT_EQ(r.dataset.feature_count(), 2u);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"1 shapes were unreadable or unsupported"});

    // So does an offset past the end of the .shp, at its end, or too close to
    // it for a record header; the entries after it are still followed.
    const std::int32_t end_words = std::int32_t(parts.shp.size() / 2);
    for (const std::int32_t words : {0x7FFFFFF0, end_words, end_words - 2}) {
        // A fresh set for each offset, because the index in `parts` has already been swapped and
        // damaged.
        auto p = parts_of({point(1, 1), point(2, 2), point(3, 3)}, dbf(kIdColumn, ids(3)));
        set_be32(*p.shx, 108, words);
        r = read_ok(p);
        ASSERT_EQ(r.dataset.feature_count(), 2u) << words;
        EXPECT_EQ(r.dataset.features()[1].geometry, geom::Geometry::point(3, 3));
        // The unreadable entry takes no row, so the third point gets row 2 and not row 3.
        EXPECT_EQ(r.dataset.features()[1].attrs[0], Value::integer(2));
        EXPECT_EQ(r.warnings, std::vector<std::string>{"1 shapes were unreadable or unsupported"})
            << words;
    }

    // Without an index, a header declaring more than the file holds stops at
    // the real end; one declaring less stops there.
    parts = parts_of({point(1, 1), point(2, 2), point(3, 3)}, dbf(kIdColumn, ids(3)), false);
    // Bytes 24 to 27 of the header hold the file length in words, big-endian. The true 92 words
    // are 0x005C, so this makes it 0x7F5C, or 32604 words, far beyond the 184 bytes that are
    // there.
    parts.shp[26] = 0x7F;
    r = read_ok(parts);
    EXPECT_EQ(r.dataset.feature_count(), 3u);
    parts.shp[26] = 0;
    // (100 + 28) / 2 = 64 words cover the header and one point record of 8 + 20 bytes, so the walk
    // ends before the second record.
    parts.shp[27] = std::uint8_t((100 + 28) / 2);
    r = read_ok(parts);
    EXPECT_EQ(r.dataset.feature_count(), 1u);
    // A record cut by the end of the file is counted and ends the walk.
    parts = parts_of({point(1, 1), point(2, 2)}, dbf(kIdColumn, ids(2)), false);
    // Cuts into the second point's coordinates and leaves its record header whole, so the record
    // announces more than is left.
    parts.shp.resize(parts.shp.size() - 3);
    r = read_ok(parts);
    EXPECT_EQ(r.dataset.feature_count(), 1u);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"1 shapes were unreadable or unsupported"});
}

TEST(ShpRead, IndexEntriesRepeatingARecordAreBoundedByTheFileSize) {
    // Every entry of the .shx points at the first record: each visit would
    // become a shape of its own, so `entries` x `record size` of memory from
    // a .shp of one record. Visits stop counting as shapes once they add up
    // to more than the .shp holds.
    auto repeat_first = [](shp::ShpParts& p, std::size_t entries) {
        Bytes& shx = *p.shx;
        // A copy of the entry, because the vector it comes from is cut back and grown again below.
        const Bytes first(shx.begin() + 100, shx.begin() + 108);
        shx.resize(100);
        for (std::size_t i = 0; i < entries; ++i) shx.insert(shx.end(), first.begin(), first.end());
        // The length in the index header has to match the new size, as it decides how many entries
        // are expected: 1000 entries give 8100 bytes, or 4050 words.
        set_be32(shx, 24, std::int32_t(shx.size() / 2));
    };
    std::vector<Coord> long_line;
    // With 1000 points the record takes 16056 bytes of a 16156-byte .shp, so a second visit
    // already goes over the limit. The largest x is 9.99, well within the range of longitudes.
    for (int i = 0; i < 1000; ++i) long_line.push_back({i * 0.01, 0});
    // There are as many table rows as index entries, so it can't be a shortage of rows that keeps
    // the feature count down.
    auto parts = parts_of({line(long_line)}, dbf(kIdColumn, ids(1000)));
    repeat_first(parts, 1000);
    auto r = read_ok(parts);
    EXPECT_EQ(r.dataset.feature_count(), 1u);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"999 shapes were unreadable or unsupported"});

    // A point record is 28 bytes of a 128-byte .shp: four visits fit.
    parts = parts_of({point(1, 1)}, dbf(kIdColumn, ids(10)));
    repeat_first(parts, 10);
    r = read_ok(parts);
    // 4 x 28 = 112 bytes fit into 128, and a fifth visit would make 140. The remaining six of the
    // ten visits are counted as unreadable.
    ASSERT_EQ(r.dataset.feature_count(), 4u);
    for (const auto& f : r.dataset.features()) EXPECT_EQ(f.geometry, geom::Geometry::point(1, 1));
    EXPECT_EQ(r.warnings, std::vector<std::string>{"6 shapes were unreadable or unsupported"});
}

TEST(ShpRead, DamagedHeadersAndTablesFail) {
    // Each case below copies this readable set and damages one thing, so the error can only come
    // from that damage.
    const auto good = parts_of({point(1, 1)}, dbf(kIdColumn, ids(1)));
    auto short_shp = good;
    // Shorter than the 100 bytes of a .shp header.
    short_shp.shp.resize(60);
    auto bad_code = good;
    // The header opens with the file code 9994, stored big-endian as 00 00 27 0A; clearing its
    // last byte makes the file something other than a .shp.
    bad_code.shp[3] = 0;
    auto short_shx = good;
    short_shx.shx->resize(99);
    auto few_entries = good;
    // Leaves the header and half of an 8-byte entry, while the header still announces one whole
    // entry.
    few_entries.shx->resize(104);
    auto odd_letter = good;
    odd_letter.dbf = dbf({{"blob", 'G', 10}}, {{"x"}});
    auto short_int = good;
    // An 'I' column holds a binary 32-bit integer and not digits, so any width other than 4 bytes
    // can't be read.
    short_int.dbf = dbf({{"n", 'I', 2}}, {{"ab"}});
    auto no_header = good;
    no_header.dbf.resize(20);
    const struct {
        // Pointers to the sets above, which live as long as the table; the sets needn't be copied
        // again.
        const shp::ShpParts* parts;
        std::string error;
    } cases[] = {
        {&short_shp, "Shapefile: the .shp header is cut short"},
        {&bad_code, "Shapefile: not a .shp file"},
        {&short_shx, "Shapefile: the .shx header is cut short"},
        {&few_entries, "Shapefile: the .shx holds fewer index entries than its header announces"},
        {&odd_letter,
         "Shapefile: the .dbf: column blob is of dBase type 'G', which Orvella doesn't read"},
        {&short_int, "Shapefile: the .dbf: column n of dBase type 'I' is 2 bytes wide; it needs 4"},
        {&no_header, "Shapefile: the .dbf: the .dbf header is cut short"},
    };
    // The messages are compared whole, so a change of wording in the reader has to be made here
    // too.
    for (const auto& c : cases) EXPECT_EQ(read_error(*c.parts), c.error);
}

TEST(ShpRead, CellValuesByColumnType) {
    // Carries raw bytes in a string, since the table builder takes each cell as text; embedded
    // zero bytes are kept because the string is built from a range.
    auto le = [](std::vector<std::uint8_t> b) { return std::string(b.begin(), b.end()); };
    auto i32 = [&](std::int32_t v) {
        std::vector<std::uint8_t> b;
        put_le32(b, v);
        return le(b);
    };
    auto f64 = [&](double v) {
        std::vector<std::uint8_t> b;
        put_f64(b, v);
        return le(b);
    };
    // Currency: a 64-bit count of ten-thousandths.
    auto currency = [&](std::int64_t v) {
        // The low half comes first, as in any little-endian 64-bit number. A count of 12500 stands
        // for 1.25, and -30000000000001 for -3000000000.0001, which needs the high half as well.
        return i32(std::int32_t(v)) + i32(std::int32_t(v >> 32));
    };
    // The declared decimals decide the type of an 'N' column: "whole" has none and gives integers,
    // "mixed" has two and gives doubles, even for a cell that reads "1".
    const std::vector<DbfColumn> columns = {
        {"text", 'C', 12}, {"whole", 'N', 10}, {"mixed", 'N', 10, 2}, {"real", 'F', 10, 3},
        {"day", 'D', 8},   {"flag", 'L', 1},   {"int", 'I', 4},       {"money", 'Y', 8},
        {"dbl", 'B', 8},   {"stamp", 'T', 8},  {"memo", 'M', 10},
    };
    // The first row has ordinary values. The second has empty cells, a date of zeros and an
    // unknown flag. The third has cells of blanks, numbers replaced by asterisks and a date that
    // is too short.
    const std::vector<std::vector<std::string>> rows = {
        {"  caf\xC3\xA9  ", "1", "1", "0.1", "20240307", "T", i32(-5), currency(12500), f64(2.5),
         i32(2451545) + i32(0), " 12"},
        {"", "2.0", "2.5", "", "00000000", "?", i32(7), currency(0), f64(-1), i32(0) + i32(0), ""},
        {"   ", "", "**********", "**********", "202403", "n", i32(0), currency(-30000000000001),
         f64(0.5), i32(0) + i32(0), "x"},
    };
    const auto parts = parts_of({point(0, 0), point(1, 1), point(2, 2)}, dbf(columns, rows));
    const auto r = read_ok(parts);
    const auto& fields = r.dataset.fields;
    ASSERT_EQ(fields.size(), columns.size());
    // Dates, time stamps and memos come out as text columns; currency, 'F' and 'B' columns come
    // out as doubles.
    const FieldType kinds[] = {FieldType::Text,    FieldType::Integer, FieldType::Double,
                               FieldType::Double,  FieldType::Text,    FieldType::Boolean,
                               FieldType::Integer, FieldType::Double,  FieldType::Double,
                               FieldType::Text,    FieldType::Text};
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fields[i].ty, kinds[i]) << fields[i].name;
    const auto& f = r.dataset.features();
    // Text loses the spaces at both ends, and an empty 'C' cell is null while an empty memo is
    // empty text. The 'F' cell "0.1" passes through single precision, hence double(0.1f). Time
    // stamps are null even where the cell holds a day number, and "2.0" is accepted as the integer
    // 2.
    const std::vector<std::vector<Value>> want = {
        {Value::text("caf\xC3\xA9"), Value::integer(1), Value::real(1), Value::real(double(0.1f)),
         Value::text("2024-03-07"), Value::boolean(true), Value::integer(-5), Value::real(1.25),
         Value::real(2.5), Value::null(), Value::text("12")},
        {Value::null(), Value::integer(2), Value::real(2.5), Value::null(), Value::null(),
         Value::null(), Value::integer(7), Value::real(0), Value::real(-1), Value::null(),
         Value::text("")},
        {Value::null(), Value::null(), Value::null(), Value::null(), Value::null(),
         Value::boolean(false), Value::integer(0), Value::real(-3000000000.0001), Value::real(0.5),
         Value::null(), Value::text("x")},
    };
    ASSERT_EQ(f.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(f[i].attrs, want[i]) << "row " << i;

    // The row-at-a-time cell reader of the streamed source gives the same
    // dates, flags, integers and currency amounts from the same bytes.
    const auto layout = data::dbf::layout_from_bytes(parts.dbf);
    ASSERT_TRUE(layout);
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Records have a fixed length and follow the header directly, so row i is found by
        // multiplication, without reading the rows before it.
        const std::size_t at = layout->header_length + i * layout->record_length;
        const auto row =
            std::span<const std::uint8_t>(parts.dbf).subspan(at, layout->record_length);
        const auto streamed = data::dbf::row_values(row, layout->fields, shp::ShpEncoding{});
        // Columns 4 to 7 are day, flag, int and money. The others are left out of the comparison,
        // so the default encoding passed above has no bearing on it.
        for (const std::size_t c : {4u, 5u, 6u, 7u})
            EXPECT_EQ(streamed[c], want[i][c]) << columns[c].name << " row " << i;
    }
}

TEST(ShpRead, TextDecodesInTheChosenCodePage) {
    // "Zürich" in code page 437 (ü = 0x81) and in windows-1252 (ü = 0xFC).
    const struct {
        std::string cell;
        // The language driver byte in the .dbf header, which chooses the code page when there is
        // no .cpg.
        std::uint8_t ldid;
        // A .cpg wins over the language driver: in the third case the byte says 437, yet 0xFC must
        // decode as windows-1252, and the line end after the number is ignored. In the fourth case
        // the driver isn't supported, so a warning is given and the bytes are read as UTF-8.
        std::optional<std::string> cpg;
        std::vector<std::string> warnings;
    } cases[] = {
        {"Z\x81rich", 0x01, std::nullopt, {}},
        {"Z\xFCrich", 0x57, std::nullopt, {}},
        {"Z\xFCrich", 0x01, "1252\n", {}},
        {"Z\xC3\xBCrich", 0x26, std::nullopt, {"Shapefile: unsupported .dbf code page 0x26"}},
    };
    for (const auto& c : cases) {
        auto parts = parts_of({point(0, 0)}, dbf({{"name", 'C', 10}}, {{c.cell}}, c.ldid));
        // Left unset when the case has none, which isn't the same as an empty file.
        if (c.cpg) parts.cpg = std::vector<std::uint8_t>(c.cpg->begin(), c.cpg->end());
        const auto r = read_ok(parts);
        // All four cells spell the same word, so a single expected value in UTF-8 serves every
        // code page.
        EXPECT_EQ(r.dataset.features()[0].attrs[0], Value::text("Z\xC3\xBCrich")) << int(c.ldid);
        EXPECT_EQ(r.warnings, c.warnings);
    }
}

TEST(ShpRead, FromDiskNeedsTheDbfOnly) {
    TempDir t;
    auto write = [&](const std::string& name, const Bytes& b) { write_bytes(t.dir / name, b); };
    // Only the .shp for now: the .shx, .prj and .cpg may be absent, but the table may not.
    write("a.shp", shp_files(Header{}, {point(1, 2)}).shp);
    auto missing = shp::read(t.dir / "a.shp", "a", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_text(),
              "Shapefile: " + (t.dir / "a.dbf").string() + " is missing");
    // A directory with the table's name exists but can't be read as a file, so an existence check
    // alone wouldn't catch it.
    std::filesystem::create_directory(t.dir / "a.dbf");
    ASSERT_FALSE(shp::read(t.dir / "a.shp", "a", std::nullopt));
    // Has to go before the real table is written, since a file can't be created under the name of
    // a directory.
    std::filesystem::remove(t.dir / "a.dbf");

    // The .cpg is found in capitals; its warnings come after the read's own.
    write("a.dbf", dbf({{"name", 'C', 4}}, {{"\xFC"}}, 0x26));
    write("a.CPG", {'1', '2', '5', '2'});
    auto r = shp::read(t.dir / "a.shp", "a", std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    EXPECT_EQ(r->dataset.features()[0].attrs[0], Value::text("\xC3\xBC"));
    // Language driver 0x26 would bring a warning on its own; none appears because the .cpg settles
    // the code page and the driver isn't consulted.
    EXPECT_TRUE(r->warnings.empty());

    // The general opener reads the set and names its source.
    auto opened = data::io::open_path(t.dir / "a.shp");
    ASSERT_TRUE(opened) << opened.error().to_text();
    EXPECT_EQ(opened->dataset.source, (t.dir / "a.shp").string());
    EXPECT_EQ(opened->dataset.feature_count(), 1u);
}

// ---- sets written by GDAL ----

FieldType our_type(const std::string& ogr) {
    // Both of GDAL's integer widths map to our one integer type. Dates count as text because the
    // reader turns them into strings such as "2024-03-07".
    if (ogr == "Integer" || ogr == "Integer64") return FieldType::Integer;
    if (ogr == "Real") return FieldType::Double;
    return FieldType::Text;  // String, Date
}

// Writes each coordinate as a two-number array, the way GeoJSON nests positions.
json coords_json(const std::vector<Coord>& cs) {
    json a = json::array();
    for (Coord c : cs) a.push_back({c.x, c.y});
    return a;
}

// The geometry as GDAL's GeoJSON gives it: a single line or polygon unwrapped.
json geojson_of(const geom::Geometry& g) {
    if (const auto* p = std::get_if<geom::Point>(&g.value))
        return {{"type", "Point"}, {"coordinates", {p->c.x, p->c.y}}};
    // A MultiPoint is never unwrapped, even with a single point, unlike lines and polygons below.
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value))
        return {{"type", "MultiPoint"}, {"coordinates", coords_json(mp->points)}};
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        // A shapefile stores one line and a set of lines as the same shape type, so the number of
        // parts is all that tells them apart.
        if (ml->lines.size() == 1)
            return {{"type", "LineString"}, {"coordinates", coords_json(ml->lines[0])}};
        json a = json::array();
        for (const auto& l : ml->lines) a.push_back(coords_json(l));
        return {{"type", "MultiLineString"}, {"coordinates", a}};
    }
    // The last kind left; std::get throws if the geometry is something else, so a new kind would
    // have to be handled above.
    const auto& polys = std::get<geom::MultiPolygon>(g.value).polygons;
    auto rings = [](const geom::Polygon& p) {
        json a = json::array();
        for (const auto& r : p) a.push_back(coords_json(r));
        return a;
    };
    if (polys.size() == 1) return {{"type", "Polygon"}, {"coordinates", rings(polys[0])}};
    json a = json::array();
    for (const auto& p : polys) a.push_back(rings(p));
    return {{"type", "MultiPolygon"}, {"coordinates", a}};
}

// Same structure; numbers within `tol`; GDAL's third and fourth ordinates ignored.
void expect_coords_near(const json& ours, const json& theirs, double tol,
                        const std::string& where) {
    // Walks both arrays together, and GDAL's side decides the level: a number is compared
    // directly, an array that starts with a number is a position, and anything else is a list to
    // descend into.
    if (theirs.is_number()) {
        EXPECT_NEAR(ours.get<double>(), theirs.get<double>(), tol) << where;
        return;
    }
    ASSERT_TRUE(ours.is_array() && theirs.is_array()) << where;
    if (!theirs.empty() && theirs[0].is_number()) {
        // Our positions must have exactly two numbers, while GDAL's may go on with Z and M, which
        // aren't looked at.
        ASSERT_EQ(ours.size(), 2u) << where;
        ASSERT_GE(theirs.size(), 2u) << where;
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(ours[i].get<double>(), theirs[i].get<double>(), tol) << where;
        return;
    }
    // Checked before the loop, which indexes both arrays with the same counter.
    ASSERT_EQ(ours.size(), theirs.size()) << where;
    for (std::size_t i = 0; i < ours.size(); ++i)
        expect_coords_near(ours[i], theirs[i], tol, where);
}

// The type of GDAL's value picks the comparison. Null, text and integers must match exactly, type
// included, so a real 3.0 from us fails against GDAL's integer 3.
void expect_value(const Value& ours, const json& theirs, const std::string& where) {
    if (theirs.is_null()) {
        EXPECT_TRUE(ours.is_null()) << where << ": " << ours.to_text();
    } else if (theirs.is_string()) {
        EXPECT_EQ(ours, Value::text(theirs.get<std::string>())) << where;
    } else if (theirs.is_number_integer()) {
        EXPECT_EQ(ours, Value::integer(theirs.get<std::int64_t>())) << where;
    } else {
        ASSERT_TRUE(ours.as_float()) << where << ": " << ours.to_text();
        // The tolerance grows with the value: about 0.0012 for 1234567.25 and 1e-10 for 0.1.
        EXPECT_NEAR(*ours.as_float(), theirs.get<double>(), 1e-9 * std::fabs(theirs.get<double>()))
            << where;
    }
}

// A template in which GEOM1 to GEOM3 are replaced by geometries. The second feature has a null in
// each column, and the third has a name with spaces around it and a negative count. The accented
// letters exist in all three code pages used, so the names survive the writing.
const char* kPeerInput = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürich Ñandú","count":3,"value":1234567.25,"day":"2024-03-07"},"geometry":GEOM1},
{"type":"Feature","properties":{"name":null,"count":null,"value":null,"day":null},"geometry":GEOM2},
{"type":"Feature","properties":{"name":" café ","count":-7,"value":0.1,"day":"1999-12-31"},"geometry":GEOM3}]})";

TEST(ShpRead, MatchesGdalOnSetsItWrote) {
    if (!orvella::tests::gdal_program("ogr2ogr") || !orvella::tests::gdal_program("ogrinfo"))
        GTEST_SKIP() << "ogr2ogr or ogrinfo is missing (Debian package gdal-bin)";
    // An outer ring and a hole, without the brackets around them, so the same text can be set into
    // a Polygon or into one member of a MultiPolygon.
    const std::string hole =
        "[[14.5,45.5],[14.5,46.5],[15.5,46.5],[15.5,45.5],[14.5,45.5]],"
        "[[14.8,45.8],[15.2,45.8],[15.2,46.2],[14.8,46.2],[14.8,45.8]]";
    // Three geometries for the three features of the template and the layer kind to expect. Some
    // are multi-geometries with one member and some have several, so both forms that geojson_of
    // can give are met.
    const struct {
        const char* kind;
        std::string g1, g2, g3;
        geom::GeometryType type;
    } kinds[] = {
        {"points", R"({"type":"Point","coordinates":[15.1,45.2]})",
         R"({"type":"Point","coordinates":[15.3,45.4]})",
         R"({"type":"Point","coordinates":[14.9,46.0]})", geom::GeometryType::Point},
        {"multipoints", R"({"type":"MultiPoint","coordinates":[[15.1,45.2],[15.2,45.3]]})",
         R"({"type":"MultiPoint","coordinates":[[15.3,45.4]]})",
         R"({"type":"MultiPoint","coordinates":[[14.9,46.0],[14.8,46.1],[14.7,46.2]]})",
         geom::GeometryType::Point},
        {"lines", R"({"type":"LineString","coordinates":[[15.1,45.2],[15.2,45.3]]})",
         R"({"type":"MultiLineString","coordinates":[[[15.3,45.4],[15.4,45.5]],[[14,45],[14.1,45.1],[14.2,45]]]})",
         R"({"type":"LineString","coordinates":[[14.9,46.0],[14.8,46.1],[14.7,46.2]]})",
         geom::GeometryType::Polyline},
        {"polygons", R"({"type":"Polygon","coordinates":[)" + hole + "]}",
         R"({"type":"Polygon","coordinates":[[[16,45],[16,46],[17,46],[16,45]]]})",
         R"({"type":"Polygon","coordinates":[[[13,44],[13.5,44],[13.5,44.5],[13,44]]]})",
         geom::GeometryType::Polygon},
        {"multipolygons",
         R"({"type":"MultiPolygon","coordinates":[[)" + hole +
             R"(],[[[16,45],[16,46],[17,46],[16,45]]]]})",
         R"({"type":"MultiPolygon","coordinates":[[[[13,44],[13.5,44],[13.5,44.5],[13,44]]]]})",
         R"({"type":"Polygon","coordinates":[[[12,44],[12.5,44],[12.5,44.5],[12,44]]]})",
         geom::GeometryType::Polygon},
    };
    // Every shape type with Z and with M; XYZM once (its records are the Z form).
    std::vector<const char*> dims = {"XY", "XYZ", "XYM"};
    // Sets take these in turn through n % 3. With three dimensions per kind, XY sets are always
    // CP437, XYZ sets CP1252 and XYM sets UTF-8; the one XYZM set is number 15 and gets CP437.
    const char* encodings[] = {"CP437", "CP1252", "UTF-8"};
    TempDir t;
    int n = 0;
    // Every set has the same columns; GDAL is asked for their types once per code page.
    std::vector<orvella::tests::OgrField> ogr_by_encoding[3];
    for (const auto& k : kinds) {
        // Added before the inner loop starts and only for the last kind, so XYZM runs once.
        if (std::string(k.kind) == "multipolygons") dims.push_back("XYZM");
        for (const char* dim : dims) {
            const char* encoding = encodings[n % 3];
            // Must be bound before n is raised in the next statement, or the fields would be
            // stored under the following code page.
            auto& ogr = ogr_by_encoding[n % 3];
            const std::string stem = std::string(k.kind) + "_" + dim + "_" + std::to_string(n++);
            const std::string where = stem + " " + encoding;
            std::string input = kPeerInput;
            // Each replace covers the five characters of the placeholder; the texts put in contain
            // no placeholder, so the next search finds the right one.
            input.replace(input.find("GEOM1"), 5, k.g1);
            input.replace(input.find("GEOM2"), 5, k.g2);
            input.replace(input.find("GEOM3"), 5, k.g3);
            const auto src = t.put(stem + ".geojson", input);
            const std::string shp_path = t.at(stem + ".shp");
            // Stores the shapes in UTM metres, so the reader has to find the system in the .prj
            // and convert back before its result can match the degrees below.
            const auto made = run_gdal(
                "ogr2ogr", {"-f", "ESRI Shapefile", "-lco", std::string("ENCODING=") + encoding,
                            "-t_srs", "EPSG:32633", "-dim", dim, shp_path, src.string()});
            ASSERT_TRUE(made) << where << ": " << made.error();
            // GDAL reads its own set back and converts it to longitude/latitude, and that is the
            // reference, not the input. Fifteen decimals keep the rounding of the text far below
            // the tolerance.
            const auto theirs_text =
                run_gdal("ogr2ogr", {"-f", "GeoJSON", "-t_srs", "EPSG:4326", "-lco",
                                     "COORDINATE_PRECISION=15", "/vsistdout/", shp_path});
            ASSERT_TRUE(theirs_text) << theirs_text.error();
            const json theirs = json::parse(*theirs_text);
            // An empty list means that GDAL hasn't been asked for this code page yet.
            if (ogr.empty()) {
                const auto summary = orvella::tests::ogrinfo_summary(shp_path);
                ASSERT_TRUE(summary) << summary.error();
                ogr = summary->fields;
            }

            // No override is given, so the system must come from the .prj that GDAL wrote.
            auto r = shp::read(shp_path, stem, std::nullopt);
            ASSERT_TRUE(r) << where << ": " << r.error().to_text();
            const data::Dataset& ds = r->dataset;
            EXPECT_TRUE(r->warnings.empty()) << where << ": " << r->warnings.front();
            EXPECT_EQ(ds.geometry_type, k.type) << where;
            ASSERT_TRUE(ds.crs) << where;
            EXPECT_EQ(ds.crs->code_text(), "EPSG:32633") << where;  // as ogrinfo names it
            // Checked before the loops below, which index the fields of both sides together.
            ASSERT_EQ(ds.fields.size(), ogr.size()) << where;
            for (std::size_t i = 0; i < ogr.size(); ++i) {
                EXPECT_EQ(ds.fields[i].name, ogr[i].name) << where;
                EXPECT_EQ(ds.fields[i].ty, our_type(ogr[i].type)) << where << " " << ogr[i].name;
            }
            const auto& features = theirs["features"];
            ASSERT_EQ(ds.feature_count(), features.size()) << where;
            for (std::size_t i = 0; i < features.size(); ++i) {
                const auto& f = ds.features()[i];
                const std::string at = where + " feature " + std::to_string(i);
                ASSERT_TRUE(f.geometry) << at;
                const json ours = geojson_of(*f.geometry);
                EXPECT_EQ(ours["type"], features[i]["geometry"]["type"]) << at;
                // 1e-8 degrees is about a millimetre on the ground, which leaves room for the two
                // programs' projection arithmetic and nothing more.
                expect_coords_near(ours["coordinates"], features[i]["geometry"]["coordinates"],
                                   1e-8, at);
                // Properties are looked up by column name, because the order of keys in a JSON
                // object says nothing about the order of columns.
                for (std::size_t j = 0; j < ds.fields.size(); ++j)
                    expect_value(f.attrs[j], features[i]["properties"][ds.fields[j].name],
                                 at + " " + ds.fields[j].name);
            }
        }
    }
}

TEST(ShpRead, ALargeSetGdalWroteReadsAsGdalReadsIt) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir t;
    const auto src = t.put("poly.geojson", orvella::tests::shp_sets::random_polygons(6000, 5));
    const std::string shp_path = t.at("poly.shp");
    // No target system is given, so the coordinates aren't projected and the comparison below can
    // use a tighter tolerance than the test before.
    const auto made = run_gdal("ogr2ogr", {"-f", "ESRI Shapefile", shp_path, src.string()});
    ASSERT_TRUE(made) << made.error();
    // Large enough to be read through windows of its files, in blocks.
    ASSERT_GT(std::filesystem::file_size(shp_path), std::uintmax_t{1} << 20);
    // Again GDAL's own reading of the set is the reference, so whatever it changed while writing,
    // such as the direction of rings, is on both sides.
    const auto theirs_text = run_gdal(
        "ogr2ogr", {"-f", "GeoJSON", "-lco", "COORDINATE_PRECISION=15", "/vsistdout/", shp_path});
    ASSERT_TRUE(theirs_text) << theirs_text.error();
    const json theirs = json::parse(*theirs_text);

    auto r = shp::read(shp_path, "poly", std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    const data::Dataset& ds = r->dataset;
    EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
    const auto& features = theirs["features"];
    // A feature dropped or repeated where two blocks meet would change this count.
    ASSERT_EQ(ds.feature_count(), features.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto& f = ds.features()[i];
        const std::string at = "feature " + std::to_string(i);
        // Ids must run on from 1 without a gap or a restart across blocks.
        EXPECT_EQ(f.id, i + 1) << at;
        ASSERT_TRUE(f.geometry) << at;
        const json ours = geojson_of(*f.geometry);
        EXPECT_EQ(ours["type"], features[i]["geometry"]["type"]) << at;
        expect_coords_near(ours["coordinates"], features[i]["geometry"]["coordinates"], 1e-9, at);
        // Makes sure that GDAL has no column we lack; the loop below only goes through our own
        // fields.
        ASSERT_EQ(features[i]["properties"].size(), ds.fields.size()) << at;
        for (std::size_t j = 0; j < ds.fields.size(); ++j)
            expect_value(f.attrs[j], features[i]["properties"][ds.fields[j].name],
                         at + " " + ds.fields[j].name);
    }
}

}  // namespace shp_read_test
