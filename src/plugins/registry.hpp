#pragma once
// The plugin registry: a JSON document (`registry.json`) on a web server
// listing installable plugins, its address rules, its download, and its
// reading into a clean list of entries sorted by name. Nothing here keeps
// state between calls.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins::registry {

// One installable plugin. `package` holds the resolved absolute address once
// `parse` has returned it.
struct Entry {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string author;
    std::string homepage;
    std::string license;
    std::vector<std::string> categories;
    std::string package;
    std::string sha256;
    std::uint64_t size = 0;
    std::string min_orvella_version;  // key `minOrvellaVersion`
    std::vector<Permission> permissions;
    // Language code → (source text → translation).
    std::map<std::string, std::map<std::string, std::string>> i18n;
    Runtime runtime = Runtime::Wasm;
    std::optional<std::string> python;

    bool operator==(const Entry&) const = default;
};

// The limits of the documents the callers fetch.
inline constexpr std::uint64_t kMaxRegistryBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxBlocklistBytes = 4ull << 20;
inline constexpr std::size_t kMaxRegistryEntries = 100'000;
// What every request of the plugin system says it is: "Orvella/" and the
// program's version.
std::string user_agent();

// The registry used when none is named: a build setting.
std::string_view default_address();
// Whether `address`, trimmed, is empty or the default registry's.
bool is_default_address(std::string_view address);

// "https://…", or "http://localhost" / "http://127.0.0.1" (byte for byte)
// followed by nothing or ':', '/', '?', '#', with no '@' in the authority.
bool check_url(std::string_view address);
// The package address as written, resolved against the registry document's
// address by text (see the rules in registry.cpp); never fails.
std::string resolve_url(std::string_view base, std::string_view reference);
// A GET within 120 s: https redirects to https only, at most 5; none for a
// local http address; a status of 400 or more fails. Errors: "{address}:
// only HTTPS addresses are allowed" before any traffic; "{address}: {client
// text}"; "{address} is larger than {max_bytes / 1 MiB} MB".
base::Result<std::vector<std::uint8_t>> fetch(std::string_view address, std::uint64_t max_bytes);
// The document's entries that pass the checks, cleaned, sorted by name with
// full Unicode lower-casing (stable). Errors only for the document as a
// whole: "the plugin registry isn't valid JSON: …", "the plugin registry has
// no 'plugins' list", "the plugin registry isn't a list of plugins".
base::Result<std::vector<Entry>> parse(std::string_view text, std::string_view registry_address);

// Parses a block list fetched beside the registry at `address`, caches it in
// the plugins folder when `address` is the default registry's (or empty), and
// applies it; the names of the plugins it unloaded.
base::Result<std::vector<std::string>> fetch_blocklist(std::string_view address,
                                                       std::string_view text);

}  // namespace orvella::plugins::registry
