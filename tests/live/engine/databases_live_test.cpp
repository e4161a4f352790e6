// The database commands against the live tests' PostGIS server: the tables
// listed are those GDAL's ogrinfo lists, a large table is added as a streamed
// layer with ogrinfo's count and extent, mixed tables split by family, many
// tables stop at 64, a dropped connection is made again, a saved layer opens
// again only with the session's password, and each kind of failure has its
// own message and leaves the project as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/program_runner.hpp"
#include "data/db/session_passwords.hpp"
#include "data/provider.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"
#include "live/pg_fixture.hpp"
#include "temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace orvella;

// ogrinfo's summary of `what` ("" lists the layers) read with PGPASSWORD in
// its environment alone.
std::string dblive_ogrinfo(const std::string& db, const std::string& what) {
    const live::PgFixture& f = live::pg_fixture();
    std::vector<std::string> args = {
        "-ro", "-so",
        "PG:host=127.0.0.1 port=" + std::to_string(f.port) + " dbname=" + db + " user=" + f.user};
    if (!what.empty()) args.push_back(what);
    const tests::ProgramRan ran = tests::run_command_line(
        data::ProgramCommand{"/usr/bin/ogrinfo", args, {{"PGPASSWORD", f.password}}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    return ran.out;
}

// The lines of a text.
std::vector<std::string> dblive_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The tables ogrinfo lists ("1: roads (Line String)") as labels: a layer of
// several geometry fields ("12: two (Polygon, Point)") gives one label per
// field, "two:geom" for its "Geometry (geom): Polygon".
std::set<std::string> dblive_ogr_tables(const std::string& db) {
    std::set<std::string> names;
    const std::regex layer(R"(^\d+: (.+?)(?: \(([^()]*)\))?$)");
    const std::regex field(R"(^Geometry \((.+)\): .*$)");
    for (const std::string& line : dblive_lines(dblive_ogrinfo(db, ""))) {
        std::smatch m;
        if (!std::regex_match(line, m, layer)) continue;
        const std::string name = m[1];
        if (std::string(m[2]).find(',') == std::string::npos) {
            names.insert(name);
            continue;
        }
        for (const std::string& detail : dblive_lines(dblive_ogrinfo(db, name))) {
            std::smatch f;
            if (std::regex_match(detail, f, field)) names.insert(name + ":" + std::string(f[1]));
        }
    }
    return names;
}

json dblive_params(const std::string& database, json more = json::object()) {
    more["database"] = database;
    more["password"] = live::pg_fixture().password;
    return more;
}

TEST(DatabasesLive, ListsTheTablesOgrinfoLists) {
    engine::Session s(engine::Project::create("P"));
    const auto got = s.run("info.databaseTables", dblive_params(live::pg_url("gis")));
    ASSERT_TRUE(got) << got.error();
    std::set<std::string> labels;
    for (const json& name : (*got)["layers"]) labels.insert(name.get<std::string>());
    EXPECT_EQ((*got)["count"], labels.size());
    EXPECT_EQ(labels, dblive_ogr_tables("gis"));
    for (const char* expected : {"roads", "other.sites", "two:geom", "two:centroid", "parcels"})
        EXPECT_TRUE(labels.contains(expected)) << expected;

    // A database of 70 tables lists every one.
    const auto many = s.run("info.databaseTables", dblive_params(live::pg_url("many")));
    ASSERT_TRUE(many) << many.error();
    EXPECT_EQ((*many)["count"], 70);
}

TEST(DatabasesLive, AddsALargeTableStreamedWithOgrinfosCountAndExtent) {
    const std::string summary = dblive_ogrinfo("gis", "parcels");
    std::smatch count, extent;
    ASSERT_TRUE(std::regex_search(summary, count, std::regex(R"(Feature Count: (\d+))")))
        << summary;
    ASSERT_TRUE(std::regex_search(
        summary, extent,
        std::regex(R"(Extent: \(([-0-9.]+), ([-0-9.]+)\) - \(([-0-9.]+), ([-0-9.]+)\))")))
        << summary;
    const std::uint64_t n = std::stoull(count[1]);

    engine::Session s(engine::Project::create("P"));
    const auto got =
        s.run("layer.addDatabase", dblive_params(live::pg_url("gis"), {{"layer", "parcels"}}));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json({{"features", n}, {"layer", 1}, {"layers", {1}}, {"streamed", true}}));
    const map::Layer* layer = s.map().find_layer(1);
    ASSERT_TRUE(layer && layer->source && layer->source->postgis && layer->source->handle);
    EXPECT_EQ(layer->name, "parcels");
    EXPECT_EQ(layer->source->postgis->table, "parcels");
    EXPECT_EQ(layer->source->postgis->database, live::pg_url("gis"));
    EXPECT_EQ(layer->source->postgis->family, data::GeometryFamily::Polygons);
    const geom::Extent e = layer->data_extent();
    const double slack = 1e-6;
    EXPECT_LE(e.min_x, std::stod(extent[1]) + slack);
    EXPECT_LE(e.min_y, std::stod(extent[2]) + slack);
    EXPECT_GE(e.max_x, std::stod(extent[3]) - slack);
    EXPECT_GE(e.max_y, std::stod(extent[4]) - slack);
    // ...and not much more: the planner's estimate is a little wider at most.
    EXPECT_GE(e.min_x, std::stod(extent[1]) - 0.01);
    EXPECT_GE(e.min_y, std::stod(extent[2]) - 0.01);
    EXPECT_LE(e.max_x, std::stod(extent[3]) + 0.01);
    EXPECT_LE(e.max_y, std::stod(extent[4]) + 0.01);
}

TEST(DatabasesLive, AMixedTableGivesALayerPerFamily) {
    engine::Session s(engine::Project::create("P"));
    const auto got =
        s.run("layer.addDatabase",
              dblive_params("postgres:" + live::pg_settings("gis"),
                            {{"layer", "mixed"}, {"name", "ignored"}, {"stream", true}}));
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> names;
    for (const json& id : (*got)["layers"])
        names.push_back(s.map().find_layer(id.get<std::uint32_t>())->name);
    EXPECT_EQ(names, (std::vector<std::string>{"mixed (points)", "mixed (polygons)"}));
    EXPECT_EQ((*got)["features"], 10);
    EXPECT_EQ((*got)["streamed"], true);
    // Key=value settings are written back with their prefix.
    const map::Layer* first = s.map().find_layer((*got)["layer"].get<std::uint32_t>());
    EXPECT_EQ(first->source->postgis->database, "postgres:" + live::pg_settings("gis"));
}

TEST(DatabasesLive, SeventyTablesAddTheFirstSixtyFour) {
    engine::Session s(engine::Project::create("P"));
    const auto got = s.run("layer.addDatabase", dblive_params(live::pg_url("many")));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["layers"].size(), 64u);
    EXPECT_EQ((*got)["tables"], 70);
    EXPECT_EQ((*got)["skippedCount"], 6);
    EXPECT_EQ((*got)["skipped"], json({"t65", "t66", "t67", "t68", "t69", "t70"}));
    EXPECT_EQ(s.map().layers.size(), 64u);
}

