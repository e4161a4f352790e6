/*
 * Checks that GeoJSON text is turned into a dataset of typed fields and numbered features, and
 * that a dataset is turned back into text. Most reading tests build a document from small string
 * helpers, read it, and then look at fields, attributes, ids, skipped counts and warnings. Other
 * tests call the coordinate and geometry steps directly on parsed JSON values. The writing tests
 * compare exact text, feed written text back to the reader, and hold two writers to the same
 * output. A recurring rule is that an unreadable feature is counted and left out, while broken
 * JSON or a missing type fails the whole read.
 */
#include "data/geojson/geojson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "data/read/rules.hpp"

namespace orvella::data {
namespace {

using geom::GeometryType;
using nlohmann::json;

// A failed read is reported with EXPECT, which does not stop the test, and an empty TableRead
// comes back. Callers therefore check sizes with ASSERT before they index into fields or features.
TableRead read_ok(std::string_view text) {
    auto r = geojson::read(text, "layer");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : TableRead{};
}

// The features are pasted in as they are, so the caller supplies the commas between them. An empty
// string gives a collection with an empty features array.
std::string fc(std::string_view features) {
    return std::string(R"({"type":"FeatureCollection","features":[)") + std::string(features) +
           "]}";
}

// The geometry is a fixed readable point, so a feature built here differs from its neighbours only
// in its properties.
std::string pt_props(std::string_view props) {
    return std::string(
               R"({"type":"Feature","geometry":{"type":"Point","coordinates":[0,0]},"properties":)") +
           std::string(props) + "}";
}

// Both features write their keys out of order. The first gives id, name; the second then appends
// its new keys, again sorted, as a, c. The whole list is thus not sorted: a comes after name.
TEST(GeoJsonRead, FieldOrderFollowsSortedKeysOfFirstFeature) {
    auto t =
        read_ok(fc(pt_props(R"({"name":"A","id":7})") + "," + pt_props(R"({"c":null,"a":"z"})")));
    ASSERT_EQ(t.dataset.fields.size(), 4u);
    EXPECT_EQ(t.dataset.fields[0], (Field{"id", FieldType::Integer, std::nullopt}));
    EXPECT_EQ(t.dataset.fields[1], (Field{"name", FieldType::Text, std::nullopt}));
    EXPECT_EQ(t.dataset.fields[2].name, "a");
    EXPECT_EQ(t.dataset.fields[3],
              (Field{"c", FieldType::Text, std::nullopt}));  // only nulls: Text
    // Attributes are indexed by field position, not by the order in the feature: "a" is field 2.
    // The second feature has no "id", so its slot 0 is filled with null.
    EXPECT_EQ(t.dataset.features()[1].attrs[2], Value::text("z"));
    EXPECT_TRUE(t.dataset.features()[1].attrs[0].is_null());
}

// One row holds the raw JSON of the same property in two successive features, the single field
// type they must agree on, and both values after conversion to that type.
struct TypingCase {
    const char* first;
    const char* second;
    FieldType ty;
    Value v1;
    Value v2;
};

TEST(GeoJsonRead, FieldTypesWidenAndValuesAreCoerced) {
    // The field type must fit both values, and the earlier value is converted too: 1 with 2.5
    // makes both Double, 1 with "x" makes both Text. Nulls do not affect the type unless there is
    // nothing else. 18446744073709551615 is beyond a signed 64-bit integer and becomes Double, as
    // does -0, whose sign an integer cannot hold. As text, booleans are capitalised, objects lose
    // their spaces, and 0.1234567 is cut to six significant digits.
    const TypingCase cases[] = {
        {"1", "2.5", FieldType::Double, Value::real(1.0), Value::real(2.5)},
        {"1", "\"x\"", FieldType::Text, Value::text("1"), Value::text("x")},
        {"true", "0", FieldType::Text, Value::text("True"), Value::text("0")},
        {"5", "5.0", FieldType::Double, Value::real(5.0), Value::real(5.0)},
        {"null", "null", FieldType::Text, Value::null(), Value::null()},
        {"null", "3", FieldType::Integer, Value::null(), Value::integer(3)},
        {"18446744073709551615", "1", FieldType::Double, Value::real(18446744073709551615.0),
         Value::real(1.0)},
        {"{\"a\": [1, 2]}", "false", FieldType::Text, Value::text("{\"a\":[1,2]}"),
         Value::text("False")},
        {"true", "false", FieldType::Boolean, Value::boolean(true), Value::boolean(false)},
        {"0.1234567", "\"x\"", FieldType::Text, Value::text("0.123457"), Value::text("x")},
        {"-0", "3", FieldType::Double, Value::real(-0.0), Value::real(3.0)},
    };
    for (const auto& c : cases) {
        // Names the row in any failure message. The ASSERTs below leave the whole test, so rows
        // after a failing one are not run.
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        auto t = read_ok(fc(pt_props(std::string("{\"p\":") + c.first + "}") + "," +
                            pt_props(std::string("{\"p\":") + c.second + "}")));
        ASSERT_EQ(t.dataset.fields.size(), 1u);
        EXPECT_EQ(t.dataset.fields[0].ty, c.ty);
        ASSERT_EQ(t.dataset.feature_count(), 2u);
        EXPECT_EQ(t.dataset.features()[0].attrs[0], c.v1);
        EXPECT_EQ(t.dataset.features()[1].attrs[0], c.v2);
    }
}

TEST(GeoJsonRead, FieldFirstMetLateIsNullBefore) {
    std::string features;
    // Each of the nine features can end in a comma because a tenth is added after the loop.
    for (int i = 0; i < 9; ++i) features += pt_props("{}") + ",";
    features += pt_props(R"({"late":4})");
    auto t = read_ok(fc(features));
    ASSERT_EQ(t.dataset.feature_count(), 10u);
    // The field is unknown until the tenth feature, so the earlier rows must be padded afterwards.
    // Using at() makes a row that was left short throw instead of reading past its end.
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(t.dataset.features()[i].attrs.at(0).is_null());
    EXPECT_EQ(t.dataset.features()[9].attrs[0], Value::integer(4));
    // Ids count from 1, so the feature at index 9 has id 10.
    EXPECT_EQ(t.dataset.features()[9].id, 10u);
}

TEST(GeoJsonRead, FixtureFileGivesFieldsWarningsAndIds) {
    // ORVELLA_TEST_DATA must be a string naming the test data directory; it is joined with the
    // path at run time.
    std::ifstream in(std::string(ORVELLA_TEST_DATA) + "/geojson/mixed.geojson");
    ASSERT_TRUE(in) << "fixture missing";
    std::stringstream ss;
    ss << in.rdbuf();
    auto t = read_ok(ss.str());
    const Dataset& d = t.dataset;
    EXPECT_EQ(d.name, "layer");
    // Its crs member names Web Mercator: the features come in longitude/latitude.
    ASSERT_TRUE(d.crs.has_value());
    EXPECT_EQ(*d.crs, Crs::web_mercator());
    ASSERT_EQ(d.feature_count(), 4u);  // the empty Point is dropped
    EXPECT_EQ(t.skipped, 1u);
    EXPECT_EQ(t.warnings, std::vector<std::string>{"1 features had unreadable geometry"});
    std::vector<std::string> names;
    for (const auto& f : d.fields) names.push_back(f.name);
    // Later fields follow the earlier ones in order of first appearance, which is why flag comes
    // after name.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "flag", "late", "obj"}));
    // The id column is Double, so the first feature's id is expected as the real 7.0 and not as an
    // integer.
    EXPECT_EQ(d.fields[0].ty, FieldType::Double);
    EXPECT_EQ(d.features()[0].id, 1u);
    EXPECT_EQ(d.features()[0].attrs[0], Value::real(7.0));
    // The expected point is computed with the same transform instead of typed in as decimals, so
    // the comparison can be exact.
    const auto lonlat = CrsTransform::web_mercator().to_lonlat(1, 2);
    ASSERT_TRUE(lonlat);
    EXPECT_EQ(d.features()[0].geometry, geom::Geometry::point(lonlat->x, lonlat->y));
    EXPECT_EQ(d.features()[2].id, 3u);
    // A feature without geometry is kept and counted, unlike one whose geometry cannot be read.
    EXPECT_FALSE(d.features()[2].geometry.has_value());
    EXPECT_EQ(d.features()[2].attrs[4], Value::text("{\"a\":[1,2]}"));
    // 1 point, 1 line, 1 polygon: the polygon wins the tie.
    EXPECT_EQ(d.geometry_type, GeometryType::Polygon);
}

// One row gives a whole document and the expected outcome. The number of warnings is derived from
// skipped, so it has no column of its own.
struct DocCase {
    const char* text;
    std::size_t features;
    std::size_t skipped;
    GeometryType type;
};

TEST(GeoJsonRead, DocumentKinds) {
    // A bare geometry counts as one feature, and a features member that is missing, null or not an
    // array gives an empty collection. An unknown type, including "point" in lower case, is
    // skipped and not an error. With features repeated, the last array [3] is used, and its bare
    // number still yields one feature without geometry. In the GeometryCollection row the
    // LineString fails on the one-number position [0], so the Point after it is taken.
    const DocCase cases[] = {
        {R"({"type": "Point", "coordinates": [1, 2, 3]})", 1, 0, GeometryType::Point},
        {R"({"type":"Feature","geometry":null,"properties":{"a":1}})", 1, 0, GeometryType::None},
        {R"({"type":"FeatureCollection"})", 0, 0, GeometryType::None},
        {R"({"type":"FeatureCollection","features":null})", 0, 0, GeometryType::None},
        {R"({"type":"FeatureCollection","features":{"a":1}})", 0, 0, GeometryType::None},
        {R"({"type":"Feature","properties":{"a":1},"geometry":{"type":"Point","coordinates":[]}})",
         0, 1, GeometryType::None},
        {R"({"type":"Nothing"})", 0, 1, GeometryType::None},
        {R"({"features":[1,2],"type":"FeatureCollection","features":[3]})", 1, 0,
         GeometryType::None},
        {R"({"type":"GeometryCollection","geometries":[{"type":"LineString","coordinates":[[0]]},{"type":"Point","coordinates":[5,6]}]})",
         1, 0, GeometryType::Point},
        {R"({"type":"GeometryCollection","geometries":[]})", 0, 1, GeometryType::None},
        {R"({"type":"point","coordinates":[1,2]})", 0, 1, GeometryType::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = read_ok(c.text);
        EXPECT_EQ(t.dataset.feature_count(), c.features);
        EXPECT_EQ(t.skipped, c.skipped);
        EXPECT_EQ(t.warnings.size(), c.skipped ? 1u : 0u);
        EXPECT_EQ(t.dataset.geometry_type, c.type);
    }
    auto t = read_ok(R"({"type": "Point", "coordinates": [1, 2, 3]})");
    EXPECT_EQ(t.dataset.features()[0].id, 1u);
    // A bare geometry carries no properties, so no fields are created.
    EXPECT_TRUE(t.dataset.fields.empty());
    // Index 8 is the GeometryCollection with the broken LineString. Adding or removing a row above
    // it means changing this number.
    auto gc = read_ok(cases[8].text);
    ASSERT_EQ(gc.dataset.feature_count(), 1u);
    EXPECT_EQ(gc.dataset.features()[0].geometry, geom::Geometry::point(5, 6));
}

TEST(GeoJsonRead, MajorityType) {
    // Builds a collection with the given number of features of each kind and returns the type
    // chosen for the dataset. The Multi forms are used, so they must count towards the same type
    // as the single ones.
    auto kinds = [](int pts, int lines, int polys) {
        std::string f;
        auto add = [&f](const char* g) {
            // The comma goes before every feature but the first, so any mix of counts, including
            // all zero, gives valid JSON.
            if (!f.empty()) f += ",";
            f += std::string(R"({"type":"Feature","properties":{},"geometry":)") + g + "}";
        };
        for (int i = 0; i < pts; ++i) add(R"({"type":"MultiPoint","coordinates":[[0,0]]})");
        for (int i = 0; i < lines; ++i)
            add(R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]]]})");
        for (int i = 0; i < polys; ++i)
            add(R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,0]]]]})");
        return read_ok(fc(f)).dataset.geometry_type;
    };
    // Ties go to polygons before lines and to lines before points. Winning needs only the largest
    // count, not more than half: 3 points beat 2 lines and 2 polygons although they are 3 of 7.
    EXPECT_EQ(kinds(2, 2, 2), GeometryType::Polygon);
    EXPECT_EQ(kinds(3, 3, 0), GeometryType::Polyline);
    EXPECT_EQ(kinds(3, 2, 2), GeometryType::Point);
    EXPECT_EQ(kinds(0, 0, 0), GeometryType::None);
    // The counting rule is also called directly; the middle argument is the number of lines.
    EXPECT_EQ(data::majority_geometry_type(1, 2, 1), GeometryType::Polyline);
}

