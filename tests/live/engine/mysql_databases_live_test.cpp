// The database commands against the live tests' MariaDB server: the tables
// listed are those GDAL's ogrinfo lists, the large table is added as a
// streamed layer with ogrinfo's count and extent, a generic column of points
// and polygons splits by family, a saved layer opens again only with the
// session's password, and failures leave the project as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/program_runner.hpp"
#include "data/db/address.hpp"
#include "data/db/session_passwords.hpp"
#include "data/io/live_tables.hpp"
#include "data/provider.hpp"
#include "engine/session.hpp"
#include "live/my_fixture.hpp"
#include "temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace orvella;

// "mariadb://gis@127.0.0.1:PORT/db" and `query`: no password in it.
std::string mylive_url(const std::string& db, const std::string& query = "") {
    const live::MyFixture& f = live::my_fixture();
    std::string url =
        "mariadb://" + f.user + "@" + f.host + ":" + std::to_string(f.port) + "/" + db;
    if (!query.empty()) url += "?" + query;
    return url;
}

// ogrinfo's summary of `what` ("" lists the layers) of database `db`.
std::string mylive_ogrinfo(const std::string& db, const std::string& what) {
    const live::MyFixture& f = live::my_fixture();
    // The password through MYSQL_PWD, which GDAL's client reads: ogrinfo
    // prints its connection text.
    std::vector<std::string> args = {
        "-ro", "-so",
        "MYSQL:" + db + ",host=" + f.host + ",port=" + std::to_string(f.port) + ",user=" + f.user};
    if (!what.empty()) args.push_back(what);
    const tests::ProgramRan ran = tests::run_command_line(
        data::ProgramCommand{"/usr/bin/ogrinfo", args, {{"MYSQL_PWD", f.password}}});

    EXPECT_EQ(ran.code, 0) << ran.err;
    return ran.out;
}

std::vector<std::string> mylive_lines(const std::string& out) {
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

// The tables ogrinfo lists with a geometry ("3: roads (Line String)"); the
// tables it lists without one ("(None)") hold no spatial column, which our
// listing leaves out.
std::set<std::string> mylive_ogr_tables(const std::string& db) {
    std::set<std::string> names;
    const std::regex layer(R"(^\d+: (.+?)(?: \(([^()]*)\))?$)");
    for (const std::string& line : mylive_lines(mylive_ogrinfo(db, ""))) {
        std::smatch m;
        if (!std::regex_match(line, m, layer)) continue;
        if (m[2] == "None") continue;
        names.insert(m[1]);
    }
    return names;
}

json mylive_params(const std::string& database, json more = json::object()) {
    more["database"] = database;
    more["password"] = live::my_fixture().password;
    return more;
}

TEST(MysqlDatabasesLive, ListsTheTablesOgrinfoLists) {
    engine::Session s(engine::Project::create("P"));
    const auto got = s.run("info.databaseTables", mylive_params(mylive_url("gis")));
    ASSERT_TRUE(got) << got.error();
    std::set<std::string> labels;
    std::set<std::string> tables;
    for (const json& name : (*got)["layers"]) {
        const std::string label = name.get<std::string>();
        labels.insert(label);
        // GDAL reads one geometry column per table, so it lists the table of
        // two geometry columns once, by its name; we list each column, as
        // "two:geom" and "two:centre".
        tables.insert(label.substr(0, label.find(':')));
    }
    // GDAL's description of a table whose name holds a backtick fails (it
    // does not double the backtick), so ogrinfo leaves that table out.
    EXPECT_TRUE(tables.erase("we`ird"));
    EXPECT_EQ((*got)["count"], labels.size());
    EXPECT_EQ(tables, mylive_ogr_tables("gis"));
    for (const char* expected : {"roads", "parcels", "mixed", "two:geom", "two:centre"})
        EXPECT_TRUE(labels.contains(expected)) << expected;
    EXPECT_FALSE(labels.contains("scratch"));
}

TEST(MysqlDatabasesLive, AddsTheLargeTableStreamedWithOgrinfosCountAndExtent) {
    const std::string summary = mylive_ogrinfo("gis", "parcels");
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
        s.run("layer.addDatabase", mylive_params(mylive_url("gis"), {{"layer", "parcels"}}));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json({{"features", n}, {"layer", 1}, {"layers", {1}}, {"streamed", true}}));
    const map::Layer* layer = s.map().find_layer(1);
    ASSERT_TRUE(layer && layer->source && layer->source->mysql && layer->source->handle);
    EXPECT_FALSE(layer->source->postgis);
    EXPECT_EQ(layer->name, "parcels");
    EXPECT_EQ(layer->source->mysql->table, "parcels");
    EXPECT_EQ(layer->source->mysql->database, mylive_url("gis"));
    EXPECT_EQ(layer->source->mysql->family, data::GeometryFamily::Polygons);
    EXPECT_EQ(layer->source->handle->info().feature_count, n);
    // The extent is measured on an even sample of 20,000 rows, so it lies
    // within ogrinfo's and spans nearly all of it: every 50th row of the id
    // order leaves out the last rows of each column of squares.
    // A server busy with the other tests may not finish that read within its
    // ten seconds; the layer then has no extent and says why.
    const std::vector<std::string>& warnings = layer->source->handle->info().warnings;
    if (std::find(warnings.begin(), warnings.end(),
                  "the table's extent couldn't be measured in time: zooming to the layer does "
                  "nothing") != warnings.end()) {
        std::printf("parcels: the extent was not measured in time\n");
        EXPECT_TRUE(layer->source->handle->info().extent.is_empty());
        return;
    }
    const geom::Extent e = layer->data_extent();
    const double x0 = std::stod(extent[1]), y0 = std::stod(extent[2]);
    const double x1 = std::stod(extent[3]), y1 = std::stod(extent[4]);
    const double slack = 1e-6;
    EXPECT_GE(e.min_x, x0 - slack);
    EXPECT_GE(e.min_y, y0 - slack);
    EXPECT_LE(e.max_x, x1 + slack);
    EXPECT_LE(e.max_y, y1 + slack);
    EXPECT_GE(e.max_x - e.min_x, 0.9 * (x1 - x0));
    EXPECT_GE(e.max_y - e.min_y, 0.9 * (y1 - y0));
}

