#pragma once
// The built program run as a child through the system's own runner: a time
// limit (a hung child fails the test instead of hanging it) and capped
// output. Shared by the tests that drive the command line end to end.
#include <string>
#include <utility>
#include <vector>

#include "data/external/runner.hpp"

namespace orvella::tests {

struct ProgramRan {
    int code = -1;
    std::string out;
    std::string err;
};

inline ProgramRan run_command_line(data::ProgramCommand command) {
    data::RunOptions options;
    options.limit_seconds = 300;
    options.display_name = "the program";
    auto ran = data::ProgramRunner::run(std::move(command), options);
    ProgramRan r;
    if (!ran) {
        r.err = ran.error().to_text();
        return r;
    }
    r.code = ran->exit_code;
    r.out.assign(ran->out.begin(), ran->out.end());
    r.err.assign(ran->err.begin(), ran->err.end());
    return r;
}

inline ProgramRan run_cli(const std::vector<std::string>& args,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    return run_command_line(data::ProgramCommand{ORVELLA_CLI_PATH, args, std::move(env)});
}

// The program run with `folder` as its working folder.
inline ProgramRan run_cli_in(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "cd \"$0\" && exec \"$@\"", folder, ORVELLA_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return run_command_line(data::ProgramCommand{"/bin/sh", std::move(all), {}});
}

}  // namespace orvella::tests