TEST(GeoJsonRead, Errors) {
    // The first three rows are valid JSON in which no string "type" can be found at the top. The
    // others check the reported position: the text up to the closing brace is 28 characters and a
    // space follows, so the second "{" is at column 30. At the end of input the column equals the
    // characters read, 8 for the cut-off object and 0 for empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"[1,2]", "GeoJSON: missing \"type\""},
        {R"({"features":[]})", "GeoJSON: missing \"type\""},
        {R"({"type":5})", "GeoJSON: missing \"type\""},
        {R"({"type":"FeatureCollection"} {})", "GeoJSON: trailing characters at line 1 column 30"},
        {"{\"type\":", "GeoJSON: EOF while parsing a value at line 1 column 8"},
        {"", "GeoJSON: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto r = geojson::read(text, "x");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), message);
    }
}

TEST(GeoJsonRead, DeepFeatureIsCountedNotFatal) {
    // 200 nested arrays inside one property are too deep for that feature, yet the feature after
    // it must still be read: one kept, one skipped.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto t = read_ok(fc(R"({"type":"Feature","geometry":null,"properties":{"d":)" + deep + "}}," +
                        pt_props(R"({"a":1})")));
    EXPECT_EQ(t.dataset.feature_count(), 1u);
    EXPECT_EQ(t.skipped, 1u);
    // A whole document nested too deeply fails with the reader's limit.
    auto r = geojson::read(std::string(5000, '[') + std::string(5000, ']'), "x");
    ASSERT_FALSE(r.has_value());
    // Looks for a part of the message only, so the text around it may change without breaking the
    // test.
    EXPECT_NE(r.error().find("GeoJSON: recursion limit exceeded"), std::string::npos);
}

