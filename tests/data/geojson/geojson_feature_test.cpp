/*
 * Checks the conversion between features in memory and GeoJSON objects, in both directions.
 * Geometries and features are written with the io functions and mostly compared as compact dumped
 * text, which fixes member order and number spelling along with the values. Properties are read
 * back by properties_to_values, which matches members to fields by name and gives one value per
 * field. The last test joins the two halves by writing a feature, parsing its text and expecting
 * the original values.
 */
#include "data/geojson/geojson_feature.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "testing.hpp"

namespace {

using orvella::data::Dataset;
using orvella::data::Feature;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPoint;
using orvella::geom::MultiPolygon;
namespace io = orvella::data::io;
namespace geojson = orvella::data::geojson;
using json = nlohmann::json;

using orvella::tests::kInf;
using orvella::tests::kNaN;
Field field(const char* name, FieldType ty) {
    return Field{name, ty, std::nullopt};
}

// ---- geometry objects ----

struct GeometryCase {
    const char* what;
    Geometry g;
    const char* text;
};

// Whole dumps are compared. nlohmann::json keeps object members sorted by name, which is why
// coordinates stands before type in each expected text.
TEST(GeometryToGeojson, Table) {
    const orvella::geom::Ring square{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
    // The first vertex is not repeated at the end. The expected texts show that the writer leaves
    // such a ring open.
    const orvella::geom::Ring open_ring{{5, 5}, {6, 5}, {6, 6}};
    // A single line or polygon is written as LineString or Polygon, with one array level fewer
    // than the Multi form. A multipoint of one stays a MultiPoint, and empty geometries keep their
    // Multi type with an empty array. JSON has no NaN or infinity, so such ordinates become null.
    const GeometryCase cases[] = {
        {"point", Geometry::point(1, 2), R"({"coordinates":[1.0,2.0],"type":"Point"})"},
        {"point fractions", Geometry::point(-0.5, 1e-7),
         R"({"coordinates":[-0.5,1e-07],"type":"Point"})"},
        {"non-finite ordinates", Geometry::point(kNaN, kInf),
         R"({"coordinates":[null,null],"type":"Point"})"},
        {"multipoint of one", Geometry(MultiPoint{{Coord{1, 2}}}),
         R"({"coordinates":[[1.0,2.0]],"type":"MultiPoint"})"},
        {"empty multipoint", Geometry(MultiPoint{}), R"({"coordinates":[],"type":"MultiPoint"})"},
        {"one line", Geometry(MultiLineString{{{{0, 0}, {1, 1}}}}),
         R"({"coordinates":[[0.0,0.0],[1.0,1.0]],"type":"LineString"})"},
        {"two lines", Geometry(MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}}),
         R"({"coordinates":[[[0.0,0.0],[1.0,1.0]],[[2.0,2.0],[3.0,3.0]]],"type":"MultiLineString"})"},
        {"no line", Geometry(MultiLineString{}), R"({"coordinates":[],"type":"MultiLineString"})"},
        {"one polygon", Geometry(MultiPolygon{{{square}}}),
         R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],"type":"Polygon"})"},
        {"unclosed ring as stored", Geometry(MultiPolygon{{{open_ring}}}),
         R"({"coordinates":[[[5.0,5.0],[6.0,5.0],[6.0,6.0]]],"type":"Polygon"})"},
        {"two polygons", Geometry(MultiPolygon{{{square}, {open_ring}}}),
         R"({"coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],[[[5.0,5.0],[6.0,5.0],[6.0,6.0]]]],"type":"MultiPolygon"})"},
        {"no polygon", Geometry(MultiPolygon{}), R"({"coordinates":[],"type":"MultiPolygon"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io::geometry_to_geojson(c.g).dump(), c.text) << c.what;
    }
}

TEST(GeometryToGeojson, PolygonWithHoleKeepsRingOrder) {
    // The braces nest as polygons, rings, then vertices: one polygon whose first ring is the
    // outline and whose second is the hole.
    MultiPolygon mp{{{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}}}};
    json j = io::geometry_to_geojson(Geometry(mp));
    // One polygon is written as Polygon, so coordinates lists its two rings directly. As a
    // MultiPolygon the size would be 1.
    ASSERT_EQ(j["coordinates"].size(), 2u);
    EXPECT_EQ(j["coordinates"][1][0], json::parse("[1.0,1.0]"));
    // Comparing values can't show this, since nlohmann::json treats 0 and 0.0 as equal. The type
    // check proves that whole ordinates are stored as floats.
    EXPECT_TRUE(j["coordinates"][0][0][0].is_number_float());
}

// ---- feature objects ----

TEST(FeatureToGeojson, MemberOrderAndNullGeometry) {
    Dataset d("t", GeometryType::None, {field("name", FieldType::Text)});
    // The id 7 is given explicitly and must come out as it is, not be replaced by the feature's
    // position.
    d.set_features({Feature{7, std::nullopt, {Value::text("A")}}});
    auto out = io::feature_to_geojson(d);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dump(),
              R"({"geometry":null,"id":7,"properties":{"name":"A"},"type":"Feature"})");
}

