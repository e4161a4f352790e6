#pragma once
// The one way the system starts another program (POSIX only).
//
// A child is started with `posix_spawn` from an absolute program path and an
// argument vector (never through a shell), with
// - a minimal environment: the variables named by `inherited_environment_names`
//   copied from ours when set, then the caller's extra variables (an extra
//   variable replaces an inherited one of the same name);
// - standard input reading /dev/null, standard output and standard error on
//   pipes, and no other descriptor of ours (everything from 3 up is closed);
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

struct SpawnRequest {
    // Absolute path of the program; a relative one is refused (EINVAL).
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
};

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

    // Reads what the child writes to both streams for up to `wait`; returns
    // sooner once both streams are closed or one passes its cap. A read
    // failure closes that stream and keeps what was read.
    void pump(std::chrono::milliseconds wait);
    // True once both streams have reached their end (or failed, or passed
    // their cap).
    bool streams_closed() const { return out_.fd < 0 && err_.fd < 0; }
    // The first stream that wrote more than its cap.
    std::optional<OutputStream> overflow() const { return overflow_; }

    // Without waiting: the child's status once it has ended (its group's
    // leftovers are then killed and the child reaped), none while it runs. A
    // failure to ask is the operating system's error.
    Outcome<std::optional<ExitStatus>, std::error_code> try_wait();
    // Kills the whole process group (SIGKILL) and waits without limit for the
    // child's end. Does nothing once the child was reaped. Never fails.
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
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
    Drain out_;
    Drain err_;
    std::optional<OutputStream> overflow_;
};

}  // namespace orvella::base
