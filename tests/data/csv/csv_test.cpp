/*
 * Checks how delimited text becomes a dataset, both as a whole through csv::read_table and in
 * single steps such as delimiter sniffing, record splitting, column lookup and type inference.
 * Successful reads go through read_ok, after which a test looks at the geometry type, fields,
 * attributes, skipped count and warnings. Failing input is passed to the csv functions directly.
 * Several tests compare complete warning and error texts, so a change of wording there must be
 * made here too. The tests share no state and take their input from string literals or strings
 * built in place.
 */
#include "data/csv/csv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace orvella::data;
using orvella::geom::GeometryType;

namespace {

// A failed read is recorded and gives an empty TableRead, because a fatal gtest assertion can't be
// used in a function that returns a value. The calling test therefore runs on after the failure.
TableRead read_ok(std::string_view text, const DelimitedOptions& opt = {}) {
    auto r = csv::read_table(text, "t", opt);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : TableRead{};
}

// An argument of {} leaves that column unset, so a test can name one column, a pair or a
// conflicting mix. The remaining options keep their defaults.
DelimitedOptions names(std::optional<std::string> x, std::optional<std::string> y,
                       std::optional<std::string> wkt) {
    DelimitedOptions o;
    o.x = std::move(x);
    o.y = std::move(y);
    o.wkt = std::move(wkt);
    return o;
}

std::vector<FieldType> types(const Dataset& d) {
    std::vector<FieldType> out;
    for (const auto& f : d.fields) out.push_back(f.ty);
    return out;
}

}  // namespace

TEST(CsvRead, EmptyAndHeaderOnly) {
    // Empty text is a successful read of a dataset without fields, not an error.
    const TableRead empty = read_ok("");
    EXPECT_EQ(empty.dataset.geometry_type, GeometryType::None);
    EXPECT_TRUE(empty.dataset.fields.empty());
    EXPECT_EQ(empty.dataset.feature_count(), 0u);
    EXPECT_TRUE(empty.warnings.empty());

    // With no cells to infer a type from, both columns fall back to Text.
    const TableRead header = read_ok("a,b\n");
    ASSERT_EQ(header.dataset.fields.size(), 2u);
    EXPECT_EQ(types(header.dataset), (std::vector{FieldType::Text, FieldType::Text}));
    EXPECT_EQ(header.dataset.feature_count(), 0u);
}

TEST(CsvRead, SemicolonPointsWithBom) {
    // The coordinate columns are found without options and in upper case. The blank line between
    // the records makes no row, so the ids run 1, 2 without a gap. Unlike a WKT column, LON and
    // LAT also stay in the dataset as Integer fields.
    const TableRead t = read_ok("\xEF\xBB\xBFLON;LAT\r\n4;52\r\n\r\n5;53");
    EXPECT_EQ(t.dataset.name, "t");
    EXPECT_EQ(t.dataset.geometry_type, GeometryType::Point);
    ASSERT_EQ(t.dataset.fields.size(), 2u);
    EXPECT_EQ(t.dataset.fields[0].name, "LON");
    EXPECT_EQ(types(t.dataset), (std::vector{FieldType::Integer, FieldType::Integer}));
    ASSERT_EQ(t.dataset.feature_count(), 2u);
    const auto& f = t.dataset.features();
    EXPECT_EQ(f[0].id, 1u);
    EXPECT_EQ(f[1].id, 2u);
    EXPECT_EQ(f[1].geometry, orvella::geom::Geometry::point(5, 53));
    EXPECT_EQ(f[0].attrs[0], Value::integer(4));
    EXPECT_TRUE(t.warnings.empty());
    EXPECT_FALSE(t.dataset.crs.has_value());
}

TEST(CsvRead, ColumnPairsNeverMix) {
    // x and northing belong to different pairs, so neither has its partner and the row gets no
    // geometry. Easting and NORTHING below do form a pair, whatever their case.
    const TableRead t = read_ok("x,northing\n1,2\n");
    EXPECT_EQ(t.dataset.geometry_type, GeometryType::None);
    EXPECT_FALSE(t.dataset.features()[0].geometry.has_value());
    const TableRead p = read_ok("id,Easting,NORTHING\n1,500000,4500000\n");
    EXPECT_EQ(p.dataset.geometry_type, GeometryType::Point);
    // Projected numbers without a coordinate system are kept and flagged.
    EXPECT_EQ(p.dataset.features()[0].geometry, orvella::geom::Geometry::point(500000, 4500000));
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0],
              "coordinates aren't longitude/latitude: give the file's coordinate system (\"crs\", "
              "such as "
              "EPSG:2263) to place them");
}

