#pragma once
// The bytes of TDS 7.4, without any network: packet headers, the prelogin
// and LOGIN7 messages, SQL batches and sp_executesql calls as the client
// sends them, and the token stream of the server's replies decoded
// incrementally into tokens and typed row cells. The session (client.cpp)
// moves these bytes; the decoder never trusts a length it has not checked
// against what it holds and the named limits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/sqlserver/cell.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace orvella::data::sqlserver::tds {

enum class PacketType : std::uint8_t {
    SqlBatch = 1,
    Rpc = 3,
    TabularResult = 4,
    Attention = 6,
    Login7 = 16,
    Sspi = 17,
    Prelogin = 18
};

inline constexpr std::size_t kHeaderSize = 8;
// The packet size asked for in LOGIN7 (the server may change it by ENVCHANGE).
inline constexpr std::uint32_t kPacketSize = 4096;
inline constexpr std::uint8_t kStatusEndOfMessage = 0x01;
// TDS 7.4 as LOGIN7 and LOGINACK write it.
inline constexpr std::uint32_t kTds74 = 0x74000004;

struct PacketHeader {
    PacketType type = PacketType::TabularResult;
    std::uint8_t status = 0;
    std::uint16_t length = 0;  // header included, big-endian on the wire
    std::uint16_t spid = 0;
    std::uint8_t packet_id = 0;
    bool end_of_message() const { return (status & kStatusEndOfMessage) != 0; }
};
// The header at the start of `bytes`; none when fewer than 8 bytes, or a
// length below 8.
std::optional<PacketHeader> read_header(std::span<const std::uint8_t> bytes);
// `payload` split into packets of at most `packet_size` bytes (header
// included), numbered from 1, the last one marked end of message.
void append_packets(std::vector<std::uint8_t>& out, PacketType type,
                    std::span<const std::uint8_t> payload, std::size_t packet_size = kPacketSize);

// A server answers in tabular-result packets; during prelogin and the TLS
// handshake inside it, in prelogin packets too. Any other type is a
// Protocol error.
std::optional<Error> check_reply_type(const PacketHeader& header, bool handshake);

// The prelogin option ENCRYPTION.
enum class PreloginEncryption : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };
struct Prelogin {
    std::uint32_t version = 0;  // the sender's program version (major in the top byte)
    std::uint16_t sub_build = 0;
    PreloginEncryption encryption = PreloginEncryption::On;
    std::string instance;  // "" for the default instance
    std::uint32_t thread_id = 0;
    bool mars = false;
};
std::vector<std::uint8_t> encode_prelogin(const Prelogin& p);
base::Outcome<Prelogin, Error> decode_prelogin(std::span<const std::uint8_t> payload);

struct Login7 {
    std::uint32_t packet_size = kPacketSize;
    std::uint32_t client_pid = 0;
    std::string host_name;  // the client machine
    std::string user;       // SQL login only
    std::string password;   // SQL login only (obfuscated on the wire)
    std::string app_name;
    std::string server_name;
    std::string library_name = "Orvella";
    std::string language;
    std::string database;
    // Windows sign-ins: the first NTLM or Kerberos token (the fIntSecurity
    // flag is set and user and password stay empty).
    std::vector<std::uint8_t> sspi;
    bool read_only_intent = false;
};
std::vector<std::uint8_t> encode_login7(const Login7& login);

// The ALL_HEADERS a batch and an RPC begin with (transaction descriptor 0,
// one outstanding request).
std::vector<std::uint8_t> encode_sql_batch(std::string_view sql_utf8);
// sp_executesql (procedure id 10): the statement as NVARCHAR(MAX), the
// declarations "@P1 nvarchar(max),@P2 nvarchar(max),..." and every
// parameter as NVARCHAR(MAX), all as PLP values.
std::vector<std::uint8_t> encode_execute_sql(std::string_view sql_utf8,
                                             std::span<const std::string> params);

