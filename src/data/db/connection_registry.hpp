#pragma once
// The shared connections of one database connector (MySQL, PostgreSQL, SQL
// Server): two layers of the same database opened with the same password use
// one connection. The registry only watches the connections; the layers that
// use one keep it alive, and once the last has let it go the next lookup finds
// it gone and drops its entry.
//
// A registry belongs to its connector and is guarded by that connector's
// lock, held around `find` and around adding an entry, never while connecting.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::data::db::connection_registry {

template <class Connection>
struct Entry {
    std::string key;                      // the cleaned address text
    std::optional<std::string> password;  // the password it was opened with
    std::weak_ptr<Connection> connection;
};

template <class Connection>
using Registry = std::vector<Entry<Connection>>;

// Drops the entries whose connection is gone (or was never set); the others
// keep their order.
template <class Connection>
void prune(Registry<Connection>& registry) {
    std::erase_if(registry, [](const Entry<Connection>& e) { return e.connection.expired(); });
}

// After pruning, the connection of the first entry with exactly this key and
// this password (none matches none only), when it is still alive; else null.
template <class Connection>
std::shared_ptr<Connection> find(std::string_view key, std::optional<std::string_view> password,
                                 Registry<Connection>& registry) {
    prune(registry);
    for (const Entry<Connection>& e : registry) {
        if (e.key != key || e.password.has_value() != password.has_value()) continue;
        if (password && *e.password != *password) continue;
        // The last holder may have gone on another thread since the pruning.
        return e.connection.lock();
    }
    return nullptr;
}

// A connector's registry with its lock, and the one way its connections are
// had: a live one of the key and password, else a new one from `open`. The
// lock is held only to search or extend the list, never while `open` runs:
// two callers connecting to the same new key both connect, and the later one
// takes the first one's connection (its own closes as it goes).
template <class Connection>
class Shared {
  public:
    // `open` gives a base::Outcome of a shared connection, or its failure,
    // which is returned as it came.
    template <class Open>
    auto find_or_open(std::string_view key, const std::optional<std::string>& password,
                      Open&& open) {
        const std::optional<std::string_view> wanted =
            password ? std::optional<std::string_view>(*password) : std::nullopt;
        using Result = decltype(open());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto found = find(key, wanted, registry_)) return Result(std::move(found));
        }
        Result made = open();
        if (!made) return made;
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto found = find(key, wanted, registry_)) return Result(std::move(found));
        registry_.push_back(Entry<Connection>{std::string(key), password, *made});
        return made;
    }

  private:
    std::mutex mutex_;
    Registry<Connection> registry_;
};

}  // namespace orvella::data::db::connection_registry
