#pragma once
// The settings a PostgreSQL connection is opened with, worked out from the
// text of an address (a postgres:// or postgresql:// URL, or libpq key=value
// settings), the variables PostgreSQL's own tools read, and the password
// sources: the session password table, then, for a connection the user asks
// for now, PGPASSWORD and the password file.
//
// libpq reads its PG* variables, the password file and the files under
// ~/.postgresql by itself. The program takes the variables away from it at
// start (`isolate_environment`) and names every file on each connect
// (`libpq_keywords`), so a connection uses only what these settings hold.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/environment.hpp"

namespace orvella::data::postgres {

// Whether TLS is off, tried first, or required.
enum class SslMode : std::uint8_t { Disable, Prefer, Require };

// How the TLS connection is set up and which server certificates it accepts.
struct PostgresTls {
    enum class Kind : std::uint8_t {
        Off,           // no TLS
        Unverified,    // TLS; the server's certificate is not checked
        BuiltInRoots,  // checked against the system's public roots
        RootFile       // checked against the certificates of `root_file`
    };
    Kind kind = Kind::Unverified;
    std::string root_file;  // RootFile only
    bool operator==(const PostgresTls&) const = default;
};

struct PostgresSettings {
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> dbname;
    std::optional<std::string> options;
    std::optional<std::string> application_name;
    SslMode ssl_mode = SslMode::Prefer;
    std::vector<std::string> hosts;           // host names, tried in order
    std::vector<std::string> host_addresses;  // numeric IPv4 or IPv6 addresses, as text
    std::vector<std::uint16_t> ports;         // one for all hosts, or one per host
    std::optional<std::chrono::seconds> connect_timeout;
    bool operator==(const PostgresSettings&) const = default;
};

// One variable of the environment: none when unset (the value as set
// otherwise, even empty).
using Environment = db::Environment;

// Copies every PG* variable of the process into the program's own snapshot
// and removes it from the process environment, so libpq can no longer read
// one. Called once at start, before any thread; later calls do nothing.
void isolate_environment();
// The process's variables as `Environment`: PG* variables from the snapshot
// once isolated (live before), every other variable live.
Environment process_environment();

// What `resolve_settings` gives: the settings, TLS choice and password.
struct ResolvedSettings {
    PostgresSettings settings;
    PostgresTls tls;
};

// The settings of an address (trimmed; a URL when it begins with
// "postgresql://" or "postgres://", ASCII case ignored, else key=value
// settings), completed from `env`, with the TLS choice and the password:
// `SessionPasswords::get(address)` (the text exactly as passed), else, when
// `explicit_connect`, PGPASSWORD, else the password file. Fails with
// "the connection: ..." texts (DataError::Kind::Message).
base::Outcome<ResolvedSettings, DataError> resolve_settings(std::string_view address,
                                                            bool explicit_connect,
                                                            const Environment& env);

// ---- the password file ----
// The password of the first line of a password file ("pgpass.conf" format)
// matching host, port, database and user; none when no line matches.
std::optional<std::string> password_file_lookup(std::string_view contents, std::string_view host,
                                                std::string_view port, std::string_view database,
                                                std::string_view user);
// The password file's path for an explicit connection: PGPASSFILE when set
// (even empty), else ".pgpass" in HOME; none without either.
std::optional<std::string> password_file_path(const Environment& env);

// ---- what libpq is given ----
// A path that names no file: given for every file libpq would otherwise look
// for by itself (password file, client certificate and key, revocation
// lists, and the root certificates of a connection that does not verify).
inline constexpr std::string_view kNoFile = "/nonexistent/orvella/no-file";
// The system's bundle of public root certificates (BuiltInRoots).
inline constexpr std::string_view kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

// The keyword/value pairs handed to PQconnectdbParams, in order: the
// settings, sslmode ("disable", "prefer", "require" or "verify-full"),
// sslrootcert, the files libpq must not look for, TLS 1.2 as the least
// version, UTF-8 as client encoding, and TCP keepalives.
std::vector<std::pair<std::string, std::string>> libpq_keywords(const PostgresSettings& settings,
                                                                const PostgresTls& tls);

// The failure of a RootFile's file, read before connecting: "sslrootcert
// {path}: {error}" when it cannot be read or holds a bad PEM item or a
// certificate OpenSSL refuses, "sslrootcert {path}: no certificates" when it
// holds none; none when it holds at least one certificate.
std::optional<DataError> root_file_problem(const std::string& path);

}  // namespace orvella::data::postgres
