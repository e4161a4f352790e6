// Single .shp records decoded into geometries and boxes, and the small steps
// around them.
#include "data/shp/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "data/shp/shp_set_builder.hpp"

namespace shp_record_test {

using orvella::data::shp::DecodedRecord;
using orvella::geom::Coord;
namespace shp = orvella::data::shp;
namespace geom = orvella::geom;

// NaN never compares equal, not even to itself, so tests look for it with isnan or same_as instead
// of an equality check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Record content written little-endian, as the format stores it.
struct Content {
    // Nothing here checks that the bytes form a valid record, so tests can write records that are
    // cut short or contradict themselves.
    std::vector<std::uint8_t> b;
    // The value goes to unsigned before the shift, so a negative count such as -1 is written as
    // its two's complement bytes, FF FF FF FF. Returning the object lets a record be written as
    // one chain in file order.
    Content& i32(std::int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
        return *this;
    }
    // The bits are copied out and then written lowest byte first by shifting, so the bytes do not
    // depend on the byte order of the machine running the test.
    Content& f64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(u >> (8 * i)));
        return *this;
    }
    // The order is min x, min y, max x, max y. The values are written as given, so an inverted or
    // infinite box can be built too.
    Content& box(double x0, double y0, double x1, double y1) {
        return f64(x0).f64(y0).f64(x1).f64(y1);
    }
    Content& pt(Coord c) { return f64(c.x).f64(c.y); }
};

// A polyline or polygon record of the given parts.
Content multi_part(std::int32_t type, const std::vector<std::vector<Coord>>& parts) {
    // The box is the same whatever the points are, so tests using this helper say nothing about
    // boxes. The tests below patch its output by offset: part count at 36, point count at 40, part
    // starts from 44, four bytes each.
    return Content{orvella::tests::shp_sets::parts_record(type, parts, {0, 0, 1, 1})};
}

// Up, right, down and back with y pointing up, the direction shapefiles use for an outer ring. The
// first point is repeated to close the ring.
const std::vector<Coord> kClockwise = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
const std::vector<Coord> kAnticlockwise = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
// Lies inside kClockwise and runs the other way, so after that ring it reads as its hole.
const std::vector<Coord> kSmallAnticlockwise = {
    {0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}, {0.2, 0.4}, {0.2, 0.2}};

TEST(ShpRecord, DecodesEveryShapeKindAndDropsZAndM) {
    // A PointZ with z and m after x and y: only x and y are kept.
    Content pz;
    pz.i32(11).f64(3.5).f64(-2).f64(99).f64(7);
    auto r = shp::decode_record(pz.b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    EXPECT_EQ(*r.geometry, geom::Geometry::point(3.5, -2));

    Content mp;
    // Type 28 is a multipoint with M: box, point count, points, then the M minimum, maximum and
    // one value per point. The decoder has to stop after the two points and ignore the last four
    // numbers.
    mp.i32(28)
        .box(0, 0, 2, 2)
        .i32(2)
        .pt({1, 2})
        .pt({kNaN, 0})
        .f64(0)
        .f64(1)
        .f64(2)
        .f64(3);  // M range and values
    r = shp::decode_record(mp.b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    // This reference points into r, so the checks on it must come before r is assigned the next
    // record. The same holds for lines and polys below.
    const auto& points = std::get<geom::MultiPoint>(r.geometry->value).points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (Coord{1, 2}));
    EXPECT_TRUE(std::isnan(points[1].x));  // values are not tested for being finite

    r = shp::decode_record(multi_part(13, {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 4}}}).b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    const auto& lines = std::get<geom::MultiLineString>(r.geometry->value).lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].size(), 3u);

    // Outer ring, hole, second outer ring: two polygons, the first with its hole.
    r = shp::decode_record(multi_part(5, {kClockwise, kSmallAnticlockwise, kClockwise}).b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    const auto& polys = std::get<geom::MultiPolygon>(r.geometry->value).polygons;
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0].size(), 2u);
    EXPECT_EQ(polys[1].size(), 1u);

    // A polygon whose only ring runs anticlockwise still gives one polygon.
    r = shp::decode_record(multi_part(25, {kAnticlockwise}).b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    EXPECT_EQ(std::get<geom::MultiPolygon>(r.geometry->value).polygons.size(), 1u);

    // A null shape is four bytes holding type 0. It has its own kind, so a caller can tell a
    // record without geometry from a damaged one.
    Content null_shape;
    null_shape.i32(0);
    EXPECT_EQ(shp::decode_record(null_shape.b).kind, DecodedRecord::Kind::Null);
}

