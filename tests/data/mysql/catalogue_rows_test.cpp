/*
 * Checks how geometry columns listed by a MySQL server become table entries, and how those entries
 * are quoted, labelled and found by name. No server is needed: the tests build rows of cells by
 * hand, as a query would return them, and compare whole results. A row is first parsed into a
 * catalogue row, the parsed rows become MysqlTable entries, and label, sql_name and matches_name
 * then work from the fields of an entry. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/db/sql.hpp"
#include "data/mysql/catalogue.hpp"

namespace orvella::data::mysql {
namespace {

// The explicit std::string selects the text alternative of Value. It reads up to the first zero
// byte, so a cell with an embedded zero cannot be made this way.
Value myc_text(const char* s) {
    return Value{std::string(s)};
}

// Makes a signed cell. Rows that need an unsigned one spell out std::uint64_t, because both
// integer kinds have to be read alike.
Value myc_int(std::int64_t i) {
    return Value{i};
}

// The data type is fixed at geometry because the name tests never look at it. The two flags shape
// the label: in_default leaves the schema out, named adds the column.
MysqlTable myc_table(std::string schema, std::string table, std::string column,
                     bool in_default = false, bool named = false) {
    return MysqlTable{std::move(schema), std::move(table), std::move(column),
                      "geometry",        in_default,       named};
}

TEST(MysqlNames, QuotingAndSqlNames) {
    // The shared quote hands back the bare text, so the enclosing backticks expected below come
    // from quote_name.
    EXPECT_EQ(sql::quote("plain", '`', "``"), "plain");
    EXPECT_EQ(quote_name("plain"), "`plain`");
    EXPECT_EQ(quote_name("a``b"), "`a````b`");
    // One backtick is doubled to two and then enclosed by two more, which makes four.
    EXPECT_EQ(quote_name("`"), "````");
    EXPECT_EQ(quote_name(""), "``");
    EXPECT_EQ(quote_name("it's \"x\""), "`it's \"x\"`");
    // Schema and table are quoted separately and joined by a dot outside the quotes. The dot in
    // t.x stays between backticks, so it cannot be taken for the separator.
    EXPECT_EQ(myc_table("gis", "ro`ads", "g").sql_name(), "`gis`.`ro``ads`");
    EXPECT_EQ(myc_table("my db", "t.x", "g").sql_name(), "`my db`.`t.x`");
}

TEST(MysqlNames, Labels) {
    EXPECT_EQ(myc_table("gis", "roads", "geom", true).label(), "roads");
    EXPECT_EQ(myc_table("gis", "roads", "geom", false).label(), "gis.roads");
    EXPECT_EQ(myc_table("gis", "roads", "geom", false, true).label(), "gis.roads:geom");
    EXPECT_EQ(myc_table("gis", "roads", "centre", false, true).label(), "gis.roads:centre");
    EXPECT_EQ(myc_table("gis", "roads", "geom", true, true).label(), "roads:geom");
    // With named set, an empty column still gets its colon.
    EXPECT_EQ(myc_table("gis", "roads", "", true, true).label(), "roads:");
}

TEST(MysqlNames, NameMatching) {
    const MysqlTable roads = myc_table("gis", "roads", "geom");
    const MysqlTable roads_default = myc_table("gis", "roads", "geom", true);
    const MysqlTable unnamed = myc_table("gis", "roads", "");
    const MysqlTable colons = myc_table("gis", "roads", "a:b");
    struct Case {
        const MysqlTable* table;
        const char* name;
        bool matches;
    };
    // A name may leave out the schema, the column or both, whatever the label flags say, but a
    // part that is given must match whole. A trailing colon asks for an empty column name, so
    // "roads:" fits only the unnamed column. A column may hold a colon itself: "roads:A:B" finds
    // a:b, while "roads:a" does not.
    const std::vector<Case> cases = {
        {&roads, "ROADS", true},         {&roads, "roads", true},
        {&roads, "gis.roads", true},     {&roads_default, "gis.roads", true},
        {&roads_default, "roads", true}, {&roads, "GIS.Roads", true},
        {&roads, "roads:GEOM", true},    {&roads, "gis.roads:geom", true},
        {&roads, "roads:geom2", false},  {&roads, "roads:", false},
        {&unnamed, "roads:", true},      {&unnamed, "gis.roads:", true},
        {&unnamed, "roads", true},       {&unnamed, "roads:x", false},
        {&colons, "roads:A:B", true},    {&colons, "roads:a", false},
        {&roads, "road", false},         {&roads, "roadsx", false},
        {&roads, "other.roads", false},  {&roads, "gis", false},
        {&roads, "gis.", false},         {&roads, "", false},
        {&roads, ":geom", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.table->matches_name(c.name), c.matches)
            << c.name << " for " << c.table->label() << ":" << c.table->geometry_column;
    // Letter case is folded for ASCII only.
    const MysqlTable accented = myc_table("gis", "\xc3\xa9t\xc3\xa9", "geom");
    EXPECT_TRUE(accented.matches_name("\xc3\xa9T\xc3\xa9"));
    // The bytes c3 89 are the capital of c3 a9 in UTF-8. They are left unfolded, so the lookup
    // fails even though the T between them would match.
    EXPECT_FALSE(accented.matches_name("\xc3\x89T\xc3\x89"));
}

TEST(MysqlNames, TypeDimensions) {
    // One leading "multi" may precede a base type, in any letter case. What is left must be
    // exactly point, linestring or polygon, so "multi" alone, a doubled prefix, a plural or a
    // leading space gives no family.
    const std::vector<std::pair<const char*, std::optional<GeometryFamily>>> cases = {
        {"point", GeometryFamily::Points},
        {"POINT", GeometryFamily::Points},
        {"multipoint", GeometryFamily::Points},
        {"LineString", GeometryFamily::Lines},
        {"multilinestring", GeometryFamily::Lines},
        {"polygon", GeometryFamily::Polygons},
        {"MultiPolygon", GeometryFamily::Polygons},
        {"multi", std::nullopt},
        {"multimultipoint", std::nullopt},
        {"geometry", std::nullopt},
        {"geometrycollection", std::nullopt},
        {"geomcollection", std::nullopt},
        {"", std::nullopt},
        {"points", std::nullopt},
        {" point", std::nullopt},
    };
    for (const auto& [type, want] : cases) EXPECT_EQ(type_dimension(type), want) << type;
}

TEST(MysqlCatalogueRows, RowsRead) {
    struct Case {
        Row row;
        std::optional<MysqlCatalogueRow> want;
    };
    // The fifth cell marks the default schema and is true only for the value 1, be it signed,
    // unsigned or text; null, 2 and "yes" read as false. A row may lack that cell, but with fewer
    // than four cells or a null table name it is dropped.
    const std::vector<Case> cases = {
        {{myc_text("gis"), myc_text("parcels"), myc_text("geom"), myc_text("GEOMETRY"), myc_int(1)},
         MysqlCatalogueRow{"gis", "parcels", "geom", "geometry", true}},
        {{myc_text("gis"), myc_text("p"), myc_text("g"), myc_text("MultiPolygon"), myc_int(0)},
         MysqlCatalogueRow{"gis", "p", "g", "multipolygon", false}},
        {{myc_text("gis"), myc_text("p"), myc_text("g"), myc_text("point"), Value{}},
         MysqlCatalogueRow{"gis", "p", "g", "point", false}},
        {{myc_text("gis"), myc_text("p"), myc_text("g"), myc_text("point"), myc_text("yes")},
         MysqlCatalogueRow{"gis", "p", "g", "point", false}},
        {{myc_text("gis"), myc_text("p"), myc_text("g"), myc_text("point"), myc_text("1")},
         MysqlCatalogueRow{"gis", "p", "g", "point", true}},
        {{myc_text("gis"), myc_text("p"), myc_text("g"), myc_text("point"), myc_int(2)},
         MysqlCatalogueRow{"gis", "p", "g", "point", false}},
        {{myc_text("gis"), myc_text("p"), myc_text("g"), myc_text("point"),
          Value{std::uint64_t{1}}},
         MysqlCatalogueRow{"gis", "p", "g", "point", true}},
        // Only ASCII capitals are lowered.
        {{myc_text("S"), myc_text("T"), myc_text("C"), myc_text("\xc3\x89POINT")},
         MysqlCatalogueRow{"S", "T", "C", "\xc3\x89point", false}},
        // Names as the text reading gives them.
        {{myc_text("s\xff"), myc_int(5), myc_text("c"), myc_text("point"), myc_int(1)},
         MysqlCatalogueRow{"s\xef\xbf\xbd", "5", "c", "point", true}},
        {{myc_text("gis"), Value{}, myc_text("g"), myc_text("point"), myc_int(1)}, std::nullopt},
        {{myc_text("gis"), myc_text("p"), myc_text("g")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_catalogue_row(c.row), c.want);
}

TEST(MysqlCatalogueRows, StatementText) {
    // The text is compared in full because the parser reads cells by position, so the order of the
    // selected items matters. With no default database, TABLE_SCHEMA = DATABASE() yields NULL,
    // which the parser turns into false, and the IS NULL branch lets the other schemas through.
    EXPECT_EQ(catalogue_statement(),
              "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE, TABLE_SCHEMA = DATABASE() "
              "FROM information_schema.COLUMNS WHERE LOWER(DATA_TYPE) IN ('geometry', 'point', "
              "'linestring', 'polygon', 'multipoint', 'multilinestring', 'multipolygon', "
              "'geometrycollection', 'geomcollection') AND TABLE_SCHEMA NOT IN ('mysql', "
              "'information_schema', 'performance_schema', 'sys') AND (DATABASE() IS NULL OR "
              "TABLE_SCHEMA = DATABASE()) ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION "
              "LIMIT 10000");
}

TEST(MysqlCatalogueRows, ColumnsKeepOrderAndNameSharedTables) {
    const std::vector<Row> rows = {
        {myc_text("gis"), myc_text("parcels"), myc_text("geom"), myc_text("POLYGON"), myc_int(1)},
        {myc_text("gis"), myc_text("roads"), myc_text("geom"), myc_text("linestring"), myc_int(1)},
        {myc_text("gis"), Value{}, myc_text("x"), myc_text("point"), myc_int(1)},
        {myc_text("gis"), myc_text("roads"), myc_text("centre"), myc_text("point"), myc_int(1)},
        // Another schema, or another letter case, is another table.
        {myc_text("other"), myc_text("roads"), myc_text("geom"), myc_text("point"), myc_int(0)},
        {myc_text("gis"), myc_text("Roads"), myc_text("geom"), myc_text("point"), myc_int(1)},
    };
    // Both columns of gis.roads are marked as named although a dropped row stands between them,
    // since a label without the column would fit either. The null table name leaves no gap in the
    // result.
    const std::vector<MysqlTable> want = {
        {"gis", "parcels", "geom", "polygon", true, false},
        {"gis", "roads", "geom", "linestring", true, true},
        {"gis", "roads", "centre", "point", true, true},
        {"other", "roads", "geom", "point", false, false},
        {"gis", "Roads", "geom", "point", true, false},
    };
    EXPECT_EQ(catalogue_columns(rows), want);
    EXPECT_TRUE(catalogue_columns({}).empty());
    EXPECT_EQ(want[1].label(), "roads:geom");
    EXPECT_EQ(want[3].label(), "other.roads");
}

TEST(MysqlCatalogueRows, DimensionValues) {
    // Only the first cell counts, and it must be a whole number from 0 to 2, which may also come
    // as text or as a double. Thus null, 7, -1, 1.5, "x" and the empty row vanish, while the
    // second 2 is kept: repeats are not merged.
    const std::vector<Row> rows = {
        {myc_int(2)},
        {Value{}},
        {myc_int(0)},
        {myc_int(7)},
        {myc_int(-1)},
        {myc_int(2)},
        {},
        {myc_text("1")},
        {Value{1.0}},
        {Value{1.5}},
        {myc_text("x")},
        {Value{std::uint64_t{0}}},
        {myc_text(" 2 "), myc_int(0)},
    };
    EXPECT_EQ(dimension_values(rows), (std::vector<std::uint8_t>{2, 0, 2, 1, 1, 0, 2}));
    EXPECT_TRUE(dimension_values({}).empty());
}

}  // namespace
}  // namespace orvella::data::mysql
