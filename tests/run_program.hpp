#pragma once
// A program run as a child through the system's own runner: a time limit (a
// hung child fails the test instead of hanging it) and capped output. Shared
// by the tests that drive the command line and those that ask peer programs.
#include <string>
#include <utility>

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

}  // namespace orvella::tests
