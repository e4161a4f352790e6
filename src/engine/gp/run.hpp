#pragma once
// Running a geoprocessing tool over the session: the run driver, which gets
// the layers the run names ready and runs the tool through a session host,
// and the output step, which puts a tool's answer into the project, logs its
// messages and records the run in the project's history.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tool.hpp"
#include "base/json_value.hpp"
#include "base/result.hpp"
#include "engine/command.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::gp {

// The history keeps this many runs after a successful one.
inline constexpr std::size_t kHistoryLimit = 500;

// A run that a host finished outside a command (an asynchronous runner),
// waiting in the session for `gp.finish` to put its answer into the project.
struct FinishedRun {
    std::uint64_t id = 0;
    std::string title;    // the tool's title
    std::string tool_id;  // the tool's id
    std::uint64_t start_ms = 0;
    std::uint64_t millis = 0;
    base::JsonValue params;  // the tool parameters as given
    base::Result<analysis::ToolOutput> outcome = base::fail(std::string());
};

// The session's finished runs, oldest first; never saved.
struct FinishedRuns {
    std::vector<FinishedRun> runs;
};
// The session's list, made on first use.
std::vector<FinishedRun>& finished_runs(Session& s);

// What the history record of a run says besides its outcome.
struct RecordParts {
    std::string title;    // the tool's title, "Tool" when the id named none
    std::string tool_id;  // the tool's id, else the text given
    // The command the tool ran for, when that is not the general tool run.
    std::optional<std::pair<std::string, base::JsonValue>> command;
    std::uint64_t start_ms = 0;
};

// The command that buffers one point: besides gp.run, the one command a run
// record repeats by itself.
inline constexpr std::string_view kBufferPointCommand = "gp.bufferPoint";

// The id of the tool the text finds (id or title, ASCII case ignored).
std::optional<std::string> canonical_tool_id(std::string_view text);

// A name or other text from the user as a message quotes it: short and
// printable.
std::string echo_name(std::string_view text);

// Whether the tool is one of the Kestrix tool suite's (its provider is
// "kestrix"): running it runs that suite's programs.
bool is_kestrix_tool(const analysis::ToolSpec& spec);

// Appends every text inside the value, depth first in the value's own order
// (array elements in order, object values in key order); other values add
// nothing.
void collect_strings(const nlohmann::json& value, std::vector<std::string>& out);

// Runs the tool the text names with the given parameters over the session and
// applies its answer; the run is recorded unless it fails before the tool runs.
CommandResult run_tool(Session& s, std::string_view tool_text, const nlohmann::json& params);

// Puts a run's answer into the project and records the run (its parameters
// and messages with their secrets masked). An error outcome is recorded as a
// failed run and given back; a result whose layer has gone is refused
// without a record.
CommandResult apply_output(Session& s, RecordParts parts, const nlohmann::json& recorded_params,
                           base::Result<analysis::ToolOutput> outcome, std::uint64_t millis);

inline constexpr std::string_view kLayerGone = "the input layer disappeared";
// Whether a result's layer is there to take it: a selection or new data for a
// layer the active map no longer has cannot land.
bool result_lands(const Session& s, const analysis::ToolResult& result);

// The milliseconds since 1970 now (0 before 1970), and the time since `start`
// (0 when the clock went back).
std::uint64_t now_ms();
std::uint64_t millis_since(std::uint64_t start_ms);

}  // namespace orvella::engine::gp
