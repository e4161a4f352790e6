/*
 * Sorts payloads by a numeric priority through a temporary SQLite database, so that they need not
 * all stay in memory. Opening creates a private folder with the database, and the store then owns
 * the connection, two statements prepared on first use, and the folder. Payloads are inserted in
 * any order and handed to a visitor by rising priority, with equal priorities in the order of
 * insertion. Closing or destroying the store deletes the folder and all it holds, so nothing
 * outlasts it.
 */
#include "data/sqlite/render_order_store.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace orvella::data {

namespace {

// The page size has to come before the first table, which fixes it. 1048576 pages of 4096 bytes
// cap the file at 4 GiB, and the cache at 2048 KiB. Without journal and syncing a crash may ruin
// the file, which is acceptable for data that is thrown away. The transaction begun here is never
// committed; it spares each insert one of its own.
constexpr const char* kSetup =
    "PRAGMA page_size=4096; PRAGMA max_page_count=1048576; PRAGMA journal_mode=OFF; PRAGMA "
    "synchronous=OFF; "
    "PRAGMA cache_size=-2048; PRAGMA mmap_size=0; PRAGMA temp_store=FILE;\n"
    "            CREATE TABLE shapes(seq INTEGER PRIMARY KEY, priority REAL NOT NULL, payload BLOB "
    "NOT NULL);\n"
    "            CREATE INDEX sorted ON shapes(priority, seq);\n"
    "            BEGIN;";
constexpr const char* kInsert = "INSERT INTO shapes(priority,payload) VALUES(?1,?2)";
// `seq` is the row id SQLite hands out in rising order, so it settles ties by insertion. The index
// on the same two columns lets rows come out in order without a separate sort.
constexpr const char* kSelect = "SELECT payload FROM shapes ORDER BY priority, seq";

std::string store_error(std::string_view message) {
    return "render ordering: " + std::string(message);
}

// The text belongs to the connection and changes with later calls, so it is copied at once.
std::string db_error(sqlite3* db) {
    return store_error(db ? sqlite3_errmsg(db) : "out of memory");
}

// The message of a result code when the connection holds none of its own.
std::string code_error(int rc) {
    return store_error(sqlite3_errstr(rc));
}

const char* column_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_NULL:
            return "null";
        default:
            return "blob";
    }
}

}  // namespace

base::Result<RenderOrderStore> open_render_order_store() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return base::fail(ec.message());
    // mkdtemp fills the six X with random letters and digits and creates the
    // folder exclusively: an existing folder is never reused.
    std::string templ = (tmp / "orvella-render-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        return base::fail(std::system_category().message(errno));
    }
    std::filesystem::path folder(templ);
    // Leaves the original error to be reported, whatever happens to the removal. It refers to
    // `folder`, so it must not be called once that has been moved into the store.
    auto discard_folder = [&folder] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };

    const std::string file = (folder / "ordering.sqlite").string();
    sqlite3* db = nullptr;
    // With NOMUTEX SQLite does no locking for this connection, so two threads must not use the
    // store at the same time.
    const int rc = sqlite3_open_v2(
        file.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails. It holds the message and still
        // has to be closed, in that order.
        std::string message = db ? db_error(db) : code_error(rc);
        sqlite3_close(db);
        discard_folder();
        return base::fail(std::move(message));
    }
    char* err = nullptr;
    if (sqlite3_exec(db, kSetup, nullptr, nullptr, &err) != SQLITE_OK) {
        // Copied first, because the next call frees SQLite's own buffer.
        std::string message = err ? store_error(err) : db_error(db);
        sqlite3_free(err);
        sqlite3_close(db);
        discard_folder();
        return base::fail(std::move(message));
    }
    return RenderOrderStore(db, std::move(folder));
}

