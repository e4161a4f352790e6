#pragma once
// The built program run as a child through the system's own runner. Shared
// by the tests that drive the command line end to end.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "run_program.hpp"

namespace orvella::tests {

// No plugin installed on the machine takes part: unless the caller names a
// plugins folder, the run gets one that does not exist.
inline ProgramRan run_cli(const std::vector<std::string>& args,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    const bool named = std::any_of(
        env.begin(), env.end(), [](const auto& kv) { return kv.first == "ORVELLA_PLUGINS_DIR"; });
    if (!named) env.emplace_back("ORVELLA_PLUGINS_DIR", "/nonexistent/orvella-test-plugins");
    return run_command_line(data::ProgramCommand{ORVELLA_CLI_PATH, args, std::move(env)});
}

// The program run with `folder` as its working folder.
inline ProgramRan run_cli_in(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "cd \"$0\" && exec \"$@\"", folder, ORVELLA_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return run_command_line(data::ProgramCommand{"/bin/sh", std::move(all), {}});
}

}  // namespace orvella::tests
