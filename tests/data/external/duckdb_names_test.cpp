// The names and tests of the DuckDB bridge's results: the temporary file of
// each kind, the kind names, the geometry column and the helper column of a
// result, the FROM clause of a table and the three catalogue row readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/external/duckdb_internal.hpp"

namespace duckdb_names_test_ns {

namespace dd = orvella::data::duckdb;
using nlohmann::json;
using Pair = std::pair<std::string, std::string>;

// Calls the bridge's naming and parsing helpers directly and compares what they return, with no
// fixture, no scenario and no state carried from one test to the next. Expected file names and SQL
// are spelled out as exact text, because other code finds files again and addresses tables by
// these strings. The tests with several inputs loop over a table of cases and stream the input
// after the check, so that a failing case can be told from the others.
TEST(DuckdbNames, TempResultPathsKeepTheKey) {
    // The process id is part of a temporary name, so the expected text has to be built at run
    // time: key, process id, number and kind, joined by dots.
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(dd::temp_result_path("/cache", "q1", 7, dd::LayerKind::Lines),
              std::filesystem::path("/cache/q1." + pid + ".7.lines.tmp.parquet"));
    const auto a = dd::temp_result_path("/cache", "key-a", 0, dd::LayerKind::Polygons);
    const auto b = dd::temp_result_path("/cache", "key-b", 0, dd::LayerKind::Polygons);
    EXPECT_EQ(a.filename().string(), "key-a." + pid + ".0.polygons.tmp.parquet");
    // Number and kind are the same here, so the key alone has to keep the two names apart.
    EXPECT_NE(a, b);
    // The conversion's part files are these paths, and read back as cache files.
    const auto parts = dd::part_file_paths("/cache", "0011223344556677", 3, {0, 1, 2});
    // An ASSERT, since the loop indexes parts[f] and a shorter list would be read past its end.
    ASSERT_EQ(parts.size(), 3u);
    for (std::uint8_t f = 0; f < 3; ++f) {
        // The families 0, 1, 2 index kLayerKinds, so the order of that array decides which kind a
        // family's file is named after.
        EXPECT_EQ(parts[f],
                  dd::temp_result_path("/cache", "0011223344556677", 3, dd::kLayerKinds[f]));
        EXPECT_TRUE(dd::is_cache_file_name(parts[f].filename().string()));
    }
}

TEST(DuckdbNames, KindNames) {
    EXPECT_EQ(dd::kind_name(dd::LayerKind::Points), "points");
    EXPECT_EQ(dd::kind_name(dd::LayerKind::Lines), "lines");
    EXPECT_EQ(dd::kind_name(dd::LayerKind::Polygons), "polygons");
    for (const char* t : {"points", "lines", "polygons"})
        EXPECT_TRUE(dd::is_kind_name(dd::kLayerKinds, t)) << t;
    // Near misses: the match is on the whole word and its case, so a capital, a trailing blank, a
    // singular or an added suffix is enough to fail it.
    for (const char* t : {"Points", "rows", "", "point", "polygons ", "lines.tmp"})
        EXPECT_FALSE(dd::is_kind_name(dd::kLayerKinds, t)) << t;
    // Only the kinds given count.
    const dd::LayerKind lines_only[] = {dd::LayerKind::Lines};
    EXPECT_FALSE(dd::is_kind_name(lines_only, "points"));
    EXPECT_TRUE(dd::is_kind_name(lines_only, "lines"));
}

TEST(DuckdbNames, GeometryAndHelperColumns) {
    // The first geometry column wins (index 0 in the second case), and a type with a crs in
    // brackets counts as one. Lower-case "geometry" and the longer word GEOMETRYCOLLECTION don't,
    // which leaves no index at all.
    const struct {
        std::vector<dd::Column> columns;
        std::optional<std::size_t> geometry;
    } cases[] = {
        {{{"id", "INTEGER"}, {"geom", "GEOMETRY"}}, 1},
        {{{"g", "GEOMETRY('EPSG:4326')"}, {"h", "GEOMETRY"}}, 0},
        {{{"a", "geometry"}, {"b", "GEOMETRYCOLLECTION"}, {"c", "BLOB"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dd::find_geometry_column(c.columns), c.geometry) << c.columns.size();

    // The helper column is matched by its exact spelling: another case, a trailing blank or
    // missing underscores make it an ordinary column.
    EXPECT_TRUE(dd::has_dim_column(std::vector<std::string>{"id", "__orvella_dim"}));
    EXPECT_FALSE(dd::has_dim_column(std::vector<std::string>{"__ORVELLA_DIM"}));
    EXPECT_FALSE(dd::has_dim_column(std::vector<std::string>{"__orvella_dim ", "orvella_dim"}));
    EXPECT_FALSE(dd::has_dim_column(std::vector<std::string>{}));
}

TEST(DuckdbNames, FromClauseQuotesBothNames) {
    EXPECT_EQ(dd::from_clause("main", "roads"), R"(FROM "main"."roads")");
    // A double quote inside a name is doubled, so my "s" becomes "my ""s""". The dot in t.x stays
    // inside its quotes and doesn't split the name into schema and table.
    EXPECT_EQ(dd::from_clause("my \"s\"", "t.x"), R"(FROM "my ""s"""."t.x")");
    EXPECT_EQ(dd::from_clause("", ""), R"(FROM ""."")");
}

TEST(DuckdbNames, CatalogueRowReaders) {
    // Table-column rows: the label is the table alone only in the schema main.
    const struct {
        std::string row;
        std::optional<Pair> got;
    } labels[] = {
        {R"({"schema_name": "main", "table_name": "roads", "column_name": "geom"})",
         Pair{"roads", "geom"}},
        {R"({"schema_name": "Main", "table_name": "roads", "column_name": "geom"})",
         Pair{"Main.roads", "geom"}},
        {R"({"schema_name": "public", "table_name": "roads", "column_name": "g"})",
         Pair{"public.roads", "g"}},
        {R"({"schema_name": "main", "table_name": "roads"})", std::nullopt},
        {R"({"schema_name": "main", "table_name": 3, "column_name": "g"})", std::nullopt},
        {R"(["main", "roads", "g"])", std::nullopt},
    };
    // Rows that lack a member, hold a non-string one or aren't objects give nullopt instead of
    // throwing, so one odd row need not end a whole listing.
    for (const auto& c : labels)
        EXPECT_EQ(dd::parse_table_column_row(json::parse(c.row)), c.got) << c.row;

    // Both members must be strings: null, an array or a boolean in either place gives nullopt, as
    // does a bare JSON string in place of an object.
    const struct {
        std::string row;
        std::optional<Pair> got;
    } columns[] = {
        {R"({"column_name": "geom", "column_type": "GEOMETRY"})", Pair{"geom", "GEOMETRY"}},
        {R"({"column_name": "geom", "column_type": null})", std::nullopt},
        {R"({"column_name": "geom", "column_type": ["GEOMETRY"]})", std::nullopt},
        {R"({"column_name": true, "column_type": "INTEGER"})", std::nullopt},
        {R"({"column_type": "INTEGER"})", std::nullopt},
        {R"("column_name")", std::nullopt},
    };
    for (const auto& c : columns)
        EXPECT_EQ(dd::parse_column_row(json::parse(c.row)), c.got) << c.row;

    // Members the reader doesn't ask for, such as "extra", are ignored. Unlike the labels above,
    // schema and table stay separate here, even for main.
    const struct {
        std::string row;
        std::optional<Pair> got;
    } tables[] = {
        {R"({"schema_name": "main", "table_name": "t", "extra": 1})", Pair{"main", "t"}},
        {R"({"schema_name": {}, "table_name": "t"})", std::nullopt},
        {R"({"schema_name": "main", "table_name": 1.5})", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : tables) EXPECT_EQ(dd::parse_table_row(json::parse(c.row)), c.got) << c.row;
}

}  // namespace duckdb_names_test_ns
