// SQL Server tables from a shell, as a new user runs them against the
// loopback fake TDS server that the test starts: the program lists the
// geometry and geography columns with the password of a command or of
// SQLCMDPASSWORD, adds a table as a streamed layer whose features are the
// server's rows, draws it, and saves a project whose reopening never signs
// in from SQLCMDPASSWORD. Failures exit 1, save nothing and never show the
// password; a named instance is found through the SQL Server Browser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/program_runner.hpp"
#include "data/sqlserver/catalog.hpp"
#include "live/cli/user_world.hpp"
#include "tds_fake.hpp"
#include "temp_dir.hpp"

namespace sqlserver_cli_test {

using nlohmann::json;
using namespace orvella;
namespace mss = orvella::data::sqlserver;

// The one password the scripted login accepts. The tests also search for it in the program's
// output and files, so it must not be a text that could turn up there by chance.
const char* const kMssPassword = "Secret#1-cli";

// Builds the id=JSON argument that follows --cmd: "layer.loadAll" with {"layer":"parcels"} gives
// layer.loadAll={"layer":"parcels"}. dump() does the quoting, so values may hold quotes or spaces.
std::string mss_cmd(const std::string& id, const json& params) {
    return id + "=" + params.dump();
}

// The well-known binary of an axis-aligned square ring, as the fake's hex.
std::string mss_square_hex(double x0, double y0, double x1, double y1) {
    std::string bytes;
    // Shifts out the low byte first, whatever the byte order of the host: 5 becomes 05 00 00 00.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put_double = [&](double d) {
        std::uint64_t u = 0;
        // Copies the bits of the double into an integer so that they can be shifted. 10.0 has the
        // bits 4024000000000000 in hex, which go out as 00 00 00 00 00 00 24 40.
        std::memcpy(&u, &d, sizeof u);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    };
    // The byte-order mark of well-known binary: 1 says that the numbers after it are
    // little-endian, which must agree with put32 and put_double.
    bytes.push_back(1);
    put32(3);  // polygon
    put32(1);  // one ring
    // Four corners and the first one again, since a polygon ring must be closed. The whole value
    // is 1 + 3 * 4 + 5 * 16 = 93 bytes, or 186 hex digits.
    put32(5);
    // Runs counter-clockwise from the lower left corner. The exported GeoJSON is compared point by
    // point in this same order.
    const double ring[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (const auto& p : ring) {
        put_double(p[0]);
        put_double(p[1]);
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Goes through unsigned char because a plain char may be signed: a byte such as 0xF0 would
        // then be negative, and its shifted value would index before the start of digits.
        const auto b = static_cast<unsigned char>(c);
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

mss::SqlServerTable mss_table(std::string schema, std::string table, std::string column,
                              std::string type) {
    mss::SqlServerTable t;
    t.schema = std::move(schema);
    t.table = std::move(table);
    t.column = std::move(column);
    t.type = std::move(type);
    // Follows from the schema alone, and must agree with the script's default_schema, dbo.
    t.in_default_schema = t.schema == "dbo";
    return t;
}

// Rows of two texts (a bare list of pairs would make a JSON object).
json mss_pairs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    json rows = json::array();
    for (const auto& [a, b] : pairs) rows.push_back(json::array({a, b}));
    return rows;
}

json mss_text_columns(std::initializer_list<const char*> names) {
    json cols = json::array();
    for (const char* n : names) cols.push_back({{"name", n}, {"type", "nvarchar(128)"}});
    return cols;
}

// The statements a source of `table` sends while it opens, answered with the
// table's columns (name, type), its key, an SRID and a row count.
void mss_source_statements(json& statements, const mss::SqlServerTable& t, const json& columns,
                           std::optional<std::string> key, std::optional<int> srid,
                           std::int64_t rows) {
    // The script answers a statement it doesn't know with an error, so the texts below have to
    // follow the program's own queries. A change to a query there needs the same change here.
    const std::string q = t.qualified_name();
    const std::string g = "[" + t.column + "]";
    // Stays an empty array when no SRID is given, so the answer has its column but no row, as for
    // a table without a shape to ask.
    json srid_rows = json::array();
    // The braces make a row of one cell, [4326], rather than a bare number.
    if (srid) srid_rows.push_back({*srid});
    statements.push_back(
        {{"sql", "SELECT TOP (1) " + g + ".STSrid FROM " + q + " WHERE " + g + " IS NOT NULL"},
         {"columns", {{{"name", "srid"}, {"type", "int"}}}},
         {"rows", srid_rows}});
    // Answers in table order with each column's name and lower-case type. The parameters @P1 and
    // @P2 are the schema and the bare table name, not the bracketed name in q.
    statements.push_back({{"sql",
                           "SELECT COLUMN_NAME, LOWER(DATA_TYPE) FROM INFORMATION_SCHEMA.COLUMNS "
                           "WHERE TABLE_SCHEMA = @P1 AND TABLE_NAME = @P2 ORDER BY "
                           "ORDINAL_POSITION"},
                          {"params", {t.schema, t.table}},
                          {"columns", mss_text_columns({"COLUMN_NAME", "DATA_TYPE"})},
                          {"rows", columns}});
    // No row here means no primary key, which leads to features numbered as they are read.
    json key_rows = json::array();
    if (key) key_rows.push_back({*key});
    statements.push_back(
        {{"sql",
          "SELECT k.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS c JOIN "
          "INFORMATION_SCHEMA.KEY_COLUMN_USAGE k ON k.CONSTRAINT_SCHEMA = c.CONSTRAINT_SCHEMA AND "
          "k.CONSTRAINT_NAME = c.CONSTRAINT_NAME WHERE c.CONSTRAINT_TYPE = 'PRIMARY KEY' AND "
          "c.TABLE_SCHEMA = @P1 AND c.TABLE_NAME = @P2"},
         {"params", {t.schema, t.table}},
         {"columns", mss_text_columns({"COLUMN_NAME"})},
         {"rows", key_rows}});
    // Takes no argument of this helper for its answer: one row comes back, so each table opened
    // through it appears to have a spatial index on its shape column.
    statements.push_back(
        {{"sql",
          "SELECT TOP (1) 1 FROM sys.spatial_indexes si JOIN sys.index_columns ic ON "
          "ic.object_id = si.object_id AND ic.index_id = si.index_id JOIN sys.columns c ON "
          "c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE si.object_id = "
          "OBJECT_ID(@P1) AND c.name = @P2"},
         {"params", {q, t.column}},
         {"columns", {{{"name", "x"}, {"type", "int"}}}},
         {"rows", json::array({json::array({1})})}});
    // The estimate from the partition statistics. Index ids 0 and 1 are the heap and the clustered
    // index, which hold the rows themselves; other indexes would count the same rows again.
    statements.push_back({{"sql",
                           "SELECT SUM(p.rows) FROM sys.partitions p WHERE p.object_id = "
                           "OBJECT_ID(@P1) AND p.index_id IN (0, 1)"},
                          {"params", {q}},
                          {"columns", {{{"name", "n"}, {"type", "bigint"}}}},
                          {"rows", {{rows}}}});
    // Given by its beginning only, because the condition after WHERE depends on the read. Whatever
    // it is, the answer is the full row count.
    statements.push_back({{"sql_prefix", "SELECT COUNT_BIG(*) FROM " + q + " WHERE "},
                          {"columns", {{{"name", "n"}, {"type", "bigint"}}}},
                          {"rows", {{rows}}}});
    // Here the text comes from the program's own function, so it can't drift from the query that
    // is sent. The answer is 2.
    statements.push_back({{"sql", mss::dimension_query(t)},
                          {"columns", {{{"name", "d"}, {"type", "int"}}}},
                          {"rows", {{2}}}});
}

// The fake's database: dbo.parcels (geometry, keyed by id), dbo.roads,
// dbo.sites (geography, no key) and sales.roads with two columns. Feature
// reads of `read_table` are answered with its rows.
json mss_script(const std::string& version = "16.0.1000.6", bool keyless_reads = false) {
    // The order is the order of the expected listing, and tables[0] and tables[2] are picked by
    // position below, so a new entry belongs at the end. sales.roads appears twice because a table
    // gives one entry for each of its shape columns.
    const std::vector<mss::SqlServerTable> tables = {
        mss_table("dbo", "parcels", "geom", "geometry"),
        mss_table("dbo", "roads", "geom", "geometry"),
        mss_table("dbo", "sites", "shape", "geography"),
        mss_table("sales", "roads", "geom", "geometry"),
        mss_table("sales", "roads", "centre", "geometry"),
    };
    json catalog_rows = json::array();
    // The cells must keep the order of the columns in the catalogue answer below; the last one is
    // 1 for a table of the default schema and 0 otherwise.
    for (const auto& t : tables)
        catalog_rows.push_back({t.schema, t.table, t.column, t.type, t.in_default_schema ? 1 : 0});
    json statements = json::array();
    statements.push_back({{"sql", mss::catalog_query()},
                          {"columns",
                           {{{"name", "TABLE_SCHEMA"}, {"type", "nvarchar(128)"}},
                            {{"name", "TABLE_NAME"}, {"type", "nvarchar(128)"}},
                            {{"name", "COLUMN_NAME"}, {"type", "nvarchar(128)"}},
                            {{"name", "DATA_TYPE"}, {"type", "nvarchar(128)"}},
                            {{"name", "d"}, {"type", "int"}}}},
                          {"rows", catalog_rows}});
    // Opening statements are scripted for parcels here and for sites below. The roads tables can
    // be listed, but adding one would meet a statement the script doesn't know. The varbinary
    // photo column is there to be left out of the features.
    mss_source_statements(statements, tables[0],
                          mss_pairs({{"id", "int"},
                                     {"name", "nvarchar"},
                                     {"geom", "geometry"},
                                     {"created", "datetime2"},
                                     {"area", "float"},
                                     {"photo", "varbinary"}}),
                          "id", 4326, 3);
    // Neither a key nor an SRID: the table for the row-number path.
    mss_source_statements(statements, tables[2],
                          mss_pairs({{"label", "nvarchar"}, {"shape", "geography"}}), std::nullopt,
                          std::nullopt, 2);
    // Both kinds of feature read begin with SELECT TOP ( and differ in their columns, so one
    // script can answer just one kind. The flag chooses which; with it set, reads of parcels would
    // get cells of the wrong shape.
    if (!keyless_reads) {
        // id, geometry, id again, name, created (ISO text), area.
        statements.push_back(
            {{"sql_prefix", "SELECT TOP ("},
             {"columns",
              {{{"name", "c0"}, {"type", "bigint"}},
               {{"name", "c1"}, {"type", "varbinary(max)"}},
               {{"name", "c2"}, {"type", "bigint"}},
               {{"name", "c3"}, {"type", "nvarchar(max)"}},
               {{"name", "c4"}, {"type", "nvarchar(max)"}},
               {{"name", "c5"}, {"type", "float"}}}},
             {"rows",
              {{11,
                {{"hex", mss_square_hex(10, 50, 11, 51)}},
                11,
                "North",
                "2024-03-01T10:20:30",
                12.5},
               {12,
                {{"hex", mss_square_hex(11, 50, 12, 51)}},
                12,
                "Middle",
                "2023-12-31T23:59:59.1234567",
                nullptr},
               {40, {{"hex", mss_square_hex(12, 50, 14, 52)}}, 40, nullptr, nullptr, 3.25}}}});
    } else {
        // The row number, the geometry, the label and the total column.
        statements.push_back({{"sql_prefix", "SELECT TOP ("},
                              {"columns",
                               {{{"name", "c0"}, {"type", "bigint"}},
                                {{"name", "c1"}, {"type", "varbinary(max)"}},
                                {{"name", "c2"}, {"type", "nvarchar(max)"}},
                                {{"name", "total"}, {"type", "bigint"}}}},
                              {"rows",
                               {{1, {{"hex", mss_square_hex(-74, 40, -73, 41)}}, "a", 0},
                                {2, {{"hex", mss_square_hex(-73, 40, -72, 41)}}, "b", 0}}}});
    }
    // The login list holds sa alone, so another user or a missing password is refused. An unknown
    // statement is an error, not an empty result, so a changed query shows up as a failed run.
    return {{"tls", "ca"},
            {"logins", {{{"user", "sa"}, {"password", kMssPassword}}}},
            {"version", version},
            {"default_schema", "dbo"},
            {"compatibility_level", 160},
            {"database", "gis"},
            {"statements", statements},
            {"unknown", "error"}};
}

std::size_t mss_count(const std::vector<json>& log, const std::string& event) {
    std::size_t n = 0;
    // The default "" lets entries without an event pass uncounted, where a plain lookup would
    // fail.
    for (const json& e : log)
        if (e.value("event", "") == event) ++n;
    return n;
}

// No file under the world's folder holds `secret`.
void mss_expect_nowhere(const live::UserWorld& world, const std::string& secret) {
    // Walks the whole folder, so saved projects, exports and settings written there are searched
    // alike, whatever their names. A match reports the file's path.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world.dir.dir)) {
        // Folders come up in the walk too, and can't be read as files.
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(tests::TempDir::read(entry.path()).find(secret), std::string::npos)
            << entry.path();
    }
}

// One user's session over four processes that share a working folder: list with a password in the
// command, then add, export, draw and save with one from the environment, reopen without signing
// in, and read again after a command gives the password. Later steps use the project and counts of
// earlier ones, so their order is fixed.
TEST(SqlServerCli, ListAddDrawSaveAndReopenWithoutTheEnvironment) {
    // Must live until the last run, since the saved project points to this server's address.
    tdsfake::TdsFake fake(mss_script());
    const std::string url = fake.address();
    const std::pair<std::string, std::string> env_pw = {"SQLCMDPASSWORD", kMssPassword};
    live::UserWorld world;

    // The password of the command.
    const tests::ProgramRan listed = world.run(
        {"run", "--cmd",
         mss_cmd("info.databaseTables", {{"database", url}, {"password", kMssPassword}})});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const std::vector<json> listing = live::json_answers(listed.out);
    ASSERT_EQ(listing.size(), 1u) << listed.out;
    // Tables of the default schema go by their bare names and others carry their schema.
    // sales.roads has two shape columns, so the column is added after a colon to tell the entries
    // apart.
    EXPECT_EQ(listing[0],
              json({{"count", 5},
                    {"layers",
                     {"parcels", "roads", "sites", "sales.roads:geom", "sales.roads:centre"}}}));

    // SQLCMDPASSWORD signs in a command the user runs now.
    const std::string png_on = world.work("on.png"), png_off = world.work("off.png");
    // The commands run in the order given, in one process: the first picture is taken with the
    // layer shown, the second after it is hidden. No command holds the password; it comes from the
    // environment alone.
    const tests::ProgramRan first = world.run(
        {"run", "--cmd", mss_cmd("info.databaseTables", {{"database", url}}), "--cmd",
         mss_cmd("layer.addDatabase", {{"database", url}, {"layer", "parcels"}, {"stream", true}}),
         "--cmd", mss_cmd("share.exportLayer", {{"layer", "parcels"}, {"path", "parcels.geojson"}}),
         "--cmd", mss_cmd("share.exportMap", {{"path", png_on}}), "--cmd",
         mss_cmd("layer.visibility", {{"layer", "parcels"}, {"visible", false}}), "--cmd",
         mss_cmd("share.exportMap", {{"path", png_off}}), "--save", "p.ovra"},
        {env_pw});
    ASSERT_EQ(first.code, 0) << first.err;
    const std::vector<json> answers = live::json_answers(first.out);
    // At least two answers, since the checks below index just the first two, the listing and the
    // added layer.
    ASSERT_GE(answers.size(), 2u) << first.out;
    // The listing is the same whether the password came from the command or from the environment.
    EXPECT_EQ(answers[0], listing[0]);
    EXPECT_EQ(answers[1],
              json({{"features", 3}, {"layer", 1}, {"layers", {1}}, {"streamed", true}}));
    EXPECT_NE(first.err.find("parcels: 3 features, read in place"), std::string::npos) << first.err;

    // The features are the server's rows: ids from the key, dates as ISO
    // text, nulls kept, the binary column left out.
    const json exported = json::parse(tests::TempDir::read(world.work("parcels.geojson")));
    // Must hold before the features are indexed, as reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(exported["features"].size(), 3u) << exported.dump();
    const json& f0 = exported["features"][0];
    EXPECT_EQ(f0["id"], 11);
    // Compares the whole object, so an extra member fails as well: photo is among the table's
    // columns but must not be here.
    EXPECT_EQ(
        f0["properties"],
        json({{"id", 11}, {"name", "North"}, {"created", "2024-03-01T10:20:30"}, {"area", 12.5}}));
    EXPECT_EQ(f0["geometry"]["type"], "Polygon");
    // The square that mss_square_hex(10, 50, 11, 51) encoded, decoded by the program and written
    // again with its points in the same order.
    EXPECT_EQ(f0["geometry"]["coordinates"],
              json::parse("[[[10,50],[11,50],[11,51],[10,51],[10,50]]]"));
    const json& f1 = exported["features"][1];
    EXPECT_EQ(f1["id"], 12);
    // All seven decimals of the seconds survive, because the value travels as text.
    EXPECT_EQ(f1["properties"]["created"], "2023-12-31T23:59:59.1234567");
    // The member is present with the value null, not dropped from the properties.
    EXPECT_TRUE(f1["properties"]["area"].is_null());
    const json& f2 = exported["features"][2];
    // After 11 and 12 comes 40, so an id made by counting rows would fail here.
    EXPECT_EQ(f2["id"], 40);
    EXPECT_TRUE(f2["properties"]["name"].is_null());
    EXPECT_EQ(f2["properties"]["area"], 3.25);

    // The layer is drawn: hiding it changes the picture.
    const std::string on = tests::TempDir::read(png_on), off = tests::TempDir::read(png_off);
    // Rules out a missing or empty picture, which would also differ from the other one and let the
    // comparison below pass for the wrong reason.
    ASSERT_GT(on.size(), 100u);
    ASSERT_GT(off.size(), 100u);
    EXPECT_NE(on, off);

    const std::string saved = tests::TempDir::read(world.work("p.ovra"));
    ASSERT_FALSE(saved.empty());
    // Shows that the project refers to the database source, so the next run really has a layer to
    // reconnect.
    EXPECT_NE(saved.find("\"sqlserver\""), std::string::npos);
    EXPECT_EQ(first.out.find(kMssPassword), std::string::npos);
    EXPECT_EQ(first.err.find(kMssPassword), std::string::npos);

    // A new process with SQLCMDPASSWORD set: the reopened layer never signs
    // in with it (the login the fake saw is refused, and no statement runs).
    const std::size_t statements_before = fake.statements().size();
    // The same variable is set as in the run that worked, but now the address comes from the
    // project file and not from a command. loadAll asks for the features and so forces the layer
    // to connect.
    const tests::ProgramRan reopened = world.run(
        {"run", "--project", "p.ovra", "--cmd", mss_cmd("layer.loadAll", {{"layer", "parcels"}})},
        {env_pw});
    EXPECT_EQ(reopened.code, 1) << reopened.err;
    // The server's own message comes through, followed by the hint on how to connect again.
    EXPECT_NE(reopened.err.find("Login failed for user 'sa'."), std::string::npos) << reopened.err;
    EXPECT_NE(reopened.err.find("(connect again with Add Data › Database…, giving its password)"),
              std::string::npos)
        << reopened.err;
    // An unchanged count shows that the run stopped at the login, before any query.
    EXPECT_EQ(fake.statements().size(), statements_before);

    // Given the password by a command, the waiting layer reads.
    const tests::ProgramRan given =
        world.run({"run", "--project", "p.ovra", "--cmd",
                   mss_cmd("info.databaseTables", {{"database", url}, {"password", kMssPassword}}),
                   "--cmd", mss_cmd("layer.loadAll", {{"layer", "parcels"}})});
    ASSERT_EQ(given.code, 0) << given.err;
    const std::vector<json> loaded = live::json_answers(given.out);
    ASSERT_EQ(loaded.size(), 2u) << given.out;
    // The second answer is that of loadAll. The listing before it gave the password for the same
    // address, and the layer from the project then reads with it in the same process.
    EXPECT_EQ(loaded[1]["features"], 3);
    EXPECT_GT(fake.statements().size(), statements_before);
    // Searched after the last run, so it covers the files of all four, the saved project among
    // them.
    mss_expect_nowhere(world, kMssPassword);
}

TEST(SqlServerCli, AKeylessTableGetsRowNumbersAndItsNote) {
    // The flag selects the answers with a row number in front, which fit the sites table.
    tdsfake::TdsFake fake(mss_script("16.0.1000.6", true));
    live::UserWorld world;
    const tests::ProgramRan ran = world.run(
        {"run", "--cmd",
         mss_cmd("layer.addDatabase", {{"database", fake.address()},
                                       {"layer", "sites"},
                                       {"password", kMssPassword},
                                       {"stream", true}}),
         "--cmd", mss_cmd("share.exportLayer", {{"layer", "sites"}, {"path", "sites.geojson"}})});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("sites: no single-column integer key: features are numbered as read, "
                           "so their ids can change from one read to the next"),
              std::string::npos)
        << ran.err;
    const json exported = json::parse(tests::TempDir::read(world.work("sites.geojson")));
    ASSERT_EQ(exported["features"].size(), 2u);
    // The ids are the row numbers 1 and 2 in the first column of the scripted answer, as there is
    // no key to take them from.
    EXPECT_EQ(exported["features"][0]["id"], 1);
    EXPECT_EQ(exported["features"][1]["id"], 2);
    // The answer also carries the row number and a total column; neither may show up as a
    // property.
    EXPECT_EQ(exported["features"][1]["properties"], json({{"label", "b"}}));
    // Every read numbered its rows on the server.
    bool numbered = false;
    // rfind with position 0 matches only at the very start, so it tests for a prefix. The
    // bracketed alias marks a read whose rows the server numbers, and one such statement sets the
    // flag.
    for (const std::string& sql : fake.statements())
        if (sql.rfind("SELECT TOP (", 0) == 0 && sql.find("[orvella rn]") != std::string::npos)
            numbered = true;
    EXPECT_TRUE(numbered);
}

