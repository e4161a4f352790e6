#pragma once
// Unpacking process-plugin packages into the plugins folder's
// `unpacked/<id>`, kept in step with the package by the marker file
// `.orvella-package` (the package's digest): an unchanged package is not
// unpacked again, a changed one is unpacked into a staging folder that then
// replaces the old folder whole. Every file is written by us as a regular
// file (mode 0644, 0755 for the program the plugin's `run` names); an entry
// stored as a link is written as its bytes, never as a link.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "plugins/package.hpp"

namespace orvella::plugins {

inline constexpr std::string_view kPackageMarker = ".orvella-package";
inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;  // 1,073,741,824

// The package is already unpacked in the target.
struct AlreadyInPlace {};
// What `install_plugin_package` gives: already in place, or the staging
// folder holding the unpacked files and the marker.
using UnpackOutcome = std::variant<AlreadyInPlace, std::filesystem::path>;

// For a process plugin: makes its unpacked folder current and sets the
// source's folder to it; nothing for the other runtimes. Error: "there is no
// folder for plugins", or that of the steps below.
base::Result<void> prepare_package(PluginSource& source, std::span<const std::uint8_t> bytes);
// The program a process plugin's `run` starts, as the manifest wrote it (the
// first word of the form chosen for this system); empty without one. When it
// names one of the package's files, that file is unpacked as a program.
std::string written_program(const Manifest& manifest);

// Unpacks the entries under the package's plugin root into a fresh staging
// folder beside `target` (".{name}-{nanoseconds}"), unless the target's
// marker names `digest`. `program` is the relative path of the program the
// plugin's `run` names inside its folder (empty: none), given mode 0755.
// Errors: "not a plugin package: …", "the package has an unsafe path: {name}",
// "the package unpacks to more than 1024 MB", "{path}: {system text}".
base::Result<UnpackOutcome> install_plugin_package(std::span<const std::uint8_t> bytes,
                                                   std::string_view digest,
                                                   const std::filesystem::path& target,
                                                   std::string_view program = {});

// Swaps the staging folder in place of the target (the old one moved aside
// as "{staging}-old" and removed after, or put back when the swap fails).
base::Result<void> replace_dir(const std::filesystem::path& staging,
                               const std::filesystem::path& target);

}  // namespace orvella::plugins
