#include "plugins/runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "plugins/runtime/pyenv.hpp"

namespace orvella::plugins {

namespace process {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The longest output line taken, its line feed counted.
constexpr std::size_t kLineCap = 268'435'456;
constexpr std::size_t kReadBuffer = 8 * 1024;
// Standard error is kept in pieces of at most this many bytes, each cut to
// kErrorChars characters; the last kErrorTexts pieces are kept.
constexpr std::size_t kErrorPiece = 65'536;
constexpr std::size_t kErrorChars = 1'000;
constexpr std::size_t kErrorTexts = 20;
// "log" lines and other output lines logged per run, together.
constexpr std::size_t kOutputBudget = 200;
constexpr std::uint32_t kMaxCalls = 100'000;
// The longest wait between two looks at cancellation and the deadline.
constexpr auto kWaitStep = std::chrono::milliseconds(100);
constexpr int kGraceAfterSuccess = 3;

// One message from the output reader.
struct LineMessage {
    enum class Kind : std::uint8_t { Line, End, TooLong };
    Kind kind = Kind::End;
    std::string bytes;  // a line as read, line feed included
};

// From the output reader to the calling thread, holding at most two
// messages, so a busy caller holds the reader (and so the program) back.
// Shared by both ends: the reader is detached and may outlive the run.
class LineChannel {
  public:
    // Blocks while two messages wait. False once the receiver is gone.
    bool send(LineMessage message) {
        std::unique_lock lock(mutex_);
        can_send_.wait(lock, [&] { return receiver_gone_ || queue_.size() < 2; });
        if (receiver_gone_) return false;
        queue_.push_back(std::move(message));
        lock.unlock();
        can_receive_.notify_one();
        return true;
    }
    void sender_done() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        can_receive_.notify_one();
    }
    void receiver_done() {
        {
            std::lock_guard lock(mutex_);
            receiver_gone_ = true;
            queue_.clear();
        }
        can_send_.notify_all();
    }

    enum class Wait : std::uint8_t { Message, Empty, Closed };
    // A waiting message is taken at once; else waits up to `wait` for one,
    // woken by its arrival.
    Wait receive(LineMessage& out, Clock::duration wait) {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && !sender_gone_ && wait > Clock::duration::zero()) {
            can_receive_.wait_for(lock, wait, [&] { return !queue_.empty() || sender_gone_; });
        }
        if (queue_.empty()) return sender_gone_ ? Wait::Closed : Wait::Empty;
        out = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        can_send_.notify_one();
        return Wait::Message;
    }

  private:
    std::mutex mutex_;
    std::condition_variable can_send_;
    std::condition_variable can_receive_;
    std::deque<LineMessage> queue_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

// From the calling thread to the writer: unbounded, so queuing an answer
// never blocks. Each text is one JSON text without its line feed.
//
// When nothing waits and the writer is idle, the sender writes the line
// itself, without blocking (the pipe is non-blocking): most answers then
// reach the program without waking the writer. What the pipe does not take
// is queued for the writer. Both write only under the lock, or while the
// writer holds the one text it took, so lines never interleave; the
// descriptor is the writer's, and closed only after `writer_done`.
class WriterChannel {
  public:
    explicit WriterChannel(int fd) : fd_(fd) {}

    // False once the writer has ended.
    bool send(std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (writer_gone_) return false;
            text.push_back('\n');
            std::size_t written = 0;
            if (queue_.empty() && !writing_) {
                while (written < text.size()) {
                    const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
                    if (n < 0 && errno == EINTR) continue;
                    // A full pipe, or a failure the writer will meet too.
                    if (n <= 0) break;
                    written += static_cast<std::size_t>(n);
                }
                if (written == text.size()) return true;
            }
            queue_.push_back(text.substr(written));
        }
        ready_.notify_one();
        return true;
    }
    // The next bytes to write; none once the sender is done and all is
    // taken. The writer is busy until its next call.
    std::optional<std::string> receive() {
        std::unique_lock lock(mutex_);
        writing_ = false;
        ready_.wait(lock, [&] { return !queue_.empty() || sender_gone_; });
        if (queue_.empty()) return std::nullopt;
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        return text;
    }
    void sender_done() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        ready_.notify_one();
    }
    void writer_done() {
        std::lock_guard lock(mutex_);
        writer_gone_ = true;
        queue_.clear();
    }

  private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool sender_gone_ = false;
    bool writer_gone_ = false;
    bool writing_ = false;
};

// The last pieces of the program's standard error; `done` once its reader
// has ended.
struct ErrorTail {
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::string> texts;
    bool done = false;
};

// The longest wait for the error reader after the program's tree is stopped:
// a process that escaped the stop may keep the stream open.
constexpr auto kErrorTailWait = std::chrono::milliseconds(500);

