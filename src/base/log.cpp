#include "base/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace orvella::base::log {

namespace {

std::mutex& sink_lock() {
    static std::mutex mu;
    return mu;
}

Sink& sink() {
    static Sink s;
    return s;
}

}  // namespace

void set_warning_sink(Sink s) {
    std::lock_guard lock(sink_lock());
    sink() = std::move(s);
}

void warn(std::string_view text) {
    std::lock_guard lock(sink_lock());
    if (sink()) {
        sink()(text);
        return;
    }
    std::string line = "warning: ";
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace orvella::base::log
