// Asks the reference A5 library (a5-js under node) questions in one run; see
// a5_oracle.mjs for the question lines and their answers.
#pragma once
#include <charconv>
#include <cmath>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::tests::a5_oracle {

inline constexpr const char* kModules = "/opt/orvella-node/node_modules";

// Whether node and a5-js are there.
inline bool available() {
    return run_program("/bin/sh", {"-c", "command -v node"}).exited &&
           std::filesystem::exists(std::filesystem::path(kModules) / "a5-js");
}

// The answer lines to the question lines, or none (with the failure in
// `why`) when the run failed.
inline std::optional<std::vector<std::string>> ask(const std::string& questions,
                                                   std::string* why = nullptr) {
    TempDir dir;
    const auto in = dir.put("questions.txt", questions);
    const std::string out = dir.at("answers.txt");
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "a5_oracle.mjs").string();
    const auto run = run_program("/usr/bin/env", {"node", script, kModules, in.string(), out});
    if (!run.exited) {
        if (why) *why = run.output;
        return std::nullopt;
    }
    // Read in one piece: the answers run to megabytes.
    std::string text(std::filesystem::file_size(out), '\0');
    std::ifstream(out, std::ios::binary)
        .read(text.data(), static_cast<std::streamsize>(text.size()));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const auto stop = end == std::string::npos ? text.size() : end;
        lines.emplace_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return lines;
}

// A script body run with the library bound to `a5`, the input file's text in
// `input` and its lines in `lines`; what the script prints comes back.
inline std::expected<std::string, std::string> run_script(const std::string& body,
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
    ProgramRun run = run_program("/usr/bin/env", {"node", script, kModules, input_path});
    if (!run.exited) return std::unexpected("node failed: " + run.output.substr(0, 2000));
    return std::move(run.output);
}

// The space-separated fields of an answer line.
inline std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto end = line.find(' ', at);
        const auto stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) out.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return out;
}

inline double number(std::string_view field) {
    double v = 0;
    if (std::from_chars(field.data(), field.data() + field.size(), v).ec != std::errc()) return NAN;
    return v;
}

// A number printed exactly (17 significant digits), for question lines.
inline std::string exact(double v) {
    char buf[40];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

}  // namespace orvella::tests::a5_oracle
