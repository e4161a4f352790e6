#include "plugins/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/zip/archive.hpp"
#include "plugins/folder.hpp"

namespace orvella::plugins {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFileMode = 0644;
constexpr unsigned kProgramMode = 0755;
constexpr unsigned kFolderMode = 0755;
// A marker holds a digest; anything much longer is no marker of ours.
constexpr std::uint64_t kMaxMarkerBytes = 4096;

// Paths built from entry names are cut, so a long name cannot flood the
// message; the staging and target paths are this system's own.
constexpr std::size_t kShownNameChars = 200;

std::string system_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string path_error(const fs::path& path, int err) {
    return path.string() + ": " + system_text(err);
}

std::string entry_path_error(const fs::path& path, int err) {
    return base::text::quoted_prefix(path.native(), kShownNameChars) + ": " + system_text(err);
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The parts of a relative name read with `/` and `\` as separators, `.`
// parts dropped and each `..` taking back the part before it; none when the
// name holds a NUL, starts with a root or a drive, or climbs above its start.
std::optional<std::vector<std::string_view>> safe_parts(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!name.empty() && is_separator(name.front())) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && base::text::is_ascii_letter(name[0]))
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t cut = start;
        while (cut < name.size() && !is_separator(name[cut])) ++cut;
        const std::string_view part = name.substr(start, cut - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = cut + 1;
    }
    return parts;
}

std::string joined(std::span<const std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The folders one unpacking makes under its staging folder, each made once
// however many entries lie under it: a package of many entries deep down
// costs one lookup per part of each name, not a mkdir per level. Only this
// unpacking writes into the staging folder and it never makes links, so a
// part that is already there and not remembered is a file (which fails).
class FolderMaker {
  public:
    explicit FolderMaker(fs::path base) : base_(std::move(base)) {}

    // Makes each missing folder of `parts` under the base, mode 0755; the
    // error number of the first that fails.
    std::optional<int> make(std::span<const std::string_view> parts) {
        std::size_t folder = 0;
        std::string at = base_.native();
        std::string key;
        for (const std::string_view part : parts) {
            at += '/';
            at += part;
            key = std::to_string(folder) + '/';
            key += part;
            if (const auto found = made_.find(key); found != made_.end()) {
                folder = found->second;
                continue;
            }
            if (::mkdir(at.c_str(), kFolderMode) != 0) {
                const int err = errno;
                struct stat st {};
                if (err != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return err == EEXIST ? ENOTDIR : err;
            }
            folder = made_.size() + 1;
            made_.emplace(std::move(key), folder);
        }
        return std::nullopt;
    }

  private:
    fs::path base_;
    // Each folder made, numbered from 1 (the base is 0), keyed by its
    // parent's number, "/" and its name: memory grows with the names' parts,
    // never with the depth squared.
    std::unordered_map<std::string, std::size_t> made_;
};

std::string nanoseconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return std::to_string(ns < 0 ? 0 : ns);
}

bool marker_names(const fs::path& target, std::string_view digest) {
    auto text = base::read_capped(target / kPackageMarker, kMaxMarkerBytes);
    return text && *text && base::text::trim(**text) == digest;
}

// Copies one member into a new regular file, never through a link, and
// returns how many bytes it held (at most `cap`). `relative` is the file's
// normalised name in the package.
base::Result<std::uint64_t> write_member(const data::zip::Archive& archive, std::size_t index,
                                         const fs::path& dest, std::string_view relative,
                                         unsigned mode, std::uint64_t cap) {
    const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        // Two names such as b and a/../b land on one file: the second is
        // refused rather than written over the first.
        if (err == EEXIST)
            return base::fail("the package has two entries for " +
                              base::text::quoted_prefix(relative, kShownNameChars));
        return base::fail(entry_path_error(dest, err));
    }
    // A write failure and a damaged member alike name the file.
    auto copied = archive.read(index, cap, [fd](std::span<const std::uint8_t> piece) {
        auto w = base::write_all(fd, base::text::as_chars(piece));
        if (!w) return base::Result<void>(base::fail(w.error().message));
        return base::Result<void>{};
    });
    const int closed = ::close(fd);
    const int close_err = errno;
    if (!copied)
        return base::fail(base::text::quoted_prefix(dest.native(), kShownNameChars) + ": " +
                          copied.error());
    if (closed != 0) return base::fail(entry_path_error(dest, close_err));
    return *copied;
}

// Unpacks every entry under `prefix` into `staging`, which exists.
base::Result<void> unpack_into(const data::zip::Archive& archive, std::string_view prefix,
                               const fs::path& staging, const std::string& program) {
    const auto prefix_parts = safe_parts(prefix).value_or(std::vector<std::string_view>{});
    FolderMaker folders(staging);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        if (auto ok = archive.check_member(i); !ok) return base::fail(std::move(ok.error()));
        const std::string& name = archive.entry(i).name;
        auto parts = safe_parts(name);
        if (!parts)
            return base::fail("the package has an unsafe path: " +
                              base::text::quoted_prefix(name, kShownNameChars));
        if (parts->size() <= prefix_parts.size() ||
            !std::equal(prefix_parts.begin(), prefix_parts.end(), parts->begin()))
            continue;
        const std::span<const std::string_view> rest =
            std::span<const std::string_view>(*parts).subspan(prefix_parts.size());
        const std::string relative = joined(rest);
        const fs::path dest = staging / fs::path(relative);

        if (is_separator(name.back())) {
            if (auto err = folders.make(rest)) return base::fail(entry_path_error(dest, *err));
            continue;
        }
        if (auto err = folders.make(rest.first(rest.size() - 1)))
            return base::fail(entry_path_error(dest.parent_path(), *err));
        const unsigned mode = relative == program ? kProgramMode : kFileMode;
        auto copied = write_member(archive, i, dest, relative, mode, kMaxUnpackedBytes + 1 - total);
        if (!copied) return base::fail(std::move(copied.error()));
        total += *copied;
        if (total > kMaxUnpackedBytes)
            return base::fail("the package unpacks to more than " +
                              std::to_string(kMaxUnpackedBytes >> 20) + " MB");
    }
    return {};
}

}  // namespace

std::string written_program(const Manifest& manifest) {
    if (!manifest.run) return {};
    const ArgList* list = manifest.run->chosen();
    return list && !list->empty() ? list->front() : std::string();
}

base::Result<void> prepare_package(PluginSource& source, std::span<const std::uint8_t> bytes) {
    if (source.manifest.runtime != Runtime::Process) return {};
    const auto target = unpacked_dir(source.manifest.id);
    if (!target) return base::fail("there is no folder for plugins");
    // A bare program name such as python3 matches no file and stays as it is.
    auto outcome =
        install_plugin_package(bytes, source.sha256, *target, written_program(source.manifest));
    if (!outcome) return base::fail(std::move(outcome.error()));
    if (const auto* staging = std::get_if<fs::path>(&*outcome)) {
        if (auto swapped = replace_dir(*staging, *target); !swapped)
            return base::fail(std::move(swapped.error()));
    }
    source.folder = *target;
    return {};
}

base::Result<UnpackOutcome> install_plugin_package(std::span<const std::uint8_t> bytes,
                                                   std::string_view digest, const fs::path& target,
                                                   std::string_view program) {
    if (marker_names(target, digest)) return UnpackOutcome(AlreadyInPlace{});

    const fs::path parent = target.parent_path();
    if (parent.empty()) return base::fail("there is no folder for plugins");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return base::fail(parent.string() + ": " + ec.message());
    const fs::path staging = parent / ("." + target.filename().string() + "-" + nanoseconds_now());

    auto archive = data::zip::Archive::open(bytes);
    if (!archive) return base::fail("not a plugin package: " + archive.error());
    auto prefix = package::manifest_prefix(*archive);
    if (!prefix) return base::fail(std::move(prefix.error()));

    // The program's path compared as written in the unpacked folder; one
    // that climbs out of it names none of its files.
    const auto program_parts = safe_parts(program);
    const std::string program_path =
        program_parts && !program_parts->empty() ? joined(*program_parts) : std::string();

    if (::mkdir(staging.c_str(), kFolderMode) != 0) return base::fail(path_error(staging, errno));
    auto unpacked = unpack_into(*archive, *prefix, staging, program_path);
    if (unpacked) {
        auto marked = base::write_atomic(staging / kPackageMarker, digest);
        if (!marked)
            unpacked =
                base::fail((staging / kPackageMarker).string() + ": " + marked.error().message);
    }
    if (!unpacked) {
        fs::remove_all(staging, ec);
        return base::fail(std::move(unpacked.error()));
    }
    return UnpackOutcome(staging);
}

base::Result<void> replace_dir(const fs::path& staging, const fs::path& target) {
    const fs::path old = staging.string() + "-old";
    std::error_code ec;
    struct stat st {};
    const bool had = ::lstat(target.c_str(), &st) == 0;
    if (had && ::rename(target.c_str(), old.c_str()) != 0) {
        const int err = errno;
        fs::remove_all(staging, ec);
        return base::fail(path_error(target, err));
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        const int err = errno;
        if (had) (void)::rename(old.c_str(), target.c_str());
        fs::remove_all(staging, ec);
        return base::fail(path_error(target, err));
    }
    if (had) fs::remove_all(old, ec);
    return {};
}

}  // namespace orvella::plugins
