#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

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
    const std::vector<std::pair<std::string, std::string>>& extra, ChildEnvironment mode,
    const std::string& token) {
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
    if (mode == ChildEnvironment::Whole) {
        for (char** e = environ; e && *e; ++e) {
            const std::string_view entry(*e);
            const auto eq = entry.find('=');
            if (eq == std::string_view::npos || eq == 0) continue;
            put(entry.substr(0, eq), entry.substr(eq + 1));
        }
    } else {
        for (std::string_view name : kInherited) {
            if (const char* value = std::getenv(std::string(name).c_str())) put(name, value);
        }
    }
    for (const auto& [name, value] : extra) put(name, value);
    if (!token.empty()) put(kRunTokenVariable, token);
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// ---- the tree of a child, found with async-signal-safe calls only ----
// (open, read, close, getdents64, kill: the signal handler of
// `install_child_cleanup` walks it too, so nothing here allocates.)

// A running child: its pid (also its group id) and the number in its token.
struct TreeRoot {
    pid_t pid = 0;
    std::uint64_t seq = 0;
};

// The most processes one stop takes; more are left to the group kill.
constexpr std::size_t kTreeCap = 4096;

// Writes the decimal digits of `value` at `out`; returns the count.
std::size_t put_digits(char* out, std::uint64_t value) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// "/proc/<pid>/<leaf>" into `out` (at least 48 bytes).
void proc_path(char* out, pid_t pid, const char* leaf) {
    std::size_t n = 0;
    for (const char* p = "/proc/"; *p; ++p) out[n++] = *p;
    n += put_digits(out + n, static_cast<std::uint64_t>(pid));
    out[n++] = '/';
    for (const char* p = leaf; *p; ++p) out[n++] = *p;
    out[n] = '\0';
}

// The token text "<our pid>.<seq>" into `out` (at least 48 bytes); returns its length.
std::size_t token_text(char* out, pid_t self, std::uint64_t seq) {
    std::size_t n = put_digits(out, static_cast<std::uint64_t>(self));
    out[n++] = '.';
    n += put_digits(out + n, seq);
    return n;
}

// The parent and the process group of `pid` from /proc/PID/stat.
bool read_stat(pid_t pid, pid_t& parent, pid_t& group) {
    char path[48];
    proc_path(path, pid, "stat");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    // "pid (name) state ppid pgrp ...": the name may hold anything, so the
    // fields are counted from its last ')'.
    const char* close_paren = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == ')') close_paren = buf + i;
    }
    if (!close_paren) return false;
    const char* p = close_paren + 1;
    const char* end = buf + n;
    long fields[2] = {0, 0};
    // Skip " S ", then read two numbers.
    while (p < end && *p == ' ') ++p;
    while (p < end && *p != ' ') ++p;
    for (long& field : fields) {
        while (p < end && *p == ' ') ++p;
        bool any = false;
        while (p < end && *p >= '0' && *p <= '9') {
            field = field * 10 + (*p++ - '0');
            any = true;
        }
        if (!any) return false;
    }
    parent = static_cast<pid_t>(fields[0]);
    group = static_cast<pid_t>(fields[1]);
    return true;
}

// The number of the token in /proc/PID/environ when its `kRunTokenVariable`
// entry reads "<self>.<number>", read in pieces without allocating.
bool environ_token_seq(pid_t pid, pid_t self, std::uint64_t& seq) {
    char path[48];
    proc_path(path, pid, "environ");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char prefix[64];
    std::size_t prefix_length = 0;
    for (char c : kRunTokenVariable) prefix[prefix_length++] = c;
    prefix[prefix_length++] = '=';
    // At an entry's start `matched` is 0; it counts prefix bytes matched, -1
    // inside an entry that is not ours. Past the prefix the value is read:
    // `part` 0 is our pid, 1 the number.
    long matched = 0;
    int part = 0;
    bool digits = false;
    std::uint64_t numbers[2] = {0, 0};
    bool found = false;
    bool done = false;
    char buf[4096];
    while (!done) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !done; ++i) {
            const char c = buf[i];
            if (matched >= 0 && static_cast<std::size_t>(matched) == prefix_length) {
                // Within the value.
                if (c >= '0' && c <= '9' && numbers[part] < UINT64_MAX / 10) {
                    numbers[part] = numbers[part] * 10 + static_cast<std::uint64_t>(c - '0');
                    digits = true;
                } else if (c == '.' && part == 0 && digits) {
                    part = 1;
                    digits = false;
                } else {
                    // The first entry of that name is the one a program sees.
                    found = c == '\0' && part == 1 && digits &&
                            numbers[0] == static_cast<std::uint64_t>(self);
                    done = true;
                }
            } else if (c == '\0') {
                matched = 0;
            } else if (matched >= 0 && prefix[matched] == c) {
                ++matched;
            } else {
                matched = -1;
            }
        }
    }
    ::close(fd);
    if (found) seq = numbers[1];
    return found;
}

