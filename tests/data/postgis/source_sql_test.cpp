/*
 * Pins down how a PostGIS table is turned into SQL text and how the rows that come back are turned
 * into features. Statements are compared character by character and result rows are built by hand,
 * so nothing here has to run on a server. The tests follow the path of a real load: column types
 * and the key first, then the id rule, geometry expression, coordinate system, estimate, extent
 * and page count, then the row statement, and last the decoding of rows. A change in the wording
 * of a statement or note therefore has to be made here as well.
 */
#include "data/postgis/source_sql.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/postgis/client.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::postgis {
namespace {

// The cast fixes the wire format that the row decoder later reads, so many database types collapse
// into four field types. A type without an entry of its own, such as uuid or an array, falls back
// to text, while nullopt means the column is left out of the fields altogether.
TEST(PostgisSourceSql, ColumnTypesBecomeFieldsAndCasts) {
    struct Case {
        const char* type;
        std::optional<ColumnCast> cast;
    };
    const std::vector<Case> cases = {
        {"int2", ColumnCast{FieldType::Integer, "int8"}},
        {"int4", ColumnCast{FieldType::Integer, "int8"}},
        {"int8", ColumnCast{FieldType::Integer, "int8"}},
        {"oid", ColumnCast{FieldType::Integer, "int8"}},
        {"float4", ColumnCast{FieldType::Double, "float8"}},
        {"float8", ColumnCast{FieldType::Double, "float8"}},
        {"numeric", ColumnCast{FieldType::Double, "float8"}},
        {"bool", ColumnCast{FieldType::Boolean, "bool"}},
        {"text", ColumnCast{FieldType::Text, "text"}},
        {"varchar", ColumnCast{FieldType::Text, "text"}},
        {"timestamptz", ColumnCast{FieldType::Text, "text"}},
        {"jsonb", ColumnCast{FieldType::Text, "text"}},
        {"_int4", ColumnCast{FieldType::Text, "text"}},
        {"uuid", ColumnCast{FieldType::Text, "text"}},
        // Type names are exact: an upper-case spelling is some user type.
        {"INT4", ColumnCast{FieldType::Text, "text"}},
        {"bytea", std::nullopt},
        {"box2d", std::nullopt},
        {"box3d", std::nullopt},
        {"raster", std::nullopt},
        {"geometry", std::nullopt},
        {"geography", std::nullopt},
        {"tsvector", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(column_cast(c.type), c.cast) << c.type;
}

TEST(PostgisSourceSql, ColumnsKeepFieldsInOrderAndFindTheKey) {
    // The rows cover both reasons for dropping a column: geom is the geometry being loaded, while
    // raw and centroid have types that column_cast refuses. Four of the seven columns remain.
    const std::vector<ColumnRow> rows = {
        {"id", "int4", true, "r"},
        {"geom", "geometry", false, "r"},
        {"name", "varchar", false, "r"},
        {"raw", "bytea", false, "r"},
        {"centroid", "geometry", false, "r"},
        {"Geom", "float4", false, "r"},
        {"we\"ird", "bool", false, "r"},
    };
    const SourceColumns got = source_columns(rows, "geom");
    ASSERT_EQ(got.key, std::optional<std::string>("id"));
    EXPECT_EQ(got.relkind, std::optional<std::string>("r"));
    // The key is a field too; "Geom" differs from the geometry column by case.
    const std::vector<Field> fields = {
        Field::make("id", FieldType::Integer), Field::make("name", FieldType::Text),
        Field::make("Geom", FieldType::Double), Field::make("we\"ird", FieldType::Boolean)};
    EXPECT_EQ(got.fields, fields);
    // Expressions run parallel to the fields, index by index. A double quote inside a name is
    // doubled, so we"ird becomes "we""ird" and stays one identifier.
    const std::vector<std::string> expressions = {"\"id\"::int8", "\"name\"::text",
                                                  "\"Geom\"::float8", "\"we\"\"ird\"::bool"};
    EXPECT_EQ(got.expressions, expressions);
    // With a key present the id is the key's own cast and there is no note; the relation kind
    // matters only when the key is missing.
    const IdRule id = id_rule(got.key, got.relkind);
    EXPECT_EQ(id.sql, "\"id\"::int8");
    EXPECT_FALSE(id.note);
}

TEST(PostgisSourceSql, OnlyASingleIntegerPrimaryKeyIsTheKey) {
    // A text key is no key; the columns statement marks no column of a
    // composite key primary, so such a table has none either.
    const std::vector<ColumnRow> text_key = {{"code", "text", true, "r"},
                                             {"geom", "geometry", false, "r"}};
    EXPECT_FALSE(source_columns(text_key, "geom").key);
    // The key comes from the primary flag and the column type alone: relation kind v does not
    // prevent it, and the geometry column need not be among the rows.
    const std::vector<ColumnRow> int8_key = {{"gid", "int8", true, "v"}};
    EXPECT_EQ(source_columns(int8_key, "geom").key, std::optional<std::string>("gid"));
    // The key test is narrower than the field type: column_cast reads oid as an Integer, yet an
    // oid column is not accepted as the key.
    const std::vector<ColumnRow> oid_key = {{"o", "oid", true, "r"}};
    EXPECT_FALSE(source_columns(oid_key, "geom").key);
    // No column rows means no relation kind either, which id_rule takes as the nullopt case and
    // answers with row numbers.
    EXPECT_FALSE(source_columns({}, "geom").relkind);
}

TEST(PostgisSourceSql, IdRuleWithoutKey) {
    struct Case {
        std::optional<std::string> relkind;
        std::string_view sql;
        std::string_view note;
    };
    // In PostgreSQL r is an ordinary table and m a materialized view, both of which store rows
    // with a physical address (ctid). A view (v) has no such address of its own, and in a
    // partitioned table (p) a ctid is unique only within one partition, so these number their rows
    // instead.
    const std::vector<Case> cases = {
        {"r", kCtidId, kCtidNote},           {"m", kCtidId, kCtidNote},
        {"v", kRowNumberId, kRowNumberNote}, {"p", kRowNumberId, kRowNumberNote},
        {"f", kRowNumberId, kRowNumberNote}, {std::nullopt, kRowNumberId, kRowNumberNote},
    };
    for (const Case& c : cases) {
        const IdRule id = id_rule(std::nullopt, c.relkind);
        EXPECT_EQ(id.sql, c.sql) << c.relkind.value_or("none");
        EXPECT_EQ(id.note, std::optional<std::string_view>(c.note));
    }
    // A ctid prints as (block,offset), which also parses as a point, so [0] is the block and [1]
    // the offset. The offset fits in 16 bits, so multiplying the block by 65536 keeps ids
    // distinct: (2,5) gives 2 * 65536 + 5 = 131077.
    EXPECT_EQ(kCtidId, "(((ctid::text::point)[0])::int8 * 65536 + ((ctid::text::point)[1])::int8)");
    EXPECT_EQ(kRowNumberId, "(row_number() OVER ())::int8");
}

TEST(PostgisSourceSql, GeometrySelectTransformsOtherSystems) {
    // SRID 0 means unknown in PostGIS and cannot be transformed, so the coordinates are taken as
    // they are, just like 4326.
    EXPECT_EQ(geometry_select("\"geom\"", 0), "ST_AsBinary(ST_CurveToLine(\"geom\"))");
    EXPECT_EQ(geometry_select("\"geom\"", 4326), "ST_AsBinary(ST_CurveToLine(\"geom\"))");
    EXPECT_EQ(geometry_select("\"geom\"", 32633),
              "ST_AsBinary(ST_CurveToLine(ST_Transform(\"geom\", 4326)))");
    // The first argument is an SQL expression inserted verbatim, not a column name to be quoted.
    // That lets a caller assign an SRID first, which ST_Transform needs in order to know the
    // source system.
    EXPECT_EQ(geometry_select("ST_SetSRID(\"geom\", 2263)", 2263),
              "ST_AsBinary(ST_CurveToLine(ST_Transform(ST_SetSRID(\"geom\", 2263), 4326)))");
}

TEST(PostgisSourceSql, PlannerEstimateIsTrustedFromTwoMillion) {
    EXPECT_EQ(trusted_estimate(5000000.0), std::optional<std::uint64_t>(5000000));
    EXPECT_EQ(trusted_estimate(2000000.0), std::optional<std::uint64_t>(2000000));
    // The fraction is cut off after the threshold has been passed, so 2000000.75 becomes 2000000.
    EXPECT_EQ(trusted_estimate(2000000.75), std::optional<std::uint64_t>(2000000));
    // Values beyond the integer range saturate. Converting such a double directly to uint64_t
    // would be undefined behaviour, so the bound has to be checked before the cast.
    EXPECT_EQ(trusted_estimate(1e30), std::optional<std::uint64_t>(UINT64_MAX));
    EXPECT_EQ(trusted_estimate(std::numeric_limits<double>::infinity()),
              std::optional<std::uint64_t>(UINT64_MAX));
    // The comparison uses the unrounded value: 1999999.9 stays below two million and gives no
    // estimate.
    EXPECT_FALSE(trusted_estimate(1999999.9));
    EXPECT_FALSE(trusted_estimate(1000000.0));
    EXPECT_FALSE(trusted_estimate(-1.0));
    // NaN compares false with everything, so a check written as "reject if below the limit" would
    // let it through to the cast.
    EXPECT_FALSE(trusted_estimate(std::nan("")));
    EXPECT_FALSE(trusted_estimate(std::nullopt));
}

TEST(PostgisSourceSql, CrsOptionGivesAnEpsgCode) {
    struct Case {
        const char* option;
        std::int32_t srid;
    };
    const std::vector<Case> good = {
        {"EPSG:4326", 4326}, {"EPSG:3857", 3857}, {"EPSG:2263", 2263}, {"epsg:32633", 32633}};
    for (const Case& c : good) {
        auto got = option_srid(c.option);
        // The assertion ends the test before *got is read from a failed result.
        ASSERT_TRUE(got) << c.option << ": " << got.error().text();
        EXPECT_EQ(*got, c.srid) << c.option;
    }
    // EPSG:0 has the right form but is refused, since 0 stands for an unknown system elsewhere, as
    // in geometry_select.
    for (const char* bad : {"+proj=tmerc +lon_0=15", "garbage", "EPSG:0"}) {
        auto got = option_srid(bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().kind(), DataError::Kind::Message);
        EXPECT_EQ(got.error().text(),
                  "'" + std::string(bad) + "': give the coordinate system as EPSG:<code>");
    }
}

TEST(PostgisSourceSql, InspectionStatements) {
    PostgisTable t;
    t.schema = "public";
    t.table = "we\"ird";
    t.column = "g\"eom";
    EXPECT_EQ(srid_sample_query(t),
              "SELECT ST_SRID(\"g\"\"eom\") FROM \"public\".\"we\"\"ird\" WHERE \"g\"\"eom\" IS "
              "NOT NULL LIMIT 1");
    // Table and condition arrive as finished SQL here, whereas srid_sample_query quotes the names
    // from the table description itself.
    EXPECT_EQ(count_query("\"public\".\"t\"", "w"),
              "SELECT count(*) FROM \"public\".\"t\" WHERE w");
    // ST_Extent over no rows yields a single NULL. The outer condition removes it, so an empty
    // table returns no row instead of four NULLs.
    EXPECT_EQ(extent_query("\"geom\"", "\"public\".\"t\"", "w"),
              "SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT "
              "ST_Extent(\"geom\") AS b FROM \"public\".\"t\" WHERE w) s WHERE b IS NOT NULL");
    EXPECT_EQ(mixed_srid_note(2263),
              "the column doesn't fix a coordinate system: rows in one other than EPSG:2263 are "
              "left out");
    EXPECT_EQ(kLonLatNote,
              "the geometry doesn't say its coordinate system; read as longitude/latitude (add it "
              "again with \"crs\", such as EPSG:2263)");
}

TEST(PostgisSourceSql, SegmentLengthAndClamp) {
    // The length is a sixteenth of the longer side: 32 / 16 = 2 here, and 160 / 16 = 10 for the
    // tall box below.
    EXPECT_DOUBLE_EQ(segment_length(geom::Extent{0, 0, 32, 16}), 2.0);
    EXPECT_DOUBLE_EQ(segment_length(geom::Extent{0, 0, 1, 160}), 10.0);
    // A point still gets a length.
    EXPECT_EQ(segment_length(geom::Extent{5, 5, 5, 5}), 1e-9);
    // A NaN side must end at the same positive minimum instead of spreading into the result.
    EXPECT_EQ(segment_length(geom::Extent{std::nan(""), 0, std::nan(""), 0}), 1e-9);
    // Longitude stops at 180 degrees but latitude at 89.9, so even an exact 90 is pulled in,
    // keeping the poles out.
    const geom::Extent c = source_crs::clamp_lonlat(geom::Extent{-200, -95, 190, 90});
    EXPECT_EQ(c.min_x, -180);
    EXPECT_EQ(c.min_y, -89.9);
    EXPECT_EQ(c.max_x, 180);
    EXPECT_EQ(c.max_y, 89.9);
}

TEST(PostgisSourceSql, PagesRoundUp) {
    EXPECT_EQ(query_pages(0, 2000), 0u);
    EXPECT_EQ(query_pages(1500, 2000), 1u);
    EXPECT_EQ(query_pages(2000, 2000), 1u);
    EXPECT_EQ(query_pages(2001, 2000), 2u);
    EXPECT_EQ(query_pages(5000, 2000), 3u);
    // Rounding up by adding size - 1 first would overflow at this count. Dividing first and adding
    // one for the remainder does not.
    EXPECT_EQ(query_pages(UINT64_MAX, 2000000), UINT64_MAX / 2000000 + 1);
}

TEST(PostgisSourceSql, PlainAndSampledRowStatements) {
    const std::vector<std::string> items = {"\"id\"::int8", "ST_AsBinary(ST_CurveToLine(\"geom\"))",
                                            "\"name\"::text"};
    const std::string table = "\"public\".\"roads\"";
    const std::string where = "\"geom\" IS NOT NULL AND NOT ST_IsEmpty(\"geom\")";
    // With one page a plain LIMIT is enough. Columns are renamed c0, c1 and so on by position,
    // with the id first.
    EXPECT_EQ(rows_query(items, table, where, 2000, 1),
              "SELECT \"id\"::int8 AS c0, ST_AsBinary(ST_CurveToLine(\"geom\")) AS c1, "
              "\"name\"::text AS c2 FROM \"public\".\"roads\" WHERE \"geom\" IS NOT NULL AND NOT "
              "ST_IsEmpty(\"geom\") LIMIT 2000");
    // No matching row is one page short of two: still the plain form.
    EXPECT_EQ(rows_query(items, table, where, 10, 0), rows_query(items, table, where, 10, 1));
    // With several pages, rows are numbered and one in three is kept: numbers 1, 4, 7 and so on.
    // For 5000 rows and a limit of 2000, query_pages gives 3, and 1667 rows remain, spread over
    // the whole table instead of just its start. The id is computed in the inner query because t.*
    // does not carry system columns such as ctid outwards.
    EXPECT_EQ(rows_query(items, table, where, 2000, 3),
              "SELECT \"orvella id\" AS c0, ST_AsBinary(ST_CurveToLine(\"geom\")) AS c1, "
              "\"name\"::text AS c2 FROM (SELECT t.*, \"id\"::int8 AS \"orvella id\", "
              "row_number() OVER () AS \"orvella rn\" FROM \"public\".\"roads\" t WHERE \"geom\" "
              "IS NOT NULL AND NOT ST_IsEmpty(\"geom\")) s WHERE (\"orvella rn\" - 1) % 3 = 0 "
              "LIMIT 2000");
    // Without items there is no id expression, so a constant 0 takes its place and the statement
    // stays valid.
    EXPECT_EQ(rows_query({}, table, "w", 5, 2),
              "SELECT \"orvella id\" AS c0 FROM (SELECT t.*, 0 AS \"orvella id\", row_number() "
              "OVER () AS \"orvella rn\" FROM \"public\".\"roads\" t WHERE w) s WHERE (\"orvella "
              "rn\" - 1) % 2 = 0 LIMIT 5");
}

}  // namespace
}  // namespace orvella::data::postgis

namespace orvella::data::postgis {
namespace {

// Text-form WKB of a little-endian point.
std::string ssql_point(const char* x_le, const char* y_le) {
    // The \x prefix is PostgreSQL's hex form of bytea. Each coordinate is a double written as 16
    // hex digits, lowest byte first.
    return std::string("\\x0101000000") + x_le + y_le;
}

TEST(PostgisSourceSql, RowsBecomeFeaturesInsideTheBox) {
    using V = std::optional<std::string>;
    const std::string p15_45 = ssql_point("0000000000002e40", "0000000000804640");
    const std::string p16_46 = ssql_point("0000000000003040", "0000000000004740");
    const std::string p20_50 = ssql_point("0000000000003440", "0000000000004940");  // a corner
    const std::string p50_50 = ssql_point("0000000000004940", "0000000000004940");
    const std::string p1_inf = ssql_point("000000000000f03f", "000000000000f07f");
    // id int8, wkb bytea, then an Integer, a Double, a Text and a Boolean.
    const postgres::QueryResult rows = postgres::QueryResult::make(
        {20, 17, 20, 701, 25, 16}, false,
        {
            {V("1"), V(p15_45), V("7"), V("2.5"), V("Zürich"), V("t")},
            {V(), V(p15_45), V("1"), V("1"), V("x"), V("f")},        // no id
            {V("3"), V(), V("1"), V("1"), V("x"), V("f")},           // no geometry
            {V("4"), V("\\x00ff"), V("1"), V("1"), V("x"), V("f")},  // not WKB
            {V("5"), V(p1_inf), V("1"), V("1"), V("x"), V("f")},     // no finite point
            {V("-1"), V(p16_46), V(), V("abc"), V(), V("maybe")},    // values that do not read
            {V("7"), V(p50_50), V("1"), V("1"), V("x"), V("f")},     // outside the box
            {V("8"), V(p20_50), V("-9"), V("-0.5"), V(""), V("f")},  // on the box's corner
        });
    ASSERT_EQ(rows.rows(), 8u);
    const std::vector<Field> fields = {
        Field::make("n", FieldType::Integer), Field::make("d", FieldType::Double),
        Field::make("t", FieldType::Text), Field::make("b", FieldType::Boolean)};
    FeatureQuery q;
    // The box spans 10 to 20 by 40 to 50 with its edges included, so the point at (20, 50) still
    // counts as inside.
    q.extent = geom::Extent{10, 40, 20, 50};
    q.limit = 100;
    FeatureQueryResult out;
    append_features(rows, fields, q, out);
    // The eight rows split three ways: three features, four unreadable rows, and one outside the
    // box that is in neither count.
    EXPECT_EQ(out.unreadable, 4u);
    ASSERT_EQ(out.features.size(), 3u);
    const Feature& a = out.features[0];
    EXPECT_EQ(a.id, 1u);
    ASSERT_TRUE(a.geometry);
    EXPECT_EQ(a.geometry->extent().min_x, 15);
    EXPECT_EQ(a.geometry->extent().min_y, 45);
    const std::vector<Value> a_values = {Value::integer(7), Value::real(2.5), Value::text("Zürich"),
                                         Value::boolean(true)};
    EXPECT_EQ(a.attrs, a_values);
    const Feature& b = out.features[1];
    // A negative id keeps its bit pattern.
    EXPECT_EQ(b.id, UINT64_MAX);
    // A value that fails to parse, such as abc for a Double, becomes null just like a database
    // NULL; only a bad id or geometry costs the whole row.
    EXPECT_EQ(b.attrs, std::vector<Value>(4, Value::null()));
    EXPECT_EQ(out.features[2].id, 8u);
    const std::vector<Value> c_values = {Value::integer(-9), Value::real(-0.5), Value::text(""),
                                         Value::boolean(false)};
    EXPECT_EQ(out.features[2].attrs, c_values);

    // Without a box every readable row is a feature.
    FeatureQueryResult all;
    append_features(rows, fields, FeatureQuery{std::nullopt, 100}, all);
    // The point at (50, 50) now joins the three from before, while the unreadable count does not
    // depend on the box.
    EXPECT_EQ(all.features.size(), 4u);
    EXPECT_EQ(all.unreadable, 4u);
}

TEST(PostgisSourceSql, ExtentRowsNeedFourFiniteValues) {
    using V = std::optional<std::string>;
    const postgres::QueryResult rows =
        postgres::QueryResult::make({701, 701, 701, 701}, false,
                                    {{V("1"), V("2"), V("3.5"), V("4")},
                                     {V("1"), V(), V("3"), V("4")},
                                     {V("1"), V("2"), V("Infinity"), V("4")},
                                     {V("NaN"), V("2"), V("3"), V("4")}});
    // Columns are read in the order extent_query selects them: minimum x, minimum y, maximum x,
    // maximum y.
    const auto first = extent_of(rows, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->min_x, 1);
    EXPECT_EQ(first->min_y, 2);
    EXPECT_EQ(first->max_x, 3.5);
    EXPECT_EQ(first->max_y, 4);
    EXPECT_FALSE(extent_of(rows, 1));
    EXPECT_FALSE(extent_of(rows, 2));
    EXPECT_FALSE(extent_of(rows, 3));
    // A row index past the end gives no extent, which covers the empty result of extent_query
    // without a separate check.
    EXPECT_FALSE(extent_of(rows, 4));
}

}  // namespace
}  // namespace orvella::data::postgis
