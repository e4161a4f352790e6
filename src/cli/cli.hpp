#pragma once
// The command-line front end: program entry, the subcommands and the helpers
// they share. Standard output carries only results (JSON); everything else
// goes to standard error, each line starting with the program prefix.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::cli {

inline constexpr std::string_view kProgram = "timbrelpro-gis-cli";
inline constexpr std::string_view kPrefix = "timbrelpro-gis-cli: ";

using Args = std::vector<std::string>;

// The usage text, written as it stands when the command line is empty.
std::string_view usage_text();

// The whole program: the arguments after the program name in, the exit
// status out. The background work is stopped before its session goes. Run
// once, by the process entry: the layers' features are left to the process
// exit rather than freed.
int cli_main(const Args& args);

// The process's start, first thing in `main`: libcurl set up on the main
// thread before any fetcher can start, and `stop_background_work` registered
// for an exit that skips the end of `main`.
void start_process();
// Stops the web fetchers (transfers under way cancelled, queued jobs answered
// as stopped, their threads joined), then joins the layer readers, so no
// background thread outlives the objects it uses; later fetches fail at
// once. Safe to call again.
void stop_background_work() noexcept;

// Writes text to standard error as it stands (callers add the prefix).
void write_err(std::string_view text);

// Runs the subcommand named by the first argument.
base::Result<void> dispatch_subcommand(const Args& args, engine::Session& session);

// One engine command through the session; the entries it logged are copied to
// standard error. Errors come back as "{id}: {error}".
base::Result<nlohmann::json> run_command(engine::Session& session, std::string_view id,
                                         nlohmann::json params);

// A result as pretty JSON text (two-space indent, keys in byte order, no
// trailing line feed); `print_result` writes it and a line feed to standard
// output, ignoring a failed write.
std::string pretty_json(const nlohmann::json& value);
void print_result(const nlohmann::json& value);

// The argument after the first argument equal to `name`; nothing when there is
// none or that first occurrence is the last argument.
std::optional<std::string> option_value(const Args& args, std::string_view name);
// The same value read as a finite decimal number; nothing in every other case.
std::optional<double> number_option(const Args& args, std::string_view name);
// The value of every occurrence of `name` that is followed by an argument, in order.
std::vector<std::string> option_values(const Args& args, std::string_view name);
bool has_flag(const Args& args, std::string_view name);
// Whether an argument is an option: "--" and at least one more character
// ("-" and "--" alone are plain words).
bool is_option(std::string_view arg);

// The progress reporter stored as the session's callback by `run`: on a
// terminal it rewrites one line; into a file or pipe it writes at most one line
// per tenth of the work plus the final line.
void report_progress(std::string_view label, double fraction);
// The same with the kind of standard error given (tests drive both kinds).
void report_progress_to(bool terminal, std::string_view label, double fraction);
// Closes an open terminal progress line and forgets the last reported tenth;
// done after every command.
void end_progress();

// Whether a path names a project file or package (.ovra, .ovrax, .ovrapkg,
// letters in any case).
bool is_project_path(std::string_view path);
// Opens a project path as the project, anything else as a new layer.
base::Result<void> open_path(engine::Session& session, std::string_view path);
// --sample, then the first --project, then every --data, in that order.
base::Result<void> load_inputs(engine::Session& session, const Args& args);

// The subcommands.
base::Result<void> run_subcommand(const Args& args, engine::Session& session);
base::Result<void> render_subcommand(const Args& args, engine::Session& session);
base::Result<void> info_subcommand(const Args& args, engine::Session& session);
base::Result<void> logo_subcommand(const Args& args, engine::Session& session);
base::Result<void> commands_subcommand(const Args& args, engine::Session& session);
base::Result<void> tools_subcommand(const Args& args, engine::Session& session);
base::Result<void> plugins_subcommand(const Args& args, engine::Session& session);
// Prepares the plugin's Python environment, telling its progress on
// standard error; the environment's folder as text.
base::Result<std::string> prepare_plugin_python(std::string_view id);
base::Result<void> skills_subcommand(const Args& args, engine::Session& session);
base::Result<void> ask_subcommand(const Args& args, engine::Session& session);

}  // namespace orvella::cli
