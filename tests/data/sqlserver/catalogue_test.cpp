#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/sqlserver/catalog.hpp"
#include "data/sqlserver/client.hpp"
#include "scripted_connection.hpp"

namespace orvella::data::sqlserver {
namespace {

using mss_test::Script;

SqlServerRow mssk_column(std::string schema, std::string table, std::string column,
                         std::string type = "geometry") {
    return {std::move(schema), std::move(table), std::move(column), std::move(type),
            std::int32_t{0}};
}

std::shared_ptr<Script> mssk_catalogue() {
    auto script = std::make_shared<Script>();
    script->on_rows(catalog_query(), {
                                         mssk_column("dbo", "roads", "geom"),
                                         mssk_column("dbo", "roads", "geom2", "geography"),
                                         mssk_column("dbo", "lakes", "shape"),
                                         mssk_column("sales", "roads", "geom"),
                                         mssk_column("Dbo", "parcels", "g"),
                                     });
    return script;
}

TEST(SqlServerCatalogue, ListTables) {
    auto script = mssk_catalogue();
    auto client = mss_test::scripted_client(script);
    auto tables = list_tables(*client);
    ASSERT_TRUE(tables) << tables.error().text();
    std::vector<std::string> labels;
    for (const auto& t : *tables) labels.push_back(t.label());
    EXPECT_EQ(labels, (std::vector<std::string>{"roads:geom", "roads:geom2", "lakes", "sales.roads",
                                                "Dbo.parcels"}));
    EXPECT_EQ((*tables)[1].type, "geography");
    ASSERT_EQ(script->log.size(), 1u);
    EXPECT_TRUE(script->log[0].params.empty());
    ASSERT_TRUE(script->log[0].time_left);
    EXPECT_GT(*script->log[0].time_left, std::chrono::seconds(100)) << "the 120-second limit";

    // The default schema is the client's, read at its first session.
    auto gis = std::make_shared<Script>();
    gis->on_rows(catalog_query(), {mssk_column("dbo", "roads", "geom")});
    auto other = mss_test::scripted_client(gis, {16, "gis", 160});
    auto in_gis = list_tables(*other);
    ASSERT_TRUE(in_gis);
    ASSERT_EQ(in_gis->size(), 1u);
    EXPECT_EQ((*in_gis)[0].label(), "dbo.roads");

    auto empty = std::make_shared<Script>();
    empty->on_rows(catalog_query(), {});
    auto bare = mss_test::scripted_client(empty);
    auto none = list_tables(*bare);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto missing = find_table(*bare, "roads");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "no table 'roads' with a geometry column");
}

TEST(SqlServerCatalogue, ListingFailures) {
    auto script = std::make_shared<Script>();
    script->then_time_out(catalog_query());
    script->then_fail(catalog_query(), Script::server(229, "The SELECT permission was denied."));
    auto client = mss_test::scripted_client(script);
    auto late = list_tables(*client);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "the server took longer than 120 s");
    auto denied = find_table(*client, "roads");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().text(), "The SELECT permission was denied.");
}

TEST(SqlServerCatalogue, FindTable) {
    auto script = mssk_catalogue();
    auto client = mss_test::scripted_client(script);
    struct Case {
        std::string name;
        std::string schema, table, column;
    };
    const std::vector<Case> cases = {
        {"ROADS:GEOM2", "dbo", "roads", "geom2"},  // a label, case ignored
        {"LAKES", "dbo", "lakes", "shape"},
        {"dbo.lakes", "dbo", "lakes", "shape"},  // second pass: schema.table
        {"roads", "dbo", "roads", "geom"},       // second pass: the first column
        {"roads:geom2", "dbo", "roads", "geom2"},
        {"Sales.Roads", "sales", "roads", "geom"},
        {"sales.roads:geom", "sales", "roads", "geom"},
        {"dbo.parcels", "Dbo", "parcels", "g"},
    };
    for (const Case& c : cases) {
        auto t = find_table(*client, c.name);
        ASSERT_TRUE(t) << c.name << ": " << t.error().text();
        EXPECT_EQ(t->schema, c.schema) << c.name;
        EXPECT_EQ(t->table, c.table) << c.name;
        EXPECT_EQ(t->column, c.column) << c.name;
    }
    for (const std::string name : {"rivers", "roads:", "roads:shape", "gis.roads", "road"}) {
        auto t = find_table(*client, name);
        ASSERT_FALSE(t) << name;
        EXPECT_EQ(t.error().text(), "no table '" + name + "' with a geometry column");
    }
}

TEST(SqlServerCatalogue, GeometryDimensions) {
    using F = GeometryFamily;
    const SqlServerTable t{"dbo", "a]b", "g", "geometry", true, false};
    auto script = std::make_shared<Script>();
    const std::string probe =
        "SELECT DISTINCT [g].STDimension() FROM [dbo].[a]]b] WHERE [g] IS "
        "NOT NULL";
    script->then_rows(probe, {{std::int32_t{2}}, {std::int32_t{0}}, {std::int32_t{-1}}});
    script->then_rows(probe, {});
    script->then_time_out(probe);
    script->then_fail(probe, Script::server(208, "Invalid object name 'dbo.a]b'."));
    auto client = mss_test::scripted_client(script);

    auto mixed = geometry_dimensions(*client, t);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, (std::vector<F>{F::Points, F::Polygons}));
    ASSERT_TRUE(script->log.back().time_left);
    EXPECT_LE(*script->log.back().time_left, std::chrono::seconds(10)) << "the 10-second limit";

    auto empty = geometry_dimensions(*client, t);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto slow = geometry_dimensions(*client, t);
    ASSERT_TRUE(slow);
    EXPECT_EQ(*slow, (std::vector<F>{F::Points, F::Lines, F::Polygons}));

    auto missing = geometry_dimensions(*client, t);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Invalid object name 'dbo.a]b'.");
}

}  // namespace
}  // namespace orvella::data::sqlserver
