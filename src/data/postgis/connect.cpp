// The process-wide cache of PostgreSQL sessions by address and password.
#include "data/db/connection_registry.hpp"
#include "data/postgis/session.hpp"

namespace orvella::data::postgres {

namespace {

db::connection_registry::Shared<PostgresSession>& cache() {
    // Built on the first call and kept until the process ends; C++ makes that first initialisation
    // safe when several threads arrive together.
    static db::connection_registry::Shared<PostgresSession> shared;
    return shared;
}

}  // namespace

base::Outcome<std::shared_ptr<PostgresSession>, DataError> connect(std::string_view address,
                                                                   bool explicit_connect) {
    return connect_with(address, explicit_connect, process_environment());
}

base::Outcome<std::shared_ptr<PostgresSession>, DataError> connect_with(std::string_view address,
                                                                        bool explicit_connect,
                                                                        const Environment& env) {
    // Settings are resolved on each call, even when a session for the address already exists,
    // because the password found here is part of the lookup key.
    auto resolved = resolve_settings(address, explicit_connect, env);
    if (!resolved) return resolved.error();
    // A copy, since the opener below moves the settings away while the key is still in use.
    const std::optional<std::string> password = resolved->settings.password;
    return cache().find_or_open(address, password, [&] {
        return PostgresSession::create(std::move(resolved->settings), std::move(resolved->tls));
    });
}

}  // namespace orvella::data::postgres
