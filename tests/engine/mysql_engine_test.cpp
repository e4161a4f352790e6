// MySQL and MariaDB tables in the engine without a server: the live-table
// facade sorts targets and table records by kind, MySQL tables become layers
// with MySQL origins that save and open again through the MySQL opener, a
// layer waiting for its password opens again once its connection is given
// one, and addresses whose settings cannot be read fail before any
// connection. Nothing here reaches a server: the one address connected to
// names a loopback port where nothing listens.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/db/address.hpp"
#include "data/db/session_passwords.hpp"
#include "data/io/live_tables.hpp"
#include "data/mysql/session.hpp"
#include "data/provider.hpp"
#include "engine/databases.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"
#include "map/source.hpp"
#include "temp_dir.hpp"

namespace mysql_engine_test {

using nlohmann::json;
using namespace orvella;
using data::GeometryFamily;
using data::db::SourceKind;
using data::mysql::MysqlTable;
namespace connection = data::db::connection;

// A connection that answers every statement with a server error and records
// what it was asked.
class MyengStubConnection final : public data::mysql::Connection {
  public:
    explicit MyengStubConnection(std::shared_ptr<std::vector<std::string>> asked)
        : asked_(std::move(asked)) {}
    base::Outcome<std::vector<data::mysql::Row>, data::mysql::ClientError> query(
        std::string_view sql) override {
        asked_->emplace_back(sql);
        return refused();
    }
    std::optional<data::mysql::ClientError> execute(std::string_view sql) override {
        asked_->emplace_back(sql);
        return refused();
    }
    base::Outcome<std::vector<data::mysql::Row>, data::mysql::ClientError> prepared(
        std::string_view sql, std::span<const std::string>) override {
        asked_->emplace_back(sql);
        return refused();
    }

  private:
    static data::mysql::ClientError refused() {
        data::mysql::ClientError e;
        e.kind = data::mysql::ClientError::Kind::Server;
        e.code = 1142;
        e.text = "SELECT command denied";
        return e;
    }
    std::shared_ptr<std::vector<std::string>> asked_;
};

std::shared_ptr<data::mysql::MysqlSession> myeng_session(
    std::shared_ptr<std::vector<std::string>> asked) {
    data::mysql::MysqlSettings settings;
    settings.host = "127.0.0.1";
    settings.user = "gis";
    settings.database = "gis";
    data::mysql::OpenedConnection first{std::make_unique<MyengStubConnection>(asked),
                                        data::mysql::read_version("10.11.6-MariaDB"), true};
    return data::mysql::MysqlSession::create(
        settings, std::nullopt, std::move(first),
        [](const data::mysql::MysqlSettings&, const std::optional<std::string>&)
            -> base::Outcome<data::mysql::OpenedConnection, data::DataError> {
            return data::DataError::message("no second connection in this test");
        });
}

MysqlTable myeng_table(std::string table, std::string type, std::string column = "geom",
                       bool column_named = false) {
    MysqlTable t;
    t.schema = "gis";
    t.table = std::move(table);
    t.geometry_column = std::move(column);
    t.geometry_type = std::move(type);
    t.in_default_database = true;
    t.column_named = column_named;
    return t;
}

class MyengProvider final : public data::FeatureProvider {
  public:
    explicit MyengProvider(std::string name) {
        info_.name = std::move(name);
        info_.feature_count = 2;
        info_.kind = "MariaDB";
        info_.crs = "EPSG:4326";
        info_.geometry_type = geom::GeometryType::Point;
        info_.extent = geom::Extent{1, 2, 3, 4};
    }
    const data::SourceInfo& info() const override { return info_; }
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery&) const override {
        data::FeatureQueryResult r;
        r.features = {data::Feature{1, geom::Geometry::point(1, 2), {}},
                      data::Feature{2, geom::Geometry::point(3, 4), {}}};
        r.estimated_total = 2;
        return r;
    }

  private:
    data::SourceInfo info_;
};

// A MySQL database of the test: "mixed" holds points and polygons, "two"
// has two geometry columns.
engine::LiveTables myeng_tables() {
    const std::vector<MysqlTable> tables = {myeng_table("mixed", "geometry"),
                                            myeng_table("two", "polygon", "geom", true),
                                            myeng_table("two", "point", "centroid", true)};
    engine::LiveTables db;
    db.list = [tables]() -> base::Outcome<std::vector<engine::LiveTable>, data::DataError> {
        return std::vector<engine::LiveTable>(tables.begin(), tables.end());
    };
    db.find = [tables](std::string_view name) -> base::Outcome<engine::LiveTable, data::DataError> {
        for (const MysqlTable& t : tables)
            if (t.label() == name) return engine::LiveTable(t);
        return data::DataError::message("no table '" + std::string(name) +
                                        "' with a geometry column");
    };
    db.families = [](const engine::LiveTable& t)
        -> base::Outcome<std::vector<GeometryFamily>, data::DataError> {
        if (engine::live_table_label(t) == "mixed")
            return std::vector<GeometryFamily>{GeometryFamily::Points, GeometryFamily::Polygons};
        // A column whose type fixes its family holds that family alone.
        const auto& table = std::get<MysqlTable>(t);
        return std::vector<GeometryFamily>{
            data::mysql::type_dimension(table.geometry_type).value_or(GeometryFamily::Polygons)};
    };
    db.open = [](const engine::LiveTable& t, GeometryFamily, const std::optional<std::string>&)
        -> base::Outcome<std::shared_ptr<data::FeatureProvider>, data::DataError> {
        return std::shared_ptr<data::FeatureProvider>(
            std::make_shared<MyengProvider>(engine::live_table_label(t)));
    };
    return db;
}

