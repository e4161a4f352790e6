/*
 * Turns the record headers of a .shp into rows of a SQLite index and reads those rows back as
 * checked values. `build_records` draws records from `HeaderWalk` one at a time, writes each one's
 * place at once, and holds usable boxes back in batches that are sorted before they enter the
 * R*Tree. The count, covered number and extent it gathers are what the metadata row has columns
 * for, beside a signature made of path, size and time. Failures travel as return values holding a
 * copy of SQLite's message, so they outlive the connection. The only mutable state shared between
 * threads is the test hook, kept behind a mutex.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/external/runner.hpp"
#include "data/read/hilbert.hpp"
#include "data/shp/index_internal.hpp"

// The index database's connection rules and statements, the signature that
// ties a cache entry to one generation of a .shp, and the walk over the
// record headers that fills the tables (and that the scanning form repeats).

namespace orvella::data::shp {

namespace index {

namespace {

// Serves two limits: the largest integer `column_u32` accepts, and the byte at which a walk stops
// so that offsets and lengths fit their 32-bit fields.
constexpr std::uint64_t kMaxU32 = 4'294'967'295ull;
constexpr std::size_t kWalkBuffer = 1'048'576;
// Records at most this long are walked through blocks rather than one header
// read each.
constexpr std::uint64_t kNearRecord = 4096;
constexpr std::size_t kHeadBytes = 44;  // record header and the first 36 content bytes

std::mutex& hook_mutex() {
    static auto* m = new std::mutex;  // immortal: reached from any thread until exit
    return *m;
}
// Returns a reference to the shared slot without locking, so callers hold `hook_mutex` for as long
// as they use it.
std::function<void()>& after_walk_hook() {
    static auto* hook = new std::function<void()>;
    return *hook;
}

// The type is tested before the text is asked for, because `sqlite3_column_text` would quietly
// convert a number. A NULL column is an error too, not an empty text.
base::Outcome<std::string, DataError> column_text(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) != SQLITE_TEXT) {
        return db_error("column " + std::to_string(column) + " is not a text");
    }
    // The length comes from `sqlite3_column_bytes`, so a text with a NUL inside is copied whole.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
}

// Steps a statement expected to give a row.
std::optional<DataError> step_to_row(sqlite3_stmt* s) {
    // On success the statement stays on its row, ready for the column readers; a result without
    // rows counts as a failure here.
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return std::nullopt;
    if (rc == SQLITE_DONE) return db_error("query returned no rows");
    return db_error(sqlite3_db_handle(s));
}

// SQLite treats a parameter that was never bound as NULL, so a mismatch between statement and
// caller would otherwise give wrong rows or counts without an error.
std::optional<DataError> expect_parameters(sqlite3_stmt* s, int count) {
    const int have = sqlite3_bind_parameter_count(s);
    if (have == count) return std::nullopt;
    return db_error("wrong number of parameters: the statement takes " + std::to_string(have) +
                    ", given " + std::to_string(count));
}

std::optional<DataError> run_insert(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    // The reset comes before the result is judged so that the statement can be bound again for the
    // next row either way. It reports the step's failure again, so the connection's message still
    // describes it below.
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) return std::nullopt;
    return db_error(sqlite3_db_handle(s));
}

// The first box becomes the extent, so no artificial starting values are needed. Merging (0,0,2,2)
// with (1,-1,3,1), written as min x, min y, max x, max y, gives (0,-1,3,2).
void merge_box(std::optional<RecordBox>& extent, const RecordBox& box) {
    if (!extent) {
        extent = box;
        return;
    }
    extent->min_x = std::min(extent->min_x, box.min_x);
    extent->min_y = std::min(extent->min_y, box.min_y);
    extent->max_x = std::max(extent->max_x, box.max_x);
    extent->max_y = std::max(extent->max_y, box.max_y);
}

}  // namespace

std::optional<DataError> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
    // The message is SQLite's own allocation: it is copied into the error first and freed on the
    // next line. When SQLite gives none, the connection's last message stands in.
    DataError e = message ? db_error(std::string_view(message)) : db_error(db);
    sqlite3_free(message);
    return e;
}

base::Outcome<std::uint32_t, DataError> column_u32(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) != SQLITE_INTEGER) {
        return db_error("column " + std::to_string(column) + " is not an integer");
    }
    const sqlite3_int64 v = sqlite3_column_int64(s, column);
    // Without this test the cast would wrap: 4294967296 would read as 0 and -1 as 4294967295.
    if (v < 0 || static_cast<std::uint64_t>(v) > kMaxU32) {
        return db_error("integer " + std::to_string(v) + " of column " + std::to_string(column) +
                        " is out of range");
    }
    return static_cast<std::uint32_t>(v);
}

DataError db_error(std::string_view text) {
    return index_error("spatial index: " + std::string(text));
}

DataError db_error(sqlite3* db) {
    // A null handle means SQLite could not allocate the connection, hence the out-of-memory text.
    // Otherwise the message is that of the latest failed call on `db`, so it has to be taken
    // before another call replaces it.
    return db_error(std::string_view(db ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_NOMEM)));
}

void CloseDb::operator()(sqlite3* db) const noexcept {
    // The v2 close waits for statements still open on the connection, so a `Connection` may be
    // destroyed before its `Statement`s.
    sqlite3_close_v2(db);
}
void FinalizeStmt::operator()(sqlite3_stmt* s) const noexcept {
    sqlite3_finalize(s);
}

base::Outcome<Connection, DataError> open_db(const std::filesystem::path& path, bool writable) {
    sqlite3* raw = nullptr;
    // With no create flag, a missing file is an error. NOMUTEX leaves out SQLite's lock on the
    // connection, so two threads must not use one connection at the same time.
    const int flags =
        (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Ownership is taken before `rc` is looked at, since a failed open usually still hands back a
    // handle that must be closed. That handle also carries the message used below.
    Connection db(raw);
    if (rc != SQLITE_OK) {
        return raw ? db_error(raw) : db_error(std::string_view(sqlite3_errstr(rc)));
    }
    // These settings belong to the connection and are not stored in the file, so they are applied
    // at each open.
    if (auto e = exec(db.get(), kConnectionSetup)) return *e;
    return db;
}

base::Outcome<Statement, DataError> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed along, so `sql` need not end in a NUL. Just the first statement is
    // compiled; text after it is ignored.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return db_error(db);
    }
    // Blank text or a lone comment compiles with success to a null statement, which would
    // otherwise reach callers as a valid result.
    if (!raw) return db_error("the statement is empty");
    return Statement(raw);
}

std::optional<DataError> write_metadata(sqlite3* db, const IndexMetadata& row) {
    auto statement = prepare(db, kInsertMetadata);
    if (!statement) return statement.error();
    sqlite3_stmt* s = statement->get();
    if (auto e = expect_parameters(s, 5)) return e;
    // The parameters follow the column order of the metadata table. An empty note is bound as a
    // text of length 0, not as NULL, which `column_text` would refuse on reading back. The chain
    // stops at the first failed bind, so the message read below belongs to it.
    const bool bound =
        sqlite3_bind_text(s, 1, row.signature.data(), static_cast<int>(row.signature.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_int64(s, 2, row.count) == SQLITE_OK &&
        sqlite3_bind_text(s, 3, row.note.data(), static_cast<int>(row.note.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_int64(s, 4, row.covered) == SQLITE_OK &&
        sqlite3_bind_text(s, 5, row.bounds.data(), static_cast<int>(row.bounds.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK;
    if (!bound) return db_error(db);
    return run_insert(s);
}

// The columns are read by position, in the order `kReadMetadata` lists them. The statement is
// stepped as it stands, without a reset, so a second call on it would look for a second row.
base::Outcome<IndexMetadata, DataError> query_metadata(sqlite3_stmt* s) {
    if (auto e = expect_parameters(s, 0)) return *e;
    if (auto e = step_to_row(s)) return *e;
    IndexMetadata row;
    auto signature = column_text(s, 0);
    if (!signature) return signature.error();
    auto count = column_u32(s, 1);
    if (!count) return count.error();
    auto note = column_text(s, 2);
    if (!note) return note.error();
    auto covered = column_u32(s, 3);
    if (!covered) return covered.error();
    auto bounds = column_text(s, 4);
    if (!bounds) return bounds.error();
    row.signature = std::move(*signature);
    row.count = *count;
    row.note = std::move(*note);
    row.covered = *covered;
    row.bounds = std::move(*bounds);
    return row;
}

base::Outcome<std::uint32_t, DataError> query_count(sqlite3_stmt* s,
                                                    std::span<const float> values) {
    if (auto e = expect_parameters(s, static_cast<int>(values.size()))) return *e;
    // SQLite refuses to bind to a statement that is still on a row, so the previous query is reset
    // first. This lets one prepared statement serve many calls.
    sqlite3_reset(s);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Parameters are numbered from 1. Widening a float to double is exact, so the comparison
        // with the single-precision tree coordinates is not shifted by rounding.
        if (sqlite3_bind_double(s, static_cast<int>(i + 1), static_cast<double>(values[i])) !=
            SQLITE_OK) {
            return db_error(sqlite3_db_handle(s));
        }
    }
    if (auto e = step_to_row(s)) return *e;
    return column_u32(s, 0);
}

base::Outcome<std::pair<std::uint32_t, std::uint32_t>, DataError> query_record_span(
    sqlite3_stmt* s, std::int64_t id) {
    // An id with no row gives the "query returned no rows" error, not an empty result. The
    // statement is left on its row until the next call resets it.
    if (auto e = expect_parameters(s, 1)) return *e;
    sqlite3_reset(s);
    if (sqlite3_bind_int64(s, 1, id) != SQLITE_OK) return db_error(sqlite3_db_handle(s));
    if (auto e = step_to_row(s)) return *e;
    auto offset = column_u32(s, 0);
    if (!offset) return offset.error();
    auto len = column_u32(s, 1);
    if (!len) return len.error();
    return std::pair{*offset, *len};
}

std::string quoted_path(std::string_view canonical) {
    // Valid stretches are quoted the way messages quote text; each byte of an
    // invalid sequence keeps its own escape, so that two different paths
    // never read the same.
    std::string out = "\"";
    // `start` marks the first byte of the valid stretch not yet written, and `i` the byte being
    // decoded.
    std::size_t start = 0;
    std::size_t i = 0;
    auto flush = [&] {
        if (i == start) return;
        const std::string q = base::json::quote_debug(canonical.substr(start, i - start));
        // `quote_debug` puts quotes around each stretch; they are cut off here because the whole
        // path gets a single pair.
        out.append(q, 1, q.size() - 2);
    };
    while (i < canonical.size()) {
        const base::text::Decoded d = base::text::decode_one(canonical.substr(i));
        if (d.valid) {
            i += d.len;
            continue;
        }
        flush();
        for (std::size_t b = 0; b < d.len; ++b) {
            char hex[8];
            // The cast through unsigned char stops sign extension, so byte 0xFF gives \xFF and not
            // \xFFFFFFFF. A path that really contains those four characters has its backslash
            // escaped and so reads differently.
            std::snprintf(hex, sizeof hex, "\\x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(canonical[i + b])));
            out += hex;
        }
        i += d.len;
        start = i;
    }
    flush();
    out += '"';
    return out;
}

std::string signature_text(std::string_view canonical, std::uint64_t size,
                           unsigned __int128 modified_ns) {
    // For the path /a.shp, size 1000 and time 5 this gives shp-index-v2:"/a.shp":(1000, 5). A
    // change in any of the three gives another text.
    return "shp-index-v2:" + quoted_path(canonical) + ":(" + std::to_string(size) + ", " +
           u128_text(modified_ns) + ")";
}

base::Outcome<std::string, DataError> signature_now(const std::filesystem::path& shp,
                                                    std::string_view canonical) {
    // Size and time are read from `shp` while the path text is taken from `canonical`, so both
    // must name the same file.
    auto fingerprint = source_fingerprint(shp);
    if (!fingerprint) return fingerprint.error();
    return signature_text(canonical, fingerprint->size, fingerprint->modified_ns);
}

std::string cache_key(std::string_view canonical, std::string_view signature) {
    // The first half depends on the path alone, so the keys of successive generations of one .shp
    // share it; the second half changes with size or time.
    return fnv1a_hex("shp-index-v2:" + quoted_path(canonical)) + "-" + fnv1a_hex(signature);
}

std::string bounds_json(const std::optional<RecordBox>& extent) {
    if (!extent) return "null";
    std::string out = "[";
    // The order here is min x, min y, max x, max y, unlike the `bounds` table, which pairs min and
    // max for each axis.
    const float values[4] = {extent->min_x, extent->min_y, extent->max_x, extent->max_y};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) out += ',';
        // JSON has no infinity or NaN, so such a value is written as null, and `parse_bounds`
        // answers none for an array holding one.
        if (std::isfinite(values[i])) {
            base::append_json_f32(out, values[i]);
        } else {
            out += "null";
        }
    }
    out += ']';
    return out;
}

std::optional<std::optional<RecordBox>> parse_bounds(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return std::nullopt;
    const nlohmann::json& v = *parsed;
    // Two levels of optional keep two answers apart: an outer none means the text is unreadable,
    // an inner none that no record had a box.
    if (v.is_null()) return std::optional<RecordBox>();
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    float values[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!v[i].is_number()) return std::nullopt;
        values[i] = static_cast<float>(v[i].get<double>());
    }
    return std::optional<RecordBox>(RecordBox{values[0], values[1], values[2], values[3]});
}

std::string truncation_note(std::uint64_t number) {
    return "the .shp ends partway through record " + std::to_string(number) +
           "; the rest are left out";
}

base::Outcome<HeaderWalk, DataError> HeaderWalk::open(const std::filesystem::path& shp,
                                                      std::uint64_t length) {
    const int fd = ::open(shp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DataError::io(std::error_code(errno, std::system_category()));
    // The descriptor is handed over before the seek, so the failure return below leaves no open
    // file behind.
    WindowFile file(fd, kWalkBuffer, kNearRecord, /*owns=*/true);
    if (::lseek(fd, 100, SEEK_SET) < 0)
        return DataError::io(std::error_code(errno, std::system_category()));
    // Record places are 32-bit: nothing past 4 GiB can be indexed.
    return HeaderWalk(std::move(file), std::min<std::uint64_t>(length, kMaxU32));
}

