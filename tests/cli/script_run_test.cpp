// script.run from a shell: a task whose step runs a script that runs the
// task again ends with a clear error and exit status 1, not a crash.
#include <gtest/gtest.h>

#include <string>

#include "program_runner.hpp"

namespace cli_script_run {

using namespace orvella;

TEST(ScriptRunCli, AScriptThatRunsItsOwnTaskIsRefused) {
    const auto ran =
        tests::run_cli({"run", "--cmd",
                        R"(task.new={"name":"t","steps":[{"title":"s","command":"script.run",)"
                        R"("params":{"script":"task.run {\"task\":\"t\"}"}}]})",
                        "--cmd", R"(task.run={"task":"t"})"});
    EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
    EXPECT_NE((ran.out + ran.err).find("'script.run' can't run in a script"), std::string::npos)
        << ran.out << ran.err;
}

}  // namespace cli_script_run
