// Running a piece of a test in a child process whose memory is capped, so
// that a reader that asks for too much fails there (or is killed) instead of
// taking the machine, and the test sees how it ended.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace orvella::tests {

// Address-space caps cannot be used beside the sanitizers' shadow memory.
inline constexpr bool kMemoryCapAvailable =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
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

struct CappedRun {
    bool finished = false;  // the body returned (else `text` says how the child ended)
    std::string text;       // what the body returned
};

// Runs `body` in a forked child whose address space may grow by `extra_bytes`
// beyond what is mapped now. Exceptions escaping `body` count as a crash.
inline CappedRun run_with_memory_cap(std::uint64_t extra_bytes, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {false, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid < 0) return {false, "fork failed"};
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit cap{mapped_bytes() + extra_bytes, mapped_bytes() + extra_bytes};
        ::setrlimit(RLIMIT_AS, &cap);
        std::string out;
        try {
            out = body();
        } catch (...) {
            ::_exit(3);
        }
        std::size_t at = 0;
        while (at < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) ::_exit(4);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    CappedRun run;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        run.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.finished = true;
    } else if (WIFSIGNALED(status)) {
        run.text = "the child ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        run.text = "the child exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return run;
}

}  // namespace orvella::tests
