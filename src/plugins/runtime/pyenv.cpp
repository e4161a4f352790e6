/*
 * Builds and checks Python environments for process plugins by running uv, which is downloaded and
 * cached unless `ORVELLA_UV` names a program. `prepare_python_env` takes a file lock per
 * environment, checks again whether the work is done, obtains uv, builds into a staging folder and
 * swaps it in by renames. No readiness flag is kept: `is_ready` recomputes a digest from the
 * Python version and the requirements file and compares it with the stamp file, written last
 * before the swap. The uv source that tests can replace is shared between threads under a mutex.
 */
#include "plugins/runtime/pyenv.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/zip/zip.hpp"
#include "plugins/folder.hpp"
#include "plugins/list.hpp"
#include "plugins/registry.hpp"
#include "plugins/text_rules.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/entry_forms.hpp"

// The package index uv's wheel is taken from, and the SHA-256 digests of the
// pinned wheels (build settings; a build without the digest for its own
// platform never downloads uv).
#ifndef ORVELLA_UV_INDEX
#define ORVELLA_UV_INDEX "https://pypi.org"
#endif
#ifndef ORVELLA_UV_SHA256_LINUX_X86_64
#define ORVELLA_UV_SHA256_LINUX_X86_64 ""
#endif
#ifndef ORVELLA_UV_SHA256_LINUX_AARCH64
#define ORVELLA_UV_SHA256_LINUX_AARCH64 ""
#endif
#ifndef ORVELLA_UV_SHA256_MACOS_AARCH64
#define ORVELLA_UV_SHA256_MACOS_AARCH64 ""
#endif
#ifndef ORVELLA_UV_SHA256_MACOS_X86_64
#define ORVELLA_UV_SHA256_MACOS_X86_64 ""
#endif
#ifndef ORVELLA_UV_SHA256_WINDOWS_X86_64
#define ORVELLA_UV_SHA256_WINDOWS_X86_64 ""
#endif
#ifndef ORVELLA_UV_SHA256_WINDOWS_AARCH64
#define ORVELLA_UV_SHA256_WINDOWS_AARCH64 ""
#endif

