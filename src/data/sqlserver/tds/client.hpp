#pragma once
// The program's own TDS 7.4 client: one blocking session with a SQL Server
// over TCP, encrypted with OpenSSL inside the prelogin exchange, signed in
// with a SQL Server login, a Windows account (NTLMv2) or the running user's
// Kerberos ticket (GSSAPI), and statements sent as SQL batches or as calls
// of sp_executesql with NVARCHAR parameters. Every wait of a session is
// bounded by the caller's deadline, so a statement that outlasts it returns
// at once and leaves the session unusable instead of half read.
//
// The certificate rules are this client's own, per connection: a CA file,
// the system's roots, or (only when asked) no check at all; the host name is
// checked against the certificate unless the check is switched off with it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/sqlserver/cell.hpp"

namespace orvella::data::sqlserver::tds {

using Clock = std::chrono::steady_clock;
// The moment a wait gives up; none: no limit.
using Deadline = std::optional<Clock::time_point>;

// `seconds` from now, or none when the sum does not fit the clock.
Deadline deadline_after(std::uint64_t seconds);

// A failure of the client, sorted by what it means for the session.
struct Error {
    enum class Kind : std::uint8_t {
        Server,       // an ERROR token of the server (`number` is its error number)
        Io,           // the network failed (`io` tells how)
        Tls,          // the TLS handshake failed or a certificate was refused
        Protocol,     // the server sent what TDS does not allow, or more than was asked for
        TimedOut,     // the deadline passed (the session is then unusable)
        Conversion,   // a value could not be converted to its cell
        Resolve,      // the host name resolved to no address
        Unsupported,  // the server or the settings ask for what this client lacks
        Unusable,     // the session was left out of sync earlier and refuses every use
        Other
    };
    enum class IoKind : std::uint8_t {
        ConnectionReset,
        ConnectionAborted,
        NotConnected,
        BrokenPipe,
        UnexpectedEof,
        ConnectionRefused,
        Other
    };
    Kind kind = Kind::Other;
    IoKind io = IoKind::Other;
    std::int32_t number = 0;  // the server's error number (Server only)
    std::string text;         // the server's message, or the client's description
};

// How the session is encrypted: the whole session (Required), TDS 8.0's
// strict mode (which this client refuses: "the connection: encrypt 'strict'
// needs TDS 8.0, which this build's TDS client lacks"), or only the login
// (Off; the certificate is still checked during the login unless trust is
// switched off).
enum class Encryption : std::uint8_t { Required, Strict, Off };
enum class SignIn : std::uint8_t { SqlLogin, WindowsLogin, Integrated };

inline constexpr std::uint16_t kDefaultPort = 1433;
inline constexpr std::uint16_t kBrowserPort = 1434;
// No statement returns more rows than this (the feature query's cap and one
// more, so that a server sending past the limit is told apart).
inline constexpr std::size_t kMaxRows = 2000001;
// No single value, and no whole reply token, larger than this is accepted.
inline constexpr std::size_t kMaxValueBytes = std::size_t{256} << 20;
// No reply decodes to more memory than this (every cell counted with its
// text or bytes): a server sending many small values cannot make the client
// hold many times what it sent.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{2} << 30;

struct ConnectOptions {
    std::string host = "localhost";       // "." means localhost
    std::optional<std::uint16_t> port;    // none with an instance: asked of the Browser
    std::optional<std::string> instance;  // a named instance
    std::optional<std::string> database;
    std::string application_name = "Orvella";
    Encryption encryption = Encryption::Required;
    // Accept any certificate and skip the host-name check.
    bool trust_server_certificate = false;
    // The CA certificate file the server's certificate must chain to; none:
    // the system's trusted roots. Never given with `trust_server_certificate`.
    std::optional<std::string> ca_file;
    // The name checked against the certificate instead of `host`.
    std::optional<std::string> host_name_in_certificate;
    // The waits for one part of a statement's result.
    std::chrono::seconds command_timeout{120};
    SignIn sign_in = SignIn::SqlLogin;
    std::string user;      // WindowsLogin: DOMAIN\user
    std::string password;  // empty when none
    // Where the SQL Server Browser of `host` answers (UDP).
    std::uint16_t browser_port = kBrowserPort;
    // The caps of one reply (kept at the named limits outside tests).
    std::size_t max_rows = kMaxRows;
    std::size_t max_reply_bytes = kMaxReplyBytes;
};

// One open session. Not thread-safe: its owner serialises the calls.
class Connection {
  public:
    virtual ~Connection() = default;
    // A SQL batch; every result is read to the end; the rows of the first
    // result set (none when it had none). A server error in any part of the
    // reply is the error.
    virtual base::Outcome<std::vector<SqlServerRow>, Error> batch(std::string_view sql,
                                                                  Deadline deadline) = 0;
    // sp_executesql with `params` as NVARCHAR values named @P1, @P2, ...;
    // otherwise as `batch`.
    virtual base::Outcome<std::vector<SqlServerRow>, Error> execute(
        std::string_view sql, std::span<const std::string> params, Deadline deadline) = 0;
    // False once a wait passed its deadline, a send was interrupted or the
    // network failed: every later call then fails with an Unusable error.
    virtual bool usable() const = 0;
};

// Resolves the host (its addresses tried in turn), asks the Browser for the
// instance's port when an instance is named without a port, connects with
// TCP no-delay, and runs prelogin, TLS and the login; every step before
// `deadline`. The login's ERROR token (18456 for a refused login) is a
// Server error.
base::Outcome<std::unique_ptr<Connection>, Error> connect(const ConnectOptions& options,
                                                          Deadline deadline);

// The TCP port of a named instance, from the Browser of `host` (one UDP
// request, its answer read before `deadline`).
base::Outcome<std::uint16_t, Error> instance_port(std::string_view host, std::string_view instance,
                                                  std::uint16_t browser_port, Deadline deadline);

}  // namespace orvella::data::sqlserver::tds