// Each level builds on the one below and returns no value as soon as one element is bad; nothing
// is partly kept. An empty array is a valid empty list.
TEST(GeoJsonSteps, CoordinateLevels) {
    EXPECT_EQ(geojson::positions(json::parse("[[0,0],[1,1]]"))->size(), 2u);
    EXPECT_FALSE(geojson::positions(json::parse("[[0,0],[1]]")));
    EXPECT_TRUE(geojson::positions(json::parse("[]"))->empty());
    EXPECT_FALSE(geojson::position_lists(json::parse("[[[0,0],[1,0],[1,1],[0,0]], 5]")));
    // The "x" sits in the second polygon, but it makes the whole result fail, including the good
    // first polygon.
    EXPECT_FALSE(geojson::polygon_lists(json::parse(R"([[[[0,0],[1,1]]], [[[0,0],"x"]]])")));
    EXPECT_EQ(geojson::polygon_lists(json::parse("[[[[0,0],[1,1]]], []]"))->size(), 2u);
    // A very large number is accepted as long as it is finite.
    EXPECT_TRUE(geojson::read_position(json::parse("[1e308, 1]")));
    // Numbers written as strings are not converted.
    EXPECT_FALSE(geojson::read_position(json::parse(R"(["1", 2])")));
    EXPECT_FALSE(geojson::read_position(json::parse("[1]")));
    // Height ignored; built values may hold non-finite numbers.
    EXPECT_EQ(geojson::read_position(json::parse("[3, 4, 5]")), (std::pair{3.0, 4.0}));
    EXPECT_FALSE(geojson::read_position(json::array({std::nan(""), 1.0})));
}

