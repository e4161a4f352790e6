#pragma once
// A peer program (ogrinfo, node) run through the system's own runner, with
// its output as text; no shell in between.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/external/runner.hpp"

namespace orvella::tests {

struct PeerRun {
    int code = -1;
    std::string out;
    std::string err;
};

// None when the program is not on PATH.
inline std::optional<PeerRun> run_peer(std::string_view name, std::vector<std::string> args) {
    const auto program = data::find_program("", name);
    if (!program) return std::nullopt;
    data::RunOptions options;
    options.limit_seconds = 300;
    options.display_name = std::string(name);
    auto ran =
        data::ProgramRunner::run(data::ProgramCommand{*program, std::move(args), {}}, options);
    PeerRun r;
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
