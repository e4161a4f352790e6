#pragma once
// The two records the plugin system keeps outside any manifest: the user's
// choices in the plugins folder's `state.json`, and the entries of a
// registry's block list (`blocklist.json`).
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::base::record {
class In;
}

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

// Reading the entries of downloaded lists (block lists, the registry): a bad
// entry is dropped alone, so nothing but bad syntax throws, and every value
// is read over whole so the document's syntax and nesting stay checked.
namespace lenient {
// The value at the reader as a text, or false (read over) for another kind.
bool text_value(base::record::In& in, std::string& out);
// Most keys a record form may have (the caller's table, never outside input).
inline constexpr std::size_t kMaxRecordKeys = 64;
// One element written as an object of `keys` (others ignored; of a key given
// twice the last value counts, its kind included) or as a list of values in
// the order of `keys`. `member(i)` reads the value of key i at the reader and
// says whether it was of the right kind. Sets `present`; true when the
// element has one of the two forms, no more values than keys, and every
// member that counts was of the right kind.
bool read_record_form(base::record::In& in, std::span<const std::string_view> keys,
                      std::span<bool> present, const std::function<bool(std::size_t)>& member);
// The elements of the list at the reader: `element` with the reader at each
// of the first `limit`, the rest read over.
void read_capped_list(base::record::In& in, std::size_t limit,
                      const std::function<void()>& element);
// How a downloaded list is held: the document itself is the list, or an
// object whose last member `name` is one; an object without (its last
// `name` no list, or none at all); anything else.
enum class ListShape { Bare, Member, Object, Other };
// The list of a document read at the reader: `list()` with the reader at
// each list that counts so far (a later member `name` replaces an earlier
// one) and `reset()` when a later `name` is no list, so what `list` built
// must be dropped. Every other value is read over whole.
ListShape read_listed(base::record::In& in, std::string_view name,
                      const std::function<void()>& list, const std::function<void()>& reset);
}  // namespace lenient

}  // namespace orvella::plugins