// One column of COLMETADATA.
struct Column {
    std::uint8_t type = 0;         // the TDS type byte (0x26 INTN, 0xE7 NVARCHAR, ...)
    std::uint32_t max_length = 0;  // 0xFFFF for the PLP (MAX) types
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    std::uint32_t code_page = 0;  // of a collation, for the 8-bit character types
    std::string name;
};

struct ColumnsToken {
    std::vector<Column> columns;
};
struct RowToken {
    SqlServerRow cells;
};
struct DoneToken {
    enum : std::uint16_t { More = 0x1, Error = 0x2, Count = 0x10, Attention = 0x20 };
    std::uint8_t token = 0xFD;  // DONE, DONEPROC (0xFE) or DONEINPROC (0xFF)
    std::uint16_t status = 0;
    std::uint64_t row_count = 0;
};
struct MessageToken {  // ERROR (0xAA) or INFO (0xAB)
    bool error = true;
    std::int32_t number = 0;
    std::uint8_t state = 0;
    std::uint8_t severity = 0;
    std::string message;
};
struct LoginAckToken {
    std::uint32_t tds_version = 0;
    std::string program;
    std::uint32_t program_version = 0;
};
// The oldest TDS a server may answer with (7.2, SQL Server 2005's): older
// ones lack the PLP values and the types this client reads.
inline constexpr std::uint32_t kOldestTds = 0x72090002;
// An Unsupported error for a LOGINACK of a TDS older than kOldestTds.
std::optional<Error> check_login_ack(const LoginAckToken& ack);
struct EnvChangeToken {
    std::uint8_t type = 0;  // 1 database, 4 packet size, 7 collation, ...
    std::string new_value;  // text types decoded to UTF-8; binary ones as raw bytes
    std::string old_value;
};
struct SspiToken {
    std::vector<std::uint8_t> bytes;
};
// RETURNSTATUS, ORDER, RETURNVALUE, FEATUREEXTACK, SESSIONSTATE, TABNAME,
// COLINFO: read past, nothing kept.
struct SkippedToken {
    std::uint8_t token = 0;
};

using Token = std::variant<ColumnsToken, RowToken, DoneToken, MessageToken, LoginAckToken,
                           EnvChangeToken, SspiToken, SkippedToken>;

// The token stream of one reply, fed packet payloads as they come. A token
// cut across packets waits for the rest; a damaged stream is a Protocol
// error (and every later call repeats it). Rows are decoded by the last
// COLMETADATA; a value is a Conversion error only where its bytes are whole
// but unusable (text that is not UTF-16, a length beyond its type).
class TokenDecoder {
  public:
    void feed(std::span<const std::uint8_t> payload);
    // The next whole token, or none when more bytes are needed.
    base::Outcome<std::optional<Token>, Error> next();
    // Bytes fed and not yet decoded.
    std::size_t pending() const;
    // The columns rows are decoded by (after a COLMETADATA).
    const std::vector<Column>& columns() const { return columns_; }

  private:
    // Where the scan of a row cut across packets stopped, so that the next
    // try goes on from there instead of reading the row again from its start
    // (positions relative to the token's start).
    struct RowScan {
        std::size_t column = 0;
        std::size_t at = 0;        // the start of `column`'s value (0: not begun)
        std::size_t chunk_at = 0;  // within a PLP value: its next chunk header (0: none)
        std::uint64_t chunk_sum = 0;
    };
    base::Outcome<std::optional<Token>, Error> fail(Error e);

    std::vector<std::uint8_t> buffer_;
    std::size_t offset_ = 0;
    std::vector<Column> columns_;
    std::optional<Error> failed_;
    // No token is tried again before this many bytes are pending.
    std::size_t need_ = 0;
    RowScan scan_;
};

// The texts of the wire: UTF-16LE of UTF-8 (invalid UTF-8 becomes U+FFFD)
// and back (unpaired surrogates become U+FFFD).
std::vector<std::uint8_t> utf16le(std::string_view utf8);

}  // namespace orvella::data::sqlserver::tds
