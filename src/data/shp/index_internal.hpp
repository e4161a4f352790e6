#pragma once
// The pieces of the spatial index that its tests reach into: the index
// database's connection rules and statements, the signature that ties an
// entry to one generation of a .shp, and the walk over the record headers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/shp/record.hpp"
#include "data/shp/window_file.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvella::data::shp::index {

// The index tables. The file is disposable (a failed build is never
// published), so it is written without a journal and without syncs.
inline constexpr char kCreateTables[] =
    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;\n"
    "            CREATE TABLE records(id INTEGER PRIMARY KEY, offset INTEGER NOT NULL, len INTEGER "
    "NOT NULL);\n"
    "            CREATE VIRTUAL TABLE bounds USING rtree(id, x0, x1, y0, y1);\n"
    "            CREATE TABLE metadata(signature TEXT, count INTEGER, note TEXT, covered INTEGER, "
    "bounds TEXT);";
static_assert(sizeof(kCreateTables) - 1 == 333);

// Every connection: no schema-driven side effects, an 8 MiB page cache and no
// memory mapping, so that an open index costs little however large the .shp.
inline constexpr char kConnectionSetup[] =
    "PRAGMA trusted_schema=OFF; PRAGMA cache_size=-8192; PRAGMA mmap_size=0; PRAGMA "
    "temp_store=FILE;";

// The building connection's page cache, 64 MiB.
inline constexpr char kBuildCacheSetup[] = "PRAGMA cache_size=-65536;";

inline constexpr char kInsertRecord[] = "INSERT INTO records VALUES(?1,?2,?3)";
inline constexpr char kInsertBounds[] = "INSERT INTO bounds VALUES(?1,?2,?3,?4,?5)";
inline constexpr char kInsertMetadata[] = "INSERT INTO metadata VALUES(?1,?2,?3,?4,?5)";
inline constexpr char kReadMetadata[] =
    "SELECT signature, count, note, covered, bounds FROM metadata";

// The error of a failed SQLite call, "Shapefile: spatial index: " and the
// connection's own message (or the given text).
DataError db_error(sqlite3* db);
DataError db_error(std::string_view text);

struct CloseDb {
    void operator()(sqlite3* db) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, CloseDb>;

struct FinalizeStmt {
    void operator()(sqlite3_stmt* s) const noexcept;
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Opens an existing index database (never creates one), read-only or
// writable, with a small page cache, no memory mapping and temporary storage
// in files.
base::Outcome<Connection, DataError> open_db(const std::filesystem::path& path, bool writable);
base::Outcome<Statement, DataError> prepare(sqlite3* db, std::string_view sql);
// Runs statements that give no rows.
std::optional<DataError> exec(sqlite3* db, const char* sql);
// A column that must hold an unsigned 32-bit integer.
base::Outcome<std::uint32_t, DataError> column_u32(sqlite3_stmt* statement, int column);

// The one row of the metadata table.
struct IndexMetadata {
    std::string signature;
    std::uint32_t count = 0;
    std::string note;
    std::uint32_t covered = 0;
    std::string bounds;  // JSON: null or [min x,min y,max x,max y]
    bool operator==(const IndexMetadata&) const = default;
};

std::optional<DataError> write_metadata(sqlite3* db, const IndexMetadata& row);
// Reads the first row of a statement without parameters as the metadata.
base::Outcome<IndexMetadata, DataError> query_metadata(sqlite3_stmt* statement);
// Binds the values (widened to REAL) to the statement's parameters in order
// and reads the first column of the first row as an unsigned 32-bit count.
base::Outcome<std::uint32_t, DataError> query_count(sqlite3_stmt* statement,
                                                    std::span<const float> values);
// Binds one id and reads the first row as (offset, length).
base::Outcome<std::pair<std::uint32_t, std::uint32_t>, DataError> query_record_span(
    sqlite3_stmt* statement, std::int64_t id);

// The .shp path as the signature writes it: double-quoted, with backslash,
// quote, NUL, tab, carriage return and line feed escaped, characters that do
// not print or that combine written \u{hex}, and each byte of a sequence
// that is not UTF-8 written \xHH (two upper-case hex digits).
std::string quoted_path(std::string_view canonical);
// "shp-index-v2:" + quoted path + ":(" size ", " time ")", the time in
// nanoseconds since 1970.
std::string signature_text(std::string_view canonical, std::uint64_t size,
                           unsigned __int128 modified_ns);
// The signature of the .shp at `shp` as it stands now, or the error of
// reading its size and time.
base::Outcome<std::string, DataError> signature_now(const std::filesystem::path& shp,
                                                    std::string_view canonical);
// Two 64-bit FNV-1a hashes in hexadecimal joined by "-": of the signature
// up to its path, and of the whole signature.
std::string cache_key(std::string_view canonical, std::string_view signature);

// The extent as the metadata stores it, and back. `parse_bounds` answers none
// for a text that is neither null nor an array of four numbers.
std::string bounds_json(const std::optional<RecordBox>& extent);
std::optional<std::optional<RecordBox>> parse_bounds(std::string_view text);

// "the .shp ends partway through record {number}; the rest are left out"
std::string truncation_note(std::uint64_t number);

// One record met by the header walk.
struct WalkedRecord {
    std::uint32_t id = 0;
    std::uint32_t offset = 0;            // of the content, past the 8-byte header
    std::uint32_t len = 0;               // content bytes
    std::span<const std::uint8_t> head;  // up to the first 36 content bytes
};

// A forward walk over the record headers of a .shp, taking 44 bytes per
// record. Records of up to 4 KiB are read in blocks of up to 1 MiB (a read
// for each header would cost more than the bytes it skips); past that, each
// header is read on its own and the rest of its record is left unread.
class HeaderWalk {
  public:
    // Opens the .shp and skips its 100-byte header; `length` is the .shp's
    // length as the caller read it. Record places are 32-bit, so a walk never
    // goes past 4 GiB - 1 (callers refuse such files before indexing them).
    static base::Outcome<HeaderWalk, DataError> open(const std::filesystem::path& shp,
                                                     std::uint64_t length);

