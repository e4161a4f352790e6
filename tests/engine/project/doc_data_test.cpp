/*
 * Checks how map data is read from and written to JSON text, from single coordinates and attribute
 * values up to whole datasets, with the exact message and column of each refusal. The parts build
 * on one another: features hold geometries and values, and datasets hold features and fields, so a
 * fault in a small form also shows in the larger ones. The dataset tests share one sample and its
 * golden text, which must change together. The last tests embed a dataset's keys in another
 * object, and the repeated-ring test replaces the process-wide warning sink while it runs.
 */
#include "engine/project/doc_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::engine::doc_data_test {

namespace doc = engine::doc;
using data::Dataset;
using data::Feature;
using data::Field;
using data::FieldType;
using data::Value;
using geom::Coord;

using doc::testing::expect_faults;
using doc::testing::read_ok;

TEST(DocData, CoordForms) {
    for (const char* text :
         {R"({"x":1,"y":2})", "[1,2]", R"({"y":2,"z":{"a":[1]},"x":1.0})", " [ 1 , 2 ] ",
          R"({"x":1 ,"y":2})", R"({"x":1,"y":2,"z":3})", R"({"x": 1,"y": 2 })"}) {
        EXPECT_EQ(read_ok<Coord>(text), (Coord{1, 2})) << text;
    }
    // Two numbers are required in either form, and a third array element is refused while an
    // unknown object key such as z is skipped. A number too large for a double, such as 1e400, is
    // a fault and does not become infinity. When the text ends early, the column is its length: 4
    // for "[1,2".
    expect_faults<Coord>({
        {"[1]", "invalid length 1, expected struct Coord with 2 elements at line 1 column 3"},
        {"[]", "invalid length 0, expected struct Coord with 2 elements at line 1 column 2"},
        {R"({"x":1})", "missing field `y` at line 1 column 7"},
        {R"({"y":1})", "missing field `x` at line 1 column 7"},
        {R"({"x":1,"x":2,"y":3})", "duplicate field `x` at line 1 column 10"},
        {R"({"x":1,"y":2,"y":3})", "duplicate field `y` at line 1 column 16"},
        {R"({"x":1,"y":2,})", "trailing comma at line 1 column 14"},
        {R"({"x":1,"y":2)", "EOF while parsing an object at line 1 column 12"},
        {R"({"x":1,"y":true})", "invalid type: boolean `true`, expected f64 at line 1 column 15"},
        {"[1,2,3]", "trailing characters at line 1 column 6"},
        {R"("x")", "invalid type: string \"x\", expected struct Coord at line 1 column 3"},
        {"null", "invalid type: null, expected struct Coord at line 1 column 4"},
        {R"({"x":"1","y":2})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
        {"[1e400,2]", "number out of range at line 1 column 6"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
    });
    // A float that was not finite is saved as null and reads back as NaN.
    const Coord nan = read_ok<Coord>(R"({"x":null,"y":2})");
    EXPECT_TRUE(std::isnan(nan.x));
    EXPECT_EQ(doc::to_text(Coord{1, -0.5}), R"({"x":1.0,"y":-0.5})");
    EXPECT_EQ(doc::to_text(Coord{std::numeric_limits<double>::infinity(), 2}),
              R"({"x":null,"y":2.0})");
}

TEST(DocData, ExtentForms) {
    EXPECT_EQ(read_ok<geom::Extent>("[0,1,2,3]"), (geom::Extent{0, 1, 2, 3}));
    EXPECT_EQ(read_ok<geom::Extent>(R"({"max_y":3,"max_x":2,"min_y":1,"min_x":0})"),
              (geom::Extent{0, 1, 2, 3}));
    // Missing keys are looked for in the order min_x, min_y, max_x, max_y and the first one is
    // named, so an object with min_x alone reports min_y and says nothing of the other two.
    expect_faults<geom::Extent>({
        {"[0,1,2]", "invalid length 3, expected struct Extent with 4 elements at line 1 column 7"},
        {R"({"min_x":0})", "missing field `min_y` at line 1 column 11"},
        {"7", "invalid type: integer `7`, expected struct Extent at line 1 column 1"},
    });
    // An empty extent (minimum at +inf) writes nulls and reads back as NaN corners.
    EXPECT_EQ(doc::to_text(geom::Extent{}),
              R"({"min_x":null,"min_y":null,"max_x":null,"max_y":null})");
    EXPECT_EQ(doc::to_text(geom::Extent{0, 1, 2.5, 3}),
              R"({"min_x":0.0,"min_y":1.0,"max_x":2.5,"max_y":3.0})");
}

TEST(DocData, ValueForms) {
    const auto attrs = read_ok<std::vector<Value>>(
        R"(["Null",{"Null":null},{"Int":-5},{"Float":2},{"Text":""},{"Bool":false},{"Int":9223372036854775807},)"
        R"({"Int":-9223372036854775808}, { "Text" : "a\"b" } ])");
    // Null may be written as a bare name or as a key holding null, and both give the same value.
    // The smallest integer has a magnitude one above the largest, so it cannot be read as a
    // positive 64-bit integer and then negated. A Float written as 2 stays a real number, because
    // the key decides the kind.
    const std::vector<Value> want = {Value::null(),
                                     Value::null(),
                                     Value::integer(-5),
                                     Value::real(2.0),
                                     Value::text(""),
                                     Value::boolean(false),
                                     Value::integer(std::numeric_limits<std::int64_t>::max()),
                                     Value::integer(std::numeric_limits<std::int64_t>::min()),
                                     Value::text("a\"b")};
    EXPECT_EQ(attrs, want);
    // A bare 5 or true is refused because a value must name its kind, and names are
    // case-sensitive. A kind other than Null needs content, so its name alone is a fault. The
    // object must hold exactly one key: an empty one is refused, and a second key is reported at
    // the end of the first value, column 8 for the 1 in the Int case.
    expect_faults<Value>({
        {"5", "expected value at line 1 column 1"},
        {"true", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {"[]", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"("Int")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
        {R"("Bool")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
        {R"("null")",
         "unknown variant `null`, expected one of `Null`, `Int`, `Float`, `Text`, `Bool` at line 1 "
         "column 6"},
        {R"({"Int":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 10"},
        {R"({"Int":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {R"({"Int":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 10"},
        {R"({"Text":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"Bool":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {R"({"Null":0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
        {R"({"Int":1,"Text":"a"})", "expected value at line 1 column 8"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({"Int":1)", "EOF while parsing an object at line 1 column 8"},
        {R"({"Int" 1})", "expected `:` at line 1 column 8"},
    });
    // Inside a list a record-level fault is placed at the list's end.
    expect_faults<std::vector<Value>>({
        {R"(["Null", "Text"])",
         "invalid type: unit variant, expected newtype variant at line 1 column 16"},
    });
}

TEST(DocData, ValueWritingAndNaN) {
    EXPECT_EQ(doc::to_text(std::vector<Value>{Value::null(), Value::integer(-3), Value::real(2),
                                              Value::text("t\n"), Value::boolean(true)}),
              R"(["Null",{"Int":-3},{"Float":2.0},{"Text":"t\n"},{"Bool":true}])");
    const std::string nan_text =
        doc::to_text(Value::real(std::numeric_limits<double>::quiet_NaN()));
    // The key keeps the kind, so a NaN comes back as a Float holding NaN and does not turn into a
    // Null value.
    EXPECT_EQ(nan_text, R"({"Float":null})");
    const Value back = read_ok<Value>(nan_text);
    // The kind is asserted first because the next line dereferences the optional float.
    ASSERT_EQ(back.kind(), Value::Kind::Float);
    EXPECT_TRUE(std::isnan(*back.as_float()));
}

TEST(DocData, GeometryForms) {
    using geom::Geometry;
    EXPECT_EQ(read_ok<Geometry>(R"({"Line":[]})"), Geometry(geom::MultiLineString{}));
    EXPECT_EQ(read_ok<Geometry>(R"({"Point":[1,2]})"), Geometry::point(1, 2));
    EXPECT_EQ(read_ok<Geometry>(R"({"MultiPoint":[{"x":1,"y":2},[3,4]]})"),
              Geometry(geom::MultiPoint{{{1, 2}, {3, 4}}}));
    // One polygon whose first ring mixes both coordinate forms; its second ring is empty.
    const Geometry poly = read_ok<Geometry>(R"({"Polygon":[[[[0,0],{"x":1,"y":0},[1,1]],[]]]})");
    // The brackets nest as polygons, then rings, then coordinates, so the text holds one polygon
    // with two rings. The empty ring is kept, not dropped.
    geom::MultiPolygon want;
    want.polygons.push_back(geom::Polygon{geom::Ring{{0, 0}, {1, 0}, {1, 1}}, geom::Ring{}});
    EXPECT_EQ(poly, Geometry(want));
    // Line takes a list of lines, so in [[1,2]] the inner pair is read as a line and its first
    // coordinate is the number 1, hence the fault at column 11. A second key is refused at the end
    // of the first value, as for attribute values.
    expect_faults<Geometry>({
        {R"("Point")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {R"({"Point":[1,2],"Line":[]})", "expected value at line 1 column 14"},
        {R"({"Circle":[1,2]})",
         "unknown variant `Circle`, expected one of `Point`, `MultiPoint`, `Line`, `Polygon` at "
         "line 1 column 9"},
        {R"({"Line":[[1,2]]})",
         "invalid type: integer `1`, expected struct Coord at line 1 column 11"},
        {R"({"Point":[1]})",
         "invalid length 1, expected struct Coord with 2 elements at line 1 column 12"},
        {R"({"Polygon":null})", "invalid type: null, expected a sequence at line 1 column 15"},
    });
    // Coordinates are written as objects with x and y whichever form they were read from, so the
    // mixed ring comes out uniform.
    EXPECT_EQ(doc::to_text(poly),
              R"({"Polygon":[[[{"x":0.0,"y":0.0},{"x":1.0,"y":0.0},{"x":1.0,"y":1.0}],[]]]})");
    EXPECT_EQ(doc::to_text(Geometry(geom::MultiLineString{{{{1, 2}}}})),
              R"({"Line":[[{"x":1.0,"y":2.0}]]})");
    EXPECT_EQ(doc::to_text(Geometry::point(1, 2)), R"({"Point":{"x":1.0,"y":2.0}})");
    EXPECT_EQ(doc::to_text(Geometry(geom::MultiPoint{})), R"({"MultiPoint":[]})");
}

TEST(DocData, EnumerationsAndField) {
    EXPECT_EQ(read_ok<geom::GeometryType>(R"({"None":null})"), geom::GeometryType::None);
    EXPECT_EQ(doc::to_text(geom::GeometryType::Polyline), R"("Polyline")");
    expect_faults<geom::GeometryType>({
        {R"("Table")",
         "unknown variant `Table`, expected one of `Point`, `Polyline`, `Polygon`, `None` at line "
         "1 column 7"},
        {R"("point")",
         "unknown variant `point`, expected one of `Point`, `Polyline`, `Polygon`, `None` at line "
         "1 column 7"},
    });
    const Field plain = read_ok<Field>(R"({"name":"a","ty":"Text"})");
    EXPECT_EQ(plain, (Field{"a", FieldType::Text, std::nullopt}));
    EXPECT_EQ(read_ok<Field>(R"({"name":"a","ty":{"Text":null},"alias":null})"), plain);
    EXPECT_EQ(read_ok<Field>(R"(["n","Integer"])"), (Field{"n", FieldType::Integer, std::nullopt}));
    EXPECT_EQ(read_ok<Field>(R"(["n","Boolean","Al"])"), (Field{"n", FieldType::Boolean, "Al"}));
    // The array message counts the optional alias, so it asks for three elements although two are
    // enough. Type names are case-sensitive, and the fault for an unknown one lists those that are
    // accepted.
    expect_faults<Field>({
        {R"({"name":"a","ty":"text"})",
         "unknown variant `text`, expected one of `Integer`, `Double`, `Text`, `Boolean` at line 1 "
         "column 23"},
        {R"(["a"])", "invalid length 1, expected struct Field with 3 elements at line 1 column 5"},
        {R"({"ty":"Text"})", "missing field `name` at line 1 column 13"},
        {R"(["a","Text",null,1])", "trailing characters at line 1 column 18"},
    });
    EXPECT_EQ(doc::to_text(plain), R"({"name":"a","ty":"Text","alias":null})");
    EXPECT_EQ(doc::to_text(Field{"d", FieldType::Double, "D"}),
              R"({"name":"d","ty":"Double","alias":"D"})");
}

TEST(DocData, FeatureForms) {
    const Feature bare = read_ok<Feature>(R"({"id":1,"attrs":[]})");
    EXPECT_EQ(bare, (Feature{1, std::nullopt, {}}));
    // In the object form the geometry may be left out or be null. In the array form it stands
    // before the attributes, which are required, so null has to hold its place.
    EXPECT_EQ(read_ok<Feature>(R"({"attrs":[],"geometry":null,"id":1})"), bare);
    EXPECT_EQ(read_ok<Feature>("[1,null,[]]"), bare);
    EXPECT_EQ(read_ok<Feature>(
                  R"({"id":18446744073709551615,"attrs":["Null"],"geometry":{"Point":[1,2]}})"),
              (Feature{std::numeric_limits<std::uint64_t>::max(),
                       geom::Geometry::point(1, 2),
                       {Value::null()}}));
    expect_faults<Feature>({
        {"[1]", "invalid length 1, expected struct Feature with 3 elements at line 1 column 3"},
        {"[1,null]",
         "invalid length 2, expected struct Feature with 3 elements at line 1 column 8"},
        {"[1,null,[],4]", "trailing characters at line 1 column 12"},
        {R"({"id":-1,"attrs":[]})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {R"({"id":1.5,"attrs":[]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
        {R"({"id":1,"geometry":"Point","attrs":[]})",
         "invalid type: unit variant, expected newtype variant at line 1 column 26"},
        {R"({"id":1})", "missing field `attrs` at line 1 column 8"},
        {R"({"attrs":[]})", "missing field `id` at line 1 column 12"},
        {R"({"id":1,"id":2,"attrs":[]})", "duplicate field `id` at line 1 column 12"},
        {R"({"id":1,"attrs":[5]})", "expected value at line 1 column 18"},
    });
    EXPECT_EQ(doc::to_text(bare), R"({"id":1,"geometry":null,"attrs":[]})");
}

Dataset sample_dataset() {
    Dataset d("roads", geom::GeometryType::Polyline,
              {Field{"name", FieldType::Text, std::nullopt},
               Field{"lanes", FieldType::Integer, "Lanes"}});
    // The second feature has no geometry and a single value for two fields. The codec does not
    // match values against fields, so this feature is saved and read back as it stands.
    d.set_features({Feature{4,
                            geom::Geometry(geom::MultiLineString{{{{0, 0}, {1.5, 2}}}}),
                            {Value::text("A1"), Value::integer(2)}},
                    Feature{9, std::nullopt, {Value::null()}}});
    d.source = "/data/roads.fgb";
    d.crs = data::Crs::epsg(2263);
    d.crs_incomplete = true;
    return d;
}

constexpr const char* kDatasetGolden =
    R"({"name":"roads","geometry_type":"Polyline","fields":[{"name":"name","ty":"Text","alias":null},)"
    R"({"name":"lanes","ty":"Integer","alias":"Lanes"}],"features":[{"id":4,"geometry":{"Line":[[{"x":0.0,"y":0.0},)"
    R"({"x":1.5,"y":2.0}]]},"attrs":[{"Text":"A1"},{"Int":2}]},{"id":9,"geometry":null,"attrs":["Null"]}],)"
    R"("source":"/data/roads.fgb","crs":{"Epsg":2263},"crs_incomplete":true})";

bool same_dataset(const Dataset& a, const Dataset& b) {
    // features_from_source is compared although it is never saved: a dataset that has been read
    // must have it false, so the comparison holds only while the original has it false too.
    return a.name == b.name && a.geometry_type == b.geometry_type && a.fields == b.fields &&
           a.features() == b.features() && a.source == b.source && a.crs == b.crs &&
           a.crs_incomplete == b.crs_incomplete && a.features_from_source == b.features_from_source;
}

TEST(DocData, DatasetRoundTrip) {
    const Dataset d = sample_dataset();
    const std::string text = doc::to_text(d);
    EXPECT_EQ(text, kDatasetGolden);
    const Dataset back = read_ok<Dataset>(text);
    EXPECT_TRUE(same_dataset(back, d));
    EXPECT_EQ(doc::to_text(back), kDatasetGolden);

    // The array form with the optional elements left off.
    const Dataset arr = read_ok<Dataset>(R"(["t","None",[],[]])");
    // Four elements are enough: the source, the coordinate system and the incomplete flag may be
    // left off the end.
    EXPECT_TRUE(same_dataset(arr, Dataset("t", geom::GeometryType::None, {})));
    const Dataset arr7 =
        read_ok<Dataset>(R"(["t","Point",[],[[1,{"Point":[1,2]},[]]],null,"WebMercator",true])");
    EXPECT_EQ(arr7.crs, data::Crs::web_mercator());
    EXPECT_TRUE(arr7.crs_incomplete);
    EXPECT_EQ(arr7.feature_count(), 1u);

    // Without the optional keys: no source, no system, not incomplete; the
    // keys left out on writing stay out.
    const Dataset minimal =
        read_ok<Dataset>(R"({"features":[],"fields":[{"name":"x","ty":"Double"}],)"
                         R"("geometry_type":"Point","name":"m","other":[1,{}]})");
    EXPECT_FALSE(minimal.source);
    EXPECT_FALSE(minimal.crs);
    EXPECT_FALSE(minimal.crs_incomplete);
    EXPECT_FALSE(minimal.features_from_source);
    // The optional keys are not treated alike on writing: an absent source is written as null,
    // while an absent crs and a false crs_incomplete are left out.
    EXPECT_EQ(
        doc::to_text(minimal),
        R"({"name":"m","geometry_type":"Point","fields":[{"name":"x","ty":"Double","alias":null}],)"
        R"("features":[],"source":null})");
}

// A ring given again in one polygon, or a polygon given again in one
// geometry, is read once, and the list of features says so in one note.
TEST(DocData, RepeatedRingsAreReadOnce) {
    std::vector<std::string> warnings;
    // The sink collects each warning in the local vector, so the number of notes can be checked as
    // well as their text.
    base::log::set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
    const std::string square = "[[0,0],[1,0],[1,1],[0,1],[0,0]]",
                      hole = "[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]";
    // The first feature gets one polygon made of 1001 copies of the same ring.
    std::string many = "[" + square;
    for (int i = 0; i < 1000; ++i) many += "," + square;
    many += "]";
    const std::string text =
        R"({"name":"parcels","geometry_type":"Polygon","fields":[],"features":[)"
        R"([1,{"Polygon":[)" +
        many +
        R"(]},[]],)"
        R"([2,{"Polygon":[[)" +
        square + "," + hole + "," + hole + "],[" + square + "," + hole +
        R"(]]},[]],)"
        R"([3,{"Polygon":[[)" +
        square + "," + hole + R"(]]},[]]]})";
    // The second feature needs two steps. Its first polygon loses the repeated hole and becomes
    // square and hole, and only then does the second polygon equal it and get dropped. The third
    // feature has nothing repeated within itself; that it matches the second does not matter,
    // since features are not compared with each other.
    const Dataset d = read_ok<Dataset>(text);
    const geom::Ring sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const geom::Ring h = {{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}, {0.2, 0.2}};
    ASSERT_EQ(d.feature_count(), 3u);
    const auto polygons = [&](std::size_t i) {
        return std::get<geom::MultiPolygon>(d.features()[i].geometry->value);
    };
    EXPECT_EQ(polygons(0), (geom::MultiPolygon{{{sq}}}));
    EXPECT_EQ(polygons(1), (geom::MultiPolygon{{{sq, h}}}));
    EXPECT_EQ(polygons(2), (geom::MultiPolygon{{{sq, h}}}));
    // The count is of features, not of rings or dropped polygons: the first lost 1000 rings, the
    // second a ring and a polygon, and each adds one, which makes 2.
    EXPECT_EQ(
        warnings,
        (std::vector<std::string>{"dataset parcels: 2 polygons had repeated rings, drawn once"}));

    // Written again, the document holds each ring once.
    warnings.clear();
    const Dataset again = read_ok<Dataset>(doc::to_text(d));
    EXPECT_EQ(again.features(), d.features());
    EXPECT_TRUE(warnings.empty());

    // A geometry read on its own, outside a list of features.
    const auto alone = read_ok<geom::Geometry>(R"({"Polygon":[[)" + square + "," + square + "]]}");
    // With no dataset around it, the geometry gives its own note without a name or a count.
    EXPECT_EQ(std::get<geom::MultiPolygon>(alone.value), (geom::MultiPolygon{{{sq}}}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"a polygon had repeated rings, drawn once"}));
    // The sink refers to the local vector, so it is removed before that vector goes away.
    base::log::set_warning_sink({});
}

TEST(DocData, DatasetRefusals) {
    // The array message counts all seven elements, although four are enough. Null is accepted for
    // the source and the coordinate system but not for crs_incomplete, which must be a boolean
    // when its key is present, nor for the list of fields.
    expect_faults<Dataset>({
        {R"({"name":"d","geometry_type":"None","fields":[]})",
         "missing field `features` at line 1 column 47"},
        {R"({"geometry_type":"None","fields":[],"features":[]})",
         "missing field `name` at line 1 column 50"},
        {R"(["d","Point",[]])",
         "invalid length 3, expected struct Dataset with 7 elements at line 1 column 16"},
        {"[]", "invalid length 0, expected struct Dataset with 7 elements at line 1 column 2"},
        {R"(["d","Point",[],[],null,null,false,1])", "trailing characters at line 1 column 36"},
        {R"({"name":"d","name":"e"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"d","geometry_type":"None","fields":[],"features":[],"crs_incomplete":null})",
         "invalid type: null, expected a boolean at line 1 column 82"},
        {R"({"name":"d","geometry_type":"Table","fields":[],"features":[]})",
         "unknown variant `Table`, expected one of `Point`, `Polyline`, `Polygon`, `None` at line "
         "1 column 35"},
        {R"({"name":"d","geometry_type":"None","fields":null,"features":[]})",
         "invalid type: null, expected a sequence at line 1 column 48"},
        {"1", "invalid type: integer `1`, expected struct Dataset at line 1 column 1"},
    });
}

TEST(DocData, SourceFeaturesAreWrittenEmptyUnlessIgnored) {
    Dataset d = sample_dataset();
    d.features_from_source = true;
    const std::string text = doc::to_text(d);
    // Only the features are emptied when they can be loaded again from the source; the fields are
    // still written in full.
    EXPECT_NE(text.find(R"("features":[],"source")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("fields":[{"name":"name")"), std::string::npos) << text;

    // A table has no source to reload from: its writer keeps the features.
    std::string table;
    doc::Out out(table);
    out.begin_object();
    out.key("id");
    out.u64(7);
    // This call writes the dataset's keys without braces, so the caller opens and closes the
    // object and can put its own keys first. The last argument keeps the features although
    // features_from_source is set.
    doc::write_dataset_members(out, d, true);
    out.end_object();
    // Adding 1 skips the golden's opening brace, so its keys follow the id directly, and its
    // closing brace matches the one from end_object.
    EXPECT_EQ(table, std::string(R"({"id":7,)") + (kDatasetGolden + 1));
}

// A table-like object: its own `id` beside the dataset's keys, read through
// DatasetKeys as a table reader does.
struct TableLike {
    std::uint32_t id = 0;
    Dataset d;
};

base::Result<TableLike> read_table_like(std::string_view text) {
    TableLike t;
    // The reader works on a local value, which is returned only when the whole text was read
    // without a fault.
    auto r = doc::read_text(text, [&](doc::In& in) {
        if (in.value_start() != '{') in.invalid_type("struct TableFile");
        in.enter();
        in.eat();
        doc::DatasetKeys keys;
        bool first = true;
        while (auto key = in.next_key(first)) {
            // A key that belongs to the dataset is consumed here together with its colon and
            // value, so the loop goes straight on to the next key. For other keys nothing after
            // the name has been read, and the code below must take the colon and then read or skip
            // the value.
            if (keys.read(in, *key)) continue;
            const bool is_id = *key == "id";
            in.colon();
            if (is_id)
                doc::Codec<std::uint32_t>::read(in, t.id);
            else
                in.skip_value();
        }
        // finish checks for required keys and hands over the dataset. It runs before end_object
        // takes the closing brace, so a missing key is reported one column earlier than in a
        // dataset on its own: column 44 of a 45-character text in the test below.
        t.d = keys.finish();
        in.leave();
        in.end_object();
    });
    if (!r) return base::fail(r.error());
    return t;
}

TEST(DocData, DatasetKeysInsideAnotherRecord) {
    auto t = read_table_like(
        R"({"id":3,"name":"t","geometry_type":"None","fields":[],"features":[[1,null,[]]],)"
        R"("crs":{"Epsg":2263},"crs_incomplete":true,"extra":1})");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->id, 3u);
    EXPECT_EQ(t->d.crs, data::Crs::epsg(2263));
    EXPECT_TRUE(t->d.crs_incomplete);
    EXPECT_EQ(t->d.feature_count(), 1u);
    // The repeated key is reported at its closing quote as soon as it is met, before the missing
    // name could be noticed.
    auto dup = read_table_like(R"({"crs":"LonLat","crs":"LonLat"})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "duplicate field `crs` at line 1 column 21");
    auto missing = read_table_like(R"({"id":1,"name":"t","fields":[],"features":[]})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `geometry_type` at line 1 column 44");
}

}  // namespace orvella::engine::doc_data_test