TEST(CsvRead, TypeInference) {
    struct Case {
        std::vector<std::string> cells;
        FieldType want;
    };
    // One cell can decide the whole column. A leading zero makes it Text, so 02134 keeps its zero,
    // although -0 is still an Integer. 9223372036854775808 is one past the largest 64-bit integer
    // and becomes Double, while 1e400 is too large for a double and becomes Text. Blank cells are
    // passed over, so 1 with two blanks is Integer, but a column of blanks alone is Text. The
    // marker <null> is not passed over and turns its column into Text.
    const Case cases[] = {
        {{"02134", "10001"}, FieldType::Text},
        {{"-0", "5"}, FieldType::Integer},
        {{"1", "2.5"}, FieldType::Double},
        {{"1", "abc"}, FieldType::Text},
        {{"1e400"}, FieldType::Text},
        {{"1", "<null>"}, FieldType::Text},
        {{"99999999999999999999"}, FieldType::Double},
        {{"1", "", "  "}, FieldType::Integer},
        {{"", ""}, FieldType::Text},
        {{"-07"}, FieldType::Text},
        {{"0.5", "0"}, FieldType::Double},
        {{"1,5"}, FieldType::Text},
        {{"nan"}, FieldType::Text},
        {{"'-12"}, FieldType::Text},
        {{"true"}, FieldType::Text},
        {{".5", "5."}, FieldType::Double},
        {{"007", "12"}, FieldType::Text},
        {{"12", "-3", "+4"}, FieldType::Integer},
        {{"1e3"}, FieldType::Double},
        {{"inf"}, FieldType::Text},
        {{"1e999"}, FieldType::Text},
        {{"9223372036854775808"}, FieldType::Double},
        {{"-"}, FieldType::Text},
        {{"00"}, FieldType::Text},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& cell : c.cells) rows.push_back({cell});
        // Rows too short for the column contribute nothing.
        rows.push_back({});
        // The blanks around the header let the name check below show that the field name is
        // trimmed.
        const std::vector<std::string> headers = {" v "};
        const auto field = csv::column_field(headers, rows, 0);
        ASSERT_TRUE(field.has_value());
        EXPECT_EQ(field->ty, c.want) << ::testing::PrintToString(c.cells);
        EXPECT_EQ(field->name, "v");
        EXPECT_FALSE(field->alias.has_value());
    }
    // Past the last header there is no field, even where rows have cells.
    const std::vector<std::string> headers = {"a"};
    const std::vector<std::vector<std::string>> rows = {{"1", "2"}};
    EXPECT_FALSE(csv::column_field(headers, rows, 1).has_value());
}

TEST(CsvRead, FindColumn) {
    using Headers = std::vector<std::string>;
    // want holds a position when the lookup succeeds, which is empty if no column was asked for,
    // or the exact message when it fails.
    struct Case {
        Headers headers;
        std::optional<std::string> requested;
        std::string role;
        std::variant<std::optional<std::size_t>, std::string> want;
    };
    // The requested name is trimmed and matched without regard to ASCII case. The first match
    // wins, even over a later exact one: "LON" against lon, LON gives 0. A blank request counts as
    // no request. The error lists the headers untrimmed, hence the blank after x in "x , id".
    const std::vector<Case> cases = {
        {{"id", "Lon", "lat"}, " LON ", "x", std::optional<std::size_t>(1)},
        {{"lon", "LON"}, "LON", "x", std::optional<std::size_t>(0)},
        {{"a"}, "   ", "x", std::optional<std::size_t>()},
        {{"a"}, std::nullopt, "x", std::optional<std::size_t>()},
        // Only ASCII letters are folded: a-umlaut against A-umlaut.
        {{"\xC3\x84rea"},
         "\xC3\xA4rea",
         "WKT",
         std::string("no WKT column '\xC3\xA4rea' (columns: \xC3\x84rea)")},
        {{"x ", "id"}, "lat", "y", std::string("no y column 'lat' (columns: x , id)")},
        {{}, "lat", "y", std::string("no y column 'lat' (columns: )")},
    };
    for (const Case& c : cases) {
        const auto got = csv::find_column(c.headers, c.requested, c.role);
        if (const auto* pos = std::get_if<std::optional<std::size_t>>(&c.want)) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *pos) << c.requested.value_or("<none>");
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), std::get<std::string>(c.want));
        }
    }
}

