// The database commands from a shell, as a new user runs them against the
// live tests' PostGIS server: the program's home, configuration, data, cache
// and temporary folders in one fresh folder, PGPASSWORD in the child's
// environment alone. A run lists, adds, draws and saves; the saved project
// opened by a new process (PGPASSWORD set, a ~/.pgpass in its home) never
// signs in from either, says its layer needs a password, and reads once the
// password is given to a command; failures exit 1 and save nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/program_runner.hpp"
#include "data/raster/picture.hpp"
#include "live/cli/user_world.hpp"
#include "live/pg_fixture.hpp"
#include "temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace orvella;

// A picture's pixels, RGBA.
std::vector<std::uint8_t> dbcli_pixels(const std::string& path) {
    const std::string bytes = tests::TempDir::read(path);
    auto pic = data::picture::decode_rgba8(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size()),
        4096, 4096, 1u << 28);
    EXPECT_TRUE(pic) << path << ": " << (pic ? "" : pic.error());
    return pic ? pic->pixels : std::vector<std::uint8_t>();
}

// How many pixels two pictures of the same size differ in.
std::size_t dbcli_differing(const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(i),
                        a.begin() + static_cast<std::ptrdiff_t>(i + 4),
                        b.begin() + static_cast<std::ptrdiff_t>(i)))
            ++n;
    }
    return n;
}

std::string dbcli_cmd(const std::string& id, const json& params) {
    return id + "=" + params.dump();
}

TEST(DatabasesCli, ListAddDrawSaveAndReopenInANewProcess) {
    const live::PgFixture& f = live::pg_fixture();
    // An address no other test of this program signs in with.
    const std::string url = live::pg_url("gis") + "?application_name=cli";
    const std::pair<std::string, std::string> pgpassword = {"PGPASSWORD", f.password};
    live::UserWorld world;
    const std::string export_cmd =
        dbcli_cmd("share.exportMap", {{"path", "map.png"}, {"width", 320}, {"height", 240}});

    const tests::ProgramRan first = world.run(
        {"run", "--cmd", dbcli_cmd("info.databaseTables", {{"database", url}}), "--cmd",
         dbcli_cmd("layer.addDatabase", {{"database", url}, {"layer", "parcels"}}), "--cmd",
         dbcli_cmd("layer.addDatabase", {{"database", url}, {"layer", "mixed"}, {"stream", true}}),
         "--cmd", export_cmd, "--save", "p.ovra"},
        {pgpassword});
    ASSERT_EQ(first.code, 0) << first.err;
    const std::vector<json> answers = live::json_answers(first.out);
    ASSERT_GE(answers.size(), 3u) << first.out;
    const std::vector<json>& layers = answers[0]["layers"].get_ref<const json::array_t&>();
    EXPECT_NE(std::find(layers.begin(), layers.end(), json("other.sites")), layers.end());
    EXPECT_NE(std::find(layers.begin(), layers.end(), json("two:centroid")), layers.end());
    EXPECT_EQ(answers[0]["count"], layers.size());
    EXPECT_EQ(answers[1],
              json({{"features", 1000000}, {"layer", 1}, {"layers", {1}}, {"streamed", true}}));
    EXPECT_EQ(answers[2]["layers"], json({2, 3}));
    EXPECT_NE(first.err.find("mixed (points)"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("mixed (polygons)"), std::string::npos) << first.err;
    const std::vector<std::uint8_t> drawn = dbcli_pixels(world.work("map.png"));
    const std::string saved = tests::TempDir::read(world.work("p.ovra"));
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.find(f.password), std::string::npos);
    EXPECT_NE(saved.find("\"postgis\""), std::string::npos);

    // A new process with PGPASSWORD and a password file that would both sign
    // in: the reopened layers take neither.
    const std::string pgpass = world.dir.at("home/.pgpass");
    world.dir.put("home/.pgpass",
                  "127.0.0.1:" + std::to_string(f.port) + ":*:" + f.user + ":" + f.password + "\n");
    ASSERT_EQ(::chmod(pgpass.c_str(), 0600), 0);
    const tests::ProgramRan reopened =
        world.run({"run", "--project", "p.ovra", "--cmd", export_cmd}, {pgpassword});
    ASSERT_EQ(reopened.code, 0) << reopened.err;
    EXPECT_NE(reopened.err.find("parcels: "), std::string::npos) << reopened.err;
    EXPECT_NE(reopened.err.find("(connect again with Add Data › Database…, giving its password)"),
              std::string::npos)
        << reopened.err;
    // Only the base map is drawn: the layers' pixels are missing.
    const std::vector<std::uint8_t> unread = dbcli_pixels(world.work("map.png"));
    EXPECT_GT(dbcli_differing(drawn, unread), 1000u);

    // Given the password by a command, the same layers read and draw.
    const tests::ProgramRan given =
        world.run({"run", "--project", "p.ovra", "--cmd",
                   dbcli_cmd("info.databaseTables", {{"database", url}, {"password", f.password}}),
                   "--cmd", export_cmd},
                  {pgpassword});
    ASSERT_EQ(given.code, 0) << given.err;
    const std::vector<std::uint8_t> read = dbcli_pixels(world.work("map.png"));
    EXPECT_GT(dbcli_differing(read, unread), 1000u);
    EXPECT_EQ(given.err.find(f.password), std::string::npos);
    EXPECT_EQ(given.out.find(f.password), std::string::npos);
}

TEST(DatabasesCli, FailuresExitOneAndSaveNothing) {
    const live::PgFixture& f = live::pg_fixture();
    const std::string url = live::pg_url("gis");
    const std::string wrong = "Wrong-cli-pw-93";
    const struct {
        std::vector<std::string> cmds;
        std::vector<std::pair<std::string, std::string>> env;
        std::string error;
    } cases[] = {
        {{dbcli_cmd("layer.addDatabase", {{"database", url + "?application_name=clibad"}})},
         {{"PGPASSWORD", wrong}},
         "password authentication failed for user \"gis\""},
        {{dbcli_cmd("layer.addDatabase", {{"database", live::pg_url("plain")}})},
         {{"PGPASSWORD", f.password}},
         "layer.addDatabase: plain: the database has no PostGIS (CREATE EXTENSION postgis adds "
         "it)"},
        {{dbcli_cmd("layer.addDatabase", {{"database", url}, {"layer", "nope"}})},
         {{"PGPASSWORD", f.password}},
         "layer.addDatabase: gis: no table 'nope' with a geometry column"},
    };
    for (const auto& c : cases) {
        live::UserWorld world;
        std::vector<std::string> args = {"run"};
        for (const std::string& cmd : c.cmds) {
            args.push_back("--cmd");
            args.push_back(cmd);
        }
        args.push_back("--save");
        args.push_back("p.ovra");
        const tests::ProgramRan ran = world.run(args, c.env);
        EXPECT_EQ(ran.code, 1) << ran.err;
        EXPECT_NE(ran.err.find(c.error), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find(wrong), std::string::npos) << ran.err;
        EXPECT_FALSE(std::filesystem::exists(world.work("p.ovra")));
    }
}

}  // namespace