TEST(GeoJsonSteps, EmptyArraysAtEveryLevel) {
    auto g = geojson::parse_geometry(json::parse(R"({"type":"LineString","coordinates":[]})"));
    ASSERT_TRUE(g);
    // A LineString is stored as a multi-line with one part, so empty coordinates give one empty
    // line, not zero lines. Polygon below behaves the same way, while an empty MultiPoint simply
    // has no points.
    EXPECT_EQ(*g, geom::Geometry(geom::MultiLineString{{geom::Line{}}}));
    g = geojson::parse_geometry(json::parse(R"({"type":"Polygon","coordinates":[]})"));
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, geom::Geometry(geom::MultiPolygon{{geom::Polygon{}}}));
    g = geojson::parse_geometry(json::parse(R"({"type":"MultiPoint","coordinates":[]})"));
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, geom::Geometry(geom::MultiPoint{}));
    // A Point has no empty form: it needs a position, so both missing and empty coordinates fail.
    EXPECT_FALSE(geojson::parse_geometry(json::parse(R"({"type":"Point"})")));
    EXPECT_FALSE(geojson::parse_geometry(json::parse(R"({"type":"Point","coordinates":[]})")));
}

TEST(GeoJsonWrite, CollectionAndFeatureText) {
    // The JSON object keeps its keys sorted, which is why features comes first and type last in
    // the expected text.
    Dataset roads("roads", GeometryType::Polyline, {});
    EXPECT_EQ(io::dataset_to_geojson(roads).dump(),
              R"({"features":[],"name":"roads","type":"FeatureCollection"})");

    Dataset d(
        "pts", GeometryType::Point,
        {Field{"b", FieldType::Integer, std::nullopt}, Field{"a", FieldType::Text, std::nullopt}});
    // The values follow the declared field order b, a, yet the text lists a before b. The first
    // feature pushed gets id 1, and whole coordinates are written as 1.0.
    d.push_feature(geom::Geometry::point(1, 2), {Value::integer(5), Value::text("x")});
    EXPECT_EQ(
        io::dataset_to_geojson(d)["features"][0].dump(),
        R"({"geometry":{"coordinates":[1.0,2.0],"type":"Point"},"id":1,"properties":{"a":"x","b":5},"type":"Feature"})");
}

