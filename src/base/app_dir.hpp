#pragma once
// Where the per-user folders are: settings, local data and cache. This is the
// one place that decides; every user builds its own file names below the
// answer. Nothing is created and the disk is not looked at.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvella::base {

enum class AppDir : std::uint8_t { Config = 0, AppData = 1, Cache = 2 };

// The folder below every default base.
inline constexpr std::string_view kProductFolderName = "TimbrelPro Desktop GIS";

// The environment variable that replaces the folder of this kind outright.
std::string_view app_dir_override_name(AppDir kind);

// The override when it is set and not empty (used unchanged); otherwise the
// XDG base of the kind (or its default below $HOME) joined with the product
// folder; none when neither can be found. The environment is read on every
// call, so changes made while the process runs are seen.
std::optional<std::filesystem::path> app_dir(AppDir kind);

}  // namespace orvella::base
