#pragma once
// The shared client of one SQL Server address and password: its settings,
// what the server said about itself at the first connection, and at most one
// open TDS session. Every statement goes through `run_statement`: one at a
// time under the client's lock, a session opened when there is none, the
// statement bounded by its caller's time limit (after a time-out the session
// is dropped, never reused), one rerun on a new session when the session was
// lost, and the failure classified with its password masked.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/environment.hpp"
#include "data/sqlserver/address.hpp"
#include "data/sqlserver/cell.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace orvella::data::sqlserver {

// The limits of statements whose answer is required, and of those that only
// improve a result (exact counts, the dimension probe, the extent sample).
inline constexpr std::uint32_t kStatementSeconds = 120;
inline constexpr std::uint32_t kShortSeconds = 10;

inline constexpr std::string_view kWindowsSignInNeedsAdding =
    "signing in as the Windows user needs the database added this session";

// One open TDS session and the three facts read right after its login.
struct SqlServerConnection {
    std::unique_ptr<tds::Connection> tds;
    std::string default_schema = "dbo";
    std::uint32_t server_major_version = 0;  // 11 is SQL Server 2012; 0 unknown
    std::uint32_t compatibility_level = 0;   // 0 unknown
};

// The settings as the TDS client takes them (the password beside them).
tds::ConnectOptions connect_options(const SqlServerSettings& settings,
                                    const std::optional<std::string>& password);

// Opens one session within the settings' connect time limit ("couldn't
// connect within N s"): TLS, login, "SET NOCOUNT ON; SET LOCK_TIMEOUT
// 30000;", then the version, default schema and compatibility level. The
// failure classified, with the password masked.
base::Outcome<SqlServerConnection, DataError> open_connection(
    const SqlServerSettings& settings, const std::optional<std::string>& password);

// The setup and the probe on a session that has just signed in: the
// SET batch, then the three facts (0, "dbo" and 0 for what the server does
// not say); all before `deadline` ("couldn't connect within
// `connect_timeout` s" once it passes). The failure classified, with the
// password masked.
base::Outcome<SqlServerConnection, DataError> start_session(
    std::unique_ptr<tds::Connection> session, std::uint64_t connect_timeout,
    const std::optional<std::string>& password, tds::Deadline deadline);

// The probe read after the login: the server's major version, the default
// schema and the database's compatibility level.
inline constexpr std::string_view kProbeStatement =
    "SELECT CAST(SERVERPROPERTY('ProductMajorVersion') AS INT), SCHEMA_NAME(), (SELECT "
    "CAST(compatibility_level AS INT) FROM sys.databases WHERE database_id = DB_ID())";
inline constexpr std::string_view kSetupBatch = "SET NOCOUNT ON; SET LOCK_TIMEOUT 30000;";

class SqlServerClient {
  public:
    // How a client opens its next session (tests give their own).
    using Opener = std::function<base::Outcome<SqlServerConnection, DataError>(
        const SqlServerSettings&, const std::optional<std::string>&)>;

    // A client on its first session, whose facts it keeps for its life.
    static std::shared_ptr<SqlServerClient> create(SqlServerSettings settings,
                                                   std::optional<std::string> password,
                                                   SqlServerConnection first,
                                                   Opener opener = open_connection);

    const SqlServerSettings& settings() const { return settings_; }
    const std::optional<std::string>& password() const { return password_; }
    const std::string& default_schema() const { return default_schema_; }
    std::uint32_t server_major_version() const { return server_major_version_; }
    std::uint32_t compatibility_level() const { return compatibility_level_; }
    // Whether a session is open now (tests).
    bool connected();

  private:
    friend struct ClientAccess;
    SqlServerClient() = default;

    SqlServerSettings settings_;
    std::optional<std::string> password_;
    std::string default_schema_ = "dbo";
    std::uint32_t server_major_version_ = 0;
    std::uint32_t compatibility_level_ = 0;
    Opener opener_;
    std::mutex connection_lock_;
    std::optional<SqlServerConnection> connection_;
};

// The shared client of an address (as the caller gives it, without its
// password) and its password: a live one from the registry, else a new one.
// `explicit_connect` is set for the commands the user runs now
// (SQLCMDPASSWORD may sign in, and an integrated sign-in is remembered for
// this run), clear when a saved layer is reopened.
base::Outcome<std::shared_ptr<SqlServerClient>, DataError> connect(std::string_view address,
                                                                   bool explicit_connect);
// `connect` with another environment and opener (tests).
base::Outcome<std::shared_ptr<SqlServerClient>, DataError> connect_with(
    std::string_view address, bool explicit_connect, const db::Environment& env,
    const SqlServerClient::Opener& opener = open_connection);

// Whether an integrated sign-in to this address was allowed in this run.
bool windows_sign_in_allowed(std::string_view address);

// The rows of the first result set of one statement on an open session:
// sp_executesql with the parameters as NVARCHAR @P1, @P2, ..., every result
// read to the end, before `deadline`.
base::Outcome<std::vector<SqlServerRow>, tds::Error> statement_rows(
    SqlServerConnection& connection, std::string_view sql, std::span<const std::string> params,
    tds::Deadline deadline);

// A server's error 18456 gives the password-required kind with the
// server's message; every other failure the message kind with its text.
DataError classify_error(const tds::Error& e);
// The error as it leaves the connector: the password masked, then the text
// cut to db::error::kErrorChars characters.
DataError masked(DataError e, const std::optional<std::string>& password);
// Whether the failure means the session is gone: the input/output kinds
// reset, aborted, not connected, broken pipe and unexpected end of stream,
// and the server errors 10053, 10054 and 233.
bool is_connection_lost(const tds::Error& e);

// The time limit passed before the statement finished.
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};
using StatementOutcome = std::variant<std::vector<SqlServerRow>, TimedOut, DataError>;

// The statement rule (above), under a limit of `seconds` counted from the
// statement's start.
StatementOutcome run_statement(SqlServerClient& client, std::string_view sql,
                               std::span<const std::string> params, std::uint32_t seconds);

// "the server took longer than N s".
DataError took_longer(std::uint32_t seconds);
// The rows of a statement whose answer is required: a time-out is the
// took-longer error.
base::Outcome<std::vector<SqlServerRow>, DataError> required_rows(
    SqlServerClient& client, std::string_view sql, std::span<const std::string> params,
    std::uint32_t seconds);

}  // namespace orvella::data::sqlserver
