// Database addresses as the commands take them: sorting, passwords taken out
// and kept for the session, the database's name, the "database" parameter,
// the refusal of live databases, and making a lost DuckDB table file again.
#include "engine/databases.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/db/session_passwords.hpp"
#include "db_test_names.hpp"
#include "engine/access.hpp"
#include "engine/session.hpp"

namespace databases_test_ns {

using namespace orvella::tests::db_test_names;
namespace engine = orvella::engine;
namespace connection = orvella::engine::connection;
namespace map = orvella::map;

enum class Kind { File, Postgres, Mysql, Sqlserver };

Kind kind_of(const SourceKind& k) {
    if (std::holds_alternative<SourceKind::File>(k.kind)) return Kind::File;
    if (std::holds_alternative<SourceKind::Postgres>(k.kind)) return Kind::Postgres;
    if (std::holds_alternative<SourceKind::Mysql>(k.kind)) return Kind::Mysql;
    return Kind::Sqlserver;
}

std::string carried(const SourceKind& k) {
    return std::visit(
        [](const auto& v) -> std::string {
            if constexpr (requires { v.path; }) {
                return v.path;
            } else {
                return v.text;
            }
        },
        k.kind);
}

TEST(Databases, ParseAddressSortsAndTakesPasswordsOut) {
    struct Case {
        std::string address;
        Kind kind;
        std::string carried;
        std::string written;                  // the key of a remembered password
        std::optional<std::string> password;  // what the table holds under it afterwards
        std::string name;
    };
    const std::vector<Case> cases = {
        // Trimmed; the scheme keeps its letter case; no password.
        {"  Postgres://ann@db-a.h7/gis  ", Kind::Postgres, "Postgres://ann@db-a.h7/gis",
         "Postgres://ann@db-a.h7/gis", std::nullopt, "gis"},
        {"postgres://ann:s%2Fcret@db-b.h7/gis", Kind::Postgres, "postgres://ann@db-b.h7/gis",
         "postgres://ann@db-b.h7/gis", "s/cret", "gis"},
        {"postgres:host=db-c.h7 dbname=gis", Kind::Postgres, "host=db-c.h7 dbname=gis",
         "postgres:host=db-c.h7 dbname=gis", std::nullopt, "gis"},
        {"POSTGRES:host=db-d.h7 password='two words' dbname=shop", Kind::Postgres,
         "host=db-d.h7 dbname=shop", "postgres:host=db-d.h7 dbname=shop", "two words", "shop"},
        {"postgres:", Kind::Postgres, "", "postgres:", std::nullopt, "postgres"},
        // Settings whose value holds "://" stay settings when written back.
        {"postgres:host=db-l.h7 sslrootcert=file:///ca.pem", Kind::Postgres,
         "host=db-l.h7 sslrootcert=file:///ca.pem",
         "postgres:host=db-l.h7 sslrootcert=file:///ca.pem", std::nullopt, "postgres"},
        // The other secret settings leave the text too (it reaches duckdb's
        // command line and the project); only "password" is remembered.
        {"postgres:host=db-s.h7 sslpassword=k3y passfile=/home/a/.pgpass password=pw dbname=gis",
         Kind::Postgres, "host=db-s.h7 dbname=gis", "postgres:host=db-s.h7 dbname=gis", "pw",
         "gis"},
        {"postgresql://ann@db-t.h7/"
         "gis?sslpassword=k3y&SSLPASSWORD=k4y&passfile=%2Fp&sslmode=require",
         Kind::Postgres, "postgresql://ann@db-t.h7/gis?sslmode=require",
         "postgresql://ann@db-t.h7/gis?sslmode=require", std::nullopt, "gis"},
        {"postgresql:host=localhost", Kind::File, "postgresql:host=localhost",
         "postgresql:host=localhost", std::nullopt, "postgresql:host=localhost"},
        {"mssql://sa@db-e.h7:1433/sales?pwd=a%21b&token=xyz&encrypt=strict", Kind::Sqlserver,
         "mssql://sa@db-e.h7:1433/sales?encrypt=strict",
         "mssql://sa@db-e.h7:1433/sales?encrypt=strict", "a!b", "sales"},
        {"mssql://sa@db-f.h7", Kind::Sqlserver, "mssql://sa@db-f.h7", "mssql://sa@db-f.h7",
         std::nullopt, "sqlserver"},
        {"mariadb://root@db-g.h7/shop", Kind::Mysql, "mariadb://root@db-g.h7/shop",
         "mariadb://root@db-g.h7/shop", std::nullopt, "shop"},
        {"MySQL://root:p%40ss@db-h.h7/my%20shop?ssl=1", Kind::Mysql,
         "MySQL://root@db-h.h7/my%20shop?ssl=1", "MySQL://root@db-h.h7/my%20shop?ssl=1", "p@ss",
         "my shop"},
        {"mysql://root@db-i.h7", Kind::Mysql, "mysql://root@db-i.h7", "mysql://root@db-i.h7",
         std::nullopt, "mysql"},
        {"/data/parcels.duckdb", Kind::File, "/data/parcels.duckdb", "/data/parcels.duckdb",
         std::nullopt, "parcels"},
        {"/", Kind::File, "/", "/", std::nullopt, "database"},
        {"", Kind::File, "", "", std::nullopt, "database"},
    };
    for (const Case& c : cases) {
        const SourceKind k = connection::parse_address(c.address);
        for (const char* secret : {"k3y", "k4y", "pgpass", "%2Fp"}) {
            EXPECT_EQ(carried(k).find(secret), std::string::npos) << c.address;
            EXPECT_EQ(k.address().find(secret), std::string::npos) << c.address;
        }
        EXPECT_EQ(kind_of(k), c.kind) << c.address;
        EXPECT_EQ(carried(k), c.carried) << c.address;
        EXPECT_EQ(k.address(), c.written) << c.address;
        EXPECT_EQ(kind_of(connection::parse_address(k.address())), c.kind) << c.address;
        if (c.kind != Kind::File) {
            EXPECT_EQ(SessionPasswords::get(c.carried), c.password) << c.address;
        }
        EXPECT_EQ(connection::database_name(k), c.name) << c.address;
    }
}

TEST(Databases, RememberingAgainReplacesThePassword) {
    connection::parse_address("postgres://ann:first@db-j.h7/gis");
    connection::parse_address("postgres://ann:second@db-j.h7/gis");
    EXPECT_EQ(SessionPasswords::get("postgres://ann@db-j.h7/gis"), "second");
    // Passwords the user gave survive a project change.
    SessionPasswords::reset();
    EXPECT_EQ(SessionPasswords::get("postgres://ann@db-j.h7/gis"), "second");
}

TEST(Databases, PostgresDatabaseNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"host=localhost dbname=gis user=ann", "gis"},
        {"host=localhost user=ann", "postgres"},
        {"host=localhost\tdbname=tabbed", "tabbed"},
        {"host=localhost DBNAME=upper", "postgres"},  // the key is matched exactly
        {"postgres://ann@localhost:5433", "postgres"},
        {"postgres://ann@localhost/gis?sslmode=require", "gis"},
        {"postgres://ann@localhost/my%20db", "my%20db"},  // taken as written
        {"postgres://ann@localhost/?sslmode=require", "postgres"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(connection::database_name(SourceKind{SourceKind::Postgres{text}}), name) << text;
    }
}

TEST(Databases, FirstPathSegment) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"mysql://u@h/shop", "shop"},        {"mysql://u@h/sh%6Fp/more", "shop"},
        {"mysql://h:3306/a?b=/c", "a"},      {"mysql://u@h/#frag/x", std::nullopt},
        {"mysql://u@h?db=/x", std::nullopt}, {"mysql://u@h", std::nullopt},
        {"no scheme/path", std::nullopt},    {"mssql://DOMAIN\\user@host:1433/sales", "sales"},
    };
    for (const auto& [address, segment] : cases)
        EXPECT_EQ(engine::url::first_path_segment(address), segment) << address;
}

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

// Live databases have no reader in this build: one clear refusal, named by
// the database, from both commands; the password is kept but never shown.
TEST(Databases, LiveDatabasesAreRefusedByName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgres:host=db-p.h7 dbname=gis user=ann",
         "gis: PostgreSQL tables can't be opened by this program"},
        {"postgresql://ann@db-p.h7/",
         "postgres: PostgreSQL tables can't be opened by this program"},
        {"MariaDB://u@db-p.h7/shop", "shop: MySQL tables can't be opened by this program"},
        {"mssql://sa@db-p.h7:1433/sales",
         "sales: SQL Server tables can't be opened by this program"},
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
