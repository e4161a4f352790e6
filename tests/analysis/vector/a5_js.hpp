// The A5 reference library (npm a5-js under node) as the A5 tests' oracle:
// a script body run with the library bound to `a5`, the input file's text in
// `input` and its lines in `lines`; what the script prints comes back.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

inline constexpr const char* kA5jsModules = "/opt/orvella-node/node_modules";

// Whether node and a5-js are installed.
inline bool a5js_installed() {
    return std::filesystem::exists("/usr/bin/node") &&
           std::filesystem::exists(std::filesystem::path(kA5jsModules) / "a5-js");
}

inline std::expected<std::string, std::string> run_a5js(const std::string& body,
                                                        const std::string& input = "") {
    TempDir dir;
    const std::string script = dir.put("oracle.cjs",
                                       "const a5 = require(process.argv[2] + '/a5-js');\n"
                                       "const input = require('fs').readFileSync(process.argv[3], "
                                       "'utf8');\n"
                                       "const lines = input.split('\\n').filter(l => l.length);\n" +
                                           body)
                                   .string();
    const std::string input_path = dir.put("input.txt", input).string();
    ProgramRun run = run_program("/usr/bin/node", {script, kA5jsModules, input_path});
    if (!run.exited) return std::unexpected("node failed: " + run.output.substr(0, 2000));
    return std::move(run.output);
}

}  // namespace orvella::tests
