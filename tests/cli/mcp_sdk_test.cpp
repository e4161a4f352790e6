// The MCP server as a real client sees it: the Model Context Protocol's own
// TypeScript SDK starts `mcp --sample` and talks to it over standard input
// and output, checking every answer against its schemas. What the client saw
// is compared with the program's own answers to the same questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "assistant/docs/pages.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_mcp_sdk {

using namespace orvella;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kModules = "/opt/orvella-node/node_modules";

bool sdk_installed() {
    return fs::exists(std::string(kModules) + "/@modelcontextprotocol/sdk/package.json");
}

// The client's report of one session with the server.
json client_session(const tests::TempDir& home, const std::string& data_file, bool yes) {
    std::vector<std::string> args = {std::string(ORVELLA_TEST_DATA) + "/../cli/mcp_sdk_peer.mjs",
                                     kModules, ORVELLA_CLI_PATH, data_file};
    if (yes) args.push_back("--yes");
    args.insert(args.begin(), "node");
    const auto ran = tests::run_command_line(data::ProgramCommand{
        "/usr/bin/env",
        std::move(args),
        {{"ORVELLA_CONFIG_DIR", home.at("config")}, {"HOME", home.at("home")}}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    const json report = json::parse(ran.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << ran.out << ran.err;
    EXPECT_FALSE(report.contains("error")) << ran.out;
    return report;
}

// What `run` answers for the same command on the same sample.
json run_answer(const std::string& id, const json& params) {
    const auto ran = tests::run_cli({"run", "--sample", "--cmd", id + "=" + params.dump()});
    EXPECT_EQ(ran.code, 0) << ran.err;
    return json::parse(ran.out);
}

TEST(mcp_sdk, the_sdk_client_reads_every_answer) {
    if (!sdk_installed())
        GTEST_SKIP() << "the MCP SDK is not installed (scripts/setup.sh installs it)";
    tests::TempDir home;
    const std::string data_file = std::string(ORVELLA_TEST_DATA) + "/geojson/mixed.geojson";
    json seen = client_session(home, data_file, false);
    ASSERT_TRUE(seen.is_object());

    // A reply to notifications/initialized, or to anything the client did not
    // ask, would have reached the client's error handler.
    EXPECT_EQ(seen["errors"], json::array());
    EXPECT_EQ(seen["server"],
              (json{{"name", "orvella"}, {"title", "Orvella"}, {"version", "0.4.0"}}));
    EXPECT_TRUE(seen["instructions"].get<std::string>().starts_with(
        "Orvella is a desktop GIS. This server holds one Orvella project in memory and acts on "
        "it."));

    std::vector<std::string> names;
    for (const json& tool : seen["tools"]) {
        names.push_back(tool.at("name"));
        EXPECT_TRUE(tool.at("annotations").is_object()) << tool;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"list_layers", "search_commands", "run_command",
                                               "search_tools", "describe_tool", "run_tool",
                                               "read_features", "search_docs", "read_doc", "run",
                                               "snapshot", "view_map"}));

    EXPECT_EQ(seen["layers"]["isError"], false);
    EXPECT_EQ(seen["layers"]["info"],
              run_answer("info.project", {{"includeFields", false}, {"nameFilter", nullptr}}));

    json& view = seen["view_map"];
    EXPECT_EQ(view["isError"], false);
    EXPECT_EQ(view["kinds"], (json{"image", "text"}));
    EXPECT_EQ(view["mimeType"], "image/png");
    EXPECT_EQ(view["width"], 256);
    EXPECT_TRUE(view["text"].get<std::string>().ends_with(", 256 x 640 px.")) << view["text"];

    std::vector<std::string> uris;
    for (const auto& page : assistant::docs::pages())
        uris.push_back("orvella://docs/" + std::string(page.path));
    EXPECT_EQ(seen["resources"], json(uris));
    EXPECT_EQ(seen["read"]["uri"], uris.front());
    EXPECT_EQ(seen["read"]["mimeType"], "text/markdown");
    EXPECT_EQ(seen["read"]["text"], std::string(assistant::docs::pages().front().text));

    // A fresh settings folder: the built-in skills, as the skills subcommand lists them.
    json skills = json::array();
    const auto listed = tests::run_cli(
        {"skills"}, {{"ORVELLA_CONFIG_DIR", home.at("config")}, {"HOME", home.at("home")}});
    ASSERT_EQ(listed.code, 0) << listed.err;
    for (const json& skill : json::parse(listed.out)) skills.push_back(skill.at("name"));
    EXPECT_EQ(skills.size(), 6u);
    EXPECT_EQ(seen["prompts"], skills);
    EXPECT_EQ(seen["prompt"]["role"], "user");
    EXPECT_EQ(seen["prompt"]["type"], "text");
    EXPECT_GT(seen["prompt"]["bytes"], 0);

    // Opening a file needs --yes: refused, and nothing was added.
    EXPECT_EQ(seen["add_data"]["isError"], true);
    EXPECT_EQ(seen["add_data"]["text"],
              "'layer.addData' was not run: it reads or writes files on this computer. The server "
              "allows that only when started with --yes (orvella-cli mcp --yes).");
    EXPECT_EQ(seen["add_data"]["layers_after"]["layers"].size(),
              seen["layers"]["info"]["layers"].size());
}

TEST(mcp_sdk, with_yes_run_command_opens_a_file) {
    if (!sdk_installed())
        GTEST_SKIP() << "the MCP SDK is not installed (scripts/setup.sh installs it)";
    tests::TempDir home;
    const std::string data_file = std::string(ORVELLA_TEST_DATA) + "/geojson/mixed.geojson";
    json seen = client_session(home, data_file, true);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen["errors"], json::array());
    EXPECT_EQ(seen["add_data"]["isError"], false) << seen["add_data"]["text"];
    json& before = seen["layers"]["info"]["layers"];
    json& after = seen["add_data"]["layers_after"]["layers"];
    ASSERT_EQ(after.size(), before.size() + 1);
    std::vector<std::string> added;
    for (const json& layer : after) {
        const bool known = std::any_of(before.begin(), before.end(), [&](const json& old) {
            return old.at("id") == layer.at("id");
        });
        if (!known) added.push_back(layer.at("name"));
    }
    EXPECT_EQ(added, std::vector<std::string>{"mixed"});
}

}  // namespace cli_mcp_sdk
