// MBTiles files on disk, read in place through the SQLite library over a
// process-wide pool of read-only connections. Many fetcher threads read tiles
// at once: the pool lock is held only to take, return or close connections,
// never during a query.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "base/text.hpp"
#include "data/mbtiles/mbtiles.hpp"
#include "data/read/limits.hpp"

namespace orvella::data::mbtiles {

namespace {

namespace text = base::text;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPaths = 16;
constexpr std::size_t kMaxIdlePerPath = 4;
constexpr int kProgressInterval = 10'000;  // virtual machine steps between deadline checks

constexpr const char* kSetup = "PRAGMA cache_size = -16384; PRAGMA query_only = ON;";
constexpr const char* kMetadata = "SELECT name, value FROM metadata LIMIT 1000";
constexpr const char* kTilesProbe =
    "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles LIMIT 0";
constexpr const char* kZoomRange = "SELECT min(zoom_level), max(zoom_level) FROM tiles";
// The first tile's type and first 16 bytes. substr() loads the whole value,
// so a tile over the size cap (which the length limit below would refuse to
// load) gives no sample; length() and typeof() of a stored value don't load it.
constexpr const char* kSample =
    "SELECT typeof(tile_data), CASE WHEN length(tile_data) <= ?1 THEN substr(tile_data, 1, 16) "
    "END\n"
    "                     FROM tiles LIMIT 1";
constexpr const char* kReadTile =
    "SELECT length(tile_data), CASE WHEN length(tile_data) <= ?4 THEN tile_data END FROM tiles\n"
    "                     WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3";

// How long one query may run, before the allowance of the file's size
// (data/read_limits.hpp). A `tiles` or `metadata` view over a runaway
// recursive query or a cross join would otherwise hold a fetcher thread for
// ever, or for minutes.
std::atomic<std::int64_t> g_query_limit_ms{kQueryTimeBase.count()};

// The longest string or blob a connection may make: a little above the tile
// cap, so that every tile the reader accepts fits, while a `tiles` view that
// computes huge values (randomblob(900000000)) fails at once instead of
// allocating them for each of many fetcher threads.
constexpr int kMaxValueBytes = static_cast<int>(kMaxTileBytes + 65'536);

// Tests: called with each connection taken, before its query runs.
std::function<void()> g_taken_hook;

// One open connection with its query deadline and its prepared tile query.
struct Connection {
    sqlite3* db = nullptr;
    sqlite3_stmt* read_tile = nullptr;
    Clock::duration limit{};  // of one query, for the file's size
    Clock::time_point deadline{};
    bool stopped = false;  // the last query ran out of time

    ~Connection() {
        sqlite3_finalize(read_tile);
        sqlite3_close_v2(db);
    }
    // Starts the clock of one query.
    void begin_query() {
        deadline = Clock::now() + limit;
        stopped = false;
    }
};
using ConnectionPtr = std::unique_ptr<Connection>;

int on_progress(void* context) {
    auto* c = static_cast<Connection*>(context);
    if (Clock::now() < c->deadline) return 0;
    c->stopped = true;
    return 1;  // interrupts the running statement
}

struct Pool {
    std::mutex lock;
    std::atomic<std::uint64_t> generation{0};
    // Paths compare component by component, as file-system paths.
    std::map<std::filesystem::path, std::vector<ConnectionPtr>> idle;
};

Pool& pool() {
    static auto* p =
        new Pool;  // left alive: fetcher threads may read tiles while the process exits
    return *p;
}

std::string message_of(const std::string& path, const Connection& c) {
    if (c.stopped) return path + ": a query ran too long and was stopped";
    return path + ": " + sqlite3_errmsg(c.db);
}

base::Result<ConnectionPtr> open_connection(const std::string& path) {
    auto c = std::make_unique<Connection>();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    c->limit = query_time_limit(
        std::chrono::milliseconds(g_query_limit_ms.load(std::memory_order_relaxed)),
        ec ? 0 : static_cast<std::uint64_t>(bytes));
    const int rc =
        sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        return base::fail(path + ": " + (c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc)));
    }
    // The file is not ours: its schema must not run functions with side
    // effects and its bytes must not be able to corrupt the reader.
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(c->db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_exec(c->db, kSetup, nullptr, nullptr, nullptr);
    sqlite3_progress_handler(c->db, kProgressInterval, on_progress, c.get());
    return c;
}

// A connection of the pool, used by the calling thread alone and given back
// when it goes out of scope (after success and failure alike).
class Lease {
  public:
    static base::Result<Lease> take(const std::string& path) {
        Pool& p = pool();
        const std::uint64_t generation = p.generation.load();
        std::filesystem::path key(path);
        {
            std::lock_guard guard(p.lock);
            auto found = p.idle.find(key);
            if (found != p.idle.end() && !found->second.empty()) {
                ConnectionPtr c = std::move(found->second.back());
                found->second.pop_back();
                if (found->second.empty()) p.idle.erase(found);
                return Lease(std::move(key), std::move(c), generation);
            }
        }
        auto opened = open_connection(path);
        if (!opened) return base::fail(opened.error());
        return Lease(std::move(key), std::move(*opened), generation);
    }

