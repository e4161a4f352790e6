// Helpers the engine's plugin tests share: running a command that must
// succeed or fail, a python3 process plugin's program, and the run-time tool
// providers that stand in for outside code.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tools.hpp"
#include "engine/session.hpp"
#include "plugins/checks.hpp"

namespace orvella::engine::command_runs {

// The command's answer; a failure fails the test.
inline nlohmann::json run_ok(Session& s, std::string_view id, const nlohmann::json& params) {
    auto r = s.run(id, params);
    EXPECT_TRUE(r) << id << ": " << r.error();
    return r ? *r : nlohmann::json();
}

// The command's error; a success fails the test.
inline std::string run_error(Session& s, std::string_view id, const nlohmann::json& params) {
    auto r = s.run(id, params);
    EXPECT_FALSE(r) << id << ": " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
}

// `python3 plugin.py` in the folder.
inline orvella::plugins::ProcessCommand python_program(const std::filesystem::path& folder) {
    orvella::plugins::ProcessCommand program;
    program.program = "/usr/bin/python3";
    program.args = {"plugin.py"};
    program.folder = folder;
    return program;
}

// The run-time providers that run someone else's code or read files, once
// per test program: "kestrix" (the tool kestrix:warp, "Kestrix Warp"),
// standing in for the Kestrix bridge; "access-test" (accessPlain) with no
// file parameter; "access-test-files" (accessFile) with a path parameter.
// The registry is process-wide and never forgets a provider, so every test
// file registers them here and nowhere else. Their tools are never run.
inline void register_outside_code_providers() {
    static const bool done = [] {
        const auto provider = [](std::string id, std::string name) {
            return [id, name] {
                analysis::ToolSpec t;
                t.id = id;
                t.name = name;
                t.toolbox = "Outside";
                t.summary = "Runs outside code.";
                return std::vector<analysis::ToolSpec>{t};
            };
        };
        const auto refuse = [](const analysis::ToolSpec& t, analysis::ToolHost&,
                               const nlohmann::json&) -> base::Result<analysis::ToolOutput> {
            return base::fail(t.name + ": not run in tests");
        };
        analysis::register_provider("kestrix", provider("kestrix:warp", "Kestrix Warp"), refuse);
        analysis::register_provider("access-test", provider("accessPlain", "Access Plain"), refuse);
        analysis::register_provider(
            "access-test-files",
            [] {
                analysis::ToolSpec t;
                t.id = "accessFile";
                t.name = "Access File";
                analysis::ParamSpec p;
                p.kind.tag = analysis::ParamKindTag::Path;
                p.name = "where";
                p.label = "Where";
                t.params.push_back(p);
                return std::vector<analysis::ToolSpec>{t};
            },
            refuse);
        return true;
    }();
    (void)done;
}

}  // namespace orvella::engine::command_runs
