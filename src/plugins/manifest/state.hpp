#pragma once
// The two records the plugin system keeps outside any manifest: the user's
// choices in the plugins folder's `state.json`, and the entries of a
// registry's block list (`blocklist.json`).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::plugins {

// The content of `state.json`.
struct PluginState {
    // Ids of the plugins the user turned off, compared exactly.
    std::vector<std::string> disabled;
    // Plugin folders installed in place, as the path texts they were
    // installed with; loaded at start-up after the installed packages.
    std::vector<std::string> folders;

    // Reads the whole text of `state.json` by the manifest's reading rules
    // (object or array form, both keys optional, unknown keys skipped, a key
    // given twice refused): the record or the reader's message.
    static base::Result<PluginState> parse(std::string_view text);
    // The file's text: two-space indentation, `disabled` then `folders`, each
    // string of a non-empty list on its own line, an empty list as [], no line
    // feed after the closing brace.
    std::string to_text() const;

    bool operator==(const PluginState&) const = default;
};

// One entry of a block list: every package of the plugin `id`, or the one
// whose SHA-256 digest is `sha256` (compared without regard to ASCII case).
struct Blocked {
    std::string id;
    std::optional<std::string> sha256;  // null reads as absent
    std::string reason;

    bool operator==(const Blocked&) const = default;
};

// Most elements of a block list that are looked at; the rest are ignored.
inline constexpr std::size_t kMaxBlockedEntries = 100'000;

// The entries of a block list document: the array under `blocked`, or the
// document itself when it is an array. Only the first 100,000 elements are
// looked at; an element that does not read as a `Blocked` (no `id`, a null
// `reason`, a value that is neither an object nor an array) is skipped
// without a message; of a key given twice the last value counts. A document of another shape gives
// no entries. Only a text that is not well-formed JSON fails, with the reader's message (the caller
// puts "the blocklist isn't valid JSON: " in front).
base::Result<std::vector<Blocked>> read_blocklist(std::string_view text);

}  // namespace orvella::plugins
