#include "data/sqlserver/catalog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "data/db/sql.hpp"
#include "data/sqlserver/cell.hpp"

namespace orvella::data::sqlserver {
namespace {

SqlServerRow mss_row(std::vector<Cell> cells) {
    return cells;
}

TEST(SqlServerCells, CellReadsNullPastTheRow) {
    const SqlServerRow row = {std::int32_t{7}, std::string("a")};
    EXPECT_EQ(cell(row, 0), Cell(std::int32_t{7}));
    EXPECT_EQ(cell(row, 1), Cell(std::string("a")));
    EXPECT_TRUE(std::holds_alternative<NullCell>(cell(row, 2)));
    EXPECT_TRUE(std::holds_alternative<NullCell>(cell(SqlServerRow{}, 0)));
}

TEST(SqlServerCells, WholeNumbers) {
    struct Case {
        std::string name;
        Cell value;
        std::optional<std::int64_t> want;
    };
    const std::vector<Case> cases = {
        {"u8", std::uint8_t{255}, 255},
        {"i16", std::int16_t{-32768}, -32768},
        {"i32", std::int32_t{-7}, -7},
        {"i64", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
        {"float 3.0", 3.0, 3},
        {"float -0.0", -0.0, 0},
        {"f32 2", 2.0f, 2},
        {"float 3.5", 3.5, std::nullopt},
        {"f32 2.5", 2.5f, std::nullopt},
        {"float 9.1e18", 9.1e18, std::nullopt},
        {"float -9e18", -9e18, std::nullopt},
        {"float just below 9e18", 8.999999999999999e18, 8999999999999998976},
        {"nan", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"inf", std::numeric_limits<double>::infinity(), std::nullopt},
        {"text +42 with blanks", std::string(" +42 "), 42},
        {"text -7", std::string("-7"), -7},
        {"text with a no-break space",
         std::string("\xC2\xA0"
                     "12\t"),
         12},
        {"text 4 2", std::string("4 2"), std::nullopt},
        {"empty text", std::string(""), std::nullopt},
        {"lone +", std::string("+"), std::nullopt},
        {"text 2.5", std::string("2.5"), std::nullopt},
        {"text 1e3", std::string("1e3"), std::nullopt},
        {"text overflow", std::string("9223372036854775808"), std::nullopt},
        {"text max", std::string("9223372036854775807"), 9223372036854775807},
        {"null", NullCell{}, std::nullopt},
        {"bit", BitCell{true}, std::nullopt},
        {"guid", GuidCell{}, std::nullopt},
        {"other", OtherCell{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cell_integer(c.value), c.want) << c.name;
}

TEST(SqlServerCells, Texts) {
    EXPECT_EQ(cell_text(std::string("roads")), "roads");
    EXPECT_EQ(cell_text(std::string("")), "");
    EXPECT_EQ(cell_text(std::int32_t{2}), std::nullopt);
    EXPECT_EQ(cell_text(NullCell{}), std::nullopt);
    EXPECT_EQ(cell_text(BitCell{false}), std::nullopt);
    EXPECT_EQ(cell_text(OtherCell{}), std::nullopt);
    const GuidCell guid{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                         0x76, 0x54, 0x32, 0x10}};
    const auto text = cell_text(guid);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "01234567-89ab-cdef-fedc-ba9876543210");
    ASSERT_EQ(text->size(), 36u);
    for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ((*text)[dash], '-');
}

TEST(SqlServerCatalog, TablesWithDefaultSchemaAndSeveralColumns) {
    const std::vector<SqlServerRow> rows = {
        mss_row({std::string("dbo"), std::string("roads"), std::string("geom"),
                 std::string("geometry"), std::int32_t{1}}),
        mss_row({std::string("dbo"), std::string("roads"), std::string("geom2"),
                 std::string("geography"), std::int32_t{1}}),
        // The flag follows the schema the connection read when it opened, not
        // the statement's own column.
        mss_row({std::string("gis"), std::string("roads"), std::string("geom"),
                 std::string("geometry"), std::int32_t{1}}),
        mss_row({std::string("DBO"), std::string("lakes"), std::string("shape"),
                 std::string("geometry"), std::int32_t{0}}),
        // Rows with one of the four texts unreadable are left out.
        mss_row({NullCell{}, std::string("t"), std::string("g"), std::string("geometry")}),
        mss_row({std::string("dbo"), std::int32_t{3}, std::string("g"), std::string("geometry")}),
        mss_row({std::string("dbo"), std::string("t"), std::string("g")}),
    };
    const auto tables = catalog_tables(rows, "dbo");
    const std::vector<SqlServerTable> want = {
        {"dbo", "roads", "geom", "geometry", true, true},
        {"dbo", "roads", "geom2", "geography", true, true},
        {"gis", "roads", "geom", "geometry", false, false},
        // A schema differing from the default one only in case is another.
        {"DBO", "lakes", "shape", "geometry", false, false},
    };
    EXPECT_EQ(tables, want);
    std::vector<std::string> labels;
    for (const auto& t : tables) labels.push_back(t.label());
    EXPECT_EQ(labels,
              (std::vector<std::string>{"roads:geom", "roads:geom2", "gis.roads", "DBO.lakes"}));
    EXPECT_TRUE(catalog_tables({}, "dbo").empty());

    // The shared name rule reads these records too.
    EXPECT_TRUE(sql::table_matches(tables[0], "dbo.ROADS:geom"));
    EXPECT_TRUE(sql::table_matches(tables[2], "GIS.roads"));
    EXPECT_FALSE(sql::table_matches(tables[2], "roads:geom2"));
}

TEST(SqlServerCatalog, Statements) {
    EXPECT_EQ(catalog_query(),
              "SELECT TOP (10000) TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, LOWER(DATA_TYPE), CASE "
              "WHEN TABLE_SCHEMA = SCHEMA_NAME() THEN 1 ELSE 0 END FROM INFORMATION_SCHEMA.COLUMNS "
              "WHERE DATA_TYPE IN ('geometry', 'geography') ORDER BY TABLE_SCHEMA, TABLE_NAME, "
              "ORDINAL_POSITION");
    const SqlServerTable t{"dbo", "a]b", "sh]ape", "geometry", true, false};
    EXPECT_EQ(t.qualified_name(), "[dbo].[a]]b]");
    EXPECT_EQ(dimension_query(t),
              "SELECT DISTINCT [sh]]ape].STDimension() FROM [dbo].[a]]b] WHERE [sh]]ape] IS NOT "
              "NULL");
}

TEST(SqlServerCatalog, DimensionFamilies) {
    using F = GeometryFamily;
    const std::vector<SqlServerRow> rows = {
        {std::string("2")},  // a text 2 is a polygon
        {2.5},               // not a whole number
        {std::int16_t{0}},
        {std::int64_t{3}},   // solids are left out here
        {std::int32_t{-1}},  // an empty geometry
        {NullCell{}},
        {},
        {std::uint8_t{2}},
        {BitCell{true}},
    };
    EXPECT_EQ(dimension_families(rows), (std::vector<F>{F::Points, F::Polygons}));
    EXPECT_EQ(dimension_families(std::vector<SqlServerRow>{{1.0f}, {std::int32_t{0}}}),
              (std::vector<F>{F::Points, F::Lines}));
    EXPECT_TRUE(dimension_families({}).empty());
}

}  // namespace
}  // namespace orvella::data::sqlserver
