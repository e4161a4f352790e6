#pragma once
// Process plugins: a plugin whose code is a program of its own. Every call
// starts the program afresh as a child in a process group of its own, hands
// it the request as one JSON line on its standard input and reads JSON lines
// from its standard output (host requests, log lines, progress texts and one
// final answer) until it answers, exits, runs out of time or is cancelled;
// then the child and everything it started are stopped.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "plugins/checks.hpp"
#include "plugins/runtime/host.hpp"

namespace orvella::plugins {

// The log target of the records about process plugins' output.
inline constexpr std::string_view kProcessLogTarget = "orvella_plugins::process";

// The time a plugin command's program may take.
inline constexpr std::chrono::seconds kCommandTimeLimit{120};

// Runs one request; blocks until the run is over and the child's tree is
// stopped. No time limit when `time_limit` is none. The errors are the
// plugin's own `error` text or sentences such as "it ran too long and was
// stopped" and "it exited without answering".
base::Result<nlohmann::json> run_process_plugin(
    const ProcessCommand& command, PluginHost& host, const nlohmann::json& request,
    std::optional<std::chrono::milliseconds> time_limit);

// How many reader and writer threads of runs are still running, all runs
// together (each run's threads end soon after it returns, even when a
// process that escaped its stop keeps the streams open). For tests.
int process_plugin_threads_running();

}  // namespace orvella::plugins
