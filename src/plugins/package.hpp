#pragma once
// Plugin packages (`.ovplugin`, a zip archive) and plugin folders, read into
// one record: the checked manifest, the WebAssembly module, the skill texts,
// the digest that identifies this build and, for a process plugin read from
// a folder, the folder it runs from. Reading only: nothing is written,
// registered or run. Every size is bounded by the bytes really produced.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/read_file.hpp"
#include "base/result.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::data::zip {
class Archive;
}

namespace orvella::plugins {

// What reading a package or a folder gives and loading takes over.
struct PluginSource {
    Manifest manifest;                 // parsed and checked
    std::vector<std::uint8_t> module;  // the `entry` module; empty unless wasm
    std::string sha256;                // 64 lower-case hex digits
    std::vector<std::pair<std::string, std::string>> skills;  // (name, SKILL.md)
    // A process plugin's run folder: the folder it was read from, or the
    // unpacked folder of its package once unpacked. None otherwise.
    std::optional<std::filesystem::path> folder;
};

// The limits, inclusive.
inline constexpr std::uint64_t kMaxPackageBytes = 64ull << 20;  // 67,108,864
inline constexpr std::size_t kMaxPackageEntries = 4096;
inline constexpr std::uint64_t kMaxManifestBytes = 512ull << 10;  // 524,288
inline constexpr std::uint64_t kMaxModuleBytes = 48ull << 20;     // 50,331,648
inline constexpr std::uint64_t kMaxSkillBytes = 64ull << 10;      // 65,536

// "{label} is larger than {n} KB" for a limit under 1 MiB, else "… MB".
std::string larger_than(std::string_view label, std::uint64_t limit);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Opens a regular file for reading, never waiting for a pipe's writer.
// Errors: "{path} is not a regular file" (a pipe, a folder, a device);
// otherwise "{path}: {system text}".
base::Result<base::ReadHandle> open_file(const std::filesystem::path& path);
// Reads an open file to its end through a cap of `limit` + 1 bytes; the file
// is closed when the handle goes. Errors: "{label}: {system text}"; the size
// message.
base::Result<std::vector<std::uint8_t>> read_limited(base::ReadHandle file, std::uint64_t limit,
                                                     std::string_view label);
// Opens `folder / name` and reads it with `read_limited`, `name` as the label.
// An open failure as `open_file` words it for the joined path.
base::Result<std::vector<std::uint8_t>> read_folder_file(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         std::uint64_t limit);
// A plugin folder: plugin.json at its root, the module and skills under it.
base::Result<PluginSource> read_folder(const std::filesystem::path& folder);
// A package file's bytes: opened as a regular file only (a pipe or a device
// neither hangs nor fills the memory), refused by the size the open found
// when over `kMaxPackageBytes` ("{label} is larger than 64 MB") and read
// through the cap all the same, so a file that grows meanwhile changes
// nothing. Errors name the path or `label`.
// The bytes are held once, in the text the read filled (view them with
// `base::text::as_bytes`): a 64 MiB package is never copied.
base::Result<std::string> read_package_bytes(const std::filesystem::path& path,
                                             std::string_view label);

namespace package {

// Where plugin.json stands: "" for the archive root, or the one top folder's
// name and "/". Errors: "the plugin package has no plugin.json", "the plugin
// package has more than one plugin.json".
base::Result<std::string> manifest_prefix(const data::zip::Archive& archive);
// A member's bytes through a cap of `limit` + 1. Errors: "{label}: " and the
// archive reader's text when it can't be read; the size message.
base::Result<std::vector<std::uint8_t>> read_entry(const data::zip::Archive& archive,
                                                   std::size_t index, std::uint64_t limit,
                                                   std::string_view label);
// A whole package held in memory; the source has no folder.
base::Result<PluginSource> read(std::span<const std::uint8_t> bytes);
// The same for bytes whose SHA-256 (64 lower-case hexadecimal digits) the
// caller has worked out already, to check them before any reading.
base::Result<PluginSource> read(std::span<const std::uint8_t> bytes, std::string sha256);

}  // namespace package

}  // namespace orvella::plugins