TEST(SqlServerCli, FailuresExitOneAndSaveNothing) {
    // Three servers for the cases: one that works, one whose version lies below 11, the major
    // version of SQL Server 2012, and one scripted to be silent.
    tdsfake::TdsFake fake(mss_script());
    tdsfake::TdsFake old(mss_script("10.50.1600.1"));
    json silent_script = mss_script();
    // The case that uses this server sets connect-timeout=3, so the run waits about three seconds
    // and not for a longer default.
    silent_script["silent"] = true;
    tdsfake::TdsFake silent(silent_script);
    // A user named like the password: the server's own message holds it.
    const std::string named = "Wr0ng-Pw-5521";
    // Each error is a part of the expected output, not all of it. In the login case the name is
    // both user and password, so the masking of the password also hides the user in the server's
    // message. Port 70000 is above 65535, the highest there is, and is refused as a setting.
    const struct {
        std::string cmd;
        std::string error;
    } cases[] = {
        {mss_cmd("layer.addDatabase",
                 {{"database", old.address()}, {"layer", "parcels"}, {"password", kMssPassword}}),
         "layer.addDatabase: unsupported file type: SQL Server tables are read from SQL Server "
         "2012 and later"},
        {mss_cmd("info.databaseTables", {{"database", fake.address(named)}, {"password", named}}),
         "info.databaseTables: gis: Login failed for user '********'."},
        {mss_cmd("layer.addDatabase",
                 {{"database", "mssql://sa@srv.invalid:70000/gis"}, {"password", kMssPassword}}),
         "layer.addDatabase: gis: the connection: port '70000'"},
        {mss_cmd("layer.addDatabase", {{"database", fake.address("sa", "gis", "encrypt=on")},
                                       {"password", kMssPassword}}),
         "layer.addDatabase: gis: the connection: encrypt 'on'"},
        {mss_cmd("layer.addDatabase",
                 {{"database", silent.address("sa", "gis", "connect-timeout=3")},
                  {"password", kMssPassword}}),
         "couldn't connect within 3 s"},
    };
    for (const auto& c : cases) {
        // A new world for each case, so that a project or file left by one can't affect the checks
        // of the next.
        live::UserWorld world;
        const tests::ProgramRan ran = world.run({"run", "--cmd", c.cmd, "--save", "p.ovra"});
        EXPECT_EQ(ran.code, 1) << c.cmd << "\n" << ran.err;
        EXPECT_NE(ran.err.find(c.error), std::string::npos) << c.cmd << "\n" << ran.err;
        // The run was asked to save, but a failed command must leave no project behind.
        EXPECT_FALSE(std::filesystem::exists(world.work("p.ovra"))) << c.cmd;
        // Both secrets are looked for in each case, whichever of them it used, in the messages
        // here and in the files below.
        EXPECT_EQ(ran.err.find(named), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find(kMssPassword), std::string::npos) << ran.err;
        mss_expect_nowhere(world, named);
        mss_expect_nowhere(world, kMssPassword);
    }
    // The old server was asked for its catalogue, never for the table's rows.
    for (const std::string& sql : old.statements())
        EXPECT_EQ(sql.find("STSrid"), std::string::npos) << sql;
    // The refused login reached the fake; the settings refused before
    // connecting did not.
    EXPECT_EQ(mss_count(fake.log(), "login"), 1u);
}

