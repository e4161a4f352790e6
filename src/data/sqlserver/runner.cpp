// The one way statements reach a SQL Server: under the client's lock, on a
// session opened when there is none, within the caller's time limit, rerun
// once on a new session when the first one turned out to be gone.
#include <utility>

#include "data/sqlserver/client.hpp"
#include "data/sqlserver/client_access.hpp"

namespace orvella::data::sqlserver {

namespace {

// A server's refusal of the statement and a value that would not convert
// leave the session as it was; anything else leaves it in a state nobody
// can vouch for.
bool keeps_session(const tds::Error& e, const SqlServerConnection& c) {
    if (is_connection_lost(e) || !c.tds || !c.tds->usable()) return false;
    return e.kind == tds::Error::Kind::Server || e.kind == tds::Error::Kind::Conversion;
}

}  // namespace

StatementOutcome run_statement(SqlServerClient& client, std::string_view sql,
                               std::span<const std::string> params, std::uint32_t seconds) {
    std::lock_guard<std::mutex> guard(ClientAccess::lock(client));
    std::optional<SqlServerConnection>& connection = ClientAccess::connection(client);
    // A statement that throws (memory) leaves its session half read: the
    // session goes with the exception.
    struct DropOnThrow {
        std::optional<SqlServerConnection>& connection;
        bool armed = true;
        ~DropOnThrow() {
            if (armed) connection.reset();
        }
    } drop{connection};

    for (int attempt = 0;; ++attempt) {
        // A session left unusable is never used again.
        if (connection && (!connection->tds || !connection->tds->usable())) connection.reset();
        if (!connection) {
            auto opened = ClientAccess::open(client);
            if (!opened) {
                drop.armed = false;
                return opened.error();
            }
            connection = std::move(*opened);
        }
        // The limit counts from the statement's own start, not the wait for
        // the lock or the connect.
        auto rows = statement_rows(*connection, sql, params, tds::deadline_after(seconds));
        if (rows) {
            drop.armed = false;
            return std::move(*rows);
        }
        const tds::Error& e = rows.error();
        if (e.kind == tds::Error::Kind::TimedOut) {
            connection.reset();
            drop.armed = false;
            return TimedOut{};
        }
        if (attempt == 0 && is_connection_lost(e)) {
            connection.reset();
            continue;
        }
        if (!keeps_session(e, *connection)) connection.reset();
        drop.armed = false;
        return masked(classify_error(e), client.password());
    }
}

DataError took_longer(std::uint32_t seconds) {
    return DataError::message("the server took longer than " + std::to_string(seconds) + " s");
}

base::Outcome<std::vector<SqlServerRow>, DataError> required_rows(
    SqlServerClient& client, std::string_view sql, std::span<const std::string> params,
    std::uint32_t seconds) {
    StatementOutcome outcome = run_statement(client, sql, params, seconds);
    if (auto* rows = std::get_if<std::vector<SqlServerRow>>(&outcome)) return std::move(*rows);
    if (std::holds_alternative<TimedOut>(outcome)) return took_longer(seconds);
    return std::get<DataError>(std::move(outcome));
}

}  // namespace orvella::data::sqlserver
