// Layers from SQL and DuckDB databases. The duckdb program is a stand-in
// (tests/fixtures/external/fake_duckdb.py) that answers the bridge's scripts
// from a scenario file; it writes placeholder GeoParquet parts, which this
// build cannot read yet, so the roads through it are followed up to the
// single adds. The adding itself is followed with real FlatGeobuf files
// (written by ogr2ogr) handed over as kept query results or table parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/db/address.hpp"
#include "data/db/session_passwords.hpp"
#include "data/external/duckdb.hpp"
#include "db_test_names.hpp"
#include "engine/databases.hpp"
#include "engine/session.hpp"
#include "fake_duckdb.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace sql_layers_test_ns {

using namespace orvella::tests::db_test_names;
using orvella::engine::MessageLevel;
using orvella::engine::Project;
using orvella::engine::Session;
using orvella::engine::SqlRun;
using orvella::tests::FakeDuckdb;
using orvella::tests::TempDir;
namespace engine = orvella::engine;
namespace map = orvella::map;

constexpr const char* kPoints =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","properties":{"id":1},"geometry":{"type":"Point","coordinates":[10,50]}},)"
    R"({"type":"Feature","properties":{"id":2},"geometry":{"type":"Point","coordinates":[11,51]}}]})";
// The part a result calls its polygons. The adding takes the family from the
// result, not from the file, so a one-point file serves.
constexpr const char* kPolygons =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","properties":{"id":3},"geometry":{"type":"Point","coordinates":[12,52]}}]})";

const json& kColumns = orvella::tests::kFakeDuckdbColumns;

class SqlLayers : public ::testing::Test {
  protected:
    TempDir tmp;
    FakeDuckdb duckdb{tmp.dir};

    // A FlatGeobuf file written by ogr2ogr from GeoJSON text.
    std::string fgb(const std::string& stem, const char* geojson) const {
        const fs::path src = tmp.put(stem + ".geojson", geojson);
        const std::string out = tmp.at(stem + ".fgb");
        const auto ogr2ogr = orvella::tests::gdal_program("ogr2ogr");
        if (!ogr2ogr) return {};
        const auto run =
            orvella::tests::run_program(*ogr2ogr, {"-f", "FlatGeobuf", out, src.string()});
        return run.exited && fs::exists(out) ? out : std::string();
    }
    void scenario(const json& responses) const { duckdb.scenario(responses); }
    // Table listings and conversions answered: every table has `dims` rows per dimension.
    void database_scenario(const json& tables, const json& dims) const {
        scenario(json::array({{{"match", "duckdb_columns()"}, {"rows", tables}},
                              {{"match", "DESCRIBE"}, {"rows", kColumns}},
                              {{"match", "GROUP BY ALL"}, {"rows", dims}}}));
    }
    std::size_t duckdb_runs() const { return duckdb.run_count(); }
};

// The names of the layers an answer lists, in its order.
std::vector<std::string> sql_layer_names(const Session& s, const json& answer) {
    std::vector<std::string> out;
    for (const auto& id : answer["layers"]) {
        const auto* layer = s.map().find_layer(id.get<std::uint32_t>());
        out.push_back(layer ? layer->name : "?");
    }
    return out;
}

const orvella::map::Layer& sql_layer_at(const Session& s, const json& answer, std::size_t i) {
    return *s.map().find_layer(answer["layers"][i].get<std::uint32_t>());
}

bool sql_logged(const Session& s, const std::string& text, MessageLevel level) {
    for (const auto& e : s.log.entries)
        if (e.text == text && e.level == level) return true;
    return false;
}

// ---- layer.addSql ----

TEST_F(SqlLayers, SqlMustBeText) {
    Session s(Project::create("P"));
    for (const json& params : {json::object(), json{{"sql", 5}}, json{{"sql", json::array()}}}) {
        const auto got = s.run("layer.addSql", params);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "sql is required") << params.dump();
    }
    // An empty text reaches the bridge, which answers for it.
    const auto empty = s.run("layer.addSql", json{{"sql", "  "}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "the query is empty");
    EXPECT_EQ(duckdb_runs(), 0u);
}

TEST_F(SqlLayers, MysqlAndSqlServerAreRefusedBeforeAnythingRuns) {
    Session s(Project::create("P"));
    s.sql_runs.push_back(SqlRun{7, "SELECT 1", std::nullopt, QueryParts{}});
    for (const std::string address : {"MariaDB://shop@db-r.h7/shop", "mssql://sa@db-r.h7/sales"}) {
        const auto got = s.run(
            "layer.addSql",
            json{{"sql", "SELECT 1"}, {"database", address}, {"password", "pw-r"}, {"ran", 99}});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), orvella::data::duckdb::kNotForMysql);
        EXPECT_EQ(SessionPasswords::get(
                      orvella::data::db::connection::parse_address(address).password_key()),
                  "pw-r");
    }
    EXPECT_EQ(duckdb_runs(), 0u);
    EXPECT_EQ(s.sql_runs.size(), 1u);
}

