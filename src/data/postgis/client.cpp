#include "data/postgis/client.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/text.hpp"
#include "data/postgis/values.hpp"

namespace orvella::data::postgres {

// ---- QueryResult ----

class QueryResult::Row final : public postgis::RowReader {
  public:
    Row(const QueryResult* owner, std::size_t index) : owner_(owner), index_(index) {}
    std::optional<std::string> text(std::size_t column) const override {
        return owner_->text(index_, column);
    }
    std::optional<std::int32_t> i32(std::size_t column) const override {
        return owner_->i32(index_, column);
    }
    std::optional<bool> boolean(std::size_t column) const override {
        return owner_->boolean(index_, column);
    }
    std::optional<double> f64(std::size_t column) const override {
        return owner_->f64(index_, column);
    }
    const QueryResult* owner_;
    std::size_t index_;
};

namespace {

// The value's type, form and bytes; none for NULL or a cell outside the
// result.
struct Cell {
    std::uint32_t type;
    bool binary;
    std::string_view bytes;
};

std::optional<Cell> cell(const PGresult* r, std::size_t row, std::size_t column) {
    if (!r) return std::nullopt;
    if (row >= static_cast<std::size_t>(PQntuples(r)) ||
        column >= static_cast<std::size_t>(PQnfields(r)))
        return std::nullopt;
    const int ri = static_cast<int>(row);
    const int ci = static_cast<int>(column);
    if (PQgetisnull(r, ri, ci)) return std::nullopt;
    const char* v = PQgetvalue(r, ri, ci);
    const int len = PQgetlength(r, ri, ci);
    if (!v || len < 0) return std::nullopt;
    return Cell{static_cast<std::uint32_t>(PQftype(r, ci)), PQfformat(r, ci) == 1,
                std::string_view(v, static_cast<std::size_t>(len))};
}

}  // namespace

QueryResult::QueryResult() = default;

QueryResult::QueryResult(pg_result* result, ResultFormat format)
    : result_(result), format_(format) {}

QueryResult::QueryResult(QueryResult&& o) noexcept
    : result_(std::exchange(o.result_, nullptr)),
      format_(o.format_),
      rows_(std::move(o.rows_)),
      decoded_(std::move(o.decoded_)) {
    // The row views read through their owner: they follow the result.
    for (auto& row : rows_)
        if (row) row->owner_ = this;
    o.rows_.clear();
    o.decoded_.clear();
}

QueryResult& QueryResult::operator=(QueryResult&& o) noexcept {
    if (this == &o) return *this;
    if (result_) PQclear(result_);
    result_ = std::exchange(o.result_, nullptr);
    format_ = o.format_;
    rows_ = std::move(o.rows_);
    decoded_ = std::move(o.decoded_);
    for (auto& row : rows_)
        if (row) row->owner_ = this;
    o.rows_.clear();
    o.decoded_.clear();
    return *this;
}

QueryResult::~QueryResult() {
    if (result_) PQclear(result_);
}

QueryResult QueryResult::make(const std::vector<std::uint32_t>& types, bool binary,
                              const std::vector<std::vector<std::optional<std::string>>>& rows) {
    PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    if (!r) return QueryResult();
    std::vector<PGresAttDesc> attrs(types.size());
    std::vector<std::string> names(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        names[i] = "c" + std::to_string(i);
        attrs[i] =
            PGresAttDesc{names[i].data(), 0, 0, binary ? 1 : 0, static_cast<Oid>(types[i]), -1, -1};
    }
    if (!types.empty() && !PQsetResultAttrs(r, static_cast<int>(types.size()), attrs.data())) {
        PQclear(r);
        return QueryResult();
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t col = 0; col < rows[row].size() && col < types.size(); ++col) {
            const auto& v = rows[row][col];
            // PQsetvalue copies the bytes; a NULL is length -1.
            std::string empty;
            char* data = v ? const_cast<char*>(v->data()) : empty.data();
            if (!PQsetvalue(r, static_cast<int>(row), static_cast<int>(col), data,
                            v ? static_cast<int>(v->size()) : -1)) {
                PQclear(r);
                return QueryResult();
            }
        }
    }
    return QueryResult(r, binary ? ResultFormat::Binary : ResultFormat::Text);
}

std::size_t QueryResult::rows() const {
    return result_ ? static_cast<std::size_t>(PQntuples(result_)) : 0;
}

std::size_t QueryResult::columns() const {
    return result_ ? static_cast<std::size_t>(PQnfields(result_)) : 0;
}

std::optional<std::string> QueryResult::text(std::size_t row, std::size_t column) const {
    const auto c = cell(result_, row, column);
    if (!c) return std::nullopt;
    return values::text(c->type, c->binary, c->bytes);
}

