/*
 * Pins down the CSV text that csv::cell_text and csv::write_table produce, and checks that
 * csv::read_table and csv::inspect_columns can take it back. Tests push features into a Dataset,
 * usually one from make, and compare the whole output string, so header names, quoting and the
 * final newline are tested together. The round-trip tests then read that text and compare geometry
 * and attributes with what went in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "data/csv/csv.hpp"

using namespace orvella::data;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;

namespace {

Dataset make(GeometryType kind, std::vector<std::string> names) {
    std::vector<Field> fields;
    for (auto& n : names) fields.push_back(Field{std::move(n), FieldType::Text, std::nullopt});
    return Dataset("d", kind, std::move(fields));
}

// Returns a string, so it can't use an ASSERT macro, which needs a void function. On failure it
// records the error and gives back an empty string.
std::string write_ok(const Dataset& d) {
    auto r = csv::write_table(d);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::string();
}

}  // namespace

// Text that begins like a spreadsheet formula gets a leading apostrophe, numbers do not: integer
// -12 stays -12, but text -12 becomes '-12. Reals come out in full decimal digits, so 1e21 has no
// exponent.
TEST(CsvWrite, CellText) {
    struct Case {
        Value v;
        std::string want;
    };
    const Case cases[] = {
        {Value::null(), ""},
        {Value::integer(-12), "-12"},
        {Value::text("-12"), "'-12"},
        {Value::real(3.0), "3"},
        {Value::real(0.1), "0.1"},
        {Value::real(1e21), "1000000000000000000000"},
        {Value::real(0.00000015), "0.00000015"},
        {Value::real(-0.0), "-0"},
        {Value::real(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {Value::real(-std::numeric_limits<double>::infinity()), "-inf"},
        {Value::boolean(true), "True"},
        {Value::boolean(false), "False"},
        {Value::text("=1+2"), "'=1+2"},
        {Value::text("@x"), "'@x"},
        {Value::text("\tx"), "'\tx"},
        {Value::text("a'b"), "a'b"},
    };
    for (const Case& c : cases) EXPECT_EQ(csv::cell_text(c.v), c.want) << c.want;
}

// A table writes its attributes only; lines and polygons their geometry as
// WKT in a first column (empty without geometry), named apart from a field
// already called WKT.
TEST(CsvWrite, LinesAndPolygonsWriteWktFirst) {
    // One part makes a plain LINESTRING, and the square below a plain POLYGON, though both are
    // held in multi-part types.
    const Geometry line(orvella::geom::MultiLineString{{{{0, 0}, {1, 1}}}});
    const Geometry square(orvella::geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}});
    struct Case {
        GeometryType kind;
        std::optional<Geometry> geometry;
        std::vector<std::string> fields;
        std::string want;
    };
    const Case cases[] = {
        {GeometryType::None, std::nullopt, {"a"}, "a\n\"a,b\"\n"},
        {GeometryType::Polyline, line, {"a"}, "WKT,a\n\"LINESTRING (0 0, 1 1)\",\"a,b\"\n"},
        {GeometryType::Polygon,
         square,
         {"a"},
         "WKT,a\n\"POLYGON ((0 0, 1 0, 1 1, 0 0))\",\"a,b\"\n"},
        {GeometryType::Polygon, std::nullopt, {"a"}, "WKT,a\n,\"a,b\"\n"},
        {GeometryType::Polyline, line, {"wkt"}, "WKT_1,wkt\n\"LINESTRING (0 0, 1 1)\",\"a,b\"\n"},
    };
    for (const Case& c : cases) {
        Dataset d = make(c.kind, c.fields);
        // The comma forces quotes round the cell, as the commas inside the WKT do. Without
        // geometry the row starts with a bare comma, the empty WKT cell.
        d.push_feature(c.geometry, {Value::text("a,b")});
        EXPECT_EQ(write_ok(d), c.want);
    }
}

// Point layers put the coordinates after the attributes. The name check ignores case: the field
// Longitude pushes the new column to longitude_1, while latitude is free.
TEST(CsvWrite, PointColumnsAndQuoting) {
    Dataset d = make(GeometryType::Point, {"name", "Longitude"});
    d.push_feature(Geometry::point(1.5, -2), {Value::text("x \"q\""), Value::null()});
    d.push_feature(std::nullopt, {Value::text("n"), Value::integer(1)});
    // A row has room for one point, so the first, 7 8, is written and 9 10 is left out.
    d.push_feature(Geometry(orvella::geom::MultiPoint{{{7, 8}, {9, 10}}}),
                   {Value::null(), Value::null()});
    EXPECT_EQ(write_ok(d),
              "name,Longitude,longitude_1,latitude\n"
              "\"x \"\"q\"\"\",,1.5,-2\n"
              "n,1,,\n"
              ",,7,8\n");
    // The suffix counts up until a name is free: longitude and Longitude_1 are taken, which gives
    // longitude_2.
    Dataset taken = make(GeometryType::Point, {"LATITUDE", "longitude", "Longitude_1"});
    EXPECT_EQ(write_ok(taken), "LATITUDE,longitude,Longitude_1,longitude_2,latitude_1\n");
}

// A lone empty cell would make a blank line, so it is written as a quoted empty string. With no
// fields the header needs this too, hence three such lines for two records.
TEST(CsvWrite, EmptyRecordsStayVisible) {
    Dataset one = make(GeometryType::None, {"a"});
    one.push_feature(std::nullopt, {Value::null()});
    EXPECT_EQ(write_ok(one), "a\n\"\"\n");
    Dataset none = make(GeometryType::None, {});
    none.push_feature(std::nullopt, {});
    none.push_feature(std::nullopt, {});
    EXPECT_EQ(write_ok(none), "\"\"\n\"\"\n\"\"\n");
}

TEST(CsvWrite, HeaderFormulaGuardRoundTrips) {
    Dataset d = make(GeometryType::Point, {"=cmd", "-v"});
    d.push_feature(Geometry::point(4, 52), {Value::text("+x"), Value::text("ok")});
    const std::string text = write_ok(d);
    EXPECT_EQ(text, "'=cmd,'-v,longitude,latitude\n'+x,ok,4,52\n");
    auto back = csv::read_table(text, "d", {});
    ASSERT_TRUE(back) << back.error();
    // The two coordinate columns stay as fields besides giving the geometry, so two names become
    // four fields.
    ASSERT_EQ(back->dataset.fields.size(), 4u);
    EXPECT_EQ(back->dataset.fields[0].name, "=cmd");
    EXPECT_EQ(back->dataset.fields[1].name, "-v");
    EXPECT_EQ(back->dataset.features()[0].attrs[0], Value::text("+x"));
    EXPECT_EQ(back->dataset.features()[0].geometry, Geometry::point(4, 52));

    // The guard must be transparent: a guarded name that begins with a tab or
    // a CR reads, is trimmed and is guessed exactly like the unguarded name.
    Dataset spaced = make(GeometryType::None, {"\tlon", "\rlat", "\t n "});
    spaced.push_feature(std::nullopt, {Value::text("4"), Value::text("52"), Value::text("a")});
    const std::string guarded = write_ok(spaced);
    EXPECT_EQ(guarded, "'\tlon,\"'\rlat\",'\t n \n4,52,a\n");
    auto read = csv::read_table(guarded, "d", {});
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> names;
    for (const auto& f : read->dataset.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lon", "lat", "n"}));
    EXPECT_EQ(read->dataset.geometry_type, GeometryType::Point);
    auto guess = csv::inspect_columns(guarded, std::nullopt);
    ASSERT_TRUE(guess) << guess.error();
    EXPECT_EQ(guess->x, "lon");
    EXPECT_EQ(guess->y, "lat");
    DelimitedOptions named;
    named.x = *guess->x;
    named.y = *guess->y;
    auto again = csv::read_table(guarded, "d", named);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dataset.features()[0].geometry, Geometry::point(4, 52));
}

// Values compare by kind as well as content, so the reader must give back integers, reals and text
// from bare characters. The samples take in a line break inside a cell, a small real written
// without exponent and a guarded formula.
TEST(CsvWrite, RoundTripThroughReader) {
    std::vector<Field> fields = {
        {"id", FieldType::Integer, {}}, {"v", FieldType::Double, {}}, {"s", FieldType::Text, {}}};
    Dataset d("d", GeometryType::Point, fields);
    d.push_feature(Geometry::point(-73.5, 40.25),
                   {Value::integer(1), Value::real(2.5), Value::text("a\nb")});
    d.push_feature(Geometry::point(0.1, -0.2),
                   {Value::integer(-3), Value::real(1e-7), Value::text("=x")});
    auto back = csv::read_table(write_ok(d), "d", {});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->dataset.geometry_type, GeometryType::Point);
    ASSERT_EQ(back->dataset.feature_count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back->dataset.features()[i].geometry, d.features()[i].geometry);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(back->dataset.features()[i].attrs[k], d.features()[i].attrs[k]);
    }
}

TEST(CsvWrite, AttributeCountMismatchFails) {
    Dataset d = make(GeometryType::None, {"a", "b"});
    d.push_feature(std::nullopt, {Value::text("1"), Value::text("2")});
    // push_feature fits the value list to the field count, so the mismatch has to be made
    // afterwards. The error counts the header as record 1, which makes this feature record 2.
    d.features_mut()[0].attrs.pop_back();
    auto r = csv::write_table(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "record 2 has 1 fields, but the header has 2");
}