    static base::Result<Lease> take_for_query(const std::string& path) {
        auto lease = take(path);
        if (!lease) return lease;
        // A prepare may read the schema again (the file changed on disk),
        // which runs under the progress handler: it needs a fresh deadline,
        // not the one the connection's previous query left behind.
        lease->connection_->begin_query();
        if (g_taken_hook) g_taken_hook();
        return lease;
    }

    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (!connection_) return;
        sqlite3_reset(connection_->read_tile);
        Pool& p = pool();
        std::vector<ConnectionPtr> closing;
        {
            std::lock_guard guard(p.lock);
            if (p.generation.load() != generation_) {
                closing.push_back(std::move(connection_));
            } else {
                if (p.idle.size() >= kMaxPaths && !p.idle.contains(key_)) {
                    for (auto& [path, list] : p.idle) {
                        for (auto& c : list) closing.push_back(std::move(c));
                    }
                    p.idle.clear();
                }
                auto& list = p.idle[key_];
                if (list.size() >= kMaxIdlePerPath) {
                    closing.push_back(std::move(connection_));
                } else {
                    list.push_back(std::move(connection_));
                }
            }
        }
        // `closing` is destroyed here, outside the lock.
    }

    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

  private:
    Lease(std::filesystem::path key, ConnectionPtr c, std::uint64_t generation)
        : key_(std::move(key)), connection_(std::move(c)), generation_(generation) {}

    std::filesystem::path key_;
    ConnectionPtr connection_;
    std::uint64_t generation_ = 0;
};

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::string not_readable(const std::string& path, const std::string& why) {
    return path + ": not a readable MBTiles file (" + why + ")";
}

std::string library_message(Connection& c) {
    if (c.stopped) return "a query ran too long and was stopped";
    return sqlite3_errmsg(c.db);
}

Metadata read_metadata(Connection& c) {
    Metadata metadata;
    Statement s;
    if (sqlite3_prepare_v2(c.db, kMetadata, -1, &s.stmt, nullptr) != SQLITE_OK) return metadata;
    c.begin_query();
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
        if (sqlite3_column_type(s.stmt, 0) != SQLITE_TEXT ||
            sqlite3_column_type(s.stmt, 1) != SQLITE_TEXT)
            continue;
        auto text_at = [&](int col) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, col));
            return std::string(p ? p : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, col)));
        };
        std::string name = text_at(0);
        std::string value = text_at(1);
        if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) continue;
        metadata.emplace_back(std::move(name), std::move(value));
    }
    return metadata;
}

}  // namespace

