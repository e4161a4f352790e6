#pragma once
// Outside programs (the GDAL command-line programs, duckdb) are never linked:
// they run as child processes. This is what every bridge shares: finding a
// program, running it with a time limit and capped output in its own process
// group, confining its temporary files to a measured workspace, and the
// helpers behind each bridge's cache folder (where it is, whether a source
// changed, expiry by age, marking an entry used).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

// What to run: an absolute program path, its arguments (argv[1] on; never a
// shell) and variables added to the child's minimal environment.
struct ProgramCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// A folder the program's temporary files are pointed at, and how many bytes
// it may hold. The caller makes and removes the folder.
struct RunWorkspace {
    std::filesystem::path folder;
    std::uint64_t limit = 0;
};

// What a finished program left: everything it wrote and how it ended. A
// non-zero exit code is not a failure of the run; the caller judges it.
struct RunOutput {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> err;
    // The exit status; for a program ended by a signal, 128 + the signal.
    std::int32_t exit_code = 0;
    // The signal that ended the program, when one did.
    std::optional<int> signal;
};

// "exit code: 3", or for a signal "signal 11 (Segmentation fault)".
std::string exit_status_text(const RunOutput& output);

// Each standard stream is drained up to this many bytes; a program writing
// more is stopped and the run fails naming the limit.
inline constexpr std::uint64_t kRunOutputCap = 64ull << 20;

struct RunOptions {
    // The time limit. There is no default: every caller sets it, and 0 (as
    // left unset) means the program is stopped at the first look.
    std::uint64_t limit_seconds = 0;
    std::uint32_t limit_nanos = 0;
    std::string display_name;  // "GDAL", "DuckDB": the head of the run's messages
    std::optional<RunWorkspace> workspace;
    std::uint64_t output_cap = kRunOutputCap;  // per stream
};

class ProgramRunner {
  public:
    // Starts the program in a process group of its own with standard input
    // closed, drains both output streams at once, and waits for its end. A
    // time-out, an over-full or unreadable workspace or output past the cap
    // kills the whole group and waits for the program; every failure is an
    // input/output `DataError`:
    //   "{display} ran for more than {minutes} minutes"
    //   "{display}: temporary workspace exceeds its {limit}-byte limit; conversion stopped"
    //   "{display} wrote more than {cap} bytes to its standard output; it was stopped" (or
    //   "standard error") "temporary workspace is nested too deeply", "too many files in temporary
    //   workspace" a start failure in the system's words.
    static base::Outcome<RunOutput, DataError> run(const ProgramCommand& command,
                                                   const RunOptions& options);
};

// The program `name` in the folder that the environment variable `variable`
// names, else on PATH (base/process.hpp).
using base::find_program;

// The value of `variable` when it is set and not empty (made absolute against
// the current folder), else
// the per-user cache folder joined with `subfolder`; none when neither
// exists. Nothing is created.
std::optional<std::filesystem::path> cache_folder(std::string_view variable,
                                                  std::string_view subfolder);

// Size and modification time of a source: for a file its own; for a folder
// the sum of the sizes and the latest time of its first 100,000 entries and
// itself (not recursive). Times before 1970 count as 0.
struct SourceFingerprint {
    std::uint64_t size = 0;
    unsigned __int128 modified_ns = 0;
    bool operator==(const SourceFingerprint&) const = default;
};
base::Outcome<SourceFingerprint, DataError> source_fingerprint(const std::filesystem::path& path);

// Deletes the files of `folder` (at most 100,000 entries looked at; never
// folders or links) whose name the filter accepts and whose last change is
// more than the maximum age ago. Never fails.
void prune_cache_folder(const std::filesystem::path& folder,
                        const std::function<bool(std::string_view)>& filter,
                        std::uint64_t max_age_seconds, std::uint32_t max_age_nanos);
// Bridges expire cache entries unused for 30 days.
inline constexpr std::uint64_t kCacheMaxAgeSeconds = 2592000;

// The bridges' cache folders hold their own files only: a key or data file
// that is a symbolic link (or anything but a regular file) counts as absent,
// so a link planted there can neither point a reader at another file nor
// make a conversion look finished.
//
// The whole content of a regular file that is not a link, at most `cap`
// bytes; none when it is missing, a link, not a regular file, larger than
// the cap or unreadable.
std::optional<std::string> read_cache_file(const std::filesystem::path& path, std::uint64_t cap);
// A regular file (not a link), of any size.
bool is_regular_cache_file(const std::filesystem::path& path);
// A regular file (not a link) holding at least one byte.
bool is_nonempty_cache_file(const std::filesystem::path& path);
// Creates the cache folder with its parents; an input/output error when that
// fails (a file in the way, no permission).
std::optional<DataError> prepare_cache_folder(const std::filesystem::path& folder);

// A folder only this user may enter (made by mkdtemp, mode 0700, a name
// nobody could prepare in advance), removed with everything in it (links
// removed, never followed) when the object goes, however a run ended.
class PrivateFolder {
  public:
    // A folder in `parent` named `prefix` and six random characters.
    static base::Outcome<PrivateFolder, DataError> make(const std::filesystem::path& parent,
                                                        std::string_view prefix);
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();
    std::filesystem::path path_;
};

// Sets a file's modification time to now, without following a link and
// without creating it. Never fails.
void touch_file(const std::filesystem::path& path);

// The 64-bit FNV-1a hash of the bytes as 16 lower-case hexadecimal digits.
std::string fnv1a_hex(std::string_view bytes);

// An optional text as cache keys write it: None, or Some("...") with
// backslashes and double quotes escaped by a backslash and control
// characters as escapes (\n, \r, \t, \0, \u{1b}).
std::string optional_key_text(const std::optional<std::string>& value);

// A decimal text of an unsigned 128-bit number.
std::string u128_text(unsigned __int128 value);

// The path joined to the current folder when relative, links not resolved;
// the path unchanged when that fails (an empty path).
std::filesystem::path absolute_source(const std::filesystem::path& path);

}  // namespace orvella::data