TEST(FeatureToGeojson, PointWithFieldsInByteOrder) {
    Dataset d("t", GeometryType::Point,
              {field("b", FieldType::Integer), field("a", FieldType::Text)});
    // No id is passed here. The expected text shows that the first feature pushed gets id 1.
    d.push_feature(Geometry::point(1, 2), {Value::integer(5), Value::text("x")});
    EXPECT_EQ(
        io::feature_to_geojson(d)[0].dump(),
        R"({"geometry":{"coordinates":[1.0,2.0],"type":"Point"},"id":1,"properties":{"a":"x","b":5},"type":"Feature"})");
}

// Values belong to fields by position: attrs[0] goes with fields[0], and so on. The lists may
// differ in length.
struct PropsCase {
    const char* what;
    std::vector<Field> fields;
    std::vector<Value> attrs;
    const char* properties;
};

TEST(FeatureToGeojson, PropertiesTable) {
    // A field without a value is left out, while a null value is written as null. Values past the
    // last field are dropped. Of two fields with the same name the later one overwrites the first,
    // so 1 then 2 gives 2. Names sort by byte, which puts "B" before "a".
    const PropsCase cases[] = {
        {"nan and negative int",
         {field("f", FieldType::Double), field("i", FieldType::Integer)},
         {Value::real(kNaN), Value::integer(-5)},
         R"({"f":null,"i":-5})"},
        {"infinities",
         {field("p", FieldType::Double), field("q", FieldType::Double)},
         {Value::real(kInf), Value::real(-kInf)},
         R"({"p":null,"q":null})"},
        {"whole float keeps its point",
         {field("f", FieldType::Double)},
         {Value::real(3.0)},
         R"({"f":3.0})"},
        {"kinds",
         {field("n", FieldType::Text), field("b", FieldType::Boolean), field("t", FieldType::Text)},
         {Value::null(), Value::boolean(false), Value::text("\xC3\xA9\"")},
         R"({"b":false,"n":null,"t":"é\""})"},
        {"int limits",
         {field("lo", FieldType::Integer), field("hi", FieldType::Integer)},
         {Value::integer(std::numeric_limits<std::int64_t>::min()),
          Value::integer(std::numeric_limits<std::int64_t>::max())},
         R"({"hi":9223372036854775807,"lo":-9223372036854775808})"},
        {"fewer values than fields",
         {field("a", FieldType::Text), field("b", FieldType::Text)},
         {Value::text("1")},
         R"({"a":"1"})"},
        {"values beyond fields",
         {field("a", FieldType::Text)},
         {Value::text("1"), Value::text("2")},
         R"({"a":"1"})"},
        {"later duplicate wins",
         {field("x", FieldType::Integer), field("x", FieldType::Integer)},
         {Value::integer(1), Value::integer(2)},
         R"({"x":2})"},
        {"no values", {field("a", FieldType::Text)}, {}, R"({})"},
        {"byte order of names",
         {field("b", FieldType::Integer), field("B", FieldType::Integer),
          field("a", FieldType::Integer)},
         {Value::integer(1), Value::integer(2), Value::integer(3)},
         R"({"B":2,"a":3,"b":1})"},
    };
    for (const auto& c : cases) {
        // This overload takes the fields and one feature, so odd lengths and duplicate names are
        // tried without building a Dataset.
        Feature f{1, std::nullopt, c.attrs};
        json o = io::feature_to_geojson(c.fields, f);
        EXPECT_EQ(o["properties"].dump(), c.properties) << c.what;
    }
}