TEST(ShpRecord, RefusesDamagedRecordsBeforeAllocating) {
    // Takes the record by value, so each case damages its own copy and leaves the shared one
    // intact for the next.
    auto set_i32 = [](Content c, std::size_t at, std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            c.b[at + std::size_t(i)] = std::uint8_t(std::uint32_t(v) >> (8 * i));
        return c;
    };
    // One part of three points takes 44 + 4 + 3 * 16 = 96 bytes. Announcing four points would need
    // 112, so that case must be refused by comparing the count with the length.
    const Content line = multi_part(3, {{{0, 0}, {1, 1}, {2, 2}}});
    Content short_point;
    short_point.i32(1).f64(1).i32(0);  // 16 bytes of the 20 a point needs
    Content multipatch = multi_part(31, {kClockwise});
    Content unknown;
    unknown.i32(7).box(0, 0, 1, 1);
    Content multipoint_over;
    multipoint_over.i32(8).box(0, 0, 1, 1).i32(16777217);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"three bytes", {1, 0, 0}},
        {"a short point", short_point.b},
        {"16,777,217 points announced", set_i32(line, 40, 16777217).b},
        {"more points than the content holds", set_i32(line, 40, 4).b},
        {"a negative part count", set_i32(line, 36, -1).b},
        {"a negative part start", set_i32(line, 44, -1).b},
        {"a part start past the point count", set_i32(line, 44, 4).b},
        {"a part cut by one byte",
         [&] {
             // The record drops from 96 to 95 bytes, so only the last byte of the third point's y
             // is gone. The lambda is called on the spot to give the table its bytes.
             auto c = line;
             c.b.pop_back();
             return c.b;
         }()},
        {"a multipoint over the cap", multipoint_over.b},
        {"a MultiPatch", multipatch.b},
        {"an unassigned type", unknown.b},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shp::decode_record(c.bytes).kind, DecodedRecord::Kind::Unreadable) << c.what;
    // Two decreasing starts make the second part run backwards.
    const Content backwards = set_i32(multi_part(3, {{{0, 0}, {1, 1}}, {{2, 2}}}), 48, 1);
    // The starts are now 2 and 1 in a record of three points. Each is in range by itself, so only
    // their order makes the record unreadable.
    EXPECT_EQ(shp::decode_record(set_i32(backwards, 44, 2).b).kind,
              DecodedRecord::Kind::Unreadable);
    // Zero points and zero parts are a readable, empty shape.
    EXPECT_EQ(shp::decode_record(multi_part(3, {}).b).kind, DecodedRecord::Kind::Shape);
}