TEST(DatabasesLive, ADroppedConnectionIsMadeAgainForTheNextView) {
    // A connection of its own, told by its application name, so that ending
    // it leaves the other tests' connections alone.
    engine::Session s(engine::Project::create("P"));
    const auto got = s.run("layer.addDatabase",
                           dblive_params(live::pg_url("gis") + "?application_name=dblive-dropped",
                                         {{"layer", "roads"}, {"stream", true}}));
    ASSERT_TRUE(got) << got.error();
    const map::Layer* layer = s.map().find_layer((*got)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer && layer->source && layer->source->handle);
    const auto& provider = *layer->source->handle;
    data::FeatureQuery q;
    q.extent = geom::Extent{10, 40, 12, 42};
    q.limit = 1000;
    auto first = provider.query(q);
    ASSERT_TRUE(std::holds_alternative<data::FeatureQueryResult>(first));
    const std::size_t seen = std::get<data::FeatureQueryResult>(first).features.size();
    EXPECT_GT(seen, 0u);

    const std::string ended = live::psql_super(
        "gis",
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = "
        "'dblive-dropped'");
    EXPECT_NE(ended, "0");
    auto second = provider.query(q);
    ASSERT_TRUE(std::holds_alternative<data::FeatureQueryResult>(second))
        << std::get<data::DataError>(second).to_text();
    EXPECT_EQ(std::get<data::FeatureQueryResult>(second).features.size(), seen);
    // One connection made again, not one per attempt.
    EXPECT_EQ(live::psql_super("gis",
                               "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                               "'dblive-dropped'"),
              "1");
}

TEST(DatabasesLive, ASavedLayerOpensAgainOnlyWithTheSessionsPassword) {
    // An address no other test signs in with, so no password is remembered for it.
    const std::string address = live::pg_url("gis") + "?application_name=reopen";
    map::PostgisOrigin origin;
    origin.database = address;
    origin.table = "other.sites";
    origin.family = data::GeometryFamily::Points;

    const map::SourceOpenOutcome missing = engine::open_postgis_layer(origin);
    EXPECT_FALSE(missing.provider);
    EXPECT_TRUE(missing.needs_password);
    EXPECT_NE(missing.error.find("giving its password"), std::string::npos) << missing.error;

    data::db::SessionPasswords::remember(address, live::pg_fixture().password);
    const map::SourceOpenOutcome opened = engine::open_postgis_layer(origin);
    ASSERT_TRUE(opened.provider) << opened.error;
    EXPECT_FALSE(opened.needs_password);
    EXPECT_EQ(opened.provider->info().feature_count, 20u);

    // A table gone from the database is told as such, without asking for a password.
    origin.table = "gone";
    const map::SourceOpenOutcome gone = engine::open_postgis_layer(origin);
    EXPECT_FALSE(gone.provider);
    EXPECT_FALSE(gone.needs_password);
    EXPECT_EQ(gone.error, "no table 'gone' with a geometry column");
}

// A project saved with a PostGIS layer and opened again: without the
// password the layer says it needs one; a password given to a command opens it.
TEST(DatabasesLive, AReopenedProjectsLayerWaitsForItsPassword) {
    const std::string address = live::pg_url("gis") + "?application_name=saved";
    tests::TempDir dir;
    {
        // Signed in with a password that goes with this project only.
        data::db::SessionPasswords::set_or_clear(address, "dblive-saved",
                                                 std::string(live::pg_fixture().password));
        engine::Session s(engine::Project::create("P"));
        const auto got =
            s.run("layer.addDatabase",
                  json{{"database", address}, {"layer", "other.sites"}, {"stream", true}});
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("p.ovra")}}));
        data::db::SessionPasswords::forget_tagged("dblive-saved");
    }
    engine::Session s(engine::Project::create("P"));
    ASSERT_TRUE(s.run("project.open", json{{"path", dir.at("p.ovra")}}));
    ASSERT_EQ(s.map().layers.size(), 1u);
    const map::Layer& layer = s.map().layers[0];
    ASSERT_TRUE(layer.source && layer.source->postgis);
    EXPECT_FALSE(layer.source->handle);
    EXPECT_TRUE(layer.source->needs_password);
    ASSERT_TRUE(layer.source->last_error);
    EXPECT_NE(layer.source->last_error->find("giving its password"), std::string::npos)
        << *layer.source->last_error;

    // Listing the database with its password opens the waiting layer.
    const auto listed =
        s.run("info.databaseTables",
              json{{"database", address}, {"password", live::pg_fixture().password}});
    ASSERT_TRUE(listed) << listed.error();
    const map::Layer& again = s.map().layers[0];
    ASSERT_TRUE(again.source);
    EXPECT_TRUE(again.source->handle);
    EXPECT_FALSE(again.source->needs_password);
    EXPECT_FALSE(again.source->last_error);
}

