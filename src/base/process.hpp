#pragma once
// The one way the system starts another program (POSIX only).
//
// A child is started with `posix_spawn` from an absolute program path (or a
// bare name looked up on PATH when the request asks for it) and an argument
// vector (never through a shell), with
// - a minimal environment: the variables named by `inherited_environment_names`
//   copied from ours when set, then the caller's extra variables (an extra
//   variable replaces an inherited one of the same name); or, when asked,
//   our whole environment plus the extras;
// - for a child whose whole tree is stopped, `kRunTokenVariable` set to a
//   token of its own (see "Stopping a tree");
// - standard input reading /dev/null (or a pipe when asked), standard output
//   and standard error on pipes, and no other descriptor of ours (everything
//   from 3 up is closed);
// - default signal dispositions and an empty signal mask;
// - a process group of its own, led by the child (its pid is the group id),
//   so that the child and everything it starts can be ended together.
//
// The owner drains both pipes at once with `pump` (one poll loop in the
// owner's thread: no thread, so nothing can throw out of one), each stream up
// to its own byte cap. A child's process group never outlives it: once the
// child has ended, whatever it left running in its group is killed before the
// child is reaped, and destroying a `ChildProcess` kills the group and reaps
// the child. No zombie is left behind.
//
// Stopping a tree. A child may start programs that leave its group (`setsid`)
// or whose parent ends at once (a shell's `(setsid sleep 100 &)`). So that
// none of them outlives the stop of a child started with `stop_whole_tree`:
// - the first such start makes this process a child subreaper
//   (PR_SET_CHILD_SUBREAPER): an orphan of any of our children is re-parented
//   to us instead of to init, so it stays findable and its status is ours to
//   collect;
// - every such child gets `kRunTokenVariable` holding a token unique to that start,
//   which its descendants inherit unless they clear their environment;
// - a stop takes, until a walk adds nothing: the child, every child of a
//   taken process (the kernel's /proc/PID/task/TID/children lists, walked
//   down from the child), and every process re-parented to us (our own
//   children lists) that is a member of the child's process group or whose
//   /proc/PID/environ holds the child's token. A kernel without children
//   lists has all of /proc walked instead. Each is frozen (SIGSTOP) when
//   found, so none can start another behind the walk's back; then all are
//   killed (SIGKILL), and those that end up as our children are reaped by pid
//   without waiting (never `waitpid(-1)`, which would take the status of a
//   child some other code waits for, and never a child another ChildProcess
//   owns).
// What escapes: a descendant that both cleared its environment and lost its
// parent before the stop, and one that double-forked away before the first
// such start made us a subreaper. Other children keep the group rule above. A stop takes at most
// 4,096 processes. Orphans of programs started otherwise (popen, system) come to us too, and stay
// zombies until we end: start programs here. Every child also sits in a fixed table of 256 running
// children while it lives, which `install_child_cleanup` reads from a signal handler.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace orvella::base {

// The variable that marks every child we start and its descendants.
inline constexpr std::string_view kRunTokenVariable = "ORVELLA_RUN_TOKEN";

enum class ChildEnvironment : std::uint8_t {
    Minimal,  // the inherited names only, then the extras
    Whole,    // all of our environment, then the extras
};

struct SpawnRequest {
    // Absolute path of the program; a relative one is refused (EINVAL) unless
    // `search_path` allows a bare name.
    std::filesystem::path program;
    // argv[1] on; argv[0] is the program path.
    std::vector<std::string> args;
    // Variables added to the minimal environment, in order (a later one with
    // the same name wins). A name that is empty or holds '=' is refused.
    std::vector<std::pair<std::string, std::string>> env;
    // The child's working folder; ours when none.
    std::optional<std::filesystem::path> working_folder;
    // Bytes kept of each output stream; for a stream writing more, our end of
    // its pipe is closed (the child's next write to it fails) and `overflow`
    // names it.
    std::uint64_t out_cap = UINT64_MAX;
    std::uint64_t err_cap = UINT64_MAX;
    // What the extras are added to.
    ChildEnvironment environment = ChildEnvironment::Minimal;
    // Standard input on a pipe whose writing end `take_pipes` hands over;
    // /dev/null otherwise.
    bool input_pipe = false;
    // A program without '/' is looked up with `find_program("", name)`; one
    // found nowhere is ENOENT.
    bool search_path = false;
    // Stop the child's whole tree (see "Stopping a tree") rather than its
    // group only. For children that run someone else's code (plugins); a
    // program of ours that leaves a server running on purpose keeps it.
    bool stop_whole_tree = false;
};

