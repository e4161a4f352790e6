// MySQL and MariaDB tables from a shell, as a new user runs them against the
// live tests' MariaDB server: the program's home, configuration, data, cache
// and temporary folders in one fresh folder, MYSQL_PWD in the child's
// environment alone. A run lists, adds and saves over a verified TLS
// connection; the saved project opened by a new process with MYSQL_PWD set
// never signs in from it, says its layer needs a password, and reads once
// the password is given to a command; failures exit 1, save nothing and
// never show the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/program_runner.hpp"
#include "live/cli/user_world.hpp"
#include "live/my_fixture.hpp"
#include "temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace orvella;

std::string mycli_cmd(const std::string& id, const json& params) {
    return id + "=" + params.dump();
}

// "mariadb://gis@127.0.0.1:PORT/gis" and `query`.
std::string mycli_url(const std::string& query = "", const std::string& scheme = "mariadb") {
    const live::MyFixture& f = live::my_fixture();
    std::string url =
        scheme + "://" + f.user + "@" + f.host + ":" + std::to_string(f.port) + "/gis";
    if (!query.empty()) url += "?" + query;
    return url;
}

// ogrinfo's summary of `what` ("" lists the layers) of database gis; the
// password through MYSQL_PWD, which GDAL's client reads (ogrinfo prints its
// connection text).
std::string mycli_ogrinfo(const std::string& what) {
    const live::MyFixture& f = live::my_fixture();
    std::vector<std::string> args = {
        "-ro", "-so",
        "MYSQL:gis,host=" + f.host + ",port=" + std::to_string(f.port) + ",user=" + f.user};
    if (!what.empty()) args.push_back(what);
    const tests::ProgramRan ran = tests::run_command_line(
        data::ProgramCommand{"/usr/bin/ogrinfo", args, {{"MYSQL_PWD", f.password}}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    return ran.out;
}

// ogrinfo's feature count of a table.
std::string mycli_ogr_count(const std::string& table) {
    const std::string out = mycli_ogrinfo(table);
    const std::string key = "Feature Count: ";
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return "?";
    const std::size_t from = at + key.size();
    return out.substr(from, out.find('\n', from) - from);
}

// The tables ogrinfo lists with a geometry ("10: roads (Line String)", or
// "5: mixed" for a generic column); "(None)" marks a table without one.
std::set<std::string> mycli_ogr_tables() {
    std::set<std::string> names;
    const std::regex layer(R"(^\d+: (.+?)(?: \(([^()]*)\))?$)");
    std::istringstream lines(mycli_ogrinfo(""));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, layer) && m[2] != "None") names.insert(m[1]);
    }
    return names;
}

TEST(MysqlCli, ListAddSaveAndReopenInANewProcess) {
    const live::MyFixture& f = live::my_fixture();
    // Verified against the fixture's authority.
    const std::string url = mycli_url("ssl-ca=" + f.ca + "&ssl-mode=verify_ca");
    const std::pair<std::string, std::string> pwd = {"MYSQL_PWD", f.password};
    live::UserWorld world;

    const tests::ProgramRan first = world.run(
        {"run", "--cmd", mycli_cmd("info.databaseTables", {{"database", url}}), "--cmd",
         mycli_cmd("layer.addDatabase", {{"database", url}, {"layer", "parcels"}}), "--cmd",
         mycli_cmd("layer.addDatabase", {{"database", url}, {"layer", "mixed"}, {"stream", true}}),
         "--save", "p.ovra"},
        {pwd});
    ASSERT_EQ(first.code, 0) << first.err;
    const std::vector<json> answers = live::json_answers(first.out);
    ASSERT_GE(answers.size(), 3u) << first.out;
    const std::vector<json>& layers = answers[0]["layers"].get_ref<const json::array_t&>();
    for (const char* label : {"parcels", "mixed", "two:geom", "two:centre"})
        EXPECT_NE(std::find(layers.begin(), layers.end(), json(label)), layers.end()) << label;
    EXPECT_EQ(answers[0]["count"], layers.size());
    // The same tables as ogrinfo's, but for two differences: GDAL reads one
    // geometry column per table (it lists "two" where we list "two:geom" and
    // "two:centre"), and its description of a table whose name holds a
    // backtick fails, so it leaves "we`ird" out.
    std::set<std::string> tables;
    for (const json& label : layers) {
        const std::string text = label.get<std::string>();
        tables.insert(text.substr(0, text.find(':')));
    }
    EXPECT_TRUE(tables.erase("we`ird"));
    EXPECT_EQ(tables, mycli_ogr_tables());
    EXPECT_EQ(answers[1], json({{"features", std::stoull(mycli_ogr_count("parcels"))},
                                {"layer", 1},
                                {"layers", {1}},
                                {"streamed", true}}));
    EXPECT_EQ(answers[2]["layers"], json({2, 3}));
    EXPECT_NE(first.err.find("mixed (points)"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("mixed (polygons)"), std::string::npos) << first.err;
    const std::string saved = tests::TempDir::read(world.work("p.ovra"));
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.find(f.password), std::string::npos);
    EXPECT_NE(saved.find("\"mysql\""), std::string::npos);
    EXPECT_EQ(first.out.find(f.password), std::string::npos);
    EXPECT_EQ(first.err.find(f.password), std::string::npos);

    // A new process with MYSQL_PWD that would sign in: the reopened layers
    // do not take it, and wait for a password.
    const std::string load_points = mycli_cmd("layer.loadAll", {{"layer", "mixed (points)"}});
    const tests::ProgramRan reopened =
        world.run({"run", "--project", "p.ovra", "--cmd", load_points}, {pwd});
    EXPECT_EQ(reopened.code, 1) << reopened.err;
    EXPECT_NE(reopened.err.find("parcels: "), std::string::npos) << reopened.err;
    EXPECT_NE(reopened.err.find("Access denied for user 'gis'"), std::string::npos) << reopened.err;
    EXPECT_NE(reopened.err.find("(connect again with Add Data › Database…, giving its password)"),
              std::string::npos)
        << reopened.err;

    // Given the password by a command, the same layers read.
    const tests::ProgramRan given =
        world.run({"run", "--project", "p.ovra", "--cmd",
                   mycli_cmd("layer.addDatabase",
                             {{"database", url}, {"layer", "sites"}, {"password", f.password}}),
                   "--cmd", load_points, "--cmd",
                   mycli_cmd("layer.loadAll", {{"layer", "mixed (polygons)"}})},
                  {pwd});
    ASSERT_EQ(given.code, 0) << given.err;
    const std::vector<json> loaded = live::json_answers(given.out);
    ASSERT_EQ(loaded.size(), 3u) << given.out;
    EXPECT_EQ(loaded[1]["features"], 6);
    EXPECT_EQ(loaded[2]["features"], 4);
    EXPECT_EQ(given.err.find(f.password), std::string::npos);
    EXPECT_EQ(given.out.find(f.password), std::string::npos);

    // No file the three runs wrote (the project, the settings and recent
    // sources, caches, logs) holds the password.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world.dir.dir)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(tests::TempDir::read(entry.path()).find(f.password), std::string::npos)
            << entry.path();
    }
    EXPECT_GE(files, 1u);
}

