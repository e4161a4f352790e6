#include "data/mysql/client.hpp"

#include <errmsg.h>
#include <mysql.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/db/hide.hpp"
#include "data/db/tls.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source.hpp"

namespace orvella::data::mysql {

namespace {

// ---- the client's failures -------------------------------------------------

// ---- bounds on what a server sends -----------------------------------------

// No result is followed past this many rows: every statement here asks for
// fewer (a view for at most kQueryLimitCap, the catalogue for 10,000).
constexpr std::size_t kMaxRows = kQueryLimitCap + 1;
// The largest packet a connection accepts, and so the largest value.
constexpr unsigned long kMaxPacketBytes = 256ul << 20;

// A result the server made larger than asked: the connection is left with
// an unread result and goes (the failure is not a server error).
ClientError too_many_rows() {
    ClientError e;
    e.kind = ClientError::Kind::Other;
    e.text = "the server sent more rows than were asked for";
    return e;
}

ClientError value_too_large() {
    ClientError e;
    e.kind = ClientError::Kind::Other;
    e.text = "the server sent a value larger than 256 MiB";
    return e;
}

// Whether the server asked for a local file: set by the refusing handler,
// read back when the statement fails.
struct LocalFileRequest {
    bool asked = false;
};

int myc_refuse_init(void** info, const char*, void* userdata) {
    auto* request = static_cast<LocalFileRequest*>(userdata);
    *info = userdata;
    if (request) request->asked = true;
    return 1;  // refused: nothing is opened
}

int myc_refuse_read(void*, char*, unsigned int) {
    return -1;
}

void myc_refuse_end(void*) {}

int myc_refuse_error(void*, char* message, unsigned int size) {
    if (message && size > 0) {
        const std::size_t n = std::min<std::size_t>(kNoLocalFile.size(), size - 1);
        std::memcpy(message, kNoLocalFile.data(), n);
        message[n] = '\0';
    }
    return CR_UNKNOWN_ERROR;
}

bool myc_is_client_code(unsigned code) {
    return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code <= 5999);
}

// The failure as the client library reported it, sorted by its number.
// `established`: the failure came on a connection that was open (a TLS
// failure there is the stream breaking, not a refused handshake).
ClientError myc_sort_error(unsigned code, std::string text, unsigned long server_capabilities,
                           bool established = false) {
    ClientError e;
    e.code = code;
    e.text = std::move(text);
    if (code != 0 && !myc_is_client_code(code)) {
        e.kind = ClientError::Kind::Server;
        return e;
    }
    e.kind = ClientError::Kind::Io;
    switch (code) {
        case CR_SERVER_GONE_ERROR:
        case CR_ERR_NET_WRITE:
            e.io = ClientError::IoKind::BrokenPipe;
            return e;
        case CR_SERVER_LOST:
        case CR_SERVER_LOST_EXTENDED:
            e.io = ClientError::IoKind::UnexpectedEof;
            return e;
        case CR_ERR_NET_READ:
            e.io = ClientError::IoKind::ConnectionReset;
            return e;
        case CR_SOCKET_CREATE_ERROR:
        case CR_CONNECTION_ERROR:
        case CR_CONN_HOST_ERROR:
        case CR_IPSOCK_ERROR:
        case CR_UNKNOWN_HOST:
        case CR_TCP_CONNECTION:
            e.io = ClientError::IoKind::Other;
            return e;
        case CR_SSL_CONNECTION_ERROR:
            if (established) {
                e.io = ClientError::IoKind::UnexpectedEof;
                return e;
            }
            // A greeting was read and it offered no TLS: the one failure a
            // Preferred connection answers with a plain attempt.
            if (server_capabilities != 0 && (server_capabilities & CLIENT_SSL) == 0) {
                e.kind = ClientError::Kind::NoTls;
                return e;
            }
            e.kind = ClientError::Kind::Other;
            return e;
        default:
            e.kind = ClientError::Kind::Other;
            return e;
    }
}

// ---- the connection over libmariadb ----------------------------------------

void myc_library_init() {
    // mysql_init would do this itself, but not safely from several threads.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

constexpr std::size_t kFirstValueBytes = 64;

class MariaConnection final : public Connection {
  public:
    MariaConnection() : mysql_(mysql_init(nullptr)) {}
    ~MariaConnection() override {
        if (mysql_) mysql_close(mysql_);
    }
    MariaConnection(const MariaConnection&) = delete;
    MariaConnection& operator=(const MariaConnection&) = delete;

    MYSQL* handle() { return mysql_; }
    LocalFileRequest* local_file_request() { return &request_; }

    // The handle's last failure.
    ClientError last_error() {
        if (request_.asked) {
            request_.asked = false;
            return refuse_local_file();
        }
        if (!mysql_) return myc_sort_error(CR_OUT_OF_MEMORY, "out of memory", 0);
        std::string text = mysql_error(mysql_);
        if (text.empty()) text = "the connection failed";
        return myc_sort_error(mysql_errno(mysql_), std::move(text), mysql_->server_capabilities,
                              established_);
    }
    // Called once the login succeeded.
    void set_established() { established_ = true; }

    base::Outcome<std::vector<Row>, ClientError> query(std::string_view sql) override {
        request_.asked = false;
        if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
            return last_error();
        std::vector<Row> rows;
        if (auto failure = read_results(&rows)) return std::move(*failure);
        return rows;
    }

    std::optional<ClientError> execute(std::string_view sql) override {
        request_.asked = false;
        if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
            return last_error();
        return read_results(nullptr);
    }

    base::Outcome<std::vector<Row>, ClientError> prepared(
        std::string_view sql, std::span<const std::string> params) override;

  private:
    // Reads every result of the statement just sent, keeping the rows of the
    // first into `rows` when given.
    std::optional<ClientError> read_results(std::vector<Row>* rows) {
        bool first = true;
        for (;;) {
            MYSQL_RES* result = mysql_use_result(mysql_);
            if (!result) {
                if (mysql_field_count(mysql_) != 0) return last_error();
            } else {
                const unsigned n = mysql_num_fields(result);
                while (MYSQL_ROW row = mysql_fetch_row(result)) {
                    if (!rows || !first) continue;
                    if (rows->size() >= kMaxRows) {
                        mysql_free_result(result);
                        return too_many_rows();
                    }
                    const unsigned long* lengths = mysql_fetch_lengths(result);
                    Row r;
                    r.reserve(n);
                    for (unsigned i = 0; i < n; ++i) {
                        if (row[i])
                            r.emplace_back(std::string(row[i], lengths[i]));
                        else
                            r.emplace_back(std::monostate{});
                    }
                    rows->push_back(std::move(r));
                }
                const bool failed = mysql_errno(mysql_) != 0;
                mysql_free_result(result);
                if (failed) return last_error();
            }
            first = false;
            const int next = mysql_next_result(mysql_);
            if (next < 0) return std::nullopt;
            if (next > 0) return last_error();
        }
    }

    MYSQL* mysql_;
    LocalFileRequest request_;
    bool established_ = false;
};

// One result column of a prepared statement: where its value lands and how
// it is read back.
struct MycSlot {
    enum class Kind : std::uint8_t {
        Null,
        Signed,
        Unsigned,
        Float,
        Double,
        DateTime,
        Duration,
        Bytes
    };
    Kind kind = Kind::Bytes;
    long long whole = 0;
    float f32 = 0;
    double f64 = 0;
    MYSQL_TIME time{};
    std::string bytes;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
};

MycSlot::Kind myc_slot_kind(const MYSQL_FIELD& f) {
    switch (f.type) {
        case MYSQL_TYPE_NULL:
            return MycSlot::Kind::Null;
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            return (f.flags & UNSIGNED_FLAG) ? MycSlot::Kind::Unsigned : MycSlot::Kind::Signed;
        case MYSQL_TYPE_FLOAT:
            return MycSlot::Kind::Float;
        case MYSQL_TYPE_DOUBLE:
            return MycSlot::Kind::Double;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            return MycSlot::Kind::DateTime;
        case MYSQL_TYPE_TIME:
            return MycSlot::Kind::Duration;
        default:
            return MycSlot::Kind::Bytes;
    }
}

Value myc_slot_value(MycSlot& s) {
    if (s.is_null) return std::monostate{};
    switch (s.kind) {
        case MycSlot::Kind::Null:
            return std::monostate{};
        case MycSlot::Kind::Signed:
            return static_cast<std::int64_t>(s.whole);
        case MycSlot::Kind::Unsigned:
            return static_cast<std::uint64_t>(s.whole);
        case MycSlot::Kind::Float:
            return s.f32;
        case MycSlot::Kind::Double:
            return s.f64;
        case MycSlot::Kind::DateTime: {
            Date d;
            d.year = static_cast<std::uint16_t>(std::min(s.time.year, 65535u));
            d.month = static_cast<std::uint8_t>(s.time.month);
            d.day = static_cast<std::uint8_t>(s.time.day);
            d.hour = static_cast<std::uint8_t>(s.time.hour);
            d.minute = static_cast<std::uint8_t>(s.time.minute);
            d.second = static_cast<std::uint8_t>(s.time.second);
            d.microsecond = static_cast<std::uint32_t>(s.time.second_part);
            return d;
        }
        case MycSlot::Kind::Duration: {
            // A TIME reaches 838 hours; it is told as days and hours.
            const std::uint64_t hours = std::uint64_t{s.time.day} * 24 + s.time.hour;
            Time t;
            t.negative = s.time.neg != 0;
            t.days = static_cast<std::uint32_t>(hours / 24);
            t.hours = static_cast<std::uint8_t>(hours % 24);
            t.minutes = static_cast<std::uint8_t>(s.time.minute);
            t.seconds = static_cast<std::uint8_t>(s.time.second);
            t.microsecond = static_cast<std::uint32_t>(s.time.second_part);
            return t;
        }
        case MycSlot::Kind::Bytes:
            break;
    }
    return std::string(s.bytes.data(), std::min<std::size_t>(s.length, s.bytes.size()));
}

struct MycStatementCloser {
    void operator()(MYSQL_STMT* s) const {
        if (s) mysql_stmt_close(s);
    }
};
struct MycResultFreer {
    void operator()(MYSQL_RES* r) const {
        if (r) mysql_free_result(r);
    }
};

ClientError myc_statement_error(MYSQL_STMT* st, const MYSQL* mysql) {
    std::string text = mysql_stmt_error(st);
    if (text.empty()) text = "the statement failed";
    return myc_sort_error(mysql_stmt_errno(st), std::move(text), mysql->server_capabilities, true);
}

base::Outcome<std::vector<Row>, ClientError> MariaConnection::prepared(
    std::string_view sql, std::span<const std::string> params) {
    request_.asked = false;
    std::unique_ptr<MYSQL_STMT, MycStatementCloser> st(mysql_stmt_init(mysql_));
    if (!st) return last_error();
    if (mysql_stmt_prepare(st.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        return myc_statement_error(st.get(), mysql_);
    if (mysql_stmt_param_count(st.get()) != params.size()) {
        ClientError e;
        e.kind = ClientError::Kind::Other;
        e.text = "the statement takes " + std::to_string(mysql_stmt_param_count(st.get())) +
                 " values, " + std::to_string(params.size()) + " given";
        return e;
    }
    std::vector<MYSQL_BIND> in(params.size());
    std::vector<unsigned long> in_lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::memset(&in[i], 0, sizeof(MYSQL_BIND));
        in_lengths[i] = static_cast<unsigned long>(params[i].size());
        in[i].buffer_type = MYSQL_TYPE_STRING;
        in[i].buffer = const_cast<char*>(params[i].data());
        in[i].buffer_length = in_lengths[i];
        in[i].length = &in_lengths[i];
    }
    if (!in.empty() && mysql_stmt_bind_param(st.get(), in.data()))
        return myc_statement_error(st.get(), mysql_);
    if (mysql_stmt_execute(st.get()) != 0) {
        if (request_.asked) return last_error();
        return myc_statement_error(st.get(), mysql_);
    }
    std::vector<Row> rows;
    std::unique_ptr<MYSQL_RES, MycResultFreer> meta(mysql_stmt_result_metadata(st.get()));
    if (!meta) {
        if (mysql_stmt_field_count(st.get()) != 0) return myc_statement_error(st.get(), mysql_);
        return rows;
    }
    const unsigned n = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    std::vector<MycSlot> slots(n);
    std::vector<MYSQL_BIND> out(n);
    for (unsigned i = 0; i < n; ++i) {
        MycSlot& s = slots[i];
        MYSQL_BIND& b = out[i];
        std::memset(&b, 0, sizeof(MYSQL_BIND));
        s.kind = myc_slot_kind(fields[i]);
        b.is_null = &s.is_null;
        b.length = &s.length;
        b.error = &s.error;
        switch (s.kind) {
            case MycSlot::Kind::Null:
                b.buffer_type = MYSQL_TYPE_NULL;
                break;
            case MycSlot::Kind::Signed:
            case MycSlot::Kind::Unsigned:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &s.whole;
                b.is_unsigned = s.kind == MycSlot::Kind::Unsigned;
                break;
            case MycSlot::Kind::Float:
                b.buffer_type = MYSQL_TYPE_FLOAT;
                b.buffer = &s.f32;
                break;
            case MycSlot::Kind::Double:
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &s.f64;
                break;
            case MycSlot::Kind::DateTime:
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &s.time;
                break;
            case MycSlot::Kind::Duration:
                b.buffer_type = MYSQL_TYPE_TIME;
                b.buffer = &s.time;
                break;
            case MycSlot::Kind::Bytes:
                s.bytes.resize(kFirstValueBytes);
                b.buffer_type = MYSQL_TYPE_BLOB;
                b.buffer = s.bytes.data();
                b.buffer_length = static_cast<unsigned long>(s.bytes.size());
                break;
        }
    }
    if (mysql_stmt_bind_result(st.get(), out.data())) return myc_statement_error(st.get(), mysql_);
    for (;;) {
        const int rc = mysql_stmt_fetch(st.get());
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) return myc_statement_error(st.get(), mysql_);
        if (rows.size() >= kMaxRows) return too_many_rows();
        Row r;
        r.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            MycSlot& s = slots[i];
            if (s.kind == MycSlot::Kind::Bytes && !s.is_null && s.length > s.bytes.size()) {
                // The length is the server's word: no value is larger than
                // a packet the connection accepts.
                if (s.length > kMaxPacketBytes) return value_too_large();
                // A value longer than the bound buffer: read it whole into a
                // buffer of its own size (WKB and long texts).
                std::string whole(s.length, '\0');
                MYSQL_BIND one;
                std::memset(&one, 0, sizeof(one));
                unsigned long length = 0;
                one.buffer_type = MYSQL_TYPE_BLOB;
                one.buffer = whole.data();
                one.buffer_length = static_cast<unsigned long>(whole.size());
                one.length = &length;
                if (mysql_stmt_fetch_column(st.get(), &one, i, 0) != 0)
                    return myc_statement_error(st.get(), mysql_);
                whole.resize(std::min<std::size_t>(length, whole.size()));
                r.emplace_back(std::move(whole));
                continue;
            }
            if (s.error && s.kind != MycSlot::Kind::Bytes) {
                ClientError e;
                e.kind = ClientError::Kind::Conversion;
                e.text = "the value of column " + std::to_string(i + 1) + " could not be read";
                return e;
            }
            r.push_back(myc_slot_value(s));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// ---- opening -----------------------------------------------------------------

struct MycAttempt {
    bool tls = false;
    bool verify = false;  // the certificate is checked (against `ca_file`, else the system's roots)
};

unsigned myc_clamp_seconds(std::uint64_t s) {
    return static_cast<unsigned>(std::min<std::uint64_t>(s, UINT_MAX));
}

constexpr unsigned kReadWriteTimeout = 150;  // seconds

// The login methods that answer the server's challenge without sending the
// password, or send it encrypted to the server's key. That key comes over
// the same unchecked connection: this keeps the password from whoever
// listens, not from whoever sits between (only a checked certificate does);
// MySQL 8's default login is one of them.
constexpr const char* kSafeLogins =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
    "auth_gssapi_client";

base::Outcome<std::unique_ptr<MariaConnection>, ClientError> myc_attempt(
    const MysqlSettings& settings, const std::optional<std::string>& password,
    const MycAttempt& attempt) {
    myc_library_init();
    auto c = std::make_unique<MariaConnection>();
    MYSQL* m = c->handle();
    if (!m) return myc_sort_error(CR_OUT_OF_MEMORY, "out of memory", 0);

    // Always TCP: a local socket would bypass the address's port and TLS.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
    unsigned connect_timeout = myc_clamp_seconds(settings.connect_timeout);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    unsigned io_timeout = kReadWriteTimeout;
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
    const unsigned long packet = kMaxPacketBytes;
    mysql_options(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    // No file ever goes to the server. The option stays on so that a request
    // reaches the handler below, which refuses every request without opening
    // anything: with the option off, libmariadb answers the server with a
    // message of its own, and the statement's failure could not be told
    // apart from any other client failure.
    unsigned local_infile = 1;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    mysql_set_local_infile_handler(m, myc_refuse_init, myc_refuse_read, myc_refuse_end,
                                   myc_refuse_error, c->local_file_request());

    // Where the login may go over a plain connection (a server, or someone
    // between, offering no TLS), only the logins that never send the password
    // itself are allowed, so that it is never carried in the clear.
    if (!attempt.verify) mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kSafeLogins);

    my_bool enforce = attempt.tls ? 1 : 0;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    if (attempt.tls) {
        const std::string versions(db::tls::kVersions);
        mysql_options(m, MARIADB_OPT_TLS_VERSION, versions.c_str());
        const std::string ciphers = std::string(db::tls::tls13_ciphersuites()) + ":" +
                                    std::string(db::tls::tls12_cipher_list());
        mysql_options(m, MYSQL_OPT_SSL_CIPHER, ciphers.c_str());
        if (attempt.verify) {
            if (settings.ca_file) {
                mysql_options(m, MYSQL_OPT_SSL_CA, settings.ca_file->c_str());
            } else {
                // The system's roots, where OpenSSL keeps them.
                mysql_options(m, MYSQL_OPT_SSL_CA, X509_get_default_cert_file());
                mysql_options(m, MYSQL_OPT_SSL_CAPATH, X509_get_default_cert_dir());
            }
        }
        // libmariadb refuses a server without TLS before logging in only
        // when it checks the certificate's names; otherwise it logs in over
        // a plain connection (see below). A checked connection therefore
        // checks the host name as well: a login never goes out in the clear
        // where a check was asked for.
        my_bool verify_server = attempt.verify ? 1 : 0;
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_server);
    }

    // An empty password, never none: given none, libmariadb would read one
    // from the environment by itself.
    const char* pw = password ? password->c_str() : "";
    const char* db = settings.database ? settings.database->c_str() : nullptr;
    if (!mysql_real_connect(m, settings.host.c_str(), settings.user.c_str(), pw, db, settings.port,
                            nullptr, 0))
        return c->last_error();
    // Without the certificate check, libmariadb goes on in the clear when
    // the server offers no TLS, however TLS was asked for.
    if (attempt.tls && mysql_get_ssl_cipher(m) == nullptr) {
        ClientError e;
        e.kind = ClientError::Kind::NoTls;
        e.code = CR_SSL_CONNECTION_ERROR;
        e.text = "TLS/SSL error: SSL is required, but the server does not support it";
        return e;
    }
    c->set_established();
    return c;
}

}  // namespace

ServerVersion read_version(std::string_view text) {
    auto number = [](std::string_view piece) -> std::uint32_t {
        auto v = base::parse_u64(base::text::trim(piece), true);
        if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return 0;
        return static_cast<std::uint32_t>(*v);
    };
    ServerVersion out;
    out.is_mariadb = base::text::find_bytes(base::text::ascii_lowercase(text), "mariadb") !=
                     std::string_view::npos;
    const std::size_t cut = text.find_first_of("-.");
    out.major = number(text.substr(0, cut));
    if (cut != std::string_view::npos) {
        const std::string_view rest = text.substr(cut + 1);
        out.minor = number(rest.substr(0, rest.find_first_of("-.")));
    }
    return out;
}

base::Outcome<ServerVersion, ClientError> prepare_session(Connection& connection) {
    auto answer = connection.query("SELECT VERSION()");
    if (!answer) return answer.error();
    std::string text;
    if (!answer->empty() && !answer->front().empty())
        if (const auto* s = std::get_if<std::string>(&answer->front().front())) text = *s;
    const ServerVersion version = read_version(text);
    if (auto failed = connection.execute("SET SESSION TRANSACTION READ ONLY")) return *failed;
    // A server that refuses the session limit is still served: every
    // statement that needs a tighter bound carries its own.
    const std::string limit =
        version.is_mariadb
            ? "SET SESSION max_statement_time = " + std::to_string(kSessionLimitSeconds)
            : "SET SESSION max_execution_time = " +
                  std::to_string(std::uint64_t{kSessionLimitSeconds} * 1000);
    if (auto failed = connection.execute(limit);
        failed && failed->kind != ClientError::Kind::Server)
        return *failed;
    return version;
}

ClientError refuse_local_file() {
    ClientError e;
    e.kind = ClientError::Kind::Io;
    e.io = ClientError::IoKind::PermissionDenied;
    e.text = std::string(kNoLocalFile);
    return e;
}

DataError convert_error(const ClientError& e) {
    std::string text = e.text;
    if (text.empty()) text = "the connection failed";
    if (e.kind == ClientError::Kind::Server && (e.code == 1045 || e.code == 1698))
        return DataError::password_required(std::move(text));
    return DataError::message(std::move(text));
}

bool is_connection_lost(const ClientError& e) {
    switch (e.kind) {
        case ClientError::Kind::Server:
            return e.code == 1053 || e.code == 1927 || e.code == 4031;
        case ClientError::Kind::Io:
            switch (e.io) {
                case ClientError::IoKind::ConnectionReset:
                case ClientError::IoKind::ConnectionAborted:
                case ClientError::IoKind::NotConnected:
                case ClientError::IoKind::BrokenPipe:
                case ClientError::IoKind::UnexpectedEof:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

base::Outcome<OpenedConnection, DataError> open_connection(
    const MysqlSettings& settings, const std::optional<std::string>& password) {
    db::tls::install_default_provider();
    auto hide = [&](DataError e) {
        if (!password || password->empty()) return e;
        return db::error::hide_password(std::move(e), *password);
    };
    // The client library takes C strings: a name holding a zero byte (a "%00"
    // in the address) would be cut short there and sign in as someone else.
    const auto has_zero = [](const std::optional<std::string>& t) {
        return t && t->find('\0') != std::string::npos;
    };
    if (has_zero(settings.host) || has_zero(settings.user) || has_zero(settings.database) ||
        has_zero(settings.ca_file) || has_zero(password))
        return hide(DataError::message(
            "the connection: the user, host, database, ssl-ca or password holds a zero byte"));
    if (settings.tls == TlsMode::Verify && settings.ca_file) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*settings.ca_file, ec))
            return hide(DataError::message(
                "ssl-ca " + base::text::quoted_prefix(*settings.ca_file) + ": no such file"));
    }
    std::vector<MycAttempt> attempts;
    switch (settings.tls) {
        case TlsMode::Disabled:
            attempts.push_back({});
            break;
        case TlsMode::Required:
            attempts.push_back({.tls = true});
            break;
        case TlsMode::Preferred:
            attempts.push_back({.tls = true});
            attempts.push_back({});
            break;
        case TlsMode::Verify:
            attempts.push_back({.tls = true, .verify = true});
            break;
    }
    std::unique_ptr<MariaConnection> connection;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        auto made = myc_attempt(settings, password, attempts[i]);
        if (made) {
            connection = std::move(*made);
            break;
        }
        if (made.error().kind == ClientError::Kind::NoTls && i + 1 < attempts.size()) continue;
        return hide(convert_error(made.error()));
    }
    OpenedConnection out;
    out.plaintext = mysql_get_ssl_cipher(connection->handle()) == nullptr;

    auto version = prepare_session(*connection);
    if (!version) return hide(convert_error(version.error()));
    out.version = *version;
    out.connection = std::move(connection);
    return out;
}

}  // namespace orvella::data::mysql
