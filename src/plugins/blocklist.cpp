// The block lists seen during the run and the unloading of what they block.
#include "plugins/blocklist.hpp"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "plugins/list.hpp"
#include "plugins/registry.hpp"

namespace orvella::plugins {

namespace {

// A list with the positions of its entries indexed by id, so a lookup reads
// only the entries of the id asked for: a registry of 100,000 plugins is
// browsed against block lists of as many entries in linear time.
struct GuardedList {
    struct ById {
        const std::vector<Blocked>* entries;
        using is_transparent = void;
        std::string_view id_of(std::size_t i) const { return (*entries)[i].id; }
        std::string_view id_of(std::string_view id) const { return id; }
        template <class Key>
        std::size_t operator()(const Key& key) const {
            return base::KeyedHash{}(id_of(key));
        }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return id_of(a) == id_of(b);
        }
    };

    std::shared_mutex lock;
    std::vector<Blocked> entries;
    std::unordered_multiset<std::size_t, ById, ById> by_id{0, ById{&entries}, ById{&entries}};

    void replace(std::vector<Blocked> list) {
        by_id.clear();
        entries = std::move(list);
        for (std::size_t i = 0; i < entries.size(); ++i) by_id.insert(i);
    }
    // The first entry in list order that `Blocklist::find` would give.
    const Blocked* find(std::string_view id, std::string_view sha256) const {
        const Blocked* first = nullptr;
        std::size_t first_at = entries.size();
        const auto [begin, end] = by_id.equal_range(id);
        for (auto it = begin; it != end; ++it) {
            const Blocked& entry = entries[*it];
            if (*it < first_at &&
                (!entry.sha256 || base::text::eq_ignore_ascii_case(*entry.sha256, sha256))) {
                first = &entry;
                first_at = *it;
            }
        }
        return first;
    }
};

// Keyed, as the entries come from outside: no list can aim its entries at
// one bucket.
std::size_t hash_of(const Blocked& b) {
    const base::KeyedHash h;
    std::size_t seed = h(b.id);
    const auto mix = [&](std::size_t v) {
        seed ^= v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    };
    mix(b.sha256 ? h(*b.sha256) : 0x51ed270b27u);
    mix(h(b.reason));
    return seed;
}

// The other list keeps beside its entries a set of their positions, hashed
// and compared by the entries they name, so a new list is joined in time
// linear in its length and each entry is held once.
struct GrowingList : GuardedList {
    struct ByEntry {
        const std::vector<Blocked>* entries;
        std::size_t operator()(std::size_t i) const { return hash_of((*entries)[i]); }
        bool operator()(std::size_t a, std::size_t b) const {
            return (*entries)[a] == (*entries)[b];
        }
    };
    std::unordered_set<std::size_t, ByEntry, ByEntry> seen{0, ByEntry{&entries}, ByEntry{&entries}};

    // Appends the entry unless an equal one is there already.
    void add(Blocked entry) {
        entries.push_back(std::move(entry));
        if (!seen.insert(entries.size() - 1).second)
            entries.pop_back();
        else
            by_id.insert(entries.size() - 1);
    }
};

// The default registry's list, replaced whole by each new one.
GuardedList& default_blocked() {
    static GuardedList list;
    return list;
}
// Every other registry's entries, in the order first seen; only grows.
GrowingList& other_blocked() {
    static GrowingList list;
    return list;
}

std::optional<Blocked> find_in(GuardedList& list, std::string_view id, std::string_view sha256) {
    std::shared_lock read(list.lock);
    if (const Blocked* hit = list.find(id, sha256)) return *hit;
    return std::nullopt;
}

}  // namespace

base::Result<std::vector<Blocked>> Blocklist::parse(std::string_view text) {
    auto entries = read_blocklist(text);
    if (!entries) return base::fail("the blocklist isn't valid JSON: " + entries.error());
    return std::move(*entries);
}

const Blocked* Blocklist::find(const std::vector<Blocked>& list, std::string_view id,
                               std::string_view sha256) {
    for (const Blocked& entry : list) {
        if (entry.id != id) continue;
        if (!entry.sha256 || base::text::eq_ignore_ascii_case(*entry.sha256, sha256)) return &entry;
    }
    return nullptr;
}

bool Blocklist::contains(const std::vector<Blocked>& list, const Blocked& entry) {
    for (const Blocked& other : list)
        if (other == entry) return true;
    return false;
}

std::optional<Blocked> find_blocked(std::string_view id, std::string_view sha256) {
    if (auto hit = find_in(default_blocked(), id, sha256)) return hit;
    return find_in(other_blocked(), id, sha256);
}

std::vector<std::string> set_default_blocklist(std::vector<Blocked> list) {
    {
        GuardedList& blocked = default_blocked();
        std::unique_lock write(blocked.lock);
        blocked.replace(std::move(list));
    }
    return unload_blocked();
}

std::vector<std::string> apply_blocklist(std::string_view address, std::vector<Blocked> list) {
    if (registry::is_default_address(address)) return set_default_blocklist(std::move(list));
    {
        GrowingList& blocked = other_blocked();
        std::unique_lock write(blocked.lock);
        for (Blocked& entry : list) blocked.add(std::move(entry));
    }
    return unload_blocked();
}

std::vector<std::string> unload_blocked() {
    // `in_list_order` copies the handles under the list's read lock, so the
    // block lists' locks are never taken inside it and nothing is held while
    // the plugins are unregistered.
    std::vector<PluginHandle> blocked;
    for (PluginHandle& plugin : in_list_order())
        if (find_blocked(plugin->id(), plugin->sha256)) blocked.push_back(std::move(plugin));
    std::vector<std::string> names;
    names.reserve(blocked.size());
    for (const PluginHandle& plugin : blocked) {
        unregister(plugin->id());
        names.push_back(plugin->name());
    }
    return names;
}

namespace testing {
void clear_blocklists() {
    {
        GuardedList& list = default_blocked();
        std::unique_lock write(list.lock);
        list.replace({});
    }
    GrowingList& list = other_blocked();
    std::unique_lock write(list.lock);
    list.seen.clear();
    list.replace({});
}
std::size_t other_blocked_size() {
    GrowingList& list = other_blocked();
    std::shared_lock read(list.lock);
    return list.entries.size();
}
}  // namespace testing

}  // namespace orvella::plugins