std::optional<bool> QueryResult::boolean(std::size_t row, std::size_t column) const {
    const auto c = cell(result_, row, column);
    if (!c) return std::nullopt;
    return values::boolean(c->type, c->binary, c->bytes);
}

std::optional<std::int32_t> QueryResult::i32(std::size_t row, std::size_t column) const {
    const auto v = i64(row, column);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::optional<std::int64_t> QueryResult::i64(std::size_t row, std::size_t column) const {
    const auto c = cell(result_, row, column);
    if (!c) return std::nullopt;
    return values::integer(c->type, c->binary, c->bytes);
}

std::optional<double> QueryResult::f64(std::size_t row, std::size_t column) const {
    const auto c = cell(result_, row, column);
    if (!c) return std::nullopt;
    return values::floating(c->type, c->binary, c->bytes);
}

std::optional<std::span<const std::uint8_t>> QueryResult::bytes(std::size_t row,
                                                                std::size_t column) const {
    const auto c = cell(result_, row, column);
    if (!c || c->type != values::kBytea) return std::nullopt;
    if (c->binary) return base::text::as_bytes(c->bytes);
    const std::size_t key = row * columns() + column;
    auto found = decoded_.find(key);
    if (found == decoded_.end()) {
        auto decoded = values::bytea_hex(c->bytes);
        if (!decoded) return std::nullopt;
        found = decoded_.emplace(key, std::move(*decoded)).first;
    }
    return std::span<const std::uint8_t>(found->second);
}

const postgis::RowReader& QueryResult::row(std::size_t index) const {
    // One view per row, made when first asked for, and one more that
    // stands for every row outside the result (its reads give none).
    const std::size_t n = rows();
    if (rows_.size() != n + 1) rows_.resize(n + 1);
    const std::size_t slot = index < n ? index : n;
    if (!rows_[slot]) rows_[slot] = std::make_unique<Row>(this, index < n ? index : n);
    return *rows_[slot];
}

std::vector<const postgis::RowReader*> QueryResult::row_views() const {
    std::vector<const postgis::RowReader*> out;
    const std::size_t n = rows();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(&row(i));
    return out;
}

// ---- Client ----

namespace {

using Clock = std::chrono::steady_clock;

std::string trimmed_message(const char* m) {
    return m ? std::string(base::text::trim(m)) : std::string();
}

// libpq's message of a failed connection, one line per host it tried:
// "connection to server at "127.0.0.1", port 5433 failed: Connection
// refused", each followed by tab-indented hints, which are left out.
std::string connection_message(const char* m) {
    std::string out;
    std::string_view rest = m ? std::string_view(m) : std::string_view();
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && (line.front() == '\t' || line.front() == ' ')) continue;
        line = base::text::trim(line);
        if (line.empty()) continue;
        if (!out.empty()) out += "; ";
        out += line;
    }
    return out.empty() ? std::string("the connection failed") : out;
}

// The server's error in libpq's verbose form, "FATAL:  28P01: password
// authentication failed for user ...", anywhere in a connection message
// (after libpq's "connection to server at ... failed: "): the SQLSTATE and
// the primary message, or none when the message holds no server error.
std::optional<std::pair<std::string, std::string>> verbose_server_error(std::string_view m) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = m.find(":  ", from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
        // The severity: capital letters right before, at a line's start or
        // after ": ".
        std::size_t s = at;
        while (s > 0 && m[s - 1] >= 'A' && m[s - 1] <= 'Z') --s;
        if (s == at) continue;
        if (s > 0 && m[s - 1] != '\n' && m[s - 1] != ' ') continue;
        const std::size_t code = at + 3;
        if (code + 7 > m.size()) continue;
        bool sqlstate = true;
        for (std::size_t i = code; i < code + 5; ++i) {
            const char c = m[i];
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) sqlstate = false;
        }
        if (!sqlstate || m[code + 5] != ':' || m[code + 6] != ' ') continue;
        std::string_view primary = m.substr(code + 7);
        primary = primary.substr(0, primary.find('\n'));
        return std::pair{std::string(m.substr(code, 5)), std::string(base::text::trim(primary))};
    }
}

ClientError connection_error(PGconn* conn) {
    ClientError e;
    e.kind = ClientError::Kind::Connection;
    const char* m = conn ? PQerrorMessage(conn) : nullptr;
    if (m) {
        if (auto server = verbose_server_error(m)) {
            e.kind = ClientError::Kind::Server;
            e.sqlstate = std::move(server->first);
            e.text = std::move(server->second);
        }
    }
    if (e.kind == ClientError::Kind::Connection)
        e.text = conn ? connection_message(m) : std::string("out of memory");
    e.password_missing = conn && PQconnectionNeedsPassword(conn) == 1;
    return e;
}

