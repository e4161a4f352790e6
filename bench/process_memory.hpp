// The tools' own view of their memory: the peak resident size (VmHWM) and
// the current one (VmRSS) in KiB from /proc/self/status, and a reset of the
// peak to the current size, so that a later reading covers what followed.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

namespace orvella::bench {

// A "Key:" line of /proc/self/status in KiB; -1 when it can't be read.
inline long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    const std::string lead = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(lead, 0) == 0) return std::atol(line.c_str() + lead.size());
    return -1;
}
inline long peak_kib() {
    return status_kib("VmHWM");
}
inline bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace orvella::bench
