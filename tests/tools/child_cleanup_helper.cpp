// Started by the base tests: installs the child cleanup, starts kChildren
// shells, each of whose groups holds a background sleep and which leaves a
// `setsid` sleep orphaned (its parent, a subshell, ends at once, so it is
// re-parented to us and found by its token only), prints each shell's pid and
// both its sleeps' pids on one line, then ends itself with SIGTERM. The test
// then checks that none of them is left.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "tools/process_tree.hpp"

namespace {

// Whether `pid` leads a session of its own and is our child.
bool adopted_session_leader(pid_t pid) {
    const auto state = orvella::tests::proc_state(pid);
    return state.session == pid && state.parent == ::getpid();
}

}  // namespace

// More than a handful, so that the orphans of every running child are
// matched by their tokens, not only the first few.
constexpr int kChildren = 20;

int main() {
    orvella::base::install_child_cleanup();
    std::vector<orvella::base::ChildProcess> children;
    for (int i = 0; i < kChildren; ++i) {
        orvella::base::SpawnRequest request{
            "/bin/sh",
            {"-c", "sleep 100 & echo $!; (sh -c 'echo $$; exec setsid sleep 100' &); wait"},
            {},
            {}};
        request.stop_whole_tree = true;
        auto started = orvella::base::ChildProcess::start(request);
        if (!started) return 2;
        children.push_back(std::move(*started));
    }
    std::string line;
    for (orvella::base::ChildProcess& child : children) {
        // The two pids, one line each (the second comes from the background,
        // so it may come late). Bounded only so that a broken build cannot
        // hang the test.
        std::vector<pid_t> pids;
        for (int i = 0; i < 600; ++i) {
            const std::string text(child.out().begin(), child.out().end());
            pids = orvella::tests::pids_in(text);
            if (pids.size() == 2 && text.back() == '\n') break;
            child.pump(std::chrono::milliseconds(50));
        }
        if (pids.size() != 2) return 3;
        const pid_t sleeper = pids[0];
        const pid_t orphan = pids[1];
        for (int i = 0; i < 3000 && !adopted_session_leader(orphan); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!adopted_session_leader(orphan)) return 4;
        line += std::to_string(child.pid()) + " " + std::to_string(sleeper) + " " +
                std::to_string(orphan) + " ";
    }
    line += "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 5;
    ::raise(SIGTERM);
    return 6;  // not reached: SIGTERM ends the program
}
