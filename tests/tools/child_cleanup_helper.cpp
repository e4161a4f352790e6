// Started by the base tests: installs the child cleanup, starts a shell whose
// group holds a background sleep and which leaves a `setsid` sleep orphaned
// (its parent, a subshell, ends at once, so it is re-parented to us), prints
// the shell's pid and both sleeps' pids on one line, then ends itself with
// SIGTERM. The test then checks that none of them is left.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/process.hpp"

namespace {

// Whether `pid` leads a session of its own and is our child.
bool adopted_session_leader(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream fields(stat.substr(paren + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    fields >> state >> parent >> group >> session;
    return session == pid && parent == ::getpid();
}

}  // namespace

int main() {
    orvella::base::install_child_cleanup();
    auto started = orvella::base::ChildProcess::start(orvella::base::SpawnRequest{
        "/bin/sh",
        {"-c", "sleep 100 & echo $!; (sh -c 'echo $$; exec setsid sleep 100' &); wait"},
        {},
        {}});
    if (!started) return 2;
    orvella::base::ChildProcess child = std::move(*started);
    // The two pids, one line each (in either order of arrival: the second
    // one comes from the background). Bounded only so that a broken build
    // cannot hang the test.
    long sleeper = 0;
    long orphan = 0;
    for (int i = 0; i < 600; ++i) {
        std::istringstream lines(std::string(child.out().begin(), child.out().end()));
        std::string first;
        std::string second;
        if (std::getline(lines, first) && std::getline(lines, second) && !lines.eof()) {
            sleeper = std::stol(first);
            orphan = std::stol(second);
            break;
        }
        child.pump(std::chrono::milliseconds(50));
    }
    if (sleeper == 0 || orphan == 0) return 3;
    for (int i = 0; i < 3000 && !adopted_session_leader(orphan); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!adopted_session_leader(orphan)) return 4;
    const std::string line = std::to_string(child.pid()) + " " + std::to_string(sleeper) + " " +
                             std::to_string(orphan) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 5;
    ::raise(SIGTERM);
    return 6;  // not reached: SIGTERM ends the program
}
