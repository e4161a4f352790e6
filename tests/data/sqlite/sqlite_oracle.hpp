// Databases made and read back with the SQLite library itself: the library is
// the reference our own page reader is compared with.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/sqlite/sqlite_record.hpp"

namespace orvella::tests::sqlite_oracle {

using data::sqlite::RecordValue;

// One open connection, closed on drop.
class Db {
  public:
    // Opens the connection or throws, so a constructed Db holds an open handle. The default flags
    // create a missing file; other flags replace both defaults.
    explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            // SQLite can return a handle even when opening fails. The message is copied first
            // because sqlite3_errmsg points into memory that belongs to the connection.
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // Needed here because the destructor does not run when a constructor throws.
            sqlite3_close(db_);
            throw std::runtime_error(message);
        }
    }
    // A copy would close the same handle a second time.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db() { sqlite3_close(db_); }
    sqlite3* get() const { return db_; }

    // Runs statements; throws with the library's message on failure.
    void exec(const std::string& sql) const {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The library allocates this text, so it is copied and then released with sqlite3_free
            // before the throw.
            std::string message = error ? error : "error";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }

    // Runs one statement with positional parameters bound in order.
    void run(const std::string& sql, const std::vector<RecordValue>& params) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        }
        // SQLite numbers parameters from 1, so params[0] binds to index 1. A parameter beyond the
        // end of params stays NULL.
        for (std::size_t i = 0; i < params.size(); ++i) bind(s, static_cast<int>(i + 1), params[i]);
        // A single step completes a statement that returns no rows. For one that does, SQLITE_ROW
        // also counts as success and the rows are dropped.
        const int rc = sqlite3_step(s);
        // Finalized before the throw, since a statement left open would also keep sqlite3_close
        // from closing the connection.
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    }

    // Every row of a query, each value as our reader's type.
    std::vector<std::vector<RecordValue>> rows(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        }
        std::vector<std::vector<RecordValue>> out;
        int rc;
        // The loop ends on anything but a row. The check of rc below tells the normal end from a
        // failure part way, in which case the rows gathered so far are discarded.
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            auto& row = out.emplace_back();
            for (int c = 0; c < sqlite3_column_count(s); ++c) row.push_back(value_at(s, c));
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return out;
    }

    // Needs a statement that stands on a row. SQL NULL takes the default branch and leaves the
    // value as constructed.
    static RecordValue value_at(sqlite3_stmt* s, int c) {
        RecordValue v;
        switch (sqlite3_column_type(s, c)) {
            case SQLITE_INTEGER:
                v.value = static_cast<std::int64_t>(sqlite3_column_int64(s, c));
                break;
            case SQLITE_FLOAT:
                v.value = sqlite3_column_double(s, c);
                break;
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                // The length is asked for after sqlite3_column_text, so it is that of the UTF-8
                // form. Passing it explicitly keeps any NUL characters inside the text.
                v.value = std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
                break;
            }
            case SQLITE_BLOB: {
                // For a zero-length blob SQLite returns a null pointer and n is 0, so the range is
                // empty and the result is an empty blob, not NULL.
                const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
                const int n = sqlite3_column_bytes(s, c);
                v.value = RecordValue::Blob(p, p + n);
                break;
            }
            default:
                break;
        }
        return v;
    }

  private:
    static void bind(sqlite3_stmt* s, int i, const RecordValue& v) {
        if (const auto* n = v.integer()) {
            sqlite3_bind_int64(s, i, *n);
        } else if (const auto* d = v.real()) {
            sqlite3_bind_double(s, i, *d);
        } else if (const auto* t = v.text()) {
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound value need not outlive
            // the call.
            sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        } else if (const auto* b = v.blob(); b && b->empty()) {
            sqlite3_bind_zeroblob(s, i, 0);  // a null pointer would bind NULL
        } else if (const auto* b = v.blob()) {
            sqlite3_bind_blob(s, i, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(s, i);
        }
    }

    sqlite3* db_ = nullptr;
};

inline RecordValue integer(std::int64_t v) {
    return RecordValue{v};
}
inline RecordValue real(double v) {
    return RecordValue{v};
}
inline RecordValue text(std::string v) {
    return RecordValue{std::move(v)};
}
inline RecordValue blob(std::vector<std::uint8_t> v) {
    return RecordValue{std::move(v)};
}
// The same empty value that value_at returns for SQL NULL and that bind sends as NULL.
inline RecordValue null() {
    return RecordValue{};
}

// A blob of n bytes whose content depends on the seed and the position.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every platform, and
    // a shorter pattern is a prefix of a longer one. Seed 0 starts at 12345, steps to 3554416254
    // and yields 220 as its first byte.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Truncation keeps the tail of a longer old file from surviving; the stream is flushed and
    // closed on return.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orvella::tests::sqlite_oracle
