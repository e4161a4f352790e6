#pragma once
// One libpq connection and the results of its statements, without libpq's
// headers: statements are sent with text, 32-bit integer and 64-bit float
// parameters and read back in binary (or, when asked, text) form, each under
// a client-side deadline so that a server that stops answering cannot hold
// the caller for ever.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/postgis/catalog.hpp"

struct pg_conn;
struct pg_result;

namespace orvella::data::postgres {

// How result values travel: binary is the default; text serves comparison.
enum class ResultFormat : std::uint8_t { Binary, Text };

// One statement parameter: text, a 32-bit integer or a 64-bit float.
using Param = std::variant<std::string, std::int32_t, double>;

// A failure of the client or the server, before it becomes a DataError.
struct ClientError {
    enum class Kind : std::uint8_t {
        Server,      // the server reported it (`sqlstate` set)
        Connection,  // connecting or talking to the server failed
        Deadline     // the server did not answer within the client's deadline
    };
    Kind kind = Kind::Connection;
    std::string sqlstate;  // five characters for a server error, else empty
    std::string text;      // the server's message, or the client's description
    // libpq asked for a password the settings did not have.
    bool password_missing = false;
};

// The rows of one statement. Reads give none for NULL, a missing row or
// column, or a value that does not convert to the asked type.
class QueryResult {
  public:
    QueryResult();
    QueryResult(pg_result* result, ResultFormat format);
    QueryResult(QueryResult&&) noexcept;
    QueryResult& operator=(QueryResult&&) noexcept;
    ~QueryResult();
    // A result made in memory (tests and fuzzing): one column per type oid,
    // every value NULL or its bytes, all in binary or all in text form.
    static QueryResult make(const std::vector<std::uint32_t>& types, bool binary,
                            const std::vector<std::vector<std::optional<std::string>>>& rows);

    std::size_t rows() const;
    std::size_t columns() const;
    std::optional<std::string> text(std::size_t row, std::size_t column) const;
    std::optional<bool> boolean(std::size_t row, std::size_t column) const;
    // int2 and int4 values; int8 values that fit.
    std::optional<std::int32_t> i32(std::size_t row, std::size_t column) const;
    // int2, int4 and int8 values.
    std::optional<std::int64_t> i64(std::size_t row, std::size_t column) const;
    // float4 and float8 values.
    std::optional<double> f64(std::size_t row, std::size_t column) const;
    // bytea values, pointing into the result (text form decoded once into
    // the result's own buffer).
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t row, std::size_t column) const;

    // The catalogue readers' view of one row.
    const postgis::RowReader& row(std::size_t index) const;
    // Every row's view, in order (for postgis::Rows).
    std::vector<const postgis::RowReader*> row_views() const;

  private:
    class Row;
    pg_result* result_ = nullptr;
    ResultFormat format_ = ResultFormat::Binary;
    mutable std::vector<std::unique_ptr<Row>> rows_;
    // bytea text values decoded, by row * columns + column.
    mutable std::unordered_map<std::size_t, std::vector<std::uint8_t>> decoded_;
};

// A connection. Not shared between threads: a session uses it under its lock.
class Client {
  public:
    // Connects with the keyword/value pairs (`libpq_keywords`); the deadline
    // bounds each later statement.
    static base::Outcome<std::unique_ptr<Client>, ClientError> connect(
        const std::vector<std::pair<std::string, std::string>>& keywords,
        std::chrono::milliseconds deadline);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Runs one statement through the extended protocol, so that one text is
    // always one statement, whatever it holds. Past the deadline the
    // statement is cancelled, the connection closed and Deadline returned.
    base::Outcome<QueryResult, ClientError> exec(std::string_view sql,
                                                 const std::vector<Param>& params = {},
                                                 ResultFormat format = ResultFormat::Binary);
    // Several fixed statements of the program's own in one simple query
    // (text results; the last result counts). Never for a text holding
    // anything from outside.
    base::Outcome<QueryResult, ClientError> exec_batch(std::string_view fixed_sql);
    // `exec` in two halves, so that the caller can work while the server
    // answers: `send` writes the statement out (the deadline starts), and
    // `receive` waits for its result. One statement at a time.
    std::optional<ClientError> send(std::string_view sql, const std::vector<Param>& params = {},
                                    ResultFormat format = ResultFormat::Binary);
    base::Outcome<QueryResult, ClientError> receive();
    // Whether the connection is still open (false after a lost connection
    // or a deadline).
    bool is_open() const;
    // The server's backend process id (for tests and logs).
    int backend_pid() const;

  private:
    Client(pg_conn* conn, std::chrono::milliseconds deadline) : conn_(conn), deadline_(deadline) {}
    void close();
    ClientError lost() const;
    // Writes out what was sent; the deadline starts.
    std::optional<ClientError> flush_sent(ResultFormat format);
    // Past the deadline: the statement cancelled, the connection closed.
    ClientError give_up();
    pg_conn* conn_ = nullptr;
    ResultFormat sent_format_ = ResultFormat::Binary;
    std::chrono::steady_clock::time_point until_;
    std::chrono::milliseconds deadline_;
};

// The text of the Deadline failure: "the server took longer than {n} s".
std::string deadline_text(std::chrono::milliseconds deadline);

}  // namespace orvella::data::postgres
