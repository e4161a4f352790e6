// The geoprocessing commands from a shell, as a new user runs them: the tool
// listing read back through jq, and tool runs over the World Atlas cities
// that fail with the catalogue's own words and leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "atlas_data.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_commands {

using namespace orvella;
using nlohmann::json;

using cli_testing::atlas_cities;

// The program's standard output piped through jq with `filter`.
tests::ProgramRan through_jq(const std::vector<std::string>& args, const std::string& filter) {
    std::string line = "\"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i) line += " \"$" + std::to_string(i + 1) + "\"";
    line += " | jq -c '" + filter + "'";
    std::vector<std::string> all = {"-c", line, ORVELLA_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return tests::run_command_line(data::ProgramCommand{"/bin/sh", std::move(all), {}});
}

TEST(GpCli, ToolsListingThroughJq) {
    if (!std::filesystem::exists("/usr/bin/jq")) GTEST_SKIP() << "jq is not installed";
    const auto first = through_jq({"tools"}, "length, .[0].id, .[0].params[2].kind");
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out,
              "21\n\"buffer\"\n\"Choice([\\\"Kilometers\\\", \\\"Meters\\\", "
              "\\\"Miles\\\", \\\"Feet\\\"])\"\n");
    // Keys as printed, not as jq would sort them.
    const auto keys = through_jq({"tools"}, ".[0] | keys_unsorted, (.params[0] | keys_unsorted)");
    ASSERT_EQ(keys.code, 0) << keys.err;
    EXPECT_EQ(keys.out,
              "[\"id\",\"name\",\"params\",\"summary\",\"toolbox\"]\n"
              "[\"kind\",\"label\",\"name\",\"required\"]\n");

    // The handled gp commands, in the catalogue's order.
    const auto ids = through_jq({"commands"}, "[.[].id | select(startswith(\"gp.\"))]");
    ASSERT_EQ(ids.code, 0) << ids.err;
    const json listed = json::parse(ids.out);
    std::vector<std::string> gp;
    for (const auto& id : listed) {
        if (id != "gp.package") gp.push_back(id);
    }
    EXPECT_EQ(gp,
              (std::vector<std::string>{"gp.env", "gp.gallery", "gp.run", "gp.spatialJoin",
                                        "gp.zonalStats", "gp.bufferPoint", "gp.tools", "gp.finish",
                                        "gp.clearHistory", "gp.historyCode", "gp.historyScript"}));
}

TEST(GpCli, ToolRunsFailWithTheCatalogueWords) {
    tests::TempDir dir;
    std::filesystem::copy_file(atlas_cities(), dir.dir / "cities.geojson");
    struct Case {
        std::string cmd;
        bool with_data;
        std::string err;
    };
    const Case cases[] = {
        {R"(gp.run={"tool":"BUFFER","params":{"input":"cities","units":"km"}})", true,
         "gp.run: Buffer: 'Units' must be one of Kilometers, Meters, Miles, Feet (not \"km\")"},
        {R"(gp.run={"tool":"nope"})", true, "gp.run: no tool 'nope'"},
        {R"(gp.run={"tool":"selectByAttributes","params":{"input":"cities","where":""}})", true,
         "gp.run: Select Layer By Attribute: 'Where Clause' is required"},
        {R"(gp.run={"tool":"buffer"})", false, "gp.run: Run Tool: the map has no layers"},
        {R"(gp.bufferPoint={"lon":180.5,"lat":0,"distance":1})", false,
         "gp.bufferPoint: longitude must be within ±180 and latitude within ±90"},
        {R"(gp.finish={"id":1})", false, "gp.finish: no finished run with that id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const std::string saved = dir.at("out.ovra");
        std::vector<std::string> args = {"run"};
        if (c.with_data) args.insert(args.end(), {"--data", "cities.geojson"});
        args.insert(args.end(), {"--cmd", c.cmd, "--save", saved});
        const auto ran = tests::run_cli_in(dir.dir.string(), args);
        EXPECT_EQ(ran.code, 1) << ran.err;
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + c.err + "\n");
        EXPECT_EQ(ran.out, "");
        // The failed run stops the program before anything is saved.
        EXPECT_FALSE(std::filesystem::exists(saved));
    }
}

TEST(GpCli, ClearingTheHistoryAnswersNull) {
    tests::TempDir dir;
    // A project whose history holds a run, as a saved project would.
    const std::string kept = dir.at("kept.ovra");
    const auto made = tests::run_cli({"run", "--cmd", "gp.clearHistory", "--save", kept});
    ASSERT_EQ(made.code, 0) << made.err;
    json doc = json::parse(tests::TempDir::read(kept));
    ASSERT_TRUE(doc.is_object());
    doc["gp_history"] = json::array({json{{"tool", "Buffer"},
                                          {"id", "buffer"},
                                          {"params", json{{"input", "cities"}}},
                                          {"ok", true},
                                          {"messages", json::array()},
                                          {"millis", 3}}});
    std::ofstream(kept, std::ios::binary) << doc.dump();

    const std::string saved = dir.at("cleared.ovra");
    const auto ran =
        tests::run_cli({"run", "--project", kept, "--cmd", "gp.clearHistory", "--save", saved});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // A null answer prints nothing.
    EXPECT_EQ(ran.out, "");
    const json cleared = json::parse(tests::TempDir::read(saved));
    ASSERT_TRUE(cleared.contains("gp_history")) << cleared.dump();
    EXPECT_TRUE(cleared["gp_history"].empty()) << cleared.dump();
    // The record was read: without the command it is saved again.
    const std::string again = dir.at("again.ovra");
    const auto plain = tests::run_cli({"run", "--project", kept, "--save", again});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(json::parse(tests::TempDir::read(again))["gp_history"].size(), 1U);
}

}  // namespace cli_gp_commands
