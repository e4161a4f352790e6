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

}  // namespace orvella::data::db::connection_registry
