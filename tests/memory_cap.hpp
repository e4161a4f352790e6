// Running a program in a child process and seeing how it ended and how much
// memory it took at its peak: tests of readers under memory pressure run the
// reader in a fresh process (tests/tools/open_capped.cpp), where a cap on the
// address space means what it says.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace orvella::tests {

// Address-space caps cannot be used beside the sanitizers' shadow memory, and
// their redzones make peak figures meaningless.
inline constexpr bool kMemoryCapAvailable =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

// The address space the process has mapped now, in bytes.
inline std::uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Caps this process's address space at what it maps now plus `extra` bytes,
// for the life of the value (no cap where caps cannot be used). A reader
// that sizes a buffer from a damaged count then fails with bad_alloc instead
// of quietly filling gigabytes of a roomy machine's memory.
class ScopedAddressCap {
  public:
    explicit ScopedAddressCap(std::uint64_t extra) {
        if (!kMemoryCapAvailable || ::getrlimit(RLIMIT_AS, &old_) != 0) return;
        rlimit cap = old_;
        const std::uint64_t wanted = mapped_bytes() + extra;
        if (cap.rlim_max != RLIM_INFINITY && cap.rlim_max < wanted) return;
        cap.rlim_cur = wanted;
        active_ = ::setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~ScopedAddressCap() {
        if (active_) ::setrlimit(RLIMIT_AS, &old_);
    }
    ScopedAddressCap(const ScopedAddressCap&) = delete;
    ScopedAddressCap& operator=(const ScopedAddressCap&) = delete;
    bool active() const { return active_; }

  private:
    rlimit old_{};
    bool active_ = false;
};

struct ProgramRun {
    bool exited = false;  // exited normally with status 0 (else `output` says how it ended)
    std::string output;   // its standard output
    std::uint64_t peak_bytes = 0;  // its peak resident memory
};

// Runs `program` with `args` and waits for it.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
    ProgramRun run;
    int fds[2];
    if (::pipe(fds) != 0) return {false, "pipe failed", 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return {false, "could not start " + program, 0};
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.exited = true;
    } else if (WIFSIGNALED(status)) {
        run.output =
            "ended by signal " + std::to_string(WTERMSIG(status)) + " after: " + run.output;
    } else {
        run.output =
            "exited with status " + std::to_string(WEXITSTATUS(status)) + " after: " + run.output;
    }
    return run;
}

// A program started with a pipe to its standard input and one from its
// standard output, for tests that talk to a second process step by step.
// A fresh process, never a fork of the threaded test program.
struct PipedChild {
    pid_t pid = -1;       // -1 when it could not be started
    int to_child = -1;    // its standard input
    int from_child = -1;  // its standard output
};

inline PipedChild start_piped(const std::string& program, const std::vector<std::string>& args) {
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return {};
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, down[0], 0);
    posix_spawn_file_actions_adddup2(&actions, up[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(down[0]);
    ::close(up[1]);
    if (spawned != 0) {
        ::close(down[1]);
        ::close(up[0]);
        return {};
    }
    return {pid, down[1], up[0]};
}

}  // namespace orvella::tests