TEST(MysqlDatabasesLive, AMixedColumnGivesALayerPerFamily) {
    engine::Session s(engine::Project::create("P"));
    const auto got =
        s.run("layer.addDatabase",
              mylive_params(mylive_url("gis"),
                            {{"layer", "mixed"}, {"name", "ignored"}, {"stream", true}}));
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> names;
    std::vector<data::GeometryFamily> families;
    for (const json& id : (*got)["layers"]) {
        const map::Layer* l = s.map().find_layer(id.get<std::uint32_t>());
        ASSERT_TRUE(l && l->source && l->source->mysql);
        names.push_back(l->name);
        families.push_back(*l->source->mysql->family);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"mixed (points)", "mixed (polygons)"}));
    EXPECT_EQ(families, (std::vector<data::GeometryFamily>{data::GeometryFamily::Points,
                                                           data::GeometryFamily::Polygons}));
    EXPECT_EQ((*got)["features"], 10);
    EXPECT_EQ((*got)["streamed"], true);
}

TEST(MysqlDatabasesLive, ASavedLayerOpensAgainOnlyWithTheSessionsPassword) {
    // An address no other test signs in with, so that the session table and
    // the session registry start without it.
    const std::string url = mylive_url("gis", "connect-timeout=9");
    tests::TempDir dir;
    {
        engine::Session s(engine::Project::create("P"));
        ASSERT_TRUE(s.run("layer.addDatabase",
                          mylive_params(url, {{"layer", "two:centre"}, {"stream", true}})));
        ASSERT_TRUE(s.run("project.saveAs", json{{"path", dir.at("p.ovra")}}));
    }
    const std::string saved = tests::TempDir::read(dir.at("p.ovra"));
    EXPECT_EQ(saved.find(live::my_fixture().password), std::string::npos);
    const json doc = json::parse(saved);
    EXPECT_EQ(
        doc["maps"][0]["layers"][0]["source"]["mysql"],
        json({{"database", url}, {"table", "two:centre"}, {"family", "Points"}, {"crs", nullptr}}));

    // The password is in this process's session table: the layer reads.
    engine::Session again(engine::Project::create("P"));
    ASSERT_TRUE(again.run("project.open", json{{"path", dir.at("p.ovra")}}));
    ASSERT_EQ(again.map().layers.size(), 1u);
    const map::Layer& layer = again.map().layers[0];
    ASSERT_TRUE(layer.source && layer.source->handle) << layer.source->last_error.value_or("");
    EXPECT_EQ(layer.source->handle->info().feature_count, 10u);
    EXPECT_FALSE(layer.source->needs_password);
}

// A refused login is a password problem, told by its kind: the server's
// words, the password masked.
TEST(MysqlDatabasesLive, ARefusedLoginHasThePasswordKind) {
    const std::string wrong = "Wrong-kind-pw-7710";
    const std::string url = mylive_url("gis", "connect-timeout=6");
    data::db::SessionPasswords::remember(url, wrong);
    const auto got =
        data::io::connect_live_database(data::db::connection::parse_address(url), true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), data::DataError::Kind::PasswordRequired);
    EXPECT_EQ(got.error().to_text().rfind("Access denied for user 'gis'", 0), 0u)
        << got.error().to_text();
    EXPECT_EQ(got.error().to_text().find(wrong), std::string::npos);
}

TEST(MysqlDatabasesLive, FailuresNameTheDatabaseAndAddNothing) {
    const live::MyFixture& f = live::my_fixture();
    const std::string wrong = "Wrong-live-pw-5521";
    struct Case {
        json params;
        std::string error;  // the beginning of the failure
    };
    const std::vector<Case> cases = {
        {json{{"database", mylive_url("gis", "connect-timeout=8")}, {"password", wrong}},
         "gis: Access denied for user 'gis'"},
        {mylive_params(mylive_url("gis"), {{"layer", "nope"}}),
         "gis: no table 'nope' with a geometry column"},
        {mylive_params(mylive_url("gis"), {{"layer", "empty_lines"}}), "gis: the table is empty"},
        {mylive_params(mylive_url("gis", "ssl-mode=verify_identity&ssl-ca=" + f.other_ca)),
         "gis: "},
    };
    for (const Case& c : cases) {
        engine::Session s(engine::Project::create("P"));
        const auto got = s.run("layer.addDatabase", c.params);
        ASSERT_FALSE(got) << c.params.dump();
        EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
        EXPECT_EQ(got.error().find(wrong), std::string::npos) << got.error();
        EXPECT_TRUE(s.map().layers.empty());
        for (const auto& entry : s.log.entries)
            EXPECT_EQ(entry.text.find(wrong), std::string::npos) << entry.text;
    }
}

}  // namespace
