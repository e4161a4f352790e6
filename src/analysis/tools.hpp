#pragma once
// The one road by which anything runs a geoprocessing tool: the built-in
// table, the lookup by id or title, the parameter check, the run with its
// panic caught, and the process-wide registry of run-time tool providers.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tool.hpp"

namespace orvella::analysis {

// ---- the built-in table ----

// The 21 built-in tools in table order; the records live for the process.
std::span<const ToolSpec> builtin_tools();
// Whether the record is one of the table's (by identity, not by id).
bool is_builtin(const ToolSpec& spec);
// The kind's text in listings: "Layer", ..., "Choice([\"A\", \"B\"])".
std::string kind_text(const ParamKind& kind);

// ---- providers ----

using ProviderInit = std::function<std::vector<ToolSpec>()>;
using ProviderRun = std::function<base::Result<ToolOutput>(const ToolSpec& spec, ToolHost& host,
                                                           const nlohmann::json& params)>;

// Adds a provider unless one of that name is registered already.
void register_provider(std::string name, ProviderInit init, ProviderRun run);
// The provider's tools, built on first use and kept; empty for an unknown
// name. The records stay valid for the rest of the process.
std::vector<const ToolSpec*> provider_tools(std::string_view name);
// Drops the provider's cached list so the next use builds it again; records
// handed out earlier stay readable.
void forget_provider_tools(std::string_view name);
// Every provider's tools, provider by provider in registration order.
std::vector<const ToolSpec*> registered_tools();

struct ToolOwner {
    std::string name;
    ProviderRun run;
};
// The provider that lists the tool; none for a built-in.
std::optional<ToolOwner> tool_owner(const ToolSpec& spec);
// The run function of provider records: their real run is the provider's.
base::Result<ToolOutput> external_run_placeholder(ToolHost& host, const nlohmann::json& params);

// ---- lookup, check and run ----

// How many characters of a caller's text (a tool name, a value, a layer
// name) a message quotes, control characters escaped.
inline constexpr std::size_t kEchoChars = 200;

// Ids first, then titles, built-ins before providers, ASCII case ignored.
const ToolSpec* find_tool(std::string_view text);
// The params completed with defaults and built-in Choice values put into
// their own spelling, or the first parameter error.
base::Result<nlohmann::json> check_params(const ToolSpec& spec, const nlohmann::json& params);
// Finds, checks and runs the tool; a panic of the run becomes
// "{name} failed unexpectedly".
base::Result<ToolOutput> run(std::string_view id, ToolHost& host, const nlohmann::json& params);
// The same for a tool already found.
base::Result<ToolOutput> run(const ToolSpec& spec, ToolHost& host, const nlohmann::json& params);

}  // namespace orvella::analysis