bool holds_pid(const pid_t* pids, std::size_t count, pid_t pid) {
    for (std::size_t i = 0; i < count; ++i) {
        if (pids[i] == pid) return true;
    }
    return false;
}

struct Dirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// The pid a /proc directory entry names, when it names one.
bool entry_pid(const char* name, pid_t& pid) {
    if (*name < '1' || *name > '9') return false;
    long value = 0;
    for (; *name >= '0' && *name <= '9' && value < 1'000'000'000; ++name)
        value = value * 10 + (*name - '0');
    if (*name != '\0') return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Calls `visit(pid)` for each numeric entry of the open directory `dir`.
template <class Visit>
void for_each_pid_entry(int dir, Visit&& visit) {
    alignas(8) char buf[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const Dirent64*>(buf + at);
            at += entry->reclen;
            pid_t pid = 0;
            if (entry_pid(entry->name, pid)) visit(pid);
        }
    }
}

// "/proc/<pid>/task/<tid>/children" into `out` (at least 64 bytes).
void children_path(char* out, pid_t pid, pid_t tid) {
    proc_path(out, pid, "task/");
    std::size_t n = 0;
    while (out[n] != '\0') ++n;
    n += put_digits(out + n, static_cast<std::uint64_t>(tid));
    for (const char* p = "/children"; *p; ++p) out[n++] = *p;
    out[n] = '\0';
}

// Calls `visit(child)` for every child the kernel lists for any thread of
// `pid` (nothing for a process that is gone).
template <class Visit>
void for_each_child(pid_t pid, Visit&& visit) {
    char path[64];
    proc_path(path, pid, "task");
    const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    for_each_pid_entry(tasks, [&](pid_t tid) {
        char file[64];
        children_path(file, pid, tid);
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        // "123 456 ": numbers may straddle two reads.
        char buf[512];
        long value = 0;
        bool digits = false;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] >= '0' && buf[i] <= '9' && value < 1'000'000'000) {
                    value = value * 10 + (buf[i] - '0');
                    digits = true;
                } else {
                    if (digits) visit(static_cast<pid_t>(value));
                    value = 0;
                    digits = false;
                }
            }
        }
        if (digits) visit(static_cast<pid_t>(value));
        ::close(fd);
    });
    ::close(tasks);
}