// Leaves the source closed and with an empty folder path; otherwise its destructor would delete
// the folder the new store uses.
RenderOrderStore::RenderOrderStore(RenderOrderStore&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      insert_(std::exchange(other.insert_, nullptr)),
      select_(std::exchange(other.select_, nullptr)),
      folder_(std::exchange(other.folder_, {})) {}

RenderOrderStore& RenderOrderStore::operator=(RenderOrderStore&& other) noexcept {
    // Without this test, assigning a store to itself would close it and delete its data.
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        insert_ = std::exchange(other.insert_, nullptr);
        select_ = std::exchange(other.select_, nullptr);
        folder_ = std::exchange(other.folder_, {});
    }
    return *this;
}

RenderOrderStore::~RenderOrderStore() {
    close();
}

// The statements go first, since sqlite3_close refuses a connection that still has some, and the
// folder goes last. Every member is emptied, so a second call or a moved-from store does nothing.
void RenderOrderStore::close() noexcept {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    insert_ = nullptr;
    select_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

base::Result<void> RenderOrderStore::insert(double priority,
                                            std::span<const std::uint8_t> payload) {
    if (!db_) return base::fail(store_error("the store is closed"));
    // Prepared on the first insert and reused afterwards; after a failure the pointer is null
    // again, so the next call tries anew.
    if (!insert_) {
        if (sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr) != SQLITE_OK) {
            insert_ = nullptr;
            return base::fail(db_error(db_));
        }
        if (sqlite3_bind_parameter_count(insert_) != 2) {
            sqlite3_finalize(insert_);
            insert_ = nullptr;
            return base::fail(store_error("wrong number of parameters"));
        }
    }
    sqlite3_stmt* st = insert_;
    // A NaN is bound as no value, which the NOT NULL column refuses.
    int rc = sqlite3_bind_double(st, 1, priority);
    if (rc == SQLITE_OK) {
        // An empty payload is still a blob (a null pointer would bind no value).
        static const std::uint8_t kNothing = 0;
        const void* bytes = payload.empty() ? &kNothing : payload.data();
        // SQLITE_STATIC makes no copy, so the caller's bytes must stay valid until the bindings
        // are cleared, which happens before every return.
        rc = sqlite3_bind_blob64(st, 2, bytes, payload.size(), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) {
        std::string message = db_error(db_);
        sqlite3_clear_bindings(st);
        return base::fail(std::move(message));
    }
    rc = sqlite3_step(st);
    std::string message;
    if (rc == SQLITE_ROW) {
        message = store_error("the insert returned rows");
    } else if (rc != SQLITE_DONE) {
        message = db_error(db_);
    }
    // Reset makes the statement ready for the next insert, after a failure too. The error text was
    // taken before, as these calls may replace it.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (!message.empty()) return base::fail(std::move(message));
    return {};
}

// Runs through the stored rows without removing them, so it may be called again and starts from
// the lowest priority.
base::Result<void> RenderOrderStore::read_in_order(const Visit& visit) {
    if (!db_) return base::fail(store_error("the store is closed"));
    if (!select_) {
        if (sqlite3_prepare_v2(db_, kSelect, -1, &select_, nullptr) != SQLITE_OK) {
            select_ = nullptr;
            return base::fail(db_error(db_));
        }
    }
    sqlite3_stmt* st = select_;
    // The statement is reset on every way out, so the next read starts over.
    struct Reset {
        sqlite3_stmt* st;
        ~Reset() { sqlite3_reset(st); }
    } reset{st};
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return base::fail(db_error(db_));
        const int type = sqlite3_column_type(st, 0);
        if (type != SQLITE_BLOB) {
            return base::fail(store_error(std::string("payload has column type ") +
                                          column_type_name(type) + ", not blob"));
        }
        const void* data = sqlite3_column_blob(st, 0);
        const int size = sqlite3_column_bytes(st, 0);
        std::span<const std::uint8_t> bytes;
        // SQLite gives a null pointer for an empty blob; the visitor then gets an empty span. The
        // bytes belong to SQLite and are valid only during the visit, as the next step releases
        // them.
        if (data && size > 0)
            bytes = {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
        auto visited = visit(bytes);
        // An error from the visitor ends the reading and is returned unchanged.
        if (!visited) return visited;
    }
}

}  // namespace orvella::data
