// What /proc tells about processes a test started, and the clean-up of those
// a failed check left running.
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace orvella::tests {

// A process's state letter, parent and session from /proc/PID/stat; an empty
// state when it is gone.
struct ProcState {
    std::string state;
    long parent = 0;
    long session = 0;
};
inline ProcState proc_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may hold anything: the fields are counted from its last ')'.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) return {};
    std::istringstream fields(stat.substr(paren + 1));
    ProcState out;
    long group = 0;
    fields >> out.state >> out.parent >> group >> out.session;
    return out;
}

// Whether /proc still shows the process (a zombie counts as left).
inline bool proc_left(pid_t pid) {
    return !proc_state(pid).state.empty();
}

// Kills and reaps what a failed check left, so that no test leaves processes.
inline void clear_left(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        if (!proc_left(pid)) continue;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// The numbers among the words of a text (pids a script printed).
inline std::vector<pid_t> pids_in(const std::string& text) {
    std::istringstream in(text);
    std::vector<pid_t> pids;
    for (std::string word; in >> word;) {
        if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(word)));
    }
    return pids;
}

}  // namespace orvella::tests
