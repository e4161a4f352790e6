#pragma once
// The shared session of one MySQL or MariaDB address and password: at most
// one live connection, what the server said about itself, and the rule every
// statement runs by (`with_connection`): one piece of work at a time under
// the session's lock, a connection opened when there is none, one rerun on a
// new connection when the connection was lost, the failure converted and its
// password masked. `connect` shares sessions through a process-wide registry.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/mysql/address.hpp"
#include "data/mysql/client.hpp"

namespace orvella::data::mysql {

// The statement limit of every connection, and that of single probing
// statements.
inline constexpr std::uint32_t kSessionLimitSeconds = 120;
inline constexpr std::uint32_t kProbeLimitSeconds = 10;

// The failure of a reconnection that found no TLS where the session began
// encrypted.
inline constexpr std::string_view kTlsLost =
    "the server no longer offers TLS: connect again with Add Data › Database… to accept that";

class MysqlSession {
  public:
    // How a session opens its next connection (tests give their own).
    using Opener = std::function<base::Outcome<OpenedConnection, DataError>(
        const MysqlSettings&, const std::optional<std::string>&)>;

    // A session on its first connection; `plaintext_accepted` is that
    // connection's `plaintext`.
    static std::shared_ptr<MysqlSession> create(MysqlSettings settings,
                                                std::optional<std::string> password,
                                                OpenedConnection first,
                                                Opener opener = open_connection);

    // The statement rule. `work` runs on the current connection and may run
    // twice (after a lost connection): it must reset what it fills. Its
    // failure, converted (authentication kind for refused logins) with the
    // password masked, or none. When `last` is given it receives the final
    // client failure as it came (the callers that look at server codes).
    std::optional<DataError> with_connection(
        const std::function<std::optional<ClientError>(Connection&)>& work,
        ClientError* last = nullptr);
    // One text statement, or one prepared statement, by the rule.
    base::Outcome<std::vector<Row>, DataError> query(std::string_view sql,
                                                     ClientError* last = nullptr);
    base::Outcome<std::vector<Row>, DataError> prepared(std::string_view sql,
                                                        std::span<const std::string> params,
                                                        ClientError* last = nullptr);

    const MysqlSettings& settings() const { return settings_; }
    std::uint32_t major() const { return version_.major; }
    std::uint32_t minor() const { return version_.minor; }
    bool is_mariadb() const { return version_.is_mariadb; }
    bool plaintext_accepted() const { return plaintext_accepted_; }
    // Whether a connection is current (tests).
    bool connected();
    // The error with the session's password masked.
    DataError hide(DataError e) const;

  private:
    MysqlSession(MysqlSettings settings, std::optional<std::string> password,
                 OpenedConnection first, Opener opener);

    MysqlSettings settings_;
    std::optional<std::string> password_;
    ServerVersion version_;
    bool plaintext_accepted_ = false;
    Opener opener_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

// The shared session of an address (as the caller gives it) and its
// password: a live one from the registry, else a new one. `allow_environment`
// is set for the commands the user runs now (MYSQL_PWD may sign in), clear
// when a saved layer is reopened.
base::Outcome<std::shared_ptr<MysqlSession>, DataError> connect(std::string_view address,
                                                                bool allow_environment);
// `connect` with another environment (tests).
base::Outcome<std::shared_ptr<MysqlSession>, DataError> connect_with(std::string_view address,
                                                                     bool allow_environment,
                                                                     const Environment& env);

// The statement under a `seconds` limit, in the server's form: MariaDB
// "SET STATEMENT max_statement_time = N FOR ...", MySQL the
// MAX_EXECUTION_TIME hint in milliseconds. Unchanged without `time_limited`.
std::string with_time_limit(std::string_view statement, bool time_limited, std::uint32_t seconds,
                            const MysqlSession& session);

}  // namespace orvella::data::mysql