// Waits until the socket is ready for `events` or the deadline; false when
// the deadline passed first.
bool wait_socket(int fd, short events, Clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int timeout = left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
        const int r = ::poll(&p, 1, timeout);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // libpq tells the socket's own failure
    }
}

// The cancel request opens a connection of its own to the server and waits
// for it to close; a host that stopped answering altogether would hold the
// caller for as long as TCP tries, so it is sent from its own thread.
void cancel_in_background(PGconn* conn) {
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) return;
    try {
        std::thread([cancel] {
            char buf[256];
            PQcancel(cancel, buf, sizeof buf);
            PQfreeCancel(cancel);
        }).detach();
    } catch (...) {
        PQfreeCancel(cancel);
    }
}

}  // namespace

std::string deadline_text(std::chrono::milliseconds deadline) {
    const auto s = (deadline.count() + 999) / 1000;
    return "the server took longer than " + std::to_string(s) + " s";
}

base::Outcome<std::unique_ptr<Client>, ClientError> Client::connect(
    const std::vector<std::pair<std::string, std::string>>& keywords,
    std::chrono::milliseconds deadline) {
    std::vector<const char*> keys;
    std::vector<const char*> vals;
    // libpq applies connect_timeout only in its blocking connect: here each
    // host is given that long, all of them together at most the deadline.
    long attempt_seconds = 0;
    std::size_t hosts = 1;
    for (const auto& [k, v] : keywords) {
        // An empty value would make libpq fall back to its own default.
        if (v.empty()) continue;
        keys.push_back(k.c_str());
        vals.push_back(v.c_str());
        if (k == "connect_timeout") attempt_seconds = std::strtol(v.c_str(), nullptr, 10);
        if (k == "host" || k == "hostaddr")
            hosts = std::max<std::size_t>(hosts, 1 + std::count(v.begin(), v.end(), ','));
    }
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    PGconn* conn = PQconnectStartParams(keys.data(), vals.data(), 0);
    if (!conn) return connection_error(nullptr);
    // A connection that fails has no result to ask for its SQLSTATE: libpq
    // only writes the server's error into its message. In the verbose form
    // that message carries the SQLSTATE ("FATAL:  28P01: ..."), which is how
    // a refused password is told from other refusals; the verbosity must be
    // set before the start-up exchange, whose errors are formatted as they
    // arrive.
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    // The server's notices and warnings (such as missing planner statistics
    // of a view) would reach standard error through libpq's default
    // processor; none of the fixed statements needs them, and one could
    // quote a connection setting back.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    const auto start = Clock::now();
    auto until = start + deadline;
    bool timed_by_attempts = false;
    if (attempt_seconds > 0) {
        const auto attempts = std::chrono::seconds(attempt_seconds) *
                              static_cast<long>(std::min<std::size_t>(hosts, 64));
        if (attempts < deadline) {
            until = start + attempts;
            timed_by_attempts = true;
        }
    }
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    if (PQstatus(conn) == CONNECTION_BAD) status = PGRES_POLLING_FAILED;
    while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        const int fd = PQsocket(conn);
        if (fd < 0) break;
        if (!wait_socket(fd, status == PGRES_POLLING_READING ? POLLIN : POLLOUT, until)) {
            PQfinish(conn);
            ClientError e;
            if (timed_by_attempts) {
                e.kind = ClientError::Kind::Connection;
                e.text = "the server did not answer within " + std::to_string(attempt_seconds) +
                         " s (connect_timeout)";
            } else {
                e.kind = ClientError::Kind::Deadline;
                e.text = deadline_text(deadline);
            }
            return e;
        }
        status = PQconnectPoll(conn);
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        ClientError e = connection_error(conn);
        PQfinish(conn);
        return e;
    }
    // Statements are sent and read without blocking, so that the deadline
    // holds while writing too.
    PQsetnonblocking(conn, 1);
    return std::unique_ptr<Client>(new Client(conn, deadline));
}

Client::~Client() {
    close();
}

void Client::close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool Client::is_open() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

int Client::backend_pid() const {
    return conn_ ? PQbackendPID(conn_) : 0;
}

ClientError Client::lost() const {
    ClientError e;
    e.kind = ClientError::Kind::Connection;
    e.text = conn_ ? connection_message(PQerrorMessage(conn_)) : "the connection is closed";
    return e;
}

ClientError Client::give_up() {
    cancel_in_background(conn_);
    close();
    ClientError e;
    e.kind = ClientError::Kind::Deadline;
    e.text = deadline_text(deadline_);
    return e;
}

