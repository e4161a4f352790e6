/*
 * Routes warnings and debug records to two replaceable sinks that share one mutex. The mutex is
 * held while a sink runs, so calls from several threads reach the sinks one after another. A sink
 * must therefore not call back into these functions: the mutex is not recursive.
 */
#include "base/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace orvella::base::log {

namespace {

// Kept until the process ends (never destroyed): detached background
// threads may still log while the process exits.
std::mutex& sink_lock() {
    static auto* mu = new std::mutex;
    return *mu;
}

Sink& sink() {
    static auto* s = new Sink;
    return *s;
}

DebugSink& debug_sink() {
    static auto* s = new DebugSink;
    return *s;
}

}  // namespace

void set_debug_sink(DebugSink s) {
    std::lock_guard lock(sink_lock());
    debug_sink() = std::move(s);
}

void debug(std::string_view target, std::string_view text) {
    std::lock_guard lock(sink_lock());
    if (debug_sink()) debug_sink()(target, text);
}

void info(std::string_view target, std::string_view text) {
    debug(target, text);
}

void set_warning_sink(Sink s) {
    std::lock_guard lock(sink_lock());
    sink() = std::move(s);
}

namespace {

// With the sink lock held.
void warn_locked(std::string_view text) {
    if (sink()) {
        sink()(text);
        return;
    }
    std::string line = "warning: ";
    line.append(text);
    line.push_back('\n');
    // Written by length, so a zero byte inside the text does not cut the line short.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void warn(std::string_view text) {
    std::lock_guard lock(sink_lock());
    warn_locked(text);
}

void error(std::string_view target, std::string_view text) {
    // Locked once for both sinks; warn_locked() is used because warn() would lock the same mutex
    // again.
    std::lock_guard lock(sink_lock());
    warn_locked(text);
    if (debug_sink()) debug_sink()(target, text);
}

}  // namespace orvella::base::log