// Whether this kernel lists children (CONFIG_PROC_CHILDREN).
bool children_listed(pid_t self) {
    char file[64];
    children_path(file, self, static_cast<pid_t>(::syscall(SYS_gettid)));
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Whether `pid` belongs to a root's tree by itself: a root, a member of a
// root's group, or one of our own children carrying a root's token.
bool taken_by_roots(const TreeRoot* roots, std::size_t root_count, pid_t self, pid_t pid,
                    pid_t parent, pid_t group) {
    for (std::size_t r = 0; r < root_count; ++r) {
        if (pid == roots[r].pid || group == roots[r].pid) return true;
    }
    std::uint64_t seq = 0;
    if (parent != self || !environ_token_seq(pid, self, seq)) return false;
    for (std::size_t r = 0; r < root_count; ++r) {
        if (roots[r].seq == seq) return true;
    }
    return false;
}

// Finds and freezes (SIGSTOP) the trees of `roots` until a walk adds
// nothing; the pids go to `found`. Returns how many. The walk goes down the
// kernel's children lists from the roots and from us (for orphans
// re-parented to us); without those lists, through all of /proc.
std::size_t freeze_trees(const TreeRoot* roots, std::size_t root_count, pid_t* found) {
    const pid_t self = ::getpid();
    const bool listed = children_listed(self);
    std::size_t count = 0;
    bool added = false;
    auto take = [&](pid_t pid) {
        if (pid == self || count >= kTreeCap || holds_pid(found, count, pid)) return;
        ::kill(pid, SIGSTOP);
        found[count++] = pid;
        added = true;
    };
    for (int walk = 0; walk < 64; ++walk) {
        added = false;
        if (listed) {
            for (std::size_t r = 0; r < root_count; ++r) {
                pid_t parent = 0;
                pid_t group = 0;
                if (read_stat(roots[r].pid, parent, group)) take(roots[r].pid);
            }
            for_each_child(self, [&](pid_t pid) {
                pid_t parent = 0;
                pid_t group = 0;
                if (holds_pid(found, count, pid) || !read_stat(pid, parent, group)) return;
                if (taken_by_roots(roots, root_count, self, pid, parent, group)) take(pid);
            });
            // `count` grows as children are taken: they are walked too.
            for (std::size_t i = 0; i < count; ++i) for_each_child(found[i], take);
        } else {
            const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) break;
            for_each_pid_entry(dir, [&](pid_t pid) {
                if (pid == self || holds_pid(found, count, pid) || count >= kTreeCap) return;
                pid_t parent = 0;
                pid_t group = 0;
                if (!read_stat(pid, parent, group)) return;
                if (holds_pid(found, count, parent) ||
                    taken_by_roots(roots, root_count, self, pid, parent, group))
                    take(pid);
            });
            ::close(dir);
        }
        if (!added) break;
    }
    return count;
}

// The members of the group `pgid` that are the child, linked below it or
// re-parented to us; the pids go to `found`. Returns how many.
std::size_t list_group(pid_t pgid, pid_t* found) {
    const pid_t self = ::getpid();
    std::size_t count = 0;
    auto take = [&](pid_t pid) {
        if (pid == self || count >= kTreeCap || holds_pid(found, count, pid)) return;
        pid_t parent = 0;
        pid_t group = 0;
        if (read_stat(pid, parent, group) && group == pgid) found[count++] = pid;
    };
    take(pgid);
    for_each_child(self, take);
    for (std::size_t i = 0; i < count; ++i) for_each_child(found[i], take);
    return count;
}

// Freezes, then kills, the trees of `roots`; returns what was found.
std::size_t kill_trees(const TreeRoot* roots, std::size_t root_count, pid_t* found) {
    const std::size_t count = freeze_trees(roots, root_count, found);
    for (std::size_t i = 0; i < count; ++i) ::kill(found[i], SIGKILL);
    // The groups too, whatever the walk could not take. Each root is
    // unreaped, so its group id cannot have been reused.
    for (std::size_t r = 0; r < root_count; ++r) ::kill(-roots[r].pid, SIGKILL);
    return count;
}

// ---- the table of running children ----

struct ChildSlot {
    std::atomic<pid_t> pid{0};
    std::atomic<std::uint64_t> seq{0};
};
constexpr std::size_t kChildSlots = 256;
ChildSlot g_children[kChildSlots];
std::atomic<std::uint64_t> g_next_seq{1};

// A free slot for `pid`; -1 when all are taken (that child is then not
// stopped by the signal handler, only by its owner).
int register_child(pid_t pid, std::uint64_t seq) {
    for (std::size_t i = 0; i < kChildSlots; ++i) {
        // Reserved (-1) first, so the handler never pairs a pid with another
        // child's number.
        pid_t empty = 0;
        if (!g_children[i].pid.compare_exchange_strong(empty, -1)) continue;
        g_children[i].seq.store(seq);
        g_children[i].pid.store(pid);
        return static_cast<int>(i);
    }
    return -1;
}

void unregister_child(int slot) {
    if (slot >= 0) g_children[slot].pid.store(0);
}

// Whether `pid` is a child that some ChildProcess started and still owns.
bool registered_child(pid_t pid) {
    for (const auto& slot : g_children) {
        if (slot.pid.load() == pid) return true;
    }
    return false;
}

