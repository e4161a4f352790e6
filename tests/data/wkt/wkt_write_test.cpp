/*
 * Pins the text the WKT writer gives for single geometries and for whole tables. Literal
 * expectations fix the exact spelling, then two readers take the text back: the EWKT parser of the
 * same library, and GDAL's ogr2ogr run on a table saved to a temporary file. The two polygon
 * constants are shared by the literal, round-trip and GDAL tests, so changing their points means
 * changing the expected strings and JSON too. The cell tests cover the CSV escaping that the table
 * tests then meet inside full rows.
 */
#include "data/wkt/wkt_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/read/table.hpp"
#include "data/wkt/wkt.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace wkt_write_test {

namespace od = orvella::data;
namespace wkt = orvella::data::wkt;
namespace csv = orvella::data::csv;
using orvella::geom::Geometry;
using orvella::geom::Line;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPoint;
using orvella::geom::MultiPolygon;
using orvella::geom::Polygon;

// The ring repeats its first point at the end, so four coordinate pairs appear in the expected
// text.
const Polygon kTriangle{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}};
// The first ring is the shell and the second the hole; the writer must keep that order.
const Polygon kHoled{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}};

TEST(WktWrite, GeometryTexts) {
    struct Case {
        Geometry g;
        std::string want;
    };
    // A line or polygon collection with one part is written under the single tag, LINESTRING or
    // POLYGON, while a multipoint keeps MULTIPOINT even for one point. Empty collections keep the
    // multi tag with empty parentheses. Numbers stay in plain decimal notation, so 1e-7 becomes
    // 0.0000001, and the unclosed ring in the last case is written as given, without a closing
    // point.
    const Case cases[] = {
        {Geometry::point(1, 2), "POINT (1 2)"},
        {Geometry::point(-0.0, 1e-7), "POINT (-0 0.0000001)"},
        {Geometry(MultiPoint{{{1, 2}, {3, 4}}}), "MULTIPOINT ((1 2), (3 4))"},
        {Geometry(MultiPoint{{{1.5, 2}}}), "MULTIPOINT ((1.5 2))"},
        {Geometry(MultiPoint{}), "MULTIPOINT ()"},
        {Geometry(MultiLineString{{{{0, 0}, {1, 1}, {2, 0.5}}}}), "LINESTRING (0 0, 1 1, 2 0.5)"},
        {Geometry(MultiLineString{{{{0, 0}, {1, 1}}, {{5, 5}, {6, 7}}}}),
         "MULTILINESTRING ((0 0, 1 1), (5 5, 6 7))"},
        {Geometry(MultiLineString{}), "MULTILINESTRING ()"},
        {Geometry(MultiPolygon{{kTriangle}}), "POLYGON ((0 0, 1 0, 1 1, 0 0))"},
        {Geometry(MultiPolygon{{kHoled}}), "POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))"},
        {Geometry(MultiPolygon{{kTriangle, kHoled}}),
         "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1)))"},
        {Geometry(MultiPolygon{}), "MULTIPOLYGON ()"},
        {Geometry(MultiPolygon{{Polygon{{{0, 0}, {1, 0}, {0, 1}}}}}), "POLYGON ((0 0, 1 0, 0 1))"},
    };
    for (const Case& c : cases) EXPECT_EQ(wkt::write_geometry(c.g), c.want);
}

// What the writer gives, the geometry reader takes back unchanged.
TEST(WktWrite, ReadsBackThroughTheGeometryReader) {
    // Comparison is exact, so the writer must give enough digits to recover the same double. Near
    // 47 neighbouring doubles lie about 7.1e-15 apart, so -47.000000000000007 is the value next to
    // -47 and would collapse into it with fewer digits.
    const Geometry shapes[] = {
        Geometry::point(7.123456789012345, -47.000000000000007),
        Geometry(MultiPoint{{{1, 2}, {3, 4}}}),
        Geometry(MultiLineString{{{{0.1, 0.2}, {0.3, 1e-9}}, {{5, 5}, {6, 7}}}}),
        Geometry(MultiLineString{{{{-180, -90}, {180, 90}}}}),
        Geometry(MultiPolygon{{kTriangle, kHoled}}),
        Geometry(MultiPolygon{{kHoled}}),
    };
    for (const Geometry& g : shapes) {
        const std::string text = wkt::write_geometry(g);
        auto back = wkt::parse_ewkt(text);
        ASSERT_TRUE(back) << text << ": " << back.error();
        // Parsing can succeed without yielding a geometry, so this is checked apart from the
        // result before the dereference below.
        ASSERT_TRUE(back->geometry) << text;
        EXPECT_EQ(*back->geometry, g) << text;
    }
}

TEST(CsvCell, GuardsFormulasAndQuotes) {
    struct Case {
        std::string in, want;
    };
    // A leading =, +, - or @ gets an apostrophe unless the text is a number, which is why -5,
    // +1.5e3 and -inf pass but a lone + does not. The guard comes before the quoting: =1,2 first
    // becomes '=1,2 and is then quoted for its comma.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"-5", "-5"},
        {"+1.5e3", "+1.5e3"},
        {"-inf", "-inf"},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"-x", "'-x"},
        {"+", "'+"},
        {"@home", "'@home"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"=1,2", "\"'=1,2\""},
        {"'quoted'", "'quoted'"},
        {"\tTab", "\tTab"},
    };
    for (const Case& c : cases) EXPECT_EQ(csv::cell(c.in), c.want) << c.in;
}

