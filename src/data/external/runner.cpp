/*
 * Runs an outside program as a child process and keeps the cache files that bridges build from its
 * results. A run measures its workspace before the start, on each turn of the polling loop and
 * once more after the program ends, while the loop also drains the output and watches the clock.
 * The workspace walk, the source fingerprint and the cache pruning share the folder handle and the
 * 128-bit time helpers at the top. Cached files are judged by lstat or by a read that refuses
 * links, so a link in their place counts as absent. PrivateFolder owns one temporary folder and
 * deletes it when the object goes.
 */
#include "data/external/runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/app_dir.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/external/runner_internal.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"

namespace orvella::data {

namespace {

using runner_detail::WorkspaceState;

DataError errno_error(int e) {
    return DataError::io(std::error_code(e, std::system_category()));
}

// closedir also closes the descriptor under the stream, so a number taken with dirfd is borrowed
// and must not be closed separately.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder for listing; -1 and errno on failure.
DirHandle open_dir_at(int parent, const char* name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // With this flag a link in the last place of the name fails to open instead of leading
    // elsewhere; the walk counts that failure as a folder that went away.
    if (!follow) flags |= O_NOFOLLOW;
    const int fd = ::openat(parent, name, flags);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        // close may overwrite errno, so the reason fdopendir failed is kept and put back for the
        // caller to read.
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return DirHandle(d);
}

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The test is made before adding, because an unsigned sum would wrap to a small number and an
// enormous total would look small.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Nanoseconds in 128 bits, so that even the largest 64-bit count of seconds times a billion does
// not overflow. A time before 1970 becomes 0, which keeps the unsigned value meaningful.
unsigned __int128 timespec_ns(const timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<unsigned __int128>(t.tv_sec) * 1'000'000'000u +
           static_cast<unsigned __int128>(t.tv_nsec);
}

// One object goes through the whole recursion: the byte total and the entry allowance cover the
// tree together, not each folder by itself.
struct WorkspaceWalk {
    std::uint64_t limit = 0;
    std::uint32_t allowance = runner_detail::kWorkspaceEntries;
    std::uint64_t total = 0;
};

// One folder of the workspace at `depth`. The folders below the workspace are
// opened relative to their parent and never through a link, so a program that
// swaps a folder for a link cannot send the walk outside its workspace.
base::Outcome<WorkspaceState, DataError> walk_workspace(int parent, const char* name,
                                                        std::uint32_t depth, WorkspaceWalk& walk) {
    // The workspace itself is depth 0, so folders down to depth 16 are entered and one at 17 ends
    // the walk with an error.
    if (depth >= runner_detail::kWorkspaceTooDeep) {
        return DataError::io(std::string("temporary workspace is nested too deeply"));
    }
    // A link is followed at depth 0 alone, where the caller chose the path; below it the program
    // may have made the names.
    DirHandle dir = open_dir_at(parent, name, depth == 0);
    if (!dir) {
        const int e = errno;
        if (depth == 0) return errno_error(e);
        // The program removed (or replaced) the folder meanwhile: nothing to count.
        if (e == ENOENT || e == ENOTDIR || e == ELOOP) return WorkspaceState::Within;
        return errno_error(e);
    }
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns null both at the end and on an error, and errno tells them apart only if
        // it was cleared first.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return errno_error(errno);
            return WorkspaceState::Within;
        }
        if (is_dot_entry(entry->d_name)) continue;
        // Tested before the decrement, so 4096 entries pass and the next one fails. Links use up
        // the allowance too, as they are skipped after this point.
        if (walk.allowance == 0)
            return DataError::io(std::string("too many files in temporary workspace"));
        --walk.allowance;
        // The type in the listing saves a stat, but some file systems report it as unknown; such
        // entries fall through to fstatat, where the link and folder tests are made again.
        if (entry->d_type == DT_LNK) continue;
        if (entry->d_type == DT_DIR) {
            auto inner = walk_workspace(fd, entry->d_name, depth + 1, walk);
            if (!inner || *inner == WorkspaceState::Exceeded) return inner;
            continue;
        }
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            return errno_error(errno);
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            auto inner = walk_workspace(fd, entry->d_name, depth + 1, walk);
            if (!inner || *inner == WorkspaceState::Exceeded) return inner;
            continue;
        }
        walk.total =
            add_saturating(walk.total, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
        // A total equal to the limit is still within it. The walk stops at the first file that
        // goes over, so the total is then not the full size.
        if (walk.total > walk.limit) return WorkspaceState::Exceeded;
    }
}

