/*
 * Reads a plugin package or a plugin folder into a `PluginSource` through size-capped reads. The
 * manifest is read and parsed first, because its runtime, entry and skill names decide which other
 * parts are fetched. Folder parts go through `open_file` and `read_limited`, archive parts through
 * an index lookup and `read_entry`; both routes share the skill path, the UTF-8 checks and the
 * size message. The first failure ends the read and travels up as text, so no partly filled source
 * is returned.
 */
#include "plugins/package.hpp"

#include <algorithm>
#include <system_error>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "data/zip/archive.hpp"

namespace orvella::plugins {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::string_view kManifestName = "plugin.json";

// The name is joined as it stands, so callers pass names taken from a parsed manifest: "lint"
// gives "skills/lint/SKILL.md". The same text serves as a path under a folder, as an archive
// member after the prefix, and as the label in errors.
std::string skill_path(std::string_view name) {
    return "skills/" + std::string(name) + "/SKILL.md";
}

// A skill file's bytes as text, or the read's error wrapped with its path.
base::Result<std::string> skill_text(base::Result<std::vector<std::uint8_t>> bytes,
                                     const std::string& path) {
    if (!bytes) return base::fail("the package's " + path + ": " + bytes.error());
    if (!base::text::is_valid_utf8(base::text::as_chars(*bytes)))
        return base::fail(path + " is not UTF-8 text");
    return std::string(base::text::as_chars(*bytes));
}

// The encoding is checked before parsing, so bad bytes get their own message instead of a parser
// error.
base::Result<Manifest> manifest_of(const std::vector<std::uint8_t>& bytes) {
    if (!base::text::is_valid_utf8(base::text::as_chars(bytes)))
        return base::fail("plugin.json is not UTF-8 text");
    return Manifest::from_json(base::text::as_chars(bytes));
}

}  // namespace

std::string larger_than(std::string_view label, std::uint64_t limit) {
    // The division rounds down, so only a limit that is a whole number of units is shown exactly:
    // 65,536 gives "64 KB" and 50,331,648 gives "48 MB". A limit of exactly 1 MiB already counts
    // in MB.
    const std::string amount =
        limit < kMiB ? std::to_string(limit / 1024) + " KB" : std::to_string(limit / kMiB) + " MB";
    return std::string(label) + " is larger than " + amount;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return base::sha256_hex(bytes);
}

std::string sha256_hex(std::string_view bytes) {
    return base::sha256_hex(bytes);
}

base::Result<base::ReadHandle> open_file(const std::filesystem::path& path) {
    auto file = base::ReadHandle::open(path);
    if (file) return std::move(*file);
    // The one failure that names the path itself is the type check's.
    const base::IoError& error = file.error();
    if (error.code == std::errc::invalid_argument) return base::fail(error.message);
    return base::fail(path.string() + ": " + error.message);
}

namespace {

// Never more than limit + 1 bytes are held: one more than the limit is
// enough to tell that the file is too large.
base::Result<std::string> read_text_limited(base::ReadHandle& file, std::uint64_t limit,
                                            std::string_view label) {
    // The limit must be below the largest 64-bit value, or this sum would wrap to zero.
    const std::uint64_t cap = limit + 1;
    auto text = file.read_up_to(static_cast<std::size_t>(cap),
                                static_cast<std::size_t>(std::min(file.size(), cap)));
    if (!text) return base::fail(std::string(label) + ": " + text.error().message);
    // A text of exactly `limit` bytes passes. With a limit of 65,536, a longer file stops at
    // 65,537 bytes held and is refused here, whatever its full length.
    if (text->size() > limit) return base::fail(larger_than(label, limit));
    return std::move(*text);
}

}  // namespace

