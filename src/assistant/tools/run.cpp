// The assistant's tools on the open session. Changes go through
// `Session::run` only; the rest reads the session, the tool table or the
// embedded documentation. Every failure is an error text, never an exception.
#include "assistant/tools/run.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tool.hpp"
#include "analysis/tools.hpp"
#include "assistant/docs/pages.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/results.hpp"
#include "assistant/tools/search.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::assistant {
namespace tools {
namespace {

using nlohmann::json;
using Outcome = base::Result<std::string>;

constexpr std::uint64_t kDocSearchLimit = 8;
constexpr std::uint64_t kDocSearchMax = 30;
constexpr std::uint64_t kDocLines = 2000;
constexpr std::size_t kScriptErrorChars = 8000;

// A success value fitted to the budget; a failure's text as it is.
Outcome fitted(const base::Result<json>& value, std::uint64_t budget) {
    if (!value) return base::fail(value.error());
    return truncate_output(*value, budget);
}

// What a command run by the assistant answers: the layers it added and the
// messages it logged around its value, or its error with those messages.
Outcome command_outcome(engine::Session& session, std::string_view id, const json& params,
                        std::uint64_t budget) {
    const MapSnapshot before = take_snapshot(session);
    const std::uint64_t mark = log_mark(session);
    auto ran = session.run(id, params);
    if (!ran) return base::fail(error_with_log(ran.error(), session, mark));
    json value = with_layers_added(std::move(ran).value(), session, before);
    return truncate_output(attach_notices(std::move(value), session, mark), budget);
}

Outcome run_command_tool(engine::Session& session, const json& arguments, std::uint64_t budget) {
    const auto command = text_arg(arguments, "command");
    if (!command) return base::fail("command is required");
    if (command->starts_with("ui.")) {
        return base::fail(
            "ui.* commands only open panes and dialogs; the assistant can't use them");
    }
    if (engine::commands::find(session.catalog, *command) == nullptr &&
        !command->starts_with("plugin:")) {
        return base::fail("unknown command '" + cut_text(*command, analysis::kEchoChars) +
                          "'; find ids with search_commands");
    }
    auto params = params_object(arguments);
    if (!params) return base::fail(params.error());
    return command_outcome(session, *command, *params, budget);
}

Outcome run_tool_tool(engine::Session& session, const json& arguments, std::uint64_t budget) {
    const auto tool = text_arg(arguments, "tool");
    if (!tool) return base::fail("tool is required");
    auto params = params_object(arguments);
    if (!params) return base::fail(params.error());
    return command_outcome(session, "gp.run", json{{"params", std::move(*params)}, {"tool", *tool}},
                           budget);
}

// Seconds to three decimals (whole milliseconds, halves away from zero).
double seconds_since(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return std::round(elapsed.count() * 1000.0) / 1000.0;
}

Outcome run_script_tool(engine::Session& session, const json& arguments, std::uint64_t budget) {
    const json* script = nullptr;
    if (arguments.is_object()) {
        const auto it = arguments.find("script");
        if (it != arguments.end() && it->is_string()) script = &*it;
    }
    if (!script || base::text::trim(script->get_ref<const std::string&>()).empty()) {
        return base::fail("script is required: one `command-id {json}` per line");
    }
    const auto start = std::chrono::steady_clock::now();
    const MapSnapshot before = take_snapshot(session);
    const std::uint64_t mark = log_mark(session);
    auto ran = session.run("script.run", json{{"script", *script}});
    std::vector<std::string> notices = notices_since(session, mark);
    const double duration = seconds_since(start);
    if (!ran) {
        const std::string& error = ran.error();
        std::erase_if(notices, [&](const std::string& text) { return text == error; });
        const json report{{"duration_s", duration},
                          {"error", cut_text(error, kScriptErrorChars)},
                          {"layersAdded", json::array()},
                          {"lines", 0},
                          {"notices", std::move(notices)},
                          {"result", nullptr},
                          {"success", false}};
        return base::fail(truncate_output(report, budget));
    }
    json lines = json::array();
    if (ran->is_object()) {
        const auto it = ran->find("ran");
        if (it != ran->end() && it->is_array()) lines = std::move(*it);
    }
    json result = nullptr;
    if (!lines.empty() && lines.back().is_object()) {
        const auto it = lines.back().find("result");
        if (it != lines.back().end()) result = *it;
    }
    const json report{{"duration_s", duration},
                      {"error", nullptr},
                      {"layersAdded", layers_added(session, before)},
                      {"lines", lines.size()},
                      {"notices", std::move(notices)},
                      {"result", std::move(result)},
                      {"success", true}};
    return truncate_output(report, budget);
}

Outcome list_layers_tool(engine::Session& session, const json& arguments, std::uint64_t budget) {
    const auto filter = text_arg(arguments, "name_filter");
    const json params{{"includeFields", flag_arg(arguments, "include_fields", true)},
                      {"nameFilter", filter ? json(*filter) : json(nullptr)}};
    return fitted(session.run("info.project", params), budget);
}

Outcome search_commands_tool(engine::Session& session, const json& arguments,
                             std::uint64_t budget) {
    return fitted(search_commands(session, arguments), budget);
}

Outcome search_tools_tool(engine::Session&, const json& arguments, std::uint64_t budget) {
    return fitted(search_tools(arguments), budget);
}

Outcome describe_tool_tool(engine::Session&, const json& arguments, std::uint64_t budget) {
    const auto name = text_arg(arguments, "tool");
    if (!name) return base::fail("tool is required");
    const analysis::ToolSpec* tool = analysis::find_tool(*name);
    if (!tool) {
        return base::fail("no tool '" + cut_text(*name, analysis::kEchoChars) +
                          "'; find ids with search_tools");
    }
    json params = json::array();
    for (const auto& spec : tool->params) params.push_back(param_entry(spec));
    const json value{{"id", tool->id},
                     {"name", tool->name},
                     {"params", std::move(params)},
                     {"summary", tool->summary},
                     {"toolbox", tool->toolbox}};
    return truncate_output(value, budget);
}

Outcome read_features_tool(engine::Session& session, const json& arguments, std::uint64_t budget) {
    return fitted(read_features(session, arguments), budget);
}

Outcome search_docs_tool(engine::Session&, const json& arguments, std::uint64_t budget) {
    const std::string query = text_arg(arguments, "query").value_or("");
    const std::uint64_t limit = count_arg(arguments, "limit", kDocSearchLimit, kDocSearchMax);
    return fitted(docs::search(query, limit), budget);
}

Outcome read_doc_tool(engine::Session&, const json& arguments, std::uint64_t budget) {
    const std::string page = text_arg(arguments, "page").value_or("");
    const std::optional<std::string> section = text_arg(arguments, "section");
    std::uint64_t offset = 1;
    if (arguments.is_object()) {
        const auto it = arguments.find("offset");
        if (it != arguments.end()) {
            const auto given = engine::params::whole_number(*it);
            if (!given || *given < 1) {
                return base::fail("offset must be a positive integer (1-based line)");
            }
            offset = *given;
        }
    }
    const std::uint64_t limit = count_arg(arguments, "limit", kDocLines, kDocLines);
    auto excerpt = docs::read(
        page,
        section ? std::optional<std::string_view>(*section) : std::optional<std::string_view>(),
        offset, limit, byte_limit(budget));
    if (!excerpt) return base::fail(excerpt.error());
    // The reader keeps within the byte limit itself, so the excerpt is not
    // fitted again (a cut would break its next_offset).
    return provider::compact(*excerpt);
}

using Handler = Outcome (*)(engine::Session&, const json&, std::uint64_t);

struct ToolEntry {
    std::string_view name;
    Handler run;
};

constexpr std::array<ToolEntry, 10> kTools{{
    {"run_command", run_command_tool},
    {"run_tool", run_tool_tool},
    {"run", run_script_tool},
    {"list_layers", list_layers_tool},
    {"search_commands", search_commands_tool},
    {"search_tools", search_tools_tool},
    {"describe_tool", describe_tool_tool},
    {"read_features", read_features_tool},
    {"search_docs", search_docs_tool},
    {"read_doc", read_doc_tool},
}};

}  // namespace

std::uint64_t count_arg(const nlohmann::json& arguments, std::string_view key,
                        std::uint64_t fallback, std::uint64_t max) {
    if (!arguments.is_object()) return fallback;
    const auto it = arguments.find(key);
    if (it == arguments.end()) return fallback;
    const auto n = engine::params::whole_number(*it);
    if (!n) return fallback;
    return std::clamp<std::uint64_t>(*n, 1, max);
}

bool flag_arg(const nlohmann::json& arguments, std::string_view key, bool fallback) {
    if (!arguments.is_object()) return fallback;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

base::Result<nlohmann::json> params_object(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return nlohmann::json::object();
    const auto it = arguments.find("params");
    if (it == arguments.end() || it->is_null()) return nlohmann::json::object();
    if (it->is_object()) return *it;
    if (!it->is_string()) return base::fail("params must be a JSON object");
    const std::string_view text = base::text::trim(it->get_ref<const std::string&>());
    if (text.empty()) return nlohmann::json::object();
    auto parsed = base::json::parse(text);
    if (!parsed) return base::fail("params is not valid JSON: " + parsed.error());
    if (!parsed->is_object()) return base::fail("params must be a JSON object");
    return std::move(parsed).value();
}

}  // namespace tools

base::Result<std::string> run_assistant_tool(engine::Session& session, const ToolCall& call,
                                             std::uint64_t budget_tokens) {
    for (const auto& tool : tools::kTools) {
        if (tool.name == call.name) return tool.run(session, call.arguments, budget_tokens);
    }
    // Names come from the model: an error quotes no more than a short prefix.
    return base::fail("unknown tool '" + tools::cut_text(call.name, analysis::kEchoChars) + "'");
}

}  // namespace orvella::assistant