base::Outcome<QueryResult, ClientError> Client::exec(std::string_view sql,
                                                     const std::vector<Param>& params,
                                                     ResultFormat format) {
    if (auto failed = send(sql, params, format)) return *failed;
    return receive();
}

std::optional<ClientError> Client::send(std::string_view sql, const std::vector<Param>& params,
                                        ResultFormat format) {
    if (!is_open()) return lost();
    const std::string text(sql);
    int sent = 0;
    {
        // Text parameters as text; integers and floats in binary, network
        // byte order, with their types named so that the server does not
        // have to guess.
        const std::size_t n = params.size();
        std::vector<Oid> types(n);
        std::vector<std::string> storage(n);
        std::vector<const char*> data(n);
        std::vector<int> lengths(n);
        std::vector<int> formats(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (const auto* s = std::get_if<std::string>(&params[i])) {
                types[i] = values::kText;
                storage[i] = *s;
                formats[i] = 0;
            } else if (const auto* v = std::get_if<std::int32_t>(&params[i])) {
                types[i] = values::kInt4;
                const auto u = static_cast<std::uint32_t>(*v);
                for (int b = 3; b >= 0; --b) storage[i].push_back(static_cast<char>(u >> (8 * b)));
                formats[i] = 1;
            } else {
                types[i] = values::kFloat8;
                const auto u = std::bit_cast<std::uint64_t>(std::get<double>(params[i]));
                for (int b = 7; b >= 0; --b) storage[i].push_back(static_cast<char>(u >> (8 * b)));
                formats[i] = 1;
            }
            data[i] = storage[i].data();
            lengths[i] = static_cast<int>(storage[i].size());
        }
        sent = PQsendQueryParams(conn_, text.c_str(), static_cast<int>(n), types.data(),
                                 data.data(), lengths.data(), formats.data(),
                                 format == ResultFormat::Binary ? 1 : 0);
    }
    if (!sent) return lost();
    return flush_sent(format);
}

base::Outcome<QueryResult, ClientError> Client::exec_batch(std::string_view fixed_sql) {
    if (!is_open()) return lost();
    const std::string text(fixed_sql);
    if (!PQsendQuery(conn_, text.c_str())) return lost();
    if (auto failed = flush_sent(ResultFormat::Text)) return *failed;
    return receive();
}

std::optional<ClientError> Client::flush_sent(ResultFormat format) {
    sent_format_ = format;
    until_ = Clock::now() + deadline_;
    // Write out the statement.
    while (true) {
        const int f = PQflush(conn_);
        if (f == 0) break;
        if (f < 0) return lost();
        if (!wait_socket(PQsocket(conn_), POLLIN | POLLOUT, until_)) return give_up();
        if (!PQconsumeInput(conn_)) break;  // the results below tell the failure
    }
    return std::nullopt;
}

base::Outcome<QueryResult, ClientError> Client::receive() {
    if (!conn_) return lost();
    const auto until = until_;
    // Read every result: the first failure counts, else the last result.
    std::optional<ClientError> failure;
    PGresult* last = nullptr;
    while (true) {
        while (PQisBusy(conn_)) {
            if (PQstatus(conn_) != CONNECTION_OK) break;
            if (!wait_socket(PQsocket(conn_), POLLIN, until)) {
                if (last) PQclear(last);
                return give_up();
            }
            if (!PQconsumeInput(conn_)) break;
        }
        PGresult* r = PQgetResult(conn_);
        if (!r) break;
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
            if (!failure) {
                ClientError e;
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
                if (state && *state) {
                    e.kind = ClientError::Kind::Server;
                    e.sqlstate = state;
                    e.text = primary ? trimmed_message(primary)
                                     : trimmed_message(PQresultErrorMessage(r));
                } else {
                    // libpq's own failure (a lost connection), told as a result.
                    e.kind = ClientError::Kind::Connection;
                    e.text = connection_message(PQresultErrorMessage(r));
                }
                failure = std::move(e);
            }
            PQclear(r);
        } else {
            if (last) PQclear(last);
            last = r;
        }
        if (PQstatus(conn_) != CONNECTION_OK && !PQisBusy(conn_)) {
            // Whatever remains was queued before the connection went.
            while (PGresult* more = PQgetResult(conn_)) PQclear(more);
            break;
        }
    }
    if (!failure && PQstatus(conn_) != CONNECTION_OK) failure = lost();
    if (failure) {
        if (last) PQclear(last);
        return *failure;
    }
    if (!last) return lost();
    return QueryResult(last, sent_format_);
}

}  // namespace orvella::data::postgres