TEST(GeoJsonWrite, RoundTripThroughReader) {
    Dataset d(
        "rt", GeometryType::Polygon,
        {Field{"n", FieldType::Integer, std::nullopt}, Field{"f", FieldType::Double, std::nullopt},
         Field{"t", FieldType::Text, std::nullopt}});
    // The ring repeats its first point at the end, so it is already closed and can be compared
    // unchanged after reading.
    geom::MultiPolygon mp{{geom::Polygon{geom::Ring{{0, 0}, {2, 0}, {2, 2}, {0, 0}}}}};
    d.push_feature(geom::Geometry(mp),
                   {Value::integer(-7), Value::real(std::nan("")), Value::text("é")});
    d.push_feature(geom::Geometry(geom::MultiLineString{
                       {geom::Line{{0, 0}, {1, 1}}, geom::Line{{2, 2}, {3, 3}}}}),
                   {Value::integer(3), Value::real(0.1), Value::null()});
    // One value is given for three fields, and there is no geometry; such a short row must still
    // be written and read back.
    d.push_feature(std::nullopt, {Value::integer(1)});
    const std::string text = io::dataset_to_geojson(d).dump();
    auto back = read_ok(text);
    ASSERT_EQ(back.dataset.feature_count(), 3u);
    // Fields come back sorted by name.
    EXPECT_EQ(back.dataset.fields[0], (Field{"f", FieldType::Double, std::nullopt}));
    // The fields were declared n, f, t and return as f, n, t, so in the checks below index 0 is f
    // and index 1 is n.
    EXPECT_EQ(back.dataset.fields[1].name, "n");
    EXPECT_EQ(back.dataset.features()[0].geometry, geom::Geometry(mp));
    EXPECT_EQ(back.dataset.features()[0].attrs[0], Value::null());  // NaN written as null
    EXPECT_EQ(back.dataset.features()[0].attrs[1], Value::integer(-7));
    // 0.1 must survive exactly, so the written digits have to be enough to restore the same
    // double.
    EXPECT_EQ(back.dataset.features()[1].attrs[0], Value::real(0.1));
    EXPECT_EQ(back.dataset.features()[1].geometry, d.features()[1].geometry);
    EXPECT_FALSE(back.dataset.features()[2].geometry);
}

}  // namespace
}  // namespace orvella::data