// Tells a run's detached threads that the run is over, so that one whose
// stream a process that escaped the stop keeps open still ends. Shared by
// the run and its threads; without it (no eventfd) they end with their
// streams.
class RunStop {
  public:
    RunStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~RunStop() {
        if (fd_ >= 0) ::close(fd_);
    }
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;
    void signal() const {
        if (fd_ < 0) return;
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The reader and writer threads of all runs still running.
std::atomic<int> g_live_threads{0};

// Closes a descriptor when a thread body ends, however it ends.
struct OwnedFd {
    int fd;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits until `fd` is ready for `events` or the run is over; false for the
// latter or a failure.
bool wait_ready(int fd, short events, const RunStop& stop) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

// One read, retried when interrupted; 0 at the end, -1 on failure or once
// the run is over.
ssize_t read_some(int fd, const RunStop& stop, char* buf, std::size_t size) {
    for (;;) {
        if (!wait_ready(fd, POLLIN, stop)) return -1;
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
    }
}

void read_errors(int fd, const std::shared_ptr<ErrorTail>& tail, const RunStop& stop) {
    OwnedFd owned{fd};
    try {
        auto keep = [&](std::string_view piece) {
            std::string text = base::text::decode_lossy(piece);
            text.erase(base::text::trim_end(text).size());
            base::text::keep_first_chars(text, kErrorChars);
            std::lock_guard lock(tail->mutex);
            tail->texts.push_back(std::move(text));
            if (tail->texts.size() > kErrorTexts) tail->texts.pop_front();
        };
        std::string piece;
        char buf[kReadBuffer];
        for (;;) {
            const ssize_t n = read_some(fd, stop, buf, sizeof buf);
            if (n <= 0) break;
            std::string_view rest(buf, static_cast<std::size_t>(n));
            while (!rest.empty()) {
                const std::size_t room = kErrorPiece - piece.size();
                const std::size_t feed = rest.substr(0, room).find('\n');
                const std::size_t take =
                    feed == std::string_view::npos ? std::min(room, rest.size()) : feed + 1;
                piece.append(rest.substr(0, take));
                rest.remove_prefix(take);
                if (feed != std::string_view::npos || piece.size() == kErrorPiece) {
                    keep(piece);
                    piece.clear();
                }
            }
        }
        if (!piece.empty()) keep(piece);
    } catch (...) {
        // The run goes on without the rest of its error stream.
    }
    {
        std::lock_guard lock(tail->mutex);
        tail->done = true;
    }
    tail->ended.notify_all();
}

void read_lines(int fd, const std::shared_ptr<LineChannel>& lines, const RunStop& stop) {
    OwnedFd owned{fd};
    try {
        std::string line;
        char buf[kReadBuffer];
        for (;;) {
            const ssize_t n = read_some(fd, stop, buf, sizeof buf);
            if (n <= 0) {
                // The bytes before the end count as a line of their own.
                if (!line.empty() && !lines->send({LineMessage::Kind::Line, std::move(line)}))
                    break;
                lines->send({LineMessage::Kind::End, {}});
                break;
            }
            std::string_view rest(buf, static_cast<std::size_t>(n));
            bool stop = false;
            while (!rest.empty() && !stop) {
                const std::size_t feed = rest.find('\n');
                const std::size_t take = feed == std::string_view::npos ? rest.size() : feed + 1;
                if (line.size() + take > kLineCap) {
                    lines->send({LineMessage::Kind::TooLong, {}});
                    stop = true;
                    break;
                }
                // Grown by doubling only while that stays within the cap.
                if (line.size() + take > line.capacity() && line.capacity() > kLineCap / 2)
                    line.reserve(kLineCap);
                line.append(rest.substr(0, take));
                rest.remove_prefix(take);
                if (feed != std::string_view::npos) {
                    stop = !lines->send({LineMessage::Kind::Line, std::move(line)});
                    line = std::string();
                }
            }
            if (stop) break;
        }
    } catch (...) {
        // Ends like a closed stream: the channel says so below.
    }
    lines->sender_done();
}

void write_lines(int fd, const std::shared_ptr<WriterChannel>& writer, const RunStop& stop) {
    OwnedFd owned{fd};
    try {
        while (auto text = writer->receive()) {
            std::string_view rest(*text);
            while (!rest.empty()) {
                // A reader that is gone gives EPIPE: SIGPIPE is ignored.
                const ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN && wait_ready(fd, POLLOUT, stop)) continue;
                if (n <= 0) {
                    writer->writer_done();
                    return;
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    } catch (...) {
    }
    writer->writer_done();
}

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Queues one JSON line for the program. Error: "it stopped reading".
base::Result<void> send_line(WriterChannel& writer, const json& value) {
    if (!writer.send(compact(value))) return base::fail("it stopped reading");
    return {};
}

// Lets the child end by itself for `grace_seconds` (looking every 10 ms),
// then stops its whole tree. A child that ended in time still has whatever
// it left running stopped.
void stop_tree(base::ChildProcess& child, int grace_seconds) {
    const auto start = Clock::now();
    for (;;) {
        auto ended = child.try_wait();
        if (!ended) break;
        if (*ended) return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
        if (elapsed.count() >= grace_seconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.kill_group();
}

// The text of a `log`, `progress` or `error` member.
// Of a plugin's log, progress or error text, what reaches the log or the
// user: a line may be 256 MB.
constexpr std::size_t kMemberTextChars = 4096;

std::string member_text(const json& value) {
    std::string text = value.is_string() ? value.get<std::string>() : compact(value);
    base::text::keep_first_chars(text, kMemberTextChars);
    return text;
}

// A host answer that never throws: an unexpected failure is answered as
// one.
base::Result<json> ask_host(PluginHost& host, const std::string& op, const json& params) {
    try {
        return host.call(op, params);
    } catch (...) {
        return base::fail("'" + op + "' failed unexpectedly");
    }
}

// "plugin output: " and the line's first 1,000 characters, its trailing
// white space removed; nothing for a blank line.
void log_output_line(std::string_view line) {
    while (!line.empty() &&
           base::text::is_ascii_white_space(static_cast<unsigned char>(line.back())))
        line.remove_suffix(1);
    // One character more than kept tells whether the line was cut.
    std::string text = base::text::lossy_first_chars(line, kErrorChars + 1);
    if (base::text::char_count(text) > kErrorChars) {
        base::text::keep_first_chars(text, kErrorChars);
    } else {
        text.erase(base::text::trim_end(text).size());
    }
    if (!text.empty()) base::log::info(kProcessLogTarget, "plugin output: " + text);
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The exchange, from the request to the final answer.
base::Result<json> exchange(PluginHost& host, const json& request, LineChannel& lines,
                            WriterChannel& writer,
                            std::optional<std::chrono::milliseconds> time_limit) {
    if (auto sent = send_line(writer, request); !sent) return base::fail(sent.error());
    std::optional<Clock::time_point> deadline;
    if (time_limit) deadline = Clock::now() + *time_limit;
    std::uint32_t calls = 0;
    std::size_t output = 0;
    // Past the deadline, only what was already waiting is still taken (the
    // channel's two messages and the one being sent): a program that never
    // stops writing cannot outrun its limit.
    std::size_t late = 0;
    constexpr std::size_t kLateMessages = 3;
    LineMessage message;
    for (;;) {
        if (host.cancelled()) return base::fail("it was cancelled");
        if (deadline && Clock::now() >= *deadline && late++ >= kLateMessages)
            return base::fail("it ran too long and was stopped");
        Clock::duration wait = kWaitStep;
        if (deadline) wait = std::clamp<Clock::duration>(*deadline - Clock::now(), {}, kWaitStep);
        const auto got = lines.receive(message, wait);
        if (got == LineChannel::Wait::Closed) return base::fail("it exited without answering");
        if (got == LineChannel::Wait::Empty) {
            if (deadline && Clock::now() >= *deadline)
                return base::fail("it ran too long and was stopped");
            if (host.cancelled()) return base::fail("it was cancelled");
            continue;
        }
        if (message.kind == LineMessage::Kind::End)
            return base::fail("it exited without answering");
        if (message.kind == LineMessage::Kind::TooLong)
            return base::fail("it sent a line longer than " + std::to_string(kLineCap >> 20) +
                              " MB");
        auto parsed = base::json::parse(message.bytes);
        const json* object = parsed && parsed->is_object() ? &*parsed : nullptr;
        auto member = [&](const char* name) -> const json* {
            if (!object) return nullptr;
            const auto it = object->find(name);
            return it == object->end() ? nullptr : &*it;
        };
        if (const json* call = member("call")) {
            if (++calls > kMaxCalls) return base::fail("it made too many requests");
            std::string op;
            json params;
            if (call->is_object()) {
                if (const auto it = call->find("op"); it != call->end() && it->is_string())
                    op = it->get<std::string>();
                if (const auto it = call->find("params"); it != call->end()) params = *it;
            }
            if (!send_line(writer, host_answer(ask_host(host, op, params))))
                return base::fail("it stopped reading");
        } else if (const json* log = member("log")) {
            if (output < kOutputBudget) {
                host.log(member_text(*log));
                ++output;
            }
        } else if (const json* progress = member("progress")) {
            host.progress(member_text(*progress));
        } else if (const json* error = member("error")) {
            return base::fail(member_text(*error));
        } else if (const json* ok = member("ok")) {
            return *ok;
        } else if (output < kOutputBudget) {
            log_output_line(message.bytes);
            ++output;
        }
    }
}

}  // namespace process

int process_plugin_threads_running() {
    return process::g_live_threads.load();
}

base::Result<nlohmann::json> run_process_plugin(
    const ProcessCommand& command, PluginHost& host, const nlohmann::json& request,
    std::optional<std::chrono::milliseconds> time_limit) {
    using namespace process;
    if (command.python && !command.python->is_ready()) {
        return base::fail(
            "its Python environment isn't ready: prepare it in Plugins › Plugin Manager › "
            "Installed, or with orvella-cli plugins prepare " +
            command.python->id);
    }
    ignore_sigpipe();

    // An absolute program as it is; one with a folder in it from the
    // plugin's folder; a bare name from PATH.
    const std::filesystem::path program(command.program);
    const bool has_folder = command.program.find_first_of("/\\") != std::string::npos;
    base::SpawnRequest spawn{
        program.is_absolute() || !has_folder ? program : command.folder / program, command.args,
        command.env, command.folder};
    spawn.environment = base::ChildEnvironment::Whole;
    spawn.input_pipe = true;
    spawn.stop_whole_tree = true;
    spawn.search_path = !program.is_absolute() && !has_folder;
    auto started = base::ChildProcess::start(spawn);
    if (!started) {
        return base::fail("couldn't start " + command.program + " (" + started.error().message() +
                          ")");
    }
    base::ChildProcess child = std::move(*started);
    const base::ChildPipes pipes = child.take_pipes();
    auto stop_unconnected = [&](std::initializer_list<int> fds) -> base::Result<nlohmann::json> {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
        stop_tree(child, 0);
        return base::fail("couldn't connect to it");
    };
    if (pipes.input < 0 || pipes.output < 0 || pipes.error < 0)
        return stop_unconnected({pipes.input, pipes.output, pipes.error});

    // The threads own their descriptors and share their channels with this
    // call: each may outlive the run until its stream ends.
    auto tail = std::make_shared<ErrorTail>();
    auto lines = std::make_shared<LineChannel>();
    // Non-blocking, so that the caller's own writes never block and the
    // writer waits for a full pipe beside the run's stop.
    if (const int flags = ::fcntl(pipes.input, F_GETFL); flags >= 0)
        ::fcntl(pipes.input, F_SETFL, flags | O_NONBLOCK);
    auto writer = std::make_shared<WriterChannel>(pipes.input);
    auto stop = std::make_shared<const RunStop>();
    int started_threads = 0;
    // Counted before each start, so a run's threads are counted from its
    // first moment; each thread uncounts itself as it ends.
    auto start_thread = [&](auto body) {
        g_live_threads.fetch_add(1);
        try {
            std::thread([body = std::move(body)] {
                body();
                g_live_threads.fetch_sub(1);
            }).detach();
        } catch (...) {
            g_live_threads.fetch_sub(1);
            throw;
        }
        ++started_threads;
    };
    try {
        start_thread([fd = pipes.error, tail, stop] { read_errors(fd, tail, *stop); });
        start_thread([fd = pipes.output, lines, stop] { read_lines(fd, lines, *stop); });
        start_thread([fd = pipes.input, writer, stop] { write_lines(fd, writer, *stop); });
    } catch (const std::exception&) {
        // The descriptors of the threads that did not start are still ours.
        lines->receiver_done();
        writer->sender_done();
        stop->signal();
        if (started_threads == 0) return stop_unconnected({pipes.error, pipes.output, pipes.input});
        if (started_threads == 1) return stop_unconnected({pipes.output, pipes.input});
        return stop_unconnected({pipes.input});
    }

    base::Result<nlohmann::json> outcome = [&]() -> base::Result<nlohmann::json> {
        try {
            return exchange(host, request, *lines, *writer, time_limit);
        } catch (const std::exception& e) {
            return base::fail(std::string("it failed unexpectedly: ") + e.what());
        }
    }();

    lines->receiver_done();
    writer->sender_done();
    stop_tree(child, outcome ? kGraceAfterSuccess : 0);

    // The tree is stopped, so the error stream ends at once unless a process
    // that escaped the stop holds it; after that the threads are told to end.
    std::deque<std::string> kept;
    {
        std::unique_lock lock(tail->mutex);
        tail->ended.wait_for(lock, kErrorTailWait, [&] { return tail->done; });
        kept = tail->texts;
    }
    stop->signal();
    const std::string* last = nullptr;
    for (const std::string& text : kept) {
        if (base::text::trim(text).empty()) continue;
        base::log::info(kProcessLogTarget, "plugin " + command.program + ": " + text);
        last = &text;
    }
    // What the program last said on its error stream explains a run that
    // ended "without answering", also when that is the plugin's own answer.
    if (!outcome && last && outcome.error().find("without answering") != std::string::npos)
        return base::fail(outcome.error() + ": " + *last);
    return outcome;
}

}  // namespace orvella::plugins
