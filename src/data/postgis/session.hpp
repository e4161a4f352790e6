#pragma once
// The one shared connection to a PostgreSQL database (`PostgresSession`) that
// every listing, lookup and layer of that database runs its statements
// through, the statement rule (one statement at a time, one reconnection when
// the connection was lost), the conversion of client errors (password hidden,
// a missing or refused password told by its kind), the process-wide cache of
// sessions by address and password (`connect`), and the PostGIS catalogue on
// top of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/geometry_family.hpp"
#include "data/postgis/client.hpp"
#include "data/postgis/settings.hpp"
#include "data/postgis/table.hpp"

namespace orvella::data::postgres {

// Every statement is cancelled by the server after this long...
inline constexpr std::chrono::seconds kStatementLimit{120};
// ...and given up by the client this long after it was sent.
inline constexpr std::chrono::milliseconds kClientDeadline =
    kStatementLimit + std::chrono::seconds(30);

class PostgresSession {
  public:
    // Opens the first client; fails with its converted error (password
    // hidden). `deadline` bounds each statement on the client's side.
    static base::Outcome<std::shared_ptr<PostgresSession>, DataError> create(
        PostgresSettings settings, PostgresTls tls,
        std::chrono::milliseconds deadline = kClientDeadline);

    // The statement rule: under the session's lock, a client opened when
    // there is none or its connection has closed; `statement` run on it; when
    // it failed and left the connection closed, run once more on a fresh
    // client (a Deadline failure is not run again). The failure, converted
    // with `error_text` and the password hidden, or none. `statement` may
    // run twice: it must reset what it fills.
    std::optional<DataError> run(
        const std::function<std::optional<ClientError>(Client&)>& statement);
    // One statement by the rule.
    base::Outcome<QueryResult, DataError> query(std::string_view sql,
                                                const std::vector<Param>& params = {},
                                                ResultFormat format = ResultFormat::Binary);
    // A bounded statement: in a transaction with "SET LOCAL statement_timeout
    // = '10s'", committed; rolled back on any failure.
    base::Outcome<QueryResult, DataError> bounded(std::string_view sql,
                                                  const std::vector<Param>& params = {});

    // The error with the session's password (when valid UTF-8 and not
    // empty) masked.
    DataError hide(DataError e) const;
    // The current client's backend process id; 0 without one (tests).
    int backend_pid();

  private:
    PostgresSession(PostgresSettings settings, PostgresTls tls, std::chrono::milliseconds deadline)
        : settings_(std::move(settings)), tls_(std::move(tls)), deadline_(deadline) {}
    base::Outcome<std::unique_ptr<Client>, DataError> open_client() const;

    PostgresSettings settings_;
    PostgresTls tls_;
    std::chrono::milliseconds deadline_;
    std::mutex mutex_;
    std::unique_ptr<Client> client_;
};

// The shared session of an address (the text a PostgreSQL SourceKind
// carries) and its resolved password: an existing one while any holder keeps
// it, else a new one. `explicit_connect` is set when the user asks for the
// connection now (adding, listing); clear when a saved layer is reopened,
// and then no password comes from the environment or the password file.
base::Outcome<std::shared_ptr<PostgresSession>, DataError> connect(std::string_view address,
                                                                   bool explicit_connect);
// `connect` with another environment (tests).
base::Outcome<std::shared_ptr<PostgresSession>, DataError> connect_with(std::string_view address,
                                                                        bool explicit_connect,
                                                                        const Environment& env);

// The bounded statement on one client: "BEGIN", "SET LOCAL
// statement_timeout = '10s'", the statement, "COMMIT"; rolled back when a
// step fails and the connection is still open. For statements run by the
// rule that need the failing statement's SQLSTATE.
base::Outcome<QueryResult, ClientError> bounded_statement(Client& client, std::string_view sql,
                                                          const std::vector<Param>& params = {});

// Whether the error means a missing or refused password: SQLSTATE 28P01, or
// libpq asking for a password it was not given.
bool needs_password(const ClientError& e);
// The server's message alone, else the client's text; PasswordRequired when
// `needs_password`, else Message.
DataError error_text(const ClientError& e);

}  // namespace orvella::data::postgres

namespace orvella::data::postgis {

// Every geometry and geography column of the database, by schema, table and
// column. "the database has no PostGIS (CREATE EXTENSION postgis adds it)"
// when the catalogue views are missing.
base::Outcome<std::vector<PostgisTable>, DataError> discover_postgis_layers(
    postgres::PostgresSession& session);
// The column a label (ASCII case ignored) or a name `sql::table_matches`
// accepts designates; "no table '{name}' with a geometry column" otherwise.
base::Outcome<PostgisTable, DataError> find_table(postgres::PostgresSession& session,
                                                  std::string_view name);
// The families the column holds, sorted: its type's family alone when the
// type fixes one, else those found within ten seconds (all three when the
// server cuts the statement off).
base::Outcome<std::vector<GeometryFamily>, DataError> geometry_families(
    postgres::PostgresSession& session, const PostgisTable& table);

}  // namespace orvella::data::postgis
