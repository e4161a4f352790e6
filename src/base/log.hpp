#pragma once
// Warnings that code below the front end has nobody else to tell: the front
// end installs a sink that writes them in its own form; until then they go to
// standard error as "warning: {text}".
#include <functional>
#include <string_view>

namespace orvella::base::log {

using Sink = std::function<void(std::string_view)>;

// Replaces the warning sink (an empty sink restores the default). Called once
// at start-up, before other threads exist.
void set_warning_sink(Sink sink);
// Passes one warning to the sink; safe from any thread.
void warn(std::string_view text);

// Debug records (a target naming the part of the program, and the text) are
// dropped unless a debug sink is installed; an empty sink drops them again.
using DebugSink = std::function<void(std::string_view target, std::string_view text)>;
void set_debug_sink(DebugSink sink);
// Passes one debug record to the sink when there is one; safe from any thread.
void debug(std::string_view target, std::string_view text);
// An information record (what a plugin printed, say): kept like a debug
// record, so it is seen only where a debug sink is installed.
void info(std::string_view target, std::string_view text);

// An error record: its text goes to the warning sink exactly as `warn` sends
// it (so it is shown whatever the debug setting), and the record with its
// target also goes to the debug sink when there is one. Safe from any thread.
void error(std::string_view target, std::string_view text);

}  // namespace orvella::base::log