// row_texts and record_cells both turn an unreadable record into an empty result and add one to
// the caller's counter. They never reset it, so it goes from 0 to 1 to 2 over the two failures
// here. row_texts copies the cells into strings, whereas record_cells hands back the caller's own
// views, which stay usable only as long as the cells behind them.
TEST(CsvRead, RowTextsCountsUnreadableRecords) {
    std::uint64_t skipped = 0;
    const std::vector<std::string_view> cells = {" a ", ""};
    const auto row =
        csv::row_texts(skipped, csv::RecordResult(std::span<const std::string_view>(cells)));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, (std::vector<std::string>{" a ", ""}));
    EXPECT_EQ(skipped, 0u);
    EXPECT_FALSE(csv::row_texts(skipped, orvella::base::fail(std::string("bad"))).has_value());
    EXPECT_EQ(skipped, 1u);
    const auto same =
        csv::record_cells(skipped, csv::RecordResult(std::span<const std::string_view>(cells)));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->data(), cells.data());  // the cells themselves, not a copy
    EXPECT_FALSE(csv::record_cells(skipped, orvella::base::fail(std::string("bad"))).has_value());
    EXPECT_EQ(skipped, 2u);
    // Through the record splitter: the records around a bad one are kept.
    auto r = csv::parse_records("a\n1\n\"x\"y\n2\n", ',');
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
    EXPECT_EQ(r->malformed, 1u);
}

// Single and multi geometries count as the same kind, and a feature without geometry is never
// counted. Of the five features, the line and the polygon differ from Point, which gives 2; the
// two point features and the line differ from Polygon, which gives 3; and all four geometries
// differ from None.
TEST(CsvRead, CountOtherKind) {
    using orvella::geom::Geometry;
    Dataset d("t", GeometryType::Point, {});
    d.push_feature(Geometry::point(1, 2), {});
    d.push_feature(Geometry(orvella::geom::MultiPoint{{{1, 2}, {3, 4}}}), {});
    d.push_feature(Geometry(orvella::geom::MultiLineString{{{{0, 0}, {1, 1}}}}), {});
    d.push_feature(Geometry(orvella::geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}}), {});
    d.push_feature(std::nullopt, {});
    EXPECT_EQ(csv::count_other_kind(d.features(), GeometryType::Point), 2u);
    EXPECT_EQ(csv::count_other_kind(d.features(), GeometryType::Polygon), 3u);
    EXPECT_EQ(csv::count_other_kind(d.features(), GeometryType::None), 4u);
}

TEST(CsvRead, ShortRowsGuardsAndNulls) {
    // The fourth cell of the first row has no header and is dropped, and the cells the second row
    // lacks become null. The leading apostrophe is removed from '=SUM(A1) but belongs to the text
    // in 'abc. <NULL> is read as null here, although type inference lets that marker make a column
    // Text.
    const TableRead t = read_ok("a,b,c\n1,'=SUM(A1),x,extra\n2\n3,'abc,<NULL>\n");
    ASSERT_EQ(t.dataset.feature_count(), 3u);
    const auto& f = t.dataset.features();
    EXPECT_EQ(f[0].attrs.size(), 3u);
    EXPECT_EQ(f[0].attrs[1], Value::text("=SUM(A1)"));
    EXPECT_EQ(f[2].attrs[1], Value::text("'abc"));
    EXPECT_TRUE(f[1].attrs[1].is_null());
    EXPECT_TRUE(f[1].attrs[2].is_null());
    EXPECT_TRUE(f[2].attrs[2].is_null());
    EXPECT_EQ(t.dataset.geometry_type, GeometryType::None);
}

