// Database addresses as the commands take them: the "database" parameter,
// settings refused before connecting, and making a lost DuckDB table file again.
#include "engine/databases.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/db/address.hpp"
#include "data/db/session_passwords.hpp"
#include "db_test_names.hpp"
#include "engine/access.hpp"
#include "engine/session.hpp"

namespace databases_test_ns {

using namespace orvella::tests::db_test_names;
namespace engine = orvella::engine;
namespace connection = orvella::data::db::connection;
namespace map = orvella::map;

TEST(Databases, DatabaseParam) {
    // Missing, not a text, or blank: no target.
    for (const json& params :
         {json::object(), json{{"database", 5}}, json{{"database", " \t "}}, json::array()}) {
        EXPECT_FALSE(engine::database_param(params)) << params.dump();
    }

    // A relative file path is made absolute; a password beside it is ignored.
    const auto file =
        engine::database_param(json{{"database", " h7data/roads.duckdb "}, {"password", "unused"}});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->is_file());
    EXPECT_EQ(file->address(), (fs::current_path() / "h7data/roads.duckdb").string());
    EXPECT_FALSE(SessionPasswords::get(file->address()));

    // A live target remembers the password as given, untrimmed, under its written form.
    const auto live = engine::database_param(
        json{{"database", "POSTGRES:host=db-k.h7 dbname=gis"}, {"password", " pw "}});
    ASSERT_TRUE(live);
    EXPECT_EQ(live->address(), "postgres:host=db-k.h7 dbname=gis");
    EXPECT_EQ(SessionPasswords::get("host=db-k.h7 dbname=gis"), " pw ");
    // An empty or non-text password changes nothing.
    ASSERT_TRUE(engine::database_param(
        json{{"database", "postgres:host=db-k.h7 dbname=gis"}, {"password", ""}}));
    ASSERT_TRUE(engine::database_param(
        json{{"database", "postgres:host=db-k.h7 dbname=gis"}, {"password", 12}}));
    EXPECT_EQ(SessionPasswords::get("host=db-k.h7 dbname=gis"), " pw ");

    const auto maria = engine::database_param(json{{"database", "MariaDB://u@db-l.h7/db"}});
    ASSERT_TRUE(maria);
    EXPECT_TRUE(maria->is_mysql_or_sqlserver());
}

TEST(Databases, SqlDatabaseParamRefusesMysqlAndSqlServerAfterKeepingThePassword) {
    for (const std::string address :
         {"mariadb://u@db-m.h7/shop", "mysql://u@db-n.h7/shop", "mssql://u@db-o.h7/shop"}) {
        const auto got =
            engine::sql_database_param(json{{"database", address}, {"password", "kept"}});
        ASSERT_FALSE(got) << address;
        EXPECT_EQ(got.error(), orvella::data::duckdb::kNotForMysql);
        EXPECT_EQ(SessionPasswords::get(address), "kept") << address;
    }
    const auto none = engine::sql_database_param(json{{"sql", "SELECT 1"}});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    const auto pg = engine::sql_database_param(json{{"database", "postgres:dbname=gis"}});
    ASSERT_TRUE(pg && *pg);
    EXPECT_TRUE((*pg)->is_postgres());
}

// A MySQL or SQL Server address whose settings cannot be read fails before
// any connection, named by the database, from both commands. The password
// is kept but never shown.
TEST(Databases, LiveDatabasesAreRefusedByName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MariaDB://u@db-p.h7:65536/shop", "shop: the connection: port '65536'"},
        {"mysql://u@db-p.h7/shop?ssl-mode=allow", "shop: the connection: ssl-mode 'allow'"},
        {"mssql://sa@db-p.h7:70000/sales", "sales: the connection: port '70000'"},
        {"mssql://sa@db-p.h7/sales?encrypt=on", "sales: the connection: encrypt 'on'"},
    };
    const std::string secret = "h7-Secret-9431";
    for (const auto& [address, error] : cases) {
        for (const char* id : {"layer.addDatabase", "info.databaseTables"}) {
            engine::Session s(engine::Project::create("P"));
            const auto got = s.run(id, json{{"database", address}, {"password", secret}});
            ASSERT_FALSE(got) << id << " " << address;
            EXPECT_EQ(got.error(), error) << id;
            EXPECT_EQ(got.error().find(secret), std::string::npos);
            for (const auto& entry : s.log.entries)
                EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;
            EXPECT_TRUE(s.map().layers.empty());
        }
        EXPECT_EQ(SessionPasswords::get(connection::parse_address(address).password_key()), secret)
            << address;
    }
    for (const char* id : {"layer.addDatabase", "info.databaseTables"}) {
        engine::Session s(engine::Project::create("P"));
        for (const json& params :
             {json::object(), json{{"database", "   "}}, json{{"database", 3}}}) {
            const auto got = s.run(id, params);
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "database is required") << id << " " << params.dump();
        }
    }
}

// SQL, database and listing commands always count as reaching files, even
// when their parameters name none.
TEST(Databases, SqlAndDatabaseCommandsTouchFiles) {
    const json params = json{{"sql", "SELECT 42 AS answer"}};
    for (const char* id :
         {"sql.query", "sql.schema", "layer.addSql", "layer.addDatabase", "info.databaseTables"}) {
        orvella::engine::CommandSpec spec;
        spec.id = id;
        spec.params = "{}";
        EXPECT_EQ(engine::command_access(spec, params), engine::CommandAccess::Files) << id;
        const auto needs = engine::command_needs(spec, params);
        EXPECT_TRUE(needs.files) << id;
        EXPECT_FALSE(needs.allowed(false, true)) << id;
    }
    // A command of the same shape that is not a data store command does not.
    orvella::engine::CommandSpec other;
    other.id = "layer.rename";
    other.params = "{}";
    EXPECT_EQ(engine::command_access(other, params), engine::CommandAccess::None);
}