std::optional<WalkedRecord> HeaderWalk::next() {
    if (done_ || pos_ + 8 > length_) {
        done_ = true;  // fewer than 8 trailing bytes are no record
        return std::nullopt;
    }
    // The test above guarantees at least 8 bytes, so the record header is always read whole; near
    // the end of the file fewer than 36 content bytes may follow it.
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>(length_ - pos_, kHeadBytes));
    // A failed read or skip ends the walk at the records already walked.
    if (file_.read_at(pos_, std::span<std::uint8_t>(head_, k))) {
        done_ = true;
        return std::nullopt;
    }
    // Bytes 4 to 7 hold the content length in 16-bit words, big-endian. The doubling is done in 64
    // bits, and a negative word becomes the largest value so that the next test refuses it.
    const std::int32_t word = base::load_be<std::int32_t>(head_ + 4);
    const std::uint64_t bytes = word < 0 ? ~std::uint64_t{0} : 2 * static_cast<std::uint64_t>(word);
    // Content needs at least the 4 bytes of its shape type. The subtraction cannot wrap, since
    // `pos_ + 8` is within the length. A record at 100 with word 10 has 20 content bytes, so it
    // needs a length of at least 128, where the next record starts.
    if (bytes < 4 || bytes > length_ - pos_ - 8) {
        done_ = true;
        cut_ = n_ + 1;
        return std::nullopt;
    }
    WalkedRecord record;
    record.id = static_cast<std::uint32_t>(n_);
    // The narrowing loses nothing because `open` capped the length at 4294967295.
    record.offset = static_cast<std::uint32_t>(pos_ + 8);
    record.len = static_cast<std::uint32_t>(bytes);
    // Limited by the record's own length, so a 4-byte record does not show bytes of the next one.
    // The span points into `head_` and holds good only until the next call.
    record.head = std::span<const std::uint8_t>(
        head_ + 8, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, k - 8)));
    ++n_;
    pos_ += 8 + bytes;
    return record;
}