// Puts the process's openers back after a test installs its own.
struct MyengOpenersBack {
    map::SourceOpeners saved = map::source_openers();
    ~MyengOpenersBack() { map::set_source_openers(saved); }
};

TEST(MysqlEngine, TheFacadeSortsTargetsAndTablesByKind) {
    const struct {
        const char* address;
        bool live;
    } kinds[] = {{"postgres:host=127.0.0.1 dbname=gis", true},
                 {"mysql://gis@127.0.0.1/gis", true},
                 {"MariaDB://gis@127.0.0.1/gis", true},
                 {"mssql://sa@127.0.0.1/gis", true},
                 {"/tmp/roads.duckdb", false}};
    for (const auto& k : kinds)
        EXPECT_EQ(data::io::is_live_database(connection::parse_address(k.address)), k.live)
            << k.address;

    // SQL Server and MySQL settings that cannot be read fail before any
    // connection.
    const auto sqlserver = data::io::connect_live_database(
        connection::parse_address("mssql://sa@h:70000/sales"), true);
    ASSERT_FALSE(sqlserver);
    EXPECT_EQ(sqlserver.error().kind(), data::DataError::Kind::Message);
    EXPECT_EQ(sqlserver.error().to_text(), "the connection: port '70000'");
    const auto bad_port =
        data::io::connect_live_database(connection::parse_address("mysql://gis@h:65536/gis"), true);
    ASSERT_FALSE(bad_port);
    EXPECT_EQ(bad_port.error().to_text(), "the connection: port '65536'");

    // No session: every question fails alike.
    const data::io::LiveDatabase none;
    const engine::LiveTable table = myeng_table("roads", "linestring");
    EXPECT_EQ(data::io::live_database_tables(none).error().to_text(),
              "the database is not connected");
    EXPECT_EQ(data::io::find_live_table(none, "roads").error().to_text(),
              "the database is not connected");
    EXPECT_EQ(data::io::live_table_families(none, table).error().to_text(),
              "the database is not connected");

    // A MySQL session: a column whose type fixes its family asks the server
    // nothing; a PostGIS record is of another database.
    auto asked = std::make_shared<std::vector<std::string>>();
    data::io::LiveDatabase db;
    db.mysql = myeng_session(asked);
    const auto families = data::io::live_table_families(db, table);
    ASSERT_TRUE(families) << families.error().to_text();
    EXPECT_EQ(*families, std::vector<GeometryFamily>{GeometryFamily::Lines});
    EXPECT_TRUE(asked->empty());
    const engine::LiveTable other = data::postgis::PostgisTable{};
    EXPECT_EQ(data::io::live_table_families(db, other).error().to_text(),
              data::io::kTableOfAnotherDatabase);
    EXPECT_EQ(data::io::open_live_table(db, other, GeometryFamily::Points, std::nullopt)
                  .error()
                  .to_text(),
              data::io::kTableOfAnotherDatabase);
    EXPECT_TRUE(asked->empty());
    // The server's refusal of the listing reaches the caller.
    const auto listed = data::io::live_database_tables(db);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().to_text().find("SELECT command denied"), std::string::npos)
        << listed.error().to_text();
    EXPECT_FALSE(asked->empty());
}

