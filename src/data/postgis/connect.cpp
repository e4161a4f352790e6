// The process-wide cache of PostgreSQL sessions by address and password.
#include <mutex>

#include "data/db/connection_registry.hpp"
#include "data/postgis/session.hpp"

namespace orvella::data::postgres {

namespace {

namespace registry = db::connection_registry;

// The lock is held only to search or extend the list, never while a
// connection is being opened: two callers connecting to the same new
// address both connect, and the later one takes the first one's session.
std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

registry::Registry<PostgresSession>& cache() {
    static registry::Registry<PostgresSession> r;
    return r;
}

std::optional<std::string_view> password_key(const std::optional<std::string>& p) {
    if (!p) return std::nullopt;
    return std::string_view(*p);
}

}  // namespace

base::Outcome<std::shared_ptr<PostgresSession>, DataError> connect(std::string_view address,
                                                                   bool explicit_connect) {
    return connect_with(address, explicit_connect, process_environment());
}

base::Outcome<std::shared_ptr<PostgresSession>, DataError> connect_with(std::string_view address,
                                                                        bool explicit_connect,
                                                                        const Environment& env) {
    auto resolved = resolve_settings(address, explicit_connect, env);
    if (!resolved) return resolved.error();
    const std::optional<std::string> password = resolved->settings.password;
    {
        std::lock_guard<std::mutex> lock(cache_mutex());
        if (auto found = registry::find(address, password_key(password), cache())) return found;
    }
    auto made = PostgresSession::create(std::move(resolved->settings), std::move(resolved->tls));
    if (!made) return made.error();
    std::lock_guard<std::mutex> lock(cache_mutex());
    // Another caller may have connected meanwhile: its session is the one
    // shared, and this one closes when `made` goes.
    if (auto found = registry::find(address, password_key(password), cache())) return found;
    cache().push_back(registry::Entry<PostgresSession>{std::string(address), password, *made});
    return std::move(*made);
}

}  // namespace orvella::data::postgres
