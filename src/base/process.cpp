#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace orvella::base {

namespace {

constexpr std::array<std::string_view, 14> kInherited = {
    "PATH",     "HOME",       "USER",       "LOGNAME",     "LANG",    "LANGUAGE", "LC_ALL",
    "LC_CTYPE", "LC_NUMERIC", "LC_COLLATE", "LC_MESSAGES", "LC_TIME", "TZ",       "TMPDIR",
};

std::error_code errno_code(int e) {
    return {e, std::system_category()};
}

bool holds_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnAttr {
    posix_spawnattr_t attr;
    bool ok = false;
    SpawnAttr() { ok = posix_spawnattr_init(&attr) == 0; }
    ~SpawnAttr() {
        if (ok) posix_spawnattr_destroy(&attr);
    }
};
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ok = false;
    SpawnActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ok) posix_spawn_file_actions_destroy(&actions);
    }
};

// The child's environment: the inherited variables that are set, then the
// extras, a later name replacing an earlier one.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> vars;
    auto put = [&vars](std::string_view name, std::string_view value) {
        for (auto& v : vars) {
            if (v.first == name) {
                v.second = value;
                return;
            }
        }
        vars.emplace_back(std::string(name), std::string(value));
    };
    for (std::string_view name : kInherited) {
        if (const char* value = std::getenv(std::string(name).c_str())) put(name, value);
    }
    for (const auto& [name, value] : extra) put(name, value);
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

ExitStatus decode_status(int raw) {
    if (WIFSIGNALED(raw)) return ExitStatus{128 + WTERMSIG(raw), WTERMSIG(raw)};
    if (WIFEXITED(raw)) return ExitStatus{WEXITSTATUS(raw), std::nullopt};
    return ExitStatus{raw, std::nullopt};
}

}  // namespace

std::span<const std::string_view> inherited_environment_names() {
    return kInherited;
}

std::string exit_status_text(const ExitStatus& status) {
    if (status.signal) {
        const char* what = ::sigdescr_np(*status.signal);
        return "signal " + std::to_string(*status.signal) + " (" +
               (what ? what : "unknown signal") + ")";
    }
    return "exit code: " + std::to_string(status.code);
}

std::string_view output_stream_name(OutputStream stream) {
    return stream == OutputStream::Out ? "standard output" : "standard error";
}

Outcome<ChildProcess, std::error_code> ChildProcess::start(const SpawnRequest& request) {
    const std::string program = request.program.string();
    if (!request.program.is_absolute() || holds_nul(program)) return errno_code(EINVAL);
    for (const auto& a : request.args) {
        if (holds_nul(a)) return errno_code(EINVAL);
    }
    for (const auto& [name, value] : request.env) {
        if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) ||
            holds_nul(value)) {
            return errno_code(EINVAL);
        }
    }
    std::string folder;
    if (request.working_folder) {
        folder = request.working_folder->string();
        if (holds_nul(folder)) return errno_code(EINVAL);
    }

    const std::vector<std::string> env = child_environment(request.env);
    std::vector<char*> argv;
    argv.reserve(request.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Close-on-exec from the start: no other child started meanwhile by
    // another thread inherits them.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    };
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno_code(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        close_all();
        return errno_code(e);
    }

    SpawnActions fa;
    SpawnAttr attr;
    if (!fa.ok || !attr.ok) {
        close_all();
        return errno_code(ENOMEM);
    }
    int rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, out_pipe[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, err_pipe[1], 2);
    // Nothing of ours beyond the three standard streams reaches the child,
    // whether or not it was opened close-on-exec.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
    if (rc == 0 && request.working_folder)
        rc = posix_spawn_file_actions_addchdir_np(&fa.actions, folder.c_str());

    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(
            &attr.attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                           POSIX_SPAWN_SETSIGDEF));
    }
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr.attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr.attr, &all);
    if (rc != 0) {
        close_all();
        return errno_code(rc);
    }

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &attr.attr, argv.data(), envp.data());
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_all();
        return errno_code(rc);
    }
    for (int fd : {out_pipe[0], err_pipe[0]}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    ChildProcess child;
    child.pid_ = pid;
    child.out_.fd = out_pipe[0];
    child.out_.cap = request.out_cap;
    child.err_.fd = err_pipe[0];
    child.err_.cap = request.err_cap;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      status_(std::exchange(other.status_, std::nullopt)),
      out_(std::exchange(other.out_, Drain{})),
      err_(std::exchange(other.err_, Drain{})),
      overflow_(std::exchange(other.overflow_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_group();
        close_streams();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        status_ = std::exchange(other.status_, std::nullopt);
        out_ = std::exchange(other.out_, Drain{});
        err_ = std::exchange(other.err_, Drain{});
        overflow_ = std::exchange(other.overflow_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill_group();
    close_streams();
}

void ChildProcess::close_streams() {
    close_fd(out_.fd);
    close_fd(err_.fd);
}

void ChildProcess::read_ready(Drain& drain, OutputStream which) {
    // At most 1 MiB per call, so a flooding child cannot keep the owner in
    // here past its deadline.
    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t taken = 0;
    std::uint8_t buf[kChunk];
    while (drain.fd >= 0 && taken < 16 * kChunk) {
        const ssize_t n = ::read(drain.fd, buf, kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) close_fd(drain.fd);
            return;
        }
        if (n == 0) {
            close_fd(drain.fd);
            return;
        }
        taken += static_cast<std::size_t>(n);
        const std::uint64_t room =
            drain.cap - std::min<std::uint64_t>(drain.cap, drain.bytes.size());
        if (static_cast<std::uint64_t>(n) > room) {
            drain.bytes.insert(drain.bytes.end(), buf, buf + room);
            if (!overflow_) overflow_ = which;
            close_fd(drain.fd);
            return;
        }
        drain.bytes.insert(drain.bytes.end(), buf, buf + n);
    }
}

void ChildProcess::pump(std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    if (streams_closed()) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    for (;;) {
        pollfd fds[2];
        Drain* drains[2];
        OutputStream names[2];
        nfds_t n = 0;
        if (out_.fd >= 0) {
            fds[n] = pollfd{out_.fd, POLLIN, 0};
            drains[n] = &out_;
            names[n++] = OutputStream::Out;
        }
        if (err_.fd >= 0) {
            fds[n] = pollfd{err_.fd, POLLIN, 0};
            drains[n] = &err_;
            names[n++] = OutputStream::Err;
        }
        if (n == 0) return;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bool closed = false;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            read_ready(*drains[i], names[i]);
            closed = closed || drains[i]->fd < 0;
        }
        if (closed || overflow_ || Clock::now() >= deadline) return;
    }
}

void ChildProcess::reap(bool kill_first) {
    if (pid_ < 0 || reaped_) return;
    // The group still exists while its leader is unreaped, so its id cannot
    // have been reused: killing it reaches only what the child started.
    ::kill(-pid_, SIGKILL);
    if (kill_first) ::kill(pid_, SIGKILL);  // even when the child left its group
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    if (r == pid_) status_ = decode_status(raw);
}

Outcome<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
    if (pid_ < 0) return errno_code(ECHILD);
    if (reaped_) return status_;
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            break;
        if (errno != EINTR) return errno_code(errno);
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    // Ended: whatever it left running in its group goes with it.
    reap(false);
    if (!status_) return errno_code(ECHILD);
    return status_;
}

void ChildProcess::kill_group() {
    reap(true);
}

}  // namespace orvella::base