namespace {

// A box waiting for its turn to enter the R*Tree.
struct PendingBox {
    std::uint32_t key = 0;  // the centre's place on the curve (2^32 cells)
    std::uint32_t id = 0;
    RecordBox box;
};

// Inserts the batch's boxes in Hilbert order of their centres, on the curve
// laid over the batch's own centres, and empties the batch. Boxes that are
// near each other go in one after another and land in the same few tree
// pages; in file order they would scatter over the whole tree and keep its
// page cache churning.
std::optional<DataError> insert_batch(sqlite3_stmt* insert_bounds, std::vector<PendingBox>& batch) {
    auto centre = [](const RecordBox& b) {
        return geom::Coord{double(b.min_x) / 2 + double(b.max_x) / 2,
                           double(b.min_y) / 2 + double(b.max_y) / 2};
    };
    // The frame must cover the whole batch before a key is computed, as keys are relative to it.
    // Keys of different batches are therefore not comparable.
    geom::Extent frame;
    for (const PendingBox& p : batch) frame.include(centre(p.box));
    for (PendingBox& p : batch) {
        const geom::Coord c = centre(p.box);
        p.key = static_cast<std::uint32_t>(fgb::hilbert_key(c.x, c.y, frame));
    }
    // Equal keys fall back to the id, which makes the insertion order the same on each run
    // although `std::sort` is not stable.
    std::sort(batch.begin(), batch.end(), [](const PendingBox& a, const PendingBox& b) {
        return a.key != b.key ? a.key < b.key : a.id < b.id;
    });
    for (const PendingBox& p : batch) {
        // The R*Tree takes its coordinates as a min and max pair for each axis and rejects a row
        // whose min exceeds its max, so the order differs from that of `RecordBox`.
        if (sqlite3_bind_int64(insert_bounds, 1, p.id) != SQLITE_OK ||
            sqlite3_bind_double(insert_bounds, 2, p.box.min_x) != SQLITE_OK ||
            sqlite3_bind_double(insert_bounds, 3, p.box.max_x) != SQLITE_OK ||
            sqlite3_bind_double(insert_bounds, 4, p.box.min_y) != SQLITE_OK ||
            sqlite3_bind_double(insert_bounds, 5, p.box.max_y) != SQLITE_OK) {
            return db_error(sqlite3_db_handle(insert_bounds));
        }
        if (auto e = run_insert(insert_bounds)) return e;
    }
    batch.clear();
    return std::nullopt;
}

}  // namespace