namespace orvella::plugins {

namespace {

// A requirements file (or a stamp file) larger than this is not one.
constexpr std::uint64_t kMaxRequirementsBytes = 64ull << 20;
// A stamp is one SHA-256 in hex, 64 characters, so this bound leaves ample room; a larger file
// counts as not ready.
constexpr std::uint64_t kMaxStampBytes = 4096;

std::string path_error(const std::filesystem::path& path, const std::string& message) {
    return path.string() + ": " + message;
}

std::string errno_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

constexpr std::string_view kUvName = "uv";
// This file with the right text is what makes an environment count as ready, so it is written only
// after the packages are installed.
constexpr std::string_view kStampName = ".orvella-env";
// uv's error lines: each cut to this many characters, the last few kept for
// the failure text; a line longer than the byte bound is cut there before it
// ends, so a uv that never ends a line cannot fill memory.
constexpr std::size_t kUvLineChars = 500;
constexpr std::size_t kUvKeptLines = 5;
constexpr std::size_t kUvLineBytes = 64 * 1024;
constexpr std::chrono::milliseconds kPumpWait{200};

// One platform uv can be downloaded for; both `os` and `arch` must equal `kThisOs` and
// `kThisArch`.
struct UvRow {
    std::string_view os;
    std::string_view arch;
    // Looked for as a part of the wheel's file name, since one name may carry several platform
    // tags joined by dots.
    std::string_view tag;
    std::string_view sha256;
};
constexpr UvRow kUvRows[] = {
    {"linux", "x86_64", "manylinux_2_17_x86_64", ORVELLA_UV_SHA256_LINUX_X86_64},
    {"linux", "aarch64", "manylinux_2_17_aarch64", ORVELLA_UV_SHA256_LINUX_AARCH64},
    {"macos", "aarch64", "macosx_11_0_arm64", ORVELLA_UV_SHA256_MACOS_AARCH64},
    {"macos", "x86_64", "macosx_10_12_x86_64", ORVELLA_UV_SHA256_MACOS_X86_64},
    {"windows", "x86_64", "win_amd64", ORVELLA_UV_SHA256_WINDOWS_X86_64},
    {"windows", "aarch64", "win_arm64", ORVELLA_UV_SHA256_WINDOWS_AARCH64},
};

#if defined(__APPLE__)
constexpr std::string_view kThisOs = "macos";
#elif defined(_WIN32)
constexpr std::string_view kThisOs = "windows";
#else
constexpr std::string_view kThisOs = "linux";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kThisArch = "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kThisArch = "x86_64";
#else
constexpr std::string_view kThisArch = "";
#endif

// Null for a platform without a row; callers turn that into an empty tag or digest, which
// `uv_program` reports as an error.
const UvRow* this_row() {
    for (const auto& row : kUvRows)
        if (row.os == kThisOs && row.arch == kThisArch) return &row;
    return nullptr;
}

// Where the release description comes from and the digest its wheel must
// have; tests point both at a loopback server.
struct UvSource {
    // May end in slashes; `uv_program` strips them before adding its own path.
    std::string index_base;
    std::string sha256;
};
std::mutex g_source_mutex;
// Guarded by `g_source_mutex`; while set, it wins over the build settings.
std::optional<UvSource> g_source_override;

// Returns a copy made under the lock, so the caller can use it for a whole download while a test
// changes the override.
UvSource uv_source() {
    std::lock_guard lock(g_source_mutex);
    if (g_source_override) return *g_source_override;
    const UvRow* row = this_row();
    return UvSource{std::string(ORVELLA_UV_INDEX), row ? std::string(row->sha256) : std::string()};
}

// The lock file of one environment's preparations; closing it releases the lock.
class LockFile {
  public:
    explicit LockFile(int fd) : fd_(fd) {}
    // Copying is barred because two owners would close the same number twice, and the second close
    // could hit a descriptor opened since.
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Takes the exclusive lock, waiting (and saying so) while another holder has
// it. A lock the system cannot give for another reason is logged and done
// without.
base::Result<void> take_lock(const LockFile& lock, const std::filesystem::path& path,
                             const Progress& progress) {
    // The first try does not block, so the waiting message is given only when another holder
    // really has the lock; an interrupting signal just repeats the try.
    int rc;
    do {
        rc = ::flock(lock.fd(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return {};
    if (errno != EWOULDBLOCK) {
        const std::string text =
            path.string() + ": can't lock (" + errno_text(errno) + "); preparing without it";
        // Preparing goes on: a warning, not a failure.
        base::log::warn(text);
        return {};
    }
    if (progress) progress("Waiting for another preparation of this environment to finish");
    // Now blocks until the holder lets go. Unlike in the first try, a failure here is returned as
    // an error.
    do {
        rc = ::flock(lock.fd(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return base::fail(path_error(path, errno_text(errno)));
    return {};
}

// Nanoseconds since 1970 (0 before it), the staging folder's number.
std::uint64_t staging_number() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// For id `demo` and number 42 this gives `.demo-42`, or `.demo-42-old` with the suffix `-old`.
// Both lie beside the final environment, so moving to or from its place is a rename within one
// folder.
std::filesystem::path staging_path(const std::filesystem::path& envs, std::string_view id,
                                   std::uint64_t n, std::string_view suffix = {}) {
    return envs / ("." + std::string(id) + "-" + std::to_string(n) + std::string(suffix));
}

// The variables that put uv's Python installations and cache in the plugins
// folder, given on top of our whole environment.
std::vector<std::pair<std::string, std::string>> uv_environment(
    const std::filesystem::path& tools) {
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("UV_PYTHON_INSTALL_DIR", (tools / "python").string());
    env.emplace_back("UV_CACHE_DIR", (tools / "cache").string());
    // uv then uses only Pythons it manages itself, not one found on the system.
    env.emplace_back("UV_PYTHON_PREFERENCE", "only-managed");
    // Keeps progress bars out of the error stream, whose lines go to the progress callback.
    env.emplace_back("UV_NO_PROGRESS", "1");
    return env;
}

// The lines of uv's error stream as they arrive: each trimmed and cut, given
// to the progress callback, the last few kept. A line that is not UTF-8 ends
// the reading; what follows is still drained (and dropped) so uv never
// blocks on a full pipe.
class ErrLines {
  public:
    explicit ErrLines(const Progress& progress) : progress_(progress) {}

    // Accepts chunks cut at arbitrary places: an unfinished line stays in `pending_` until a later
    // chunk brings its line feed or `finish` is called. For example `ab` followed by `c\nd` yields
    // the line `abc` and leaves `d` waiting.
    void feed(std::string_view bytes) {
        while (reading_ && !bytes.empty()) {
            const auto lf = bytes.find('\n');
            const auto piece = bytes.substr(0, lf);
            if (!skipping_) {
                // What the pending line may still take. With 65,536 bytes as the bound, an ASCII
                // line of 70,000 bytes is cut there and its other 4,464 are dropped.
                const std::size_t room = kUvLineBytes - std::min(kUvLineBytes, pending_.size());
                const auto kept = base::text::cut_at_char_boundary(piece, room);
                pending_.append(kept);
                if (kept.size() < piece.size()) skipping_ = true;
            }
            if (lf == std::string_view::npos) {
                // A line over the bound is handed on at once, not at its line feed, which may
                // never come; `skipping_` stays set so that later chunks drop the remainder.
                if (skipping_ && !pending_.empty()) line_done();
                return;
            }
            // For a line already handed on, `pending_` is empty by now and this call reports
            // nothing.
            line_done();
            skipping_ = false;
            bytes.remove_prefix(lf + 1);
        }
    }
    // Hands on a last line that had no line feed; to be called once the stream has closed.
    void finish() {
        if (!pending_.empty()) line_done();
    }
    std::string joined() const { return base::text::join(kept_, " / "); }

  private:
    void line_done() {
        std::string line = std::move(pending_);
        // A moved-from string has an unspecified value, so it is emptied before the next line is
        // gathered.
        pending_.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!base::text::is_valid_utf8(line)) {
            // The lines kept so far still appear in the failure text.
            reading_ = false;
            return;
        }
        const auto text = base::text::first_chars(base::text::trim(line), kUvLineChars);
        // Blank lines are neither reported nor kept, so they can't push a useful line out of the
        // last few.
        if (text.empty()) return;
        if (progress_) progress_(text);
        kept_.emplace_back(text);
        // Of seven lines that aren't blank, the third to the seventh remain.
        if (kept_.size() > kUvKeptLines) kept_.pop_front();
    }

    // Held by reference, so the callback must outlive this object; in `run_uv` it is the caller's
    // argument.
    const Progress& progress_;
    std::string pending_;
    std::deque<std::string> kept_;
    bool reading_ = true;
    bool skipping_ = false;
};

}  // namespace

// Only describes the environment: nothing when the manifest asks for no Python, an error when
// there is no plugins folder. Whether the requirements file exists shows later, in `stamp`.
base::Result<std::optional<PythonEnv>> PythonEnv::for_plugin(const Manifest& manifest,
                                                             const std::filesystem::path& folder) {
    if (!manifest.python) return std::optional<PythonEnv>{};
    auto root = pyenv::envs_dir(manifest.id);
    if (!root) return base::fail("there is no folder for plugins");
    PythonEnv env;
    env.id = manifest.id;
    env.root = std::move(*root);
    env.version = manifest.python->version;
    env.requirements = manifest.python->requirements;
    env.folder = folder;
    return std::optional<PythonEnv>(std::move(env));
}

// Digest of the version, a line feed and the requirements file's bytes: version `3.12` without
// requirements hashes five bytes, the four characters and the line feed. A new version or one
// changed byte of the file gives another stamp, and so a rebuild at the next preparation; the
// file's name does not count.
base::Result<std::string> PythonEnv::stamp() const {
    std::string bytes = version;
    bytes += '\n';
    if (!requirements.empty()) {
        const std::filesystem::path file = folder / requirements;
        auto read = base::read_capped(file, kMaxRequirementsBytes);
        if (!read) return base::fail(path_error(file, read.error().message));
        // The read can succeed without a value, which here means the file is over the cap.
        if (!*read) {
            return base::fail(
                path_error(file, std::make_error_code(std::errc::file_too_large).message()));
        }
        bytes += **read;
    }
    return base::sha256_hex(bytes);
}

// Answers false when something can't be checked, an unreadable requirements file included, so that
// a doubtful environment is rebuilt and not used. The interpreter is looked at first, so the
// requirements are hashed only when there is one to run.
bool PythonEnv::is_ready() const {
    // A venv's bin/python is a link to the interpreter it was made from, so
    // the link is followed: what must be there is a regular file that can be
    // run at its end.
    const std::string exe = pyenv::python_exe(root).string();
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(exe.c_str(), X_OK) != 0) return false;
    const auto expected = stamp();
    if (!expected) return false;
    const auto text = base::read_capped(root / std::string(kStampName), kMaxStampBytes);
    if (!text || !*text) return false;
    // Trimmed, so a stamp followed by a line feed still matches.
    return base::text::trim(**text) == *expected;
}

namespace pyenv {

// Only joins the path: the environment's folder is not created and the id is not checked here.
// `remove_env` checks the id first because it deletes what the path names.
std::optional<std::filesystem::path> envs_dir(std::string_view id) {
    auto folder = plugins::dir();
    if (!folder) return std::nullopt;
    return *folder / "envs" / std::string(id);
}

std::filesystem::path python_exe(const std::filesystem::path& env_root) {
    return env_root / "bin" / "python";
}

namespace {

// The environment of a loaded process plugin that has one.
std::shared_ptr<const PythonEnv> python_env_of(const Plugin& plugin) {
    // Null for a plugin of another runtime kind, even when its manifest has a Python section.
    if (!plugin.manifest.python || plugin.runtime.kind != PluginRuntime::Kind::Process ||
        !plugin.runtime.process)
        return nullptr;
    return plugin.runtime.process->python;
}

}  // namespace

// Nothing stands for both an unknown plugin and one without an environment; false means there is
// one that still needs preparing. The answer is worked out afresh from the files.
std::optional<bool> env_status(std::string_view id) {
    const PluginHandle plugin = plugins::find(id);
    if (!plugin) return std::nullopt;
    const auto env = python_env_of(*plugin);
    if (!env) return std::nullopt;
    return env->is_ready();
}

// Having nothing to remove counts as success: a bad id, no plugins folder and a missing
// environment return without an error.
base::Result<void> remove_env(std::string_view id) {
    // Only a plugin id names an environment: "..", "" or a path never reach
    // past envs/.
    if (!is_valid_id(id)) return {};
    const auto root = envs_dir(id);
    if (!root) return {};
    std::error_code ec;
    // The entry itself is examined, not what it points to, so a symbolic link in the environment's
    // place is left alone.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(*root, ec))) return {};
    std::filesystem::remove_all(*root, ec);
    if (ec) return base::fail(path_error(*root, ec.message()));
    return {};
}

std::string_view wheel_platform_tag() {
    const UvRow* row = this_row();
    return row ? row->tag : std::string_view{};
}

// The address is put before the client's message, so callers can pass the error on as it stands.
base::Result<std::vector<std::uint8_t>> download(const tiles::fetch::FetchClient& client,
                                                 std::string_view address, std::uint64_t limit) {
    auto answer = tiles::fetch::fetch_url(client, tiles::fetch::detail::with_limit(address, limit));
    if (!answer.ok()) return base::fail(std::string(address) + ": " + answer.error.message);
    return std::move(*answer.body);
}

// Tries the cheapest source first: the program named by `ORVELLA_UV`, then the copy cached for
// this version, then the download. The named program is returned as given, so a wrong path shows
// only as a failed start in `run_uv`. The cache path contains the version, so a changed
// `kUvVersion` does not pick up the old copy.
base::Result<std::filesystem::path> uv_program(const Progress& progress) {
    if (const char* chosen = std::getenv("ORVELLA_UV"); chosen && *chosen)
        return std::filesystem::path(chosen);
    const auto folder = plugins::dir();
    if (!folder) return base::fail("there is no folder for plugins");
    const std::string version(kUvVersion);
    const std::filesystem::path tool_dir = *folder / "tools" / ("uv-" + version);
    const std::filesystem::path target = tool_dir / std::string(kUvName);
    std::error_code ec;
    // A regular file here is taken as complete, which relies on the write below happening only
    // after the digest has matched.
    if (std::filesystem::is_regular_file(std::filesystem::status(target, ec))) return target;

    const std::string_view tag = wheel_platform_tag();
    if (tag.empty())
        return base::fail("uv " + version +
                          " has no wheel for this platform; set ORVELLA_UV to a uv program");
    const UvSource source = uv_source();
    // Decided before the first request: without a digest there is nothing to hold the download
    // against.
    if (source.sha256.empty())
        return base::fail("uv " + version +
                          " has no pinned checksum in this build; set ORVELLA_UV to a uv program");
    if (progress) progress("Downloading uv " + version);

    tiles::fetch::ClientSettings settings;
    settings.seconds = 600;
    // What every request of the plugin system says it is.
    settings.user_agent = registry::user_agent();
    const tiles::fetch::FetchClient client(settings);
    // Strips all slashes at the end, since the path added next begins with its own.
    std::string_view base_address = source.index_base;
    while (base_address.ends_with('/')) base_address.remove_suffix(1);
    const std::string description = std::string(base_address) + "/pypi/uv/" + version + "/json";
    auto body = download(client, description, kMaxReleaseBytes);
    if (!body) return base::fail(body.error());
    auto release = base::json::parse(base::text::as_chars(*body));
    if (!release) return base::fail(description + ": " + release.error());

    // Shared by the ways the description can lack a usable wheel: not an object, no list of files,
    // no matching name or no address.
    const std::string no_wheel = "PyPI has no uv " + version + " for " + std::string(tag);
    if (!release->is_object()) return base::fail(no_wheel);
    const auto urls = release->find("urls");
    if (urls == release->end() || !urls->is_array()) return base::fail(no_wheel);
    // Points into `release`, as does `url` below, so the document must stay unchanged until the
    // wheel is fetched.
    const nlohmann::json* chosen = nullptr;
    for (const auto& item : *urls) {
        if (!item.is_object()) continue;
        const auto name = item.find("filename");
        if (name == item.end() || !name->is_string()) continue;
        const auto& text = name->get_ref<const std::string&>();
        // Both tests are needed: the tag picks the platform, the ending leaves out files that
        // aren't wheels. The first match wins.
        if (text.find(tag) != std::string::npos && text.ends_with(".whl")) {
            chosen = &item;
            break;
        }
    }
    if (!chosen) return base::fail(no_wheel);
    const auto url_field = chosen->find("url");
    if (url_field == chosen->end() || !url_field->is_string()) return base::fail(no_wheel);
    const auto& url = url_field->get_ref<const std::string&>();
    // The address comes from the index: only a plain web address is fetched,
    // never a local file or an address carrying this program's own markers.
    if (!(base::text::starts_with_ignore_case(url, "https://") ||
          base::text::starts_with_ignore_case(url, "http://")) ||
        url.find('#') != std::string::npos)
        return base::fail("the uv " + version + " wheel's address isn't a web address: " +
                          base::text::quoted_prefix(url));
    // Where a document on the web may send us: not into this computer or the
    // local network, not to hosts that are never fetched.
    if (const auto refused = tiles::fetch::check_address(url, description)) {
        return base::fail(*refused);
    }

    auto wheel = download(client, url, kMaxWheelBytes);
    if (!wheel) {
        // `passed_limit` works from the error text, so it must be given the same limit as
        // `download`.
        if (tiles::fetch::passed_limit(wheel.error(), kMaxWheelBytes))
            return base::fail(url + " is unexpectedly large");
        return base::fail(wheel.error());
    }
    // Compared before the archive is opened, so the steps below read and store only bytes that
    // match the pinned digest. The pinned side is lowercased, so the build setting may be written
    // in either case.
    if (base::sha256_hex(*wheel) != base::text::ascii_lowercase(source.sha256))
        return base::fail("uv " + version + ": the download doesn't match its pinned checksum");

    auto entries = data::zip::list_entries(*wheel);
    if (!entries) return base::fail("the uv wheel: " + entries.error());
    // A wheel keeps its programs under this folder: version `1.2.3` gives
    // `uv-1.2.3.data/scripts/uv`.
    const std::string entry = "uv-" + version + ".data/scripts/" + std::string(kUvName);
    std::optional<std::size_t> position;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        // The name must match exactly, and a link is passed over because its content is a target
        // path, not the program.
        if ((*entries)[i].name == entry && !(*entries)[i].is_link) {
            position = i;
            break;
        }
    }
    if (!position) return base::fail("the uv wheel has no " + entry);
    const std::size_t positions[] = {*position};
    auto members = data::zip::read_listed(*wheel, kMaxWheelBytes, positions);
    if (!members) return base::fail(entry + ": " + members.error());
    // Guards the `front` call below, which needs a member to exist.
    if (members->size() != 1) return base::fail("the uv wheel has no " + entry);

    // Reached only with the program in hand, so a failed download does not create the folder for
    // this version.
    std::filesystem::create_directories(tool_dir, ec);
    if (ec) return base::fail(path_error(tool_dir, ec.message()));
    const auto& program = members->front().bytes;
    // Preparations of different plugins hold different locks and may both get here; each then
    // writes the same pinned program. The mode makes the file one that can be executed, which
    // `run_uv` needs.
    auto written = base::write_atomic(target, base::text::as_chars(program), 0755);
    if (!written) return base::fail(path_error(target, written.error().message));
    return target;
}

// Blocks the calling thread until uv has ended, calling `progress` on that thread for its lines. A
// failure carries the last lines of uv's error stream, joined by slashes.
base::Result<void> run_uv(const std::filesystem::path& uv, const std::vector<std::string>& args,
                          const Progress& progress) {
    const auto folder = plugins::dir();
    if (!folder) return base::fail("there is no folder for plugins");
    base::SpawnRequest request;
    // The child is started from an absolute path: a relative ORVELLA_UV is
    // taken from the working folder.
    std::error_code ec;
    request.program = uv.is_absolute() ? uv : std::filesystem::absolute(uv, ec);
    // Falls back to the path as given when no absolute one can be formed.
    if (ec) request.program = uv;
    request.args = args;
    request.environment = base::ChildEnvironment::Whole;
    request.stop_whole_tree = true;
    request.env = uv_environment(*folder / "tools");
    auto started = base::ChildProcess::start(request);
    if (!started) return base::fail("couldn't start uv (" + started.error().message() + ")");
    base::ChildProcess& child = *started;

    // One loop reads both streams: standard output is dropped as it comes,
    // standard error is cut into lines as it comes.
    ErrLines lines(progress);
    // Both streams have to be emptied while uv runs: a full pipe would stall uv, and it would
    // never exit.
    while (!child.streams_closed()) {
        child.pump(kPumpWait);
        (void)child.take_out();
        const auto err = child.take_err();
        lines.feed(base::text::as_chars(err));
    }
    lines.finish();
    std::optional<base::ExitStatus> status;
    // The streams can close before the process has ended, so its exit is awaited separately; an
    // empty status means it is still running.
    while (!status) {
        auto ended = child.try_wait();
        if (!ended) return base::fail(ended.error().message());
        status = *ended;
        if (!status) child.pump(kPumpWait);
    }
    // An end by a signal is a failure whatever the code says.
    if (status->code == 0 && !status->signal) return {};
    return base::fail("uv failed: " + lines.joined());
}

// Called after `take_lock`, with a staging path of this run's own. The order matters: interpreter,
// packages, stamp, then the swap, so the current environment stays untouched until its replacement
// is complete. After a failure the caller removes the staging folder.
base::Result<void> make_env(const PythonEnv& env, const std::filesystem::path& uv,
                            const std::filesystem::path& staging, std::uint64_t n,
                            std::string_view stamp, const Progress& progress) {
    if (progress) progress("Installing Python " + env.version);
    // `--relocatable` is needed because the folder is renamed after it is made; scripts in a plain
    // venv hold its absolute path.
    if (auto made = run_uv(uv, {"venv", "--relocatable", "--python", env.version, staging.string()},
                           progress);
        !made)
        return made;
    if (!env.requirements.empty()) {
        if (progress) progress("Installing the packages in " + env.requirements);
        // `--python` points uv at the staged interpreter, so the packages go there and not into
        // the current environment.
        if (auto installed = run_uv(uv,
                                    {"pip", "install", "--python", python_exe(staging).string(),
                                     "-r", (env.folder / env.requirements).string()},
                                    progress);
            !installed)
            return installed;
    }
    // Last before the swap: a failed or interrupted install leaves a folder without a stamp, which
    // can't count as ready.
    if (auto written = base::write_atomic(staging / std::string(kStampName), stamp); !written)
        return base::fail(written.error().message);

    // The swap: the old environment aside, the new one in, the old one gone;
    // a failed second rename puts the old one back.
    const std::filesystem::path old = staging_path(env.root.parent_path(), env.id, n, "-old");
    std::error_code ec;
    bool moved = false;
    // Even a dangling link in this place is seen and moved aside. The first rename is needed
    // because a folder that isn't empty can't be replaced by renaming another onto it.
    if (std::filesystem::exists(std::filesystem::symlink_status(env.root, ec))) {
        std::filesystem::rename(env.root, old, ec);
        if (ec) return base::fail(path_error(env.root, ec.message()));
        moved = true;
    }
    std::filesystem::rename(staging, env.root, ec);
    if (ec) {
        const std::string message = path_error(env.root, ec.message());
        // A failure to restore is not reported; the caller learns of the rename that failed first.
        std::error_code ignored;
        if (moved) std::filesystem::rename(old, env.root, ignored);
        return base::fail(message);
    }
    if (moved) {
        // The new environment is already in place, so failing to delete the old one does not fail
        // the preparation; what remains of the `-old` folder then stays behind.
        std::error_code ignored;
        std::filesystem::remove_all(old, ignored);
    }
    return {};
}

namespace testing {

// Has no effect on a run that finds `ORVELLA_UV` set or uv in the cache, as `uv_program` asks for
// the source only after both. Stays in force until `reset_uv_source`.
void set_uv_source(std::string index_base, std::string sha256) {
    std::lock_guard lock(g_source_mutex);
    g_source_override = UvSource{std::move(index_base), std::move(sha256)};
}

void reset_uv_source() {
    std::lock_guard lock(g_source_mutex);
    g_source_override.reset();
}

}  // namespace testing

}  // namespace pyenv

// Returns the interpreter's path, at once when the environment is ready. `progress` may be empty,
// and "Ready" is reported only by a call that built the environment itself.
base::Result<std::filesystem::path> prepare_python_env(std::string_view id,
                                                       const Progress& progress) {
    const PluginHandle plugin = find(id);
    if (!plugin) return base::fail(no_plugin(id));
    // The shared pointer keeps this description alive through the long uv runs, whatever happens
    // to the list of plugins.
    const auto env = pyenv::python_env_of(*plugin);
    if (!env) return base::fail(plugin->name() + " doesn't use a Python environment");
    if (env->is_ready()) return pyenv::python_exe(env->root);

    const std::filesystem::path envs = env->root.parent_path();
    if (envs.empty()) return base::fail("there is no folder for plugins");
    std::error_code ec;
    std::filesystem::create_directories(envs, ec);
    if (ec) return base::fail(path_error(envs, ec.message()));
    const std::filesystem::path lock_path = envs / ("." + env->id + ".lock");
    // `O_CLOEXEC` keeps uv from inheriting the descriptor, since an inherited copy would hold the
    // lock after ours is closed; `O_NOFOLLOW` makes opening fail on a link instead of emptying its
    // target. The file stays after use: deleting it would let two callers lock different files
    // under one name.
    const LockFile lock(
        ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (lock.fd() < 0) return base::fail(path_error(lock_path, errno_text(errno)));
    if (auto locked = take_lock(lock, lock_path, progress); !locked)
        return base::fail(locked.error());
    // Another holder may have built the environment while this call waited, so the answer from
    // before the lock can't be reused.
    if (env->is_ready()) return pyenv::python_exe(env->root);

    // Computed before uv reads the requirements: if the file is edited meanwhile, the stored stamp
    // no longer matches and the next preparation rebuilds the environment.
    auto stamp = env->stamp();
    if (!stamp) return base::fail(stamp.error());
    auto uv = pyenv::uv_program(progress);
    if (!uv) return base::fail(uv.error());
    const std::uint64_t n = staging_number();
    const std::filesystem::path staging = staging_path(envs, env->id, n);
    if (auto made = pyenv::make_env(*env, *uv, staging, n, *stamp, progress); !made) {
        // What matters to the caller is why `make_env` failed, so trouble in clearing the staging
        // folder is ignored.
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        return base::fail(made.error());
    }
    if (progress) progress("Ready");
    return pyenv::python_exe(env->root);
}

}  // namespace orvella::plugins