base::Result<MbtilesInfo> describe(const std::string& path) {
    auto lease = Lease::take_for_query(path);
    if (!lease) return base::fail(lease.error());
    Connection& c = **lease;
    const Metadata metadata = read_metadata(c);

    {
        Statement probe;
        if (sqlite3_prepare_v2(c.db, kTilesProbe, -1, &probe.stmt, nullptr) != SQLITE_OK) {
            return base::fail(not_readable(path, sqlite3_errmsg(c.db)));
        }
    }

    std::optional<std::pair<std::uint8_t, std::uint8_t>> range;
    if (!metadata_zoom(metadata, "minzoom") || !metadata_zoom(metadata, "maxzoom")) {
        Statement s;
        if (sqlite3_prepare_v2(c.db, kZoomRange, -1, &s.stmt, nullptr) != SQLITE_OK) {
            return base::fail(not_readable(path, sqlite3_errmsg(c.db)));
        }
        c.begin_query();
        if (sqlite3_step(s.stmt) != SQLITE_ROW)
            return base::fail(not_readable(path, library_message(c)));
        const int t0 = sqlite3_column_type(s.stmt, 0);
        const int t1 = sqlite3_column_type(s.stmt, 1);
        if (t0 == SQLITE_INTEGER && t1 == SQLITE_INTEGER) {
            auto clamp = [](sqlite3_int64 z) {
                return static_cast<std::uint8_t>(std::clamp<sqlite3_int64>(z, 0, 24));
            };
            range = std::pair{clamp(sqlite3_column_int64(s.stmt, 0)),
                              clamp(sqlite3_column_int64(s.stmt, 1))};
        } else if (t0 != SQLITE_NULL || t1 != SQLITE_NULL) {
            return base::fail(not_readable(path, "zoom levels that aren't integers"));
        }
    }

    std::vector<std::uint8_t> sample_bytes;
    bool has_sample = false;
    const std::string* format_entry = nullptr;
    for (const auto& [name, value] : metadata) {
        if (text::eq_ignore_ascii_case(name, "format")) {
            format_entry = &value;
            break;
        }
    }
    if (format_entry == nullptr || format_from_name(*format_entry) == TileFormat::Undetermined) {
        Statement s;
        if (sqlite3_prepare_v2(c.db, kSample, -1, &s.stmt, nullptr) != SQLITE_OK) {
            return base::fail(not_readable(path, sqlite3_errmsg(c.db)));
        }
        sqlite3_bind_int64(s.stmt, 1, static_cast<sqlite3_int64>(kMaxTileBytes));
        c.begin_query();
        const int rc = sqlite3_step(s.stmt);
        if (rc == SQLITE_ROW) {
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
            if (type == nullptr || std::string_view(type) != "blob") {
                return base::fail(not_readable(path, "a tile whose tile_data isn't a blob"));
            }
            if (sqlite3_column_type(s.stmt, 1) == SQLITE_BLOB) {
                const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s.stmt, 1));
                const int n = sqlite3_column_bytes(s.stmt, 1);
                if (p != nullptr && n > 0) sample_bytes.assign(p, p + n);
                has_sample = true;
            }
        } else if (rc != SQLITE_DONE) {
            return base::fail(not_readable(path, library_message(c)));
        }
    }
    std::optional<std::span<const std::uint8_t>> sample;
    if (has_sample) sample = std::span<const std::uint8_t>(sample_bytes);
    return MbtilesInfo::from_metadata(metadata, range, sample);
}

base::Result<std::optional<std::vector<std::uint8_t>>> read_tile(const std::string& path,
                                                                 std::uint8_t z, std::uint32_t x,
                                                                 std::uint32_t y) {
    using Tile = std::optional<std::vector<std::uint8_t>>;
    if (z > 63) return Tile{};
    const std::uint64_t last = (std::uint64_t{1} << z) - 1;
    if (y > last) return Tile{};
    const std::uint64_t row = last - y;
    if (row > 0xFFFF'FFFFull) return Tile{};

    auto lease = Lease::take_for_query(path);
    if (!lease) return base::fail(lease.error());
    Connection& c = **lease;
    if (c.read_tile == nullptr && sqlite3_prepare_v3(c.db, kReadTile, -1, SQLITE_PREPARE_PERSISTENT,
                                                     &c.read_tile, nullptr) != SQLITE_OK) {
        return base::fail(message_of(path, c));
    }
    sqlite3_stmt* s = c.read_tile;
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, z);
    sqlite3_bind_int64(s, 2, x);
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(row));
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(kMaxTileBytes));
    c.begin_query();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return Tile{};
    if (rc != SQLITE_ROW) return base::fail(message_of(path, c));
    if (sqlite3_column_type(s, 0) == SQLITE_NULL)
        return base::fail(path + ": a tile without tile_data");
    const sqlite3_int64 length = sqlite3_column_int64(s, 0);
    if (length > static_cast<sqlite3_int64>(kMaxTileBytes)) {
        return base::fail("a tile of " + std::to_string(length) + " bytes is too large");
    }
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1));
    const int n = sqlite3_column_bytes(s, 1);
    if (n < 0 || static_cast<std::uint64_t>(n) > kMaxTileBytes) {
        return base::fail("a tile of " + std::to_string(n) + " bytes is too large");
    }
    std::vector<std::uint8_t> bytes;
    if (p != nullptr && n > 0) bytes.assign(p, p + n);
    return Tile{std::move(bytes)};
}

void close_all() {
    Pool& p = pool();
    std::map<std::filesystem::path, std::vector<ConnectionPtr>> closing;
    {
        std::lock_guard guard(p.lock);
        p.generation.fetch_add(1);
        closing.swap(p.idle);
    }
}

namespace testing {

std::size_t idle_connections(const std::string& path) {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    const auto found = p.idle.find(std::filesystem::path(path));
    return found == p.idle.end() ? 0 : found->second.size();
}

void set_query_time_limit(std::chrono::milliseconds limit) {
    g_query_limit_ms.store(limit.count());
}

void set_taken_hook(std::function<void()> hook) {
    g_taken_hook = std::move(hook);
}

}  // namespace testing

}  // namespace orvella::data::mbtiles