TEST(SqlServerCli, ANamedInstanceIsFoundThroughTheBrowser) {
    tdsfake::FakeOptions options;
    options.script = mss_script();
    // The name must be the one in the address below and in the log check at the end.
    options.script["browser"] = {{"SQLEXPRESS", true}};
    // The Browser's port is fixed at 1434, so the fake takes a loopback address picked for this
    // test rather than a shared one.
    options.host = tdsfake::random_loopback();
    options.browser = true;
    tdsfake::TdsFake fake(options);
    // An empty optional differs from 1434 as well, so the test is skipped both when no Browser
    // port was bound and when it is another one.
    if (fake.browser_port() != std::optional<std::uint16_t>(1434))
        GTEST_SKIP() << "UDP port 1434 of " << fake.host()
                     << " cannot be bound here, and the program asks the Browser only there";
    // The address names an instance and no port, so the program has to learn the port from the
    // Browser before it can connect. The ca option names the fake's certificate file.
    const std::string url =
        "mssql://sa@" + fake.host() + "/gis?instance=SQLEXPRESS&ca=" + fake.ca_file();
    live::UserWorld world;
    const tests::ProgramRan ran = world.run(
        {"run", "--cmd",
         mss_cmd("info.databaseTables", {{"database", url}, {"password", kMssPassword}})});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::vector<json> answers = live::json_answers(ran.out);
    ASSERT_EQ(answers.size(), 1u) << ran.out;
    // The same five entries as for a direct connection, which shows that the port led to the
    // scripted server.
    EXPECT_EQ(answers[0]["count"], 5);
    bool asked = false;
    // The log must hold a Browser request for this very instance. The defaults let entries of
    // other kinds, which may lack these members, pass by.
    for (const json& e : fake.log())
        if (e.value("event", "") == "browser" && e.value("instance", "") == "SQLEXPRESS")
            asked = true;
    EXPECT_TRUE(asked);
}

}  // namespace sqlserver_cli_test