// Reaps the killed processes that are, or become, our children (a killed
// parent's children are re-parented to us as it ends); `child` is left to its
// owner. Only these pids are waited for, and never one that a ChildProcess
// owns (a pid reused by another thread's fresh child): the status of a child
// that other code waits for is never taken. Never blocks: one we could not
// kill (a setuid descendant) is left after the bound.
void reap_adopted(const pid_t* found, std::size_t count, pid_t child) {
    const pid_t self = ::getpid();
    std::vector<pid_t> pending;
    for (std::size_t i = 0; i < count; ++i) {
        if (found[i] != child) pending.push_back(found[i]);
    }
    // Bounded: a parent being killed ends within moments.
    for (int round = 0; round < 2000 && !pending.empty(); ++round) {
        std::erase_if(pending, [&](pid_t pid) {
            pid_t parent = 0;
            pid_t group = 0;
            if (!read_stat(pid, parent, group)) return true;  // gone: reaped by its parent
            if (parent == self) {
                if (registered_child(pid)) return true;
                int raw = 0;
                pid_t r;
                do {
                    r = ::waitpid(pid, &raw, WNOHANG);
                } while (r < 0 && errno == EINTR);
                return r != 0;  // reaped, or not ours after all
            }
            return !holds_pid(found, count, parent);  // not ours to reap
        });
        if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Set once this process is a child subreaper.
std::atomic<bool> g_subreaper{false};

// Orphans of our children come to us, not to init (see the header).
void become_subreaper() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        g_subreaper.store(true);
    });
}

// Set by the first signal handler to run; never cleared, for the program
// is ending.
std::atomic_flag g_cleaning = ATOMIC_FLAG_INIT;

// SIGINT and SIGTERM blocked in this thread while it lives, so that the
// handler cannot run here between two steps that must stay together.
class CleanupSignalsBlocked {
  public:
    CleanupSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

  private:
    sigset_t old_;
};

