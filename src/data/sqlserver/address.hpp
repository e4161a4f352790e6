#pragma once
// The connection settings of a SQL Server address (mssql://user@host:port/
// database?options: the encryption, certificate, instance and time-limit
// options) and the password that goes with it. A password written into the
// address is never used: the password comes from the session password
// table, or, for a connection the user asks for now, from SQLCMDPASSWORD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/environment.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace orvella::data::sqlserver {

using SqlServerSignIn = tds::SignIn;
using SqlServerEncryption = tds::Encryption;

inline constexpr std::uint64_t kDefaultConnectTimeout = 10;  // seconds
inline constexpr std::uint64_t kMaxConnectTimeout = 300;

struct SqlServerSettings {
    SqlServerSignIn sign_in = SqlServerSignIn::Integrated;
    std::string user;  // percent-decoded; empty for Integrated
    std::string host = "localhost";
    std::optional<std::string> instance;
    std::optional<std::string> database;
    std::optional<std::string> ca_file;
    std::optional<std::string> host_name_in_certificate;
    std::uint64_t connect_timeout = kDefaultConnectTimeout;  // 1 to 300
    // 1433 when neither a port nor an instance is given; none with only an
    // instance (the Browser is asked).
    std::optional<std::uint16_t> port = tds::kDefaultPort;
    bool trust_server_certificate = false;
    SqlServerEncryption encryption = SqlServerEncryption::Required;
    bool operator==(const SqlServerSettings&) const = default;
};

// The settings of an address, or a message DataError "the connection: ...".
base::Outcome<SqlServerSettings, DataError> parse_address(std::string_view address);

// The password of an address: the session password table's entry under
// exactly this text; else, when the user asks for the connection now
// (`explicit_connect`), SQLCMDPASSWORD when set and not empty; else none.
std::optional<std::string> resolve_password(std::string_view address, bool explicit_connect);
// The process's environment, read live (no TDS library reads SQLCMDPASSWORD
// behind the connector's back, so nothing needs isolating).
db::Environment process_environment();
std::optional<std::string> resolve_password(std::string_view address, bool explicit_connect,
                                            const db::Environment& env);

}  // namespace orvella::data::sqlserver
