#pragma once
// A peer program (ogrinfo, node) found on PATH and run without a shell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.hpp"

namespace orvella::tests {

// None when the program is not on PATH.
inline std::optional<ProgramRan> run_peer(std::string_view name, std::vector<std::string> args) {
    const auto program = data::find_program("", name);
    if (!program) return std::nullopt;
    return run_command_line(data::ProgramCommand{*program, std::move(args), {}});
}

}  // namespace orvella::tests
