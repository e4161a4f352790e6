#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/mysql/catalogue.hpp"
#include "data/mysql/scripted_connection.hpp"
#include "data/mysql/session.hpp"

namespace orvella::data::mysql {
namespace {

using scripted::Script;

const std::string kMyl_catalogue =
    "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE, TABLE_SCHEMA = DATABASE() FROM "
    "information_schema.COLUMNS WHERE LOWER(DATA_TYPE) IN ('geometry', 'point', 'linestring', "
    "'polygon', 'multipoint', 'multilinestring', 'multipolygon', 'geometrycollection', "
    "'geomcollection') AND TABLE_SCHEMA NOT IN ('mysql', 'information_schema', "
    "'performance_schema', 'sys') AND (DATABASE() IS NULL OR TABLE_SCHEMA = DATABASE()) ORDER BY "
    "TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION LIMIT 10000";

std::vector<Row> myl_catalogue_rows() {
    return {
        Script::text_row({"a", "parcels", "geom", "POLYGON", "0"}),
        Script::text_row({"gis", "mixed", "geom", "geometry", "1"}),
        Script::text_row({"gis", "parcels", "geom", "multipolygon", "1"}),
        Script::text_row({"gis", "two", "a", "point", "1"}),
        Script::text_row({"gis", "two", std::nullopt, "point", "1"}),
        Script::text_row({"gis", "two", "b", "linestring", "1"}),
        Script::text_row({"other", "roads", "geom", "multilinestring", "0"}),
    };
}

std::shared_ptr<Script> myl_catalogue_script() {
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT TABLE_SCHEMA", myl_catalogue_rows());
    return script;
}

TEST(MysqlCatalogueLookup, ListsColumnsInCatalogueOrder) {
    auto script = myl_catalogue_script();
    auto s = scripted::scripted_session(script);
    auto tables = list_tables(*s);
    ASSERT_TRUE(tables) << tables.error().text();
    ASSERT_EQ(script->texts(), std::vector<std::string>{kMyl_catalogue});
    EXPECT_FALSE(script->log[0].prepared);
    std::vector<std::string> labels;
    for (const MysqlTable& t : *tables) labels.push_back(t.label());
    EXPECT_EQ(labels, (std::vector<std::string>{"a.parcels", "mixed", "parcels", "two:a", "two:b",
                                                "other.roads"}));
    EXPECT_EQ((*tables)[2], (MysqlTable{"gis", "parcels", "geom", "multipolygon", true, false}));
    EXPECT_TRUE((*tables)[3].column_named);
    EXPECT_TRUE((*tables)[4].column_named);
    EXPECT_FALSE((*tables)[5].in_default_database);
}

TEST(MysqlCatalogueLookup, EmptyCatalogueAndFailures) {
    auto script = std::make_shared<Script>();
    auto s = scripted::scripted_session(script, "8.0.36", {}, std::string("pw-42"));
    auto none = list_tables(*s);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto missing = find_table(*s, "parcels");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), DataError::message("no table 'parcels' with a geometry column"));

    script->then_fail("SELECT TABLE_SCHEMA",
                      Script::server(1142, "SELECT command denied to user with pw-42"));
    auto denied = list_tables(*s);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), DataError::message("SELECT command denied to user with ********"));
}