od::Dataset sample_table() {
    od::Dataset ds("sample", orvella::geom::GeometryType::Polyline,
                   {{"name", od::FieldType::Text, {}},
                    {"n", od::FieldType::Integer, {}},
                    {"=x", od::FieldType::Double, {}}});
    ds.push_feature(Geometry::point(7.5, 47), {od::Value::text("Bern, \"BE\""),
                                               od::Value::integer(-5), od::Value::real(0.1234567)});
    // The null name must come out as an empty cell.
    ds.push_feature(Geometry(MultiLineString{{{{0, 0}, {1, 1}}}}),
                    {od::Value::null(), od::Value::integer(3), od::Value::real(2)});
    // This row has no geometry, and its last two values do not match their column types; the
    // expected True shows that the value's own type decides the text.
    ds.push_feature(std::nullopt,
                    {od::Value::text("=cmd"), od::Value::boolean(true), od::Value::text("")});
    return ds;
}

TEST(WktWrite, TableText) {
    // The real 0.1234567 is shortened to 0.123457, unlike coordinates. The line's WKT is quoted
    // because it holds a comma, the point's is not, and the header =x is guarded like a cell.
    EXPECT_EQ(wkt::write_table(sample_table()),
              "wkt,name,n,'=x\n"
              "POINT (7.5 47),\"Bern, \"\"BE\"\"\",-5,0.123457\n"
              "\"LINESTRING (0 0, 1 1)\",,3,2\n"
              ",'=cmd,True,\n");
    od::Dataset bare("bare", orvella::geom::GeometryType::Point, {});
    EXPECT_EQ(wkt::write_table(bare), "wkt\n");
    // An empty geometry still writes its tag, unlike a row without a geometry, whose cell is
    // blank.
    bare.push_feature(Geometry(MultiPoint{}), {});
    EXPECT_EQ(wkt::write_table(bare), "wkt\nMULTIPOINT ()\n");
}

// GDAL's CSV driver reads the table: the same rows, values and geometries.
TEST(WktWrite, TableReadsInGdal) {
    orvella::tests::TempDir dir;
    od::Dataset ds("sample", orvella::geom::GeometryType::Polygon,
                   {{"name", od::FieldType::Text, {}}, {"pop", od::FieldType::Integer, {}}});
    ds.push_feature(Geometry(MultiPolygon{{kHoled}}),
                    {od::Value::text("Holed, \"one\""), od::Value::integer(12)});
    ds.push_feature(Geometry(MultiPolygon{{kTriangle, kHoled}}),
                    {od::Value::text("two parts"), od::Value::null()});
    ds.push_feature(
        Geometry(MultiPolygon{{Polygon{{{0.1, 0.2}, {0.3, 0.25}, {0.2, 0.4}, {0.1, 0.2}}}}}),
        {od::Value::text("-x"), od::Value::integer(-7)});
    const auto path = dir.put("t.csv", wkt::write_table(ds));
    // Seventeen significant figures let coordinates such as 0.1 come back as the same doubles. The
    // open options make GDAL take the wkt column as geometry and drop it from the properties.
    auto out = orvella::tests::run_gdal(
        "ogr2ogr", {"-f", "GeoJSON", "-lco", "SIGNIFICANT_FIGURES=17", "/vsistdout/", path.string(),
                    "-oo", "GEOM_POSSIBLE_NAMES=wkt", "-oo", "KEEP_GEOM_COLUMNS=NO"});
    // Just a missing tool skips the test; another failure of the run is reported by the assertion
    // below.
    if (!out && out.error().ends_with("is not installed")) GTEST_SKIP() << out.error();
    ASSERT_TRUE(out) << out.error();
    const auto j = nlohmann::json::parse(*out);
    const auto& features = j.at("features");
    ASSERT_EQ(features.size(), 3u);
    // GDAL does not strip the guard's apostrophe, so -x reads back as '-x.
    const char* names[] = {"Holed, \"one\"", "two parts", "'-x"};
    // The values arrive as strings, and the null population as an empty one.
    const char* pops[] = {"12", "", "-7"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(features[i]["properties"]["name"], names[i]);
        EXPECT_EQ(features[i]["properties"]["pop"], pops[i]);
    }
    const auto& g0 = features[0]["geometry"];
    EXPECT_EQ(g0["type"], "Polygon");
    EXPECT_EQ(g0["coordinates"],
              nlohmann::json::parse("[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]"));
    EXPECT_EQ(features[1]["geometry"]["type"], "MultiPolygon");
    EXPECT_EQ(features[2]["geometry"]["coordinates"],
              nlohmann::json::parse("[[[0.1,0.2],[0.3,0.25],[0.2,0.4],[0.1,0.2]]]"));
}

}  // namespace wkt_write_test