namespace orvella::data {
namespace {

TEST(GeoJsonWrite, DirectTextEqualsValueText) {
    // The names contain a quote and a line break to exercise escaping. The fields are not in
    // sorted order and "z" appears twice, while a JSON object holds a key once, so the direct
    // writer has to sort and merge them as the object does.
    Dataset d(
        "na\"me", geom::GeometryType::Polygon,
        {Field{"z", FieldType::Integer, std::nullopt}, Field{"a", FieldType::Double, std::nullopt},
         Field{"z", FieldType::Text, std::nullopt},
         Field{"m\n", FieldType::Boolean, std::nullopt}});
    const double inf = std::numeric_limits<double>::infinity();
    // 1e21 and 1e-7 test number formatting at both extremes. The ring is left open and an empty
    // polygon follows, and neither may be altered by just one of the writers.
    d.push_feature(
        geom::Geometry(geom::MultiPolygon{
            {geom::Polygon{geom::Ring{{0, 0}, {1e21, 0.1}, {-3.5, 1e-7}}}, geom::Polygon{}}}),
        {Value::integer(-9), Value::real(3.0), Value::text("q\"\\é"), Value::boolean(true)});
    // JSON has no infinity or NaN, so both writers must agree on what replaces them. The row also
    // has two values for four fields.
    d.push_feature(geom::Geometry::point(inf, 2), {Value::integer(4), Value::real(std::nan(""))});
    // A line with a single position and no attribute values at all, followed by a multi-line with
    // no lines.
    d.push_feature(geom::Geometry(geom::MultiLineString{{geom::Line{{1, 2}}}}), {});
    d.push_feature(geom::Geometry(geom::MultiLineString{}),
                   {Value::null(), Value::real(1e300), Value::null()});
    // INT64_MIN has no positive counterpart in 64 bits, so a writer that simply negates it before
    // printing digits would overflow.
    d.push_feature(geom::Geometry(geom::MultiPoint{{{5, 6}}}), {Value::integer(INT64_MIN)});
    // The second value is an integer in a Double field, so the output must match even when a
    // value's type differs from its field's.
    d.push_feature(std::nullopt,
                   {Value::integer(1), Value::integer(2), Value::text("x"), Value::boolean(false)});
    std::string direct;
    io::write_geojson_text(d, direct);
    // The two outputs are compared byte by byte, so a change to key order, number format or
    // escaping in one writer must be made in the other as well.
    EXPECT_EQ(direct, io::dataset_to_geojson(d).dump());
    std::string empty;
    io::write_geojson_text(Dataset("roads", geom::GeometryType::None, {}), empty);
    EXPECT_EQ(empty, R"({"features":[],"name":"roads","type":"FeatureCollection"})");
}

}  // namespace
}  // namespace orvella::data

namespace orvella::data {
namespace {

TEST(GeoJsonRead, RepeatedMembersKeepTheLastOne) {
    // Members are repeated at three depths: inside properties, inside a geometry, and on the
    // feature itself. Neither feature has a type member, and both are still read.
    auto r = geojson::read(
        R"({"type":"FeatureCollection","features":[
            {"properties":{"a":1,"a":"x"},"geometry":{"coordinates":[9,9],"type":"Point","coordinates":[1,2]}},
            {"geometry":{"type":"Point","coordinates":[5,5]},"properties":{"b":1},"properties":{"c":true},
             "geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[3,4]}]}}]})",
        "dup");
    ASSERT_TRUE(r.has_value()) << r.error();
    const Dataset& d = r->dataset;
    // Two fields and not three: b was only in the replaced properties object, so it must leave no
    // trace.
    ASSERT_EQ(d.fields.size(), 2u);
    EXPECT_EQ(d.fields[0], (Field{"a", FieldType::Text, std::nullopt}));
    EXPECT_EQ(d.fields[1], (Field{"c", FieldType::Boolean, std::nullopt}));
    ASSERT_EQ(d.feature_count(), 2u);
    EXPECT_EQ(d.features()[0].attrs[0], Value::text("x"));
    EXPECT_EQ(d.features()[0].geometry, geom::Geometry::point(1, 2));
    // The later GeometryCollection replaces the point at 5,5 completely, and its inner point 3,4
    // becomes the geometry.
    EXPECT_EQ(d.features()[1].geometry, geom::Geometry::point(3, 4));
    // c is field 1 because a, met in the first feature, already holds slot 0.
    EXPECT_EQ(d.features()[1].attrs[1], Value::boolean(true));
}

}  // namespace
}  // namespace orvella::data
