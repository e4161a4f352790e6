#pragma once
// The connection settings of a MySQL or MariaDB address (mysql:// or
// mariadb://: user, host and port, the database, the ssl-mode, ssl-ca and
// connect-timeout options) and the password that goes with it. A password
// written into the address is taken out and never used: the password comes
// from the session password table, or, for a connection the user asks for
// now, from MYSQL_PWD.
//
// libmariadb reads MYSQL_PWD, the MYSQL_* connection variables and its
// plugin variables by itself. The program takes them away from it at start
// (`isolate_environment`), so a connection uses only what these settings say.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/environment.hpp"

namespace orvella::data::mysql {

// Whether and how the connection is encrypted.
enum class TlsMode : std::uint8_t {
    Disabled,   // no TLS
    Preferred,  // TLS when the server offers it, else a plain connection
    Required,   // TLS; the server's certificate is not checked
    Verify      // TLS; the certificate is checked (against `ca_file`, else the system's roots)
};

inline constexpr std::uint16_t kDefaultPort = 3306;
inline constexpr std::uint64_t kDefaultConnectTimeout = 10;  // seconds

struct MysqlSettings {
    std::string host;  // a name, an IPv4 address or an IPv6 address without brackets
    std::string user;  // never empty
    std::optional<std::string> database;
    TlsMode tls = TlsMode::Preferred;
    std::optional<std::string> ca_file;  // Verify only; none: the system's roots
    // Verify only: the address asked for the host name to be checked too
    // (verify_identity). The connection checks it with every Verify mode:
    // the client library refuses a server without TLS before signing in
    // only when it checks names as well.
    bool verify_host = false;
    std::uint64_t connect_timeout = kDefaultConnectTimeout;
    std::uint16_t port = kDefaultPort;
    bool operator==(const MysqlSettings&) const = default;
};

// One variable of the environment: none when unset.
using Environment = db::Environment;

// Copies MYSQL_PWD and every other variable libmariadb would read by itself
// (MYSQL_*, LIBMYSQL_*, MARIADB_*) into the program's own snapshot and
// removes them from the process environment. Called once at start, before
// any thread; later calls do nothing.
void isolate_environment();
// The process's variables: the isolated ones from the snapshot once taken
// (live before), every other variable live.
Environment process_environment();

// The settings of an address, or a message DataError "the connection: ...".
// USER, then USERNAME, then "root" stand in for a missing user.
base::Outcome<MysqlSettings, DataError> parse_mysql_address(std::string_view address);
base::Outcome<MysqlSettings, DataError> parse_mysql_address(std::string_view address,
                                                            const Environment& env);

// The password of an address: the session password table's entry under
// exactly this text (even an empty one); else, with `allow_environment`,
// MYSQL_PWD when set, valid UTF-8 and not empty; else none.
std::optional<std::string> resolve_password(std::string_view address, bool allow_environment);
std::optional<std::string> resolve_password(std::string_view address, bool allow_environment,
                                            const Environment& env);

}  // namespace orvella::data::mysql