TEST_F(SqlLayers, KeptResultIsAddedOnceWithoutRunningDuckdb) {
    const std::string points = fgb("q.points", kPoints);
    const std::string polygons = fgb("q.polygons", kPolygons);
    if (points.empty() || polygons.empty()) GTEST_SKIP() << "ogr2ogr is not installed";

    Session s(Project::create("P"));
    const std::string sql = "SELECT * FROM read_parquet('mixed.parquet')";
    s.sql_runs.push_back(SqlRun{3, "SELECT 3", std::nullopt, QueryParts{}});
    s.sql_runs.push_back(
        SqlRun{7, sql, std::nullopt, QueryParts{{{points, 2, 0}, {polygons, 1, 2}}, 4}});
    // Read in place ("stream"), so the layers keep their source and its origin.
    const auto got = s.run(
        "layer.addSql", json{{"sql", sql}, {"ran", 7}, {"crs", " EPSG:4326 "}, {"stream", true}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(duckdb_runs(), 0u);
    EXPECT_EQ(sql_layer_names(s, *got),
              (std::vector<std::string>{"Query (points)", "Query (polygons)"}));
    EXPECT_EQ((*got)["layers"].size(), 2u);
    EXPECT_EQ((*got)["features"], 3);
    EXPECT_TRUE(
        sql_logged(s, "Query: 4 rows without a geometry were left out", MessageLevel::Info));
    // The kept entry is gone; the other stays.
    ASSERT_EQ(s.sql_runs.size(), 1u);
    EXPECT_EQ(s.sql_runs[0].id, 3u);

    const auto families = std::vector<map::GeometryFamily>{map::GeometryFamily::Points,
                                                           map::GeometryFamily::Polygons};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& layer = sql_layer_at(s, *got, i);
        EXPECT_EQ(layer.dataset.source, "DuckDB query");
        ASSERT_TRUE(layer.source && layer.source->duckdb);
        const map::DuckdbOrigin& origin = *layer.source->duckdb;
        EXPECT_EQ(origin.sql, sql);
        EXPECT_FALSE(origin.database);
        EXPECT_FALSE(origin.table);
        EXPECT_EQ(origin.crs, "EPSG:4326");
        EXPECT_EQ(origin.family, families[i]);
    }

    const auto again = s.run("layer.addSql", json{{"sql", sql}, {"ran", 7}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "that query result is no longer kept: run the query again");
    EXPECT_EQ(duckdb_runs(), 0u);
}

TEST_F(SqlLayers, KeptResultNamesAndDatabase) {
    const std::string points = fgb("n.points", kPoints);
    const std::string polygons = fgb("n.polygons", kPolygons);
    if (points.empty() || polygons.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    const std::string db = duckdb.database().string();

    struct Case {
        std::vector<ResultPart> parts;
        json name;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{{points, 2, 0}, {polygons, 1, 2}},
         " Parcels ",
         {"Parcels (points)", "Parcels (polygons)"}},
        {{{polygons, 1, 2}}, " Parcels ", {"Parcels"}},
        {{{polygons, 1, 2}}, "  ", {"Query"}},
        {{{points, 2, 0}}, 12, {"Query"}},
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        s.sql_runs.push_back(SqlRun{1, "FROM parcels", db, QueryParts{c.parts, 0}});
        const auto got = s.run("layer.addSql", json{{"sql", "FROM parcels"},
                                                    {"database", db},
                                                    {"ran", 1},
                                                    {"name", c.name},
                                                    {"stream", true}});
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(sql_layer_names(s, *got), c.names) << c.name.dump();
        EXPECT_TRUE(s.sql_runs.empty());
        for (const auto& layer : s.map().layers) {
            EXPECT_EQ(layer.dataset.source, db);
            ASSERT_TRUE(layer.source && layer.source->duckdb);
            EXPECT_EQ(layer.source->duckdb->database, db);
        }
    }
    EXPECT_EQ(duckdb_runs(), 0u);
}

TEST_F(SqlLayers, KeptResultOfAnotherQueryOrDatabaseIsRefused) {
    const std::string db = duckdb.database().string();
    const std::string other = duckdb.database("other.duckdb").string();
    struct Case {
        std::optional<std::string> kept_database;
        json params;
    };
    const std::vector<Case> cases = {
        {std::nullopt, json{{"sql", "FROM t"}, {"database", db}, {"ran", 7}}},
        {db, json{{"sql", "FROM t"}, {"ran", 7}}},
        {db, json{{"sql", "FROM t"}, {"database", other}, {"ran", 7}}},
        {db,
         json{{"sql", "FROM t "}, {"database", db}, {"ran", 7}}},  // the text is compared untrimmed
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        s.sql_runs.push_back(
            SqlRun{7, "FROM t", c.kept_database, QueryParts{{{"/nowhere.fgb", 1, 0}}, 0}});
        const auto got = s.run("layer.addSql", c.params);
        ASSERT_FALSE(got) << c.params.dump();
        EXPECT_EQ(got.error(),
                  "that query result came from another query or database: run the query again");
        EXPECT_EQ(s.sql_runs.size(), 1u);
    }
    EXPECT_EQ(duckdb_runs(), 0u);
}

TEST_F(SqlLayers, KeptEntryStaysWhenItsLayersFail) {
    Session s(Project::create("P"));
    s.sql_runs.push_back(
        SqlRun{5, "FROM t", std::nullopt, QueryParts{{{tmp.at("gone.fgb"), 1, 0}}, 0}});
    const auto got = s.run("layer.addSql", json{{"sql", "FROM t"}, {"ran", 5}});
    ASSERT_FALSE(got);
    EXPECT_EQ(s.sql_runs.size(), 1u);
    EXPECT_TRUE(s.map().layers.empty());
}

// "ran" that is not a whole number is ignored: the query runs. Its parts are
// GeoParquet files that the fake DuckDB leaves unreadable, so the single add
// fails with the GeoParquet reader's error.
TEST_F(SqlLayers, RanOtherThanAWholeNumberRunsTheQuery) {
    scenario(json::array(
        {{{"match", "DESCRIBE"}, {"rows", kColumns}},
         {{"match", "GROUP BY ALL"}, {"rows", json::parse(R"([{"dim": 0, "n": 2}])")}}}));
    for (const json& ran : {json("7"), json(7.5), json(-1)}) {
        Session s(Project::create("P"));
        s.sql_runs.push_back(SqlRun{7, "FROM t", std::nullopt, QueryParts{}});
        const std::size_t before = duckdb_runs();
        const auto got = s.run("layer.addSql", json{{"sql", "FROM t"}, {"ran", ran}});
        EXPECT_GT(duckdb_runs(), before) << ran.dump();
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().find("GeoParquet: "), std::string::npos) << got.error();
        EXPECT_NE(got.error().find(".parquet"), std::string::npos) << got.error();
        EXPECT_EQ(s.sql_runs.size(), 1u);
    }
}

TEST_F(SqlLayers, QueryErrorIsTheBridgesText) {
    scenario(json::array(
        {{{"match", "DESCRIBE"},
          {"fail",
           {{"stderr", "Catalog Error: Table with name nope does not exist!\n"}, {"exit", 1}}}}}));
    const auto direct = orvella::data::duckdb::run_query({"FROM nope", std::nullopt, std::nullopt});
    ASSERT_FALSE(direct);
    Session s(Project::create("P"));
    const auto got = s.run("layer.addSql", json{{"sql", "FROM nope"}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), direct.error().to_text());
    EXPECT_NE(got.error().find("Catalog Error"), std::string::npos);
}

// ---- DuckDB database files ----

// Tables and their parts served from memory, with real FlatGeobuf files.
struct SqlFakeTables {
    std::vector<TableRef> tables;
    std::map<std::string, std::vector<ResultPart>> parts;  // by table name; missing: no rows
    std::map<std::string, std::string> errors;             // by table name
    std::uint64_t skipped = 0;
    std::vector<std::string> opened;

    engine::DuckDbTableSource source() {
        engine::DuckDbTableSource s;
        s.list_tables =
            [this](const SourceKind&) -> orvella::base::Outcome<std::vector<TableRef>, DataError> {
            return tables;
        };
        s.find_table = [this](
                           const SourceKind&,
                           std::string_view name) -> orvella::base::Outcome<TableRef, DataError> {
            for (const auto& t : tables)
                if (t.display_name() == name) return t;
            return DataError::message("no table '" + std::string(name) +
                                      "' with a geometry column");
        };
        s.open_table = [this](const SourceKind&, const TableRef& t,
                              const std::optional<std::string>&)
            -> orvella::base::Outcome<QueryParts, DataError> {
            opened.push_back(t.display_name());
            if (auto e = errors.find(t.table); e != errors.end())
                return DataError::message(e->second);
            auto p = parts.find(t.table);
            if (p == parts.end()) return DataError::message(orvella::data::duckdb::kNoRows);
            return QueryParts{p->second, skipped};
        };
        return s;
    }
};

TEST_F(SqlLayers, DatabaseWith80TablesAddsTheFirst64) {
    const std::string points = fgb("t.points", kPoints);
    if (points.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    SqlFakeTables fake;
    for (int i = 0; i < 80; ++i) {
        const std::string name = "t" + std::to_string(i);
        fake.tables.push_back({"main", name});
        fake.parts[name] = {{points, 2, 0}};
    }
    fake.parts.erase("t5");  // empty: left out and counted
    const SourceKind file{SourceKind::File{"/h7/land.duckdb"}};
    Session s(Project::create("P"));
    const auto got = engine::add_duckdb_database_with(s, json{{"name", "ignored"}}, file,
                                                      "land.duckdb", fake.source());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(fake.opened.size(), 64u);
    EXPECT_EQ(s.map().layers.size(), 63u);
    EXPECT_EQ(sql_layer_names(s, *got).front(), "t0");
    EXPECT_EQ((*got)["layers"].size(), 63u);
    EXPECT_EQ((*got)["tables"], 80);
    EXPECT_EQ((*got)["skippedCount"], 16);
    ASSERT_EQ((*got)["skipped"].size(), 16u);
    EXPECT_EQ((*got)["skipped"][0], "t64");
    EXPECT_EQ((*got)["skipped"][15], "t79");
    EXPECT_TRUE(sql_logged(s, "land.duckdb: 1 empty tables were left out", MessageLevel::Info));
    EXPECT_TRUE(sql_logged(
        s,
        "land.duckdb: added the first 64 of 80 tables; add others by name with \"layer\" "
        "(info.fileLayers lists them)",
        MessageLevel::Info));
}

TEST_F(SqlLayers, DatabaseSkippedNamesStopAt100) {
    const std::string points = fgb("u.points", kPoints);
    if (points.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    SqlFakeTables fake;
    for (int i = 0; i < 200; ++i) fake.tables.push_back({"main", "u" + std::to_string(i)});
    fake.parts["u0"] = {{points, 2, 0}};
    Session s(Project::create("P"));
    const auto got = engine::add_duckdb_database_with(
        s, json::object(), SourceKind{SourceKind::File{"/h7/u.duckdb"}}, "u.duckdb", fake.source());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["tables"], 200);
    EXPECT_EQ((*got)["skippedCount"], 136);
    EXPECT_EQ((*got)["skipped"].size(), 100u);
    EXPECT_TRUE(sql_logged(s, "u.duckdb: 63 empty tables were left out", MessageLevel::Info));
}

TEST_F(SqlLayers, DatabaseTablesNamesOriginsAndFailures) {
    const std::string points = fgb("v.points", kPoints);
    const std::string polygons = fgb("v.polygons", kPolygons);
    if (points.empty() || polygons.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    SqlFakeTables fake;
    fake.tables = {{"main", "roads"}, {"staging", "roads"}, {"main", "bad"}, {"main", "empty"}};
    fake.parts["roads"] = {{points, 2, 0}, {polygons, 1, 2}};
    fake.errors["bad"] = "DuckDB: Conversion Error";
    fake.skipped = 2;
    const SourceKind file{SourceKind::File{"/h7/land.duckdb"}};
    Session s(Project::create("P"));
    const auto got = engine::add_duckdb_database_with(
        s, json{{"crs", " EPSG:3857 "}, {"name", "X"}, {"stream", true}}, file, "land.duckdb",
        fake.source());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(sql_layer_names(s, *got),
              (std::vector<std::string>{"roads (points)", "roads (polygons)",
                                        "staging.roads (points)", "staging.roads (polygons)"}));
    EXPECT_TRUE(sql_logged(s, "land.duckdb: bad: DuckDB: Conversion Error", MessageLevel::Error));
    EXPECT_TRUE(sql_logged(s, "land.duckdb: 1 empty tables were left out", MessageLevel::Info));
    EXPECT_TRUE(sql_logged(s, "staging.roads: 2 rows without a geometry were left out",
                           MessageLevel::Info));
    EXPECT_FALSE(got->contains("tables"));
    const auto& last = sql_layer_at(s, *got, 3);
    EXPECT_EQ(last.dataset.source, "/h7/land.duckdb");
    ASSERT_TRUE(last.source && last.source->duckdb);
    EXPECT_EQ(last.source->duckdb->table, "staging.roads");
    EXPECT_EQ(last.source->duckdb->database, "/h7/land.duckdb");
    EXPECT_EQ(last.source->duckdb->crs, "EPSG:3857");
    EXPECT_FALSE(last.source->duckdb->sql);
    EXPECT_EQ(last.source->duckdb->family, map::GeometryFamily::Polygons);
}

TEST_F(SqlLayers, DatabaseOneTableAndEmptyCases) {
    const std::string polygons = fgb("w.polygons", kPoints);
    if (polygons.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    const SourceKind file{SourceKind::File{"/h7/w.duckdb"}};
    struct Case {
        std::vector<TableRef> tables;
        bool with_parts;
        json params;
        std::optional<std::string> error;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{{"main", "parcels"}}, false, json::object(), "w.duckdb: the query returned no rows", {}},
        {{{"main", "parcels"}, {"main", "lots"}},
         false,
         json::object(),
         "w.duckdb: the tables with a geometry column are empty",
         {}},
        {{}, false, json::object(), "w.duckdb: no tables with a geometry column", {}},
        {{{"main", "parcels"}}, true, json{{"name", "Lots"}}, std::nullopt, {"Lots"}},
        {{{"main", "parcels"}, {"main", "lots"}},
         true,
         json{{"layer", " PARCELS "}},
         "w.duckdb: no table 'PARCELS' with a geometry column",
         {}},
        {{{"main", "parcels"}, {"main", "lots"}},
         true,
         json{{"layer", " lots "}, {"name", "Mine"}},
         std::nullopt,
         {"Mine"}},
    };
    for (const Case& c : cases) {
        SqlFakeTables fake;
        fake.tables = c.tables;
        if (c.with_parts)
            for (const auto& t : c.tables) fake.parts[t.table] = {{polygons, 1, 2}};
        Session s(Project::create("P"));
        const auto got =
            engine::add_duckdb_database_with(s, c.params, file, "w.duckdb", fake.source());
        if (c.error) {
            ASSERT_FALSE(got) << c.params.dump();
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(sql_layer_names(s, *got), c.names);
        }
    }
}

// The database road through the duckdb stand-in: listed, converted, and
// stopped at the single adds, whose GeoParquet reader refuses the stand-in's
// files.
TEST_F(SqlLayers, DatabaseThroughDuckdbStopsAtTheGeoParquetReader) {
    database_scenario(json::parse(R"([{"schema_name": "main", "table_name": "roads"},
                                      {"schema_name": "staging", "table_name": "roads"}])"),
                      json::parse(R"([{"dim": 1, "n": 4}])"));
    duckdb.database("land.duckdb");
    Session s(Project::create("P"));
    const auto listed = s.run("info.databaseTables",
                              json{{"database", tmp.at("land.duckdb")}, {"password", "ignored"}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (json{{"count", 2}, {"layers", {"roads", "staging.roads"}}}));

    const auto added = s.run("layer.addDatabase", json{{"database", tmp.at("land.duckdb")}});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), tmp.at("land.duckdb") + ": none of its layers could be added");
    std::size_t unreadable = 0;
    for (const auto& e : s.log.entries)
        if (e.level == MessageLevel::Error && e.text.find("GeoParquet: ") != std::string::npos)
            ++unreadable;
    EXPECT_EQ(unreadable, 2u);

    const auto one = s.run("layer.addDatabase",
                           json{{"database", tmp.at("land.duckdb")}, {"layer", "staging.roads"}});
    ASSERT_FALSE(one);
    EXPECT_NE(one.error().find("GeoParquet: "), std::string::npos) << one.error();
    EXPECT_TRUE(s.map().layers.empty());

    const auto missing =
        s.run("layer.addDatabase", json{{"database", tmp.at("land.duckdb")}, {"layer", "rivers"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              tmp.at("land.duckdb") + ": no table 'rivers' with a geometry column");
}

TEST_F(SqlLayers, DatabaseListingErrorsNameTheDatabase) {
    duckdb.failing("IO Error: not a database\n", 1);
    duckdb.database("broken.duckdb");
    Session s(Project::create("P"));
    const auto listed = s.run("info.databaseTables", json{{"database", tmp.at("broken.duckdb")}});
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with("broken: ")) << listed.error();
    const auto added = s.run("layer.addDatabase", json{{"database", tmp.at("broken.duckdb")}});
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().starts_with(tmp.at("broken.duckdb") + ": ")) << added.error();
    // The same error of the bridge behind either name.
    EXPECT_EQ(added.error().substr(tmp.at("broken.duckdb").size() + 2), listed.error().substr(8));
}

}  // namespace sql_layers_test_ns