TEST(ShpRecord, PartsWithoutPointsAreLeftOut) {
    // Empty parts cost four bytes each in the file; none of them
    // may become a line, a ring or a polygon of its own.
    constexpr std::size_t kEmpty = 200'000;
    std::vector<std::vector<Coord>> parts(kEmpty);
    parts.push_back(kClockwise);
    // The order becomes three empty parts, a ring, 199,997 empty parts and a ring, so empty parts
    // stand both before and between the real ones. An empty part starts where the next one does,
    // so equal starts must be accepted although decreasing ones are refused.
    parts.insert(parts.begin() + 3, kClockwise);
    auto r = shp::decode_record(multi_part(5, parts).b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    const auto& polys = std::get<geom::MultiPolygon>(r.geometry->value).polygons;
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0], (geom::Polygon{kClockwise}));
    EXPECT_EQ(polys[1], (geom::Polygon{kClockwise}));

    r = shp::decode_record(multi_part(3, parts).b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    const auto& lines = std::get<geom::MultiLineString>(r.geometry->value).lines;
    EXPECT_EQ(lines, (std::vector<std::vector<Coord>>{kClockwise, kClockwise}));

    // Only empty parts: an empty shape, as with no parts at all.
    r = shp::decode_record(multi_part(3, std::vector<std::vector<Coord>>(5)).b);
    ASSERT_EQ(r.kind, DecodedRecord::Kind::Shape);
    EXPECT_TRUE(std::get<geom::MultiLineString>(r.geometry->value).lines.empty());
}

TEST(ShpRecord, MultipointAndPartPointsStopAtTheContentsEnd) {
    Content two;
    two.i32(8).box(0, 0, 1, 1).i32(2).pt({1, 2}).pt({3, 4});
    // 4 for the type, 32 for the box, 4 for the count and 2 * 16 for the points.
    ASSERT_EQ(two.b.size(), 72u);
    EXPECT_EQ(shp::multipoint_points(two.b, 2), (std::vector<Coord>{{1, 2}, {3, 4}}));
    // One missing byte loses the whole list; the first point, though complete, is not returned
    // alone.
    EXPECT_EQ(shp::multipoint_points(std::span(two.b).first(71), 2), std::nullopt);
    // The 40 bytes are just the header. A count of zero gives an empty list, which is distinct
    // from the failure above.
    EXPECT_EQ(shp::multipoint_points(std::span(two.b).first(40), 0), std::vector<Coord>{});

    const Content line = multi_part(3, {{{0, 0}, {1, 1}}});
    bool invalid = false;
    EXPECT_EQ(shp::part_points(line.b, 1, 0, 2, invalid), (std::vector<Coord>{{0, 0}, {1, 1}}));
    EXPECT_FALSE(invalid);
    // Damage is reported through the flag, not the result. The flag was checked to be false just
    // before, so this call must be what sets it.
    shp::part_points(std::span(line.b).first(line.b.size() - 1), 1, 0, 2, invalid);
    EXPECT_TRUE(invalid);
}