    // The next record, or none at the end: the end of the file, a record cut
    // short (then `cut_record` names it), or a read or skip failure.
    std::optional<WalkedRecord> next();
    // The 1-based number of the record the file cut short, if one did.
    std::optional<std::uint64_t> cut_record() const { return cut_; }
    std::uint64_t records() const { return n_; }
    // Bytes taken from the .shp so far.
    std::uint64_t bytes_read() const { return file_.bytes_read(); }

  private:
    HeaderWalk(WindowFile file, std::uint64_t length) : file_(std::move(file)), length_(length) {}

    WindowFile file_;
    std::uint64_t length_ = 0;
    std::uint64_t pos_ = 100;
    std::uint64_t n_ = 0;
    bool done_ = false;
    std::optional<std::uint64_t> cut_;
    std::uint8_t head_[44] = {};
};

// What building the tables found: the record count and the note (empty, or
// the cut-record note).
struct BuildCount {
    std::uint32_t count = 0;
    std::string note;
};

// Boxes held back at most at once while the index is built (24 bytes each).
inline constexpr std::size_t kBoundsBatch = std::size_t{1} << 18;

// Walks the .shp and inserts a `records` row for every complete record, in
// file order, and a `bounds` row for every record with a usable box, counting
// those in `covered` and merging their boxes into `extent`. The boxes go in
// by batches of `batch_size`, each batch in Hilbert order of the box centres:
// the tables hold the same rows, and neighbours inserted together keep the
// R*Tree's page cache from churning (about twice as fast on a million boxes).
base::Outcome<BuildCount, DataError> build_records(
    const std::filesystem::path& shp, std::uint64_t length, sqlite3_stmt* insert_record,
    sqlite3_stmt* insert_bounds, std::uint32_t& covered, std::optional<RecordBox>& extent,
    std::size_t batch_size = kBoundsBatch);

// Runs the test hook below, if one is set.
void run_after_walk_hook();

namespace testing {
// Called during every build after the records are walked and before the .shp
// is looked at again (empty: none). Not for use while other threads open.
void set_after_walk_hook(std::function<void()> hook);
}  // namespace testing

}  // namespace orvella::data::shp::index
