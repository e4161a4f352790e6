#pragma once
// The SQLite side of the GeoPackage reader and writer: the connection with
// its step budget, prepared statements, and the row steps they share. Only
// the GeoPackage files (and their tests) include it.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/gpkg/gpkg.hpp"

namespace orvella::data::gpkg {

struct ConnectionState {
    using Clock = std::chrono::steady_clock;

    sqlite3* db = nullptr;
    std::uint64_t budget = kDefaultStepBudget;  // instructions between two rows
    std::uint64_t used = 0;
    Clock::duration time_limit = kDefaultQueryTimeLimit;  // time between two rows
    Clock::time_point started{};  // of the running step, at its first progress call
    bool stopped = false;         // the last statement ran out of its budget or its time

    ConnectionState() = default;
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;
    ~ConnectionState();

    // Starts the count of one prepare or step.
    void arm() {
        used = 0;
        stopped = false;
    }
    // The library's text of the last failure, or the stop's.
    std::string message() const;
    // The same as "GeoPackage: " and that text.
    DataError error() const { return sqlite_error(message()); }
};

// Opens `path` with the given open flags, the step budget and the time limit
// (over the file's size) armed. Errors are "GeoPackage: " and the library's
// text.
std::variant<Connection, DataError> open_connection(const std::string& path, int flags);

// One prepared statement, finalized when the value goes.
class Statement {
  public:
    Statement(ConnectionState& connection, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    ConnectionState& connection() const { return connection_; }
    // One step under a fresh budget: SQLITE_ROW, SQLITE_DONE or an error code.
    int step() {
        connection_.arm();
        return sqlite3_step(stmt_);
    }
    // A statement that failed to prepare has nothing to reset (and the
    // library's clear_bindings would follow its null handle).
    void reset() {
        if (!stmt_) return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int bind_int(int i, std::int64_t v) { return sqlite3_bind_int64(stmt_, i, v); }
    int bind_real(int i, double v) { return sqlite3_bind_double(stmt_, i, v); }
    int bind_null(int i) { return sqlite3_bind_null(stmt_, i); }
    int bind_text(int i, std::string_view v) {
        return sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int bind_blob(int i, std::span<const std::uint8_t> v) {
        return sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT);
    }

    // Column `i` of the current row as text (TEXT holding valid UTF-8 only).
    std::optional<std::string> text(int i) const;
    // Column `i` as an integer (INTEGER only) or a real (INTEGER or REAL).
    std::optional<std::int64_t> integer(int i) const;
    std::optional<double> real(int i) const;
    // Column `i`'s blob bytes (BLOB only; valid until the next step).
    std::optional<std::span<const std::uint8_t>> blob(int i) const;

  private:
    ConnectionState& connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

// What a hot journal beside the file at `path` means and what to do about
// it, naming the journal by its file name.
std::string unfinished_write_text(std::string_view path);

// Runs a batch of statements; the library's text on failure.
std::optional<DataError> exec(ConnectionState& connection, const char* sql);

// The rows' column 0 that read as text, in the statement's order; a failing
// step ends the list quietly.
std::vector<std::string> feature_table_names(Statement& statement);

// Column `i` of the current row as the library stores it, its text and blob
// bytes borrowed (valid until the next step): for a column declared BLOB
// (`binary`) a TEXT value's bytes as stored, else as UTF-8.
struct Cell {
    StoredValue::Class type = StoredValue::Class::Null;
    std::int64_t integer = 0;
    double real = 0.0;
    std::span<const std::uint8_t> bytes;
};
Cell cell_at(sqlite3_stmt* stmt, int i, bool binary);
// The attribute value of a cell for a field type, as `column_value` gives it.
Value cell_value(const Cell& cell, FieldType type);
// The value of a cell of a column declared BLOB: the bytes of a BLOB or TEXT
// value as Base64 text, any other value as in a Text field.
Value binary_cell_value(const Cell& cell);

// The attribute value of column `i` of the current row for a field type.
Value column_value_at(sqlite3_stmt* stmt, int i, FieldType type);
// The value of a column declared BLOB (`binary_cell_value`).
Value binary_value_at(sqlite3_stmt* stmt, int i);

}  // namespace orvella::data::gpkg