// A bad "crs" is refused once, before the database is even listed, instead
// of once per table.
TEST(Databases, BadCrsIsRefusedOnceBeforeListing) {
    int calls = 0;
    engine::DuckDbTableSource source;
    source.list_tables =
        [&](const SourceKind&) -> orvella::base::Outcome<std::vector<TableRef>, DataError> {
        ++calls;
        return std::vector<TableRef>(10, TableRef{"main", "t"});
    };
    source.find_table = [&](const SourceKind&,
                            std::string_view) -> orvella::base::Outcome<TableRef, DataError> {
        ++calls;
        return TableRef{"main", "t"};
    };
    source.open_table =
        [&](const SourceKind&, const TableRef&,
            const std::optional<std::string>&) -> orvella::base::Outcome<QueryParts, DataError> {
        ++calls;
        return DataError::message("crs 'EPSG 4326': give a code such as EPSG:2263");
    };
    const SourceKind file{SourceKind::File{"/h7/land.duckdb"}};
    for (const json& params :
         {json{{"crs", "EPSG 4326"}}, json{{"crs", "EPSG 4326"}, {"layer", "t"}}}) {
        engine::Session s(engine::Project::create("P"));
        const std::size_t logged = s.log.entries.size();
        const auto got = engine::add_duckdb_database_with(s, params, file, "land.duckdb", source);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "land.duckdb: crs 'EPSG 4326': give a code such as EPSG:2263");
        EXPECT_EQ(s.log.entries.size(), logged);
    }
    EXPECT_EQ(calls, 0);
}

// Passwords a saved connection supplied go with the project they served; the
// ones the user typed stay.
TEST(Databases, ReplacingTheProjectDropsTaggedPasswords) {
    SessionPasswords::remember("postgres:host=db-u.h7", "typed");
    SessionPasswords::set_or_clear("postgres:host=db-v.h7", "conn-1", std::string("saved"));
    engine::Session s(engine::Project::create("P"));
    s.replace_project(engine::Project::create("Q"));
    EXPECT_EQ(SessionPasswords::get("postgres:host=db-u.h7"), "typed");
    EXPECT_EQ(SessionPasswords::get("postgres:host=db-v.h7"), std::nullopt);
}

// ---- making a lost table file again ----

engine::DuckDbTableSource db_test_source(const std::vector<ResultPart>& parts, int* opened) {
    engine::DuckDbTableSource source;
    source.list_tables =
        [](const SourceKind&) -> orvella::base::Outcome<std::vector<TableRef>, DataError> {
        return std::vector<TableRef>{};
    };
    source.find_table = [](const SourceKind& target,
                           std::string_view name) -> orvella::base::Outcome<TableRef, DataError> {
        if (!target.is_file() || target.address() != "/h7/land.duckdb")
            return DataError::message("wrong database");
        if (name != "staging.roads")
            return DataError::message("no table '" + std::string(name) +
                                      "' with a geometry column");
        return TableRef{"staging", "roads"};
    };
    source.open_table = [parts, opened](const SourceKind&, const TableRef& table,
                                        const std::optional<std::string>& crs)
        -> orvella::base::Outcome<QueryParts, DataError> {
        ++*opened;
        if (table.table != "roads" || crs != std::optional<std::string>("EPSG:3857"))
            return DataError::message("wrong call");
        return QueryParts{parts, 0};
    };
    return source;
}

TEST(Databases, ReexportTakesThePartOfTheOriginsFamily) {
    int opened = 0;
    const auto source = db_test_source(
        {{"/cache/a.points.parquet", 3, 0}, {"/cache/a.polygons.parquet", 2, 2}}, &opened);
    map::DuckdbOrigin origin;
    origin.database = "/h7/land.duckdb";
    origin.table = "staging.roads";
    origin.crs = "EPSG:3857";
    origin.family = map::GeometryFamily::Polygons;
    auto got = engine::reexport_duckdb_table_with(origin, source);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "/cache/a.polygons.parquet");

    origin.family = map::GeometryFamily::Lines;
    got = engine::reexport_duckdb_table_with(origin, source);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the query returns no lines any more");

    origin.table = "rivers";
    got = engine::reexport_duckdb_table_with(origin, source);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "no table 'rivers' with a geometry column");
    EXPECT_EQ(opened, 2);
}

TEST(Databases, ReexportRefusesQueriesAndPostgresTablesWithoutRunning) {
    int opened = 0;
    const auto source = db_test_source({{"/cache/a.points.parquet", 3, 0}}, &opened);
    map::DuckdbOrigin query;
    query.sql = "SELECT * FROM t";
    query.database = "/h7/land.duckdb";
    map::DuckdbOrigin no_database;
    no_database.table = "roads";
    for (const auto& origin : {query, no_database}) {
        const auto got = engine::reexport_duckdb_table_with(origin, source);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(),
                  "the query's result is no longer in the cache: run the query again (Add Data "
                  "From SQL)");
        EXPECT_EQ(engine::reexport_duckdb_table(origin).error(), got.error());
    }
    map::DuckdbOrigin postgres;
    postgres.table = "roads";
    for (const char* database :
         {"postgres:host=db-q.h7 dbname=gis", "postgresql://ann@db-q.h7/gis"}) {
        postgres.database = database;
        const auto got = engine::reexport_duckdb_table_with(postgres, source);
        ASSERT_FALSE(got);
        EXPECT_EQ(
            got.error(),
            "the table's result is no longer in the cache: add it again (Add Data › Database…)");
    }
    EXPECT_EQ(opened, 0);
}

}  // namespace databases_test_ns
