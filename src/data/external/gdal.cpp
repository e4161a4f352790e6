#include "data/external/gdal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "base/text.hpp"
#include "data/external/gdal_internal.hpp"

namespace orvella::data::gdal {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_raster_counter{0};
std::atomic<std::uint64_t> g_vector_counter{0};

// A full expiry pass looks at every entry of the folder; with a large cache
// that costs more than a cache hit may. Entries live for 30 days, so one pass
// per folder every few minutes of a process keeps them as fresh as a pass
// before every conversion would.
constexpr std::chrono::minutes kPruneInterval{5};
std::mutex g_prune_mutex;
std::map<fs::path, std::chrono::steady_clock::time_point> g_last_prune;

bool prune_due(const fs::path& folder) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_prune_mutex);
    auto it = g_last_prune.find(folder);
    if (it != g_last_prune.end() && now - it->second < kPruneInterval) return false;
    // Private temporary folders come and go; keep the memory bounded.
    if (g_last_prune.size() >= 256) g_last_prune.clear();
    g_last_prune[folder] = now;
    return true;
}

// The part after the first dot of a cache name, when the name starts with 16
// hexadecimal digits and that dot.
std::optional<std::string_view> after_hash(std::string_view name) {
    if (name.size() < 17 || name.find('.') != 16) return std::nullopt;
    for (std::size_t i = 0; i < 16; ++i)
        if (base::text::hex_digit(name[i]) < 0) return std::nullopt;
    return name.substr(17);
}

bool has_vsi_prefix(std::string_view text) { return base::text::starts_with_ignore_case(text, "/vsi"); }

// Lines of a program's output: split at line feeds, a carriage return just
// before the line feed dropped, a final unterminated line kept when not empty.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!visit(line)) return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

}  // namespace

std::optional<fs::path> find(std::string_view program) { return find_program(kBinVariable, program); }

bool vector_programs_found() { return find("ogr2ogr").has_value() && find("ogrinfo").has_value(); }

base::Outcome<fs::path, DataError> cache_dir() {
    auto folder = cache_folder(kCacheVariable, "gdal");
    if (!folder) return DataError::message(kNoCacheFolder);
    return *folder;
}

bool is_raster_cache_file(std::string_view name) {
    const auto rest = after_hash(name);
    if (!rest) return false;
    if (*rest == "tif" || *rest == "rkey") return true;
    return rest->size() > 7 && name.ends_with(".tmp.tif");
}

bool is_vector_cache_file(std::string_view name) {
    const auto rest = after_hash(name);
    if (!rest) return false;
    if (*rest == "fgb" || *rest == "key" || *rest == "empty") return true;
    constexpr std::string_view kTemp = ".tmp.fgb";
    if (!rest->ends_with(kTemp)) return false;
    const std::string_view digits = rest->substr(0, rest->size() - kTemp.size());
    return !digits.empty() && base::text::all_ascii_digits(digits);
}

base::Outcome<fs::path, DataError> checked_source(const fs::path& path) {
    const std::string given = path.string();
    fs::path absolute = absolute_source(path);
    // GDAL takes "/vsi..." as a virtual file system (network, archives,
    // memory): a source must be a plain file or folder of this machine.
    if (has_vsi_prefix(given) || has_vsi_prefix(absolute.string())) {
        return DataError::message(given + ": GDAL virtual paths (/vsi…) aren't read");
    }
    std::error_code ec;
    const fs::file_status st = fs::status(absolute, ec);
    if (ec || !fs::exists(st)) {
        return DataError::io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // Devices, pipes and sockets are not sources: a program reading one
    // could wait forever.
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) return DataError::message(given + " is not a regular file");
    return absolute;
}

std::optional<DataError> prepare_cache(const fs::path& folder, bool raster) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return DataError::io(ec);
    if (prune_due(folder)) {
        if (raster) {
            prune_cache_folder(folder, is_raster_cache_file, kCacheMaxAgeSeconds, 0);
        } else {
            prune_cache_folder(folder, is_vector_cache_file, kCacheMaxAgeSeconds, 0);
        }
    }
    return std::nullopt;
}

std::string raster_key_text(const fs::path& absolute, const std::optional<std::string>& subdataset,
                            const std::optional<std::string>& crs, const SourceFingerprint& fingerprint) {
    std::optional<std::string> requested;
    if (subdataset) {
        const std::string_view trimmed = base::text::trim(*subdataset);
        if (!trimmed.empty()) requested = std::string(trimmed);
    }
    std::string key = "raster 2\n";
    key += absolute.string();
    key += '\n';
    key += optional_key_text(requested);
    key += '\n';
    key += optional_key_text(crs);
    key += '\n';
    key += std::to_string(fingerprint.size);
    key += '\n';
    key += u128_text(fingerprint.modified_ns);
    return key;
}

std::string vector_key_text(const fs::path& absolute, std::string_view layer,
                            const std::optional<std::string>& family_name, const std::optional<std::string>& crs,
                            std::string_view nlt, const SourceFingerprint& fingerprint) {
    std::string key = absolute.string();
    key += '\n';
    key += layer;
    key += '\n';
    key += optional_key_text(family_name);
    key += '\n';
    key += optional_key_text(crs);
    key += '\n';
    key += nlt;
    key += '\n';
    key += std::to_string(fingerprint.size);
    key += '\n';
    key += u128_text(fingerprint.modified_ns);
    return key;
}

std::uint64_t next_raster_counter() { return g_raster_counter.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t next_vector_counter() { return g_vector_counter.fetch_add(1, std::memory_order_relaxed); }

std::string temp_name(std::string_view hash, std::uint64_t counter, std::string_view ending) {
    std::string n = std::to_string(counter);
    if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
    std::string name(hash);
    name += '.';
    name += std::to_string(::getpid());
    name += n;
    name += ending;
    return name;
}

std::vector<std::string> error_lines(std::string_view text) {
    std::vector<std::string> out;
    for_each_line(text, [&](std::string_view line) {
        if (line.find("ERROR") != std::string_view::npos) out.emplace_back(line);
        return out.size() < 3;
    });
    return out;
}

std::vector<std::string> nonblank_lines(std::string_view text, std::size_t n) {
    std::vector<std::string> out;
    if (n == 0) return out;
    for_each_line(text, [&](std::string_view line) {
        if (!base::text::trim(line).empty()) out.emplace_back(line);
        return out.size() < n;
    });
    return out;
}

std::optional<std::string> summary_lines(std::string_view text) {
    auto lines = error_lines(text);
    if (lines.empty()) lines = nonblank_lines(text, 1);
    if (lines.empty()) return std::nullopt;
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return joined;
}

std::string failure_summary(std::span<const std::uint8_t> err) {
    const std::string text =
        base::text::decode_lossy(std::string_view(reinterpret_cast<const char*>(err.data()), err.size()));
    return summary_lines(text).value_or("GDAL failed");
}

base::Outcome<RunOutput, DataError> run(const fs::path& program, std::vector<std::string> args, std::uint64_t seconds,
                                        const std::optional<RunWorkspace>& workspace) {
    ProgramCommand command;
    command.program = program;
    command.args = std::move(args);
    RunOptions options;
    options.limit_seconds = seconds;
    options.display_name = std::string(kDisplayName);
    options.workspace = workspace;
    return ProgramRunner::run(command, options);
}

// Cache files.

std::optional<std::string> read_cache_file(const fs::path& path, std::uint64_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > cap) return std::nullopt;
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

bool is_cache_file(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(st);
}

bool is_nonempty_cache_file(const fs::path& path) {
    if (!is_cache_file(path)) return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

}  // namespace orvella::data::gdal
