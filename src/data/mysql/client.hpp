#pragma once
// One connection to a MySQL or MariaDB server, as the session drives it: text
// statements (values arrive as byte strings), prepared statements with text
// parameters (values arrive typed), and the client's failures sorted into the
// kinds the session decides on. `open_connection` opens the real one through
// libmariadb; tests drive the session with connections of their own.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/mysql/address.hpp"
#include "data/mysql/values.hpp"

namespace orvella::data::mysql {

// A failure of the client, sorted by what it means for the connection.
struct ClientError {
    enum class Kind : std::uint8_t {
        Server,      // the server refused the statement (`code` is its error number)
        Io,          // the connection itself failed (`io` tells how)
        NoTls,       // TLS was asked for and the server offers none
        Conversion,  // a value or a row could not be converted
        Other        // any other client failure
    };
    enum class IoKind : std::uint8_t {
        ConnectionReset,
        ConnectionAborted,
        NotConnected,
        BrokenPipe,
        UnexpectedEof,
        PermissionDenied,
        Other
    };
    Kind kind = Kind::Other;
    unsigned code = 0;  // the server's error number, or the client's
    IoKind io = IoKind::Other;
    std::string text;  // the server's message, or the client's description
};

class Connection {
  public:
    virtual ~Connection() = default;
    // A text statement; every row of its result (none for a statement
    // without one).
    virtual base::Outcome<std::vector<Row>, ClientError> query(std::string_view sql) = 0;
    // A text statement whose results are discarded.
    virtual std::optional<ClientError> execute(std::string_view sql) = 0;
    // A prepared statement with its "?" parameters bound as texts, in order;
    // every row, its values typed.
    virtual base::Outcome<std::vector<Row>, ClientError> prepared(
        std::string_view sql, std::span<const std::string> params) = 0;
};

// The server's version text read into numbers: the piece before the first
// "-" or "." is the major version, the next piece the minor (0 when
// unreadable); MariaDB when the text holds "mariadb" (ASCII case ignored).
struct ServerVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool is_mariadb = false;
    bool operator==(const ServerVersion&) const = default;
};
ServerVersion read_version(std::string_view text);

struct OpenedConnection {
    std::unique_ptr<Connection> connection;
    ServerVersion version;
    bool plaintext = false;  // the connection is not encrypted
};

// Opens one connection by the settings' TLS mode (Preferred: TLS first, a
// plain connection when the server offers none), always over TCP, every
// local-file request of the server refused; then reads the version, makes
// the session read-only and sets its 120-second statement limit. The
// failure converted and with the password masked.
base::Outcome<OpenedConnection, DataError> open_connection(
    const MysqlSettings& settings, const std::optional<std::string>& password);

// The steps after connecting: "SELECT VERSION()" read (no row gives an
// empty text), the session made read-only, and its statement limit set (a
// refusal of the limit is ignored).
base::Outcome<ServerVersion, ClientError> prepare_session(Connection& connection);

// The text every local-file request of a server is refused with.
inline constexpr std::string_view kNoLocalFile = "Orvella sends the server no local file";
// The answer to a server asking for a local file, whatever its name: a
// permission-denied input/output failure; no file is ever opened.
ClientError refuse_local_file();

// Server codes 1045 and 1698 (access denied) give the authentication kind
// with the server's message; every other failure a message with its text.
DataError convert_error(const ClientError& e);
// Whether the failure means the connection is gone: server codes 1053, 1927
// and 4031, and the input/output failures reset, aborted, not connected,
// broken pipe and unexpected end of stream.
bool is_connection_lost(const ClientError& e);

}  // namespace orvella::data::mysql
