#pragma once
// The small rules that recur wherever plugin declarations are checked: the id
// form, the required and bounded text, the path of a file inside the plugin's
// folder, and the version grammar with its order. None keeps state.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"

namespace orvella::plugins {

struct Manifest;

// The program's version as plugins see it, and the plugin interface it runs.
inline constexpr std::string_view kProgramVersion = base::kProgramVersion;
inline constexpr std::uint32_t kPluginAbi = 1;
// What the manifest rules' messages begin with (those that name no other text).
inline constexpr std::string_view kManifestPrefix = "plugin.json: ";
// The longest text a declaration may hold: counted in bytes by `check_text`
// and `check_length`, in characters by the panel's texts.
inline constexpr std::size_t kMaxTextLength = 2000;
// How much of a value from the manifest a message quotes, in characters, so
// that a huge value cannot make a huge message.
inline constexpr std::size_t kQuotedChars = 80;

// The error `kManifestPrefix` followed by `message`.
base::Result<void> fail_manifest(std::string_view message);
// A value from the manifest as a message quotes it: its first `chars`
// characters (shorter values unchanged).
std::string quoted_value(std::string_view value, std::size_t chars = kQuotedChars);

// The order that sorts `count` names stably by their full Unicode lower
// case, compared as unsigned bytes (a prefix first): `name(i)` is the i-th,
// lower-cased once each.
std::vector<std::size_t> order_by_lower_name(
    std::size_t count, const std::function<std::string_view(std::size_t)>& name);

// 1 to 64 bytes; a lower-case ASCII letter first; then lower-case letters,
// digits and hyphens, and with `extended` (tool parameter names) also
// upper-case letters and underscores.
bool is_valid_id(std::string_view text, bool extended = false);

// A text that is required and bounded: blank (nothing left after trimming
// Unicode white space) gives "{label} is required", more than 2000 bytes
// "{label} is too long". No "plugin.json: " in front.
base::Result<void> check_text(std::string_view label, std::string_view text);
// How a text's length is counted.
enum class Count : std::uint8_t { Bytes, Chars };
// Only the length: "{label} is too long" past 2000 bytes (or characters).
base::Result<void> check_length(std::string_view label, std::string_view text,
                                Count count = Count::Bytes);
// Whether a title, trimmed of white space at both ends, is one line of 1 to
// `max_chars` characters.
bool is_one_line(std::string_view text, std::size_t max_chars);

// A file inside the plugin's folder: 1 to 256 bytes, no leading slash, no
// backslash or colon, and split at slashes no part empty, "." or "..".
bool is_package_path(std::string_view text);

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const Version&) const = default;
};
// Trimmed, leading "v"s dropped, cut at the first "-" or "+", then 1 to 3
// dot-separated runs of ASCII digits that fit 64 bits; missing parts are 0.
std::optional<Version> parse_version(std::string_view text);
// By (major, minor, patch); two texts that are no version compare equal, and
// one that is no version is less than any version.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

struct CommandDecl;
// The first of the manifest's commands with exactly this id; null when none.
const CommandDecl* find_command(const Manifest& manifest, std::string_view id);
// Whether one of the manifest's commands has exactly this id.
bool has_command(const Manifest& manifest, std::string_view id);

}  // namespace orvella::plugins
