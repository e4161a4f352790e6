#include "data/shp/index.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "data/external/runner.hpp"
#include "data/shp/cache.hpp"
#include "data/shp/index_internal.hpp"

// Opening the index (found in the cache, built there, or the scanning
// fallback) and the selection of records over either form.

namespace orvella::data::shp {

struct ShpSpatialIndex::Database {
    Database(CacheLease held, index::Connection connection)
        : lease(std::move(held)), db(std::move(connection)) {}
    CacheLease lease;
    index::Connection db;
    // Guards `db`; `poisoned` is set when an exception left a selection while
    // it held the connection, which may then be partway through a statement.
    std::mutex mutex;
    bool poisoned = false;
};

namespace {

using index::Connection;
using index::db_error;
using index::prepare;

constexpr char kUnavailable[] = "spatial index unavailable (";
constexpr char kScanning[] = "); reading the .shp by scanning record headers";
constexpr char kChanged[] = "the .shp changed while its spatial index was being built";

// The step of an even sample: every step-th match is offered.
std::uint64_t sample_step(std::uint64_t total, std::uint64_t limit) {
    return std::max<std::uint64_t>(1, total / limit + (total % limit != 0 ? 1 : 0));
}

// What the metadata row of a cache hit tells, when the entry is sound.
struct Validated {
    Connection db;
    index::IndexMetadata row;
    std::optional<RecordBox> extent;
};

std::optional<Validated> validate_entry(const std::filesystem::path& file,
                                        const std::string& signature) {
    auto db = index::open_db(file, false);
    if (!db) return std::nullopt;
    auto statement = prepare(db->get(), index::kReadMetadata);
    if (!statement) return std::nullopt;
    auto row = index::query_metadata(statement->get());
    statement->reset();  // finalised before the checks below prepare their own
    if (!row || row->signature != signature || row->covered > row->count) return std::nullopt;
    auto extent = index::parse_bounds(row->bounds);
    if (!extent) return std::nullopt;
    if (!prepare(db->get(), "SELECT id, offset, len FROM records LIMIT 0")) return std::nullopt;
    if (!prepare(db->get(), "SELECT id FROM bounds LIMIT 0")) return std::nullopt;
    return Validated{std::move(*db), std::move(*row), *extent};
}

struct Built {
    Connection db;
    index::BuildCount count;
    std::uint32_t covered = 0;
    std::optional<RecordBox> extent;
};

base::Outcome<Built, DataError> build_into(CacheLease& lease, const std::filesystem::path& shp,
                                           std::uint64_t length, const std::string& signature,
                                           const std::string& canonical) {
    auto opened = index::open_db(lease.index_file(), true);
    if (!opened) return opened.error();
    Connection db = std::move(*opened);
    auto fail = [&db](DataError e) -> DataError {
        if (sqlite3_get_autocommit(db.get()) == 0)
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    };
    if (auto e = index::exec(db.get(), index::kCreateTables)) return *e;
    // The build alone gets a larger page cache: the R*Tree and its node
    // tables are written all over while the records go in, and with the
    // connections' usual 8 MiB most pages would go out to the file and come
    // back many times.
    if (auto e = index::exec(db.get(), index::kBuildCacheSetup)) return *e;
    if (auto e = index::exec(db.get(), "BEGIN DEFERRED")) return fail(*e);
    Built built;
    {
        auto records = prepare(db.get(), index::kInsertRecord);
        if (!records) return fail(records.error());
        auto bounds = prepare(db.get(), index::kInsertBounds);
        if (!bounds) return fail(bounds.error());
        auto walked = index::build_records(shp, length, records->get(), bounds->get(),
                                           built.covered, built.extent);
        if (!walked) return fail(walked.error());
        built.count = std::move(*walked);
    }
    index::run_after_walk_hook();
    auto again = index::signature_now(shp, canonical);
    if (!again) return fail(again.error());
    if (*again != signature) {
        return fail(index_error(kChanged));
    }
    index::IndexMetadata row{signature, built.count.count, built.count.note, built.covered,
                             index::bounds_json(built.extent)};
    if (auto e = index::write_metadata(db.get(), row)) return fail(*e);
    if (auto e = index::exec(db.get(), "COMMIT")) return fail(*e);
    db.reset();
    if (auto e = lease.commit()) return *e;
    auto reopened = index::open_db(lease.index_file(), false);
    if (!reopened) return reopened.error();
    built.db = std::move(*reopened);
    return built;
}

// The path with relative parts and links resolved.
base::Outcome<std::string, DataError> canonical_path(const std::filesystem::path& shp) {
    char* resolved = ::realpath(shp.c_str(), nullptr);
    if (!resolved) return DataError::io(std::error_code(errno, std::system_category()));
    std::string out(resolved);
    ::free(resolved);
    return out;
}

// ---- selection over the index database ----

// The R*Tree stays the outer table (CROSS JOIN), the records joined by id.
// The parameters are the query's max x, min x, max y and min y.
constexpr char kCountFiltered[] =
    "SELECT count(*) FROM bounds CROSS JOIN records USING(id) WHERE x0<=?1 AND x1>=?2 AND y0<=?3 "
    "AND y1>=?4";
constexpr char kRowsFiltered[] =
    "SELECT id, offset, len FROM bounds CROSS JOIN records USING(id) WHERE x0<=?1 AND x1>=?2 AND "
    "y0<=?3 AND y1>=?4"
    " ORDER BY id";

std::optional<DataError> bind_box(sqlite3_stmt* s, const RecordBox& box) {
    const float values[4] = {box.max_x, box.min_x, box.max_y, box.min_y};
    for (int i = 0; i < 4; ++i) {
        if (sqlite3_bind_double(s, i + 1, static_cast<double>(values[i])) != SQLITE_OK) {
            return db_error(sqlite3_db_handle(s));
        }
    }
    return std::nullopt;
}

struct Row {
    std::uint32_t id, offset, len;
};

// The most record ids a box query gathers from the R*Tree before it looks
// their places up (16 MiB of ids); a box meeting more goes through the join.
constexpr std::size_t kMaxGatheredIds = std::size_t{1} << 22;

// The most places a sample keeps while it learns its total (12 MiB).
constexpr std::size_t kMaxKeptPlaces = std::size_t{1} << 20;

constexpr char kIdsFiltered[] =
    "SELECT id FROM bounds WHERE x0<=?1 AND x1>=?2 AND y0<=?3 AND y1>=?4";
constexpr char kRecordSpan[] = "SELECT offset, len FROM records WHERE id=?1";

// The ids of the records whose boxes meet `box`, ascending: none when more
// than kMaxGatheredIds match.
base::Outcome<std::optional<std::vector<std::uint32_t>>, DataError> gather_ids(
    sqlite3* db, const RecordBox& box) {
    auto statement = prepare(db, kIdsFiltered);
    if (!statement) return statement.error();
    sqlite3_stmt* s = statement->get();
    if (auto e = bind_box(s, box)) return *e;
    std::vector<std::uint32_t> ids;
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return db_error(db);
        if (ids.size() == kMaxGatheredIds) return std::optional<std::vector<std::uint32_t>>();
        auto id = index::column_u32(s, 0);
        if (!id) return id.error();
        ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    return std::optional<std::vector<std::uint32_t>>(std::move(ids));
}

// Ends the read transaction of a selection however it leaves.
struct EndRead {
    explicit EndRead(sqlite3* connection) : db(connection) {}
    sqlite3* db;
    EndRead(const EndRead&) = delete;
    EndRead& operator=(const EndRead&) = delete;
    ~EndRead() {
        if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

// The place of record `id`: none when the records table has no such row.
base::Outcome<std::optional<Row>, DataError> record_span(sqlite3_stmt* s, std::uint32_t id) {
    sqlite3_reset(s);
    if (sqlite3_bind_int64(s, 1, id) != SQLITE_OK) return db_error(sqlite3_db_handle(s));
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return std::optional<Row>();
    if (rc != SQLITE_ROW) return db_error(sqlite3_db_handle(s));
    auto offset = index::column_u32(s, 0);
    if (!offset) return offset.error();
    auto len = index::column_u32(s, 1);
    if (!len) return len.error();
    return std::optional<Row>(Row{id, *offset, *len});
}

// The box's records offered from the gathered ids: the same records, in the
// same order, as the join gives. Looked up in ascending order, the places
// come from neighbouring pages of the records table instead of one random
// descent each.
base::Outcome<Selection, DataError> select_gathered(sqlite3* db,
                                                    const std::vector<std::uint32_t>& ids,
                                                    std::uint64_t limit, RecordSink& sink) {
    auto lookup = prepare(db, kRecordSpan);
    if (!lookup) return lookup.error();
    if (limit >= ids.size() && limit > 0) {
        // Every match can be offered: the step is 1 and the total (the ids
        // that have a place) is known at the end.
        std::uint64_t total = 0;
        for (const std::uint32_t id : ids) {
            auto row = record_span(lookup->get(), id);
            if (!row) return row.error();
            if (!*row) continue;
            ++total;
            if (auto e = sink.push((*row)->id, (*row)->offset, (*row)->len)) return *e;
        }
        return Selection{total, true};
    }
    // A sample: the total must be known before the step is chosen. Up to
    // kMaxKeptPlaces, the places are looked up once and kept (12 bytes
    // each); past that they are counted first and looked up again.
    std::vector<Row> rows;
    std::uint64_t total = 0;
    const bool keep = ids.size() <= kMaxKeptPlaces;
    if (keep) rows.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        auto row = record_span(lookup->get(), id);
        if (!row) return row.error();
        if (!*row) continue;
        ++total;
        if (keep) rows.push_back(**row);
    }
    if (limit == 0) return Selection{total, false};
    const std::uint64_t step = sample_step(total, limit);
    std::uint64_t offered = 0;
    if (keep) {
        for (std::size_t k = 0; k < rows.size() && offered < limit; k += step) {
            if (auto e = sink.push(rows[k].id, rows[k].offset, rows[k].len)) return *e;
            ++offered;
        }
        return Selection{total, step == 1};
    }
    std::uint64_t number = 0;
    for (const std::uint32_t id : ids) {
        if (offered >= limit) break;
        auto row = record_span(lookup->get(), id);
        if (!row) return row.error();
        if (!*row || number++ % step != 0) continue;
        if (auto e = sink.push((*row)->id, (*row)->offset, (*row)->len)) return *e;
        ++offered;
    }
    return Selection{total, step == 1};
}

// Steps to the next (id, offset, len) row: none at the end.
base::Outcome<std::optional<Row>, DataError> next_row(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return std::optional<Row>();
    if (rc != SQLITE_ROW) return db_error(sqlite3_db_handle(s));
    Row row{};
    for (int c = 0; c < 3; ++c) {
        auto v = index::column_u32(s, c);
        if (!v) return v.error();
        (c == 0 ? row.id : c == 1 ? row.offset : row.len) = *v;
    }
    return std::optional<Row>(row);
}

base::Outcome<Selection, DataError> select_in_database(sqlite3* db, std::uint64_t count,
                                                       std::uint32_t covered,
                                                       const std::optional<RecordBox>& extent,
                                                       const std::optional<RecordBox>& box,
                                                       std::uint64_t limit, RecordSink& sink) {
    bool filtered = false;
    std::uint64_t total = count;
    if (box) {
        const bool whole = covered == count && extent && box->min_x <= extent->min_x &&
                           box->min_y <= extent->min_y && extent->max_x <= box->max_x &&
                           extent->max_y <= box->max_y;
        if (whole) {
            total = covered;
        } else {
            filtered = true;
            // One read transaction over the gathering and every lookup:
            // each statement would otherwise take and drop the file's lock.
            if (auto e = index::exec(db, "BEGIN")) return *e;
            const EndRead end_read{db};
            auto ids = gather_ids(db, *box);
            if (!ids) return ids.error();
            if (*ids) return select_gathered(db, **ids, limit, sink);
            auto counter = prepare(db, kCountFiltered);
            if (!counter) return counter.error();
            const float values[4] = {box->max_x, box->min_x, box->max_y, box->min_y};
            auto n = index::query_count(counter->get(), values);
            if (!n) return n.error();
            total = *n;
        }
    }
    if (limit == 0) return Selection{total, false};
    const std::uint64_t step = sample_step(total, limit);

    if (filtered) {
        auto rows = prepare(db, kRowsFiltered);
        if (!rows) return rows.error();
        if (auto e = bind_box(rows->get(), *box)) return *e;
        std::uint64_t number = 0, offered = 0;
        while (offered < limit) {
            auto row = next_row(rows->get());
            if (!row) return row.error();
            if (!*row) break;
            if (number++ % step != 0) continue;
            if (auto e = sink.push((*row)->id, (*row)->offset, (*row)->len)) return *e;
            ++offered;
        }
        return Selection{total, step == 1};
    }
    if (step <= 15) {
        auto rows =
            prepare(db, "SELECT id, offset, len FROM records WHERE id % " + std::to_string(step) +
                            "=0 ORDER BY id LIMIT " + std::to_string(limit));
        if (!rows) return rows.error();
        for (std::uint64_t offered = 0; offered < limit; ++offered) {
            auto row = next_row(rows->get());
            if (!row) return row.error();
            if (!*row) break;
            if (auto e = sink.push((*row)->id, (*row)->offset, (*row)->len)) return *e;
        }
        return Selection{total, step == 1};
    }
    // A large step: one indexed lookup per chosen id beats walking every row.
    // Ids run from 0 to count - 1 without gaps, so each one exists.
    auto lookup = prepare(db, "SELECT offset, len FROM records WHERE id=?1");
    if (!lookup) return lookup.error();
    const std::uint64_t picks = std::min(limit, total / step + (total % step != 0 ? 1 : 0));
    for (std::uint64_t i = 0; i < picks; ++i) {
        const std::uint64_t id = i * step;
        if (id > 4'294'967'295ull)
            return db_error("record id " + std::to_string(id) + " is out of range");
        auto span = index::query_record_span(lookup->get(), static_cast<std::int64_t>(id));
        if (!span) return span.error();
        if (auto e = sink.push(static_cast<std::uint32_t>(id), span->first, span->second))
            return *e;
    }
    return Selection{total, false};
}

// ---- selection by walking the record headers ----

bool scan_matches(const std::optional<RecordBox>& box, const index::WalkedRecord& record) {
    return !box || box->touches_or_overlaps(record_box(record.head));
}

base::Outcome<Selection, DataError> select_by_scan(const std::filesystem::path& shp,
                                                   std::uint64_t length,
                                                   const std::optional<RecordBox>& box,
                                                   std::uint64_t limit, RecordSink& sink) {
    // A cut record ends each pass; its note was given when the index opened.
    std::uint64_t total = 0;
    {
        auto walk = index::HeaderWalk::open(shp, length);
        if (!walk) return walk.error();
        while (auto record = walk->next()) {
            if (scan_matches(box, *record)) ++total;
        }
    }
    if (limit == 0) return Selection{total, false};
    const std::uint64_t step = sample_step(total, limit);
    auto walk = index::HeaderWalk::open(shp, length);
    if (!walk) return walk.error();
    std::uint64_t k = 0, offered = 0;
    while (auto record = walk->next()) {
        if (!scan_matches(box, *record)) continue;
        if (k++ % step != 0 || offered >= limit) continue;
        if (auto e = sink.push(record->id, record->offset, record->len)) return *e;
        ++offered;
    }
    return Selection{total, step == 1};
}

}  // namespace

ShpSpatialIndex::ShpSpatialIndex(ShpSpatialIndex&& other) noexcept = default;
ShpSpatialIndex& ShpSpatialIndex::operator=(ShpSpatialIndex&& other) noexcept = default;
ShpSpatialIndex::~ShpSpatialIndex() = default;

std::filesystem::path ShpSpatialIndex::database_path() const {
    return db_ ? db_->lease.index_file() : std::filesystem::path();
}

base::Outcome<ShpSpatialIndex, DataError> ShpSpatialIndex::open(const std::filesystem::path& shp,
                                                                std::uint64_t length,
                                                                std::vector<std::string>& notes) {
    auto cached = [&]() -> base::Outcome<ShpSpatialIndex, DataError> {
        const auto canonical = canonical_path(shp);
        if (!canonical) return canonical.error();
        auto now = source_fingerprint(shp);
        if (!now) return now.error();
        // The walk covers the length the caller read. Signed with any other
        // size, the entry would stand, for good, for bytes it never walked.
        if (now->size != length) return index_error(kChanged);
        const std::string signature =
            index::signature_text(*canonical, now->size, now->modified_ns);
        const std::string key = index::cache_key(*canonical, signature);

        std::filesystem::path root = index_cache::cache_root();
        const std::uint64_t budget = index_cache::cache_budget();
        auto found = index_cache::lookup_cached(root, key, budget);
        if (!found) {
            root = index_cache::cache_dir();
            found = index_cache::lookup_cached(root, key, budget);
        }
        if (found && *found) {
            CacheLease lease = std::move(**found);
            if (auto valid = validate_entry(lease.index_file(), signature)) {
                if (!valid->row.note.empty()) notes.push_back(valid->row.note);
                (void)index_cache::enforce_budget(root, budget);
                ShpSpatialIndex out;
                out.count_ = valid->row.count;
                out.covered_ = valid->row.covered;
                out.extent_ = valid->extent;
                out.db_ = std::make_unique<Database>(std::move(lease), std::move(valid->db));
                return out;
            }
            // A stale or damaged entry is not reported: it is built again.
        }
        (void)index_cache::enforce_budget(root, budget);
        auto claimed = index_cache::open_cached(root, key, budget);
        if (!claimed) {
            root = index_cache::cache_dir();
            claimed = index_cache::open_cached(root, key, budget);
            if (!claimed) return claimed.error();
        }
        CacheLease lease = std::move(*claimed);
        auto built = build_into(lease, shp, length, signature, *canonical);
        // On failure the lease goes here and the cache reclaims the file.
        if (!built) return built.error();
        if (!built->count.note.empty()) notes.push_back(built->count.note);
        ShpSpatialIndex out;
        out.count_ = built->count.count;
        out.covered_ = built->covered;
        out.extent_ = built->extent;
        out.db_ = std::make_unique<Database>(std::move(lease), std::move(built->db));
        return out;
    }();
    if (cached) return std::move(*cached);

    // No usable cache: count the records now and walk the headers again on
    // every query.
    notes.push_back(kUnavailable + cached.error().to_text() + kScanning);
    auto walk = index::HeaderWalk::open(shp, length);
    if (!walk) return walk.error();
    while (walk->next()) {
    }
    if (auto cut = walk->cut_record()) notes.push_back(index::truncation_note(*cut));
    ShpSpatialIndex out;
    out.shp_ = shp;
    out.length_ = length;
    out.count_ = walk->records();
    return out;
}

base::Outcome<Selection, DataError> ShpSpatialIndex::for_each_match(
    const std::optional<RecordBox>& box, RecordSink& sink) const {
    if (!db_) return select_by_scan(shp_, length_, box, kTraversalLimit, sink);
    // A connection of its own, so that traversals never wait for the lock.
    auto db = index::open_db(db_->lease.index_file(), false);
    if (!db) return db.error();
    return select_in_database(db->get(), count_, covered_, extent_, box, kTraversalLimit, sink);
}

base::Outcome<Selection, DataError> ShpSpatialIndex::select(const std::optional<RecordBox>& box,
                                                            std::uint64_t limit,
                                                            RecordSink& sink) const {
    if (!db_) return select_by_scan(shp_, length_, box, limit, sink);
    std::lock_guard lock(db_->mutex);
    if (db_->poisoned) return index_error("spatial index lock is poisoned");
    try {
        return select_in_database(db_->db.get(), count_, covered_, extent_, box, limit, sink);
    } catch (...) {
        db_->poisoned = true;
        throw;
    }
}

}  // namespace orvella::data::shp