base::Result<std::vector<std::uint8_t>> read_limited(base::ReadHandle file, std::uint64_t limit,
                                                     std::string_view label) {
    auto text = read_text_limited(file, limit, label);
    if (!text) return base::fail(std::move(text.error()));
    // This copies the bytes, so the text and the vector exist together for a moment.
    // `read_package_bytes` returns the text itself to avoid that for whole packages.
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

base::Result<std::vector<std::uint8_t>> read_folder_file(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         std::uint64_t limit) {
    // `name` may hold several path parts, as a skill path does, but it has to be relative: joining
    // an absolute path with / would drop the folder.
    auto file = open_file(folder / std::filesystem::path(std::string(name)));
    if (!file) return base::fail(std::move(file.error()));
    return read_limited(std::move(*file), limit, name);
}

base::Result<std::string> read_package_bytes(const std::filesystem::path& path,
                                             std::string_view label) {
    auto file = open_file(path);
    if (!file) return base::fail(std::move(file.error()));
    if (file->size() > kMaxPackageBytes) return base::fail(larger_than(label, kMaxPackageBytes));
    return read_text_limited(*file, kMaxPackageBytes, label);
}

base::Result<PluginSource> read_folder(const std::filesystem::path& folder) {
    auto json = read_folder_file(folder, kManifestName, kMaxManifestBytes);
    if (!json) return base::fail(std::move(json.error()));
    auto manifest = manifest_of(*json);
    if (!manifest) return base::fail(std::move(manifest.error()));

    PluginSource source;
    for (const std::string& name : manifest->skills) {
        const std::string path = skill_path(name);
        auto text = skill_text(read_folder_file(folder, path, kMaxSkillBytes), path);
        if (!text) return base::fail(std::move(text.error()));
        source.skills.emplace_back(name, std::move(*text));
    }

    // A process plugin returns early: its digest covers plugin.json alone, so an edited skill text
    // leaves it unchanged, and the module stays empty.
    if (manifest->runtime == Runtime::Process) {
        source.sha256 = sha256_hex(*json);
        source.folder = folder;
        source.manifest = std::move(*manifest);
        return source;
    }
    if (manifest->runtime == Runtime::Wasm) {
        auto module = read_folder_file(folder, manifest->entry, kMaxModuleBytes);
        if (!module) return base::fail(std::move(module.error()));
        source.module = std::move(*module);
    }
    // One digest over the digests of the parts the manifest names, so files
    // it does not name never change the build's identity.
    std::string joined = sha256_hex(*json) + sha256_hex(source.module);
    // Each digest has a fixed 64 digits, so the parts need no separator: two skills give 256
    // characters to hash. An absent module still adds the digest of empty input, and the skills
    // follow in manifest order.
    for (const auto& [name, text] : source.skills) joined += sha256_hex(text);
    source.sha256 = sha256_hex(joined);
    // Moved last, because the entry name and the skill loop above still read from the manifest.
    source.manifest = std::move(*manifest);
    return source;
}

namespace package {

// A plugin.json at the root wins at once, even when top folders holding one were already
// collected.
base::Result<std::string> manifest_prefix(const data::zip::Archive& archive) {
    constexpr std::string_view kTail = "/plugin.json";
    std::vector<std::string> tops;
    for (const auto& e : archive.entries()) {
        if (e.name == kManifestName) return std::string();
        // The strict size test leaves out a bare "/plugin.json", which has no folder name.
        // "demo/plugin.json" gives "demo", while "a/b/plugin.json" gives "a/b" and is ignored for
        // its slash.
        if (e.name.size() > kTail.size() && e.name.ends_with(kTail)) {
            const std::string_view top =
                std::string_view(e.name).substr(0, e.name.size() - kTail.size());
            if (top.find('/') == std::string_view::npos) tops.emplace_back(top);
        }
    }
    // `std::unique` drops only neighbouring repeats, so the sort has to come first. A folder whose
    // plugin.json is listed twice then counts once.
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    if (tops.empty()) return base::fail("the plugin package has no plugin.json");
    if (tops.size() > 1) return base::fail("the plugin package has more than one plugin.json");
    return tops.front() + "/";
}

base::Result<std::vector<std::uint8_t>> read_entry(const data::zip::Archive& archive,
                                                   std::size_t index, std::uint64_t limit,
                                                   std::string_view label) {
    std::vector<std::uint8_t> out;
    // The declared size is only a hint, never trusted past the cap.
    if (index < archive.size())
        out.reserve(static_cast<std::size_t>(std::min(archive.entry(index).size, limit + 1)));
    // Pieces are appended as they arrive. Asking for one byte more than the limit lets the size
    // test below tell an entry that just fits from one that is too long.
    auto read = archive.read(index, limit + 1, [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return base::Result<void>{};
    });
    if (!read) return base::fail(std::string(label) + ": " + read.error());
    if (out.size() > limit) return base::fail(larger_than(label, limit));
    return out;
}

base::Result<PluginSource> read(std::span<const std::uint8_t> bytes) {
    auto source = read(bytes, std::string());
    // Hashing waits until the read has succeeded, so a refused package costs no digest here.
    if (source) source->sha256 = sha256_hex(bytes);
    return source;
}

// The digest is stored as given and not compared with the bytes; matching the two is the caller's
// part. The size and entry count are checked before any member is read.
base::Result<PluginSource> read(std::span<const std::uint8_t> bytes, std::string sha256) {
    if (bytes.size() > kMaxPackageBytes)
        return base::fail(larger_than("the plugin package", kMaxPackageBytes));
    auto archive = data::zip::Archive::open(bytes);
    if (!archive) return base::fail("not a plugin package: " + archive.error());
    if (archive->size() > kMaxPackageEntries)
        return base::fail("the plugin package has too many files");
    auto prefix = manifest_prefix(*archive);
    if (!prefix) return base::fail(std::move(prefix.error()));

    const auto json_at = archive->find(*prefix + std::string(kManifestName));
    if (!json_at) return base::fail("plugin.json: specified file not found in archive");
    auto json = read_entry(*archive, *json_at, kMaxManifestBytes, kManifestName);
    if (!json) return base::fail(std::move(json.error()));
    auto manifest = manifest_of(*json);
    if (!manifest) return base::fail(std::move(manifest.error()));

    PluginSource source;
    if (manifest->runtime == Runtime::Wasm) {
        const auto module_at = archive->find(*prefix + manifest->entry);
        // A missing module and one that fails the member check give the same message. The index is
        // tested first, since it may only be dereferenced when the lookup found something.
        if (!module_at || !archive->check_member(*module_at))
            return base::fail("the package has no " + manifest->entry);
        auto module = read_entry(*archive, *module_at, kMaxModuleBytes, manifest->entry);
        if (!module) return base::fail(std::move(module.error()));
        source.module = std::move(*module);
    }
    for (const std::string& name : manifest->skills) {
        const std::string path = skill_path(name);
        base::Result<std::vector<std::uint8_t>> bytes_read =
            base::fail("specified file not found in archive");
        // `bytes_read` starts as the not-found error and is replaced only when the member exists,
        // so a missing, refused or unreadable skill goes through `skill_text` and gets its path in
        // the message.
        if (const auto at = archive->find(*prefix + path)) {
            if (auto ok = archive->check_member(*at); !ok)
                bytes_read = base::fail(std::move(ok.error()));
            else
                bytes_read = read_entry(*archive, *at, kMaxSkillBytes, path);
        }
        auto text = skill_text(std::move(bytes_read), path);
        if (!text) return base::fail(std::move(text.error()));
        source.skills.emplace_back(name, std::move(*text));
    }
    source.sha256 = std::move(sha256);
    source.manifest = std::move(*manifest);
    return source;
}

}  // namespace package
}  // namespace orvella::plugins
