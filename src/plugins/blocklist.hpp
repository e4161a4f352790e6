#pragma once
// Block lists: the plugin builds a registry has withdrawn. Two process-wide
// lists, each under its own reader-writer lock: the default registry's
// (replaced whole by each new list, cached on disk as `blocklist.json`) and
// the union of every other registry's seen during the run (only grows).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "plugins/manifest/state.hpp"

namespace orvella::plugins {

struct Blocklist {
    // Errors: "the blocklist isn't valid JSON: " and the reader's text; every
    // other fault gives fewer entries or none.
    static base::Result<std::vector<Blocked>> parse(std::string_view text);
    // The first entry, in list order, whose id equals `id` byte for byte and
    // whose digest is absent or equals `sha256` ignoring ASCII case.
    static const Blocked* find(const std::vector<Blocked>& list, std::string_view id,
                               std::string_view sha256);
    // Whether an equal entry (id, reason, digest byte for byte) is in the list.
    static bool contains(const std::vector<Blocked>& list, const Blocked& entry);
};

// The first match in the default list, else in the other list.
std::optional<Blocked> find_blocked(std::string_view id, std::string_view sha256);
// Replaces the default list, then `unload_blocked`.
std::vector<std::string> set_default_blocklist(std::vector<Blocked> list);
// The default list for the default registry's address (trimmed) or an empty
// one; else the new entries join the other list. Then `unload_blocked`.
std::vector<std::string> apply_blocklist(std::string_view address, std::vector<Blocked> list);
// Unregisters the loaded plugins a list now blocks; their names, in list order.
std::vector<std::string> unload_blocked();

namespace testing {
// Both lists emptied.
void clear_blocklists();
// How many entries the other list holds.
std::size_t other_blocked_size();
}  // namespace testing

}  // namespace orvella::plugins