TEST(MysqlCatalogueLookup, FindsByLabelFirstThenByName) {
    auto script = myl_catalogue_script();
    auto s = scripted::scripted_session(script);
    struct Case {
        std::string name;
        std::string schema, table, column;
    };
    const std::vector<Case> cases = {
        // The label "parcels" wins over a.parcels, listed first.
        {"parcels", "gis", "parcels", "geom"},
        {"PARCELS", "gis", "parcels", "geom"},
        {"A.Parcels", "a", "parcels", "geom"},
        {"two:B", "gis", "two", "b"},
        {"other.roads", "other", "roads", "geom"},
        // Not a label: found by the names a column answers to.
        {"roads", "other", "roads", "geom"},
        {"gis.mixed", "gis", "mixed", "geom"},
    };
    for (const Case& c : cases) {
        auto t = find_table(*s, c.name);
        ASSERT_TRUE(t) << c.name << ": " << t.error().text();
        EXPECT_EQ(t->schema, c.schema) << c.name;
        EXPECT_EQ(t->table, c.table) << c.name;
        EXPECT_EQ(t->geometry_column, c.column) << c.name;
    }
    auto missing = find_table(*s, "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), DataError::message("no table 'nowhere' with a geometry column"));
}

TEST(MysqlCatalogueLookup, FixedTypesNeedNoStatement) {
    auto script = std::make_shared<Script>();
    auto s = scripted::scripted_session(script);
    struct Case {
        std::string type;
        GeometryFamily family;
    };
    for (const Case& c :
         {Case{"point", GeometryFamily::Points}, Case{"multilinestring", GeometryFamily::Lines},
          Case{"polygon", GeometryFamily::Polygons}}) {
        auto d = geometry_dimensions(*s, MysqlTable{"gis", "t", "g", c.type, true, false});
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, std::vector<GeometryFamily>{c.family}) << c.type;
    }
    EXPECT_TRUE(script->log.empty());
}

TEST(MysqlCatalogueLookup, GenericColumnsAskTheServerWithinTenSeconds) {
    const MysqlTable mixed{"gis", "mi`xed", "ge`om", "geometry", true, false};
    struct Case {
        std::string version;
        std::string statement;
    };
    const std::vector<Case> cases = {
        {"8.0.36",
         "SELECT /*+ MAX_EXECUTION_TIME(10000) */ DISTINCT ST_Dimension(`ge``om`) FROM "
         "`gis`.`mi``xed` WHERE `ge``om` IS NOT NULL"},
        {"10.11.6-MariaDB",
         "SET STATEMENT max_statement_time = 10 FOR SELECT DISTINCT ST_Dimension(`ge``om`) FROM "
         "`gis`.`mi``xed` WHERE `ge``om` IS NOT NULL"},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        script->then_rows(
            "", {Script::text_row({"2"}), Script::text_row({std::nullopt}), Script::text_row({"0"}),
                 Script::text_row({"7"}), Script::text_row({"-1"}), Script::text_row({"2"})});
        auto s = scripted::scripted_session(script, c.version);
        auto d = geometry_dimensions(*s, mixed);
        ASSERT_TRUE(d) << d.error().text();
        EXPECT_EQ(*d,
                  (std::vector<GeometryFamily>{GeometryFamily::Points, GeometryFamily::Polygons}));
        EXPECT_EQ(script->texts(), std::vector<std::string>{c.statement});
    }
}

TEST(MysqlCatalogueLookup, TimeLimitGivesEveryFamily) {
    const MysqlTable mixed{"gis", "big", "geom", "geomcollection", true, false};
    const std::vector<GeometryFamily> all = {GeometryFamily::Points, GeometryFamily::Lines,
                                             GeometryFamily::Polygons};
    for (const unsigned code : {3024u, 1969u}) {
        auto script = std::make_shared<Script>();
        script->then_fail("", Script::server(code, "Query execution was interrupted"));
        auto s = scripted::scripted_session(script, code == 1969 ? "10.11.6-MariaDB" : "8.0.36");
        auto d = geometry_dimensions(*s, mixed);
        ASSERT_TRUE(d) << code;
        EXPECT_EQ(*d, all);
        EXPECT_TRUE(s->connected());
    }
    // Any other refusal is the answer.
    auto script = std::make_shared<Script>();
    script->then_fail("", Script::server(1146, "Table 'gis.big' doesn't exist"));
    auto s = scripted::scripted_session(script);
    auto d = geometry_dimensions(*s, mixed);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), DataError::message("Table 'gis.big' doesn't exist"));
}

}  // namespace
}  // namespace orvella::data::mysql