TEST(ShpRecord, BoxesRoundOutwardToSinglePrecision) {
    Content point;
    point.i32(1).f64(0.1).f64(-0.1);
    const auto b = shp::record_box(point.b);
    ASSERT_TRUE(b.usable());
    EXPECT_LE(double(b.min_x), 0.1);
    EXPECT_GE(double(b.max_x), 0.1);
    EXPECT_LE(double(b.min_y), -0.1);
    EXPECT_GE(double(b.max_y), -0.1);
    // 0.1 has no exact float: the nearest lies slightly above it and becomes max_x, and the float
    // just below becomes min_x. Rounding both to nearest would leave the point outside its own
    // box.
    EXPECT_EQ(std::nextafter(b.min_x, 1.0f), b.max_x);  // one unit in the last place wide
    Content exact;
    // 0.5 and 2 are exact in single precision, so rounding down and up agree and the box shrinks
    // to the point itself.
    exact.i32(21).f64(0.5).f64(2);
    const auto e = shp::record_box(exact.b);
    EXPECT_TRUE(e.same_as({0.5f, 2.0f, 0.5f, 2.0f}));

    // Stepping off zero gives the smallest subnormals; beyond the range, infinity.
    EXPECT_EQ(shp::f32_floor(-1e-300), -std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(shp::f32_ceil(1e-300), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(shp::f32_floor(0.0), 0.0f);
    EXPECT_EQ(shp::f32_ceil(1e39), std::numeric_limits<float>::infinity());
    // 1e39 exceeds the largest float, about 3.4e38. Rounding down must stop at that float, since
    // infinity would lie above the value.
    EXPECT_EQ(shp::f32_floor(1e39), std::numeric_limits<float>::max());
    EXPECT_EQ(shp::f32_floor(-1e39), -std::numeric_limits<float>::infinity());

    Content polygon;
    // Only type and box are present, 36 bytes with no counts. That is enough, because the box is
    // taken from the header and not worked out from the points.
    polygon.i32(15).box(-3, -2, 5, 4);
    EXPECT_TRUE(shp::record_box(polygon.b).same_as({-3, -2, 5, 4}));
    Content inverted;
    inverted.i32(3).box(5, 0, -5, 1);
    EXPECT_FALSE(shp::record_box(inverted.b).usable());

    // The default box stands for "no box". It is compared with same_as because its values are NaN.
    const shp::RecordBox none;
    Content null_shape;
    null_shape.i32(0).box(0, 0, 1, 1);
    Content short_multi;
    short_multi.i32(3).f64(0).f64(0).f64(1).f64(1);
    // Leaves 35 of the 36 bytes that type and box need.
    short_multi.b.pop_back();
    Content infinite;
    infinite.i32(5).box(0, 0, kInf, 1);
    Content out_of_range;
    out_of_range.i32(32).box(0, 0, 1, 1);
    for (const auto* c : {&null_shape, &short_multi, &infinite, &out_of_range})
        EXPECT_TRUE(shp::record_box(c->b).same_as(none));
    EXPECT_TRUE(shp::record_box(std::vector<std::uint8_t>{1, 0}).same_as(none));
}

TEST(ShpRecord, FieldListsByLetterAndByPosition) {
    using orvella::data::FieldType;
    using orvella::data::dbf::DbfField;
    const std::vector<std::string> names = {"A", "B", "DeletionFlag", "D", "E", "F", "G", "H", "I",
                                            "J", "K"};
    const char letters[] = {'C', 'D', 'C', 'F', 'N', 'L', 'Y', 'T', 'I', 'B', 'M'};
    std::vector<DbfField> columns;
    // The descriptors all carry Integer, so the other types expected below can come only from the
    // letters.
    for (char l : letters) columns.push_back(DbfField{0, 1, l, FieldType::Integer, 0});
    const auto pairs = shp::dbf_fields(names, columns);
    // DeletionFlag is left out together with its letter, and the later names keep their own: D
    // still pairs with 'F' and becomes Double.
    const std::vector<std::pair<std::string, FieldType>> want = {
        {"A", FieldType::Text},   {"B", FieldType::Text},    {"D", FieldType::Double},
        {"E", FieldType::Double}, {"F", FieldType::Boolean}, {"G", FieldType::Double},
        {"H", FieldType::Text},   {"I", FieldType::Integer}, {"J", FieldType::Double},
        {"K", FieldType::Text},
    };
    EXPECT_EQ(pairs, want);
    const auto fields = shp::fields_from_names(pairs);
    ASSERT_EQ(fields.size(), want.size());
    EXPECT_EQ(fields[4], (orvella::data::Field{"F", FieldType::Boolean, std::nullopt}));
    EXPECT_EQ(shp::whole_read_field_type('G'), std::nullopt);

    // By position, as many as the shorter list holds; the descriptor's own kind.
    const auto paired =
        shp::fields_from_pairs(std::vector<std::string>{"x", "y"}, std::span(columns).first(1));
    ASSERT_EQ(paired.size(), 1u);
    // By letter this column, a 'C', would be Text; the Integer shows that the descriptor's type
    // was used.
    EXPECT_EQ(paired[0].ty, FieldType::Integer);

    EXPECT_EQ(shp::index_error("spatial index: disk I/O error").to_text(),
              "Shapefile: spatial index: disk I/O error");
}

}  // namespace shp_record_test