// The time since `start` is greater than the limit (whole seconds, then nanoseconds).
bool past_limit(std::chrono::steady_clock::time_point start, std::uint64_t seconds,
                std::uint32_t nanos) {
    // The steady clock is used, so setting the system time neither shortens nor lengthens a run.
    // With 2.5 seconds gone, whole is 2 and rest is 500,000,000: past a limit of 2 s and 0 ns, but
    // not past one of 2 s and 500,000,000 ns.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns <= 0) return false;  // the clock did not move on
    const auto whole = static_cast<std::uint64_t>(ns / 1'000'000'000);
    const auto rest = static_cast<std::uint32_t>(ns % 1'000'000'000);
    return whole > seconds || (whole == seconds && rest > nanos);
}

}  // namespace

namespace runner_detail {

base::Outcome<WorkspaceState, DataError> measure_workspace(const std::filesystem::path& folder,
                                                           std::uint64_t limit) {
    WorkspaceWalk walk;
    walk.limit = limit;
    return walk_workspace(AT_FDCWD, folder.c_str(), 0, walk);
}

std::string timeout_text(std::string_view display, std::uint64_t limit_seconds) {
    std::string out(display);
    out += " ran for more than ";
    // Whole minutes, rounded down: 600 seconds reads as 10, and 90 as 1.
    out += std::to_string(limit_seconds / 60);
    out += " minutes";
    return out;
}

std::string workspace_over_text(std::string_view display, std::uint64_t limit) {
    std::string out(display);
    out += ": temporary workspace exceeds its ";
    out += std::to_string(limit);
    out += "-byte limit; conversion stopped";
    return out;
}

std::string output_over_text(std::string_view display, std::uint64_t cap, std::string_view stream) {
    std::string out(display);
    out += " wrote more than ";
    out += std::to_string(cap);
    out += " bytes to its ";
    out += stream;
    out += "; it was stopped";
    return out;
}

}  // namespace runner_detail

std::string exit_status_text(const RunOutput& output) {
    return base::exit_status_text(base::ExitStatus{output.exit_code, output.signal});
}

base::Outcome<RunOutput, DataError> ProgramRunner::run(const ProgramCommand& command,
                                                       const RunOptions& options) {
    const auto& workspace = options.workspace;
    // Gives none when there is no workspace or it is within its limit. A workspace that cannot be
    // measured is an error as well, so a run does not go on unmeasured.
    auto check_workspace = [&]() -> std::optional<DataError> {
        if (!workspace) return std::nullopt;
        auto state = runner_detail::measure_workspace(workspace->folder, workspace->limit);
        if (!state) return state.error();
        if (*state == WorkspaceState::Exceeded) {
            return DataError::io(
                runner_detail::workspace_over_text(options.display_name, workspace->limit));
        }
        return std::nullopt;
    };
    // Before anything is started, so a missing or already over-full folder fails the run without a
    // child to stop.
    if (auto e = check_workspace()) return *e;

    base::SpawnRequest request;
    request.program = command.program;
    request.args = command.args;
    request.env = command.env;
    request.out_cap = options.output_cap;
    request.err_cap = options.output_cap;
    if (workspace) {
        // Programs differ in which variable they consult for temporary files, so all of these
        // names point at the folder being measured.
        for (const char* name : {"CPL_TMPDIR", "TMPDIR", "TMP", "TEMP"}) {
            request.env.emplace_back(name, workspace->folder.string());
        }
    }
    auto started = base::ChildProcess::start(request);
    if (!started) return DataError::io(started.error());
    base::ChildProcess child = std::move(*started);

    // For failures while the program may still be running: the group is killed before the error is
    // handed back. Returns after a seen end do not need it.
    auto stop = [&child](DataError e) {
        child.kill_group();
        return e;
    };
    auto overflow_error = [&](base::OutputStream stream) {
        return DataError::io(runner_detail::output_over_text(
            options.display_name, options.output_cap, base::output_stream_name(stream)));
    };
    auto timeout_error = [&] {
        return DataError::io(
            runner_detail::timeout_text(options.display_name, options.limit_seconds));
    };
    constexpr std::chrono::milliseconds kPoll{50};
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (auto e = check_workspace()) return stop(*e);
        // The end is looked for before the time limit, so a program found finished with its
        // streams closed is accepted even if the limit has just passed.
        auto ended = child.try_wait();
        if (!ended) return stop(DataError::io(ended.error()));
        if (*ended) {
            // Files may have grown between the last measurement and the exit, so the final state
            // is measured before the output is accepted.
            if (auto e = check_workspace()) return *e;
            // The child and its group are gone, so the pipes reach their end
            // as soon as what is in them is read; only a process that left
            // the group could hold them open, and the time limit still holds.
            while (!child.streams_closed()) {
                if (past_limit(start, options.limit_seconds, options.limit_nanos))
                    return timeout_error();
                child.pump(kPoll);
            }
            // Asked again once the streams are drained, as the last bytes read may be the ones
            // that pass the cap.
            if (auto s = child.overflow()) return overflow_error(*s);
            RunOutput output;
            output.out = child.take_out();
            output.err = child.take_err();
            output.exit_code = (*ended)->code;
            output.signal = (*ended)->signal;
            return output;
        }
        if (auto s = child.overflow()) return stop(overflow_error(*s));
        if (past_limit(start, options.limit_seconds, options.limit_nanos))
            return stop(timeout_error());
        // Draining on every turn matters: a program blocked on a full pipe would never reach its
        // end.
        child.pump(kPoll);
    }
}