TEST(CsvRead, SniffDelimiter) {
    struct Case {
        const char* text;
        char want;
    };
    // One comma outside quotes wins over two semicolons in a,b;c;d, but commas inside quotes don't
    // count. Between the others the higher count wins, as | does in a;b|c|d, and the tie in a;b|c
    // goes to the semicolon. Without a delimiter, or with blank lines only, the result is a comma.
    const Case cases[] = {
        {"a,b;c;d", ','},
        {"a;b;c\nd;e\n", ';'},
        {"x|y|z", '|'},
        {"a\tb\tc;d\n1\t2\t3;4\n", '\t'},
        {"a;b|c|d", '|'},
        {"plain", ','},
        {"", ','},
        {"  \n\t\n", ','},
        {"\"a,b\";c\n\"d,e\";f\n", ';'},
        {"a;b|c\n1;2|3\n", ';'},
        {"a;b\r\n1;2\r\n", ';'},
    };
    for (const Case& c : cases) EXPECT_EQ(csv::sniff_delimiter(c.text), c.want) << c.text;
}

TEST(CsvRead, QuotedFieldsAndMalformedRecords) {
    // A line break inside quotes stays in its cell, so "multi" and "line" are one record. Text
    // after a closing quote spoils only its own record: four records follow the header and three
    // features remain.
    const TableRead t = read_ok("name,v\n\"a, \"\"b\"\"\",1\n\"multi\nline\",2\n\"bad\"x,3\n4,4\n");
    ASSERT_EQ(t.dataset.feature_count(), 3u);
    EXPECT_EQ(t.dataset.features()[0].attrs[0], Value::text("a, \"b\""));
    EXPECT_EQ(t.dataset.features()[1].attrs[0], Value::text("multi\nline"));
    EXPECT_EQ(t.skipped, 1u);
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_EQ(t.warnings[0], "1 rows were malformed and skipped");

    // A bad row can be skipped, but without a readable header there are no columns to read into,
    // so the whole read fails.
    auto bad_header = csv::read_table("\"a,b\n1,2\n", "t", {});
    ASSERT_FALSE(bad_header);
    EXPECT_TRUE(bad_header.error().starts_with("CSV: ")) << bad_header.error();
}

