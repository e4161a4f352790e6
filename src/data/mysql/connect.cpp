// The process-wide registry of MySQL and MariaDB sessions by address and
// password.
#include <mutex>

#include "data/db/connection_registry.hpp"
#include "data/mysql/session.hpp"

namespace orvella::data::mysql {

namespace {

namespace registry = db::connection_registry;

// The lock is held only to search or extend the list, never while a
// connection is being opened: two callers connecting to the same new
// address both connect, and the later one takes the first one's session.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

registry::Registry<MysqlSession>& sessions() {
    static registry::Registry<MysqlSession> r;
    return r;
}

std::optional<std::string_view> password_key(const std::optional<std::string>& p) {
    if (!p) return std::nullopt;
    return std::string_view(*p);
}

}  // namespace

base::Outcome<std::shared_ptr<MysqlSession>, DataError> connect(std::string_view address,
                                                                bool allow_environment) {
    return connect_with(address, allow_environment, process_environment());
}

base::Outcome<std::shared_ptr<MysqlSession>, DataError> connect_with(std::string_view address,
                                                                     bool allow_environment,
                                                                     const Environment& env) {
    auto settings = parse_mysql_address(address, env);
    if (!settings) return settings.error();
    const std::optional<std::string> password = resolve_password(address, allow_environment, env);
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        if (auto found = registry::find(address, password_key(password), sessions())) return found;
    }
    auto opened = open_connection(*settings, password);
    if (!opened) return opened.error();
    std::lock_guard<std::mutex> lock(registry_mutex());
    // Another caller may have connected meanwhile: its session is the one
    // shared, and this connection closes when `opened` goes.
    if (auto found = registry::find(address, password_key(password), sessions())) return found;
    auto session = MysqlSession::create(std::move(*settings), password, std::move(*opened));
    sessions().push_back(registry::Entry<MysqlSession>{std::string(address), password, session});
    return session;
}

}  // namespace orvella::data::mysql