// The program `name` in the folder that the environment variable `variable`
// names (none when `variable` is empty or unset), else in the first absolute
// folder of PATH holding it as a regular file the user may execute (links
// followed; a folder of that name does not count). None when it is nowhere or
// the name holds '/'.
std::optional<std::filesystem::path> find_program(std::string_view variable, std::string_view name);

// Our ends of a child's standard streams, blocking, close-on-exec; -1 where
// there is none. Whoever takes them closes them.
struct ChildPipes {
    int input = -1;
    int output = -1;
    int error = -1;
};

// Installs SIGINT and SIGTERM handlers that kill every running child's tree
// (group, descendants and re-parented orphans carrying its token, found with
// async-signal-safe calls only), then end the program by the same signal with
// its default action. Call once at the program's start.
void install_child_cleanup();

// The variables a child inherits from our environment when they are set:
// PATH, HOME, USER, LOGNAME, LANG, LANGUAGE, the LC_* categories, TZ and TMPDIR.
std::span<const std::string_view> inherited_environment_names();

// How a child ended.
struct ExitStatus {
    // The exit code; for a child ended by a signal, 128 + the signal.
    int code = 0;
    // The signal that ended the child, when one did.
    std::optional<int> signal;
    bool operator==(const ExitStatus&) const = default;
};

// "exit code: 3", or for a signal "signal 11 (Segmentation fault)".
std::string exit_status_text(const ExitStatus& status);

enum class OutputStream : std::uint8_t { Out = 0, Err = 1 };

// "standard output" / "standard error".
std::string_view output_stream_name(OutputStream stream);

class ChildProcess {
  public:
    // Starts the child. A failure to start it (missing program, no execute
    // permission, bad request, no pipes) is the operating system's error.
    static Outcome<ChildProcess, std::error_code> start(const SpawnRequest& request);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the child's process group and reaps the child when it has not
    // been reaped yet.
    ~ChildProcess();

    // The child's pid, which is also its process group id.
    pid_t pid() const { return pid_; }
    // The value of `kRunTokenVariable` in the child's environment.
    const std::string& run_token() const { return token_; }

    // Hands our ends of the child's streams to the caller (made blocking);
    // `pump` then reads nothing. The child is still waited for and stopped
    // here.
    ChildPipes take_pipes();

    // Reads what the child writes to both streams for up to `wait`; returns
    // sooner once both streams are closed or one passes its cap. A read
    // failure closes that stream and keeps what was read.
    void pump(std::chrono::milliseconds wait);
    // True once both streams have reached their end (or failed, or passed
    // their cap).
    bool streams_closed() const { return out_.fd < 0 && err_.fd < 0; }
    // The first stream that wrote more than its cap.
    std::optional<OutputStream> overflow() const { return overflow_; }

    // Without waiting: the child's status once it has ended (its tree's
    // leftovers are then stopped and the child reaped), none while it runs. A
    // failure to ask is the operating system's error.
    Outcome<std::optional<ExitStatus>, std::error_code> try_wait();
    // Stops the child's whole tree (see "Stopping a tree") and waits without
    // limit for the child's end. Does nothing once the child was reaped.
    // Never fails.
    void kill_group();
    // The status once the child was reaped.
    const std::optional<ExitStatus>& status() const { return status_; }

    const std::vector<std::uint8_t>& out() const { return out_.bytes; }
    const std::vector<std::uint8_t>& err() const { return err_.bytes; }
    std::vector<std::uint8_t> take_out() { return std::move(out_.bytes); }
    std::vector<std::uint8_t> take_err() { return std::move(err_.bytes); }

  private:
    struct Drain {
        int fd = -1;
        std::uint64_t cap = UINT64_MAX;
        std::vector<std::uint8_t> bytes;
    };

    ChildProcess() = default;
    // Reads what one stream has ready; closes it at its end, on failure or past its cap.
    void read_ready(Drain& drain, OutputStream which);
    void close_streams();
    void reap(bool kill_first);

    pid_t pid_ = -1;
    std::string token_;
    std::uint64_t seq_ = 0;
    int slot_ = -1;  // its place in the table of running children
    int input_ = -1;
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
    Drain out_;
    Drain err_;
    std::optional<OutputStream> overflow_;
};

}  // namespace orvella::base
