// The run history as code from a shell, as a new user uses it: a buffer run
// saved with its project, its command line pasted into bash repeats the run,
// and the password and token typed into the run reach neither the saved
// project nor the generated code.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "atlas_data.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_history {

using namespace orvella;
using nlohmann::json;

using cli_testing::atlas_cities;

json answer(const tests::ProgramRan& ran) {
    EXPECT_EQ(ran.code, 0) << ran.err;
    const json parsed = json::parse(ran.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << ran.out;
    return parsed;
}

TEST(GpHistoryCli, TheCommandLineRepeatsTheRunWithoutSecrets) {
    tests::TempDir dir;
    const std::string folder = dir.dir.string();
    const auto ran = tests::run_cli_in(
        folder, {"run", "--data", atlas_cities(), "--cmd",
                 R"(gp.run={"tool":"buffer","params":{"input":"cities","distance":50,)"
                 R"("note":"user=ann password=hunter2 token=tok9secret"}})",
                 "--save", "z.ovra"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(tests::TempDir::read(dir.dir / "z.ovra").find("hunter2"), std::string::npos);

    const json code = answer(tests::run_cli_in(
        folder, {"run", "--project", "z.ovra", "--cmd", R"(gp.historyCode={"run":0,"as":"cli"})"}));
    const json script = answer(
        tests::run_cli_in(folder, {"run", "--project", "z.ovra", "--cmd", "gp.historyScript={}"}));
    ASSERT_TRUE(code["code"].is_string()) << code.dump();
    ASSERT_TRUE(script["text"].is_string()) << script.dump();
    const std::string line = code["code"];
    for (const std::string& out : {line, script["text"].get<std::string>()}) {
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
        EXPECT_EQ(out.find("tok9secret"), std::string::npos) << out;
    }
    EXPECT_NE(line.find("user=ann password= token="), std::string::npos) << line;

    // Pasted into a shell beside the saved project, with the program on the PATH.
    const std::string program_dir = std::filesystem::path(ORVELLA_CLI_PATH).parent_path().string();
    const auto again = tests::run_command_line(
        data::ProgramCommand{"/bin/bash",
                             {"-c", "cd \"$0\" && PATH=\"$1:$PATH\" && " + line + " --save z2.ovra",
                              folder, program_dir},
                             {}});
    ASSERT_EQ(again.code, 0) << again.err << "\n" << line;
    EXPECT_TRUE(answer(again).contains("layer")) << again.out;

    const json info = answer(tests::run_cli_in(folder, {"info", "z2.ovra"}));
    std::vector<std::string> names;
    for (const auto& l : info["layers"]) names.push_back(l["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"cities", "cities_Buffer (2)", "cities_Buffer"}));
}

}  // namespace cli_gp_history