base::Outcome<BuildCount, DataError> build_records(
    const std::filesystem::path& shp, std::uint64_t length, sqlite3_stmt* insert_record,
    sqlite3_stmt* insert_bounds, std::uint32_t& covered, std::optional<RecordBox>& extent,
    std::size_t batch_size) {
    // `covered` and `extent` are added to, not reset, so the caller passes 0 and none. After an
    // error they may already include boxes that never reached the table.
    auto walk = HeaderWalk::open(shp, length);
    if (!walk) return walk.error();
    batch_size = std::max<std::size_t>(batch_size, 1);
    std::vector<PendingBox> batch;
    while (auto record = walk->next()) {
        // Taken from the head bytes now, because the next step of the walk overwrites them.
        const RecordBox box = record_box(record->head);
        if (sqlite3_bind_int64(insert_record, 1, record->id) != SQLITE_OK ||
            sqlite3_bind_int64(insert_record, 2, record->offset) != SQLITE_OK ||
            sqlite3_bind_int64(insert_record, 3, record->len) != SQLITE_OK) {
            return db_error(sqlite3_db_handle(insert_record));
        }
        if (auto e = run_insert(insert_record)) return *e;
        // The `records` row is already in, so such a record counts in the total but not in
        // `covered`, and has no row in `bounds`.
        if (!box.usable()) continue;
        batch.push_back(PendingBox{0, record->id, box});
        // Flushing here keeps the memory for waiting boxes bounded. With the default size, 600,000
        // usable boxes go in as 262,144, 262,144 and, after the loop, 75,712.
        if (batch.size() >= batch_size) {
            if (auto e = insert_batch(insert_bounds, batch)) return *e;
        }
        ++covered;
        merge_box(extent, box);
    }
    // Inserts the last, partly filled batch; an empty one does nothing.
    if (auto e = insert_batch(insert_bounds, batch)) return *e;
    BuildCount out;
    out.count = static_cast<std::uint32_t>(walk->records());
    if (auto cut = walk->cut_record()) out.note = truncation_note(*cut);
    return out;
}

void run_after_walk_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hook_mutex());
        // The hook is copied under the lock and called after its release, so a hook that calls
        // `set_after_walk_hook` does not deadlock.
        hook = after_walk_hook();
    }
    if (hook) hook();
}

namespace testing {
void set_after_walk_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex());
    after_walk_hook() = std::move(hook);
}
}  // namespace testing

}  // namespace index

}  // namespace orvella::data::shp