TEST(CsvRead, OptionErrors) {
    struct Case {
        DelimitedOptions opt;
        std::string want;
    };
    // x and y are accepted only together, and naming them along with a WKT column is refused even
    // though all three columns exist. The message quotes the name after trimming, so "zz " is
    // reported as 'zz'.
    const std::vector<Case> cases = {
        {names("lon", {}, {}), "give both the x and the y column"},
        {names("foo", "b", {}), "no x column 'foo' (columns: a, lon, b)"},
        {names("a", "zz ", {}), "no y column 'zz' (columns: a, lon, b)"},
        {names("a", "b", "lon"), "give x and y columns, or a WKT column, not both"},
        {names({}, {}, "nope"), "no WKT column 'nope' (columns: a, lon, b)"},
    };
    for (const Case& c : cases) {
        auto r = csv::read_table("a,lon,b\n1,2,3\n", "t", c.opt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    // Blank names count as absent; names match case-insensitively.
    auto r = csv::read_table("a,lon,b\n1,2,3\n", "t", names("A", " B ", "  "));
    ASSERT_TRUE(r) << r.error();
    // A is the first column and B the third, so the row 1,2,3 gives the point (1, 3). The blank
    // WKT name doesn't set off the "not both" error.
    EXPECT_EQ(r->dataset.features()[0].geometry, orvella::geom::Geometry::point(1, 3));
}

TEST(CsvRead, PointRowsWithoutCoordinates) {
    // Latitude comes first in the text, yet the point is (4, 52), because columns are matched by
    // name and not by position. An empty cell, nan, x and the overflowing 1e400 each leave their
    // row without usable coordinates.
    const TableRead t = read_ok("lat,lon\n52,4\n,5\nnan,1\nx,2\n1e400,3\n");
    EXPECT_EQ(t.skipped, 4u);
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_EQ(t.warnings[0], "4 rows had no usable coordinates");
    EXPECT_EQ(t.dataset.features()[0].geometry, orvella::geom::Geometry::point(4, 52));
}

TEST(CsvRead, WktColumns) {
    // The commas inside the unquoted WKT are data, since the delimiter is a semicolon. Three
    // polygons and three lines tie, and the layer becomes Polygon, the kind that also comes first.
    // The three lines are reported as another kind, garbage( as unreadable, and the empty cell of
    // row 6 not at all. None of these rows counts as skipped, and geom is no longer a field.
    const TableRead t = read_ok(
        "id;geom\n1;POLYGON((0 0,1 0,1 1,0 0))\n2;LINESTRING(0 0,1 1)\n3;POLYGON((0 0,2 0,2 2,0 "
        "0))\n"
        "4;LINESTRING(0 0,2 2)\n5;garbage(\n6;\n7;POLYGON((0 0,3 0,3 3,0 0))\n8;LINESTRING(0 0,3 "
        "3)\n");
    EXPECT_EQ(t.dataset.geometry_type, GeometryType::Polygon);
    ASSERT_EQ(t.dataset.fields.size(), 1u);
    EXPECT_EQ(t.dataset.fields[0].name, "id");
    EXPECT_EQ(t.skipped, 0u);
    EXPECT_EQ(t.warnings, (std::vector<std::string>{
                              "1 rows had geometry that isn't readable WKT",
                              "3 rows have another kind of geometry than the layer's Polygon"}));
    // A geometry-text column whose first filled cell is not WKT is passed over.
    const TableRead skip = read_ok("shape,wkt\nround,POINT(1 2)\n,x\n");
    ASSERT_EQ(skip.dataset.fields.size(), 1u);
    EXPECT_EQ(skip.dataset.fields[0].name, "shape");
    EXPECT_EQ(skip.dataset.geometry_type, GeometryType::Point);
    // A fitting header isn't enough: with no filled cell to check, no column is chosen.
    EXPECT_EQ(csv::find_wkt_column(std::vector<std::string>{"wkt"}, {}), std::nullopt);
}

TEST(CsvRead, EwktSrid) {
    // One degree of longitude is about 111319.49 m in EPSG:3857, so x = 1113194.9079 is 10
    // degrees. The second row isn't quoted, and its semicolon must stay part of the cell; split
    // there, the row would leave no readable WKT and bring a warning.
    const TableRead merc =
        read_ok("wkt\n\"SRID=3857;POINT(1113194.9079327357 0)\"\nSRID=3857;POINT(0 0)\n");
    EXPECT_TRUE(merc.warnings.empty()) << ::testing::PrintToString(merc.warnings);
    const auto& g = merc.dataset.features()[0].geometry;
    ASSERT_TRUE(g.has_value());
    const auto p = std::get<orvella::geom::Point>(g->value).c;
    EXPECT_NEAR(p.x, 10.0, 1e-7);
    EXPECT_NEAR(p.y, 0.0, 1e-7);
    // The coordinates have already been converted to longitude and latitude, so the dataset
    // carries no coordinate system of its own.
    EXPECT_FALSE(merc.dataset.crs.has_value());

    // An SRID that can't be resolved leaves the numbers as they are. It brings one warning for the
    // SRID and a second because 500 and 600 lie outside the range of longitude and latitude.
    const TableRead unknown = read_ok("wkt\nSRID=99999;POINT(500 600)\n");
    EXPECT_EQ(unknown.dataset.features()[0].geometry, orvella::geom::Geometry::point(500, 600));
    EXPECT_EQ(unknown.warnings,
              (std::vector<std::string>{
                  "unknown coordinate system SRID 99999; coordinates are read as "
                  "longitude/latitude",
                  "coordinates aren't longitude/latitude: give the file's coordinate "
                  "system (\"crs\", such as EPSG:2263) to place them"}));
}

TEST(CsvRead, GivenCrsConverts) {
    DelimitedOptions opt;
    opt.crs = *Crs::parse("EPSG:32633");
    // EPSG:32633 is UTM zone 33N, whose central meridian of 15 degrees has the easting 500000, so
    // the first row lands on longitude 15. The second is too far out to convert: its feature stays
    // in the list without geometry and still adds to skipped, unlike a malformed record, which
    // gives no feature.
    const TableRead t = read_ok("x,y\n500000,0\n1e30,1e30\n", opt);
    const auto& g = t.dataset.features()[0].geometry;
    ASSERT_TRUE(g.has_value());
    EXPECT_NEAR(std::get<orvella::geom::Point>(g->value).c.x, 15.0, 1e-9);
    EXPECT_FALSE(t.dataset.features()[1].geometry.has_value());
    EXPECT_EQ(t.skipped, 1u);
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_EQ(t.warnings[0], "1 rows couldn't be converted from EPSG:32633 to longitude/latitude");
}

TEST(CsvRead, InspectAndGuess) {
    // The byte order mark is dropped and the tab is sniffed, as no delimiter is given. The column
    // list keeps the blanks of the header, as in " Lat", while the guessed names are trimmed.
    auto g = csv::inspect_columns("\xEF\xBB\xBF Name \t Lat\tLng\n a\t1\t2\n", std::nullopt);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->columns, (std::vector<std::string>{" Name ", " Lat", "Lng"}));
    EXPECT_EQ(g->x, "Lng");
    EXPECT_EQ(g->y, "Lat");
    EXPECT_FALSE(g->wkt);
    EXPECT_EQ(g->delimiter, '\t');

    const std::vector<std::string> headers = {"id", "the_geom"};
    // The first geometry cell is empty, so the WKT in the second row is what confirms the_geom.
    // guess_columns sees only split rows and therefore reports no delimiter.
    const std::vector<std::vector<std::string>> rows = {{"1", ""}, {"2", "POINT(1 2)"}};
    const ColumnGuess w = csv::guess_columns(headers, rows);
    EXPECT_EQ(w.wkt, "the_geom");
    EXPECT_FALSE(w.delimiter);

    auto bad = csv::inspect_columns("\"open", ',');
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("CSV: "));
}

