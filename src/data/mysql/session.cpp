/*
 * Runs work on the session's one connection and decides what becomes of that connection
 * afterwards. query and prepared wrap a statement in a callback for with_connection, which takes
 * the mutex, opens a connection if none is left and runs the callback. A lost connection earns one
 * rerun, a refusal or conversion failure keeps the connection, and other failures drop it.
 * with_time_limit only rewrites statement text and touches no connection.
 */
#include "data/mysql/session.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "data/db/hide.hpp"

namespace orvella::data::mysql {

namespace {

// Server refusals and unreadable values leave the connection as it was;
// every other failure (input/output, TLS, the client library) leaves it in
// a state nobody can vouch for.
bool keeps_connection(const ClientError& e) {
    // This test comes first because a code such as 1053 arrives as a Server failure, which the
    // next line would keep.
    if (is_connection_lost(e)) return false;
    return e.kind == ClientError::Kind::Server || e.kind == ClientError::Kind::Conversion;
}

}  // namespace

// version_ and plaintext_accepted_ are fixed here from the first connection. A reconnection
// replaces only connection_, so both can be read without the mutex.
MysqlSession::MysqlSession(MysqlSettings settings, std::optional<std::string> password,
                           OpenedConnection first, Opener opener)
    : settings_(std::move(settings)),
      password_(std::move(password)),
      version_(first.version),
      plaintext_accepted_(first.plaintext),
      opener_(std::move(opener)),
      connection_(std::move(first.connection)) {}

std::shared_ptr<MysqlSession> MysqlSession::create(MysqlSettings settings,
                                                   std::optional<std::string> password,
                                                   OpenedConnection first, Opener opener) {
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<MysqlSession>(new MysqlSession(std::move(settings), std::move(password),
                                                          std::move(first), std::move(opener)));
}

DataError MysqlSession::hide(DataError e) const {
    if (!password_ || password_->empty()) return e;
    return db::error::hide_password(std::move(e), *password_);
}

bool MysqlSession::connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_ != nullptr;
}

// work runs with the mutex held, and std::mutex is not recursive: work must not call query,
// prepared, connected or with_connection on the same session. A failed open is returned at once,
// without a rerun, and leaves last untouched.
std::optional<DataError> MysqlSession::with_connection(
    const std::function<std::optional<ClientError>(Connection&)>& work, ClientError* last) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Work that throws leaves its connection in an unknown state (a result
    // half read, a transaction open): the connection goes with the
    // exception, so the next holder of the lock starts on a fresh one.
    struct DropOnThrow {
        std::unique_ptr<Connection>& connection;
        bool armed = true;
        ~DropOnThrow() {
            if (armed) connection.reset();
        }
    };
    for (int attempt = 0;; ++attempt) {
        if (!connection_) {
            auto opened = opener_ ? opener_(settings_, password_)
                                  : base::Outcome<OpenedConnection, DataError>(
                                        DataError::message("the connection is closed"));
            if (!opened) return hide(opened.error());
            // A session that began encrypted never goes on in the clear: the
            // user accepted a plain connection only by making one.
            if (opened->plaintext && !plaintext_accepted_)
                return DataError::message(std::string(kTlsLost));
            connection_ = std::move(opened->connection);
        }
        // Armed only while work runs. It is declared after the lock, so on an exception it resets
        // connection_ before the mutex is released.
        DropOnThrow guard{connection_};
        std::optional<ClientError> failure = work(*connection_);
        guard.armed = false;
        if (!failure) return std::nullopt;
        // Only the first attempt earns a rerun. A loss on the second falls through, where
        // keeps_connection is false for it: the connection is dropped, the failure returned, and
        // the next call opens a new one.
        if (attempt == 0 && is_connection_lost(*failure)) {
            connection_.reset();
            continue;
        }
        if (!keeps_connection(*failure)) connection_.reset();
        // Converted first, because the move into last below takes the text out of failure.
        DataError converted = hide(convert_error(*failure));
        if (last) *last = std::move(*failure);
        return converted;
    }
}

base::Outcome<std::vector<Row>, DataError> MysqlSession::query(std::string_view sql,
                                                               ClientError* last) {
    std::vector<Row> rows;
    auto failure = with_connection(
        [&](Connection& c) -> std::optional<ClientError> {
            rows.clear();
            auto r = c.query(sql);
            if (!r) return r.error();
            rows = std::move(*r);
            return std::nullopt;
        },
        last);
    if (failure) return std::move(*failure);
    return rows;
}

base::Outcome<std::vector<Row>, DataError> MysqlSession::prepared(
    std::string_view sql, std::span<const std::string> params, ClientError* last) {
    std::vector<Row> rows;
    auto failure = with_connection(
        [&](Connection& c) -> std::optional<ClientError> {
            rows.clear();
            auto r = c.prepared(sql, params);
            if (!r) return r.error();
            rows = std::move(*r);
            return std::nullopt;
        },
        last);
    if (failure) return std::move(*failure);
    return rows;
}

std::string with_time_limit(std::string_view statement, bool time_limited, std::uint32_t seconds,
                            const MysqlSession& session) {
    if (!time_limited) return std::string(statement);
    // is_mariadb takes no lock, so this function may be called from inside work, as
    // MysqlSource::query does for its row statement.
    if (session.is_mariadb()) {
        std::string out = "SET STATEMENT max_statement_time = ";
        out += std::to_string(seconds);
        out += " FOR ";
        out += statement;
        return out;
    }
    // MySQL's hint takes milliseconds, at most what 32 bits hold.
    constexpr std::uint64_t kMaxMillis = std::numeric_limits<std::uint32_t>::max();
    // Multiplied in 64 bits before the cap: 10 seconds give 10000, while 5000000 seconds give
    // 5000000000, cut to 4294967295.
    const std::uint64_t millis = std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, kMaxMillis);
    std::string out = "SELECT /*+ MAX_EXECUTION_TIME(";
    out += std::to_string(millis);
    out += ") */ ";
    constexpr std::string_view kSelect = "SELECT ";
    // MySQL reads the hint directly after the SELECT keyword, so the keyword is cut from the
    // statement and written again ahead of the hint. With 10 seconds, SELECT COUNT(*) FROM t gets
    // MAX_EXECUTION_TIME(10000) between SELECT and COUNT(*).
    out += statement.starts_with(kSelect) ? statement.substr(kSelect.size()) : statement;
    return out;
}

}  // namespace orvella::data::mysql