// The variable's value is taken as the complete folder; the subfolder is joined only to the
// per-user cache folder.
std::optional<std::filesystem::path> cache_folder(std::string_view variable,
                                                  std::string_view subfolder) {
    // Made absolute once here: the cache's paths go onto programs' command
    // lines and into session state, where the current folder may differ.
    if (const char* own = std::getenv(std::string(variable).c_str()); own && *own) {
        return std::filesystem::path(absolute_text(own));
    }
    auto base = base::app_dir(base::AppDir::Cache);
    if (!base) return std::nullopt;
    return *base / std::string(subfolder);
}

// For a folder, its own time is the starting value and the entries can only raise it. A folder
// changed at 7 s with files of 10 and 20 bytes changed at 5 s and 9 s gives size 30 and time 9 s.
base::Outcome<SourceFingerprint, DataError> source_fingerprint(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows a link, so a linked source is described by what it points at, and the folder is
    // opened below in the same way.
    if (::stat(path.c_str(), &st) != 0) return errno_error(errno);
    SourceFingerprint fp;
    fp.modified_ns = timespec_ns(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
        fp.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        return fp;
    }
    DirHandle dir = open_dir_at(AT_FDCWD, path.c_str(), true);
    if (!dir) return errno_error(errno);
    const int fd = ::dirfd(dir.get());
    std::uint32_t looked = 0;
    while (looked < 100'000) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        if (is_dot_entry(entry->d_name)) continue;
        ++looked;
        struct stat es {};
        // An entry that cannot be examined adds nothing, but it has already counted towards the
        // 100,000.
        if (::fstatat(fd, entry->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Entries as listed: a link is itself, a folder counts by its time only.
        if (!S_ISDIR(es.st_mode) && es.st_size > 0)
            fp.size = add_saturating(fp.size, static_cast<std::uint64_t>(es.st_size));
        if (es.st_mtim.tv_sec >= 0)
            fp.modified_ns = std::max(fp.modified_ns, timespec_ns(es.st_mtim));
    }
    return fp;
}

void prune_cache_folder(const std::filesystem::path& folder,
                        const std::function<bool(std::string_view)>& filter,
                        std::uint64_t max_age_seconds, std::uint32_t max_age_nanos) {
    DirHandle dir = open_dir_at(AT_FDCWD, folder.c_str(), true);
    if (!dir) return;
    const int fd = ::dirfd(dir.get());
    // The wall clock, unlike the run's time limit, because file times are wall-clock times.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const unsigned __int128 now_ns = timespec_ns(now);
    // The nanosecond part is held below one second, so it cannot lengthen the age by whole
    // seconds.
    const unsigned __int128 max_age =
        static_cast<unsigned __int128>(max_age_seconds) * 1'000'000'000u +
        std::min<std::uint32_t>(max_age_nanos, 999'999'999);
    std::uint32_t looked = 0;
    while (looked < 100'000) {
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        if (is_dot_entry(entry->d_name)) continue;
        ++looked;
        const std::string_view name(entry->d_name);
        if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) continue;
        // The filter is called with valid UTF-8 names only; a file with any other name is left in
        // place.
        if (!base::text::is_valid_utf8(name) || !filter(name)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
        const unsigned __int128 modified = timespec_ns(st.st_mtim);
        // A file dated in the future is kept. Without this test the unsigned subtraction below
        // would wrap to a huge age and delete it.
        if (now_ns < modified) continue;
        // unlinkat removes the name itself: a link put there meanwhile goes,
        // never what it points at.
        if (now_ns - modified > max_age) ::unlinkat(fd, entry->d_name, 0);
    }
}

std::optional<std::string> read_cache_file(const std::filesystem::path& path, std::uint64_t cap) {
    // Two layers are undone here: a failed read and a read that found no content both become none.
    auto content = base::read_capped(path, cap, base::Links::Refuse);
    if (!content || !*content) return std::nullopt;
    return std::move(**content);
}

// lstat looks at the name itself, so a link to a regular file does not pass.
bool is_regular_cache_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_nonempty_cache_file(const std::filesystem::path& path) {
    // One lstat answers both: no gap in which the name could change.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::optional<DataError> prepare_cache_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return DataError::io(ec);
    return std::nullopt;
}

base::Outcome<PrivateFolder, DataError> PrivateFolder::make(const std::filesystem::path& parent,
                                                            std::string_view prefix) {
    // mkdtemp writes the chosen characters over the six X in place, so the pattern must be a
    // writable string of our own; afterwards it holds the real path. The parent must already
    // exist.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return errno_error(errno);
    return PrivateFolder(std::filesystem::path(std::move(pattern)));
}

// The other object is left with an empty path, which means it owns nothing, so its destructor does
// not delete the folder handed over.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    // Without this test a self-move would delete the very folder the object is meant to keep.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    remove();
}

void PrivateFolder::remove() {
    if (path_.empty()) return;
    // Called from the destructor and a noexcept move, so a failed removal is reported into ec and
    // dropped rather than thrown.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

void touch_file(const std::filesystem::path& path) {
    // The first entry is the access time, left as it is; the second is the modification time, the
    // one pruning reads, so a touched entry starts its age anew.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string fnv1a_hex(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The byte is made unsigned first: a negative char would be sign-extended and change the
        // upper bits of the hash. The product wraps at 64 bits, as FNV-1a requires.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    char out[17];
    // Leading zeros are kept so the text is always 16 digits; the seventeenth place is for the
    // terminating zero.
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return std::string(out, 16);
}

// The wrapping keeps a missing value apart from a text that reads the same: none gives None, the
// text None gives Some("None").
std::string optional_key_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    return "Some(" + base::json::quote_debug(*value) + ")";
}

std::string u128_text(unsigned __int128 value) {
    // The loop below produces no digits for zero, so it is answered here.
    if (value == 0) return "0";
    // The largest 128-bit value has 39 digits. They are stored lowest first, 305 as 5, 0, 3, and
    // then read backwards.
    char digits[40];
    int n = 0;
    while (value != 0) {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    while (n > 0) out += digits[--n];
    return out;
}

// Works on the path's text, so the source need not exist.
std::filesystem::path absolute_source(const std::filesystem::path& path) {
    std::error_code ec;
    auto out = std::filesystem::absolute(path, ec);
    if (ec || out.empty()) return path;
    return out;
}

}  // namespace orvella::data