TEST(MysqlEngine, MysqlTablesBecomeLayersWithMysqlOriginsThatSaveAndOpenAgain) {
    MyengOpenersBack back;
    const std::string address = "mariadb://gis@127.0.0.1:7/gis";
    const SourceKind target = connection::parse_address(address);
    tests::TempDir dir;
    {
        engine::Session s(engine::Project::create("P"));
        const auto got = engine::add_live_tables(s, json{{"stream", true}, {"crs", "EPSG:2263"}},
                                                 target, myeng_tables());
        ASSERT_TRUE(got) << got.error();
        std::vector<std::string> names;
        for (const json& id : (*got)["layers"]) {
            const map::Layer* l = s.map().find_layer(id.get<std::uint32_t>());
            ASSERT_TRUE(l && l->source && l->source->mysql);
            names.push_back(l->name);
            EXPECT_FALSE(l->source->postgis);
            EXPECT_EQ(l->source->mysql->database, address);
            EXPECT_EQ(l->source->mysql->crs, "EPSG:2263");
        }
        EXPECT_EQ(names, (std::vector<std::string>{"mixed (points)", "mixed (polygons)", "two:geom",
                                                   "two:centroid"}));
        const map::Layer* polygons = s.map().find_layer((*got)["layers"][1].get<std::uint32_t>());
        EXPECT_EQ(polygons->source->mysql->family, GeometryFamily::Polygons);
        EXPECT_EQ(polygons->source->mysql->table, "mixed");
        ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("p.ovra")}}));
    }
    const json doc = json::parse(tests::TempDir::read(dir.at("p.ovra")));
    // The layer added last is the first of the saved list.
    const json& saved = doc["maps"][0]["layers"][0]["source"];
    EXPECT_EQ(saved["mysql"], json({{"database", address},
                                    {"table", "two:centroid"},
                                    {"family", "Points"},
                                    {"crs", "EPSG:2263"}}))
        << saved.dump();
    EXPECT_FALSE(saved.contains("postgis"));

    // Opened again: each layer asks the MySQL opener with its origin; a
    // password wanted leaves it waiting.
    auto seen = std::make_shared<std::vector<map::MysqlOrigin>>();
    map::SourceOpeners mine = map::source_openers();
    mine.mysql = [seen](const map::MysqlOrigin& o) {
        seen->push_back(o);
        map::SourceOpenOutcome out;
        out.error = "Access denied for user 'gis'";
        out.needs_password = true;
        return out;
    };
    mine.postgis = [](const map::PostgisOrigin&) {
        ADD_FAILURE() << "a MySQL layer went to the PostGIS opener";
        return map::SourceOpenOutcome{};
    };
    map::set_source_openers(mine);
    engine::Session s(engine::Project::create("P"));
    ASSERT_TRUE(s.run("project.open", json{{"path", dir.at("p.ovra")}}));
    ASSERT_EQ(seen->size(), 4u);
    std::set<std::string> asked;
    for (const map::MysqlOrigin& o : *seen)
        asked.insert(o.table + "/" + data::geometry_family_name(*o.family));
    EXPECT_EQ(asked, (std::set<std::string>{"mixed/points", "mixed/polygons", "two:geom/polygons",
                                            "two:centroid/points"}));
    for (const map::Layer& l : s.map().layers) {
        ASSERT_TRUE(l.source);
        EXPECT_TRUE(l.source->needs_password) << l.name;
    }

    // Another MySQL database, or a PostgreSQL one, leaves them waiting; the
    // same connection opens them again.
    EXPECT_EQ(engine::reopen_layers_wanting_password(
                  s, connection::parse_address("mariadb://gis@127.0.0.1:7/other")),
              0u);
    EXPECT_EQ(engine::reopen_layers_wanting_password(
                  s, connection::parse_address("postgres://gis@127.0.0.1:7/gis")),
              0u);
    EXPECT_EQ(seen->size(), 4u);
    mine.mysql = [seen](const map::MysqlOrigin& o) {
        seen->push_back(o);
        map::SourceOpenOutcome out;
        out.provider = std::make_shared<MyengProvider>(o.table);
        return out;
    };
    map::set_source_openers(mine);
    EXPECT_EQ(engine::reopen_layers_wanting_password(s, target), 4u);
    EXPECT_EQ(seen->size(), 8u);
    for (const map::Layer& l : s.map().layers) {
        EXPECT_FALSE(l.source->needs_password) << l.name;
        EXPECT_TRUE(l.source->handle) << l.name;
    }
}

// The MySQL opener of saved layers: an origin whose address is no MySQL
// address, or whose settings cannot be read, fails before any connection and
// wants no password; a refused connection names its failure.
TEST(MysqlEngine, TheMysqlOpenerRefusesWhatItCannotConnectTo) {
    const struct {
        std::string database;
        std::string error;
        bool begins = false;
    } cases[] = {
        {"postgres://gis@127.0.0.1:7/gis",
         "postgres://gis@127.0.0.1:7/gis: not a MySQL connection"},
        {"mysql://gis@127.0.0.1:65536/gis", "the connection: port '65536'"},
        {"mysql://gis@127.0.0.1/gis?ssl-mode=allow", "the connection: ssl-mode 'allow'"},
        // Nothing listens on port 7 of the loopback address.
        {"mysql://gis@127.0.0.1:7/gis?ssl-mode=disabled", "", true},
    };
    for (const auto& c : cases) {
        map::MysqlOrigin origin;
        origin.database = c.database;
        origin.table = "parcels";
        const map::SourceOpenOutcome out = engine::open_mysql_layer(origin);
        EXPECT_FALSE(out.provider) << c.database;
        EXPECT_FALSE(out.needs_password) << c.database;
        if (c.begins)
            EXPECT_FALSE(out.error.empty()) << c.database;
        else
            EXPECT_EQ(out.error, c.error) << c.database;
    }
}

}  // namespace mysql_engine_test
