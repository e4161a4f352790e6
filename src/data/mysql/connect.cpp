// The process-wide registry of MySQL and MariaDB sessions by address and
// password.
#include "data/db/connection_registry.hpp"
#include "data/mysql/session.hpp"

namespace orvella::data::mysql {

namespace {

// A function-local static gives the process one registry, built on the first call; C++ makes that
// first call thread-safe.
db::connection_registry::Shared<MysqlSession>& sessions() {
    static db::connection_registry::Shared<MysqlSession> shared;
    return shared;
}

}  // namespace

base::Outcome<std::shared_ptr<MysqlSession>, DataError> connect(std::string_view address,
                                                                bool allow_environment) {
    return connect_with(address, allow_environment, process_environment());
}

base::Outcome<std::shared_ptr<MysqlSession>, DataError> connect_with(std::string_view address,
                                                                     bool allow_environment,
                                                                     const Environment& env) {
    // Parsing comes first, so a bad address returns its error before a password is resolved or a
    // connection tried.
    auto settings = parse_mysql_address(address, env);
    if (!settings) return settings.error();
    const std::optional<std::string> password = resolve_password(address, allow_environment, env);
    // The callback captures locals by reference and moves settings out, so it must run before
    // connect_with returns and succeed at most once. The move waits until open_connection has read
    // them; the session keeps settings and password for later reconnections.
    return sessions().find_or_open(
        address, password, [&]() -> base::Outcome<std::shared_ptr<MysqlSession>, DataError> {
            auto opened = open_connection(*settings, password);
            if (!opened) return opened.error();
            return MysqlSession::create(std::move(*settings), password, std::move(*opened));
        });
}

}  // namespace orvella::data::mysql