TEST(DatabasesLive, FailuresHaveTheirOwnMessagesAndAddNothing) {
    const live::PgFixture& f = live::pg_fixture();
    const std::string url = live::pg_url("gis");
    struct Case {
        const char* what;
        json params;
        std::string error;  // the whole message, or with `starts` its beginning
        bool starts = false;
    };
    const std::vector<Case> cases = {
        {"dbname=plain", dblive_params("postgres:" + live::pg_settings("plain")),
         "plain: the database has no PostGIS (CREATE EXTENSION postgis adds it)"},
        {"a mode of the wrong case", dblive_params(url + "?sslmode=Require"),
         "gis: the connection: sslmode 'Require'"},
        {"no such table", dblive_params(url, {{"layer", "nope"}}),
         "gis: no table 'nope' with a geometry column"},
        {"a coordinate system that is no code",
         dblive_params(url, {{"layer", "nosrid"}, {"crs", "+proj=tmerc +lon_0=15"}}),
         "'+proj=tmerc +lon_0=15': give the coordinate system as EPSG:<code>"},
        {"an empty table", dblive_params(url, {{"layer", "empty_lines"}}),
         "gis: the table is empty"},
        {"another authority",
         dblive_params(url + "?sslmode=verify-full&sslrootcert=" + f.other_ca,
                       {{"layer", "roads"}}),
         "gis: connection to server at \"127.0.0.1\", port " + std::to_string(f.port) +
             " failed: SSL error: certificate verify failed"},
    };
    for (const Case& c : cases) {
        engine::Session s(engine::Project::create("P"));
        const auto got = s.run("layer.addDatabase", c.params);
        ASSERT_FALSE(got) << c.what;
        if (c.starts)
            EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << c.what << ": " << got.error();
        else
            EXPECT_EQ(got.error(), c.error) << c.what;
        EXPECT_TRUE(s.map().layers.empty()) << c.what;
    }

    // The made authority verifies the server.
    engine::Session s(engine::Project::create("P"));
    const auto verified = s.run(
        "layer.addDatabase",
        dblive_params(url + "?sslmode=verify-full&sslrootcert=" + f.ca, {{"layer", "roads"}}));
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ((*verified)["features"], 100);
}

TEST(DatabasesLive, AWrongPasswordIsTheServersMessageWithThePasswordMasked) {
    const std::string wrong = "Wrong-pw-4417";
    // The password in the address itself: any echo of it is masked.
    const live::PgFixture& f = live::pg_fixture();
    const std::string address = "postgres://gis:" + wrong + "@127.0.0.1:" + std::to_string(f.port) +
                                "/gis?application_name=wrongpw";
    engine::Session s(engine::Project::create("P"));
    for (const char* id : {"info.databaseTables", "layer.addDatabase"}) {
        const auto got = s.run(id, json{{"database", address}});
        ASSERT_FALSE(got) << id;
        EXPECT_NE(got.error().find("password authentication failed for user \"gis\""),
                  std::string::npos)
            << got.error();
        EXPECT_EQ(got.error().rfind("gis: ", 0), 0u) << got.error();
        EXPECT_EQ(got.error().find(wrong), std::string::npos) << got.error();
        for (const auto& entry : s.log.entries)
            EXPECT_EQ(entry.text.find(wrong), std::string::npos) << entry.text;
    }
    EXPECT_TRUE(s.map().layers.empty());
}

}  // namespace
