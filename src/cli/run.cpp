// The run subcommand and the input opening it shares with other subcommands.
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.hpp"
#include "cli/cli.hpp"
#include "engine/session.hpp"

namespace orvella::cli {

// Project paths and data paths go to different commands under the same "path" parameter. The
// command's result is dropped, so callers learn only whether the opening worked.
base::Result<void> open_path(engine::Session& session, std::string_view path) {
    const std::string_view id = is_project_path(path) ? "project.open" : "layer.addData";
    nlohmann::json params = nlohmann::json::object();
    params["path"] = std::string(path);
    auto r = run_command(session, id, std::move(params));
    if (!r) return base::fail(std::move(r.error()));
    return {};
}

// Opens the sample first, then the project, then every --data file in the order given, and stops
// at the first failure. Whatever was opened before that failure stays in the session.
base::Result<void> load_inputs(engine::Session& session, const Args& args) {
    if (has_flag(args, "--sample")) {
        auto r = run_command(session, "project.sample", nullptr);
        if (!r) return base::fail(std::move(r.error()));
    }
    if (auto project = option_value(args, "--project")) {
        if (auto r = open_path(session, *project); !r) return r;
    }
    for (const std::string& data : option_values(args, "--data")) {
        if (auto r = open_path(session, data); !r) return r;
    }
    return {};
}

// Inputs are loaded before the commands run, and saving comes last, so the saved project holds
// what the commands changed. Any failure returns early and nothing is saved.
base::Result<void> run_subcommand(const Args& args, engine::Session& session) {
    session.running.progress = &report_progress;
    if (auto r = load_inputs(session, args); !r) return r;

    for (const std::string& value : option_values(args, "--cmd")) {
        // Only the first '=' splits, so the JSON may hold more of them: map.basemap={"name":"a=b"}
        // gives the id map.basemap and the rest as JSON. Without '=', substr takes the whole value
        // and params stay null.
        const auto eq = value.find('=');
        const std::string id = value.substr(0, eq);
        nlohmann::json params = nullptr;
        if (eq != std::string::npos) {
            auto parsed =
                base::json::parse(std::string_view(value).substr(eq + 1), base::json::kDepthLimit);
            if (!parsed) return base::fail(id + ": bad JSON: " + parsed.error());
            params = std::move(*parsed);
        }
        auto result = run_command(session, id, std::move(params));
        if (!result) return base::fail(std::move(result.error()));
        if (!result->is_null()) print_result(*result);
    }

    if (auto save = option_value(args, "--save")) {
        nlohmann::json params = nlohmann::json::object();
        params["path"] = *save;
        auto r = run_command(session, "project.saveAs", std::move(params));
        if (!r) return base::fail(std::move(r.error()));
    }
    return {};
}

}  // namespace orvella::cli