TEST(FeatureToGeojson, IntegerKindsFollowTheSign) {
    // The largest 64-bit id, 18446744073709551615, doesn't fit a signed integer, so it survives
    // only if ids are written as unsigned.
    Feature f{std::numeric_limits<std::uint64_t>::max(),
              std::nullopt,
              {Value::integer(4), Value::integer(-4)}};
    std::vector<Field> fields{field("p", FieldType::Integer), field("n", FieldType::Integer)};
    json o = io::feature_to_geojson(fields, f);
    EXPECT_TRUE(o["id"].is_number_unsigned());
    EXPECT_EQ(o["id"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(o["properties"]["p"].is_number_unsigned());
    EXPECT_TRUE(o["properties"]["n"].is_number_integer());
    // is_number_integer is true for signed and unsigned numbers alike, so this second check is
    // what shows that -4 is stored as signed.
    EXPECT_FALSE(o["properties"]["n"].is_number_unsigned());
}

TEST(FeatureToGeojson, OneObjectPerFeatureInOrder) {
    Dataset d("t", GeometryType::Point, {field("v", FieldType::Integer)});
    // The ids 10, 3, 5 are out of order on purpose, to show that the output follows the stored
    // order and isn't sorted by id. The last feature has no values although the dataset has a
    // field.
    d.set_features({Feature{10, Geometry::point(0, 0), {Value::integer(1)}},
                    Feature{3, std::nullopt, {Value::integer(2)}},
                    Feature{5, Geometry::point(kNaN, 1), {}}});
    auto out = io::feature_to_geojson(d);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["id"], 10);
    EXPECT_EQ(out[1]["id"], 3);
    EXPECT_TRUE(out[1]["geometry"].is_null());
    EXPECT_EQ(out[2]["geometry"].dump(), R"({"coordinates":[null,1.0],"type":"Point"})");
    EXPECT_EQ(out[2]["properties"].dump(), "{}");
    // A default dataset has no features and gives an empty list, not an error.
    EXPECT_TRUE(io::feature_to_geojson(Dataset()).empty());
}

// ---- properties to values ----

struct ReadCase {
    // A null pointer for properties means the member is absent, which is a different input from
    // the text "null". Both must give null for each field.
    const char* what;
    std::vector<Field> fields;
    const char* properties;  // nullptr: the feature has none
    std::vector<Value> expect;
};

TEST(PropertiesToValues, Table) {
    // Values change kind only towards a wider field: 3 becomes 3.0 in a Double field, and numbers,
    // booleans and arrays become text in a Text field, with true spelled "True". In an Integer
    // field 2.5 and "7" stay as they are. 18446744073709551615 is past the signed 64-bit maximum
    // of 9223372036854775807, so it is read as a real. Two fields with one name both get the
    // member, each converted to its own type.
    const ReadCase cases[] = {
        {"missing name",
         {field("name", FieldType::Text), field("pop", FieldType::Integer)},
         R"({"pop":4})",
         {Value::null(), Value::integer(4)}},
        {"case matters", {field("name", FieldType::Text)}, R"({"Name":"x"})", {Value::null()}},
        {"no trimming", {field("name", FieldType::Text)}, R"({" name":"x"})", {Value::null()}},
        {"int into double", {field("d", FieldType::Double)}, R"({"d":3})", {Value::real(3.0)}},
        {"bool into text", {field("t", FieldType::Text)}, R"({"t":true})", {Value::text("True")}},
        {"float into text", {field("t", FieldType::Text)}, R"({"t":2.5})", {Value::text("2.5")}},
        {"int into text", {field("t", FieldType::Text)}, R"({"t":-12})", {Value::text("-12")}},
        {"array into text",
         {field("t", FieldType::Text)},
         R"({"t":[1, {"b":2,"a":1}]})",
         {Value::text(R"([1,{"a":1,"b":2}])")}},
        {"float stays in integer",
         {field("i", FieldType::Integer)},
         R"({"i":2.5})",
         {Value::real(2.5)}},
        {"text stays in integer",
         {field("i", FieldType::Integer)},
         R"({"i":"7"})",
         {Value::text("7")}},
        {"null stays null", {field("t", FieldType::Text)}, R"({"t":null})", {Value::null()}},
        {"huge unsigned",
         {field("i", FieldType::Integer)},
         R"({"i":18446744073709551615})",
         {Value::real(18446744073709551615.0)}},
        {"unmatched members ignored",
         {field("a", FieldType::Boolean)},
         R"({"z":1,"a":false,"y":2})",
         {Value::boolean(false)}},
        {"no properties",
         {field("a", FieldType::Text), field("b", FieldType::Double)},
         nullptr,
         {Value::null(), Value::null()}},
        {"properties not an object", {field("a", FieldType::Text)}, R"([1,2])", {Value::null()}},
        {"null properties", {field("a", FieldType::Text)}, "null", {Value::null()}},
        {"no fields", {}, R"({"a":1})", {}},
        {"same name twice",
         {field("a", FieldType::Integer), field("a", FieldType::Text)},
         R"({"a":1})",
         {Value::integer(1), Value::text("1")}},
    };
    for (const auto& c : cases) {
        // The optional lives in the loop body, so the parsed properties outlast the call that gets
        // a pointer to them.
        std::optional<json> props;
        if (c.properties) props = json::parse(c.properties);
        auto got = geojson::properties_to_values(c.fields, props ? &*props : nullptr);
        EXPECT_EQ(got, c.expect) << c.what;
    }
}

TEST(PropertiesToValues, RoundTripsWrittenFeature) {
    std::vector<Field> fields{field("i", FieldType::Integer), field("d", FieldType::Double),
                              field("t", FieldType::Text), field("b", FieldType::Boolean)};
    // 0.25 is exact in binary and each value already has its field's type, so nothing is rounded
    // or converted and exact equality can be asked for.
    Feature f{1,
              std::nullopt,
              {Value::integer(-3), Value::real(0.25), Value::text("z"), Value::boolean(true)}};
    // Going through text makes the parser work out the number kinds again, as it would for a file.
    // Handing over the object directly would skip that step.
    json o = json::parse(io::feature_to_geojson(fields, f).dump());
    // The written members are sorted as b, d, i, t while the fields run i, d, t, b, so the values
    // return to their places only by name.
    EXPECT_EQ(geojson::properties_to_values(fields, &o["properties"]), f.attrs);
}

}  // namespace