TEST(CsvRead, AttributeColumnsAndHeaderNames) {
    // The second argument is the position of the column to leave out, counted from 0; without it
    // every column is an attribute.
    EXPECT_EQ(csv::attribute_columns(5, 2), (std::vector<std::size_t>{0, 1, 3, 4}));
    EXPECT_EQ(csv::attribute_columns(5, std::nullopt), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(csv::attribute_columns(0, std::nullopt).empty());
    const std::vector<Field> fields = {{"a", FieldType::Text, {}},
                                       {"B", FieldType::Integer, "alias"}};
    EXPECT_EQ(csv::header_names(fields), (std::vector<std::string>{"a", "B"}));
}

TEST(CsvRead, RecordSplitting) {
    // A lone CR, a CRLF and an LF each end a record, and the empty line makes no row. In the
    // second row the doubled quote gives x" and the empty quotes give an empty cell.
    auto r = csv::parse_records("a,b\r1,2,3,4\r\n\n\"x\"\"\",\"\"\n\"unclosed,5\n6,7", ',');
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->header, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(r->rows.size(), 2u);
    EXPECT_EQ(r->rows[0], (std::vector<std::string>{"1", "2"}));  // cells beyond the header dropped
    EXPECT_EQ(r->rows[1], (std::vector<std::string>{"x\"", ""}));
    EXPECT_EQ(r->malformed, 1u);  // the unclosed quote swallows the rest of the text
    auto limited = csv::parse_records("h\n1\n\"bad\"x\n2\n3\n", ',', 2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->rows.size(), 2u);
    // The bad record takes no place in the limit, so the second kept row is "2".
    EXPECT_EQ(limited->rows[1][0], "2");
}

TEST(CsvRead, WideHeaderOverShortRowsIsBounded) {
    // Each short record would become a full row of the header's width: the
    // walk stops at the first row past the table cell limit.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += (i ? ",c" : "c") + std::to_string(i);
    text += '\n';
    for (int i = 0; i < 200; ++i) text += "x\n";
    // The text is about 0.7 MB, so the floor of 8388608 cells applies instead of one cell per
    // byte. At 100000 columns, 83 rows make 8300000 cells and still fit, while row 84 brings
    // 8400000 and stops the read, well before the 200 rows are through.
    auto r = csv::read_table(text, "t", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "CSV: the attribute table would hold 84 rows × 100000 columns, more than the table "
              "cell limit of "
              "8388608 cells for this input (one cell per byte of it, at least 8388608)");
}
