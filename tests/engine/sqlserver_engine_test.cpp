// SQL Server tables in the engine against the loopback fake TDS server: the
// live-table facade reads mssql:// targets, a table becomes a streamed layer
// with a SQL Server origin that saves without its password and opens again
// through the SQL Server opener with the session's password only (never
// SQLCMDPASSWORD), and a layer waiting for its password opens once the
// database is given one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/db/address.hpp"
#include "data/db/session_passwords.hpp"
#include "data/io/live_tables.hpp"
#include "data/provider.hpp"
#include "data/sqlserver/catalog.hpp"
#include "engine/databases.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"
#include "map/source.hpp"
#include "scoped_env.hpp"
#include "tds_fake.hpp"
#include "temp_dir.hpp"

namespace sqlserver_engine_test {

using nlohmann::json;
using namespace orvella;
using data::GeometryFamily;
using data::db::SessionPasswords;
namespace connection = data::db::connection;
namespace mss = orvella::data::sqlserver;

// The script accepts this password and the tests search the saved project and the log for it, so
// it must be a text that can't turn up there by chance.
const char* const kMsengPassword = "Eng#Secret-77";

// A unit square at (x, y) as well-known binary hex.
std::string mseng_square_hex(double x, double y) {
    // The first byte, 1, declares little-endian numbers. The shifts below write the low byte first
    // whatever the host's byte order, so the two always agree.
    std::string bytes(1, '\x01');
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The header is type 3 (polygon), one ring, five points. With the ring's ten doubles the value
    // is 1 + 12 + 80 = 93 bytes, or 186 hex digits.
    put32(3);
    put32(1);
    put32(5);
    // The fifth point repeats the first because a polygon ring in this format has to be closed.
    const double ring[5][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x, y}};
    for (const auto& p : ring) {
        for (const double d : p) {
            // Copying the double's bits into an integer lets the shifts pick out bytes without
            // breaking the aliasing rules.
            std::uint64_t u = 0;
            std::memcpy(&u, &d, sizeof u);
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        }
    }
    std::string hex;
    for (const char c : bytes) {
        static const char* digits = "0123456789abcdef";
        // The cast matters where char is signed: a byte such as 0xF0 would otherwise shift to a
        // negative index into the digits.
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return hex;
}

json mseng_col(const char* name, const char* type) {
    return {{"name", name}, {"type", type}};
}

// One table, dbo.lots (geometry, SRID 3857, key lot_id), holding points and
// polygons; its feature reads give two polygons.
json mseng_script() {
    // The record is filled with the same values as the catalog row below, so that query texts
    // built from it here equal those the engine builds for the listed table.
    mss::SqlServerTable t;
    t.schema = "dbo";
    t.table = "lots";
    t.column = "geom";
    t.type = "geometry";
    t.in_default_schema = true;
    const std::string q = t.qualified_name();
    json statements = json::array();
    statements.push_back({{"sql", mss::catalog_query()},
                          {"columns",
                           {mseng_col("s", "nvarchar(128)"), mseng_col("t", "nvarchar(128)"),
                            mseng_col("c", "nvarchar(128)"), mseng_col("y", "nvarchar(128)"),
                            mseng_col("d", "int")}},
                          {"rows", {{"dbo", "lots", "geom", "geometry", 1}}}});
    // Dimension 0 stands for points and 2 for polygons. With no row for 1, the table offers no
    // line family, and the tests expect exactly two families.
    statements.push_back({{"sql", mss::dimension_query(t)},
                          {"columns", {mseng_col("d", "int")}},
                          {"rows", {{0}, {2}}}});
    // This statement is spelled out in full, so a change to the SRID query in the engine has to be
    // repeated here. The 3857 it returns is what the facade reports as EPSG:3857.
    statements.push_back(
        {{"sql", "SELECT TOP (1) [geom].STSrid FROM " + q + " WHERE [geom] IS NOT NULL"},
         {"columns", {mseng_col("srid", "int")}},
         {"rows", {{3857}}}});
    // The rows need json::array: a braced list of pairs that each start with a string would become
    // a JSON object, with lot_id as a key, and not a list of rows.
    statements.push_back(
        {{"sql_prefix", "SELECT COLUMN_NAME, LOWER(DATA_TYPE) FROM "},
         {"columns", {mseng_col("n", "nvarchar(128)"), mseng_col("t", "nvarchar(128)")}},
         {"rows", json::array({json::array({"lot_id", "bigint"}), json::array({"geom", "geometry"}),
                               json::array({"owner", "nvarchar"})})}});
    statements.push_back({{"sql_prefix", "SELECT k.COLUMN_NAME FROM "},
                          {"columns", {mseng_col("n", "nvarchar(128)")}},
                          {"rows", {{"lot_id"}}}});
    // An empty result means that no spatial index is found; the column is still described.
    statements.push_back({{"sql_prefix", "SELECT TOP (1) 1 FROM sys.spatial_indexes "},
                          {"columns", {mseng_col("x", "int")}},
                          {"rows", json::array()}});
    // This total and the COUNT_BIG below both say 2, matching the two feature rows, so the
    // expected feature count holds whichever of them is asked.
    statements.push_back({{"sql_prefix", "SELECT SUM(p.rows) FROM sys.partitions "},
                          {"columns", {mseng_col("n", "bigint")}},
                          {"rows", {{2}}}});
    statements.push_back({{"sql_prefix", "SELECT COUNT_BIG(*) FROM " + q + " WHERE "},
                          {"columns", {mseng_col("n", "bigint")}},
                          {"rows", {{2}}}});
    // This short prefix also begins the SRID and spatial index statements above. Keep it after
    // them, since a lookup that takes the first match would answer those with feature rows. Each
    // row carries its key twice, as c0 and c2, around the geometry.
    statements.push_back({{"sql_prefix", "SELECT TOP ("},
                          {"columns",
                           {mseng_col("c0", "bigint"), mseng_col("c1", "varbinary(max)"),
                            mseng_col("c2", "bigint"), mseng_col("c3", "nvarchar(max)")}},
                          {"rows",
                           {{7, {{"hex", mseng_square_hex(1000, 2000)}}, 7, "ann"},
                            {9, {{"hex", mseng_square_hex(3000, 4000)}}, 9, "bo"}}}});
    return {{"tls", "ca"},
            {"logins", {{{"user", "sa"}, {"password", kMsengPassword}}}},
            {"version", "15.0.2000.5"},
            {"database", "gis"},
            {"statements", statements},
            {"unknown", "error"}};
}

// Puts the process-wide source openers back when a test ends. As a destructor it also runs when a
// failed ASSERT leaves the test early, so later tests don't inherit the replaced openers.
struct MsengOpenersBack {
    map::SourceOpeners saved = map::source_openers();
    ~MsengOpenersBack() { map::set_source_openers(saved); }
};

TEST(SqlServerEngine, TheFacadeReadsSqlServerTargets) {
    // Only the parsed address is needed to tell the kind; host h is never contacted.
    EXPECT_TRUE(data::io::is_live_database(connection::parse_address("mssql://sa@h/gis")));
    tdsfake::TdsFake fake(mseng_script());
    const std::string address = fake.address();
    // The address carries no password, so it has to be remembered under the address's key before
    // the connection is made.
    SessionPasswords::remember(connection::parse_address(address).password_key(), kMsengPassword);
    const auto db = data::io::connect_live_database(connection::parse_address(address), true);
    ASSERT_TRUE(db) << db.error().to_text();
    EXPECT_TRUE(db->sqlserver);
    EXPECT_FALSE(db->postgres || db->mysql);

    const auto tables = data::io::live_database_tables(*db);
    ASSERT_TRUE(tables) << tables.error().to_text();
    ASSERT_EQ(tables->size(), 1u);
    // The label leaves out dbo because the table is in the default schema.
    EXPECT_EQ(data::io::live_table_label((*tables)[0]), "lots");
    // The lookup ignores case: LOTS finds the table listed as lots.
    const auto found = data::io::find_live_table(*db, "LOTS");
    ASSERT_TRUE(found) << found.error().to_text();
    const auto families = data::io::live_table_families(*db, *found);
    ASSERT_TRUE(families) << families.error().to_text();
    EXPECT_EQ(*families,
              (std::vector<GeometryFamily>{GeometryFamily::Points, GeometryFamily::Polygons}));
    // Polygons is the family to open here, because the scripted feature rows hold squares even
    // though the table also reports points.
    const auto opened =
        data::io::open_live_table(*db, *found, GeometryFamily::Polygons, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().to_text();
    const data::SourceInfo& info = (*opened)->info();
    EXPECT_EQ(info.kind, "SQL Server");
    EXPECT_EQ(info.crs, "EPSG:3857");
    EXPECT_EQ(info.feature_count, 2u);

    // A record of another kind is refused before any statement.
    const std::size_t asked = fake.statements().size();
    // An empty PostGIS record is enough, since the kind alone decides. The statement count taken
    // just before must stay the same, which shows that the refusal happens without asking the
    // server.
    const data::io::LiveTable other = data::postgis::PostgisTable{};
    EXPECT_EQ(data::io::live_table_families(*db, other).error().to_text(),
              data::io::kTableOfAnotherDatabase);
    EXPECT_EQ(data::io::open_live_table(*db, other, GeometryFamily::Points, std::nullopt)
                  .error()
                  .to_text(),
              data::io::kTableOfAnotherDatabase);
    EXPECT_EQ(fake.statements().size(), asked);
}

TEST(SqlServerEngine, TablesBecomeLayersThatSaveAndOpenAgainWithTheSessionPasswordOnly) {
    MsengOpenersBack back;
    // This replaces the process-wide openers, so the guard above must already hold the old ones.
    engine::install_source_openers();
    tdsfake::TdsFake fake(mseng_script());
    const std::string address = fake.address();
    const std::string key = connection::parse_address(address).password_key();
    // SQLCMDPASSWORD signs in the commands the user runs now, and nothing
    // else.
    tests::ScopedEnv env("SQLCMDPASSWORD", std::string(kMsengPassword));
    tests::TempDir dir;
    {
        // The inner scope ends this session before the file is read, so the later one knows the
        // layers from the saved project alone.
        engine::Session s(engine::Project::create("P"));
        // No password is passed, so this sign-in rests on SQLCMDPASSWORD. One table with two
        // families gives two streamed layers.
        const auto got = s.run("layer.addDatabase", json{{"database", address}, {"stream", true}});
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ((*got)["layers"].size(), 2u) << got->dump();
        std::vector<std::string> names;
        for (const json& id : (*got)["layers"]) {
            const map::Layer* l = s.map().find_layer(id.get<std::uint32_t>());
            ASSERT_TRUE(l && l->source && l->source->sqlserver);
            EXPECT_FALSE(l->source->postgis || l->source->mysql);
            EXPECT_EQ(l->source->sqlserver->database, address);
            EXPECT_EQ(l->source->sqlserver->table, "lots");
            EXPECT_EQ(l->source->handle->info().kind, "SQL Server");
            names.push_back(l->name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"lots (points)", "lots (polygons)"}));
        ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("p.ovra")}}));
    }
    // A password taken from the environment is used for the command but not kept for the session,
    // which is why the reopening below has none.
    EXPECT_FALSE(SessionPasswords::get(key));
    const std::string text = tests::TempDir::read(dir.at("p.ovra"));
    // The whole file is searched, so a password in any field would be found, not just one in the
    // source.
    EXPECT_EQ(text.find(kMsengPassword), std::string::npos);
    const json doc = json::parse(text);
    std::vector<json> saved;
    for (const json& layer : doc["maps"][0]["layers"])
        saved.push_back(layer["source"]["sqlserver"]);
    ASSERT_EQ(saved.size(), 2u);
    for (const char* family : {"Points", "Polygons"}) {
        // Whole objects are compared, so an extra member in the saved source would fail too. The
        // crs is null as none was given when the layers were added.
        const json want = {
            {"database", address}, {"table", "lots"}, {"family", family}, {"crs", nullptr}};
        EXPECT_NE(std::find(saved.begin(), saved.end(), want), saved.end()) << family;
    }

    // Without a session password, SQLCMDPASSWORD is never read: the login is
    // refused, no statement runs, and the layer waits for a password.
    map::SqlServerOrigin origin;
    // The origin repeats what the project saved for the polygon layer, so calling the opener
    // directly takes the same input as reopening that layer.
    origin.database = address;
    origin.table = "lots";
    origin.family = GeometryFamily::Polygons;
    const std::size_t before = fake.statements().size();
    const map::SourceOpenOutcome refused = engine::open_sqlserver_layer(origin);
    EXPECT_FALSE(refused.provider);
    EXPECT_TRUE(refused.needs_password) << refused.error;
    // The server's own message has to reach the user; find allows for other text around it.
    EXPECT_NE(refused.error.find("Login failed for user 'sa'."), std::string::npos)
        << refused.error;
    EXPECT_EQ(fake.statements().size(), before);

    engine::Session s(engine::Project::create("P"));
    // Opening the project succeeds although neither table can be read: both layers stay in the
    // map, marked as waiting for a password.
    ASSERT_TRUE(s.run("project.open", json{{"path", dir.at("p.ovra")}}));
    ASSERT_EQ(s.map().layers.size(), 2u);
    for (const map::Layer& l : s.map().layers) {
        ASSERT_TRUE(l.source);
        EXPECT_TRUE(l.source->needs_password) << l.name;
    }
    EXPECT_EQ(fake.statements().size(), before);
    // Another address opens nothing; listing this one with its password
    // opens the waiting layers.
    EXPECT_EQ(engine::reopen_layers_wanting_password(
                  s, connection::parse_address("mysql://sa@127.0.0.1:7/gis")),
              0u);
    // Besides listing the tables, this command remembers the password under the address's key and
    // reopens the waiting layers; the checks below see both effects without any further call.
    const auto listed =
        s.run("info.databaseTables", json{{"database", address}, {"password", kMsengPassword}});
    ASSERT_TRUE(listed) << listed.error();
    // Tables are listed, not families, so lots appears once although two layers come from it.
    EXPECT_EQ((*listed)["layers"], json({"lots"}));
    EXPECT_EQ(SessionPasswords::get(key), kMsengPassword);
    for (const map::Layer& l : s.map().layers) {
        EXPECT_FALSE(l.source->needs_password) << l.name;
        EXPECT_TRUE(l.source->handle) << l.name;
    }
    // With the session's password the opener reads the table.
    const map::SourceOpenOutcome out = engine::open_sqlserver_layer(origin);
    ASSERT_TRUE(out.provider) << out.error;
    EXPECT_EQ(out.provider->info().kind, "SQL Server");
    // This session was handed the password as a command parameter, so its log is where a leak
    // would show.
    for (const auto& entry : s.log.entries)
        EXPECT_EQ(entry.text.find(kMsengPassword), std::string::npos) << entry.text;
}

// Both addresses are turned down before any connection, so the test needs no fake server.
TEST(SqlServerEngine, TheOpenerRefusesAnotherKindOfAddress) {
    map::SqlServerOrigin origin;
    origin.database = "mysql://sa@127.0.0.1:7/gis";
    origin.table = "lots";
    const map::SourceOpenOutcome out = engine::open_sqlserver_layer(origin);
    EXPECT_FALSE(out.provider);
    // Asking for a password could not help with an address of the wrong kind, so the layer must
    // not be marked as waiting for one.
    EXPECT_FALSE(out.needs_password);
    EXPECT_EQ(out.error, "mysql://sa@127.0.0.1:7/gis: not a SQL Server connection");
    // Ports end at 65535, so 70000 fails while the address is parsed, and the error names the port
    // instead of the kind of database.
    origin.database = "mssql://sa@127.0.0.1:70000/gis";
    const map::SourceOpenOutcome bad_port = engine::open_sqlserver_layer(origin);
    EXPECT_FALSE(bad_port.provider);
    EXPECT_EQ(bad_port.error, "the connection: port '70000'");
}

}  // namespace sqlserver_engine_test