TEST(MysqlCli, FailuresExitOneAndSaveNothing) {
    const live::MyFixture& f = live::my_fixture();
    const std::string wrong = "Wrong-mycli-pw-8302";
    const std::pair<std::string, std::string> right = {"MYSQL_PWD", f.password};
    const struct {
        std::string cmd;
        std::pair<std::string, std::string> env;
        std::string error;
    } cases[] = {
        // The server's own words; the answer is a password problem.
        {mycli_cmd("layer.addDatabase", {{"database", mycli_url("connect-timeout=7")}}),
         {"MYSQL_PWD", wrong},
         "layer.addDatabase: gis: Access denied for user 'gis'@'"},
        {mycli_cmd("info.databaseTables",
                   {{"database", mycli_url("connect-timeout=7")}, {"password", wrong}}),
         right, "info.databaseTables: gis: Access denied for user 'gis'@'"},
        {mycli_cmd("layer.addDatabase", {{"database", "mysql://h:65536/gis"}}), right,
         "layer.addDatabase: gis: the connection: port '65536'"},
        {mycli_cmd("layer.addDatabase", {{"database", mycli_url("ssl-mode=allow", "mysql")}}),
         right, "layer.addDatabase: gis: the connection: ssl-mode 'allow'"},
        // The server's certificate is signed by another authority.
        {mycli_cmd("layer.addDatabase",
                   {{"database", mycli_url("ssl-mode=verify_identity&ssl-ca=" + f.other_ca)}}),
         right, "layer.addDatabase: gis: "},
        {mycli_cmd(
             "layer.addDatabase",
             {{"database", mycli_url("ssl-mode=verify_ca&ssl-ca=/nonexistent-mycli/ca.pem")}}),
         right, "layer.addDatabase: gis: ssl-ca /nonexistent-mycli/ca.pem: no such file"},
    };
    for (const auto& c : cases) {
        live::UserWorld world;
        const tests::ProgramRan ran =
            world.run({"run", "--cmd", c.cmd, "--save", "p.ovra"}, {c.env});
        EXPECT_EQ(ran.code, 1) << c.cmd << "\n" << ran.err;
        EXPECT_NE(ran.err.find(c.error), std::string::npos) << c.cmd << "\n" << ran.err;
        for (const std::string& text : {ran.err, ran.out}) {
            EXPECT_EQ(text.find(wrong), std::string::npos) << text;
            EXPECT_EQ(text.find(f.password), std::string::npos) << text;
        }
        EXPECT_FALSE(std::filesystem::exists(world.work("p.ovra"))) << c.cmd;
    }

    // The right authority and the server's own name pass the same check.
    live::UserWorld world;
    const tests::ProgramRan ok =
        world.run({"run", "--cmd",
                   mycli_cmd("info.databaseTables",
                             {{"database", mycli_url("ssl-mode=verify_identity&ssl-ca=" + f.ca)}})},
                  {right});
    EXPECT_EQ(ok.code, 0) << ok.err;
}

}  // namespace