// The handler runs on another thread and the program ends with it: a thread
// that must not race its walk waits here for that end.
[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

void on_fatal_signal(int sig) {
    // sa_mask is per thread: a second signal may reach another thread while
    // the first is handled. Only one walks; the first one's raise ends us.
    if (g_cleaning.test_and_set()) return;
    const int saved = errno;
    static TreeRoot roots[kChildSlots];
    static pid_t found[kTreeCap];
    std::size_t count = 0;
    for (auto& slot : g_children) {
        const pid_t pid = slot.pid.load();
        if (pid <= 0) continue;
        const std::uint64_t seq = slot.seq.load();
        // The slot may have been given to another child between the two
        // reads; an unreaped pid cannot come back, so the same pid after the
        // number means the number is its own.
        if (slot.pid.load() != pid) continue;
        // A child whose group alone is stopped loses its group.
        if (seq == 0) {
            ::kill(-pid, SIGKILL);
        } else {
            roots[count++] = TreeRoot{pid, seq};
        }
    }
    if (count > 0) kill_trees(roots, count, found);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Pending until the handler returns, then ends the program as the signal
    // would have.
    ::raise(sig);
    errno = saved;
}

ExitStatus decode_status(int raw) {
    if (WIFSIGNALED(raw)) return ExitStatus{128 + WTERMSIG(raw), WTERMSIG(raw)};
    if (WIFEXITED(raw)) return ExitStatus{WEXITSTATUS(raw), std::nullopt};
    return ExitStatus{raw, std::nullopt};
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view variable,
                                                  std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    std::vector<std::string> folders;
    if (!variable.empty()) {
        if (const char* own = std::getenv(std::string(variable).c_str())) folders.emplace_back(own);
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const auto colon = rest.find(':');
            folders.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& folder : folders) {
        // An empty or relative entry would mean the current folder: never.
        if (folder.empty() || folder.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) continue;
        return candidate;
    }
    return std::nullopt;
}

void install_child_cleanup() {
    struct sigaction act {};
    act.sa_handler = on_fatal_signal;
    sigemptyset(&act.sa_mask);
    // Both blocked while one is handled: the trees are walked once.
    sigaddset(&act.sa_mask, SIGINT);
    sigaddset(&act.sa_mask, SIGTERM);
    act.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &act, nullptr);
    ::sigaction(SIGTERM, &act, nullptr);
}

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
    std::string program = request.program.string();
    if (holds_nul(program)) return errno_code(EINVAL);
    if (!request.program.is_absolute()) {
        if (!request.search_path || program.find('/') != std::string::npos)
            return errno_code(EINVAL);
        auto found = find_program("", program);
        if (!found) return errno_code(ENOENT);
        program = found->string();
    }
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

    // Only a child whose whole tree is stopped has a token; the number 0
    // marks the others, whose group alone is stopped.
    std::uint64_t seq = 0;
    std::string token_value;
    if (request.stop_whole_tree) {
        become_subreaper();
        seq = g_next_seq.fetch_add(1);
        char token[48];
        token_value.assign(token, token_text(token, ::getpid(), seq));
    }
    const std::vector<std::string> env =
        child_environment(request.env, request.environment, token_value);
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
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd :
             {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]})
            close_fd(*fd);
    };
    if ((request.input_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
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
    int rc = request.input_pipe
                 ? posix_spawn_file_actions_adddup2(&fa.actions, in_pipe[0], 0)
                 : posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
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
    int slot = -1;
    {
        // A child started but not yet in the table would escape the handler.
        const CleanupSignalsBlocked blocked;
        rc =
            ::posix_spawn(&pid, program.c_str(), &fa.actions, &attr.attr, argv.data(), envp.data());
        if (rc == 0) slot = register_child(pid, seq);
        // The handler, running on another thread, read the table before
        // this child was in it: it goes now, and the program with it.
        if (rc == 0 && g_cleaning.test()) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            wait_for_the_end();
        }
    }
    close_fd(in_pipe[0]);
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
    child.token_ = token_value;
    child.seq_ = seq;
    child.slot_ = slot;
    child.input_ = in_pipe[1];
    child.out_.fd = out_pipe[0];
    child.out_.cap = request.out_cap;
    child.err_.fd = err_pipe[0];
    child.err_.cap = request.err_cap;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      token_(std::move(other.token_)),
      seq_(std::exchange(other.seq_, 0)),
      slot_(std::exchange(other.slot_, -1)),
      input_(std::exchange(other.input_, -1)),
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
        token_ = std::move(other.token_);
        seq_ = std::exchange(other.seq_, 0);
        slot_ = std::exchange(other.slot_, -1);
        input_ = std::exchange(other.input_, -1);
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
    close_fd(input_);
    close_fd(out_.fd);
    close_fd(err_.fd);
}

ChildPipes ChildProcess::take_pipes() {
    ChildPipes pipes{std::exchange(input_, -1), std::exchange(out_.fd, -1),
                     std::exchange(err_.fd, -1)};
    for (int fd : {pipes.output, pipes.error}) {
        const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return pipes;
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
    if (seq_ != 0) {
        const TreeRoot root{pid_, seq_};
        std::vector<pid_t> found(kTreeCap);
        // The child is taken by the walk whatever its group: it is unreaped.
        const std::size_t count = kill_trees(&root, 1, found.data());
        reap_adopted(found.data(), count, pid_);
    } else {
        // Once we are a subreaper, the killed members come to us as their
        // parents end and are ours to reap.
        std::vector<pid_t> members;
        std::size_t count = 0;
        if (g_subreaper.load()) {
            // Frozen first, so none forks a member the listing misses.
            ::kill(-pid_, SIGSTOP);
            members.resize(kTreeCap);
            count = list_group(pid_, members.data());
        }
        ::kill(-pid_, SIGKILL);
        if (kill_first) ::kill(pid_, SIGKILL);  // even when the child left its group
        if (count > 0) reap_adopted(members.data(), count, pid_);
    }
    int raw = 0;
    pid_t r;
    {
        // Once reaped its pid may be reused: the handler must either have
        // seen it still unreaped or not see it at all.
        const CleanupSignalsBlocked blocked;
        unregister_child(slot_);
        slot_ = -1;
        if (g_cleaning.test()) wait_for_the_end();
        do {
            r = ::waitpid(pid_, &raw, 0);
        } while (r < 0 && errno == EINTR);
    }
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
