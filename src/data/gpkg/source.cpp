// A GeoPackage feature table as a streamed layer: the opening that fills the
// description, the row reader, the R-tree and scan query paths, and the copy
// of a file held in memory to a private temporary file.
#include <fcntl.h>
#include <tbb/parallel_pipeline.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>

#include "base/cores.hpp"
#include "base/text.hpp"
#include "data/db/sql.hpp"
#include "data/gpkg/sqlite_internal.hpp"
#include "data/read/reasons.hpp"
#include "data/value_convert.hpp"
#include "geom/wkb.hpp"

namespace orvella::data {

struct GeoPackageSource::Guarded {
    std::mutex mutex;
    bool poisoned = false;  // an earlier holder failed while holding the lock
    std::optional<gpkg::TempFile> temp_file;
    gpkg::Connection connection;

    // The connection is closed before its temporary file goes.
    ~Guarded() {
        connection = gpkg::Connection();
        temp_file.reset();
    }
};

namespace {

namespace text = base::text;
using gpkg::Statement;

constexpr const char* kKind = "GeoPackage";
constexpr std::size_t kIdBatch = 500;
constexpr int kSampleRows = 16;

// The lock of a source's connection, held for a whole query. An exception
// that leaves while it is held breaks the lock for good.
class Held {
  public:
    explicit Held(GeoPackageSource::Guarded& g)
        : guarded_(g), lock_(g.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~Held() {
        if (std::uncaught_exceptions() > exceptions_) guarded_.poisoned = true;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    GeoPackageSource::Guarded& guarded_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

bool meets(const geom::Extent& a, const geom::Extent& b) {
    if (a.is_empty() || b.is_empty()) return false;
    return a.max_x >= b.min_x && a.min_x <= b.max_x && a.max_y >= b.min_y && a.min_y <= b.max_y;
}

bool is_gp(std::span<const std::uint8_t> blob) {
    return blob.size() >= 2 && blob[0] == 'G' && blob[1] == 'P';
}

// The columns of a row read: the fid (or the row id), the geometry (NULL for
// an attribute table, whose geometry column is empty), the fields.
std::string column_list(const std::optional<std::string>& fid, const std::string& geometry,
                        const std::vector<Field>& fields) {
    std::string out = fid ? sql::quote_identifier(*fid) : std::string("rowid");
    out += ", ";
    out += geometry.empty() ? std::string("NULL") : sql::quote_identifier(geometry);
    for (const Field& f : fields) {
        out += ", ";
        out += sql::quote_identifier(f.name);
    }
    return out;
}

// What reading one row gave.
enum class Row : std::uint8_t { Feature, Skipped, Unreadable };

struct RowReader {
    const source_crs::SourceCrs& crs;
    const std::vector<Field>& fields;
    const std::vector<bool>& binary;
    // An attribute table: every row is a feature without geometry.
    bool attributes = false;

    bool is_binary(std::size_t i) const { return i < binary.size() && binary[i]; }

    // The values of the fields, from their cells in field order.
    template <class CellOf>
    std::vector<Value> values_of(CellOf&& cell_of) const {
        std::vector<Value> out;
        out.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const gpkg::Cell cell = cell_of(i);
            out.push_back(is_binary(i) ? gpkg::binary_cell_value(cell)
                                       : gpkg::cell_value(cell, fields[i].ty));
        }
        return out;
    }

    std::vector<Value> values(sqlite3_stmt* stmt) const {
        return values_of([&](std::size_t i) {
            return gpkg::cell_at(stmt, static_cast<int>(i) + 2, is_binary(i));
        });
    }

    // The geometry of a row's geometry blob in longitude/latitude, or why
    // there is none.
    std::variant<Row, geom::Geometry> geometry(std::span<const std::uint8_t> blob,
                                               const std::optional<geom::Extent>& source_extent,
                                               const FeatureQuery& q) const {
        // An empty geometry is left out, not counted as unreadable, though
        // its header is unusable.
        if (is_gp(blob) && blob.size() > 3 && (blob[3] & 0x10) != 0) return Row::Skipped;
        const gpkg::GpkgHeader header = gpkg::geometry_header(blob);
        if (header.status == gpkg::GpkgHeader::Status::Unusable) return Row::Unreadable;
        if (const auto envelope = header.envelope();
            source_extent && envelope && !meets(*envelope, *source_extent))
            return Row::Skipped;
        auto geometry = geom::wkb::parse(header.wkb);
        if (!geometry) return Row::Unreadable;
        geometry = source_crs::geometry_to_lonlat(crs, std::move(*geometry));
        if (!geometry) return Row::Unreadable;
        if (!FeatureQuery::matches(*geometry, q)) return Row::Skipped;
        return std::move(*geometry);
    }

    // The row's feature in `out`, or why there is none. An id that is no
    // integer fails the whole query.
    std::variant<Row, DataError> read(Statement& s,
                                      const std::optional<geom::Extent>& source_extent,
                                      const FeatureQuery& q, Feature& out) const {
        sqlite3_stmt* stmt = s.get();
        const int id_type = sqlite3_column_type(stmt, 0);
        if (id_type == SQLITE_NULL) return Row::Unreadable;
        if (id_type != SQLITE_INTEGER) return not_an_integer();
        const std::int64_t id = sqlite3_column_int64(stmt, 0);
        if (attributes) {
            out = Feature{static_cast<std::uint64_t>(id), std::nullopt, values(stmt)};
            return Row::Feature;
        }
        const int geometry_type = sqlite3_column_type(stmt, 1);
        if (geometry_type == SQLITE_NULL) return Row::Skipped;
        if (geometry_type != SQLITE_BLOB) return Row::Unreadable;
        auto read = geometry(s.blob(1).value_or(std::span<const std::uint8_t>()), source_extent, q);
        if (auto* outcome = std::get_if<Row>(&read)) return *outcome;
        out = Feature{static_cast<std::uint64_t>(id), std::get<geom::Geometry>(std::move(read)),
                      values(stmt)};
        return Row::Feature;
    }

    static DataError not_an_integer() {
        return gpkg::sqlite_error("a feature id is not an integer");
    }
};

// The valid envelope of a blob the scan can reject rows by, before decoding.
std::optional<geom::Extent> scan_envelope(std::span<const std::uint8_t> blob) {
    return gpkg::geometry_header(blob).envelope();
}

// A small page cache while a statement walks every page of a table once:
// pages passed once are not worth keeping, and the large cache the other
// queries use would only grow by them. The large one again when it goes.
class SmallPageCache {
  public:
    explicit SmallPageCache(gpkg::ConnectionState& c) : c_(c) {
        (void)gpkg::exec(c_, "PRAGMA cache_size = -2048;");
    }
    ~SmallPageCache() { (void)gpkg::exec(c_, "PRAGMA cache_size = -65536;"); }
    SmallPageCache(const SmallPageCache&) = delete;
    SmallPageCache& operator=(const SmallPageCache&) = delete;

  private:
    gpkg::ConnectionState& c_;
};

// Rows a whole scan copies out of its statement, to be decoded beside the
// batches before and after them.
struct RowBatch {
    static constexpr std::size_t kRows = 256;
    static constexpr std::size_t kBytes = 1 << 20;

    struct Raw {
        std::uint64_t index = 0;  // among every row of the scan
        int id_type = SQLITE_NULL;
        std::int64_t id = 0;
        int geometry_type = SQLITE_NULL;
        std::size_t blob_at = 0, blob_size = 0;  // in `bytes`
    };
    // A field's cell, its bytes (if any) at `at` in `bytes`.
    struct Stored {
        gpkg::Cell cell;
        std::size_t at = 0, size = 0;
    };
    enum class Outcome : std::uint8_t { Feature, Skipped, Unreadable, NotAnInteger };

    std::vector<Raw> rows;
    std::vector<Stored> cells;  // the fields of each row in turn
    std::vector<std::uint8_t> bytes;
    std::vector<Outcome> outcomes;  // one per row, once decoded
    std::vector<Feature> features;  // the row's feature where the outcome is one
    // A failure at row `failed_at` (the rows before it stand), and the failure
    // of the step that ended the scan after the batch's rows.
    std::optional<DataError> failure;
    std::size_t failed_at = 0;
    std::optional<DataError> step_failure;

    void clear() {
        rows.clear();
        cells.clear();
        bytes.clear();
        outcomes.clear();
        features.clear();
        failure.reset();
        step_failure.reset();
    }
    std::size_t keep(std::span<const std::uint8_t> b) {
        const std::size_t at = bytes.size();
        bytes.insert(bytes.end(), b.begin(), b.end());
        return at;
    }
    std::span<const std::uint8_t> span(std::size_t at, std::size_t size) const {
        return size == 0 ? std::span<const std::uint8_t>()
                         : std::span<const std::uint8_t>(bytes.data() + at, size);
    }
};

// The error of an exception that left a step of a whole scan.
DataError scan_exception() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return gpkg::sqlite_error("out of memory reading the rows");
    } catch (const std::exception& e) {
        return gpkg::sqlite_error("reading the rows failed (" +
                                  base::text::quoted_prefix(e.what()) + ")");
    } catch (...) {
        return gpkg::sqlite_error("reading the rows failed");
    }
}

void decode_batch(const RowReader& reader, const FeatureQuery& q, RowBatch& b) {
    using Outcome = RowBatch::Outcome;
    const std::size_t n = b.rows.size();
    const std::size_t width = reader.fields.size();
    b.outcomes.assign(n, Outcome::Skipped);
    b.features.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        try {
            const RowBatch::Raw& r = b.rows[k];
            if (r.id_type == SQLITE_NULL) {
                b.outcomes[k] = Outcome::Unreadable;
                continue;
            }
            if (r.id_type != SQLITE_INTEGER) {
                b.outcomes[k] = Outcome::NotAnInteger;
                continue;
            }
            const auto values = [&] {
                return reader.values_of([&](std::size_t i) {
                    gpkg::Cell cell = b.cells[k * width + i].cell;
                    cell.bytes = b.span(b.cells[k * width + i].at, b.cells[k * width + i].size);
                    return cell;
                });
            };
            const auto id = static_cast<std::uint64_t>(r.id);
            if (reader.attributes) {
                b.features[k] = Feature{id, std::nullopt, values()};
                b.outcomes[k] = Outcome::Feature;
                continue;
            }
            if (r.geometry_type == SQLITE_NULL) continue;
            if (r.geometry_type != SQLITE_BLOB) {
                b.outcomes[k] = Outcome::Unreadable;
                continue;
            }
            auto read = reader.geometry(b.span(r.blob_at, r.blob_size), std::nullopt, q);
            if (auto* row = std::get_if<Row>(&read)) {
                b.outcomes[k] = *row == Row::Unreadable ? Outcome::Unreadable : Outcome::Skipped;
                continue;
            }
            b.features[k] = Feature{id, std::get<geom::Geometry>(std::move(read)), values()};
            b.outcomes[k] = Outcome::Feature;
        } catch (...) {
            b.failure = scan_exception();
            b.failed_at = k;
            return;
        }
    }
}

// Every row of a statement over the column list, read as the serial scan
// reads them without a box: row k is a candidate read when k is a multiple of
// the collector's stride at that point, which doubles as the collector thins.
// The stepping thread copies the rows out in batches; the batches are decoded
// side by side and handed to the collector in row order. The stepping thread
// passes over the rows no stride to come can read (the stride only ever
// doubles); the collector tests each row against the stride of its moment.
std::optional<DataError> scan_whole(gpkg::ConnectionState& c, Statement& s, const RowReader& reader,
                                    const FeatureQuery& q, ThinningCollector& kept,
                                    FeatureQueryResult& result) {
    const std::size_t width = reader.fields.size();
    std::atomic<std::uint64_t> stride_seen{kept.stride};
    std::atomic<bool> ended{false};
    std::uint64_t next_index = 0;
    std::optional<DataError> failure;   // the collector's
    std::optional<DataError> no_batch;  // the stepping stage's, after every batch it made
    std::mutex spare_mutex;
    std::vector<std::shared_ptr<RowBatch>> spare;
    const auto capture = [&](RowBatch& b) {
        while (b.rows.size() < RowBatch::kRows && b.bytes.size() < RowBatch::kBytes) {
            const int rc = s.step();
            if (rc != SQLITE_ROW) {
                if (rc != SQLITE_DONE) b.step_failure = c.error();
                ended = true;
                return;
            }
            const std::uint64_t index = next_index++;
            if (index % stride_seen.load(std::memory_order_relaxed) != 0) continue;
            sqlite3_stmt* stmt = s.get();
            RowBatch::Raw r;
            r.index = index;
            r.id_type = sqlite3_column_type(stmt, 0);
            if (r.id_type == SQLITE_INTEGER) r.id = sqlite3_column_int64(stmt, 0);
            r.geometry_type = sqlite3_column_type(stmt, 1);
            if (r.geometry_type == SQLITE_BLOB) {
                const auto blob = s.blob(1).value_or(std::span<const std::uint8_t>());
                r.blob_size = blob.size();
                r.blob_at = b.keep(blob);
            }
            // The row counts once its cells are all kept.
            b.cells.resize(b.rows.size() * width);
            for (std::size_t i = 0; i < width; ++i) {
                RowBatch::Stored stored;
                stored.cell = gpkg::cell_at(stmt, static_cast<int>(i) + 2, reader.is_binary(i));
                stored.size = stored.cell.bytes.size();
                stored.at = b.keep(stored.cell.bytes);
                stored.cell.bytes = {};
                b.cells.push_back(stored);
            }
            b.rows.push_back(r);
        }
    };
    // A batch to fill: one the collector is done with, else a new one.
    const auto next_batch = [&] {
        {
            const std::lock_guard lock(spare_mutex);
            if (!spare.empty()) {
                auto b = std::move(spare.back());
                spare.pop_back();
                return b;
            }
        }
        return std::make_shared<RowBatch>();
    };
    // The batch's rows to the collector, in order.
    const auto hand_on = [&](RowBatch& b) {
        using Outcome = RowBatch::Outcome;
        const std::size_t n = b.failure ? b.failed_at : b.rows.size();
        for (std::size_t k = 0; k < n && !failure; ++k) {
            if (b.rows[k].index % kept.stride != 0) continue;
            switch (b.outcomes[k]) {
                case Outcome::NotAnInteger:
                    failure = RowReader::not_an_integer();
                    break;
                case Outcome::Unreadable:
                    ++result.unreadable;
                    break;
                case Outcome::Feature:
                    kept.push(std::move(b.features[k]));
                    break;
                case Outcome::Skipped:
                    break;
            }
        }
        stride_seen.store(kept.stride, std::memory_order_relaxed);
        if (!failure && b.failure) failure = std::move(b.failure);
        if (!failure && b.step_failure) failure = std::move(b.step_failure);
    };
    // The pipeline's three stages: rows stepped and copied out in order,
    // batches decoded side by side, batches handed on in order.
    const auto step_rows = [&](tbb::flow_control& fc) -> std::shared_ptr<RowBatch> {
        if (ended.load()) {
            fc.stop();
            return nullptr;
        }
        std::shared_ptr<RowBatch> b;
        try {
            b = next_batch();
            capture(*b);
        } catch (...) {
            ended = true;
            if (!b) {
                no_batch = scan_exception();
                fc.stop();
                return nullptr;
            }
            b->step_failure = scan_exception();
        }
        return b;
    };
    const auto decode = [&](std::shared_ptr<RowBatch> b) {
        decode_batch(reader, q, *b);
        return b;
    };
    const auto collect = [&](std::shared_ptr<RowBatch> b) {
        try {
            if (!failure) hand_on(*b);
            // Its buffers serve a later batch.
            b->clear();
            const std::lock_guard lock(spare_mutex);
            spare.push_back(std::move(b));
        } catch (...) {
            if (!failure) failure = scan_exception();
        }
        if (failure) ended = true;
    };
    using Batch = std::shared_ptr<RowBatch>;
    const std::size_t in_flight = 2 * std::size_t{base::usable_cores()};
    tbb::parallel_pipeline(
        in_flight, tbb::make_filter<void, Batch>(tbb::filter_mode::serial_in_order, step_rows) &
                       tbb::make_filter<Batch, Batch>(tbb::filter_mode::parallel, decode) &
                       tbb::make_filter<Batch, void>(tbb::filter_mode::serial_in_order, collect));
    result.estimated_total = next_index;
    return failure ? std::move(failure) : std::move(no_batch);
}

}  // namespace

GeoPackageSource::GeoPackageSource(SourceInfo info, std::string table, std::string geometry_column,
                                   std::optional<std::string> fid_column,
                                   std::optional<std::string> rtree, source_crs::SourceCrs crs,
                                   std::unique_ptr<Guarded> guarded)
    : info_(std::move(info)),
      table_(std::move(table)),
      geometry_column_(std::move(geometry_column)),
      fid_column_(std::move(fid_column)),
      rtree_(std::move(rtree)),
      crs_(std::move(crs)),
      guarded_(std::move(guarded)) {}

GeoPackageSource::GeoPackageSource(GeoPackageSource&&) noexcept = default;
GeoPackageSource::~GeoPackageSource() = default;

void GeoPackageSource::poison_for_test() const {
    if (!guarded_) return;
    std::lock_guard lock(guarded_->mutex);
    guarded_->poisoned = true;
}

geom::GeometryType GeoPackageSource::sample_geometry_type() const {
    if (!guarded_ || geometry_column_.empty()) return geom::GeometryType::None;
    Held held(*guarded_);
    if (guarded_->poisoned || !guarded_->connection) return geom::GeometryType::None;
    const std::string g = sql::quote_identifier(geometry_column_);
    Statement s(guarded_->connection.state(),
                "SELECT " + g + " FROM " + sql::quote_identifier(table_) + " WHERE " + g +
                    " IS NOT NULL LIMIT " + std::to_string(kSampleRows));
    if (!s.ok()) return geom::GeometryType::None;
    while (s.step() == SQLITE_ROW) {
        auto blob = s.blob(0);
        if (!blob) continue;
        const gpkg::GpkgHeader header = gpkg::geometry_header(*blob);
        if (header.status == gpkg::GpkgHeader::Status::Unusable) continue;
        geom::wkb::Cursor cursor(header.wkb);
        auto read = geom::wkb::read_geometry(cursor);
        if (read && *read) return (*read)->layer_kind();
    }
    return geom::GeometryType::None;
}

std::variant<FeatureQueryResult, DataError> GeoPackageSource::query(const FeatureQuery& q) const {
    if (!guarded_) return DataError::message("GeoPackage connection closed");
    Held held(*guarded_);
    if (guarded_->poisoned) return DataError::message("GeoPackage connection poisoned");
    if (!guarded_->connection) return DataError::message("GeoPackage connection closed");
    gpkg::ConnectionState& c = guarded_->connection.state();

    const std::uint64_t max = std::min(q.limit, kMaxViewFeatures);
    std::optional<geom::Extent> source_extent;
    if (q.extent) source_extent = source_crs::box_from_lonlat(crs_, *q.extent);
    const RowReader reader{crs_, info_.fields, binary_fields_, geometry_column_.empty()};
    const std::string columns = column_list(fid_column_, geometry_column_, info_.fields);
    const std::string table = sql::quote_identifier(table_);
    FeatureQueryResult result;

    if (source_extent && rtree_ && fid_column_) {
        // Index path: the candidates' count, an evenly spaced sample of their
        // ids, then their rows by id in batches.
        const std::string from = "FROM " + sql::quote_identifier(*rtree_) +
                                 " WHERE maxx >= ?1 AND minx <= ?2 AND maxy >= ?3 AND miny <= ?4";
        auto bind_box = [&](Statement& s) {
            s.bind_real(1, source_extent->min_x);
            s.bind_real(2, source_extent->max_x);
            s.bind_real(3, source_extent->min_y);
            s.bind_real(4, source_extent->max_y);
        };
        std::uint64_t total = 0;
        {
            Statement count(c, "SELECT COUNT(*) " + from);
            if (!count.ok()) return c.error();
            bind_box(count);
            const int rc = count.step();
            if (rc != SQLITE_ROW) return c.error();
            const auto n = count.integer(0);
            if (!n) return gpkg::sqlite_error("the index count is not an integer");
            total = *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
        }
        result.estimated_total = total;
        const std::uint64_t step =
            max == 0 ? 0 : std::max<std::uint64_t>(1, total / max + (total % max != 0));
        result.complete = step == 1;
        std::vector<std::int64_t> ids;
        if (max != 0) {
            ids.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max, total)));
            Statement select(c, "SELECT id " + from);
            if (!select.ok()) return c.error();
            bind_box(select);
            std::uint64_t row = 0;
            int rc = SQLITE_DONE;
            while (ids.size() < max && (rc = select.step()) == SQLITE_ROW) {
                if (row++ % step != 0) continue;
                const auto id = select.integer(0);
                if (!id) return gpkg::sqlite_error("an index id is not an integer");
                ids.push_back(*id);
            }
            if (ids.size() < max && rc != SQLITE_DONE) return c.error();
        }
        result.features.reserve(ids.size());
        std::optional<Statement> full;  // the statement of a whole batch, reused
        for (std::size_t start = 0; start < ids.size(); start += kIdBatch) {
            const std::size_t n = std::min(kIdBatch, ids.size() - start);
            auto prepare = [&](std::size_t marks) {
                std::string sql = "SELECT " + columns + " FROM " + table + " WHERE " +
                                  sql::quote_identifier(*fid_column_) + " IN (";
                for (std::size_t i = 0; i < marks; ++i) sql += i == 0 ? "?" : ",?";
                sql += ")";
                return sql;
            };
            std::optional<Statement> partial;
            Statement* s = nullptr;
            if (n == kIdBatch) {
                if (!full) full.emplace(c, prepare(n));
                s = &*full;
            } else {
                partial.emplace(c, prepare(n));
                s = &*partial;
            }
            if (!s->ok()) return c.error();
            s->reset();
            for (std::size_t i = 0; i < n; ++i)
                s->bind_int(static_cast<int>(i) + 1, ids[start + i]);
            int rc;
            while ((rc = s->step()) == SQLITE_ROW) {
                Feature f;
                auto read = reader.read(*s, source_extent, q, f);
                if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
                const Row outcome = std::get<Row>(read);
                if (outcome == Row::Feature)
                    result.features.push_back(std::move(f));
                else if (outcome == Row::Unreadable)
                    ++result.unreadable;
            }
            if (rc != SQLITE_DONE) return c.error();
            if (result.features.size() > max) {
                result.features.resize(static_cast<std::size_t>(max));
                result.complete = false;
                break;
            }
        }
        return result;
    }

    // Scan path: every row in table order, the envelope in the blob's header
    // rejecting rows before their geometry is decoded.
    ThinningCollector kept;
    kept.limit = std::max<std::uint64_t>(max, 1);
    // A count the table was walked for sets the stride at once; a kept one
    // may be stale, so the collector thins by itself as rows pass the limit.
    const std::uint64_t count = count_kept_ ? 0 : info_.feature_count.value_or(0);
    if (!q.extent)
        kept.stride = std::max<std::uint64_t>(1, count / kept.limit + (count % kept.limit != 0));
    // A scan without a box passes every page once.
    std::optional<SmallPageCache> small;
    if (!q.extent) small.emplace(c);
    Statement s(c, "SELECT " + columns + " FROM " + table);
    if (!s.ok()) return c.error();
    const auto done = [&] {
        if (kept.features.capacity() / 2 > kept.features.size()) kept.features.shrink_to_fit();
        result.features = std::move(kept.features);
        result.complete = kept.stride == 1;
        return std::move(result);
    };
    if (!q.extent) {
        if (count > 0)
            kept.features.reserve(static_cast<std::size_t>(
                std::min(count / kept.stride + (count % kept.stride != 0), kept.limit)));
        if (gpkg::whole_scans_in_parallel()) {
            if (auto e = scan_whole(c, s, reader, q, kept, result)) return std::move(*e);
            return done();
        }
    }
    std::uint64_t candidates = 0;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        bool read_it = true;
        bool counted = false;
        if (q.extent) {
            if (sqlite3_column_type(s.get(), 1) == SQLITE_BLOB) {
                if (auto envelope = scan_envelope(*s.blob(1))) {
                    if (!meets(*envelope, *source_extent)) continue;
                    counted = true;
                    read_it = candidates++ % kept.stride == 0;
                }
            }
        } else {
            counted = true;
            read_it = candidates++ % kept.stride == 0;
        }
        if (!read_it) continue;
        Feature f;
        auto read = reader.read(s, source_extent, q, f);
        if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
        const Row outcome = std::get<Row>(read);
        if (outcome == Row::Unreadable) ++result.unreadable;
        if (outcome != Row::Feature) continue;
        if (!counted && candidates++ % kept.stride != 0) continue;
        kept.push(std::move(f));
    }
    if (rc != SQLITE_DONE) return c.error();
    result.estimated_total = candidates;
    return done();
}

namespace {

// The declared geometry type names and the layer kinds they give.
constexpr std::pair<std::string_view, geom::GeometryType> kDeclaredKinds[] = {
    {"POINT", geom::GeometryType::Point},
    {"MULTIPOINT", geom::GeometryType::Point},
    {"CURVE", geom::GeometryType::Polyline},
    {"LINESTRING", geom::GeometryType::Polyline},
    {"MULTICURVE", geom::GeometryType::Polyline},
    {"MULTILINESTRING", geom::GeometryType::Polyline},
    {"POLYGON", geom::GeometryType::Polygon},
    {"SURFACE", geom::GeometryType::Polygon},
    {"MULTIPOLYGON", geom::GeometryType::Polygon},
    {"MULTISURFACE", geom::GeometryType::Polygon},
};

// The declared types that hold neither curves nor collections.
constexpr std::string_view kSimpleTypes[] = {"POINT",           "MULTIPOINT", "LINESTRING",
                                             "MULTILINESTRING", "POLYGON",    "MULTIPOLYGON"};

// A statement of the opening that was stopped by its budget fails the open:
// the table would stop every later query the same way.
bool stopped(const gpkg::ConnectionState& c) {
    return c.stopped;
}

// The row count the file keeps for the table in gpkg_ogr_contents: one row
// for the table (its name in any ASCII case, as SQLite names tables) with a
// count that is an integer of 0 or more. None when the file keeps no such
// table, no such row, several, or a count of another kind (a NULL is how GDAL
// marks a count it has to make again).
std::optional<std::uint64_t> kept_count(gpkg::ConnectionState& c, const std::string& table) {
    Statement s(c,
                "SELECT feature_count FROM gpkg_ogr_contents WHERE lower(table_name) = "
                "lower(?1) LIMIT 2");
    if (!s.ok()) return std::nullopt;
    s.bind_text(1, table);
    if (s.step() != SQLITE_ROW) return std::nullopt;
    const auto n = s.integer(0);
    if (!n || *n < 0 || s.step() != SQLITE_DONE) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

}  // namespace

std::variant<GeoPackageSource, DataError> open_geopackage(gpkg::Connection connection,
                                                          const std::optional<std::string>& wanted,
                                                          std::optional<gpkg::TempFile> temp_file) {
    auto guarded = std::make_unique<GeoPackageSource::Guarded>();
    guarded->temp_file = std::move(temp_file);
    if (!connection) return gpkg::sqlite_error("no database connection");
    guarded->connection = std::move(connection);
    gpkg::ConnectionState& c = guarded->connection.state();
    SourceInfo info;
    info.kind = kKind;

    // 1-2. The table.
    auto listed = gpkg::list_feature_tables(guarded->connection);
    if (auto* e = std::get_if<DataError>(&listed)) return std::move(*e);
    const auto& tables = std::get<std::vector<std::string>>(listed);
    std::string table;
    if (wanted) {
        auto found = std::find_if(tables.begin(), tables.end(), [&](const std::string& t) {
            return text::eq_ignore_ascii_case(t, *wanted);
        });
        if (found == tables.end())
            return DataError::message("no feature table '" + *wanted +
                                      "' (tables: " + base::text::join(tables, ", ") + ")");
        table = *found;
    } else {
        if (tables.empty()) return DataError::message("the GeoPackage has no feature tables");
        table = tables.front();
        if (tables.size() > 1)
            info.warnings.push_back("the first of " + std::to_string(tables.size()) +
                                    " feature tables (" + base::text::join(tables, ", ") + ")");
    }
    info.name = table;

    // 3. The geometry column, its declared type and its system's id.
    std::string geometry_column, type_name;
    std::int64_t srs_id = 0;
    {
        Statement s(c,
                    "SELECT column_name, geometry_type_name, srs_id FROM gpkg_geometry_columns "
                    "WHERE table_name = ?1");
        if (!s.ok()) return c.error();
        s.bind_text(1, table);
        const int rc = s.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return c.error();
        auto column = rc == SQLITE_ROW ? s.text(0) : std::nullopt;
        auto type = rc == SQLITE_ROW ? s.text(1) : std::nullopt;
        auto srs = rc == SQLITE_ROW ? s.integer(2) : std::nullopt;
        // A listed table without a geometry column is an attribute table:
        // no geometry, no system, no index.
        const bool attributes = rc == SQLITE_DONE && !column && !stopped(c);
        if (!attributes) {
            if (!column || !type || !srs || column->empty())
                return gpkg::sqlite_error("the geometry column of '" +
                                          base::text::quoted_prefix(table) + "' cannot be read");
            geometry_column = std::move(*column);
            type_name = std::move(*type);
            srs_id = *srs;
        }
    }

    // 4. The coordinate system.
    bool epsg = false;
    std::uint32_t code = 0;
    {
        Statement s(c,
                    "SELECT organization, organization_coordsys_id FROM gpkg_spatial_ref_sys WHERE "
                    "srs_id = ?1");
        std::optional<std::string> organization;
        std::optional<std::int64_t> id;
        if (s.ok()) {
            s.bind_int(1, srs_id);
            if (s.step() == SQLITE_ROW) {
                organization = s.text(0);
                id = s.integer(1);
            }
        }
        if (stopped(c)) return c.error();
        if (organization && id) {
            epsg = text::eq_ignore_ascii_case(*organization, "epsg") && *id >= 0 &&
                   *id <= 4294967295LL;
            if (epsg) code = static_cast<std::uint32_t>(*id);
        } else {
            epsg = srs_id == 4326 || srs_id == 3857;
            if (epsg) code = static_cast<std::uint32_t>(srs_id);
        }
        if (srs_id != 4326 && srs_id > 0 && !epsg)
            info.warnings.push_back("its coordinate system (srs_id " + std::to_string(srs_id) +
                                    ") has no EPSG code; read as longitude/latitude");
    }
    source_crs::SourceCrs crs = source_crs::from_code(epsg, code, info.warnings);
    info.crs = crs.crs.code_text();

    // 5. The attribute schema.
    std::optional<std::string> fid_column;
    std::vector<bool> binary_fields;
    {
        Statement s(c, "PRAGMA table_info(" + sql::quote_identifier(table) + ")");
        if (!s.ok()) return c.error();
        while (s.step() == SQLITE_ROW) {
            auto name = s.text(1);
            const bool type_null = sqlite3_column_type(s.get(), 2) == SQLITE_NULL;
            auto declared = type_null ? std::optional<std::string>(std::string()) : s.text(2);
            auto pk = s.integer(5);
            if (!name || !declared || !pk) continue;
            if (!geometry_column.empty() && text::eq_ignore_ascii_case(*name, geometry_column))
                continue;
            if (!fid_column && *pk == 1 &&
                text::ascii_uppercase(*declared).find("INT") != std::string::npos) {
                fid_column = std::move(*name);
                continue;
            }
            // A BLOB column keeps its bytes as Base64 text.
            const auto type = sqlite::declared_field_type(*declared);
            binary_fields.push_back(!type);
            info.fields.push_back(Field::make(*name, type.value_or(FieldType::Text)));
        }
        if (stopped(c)) return c.error();
    }

    // 6. The R-tree, as the schema spells its name.
    std::optional<std::string> rtree;
    {
        Statement s(
            c, "SELECT name FROM sqlite_master WHERE lower(name) = lower(?1) AND type = 'table'");
        if (s.ok()) {
            s.bind_text(1, "rtree_" + table + "_" + geometry_column);
            if (s.step() == SQLITE_ROW) rtree = s.text(0);
        }
        if (stopped(c)) return c.error();
        if (!fid_column || geometry_column.empty()) rtree.reset();
    }
    info.has_index = rtree.has_value();

    // 7-8. The extent: the one recorded, else the R-tree's.
    std::optional<geom::Extent> extent;
    {
        Statement s(c,
                    "SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = ?1");
        if (s.ok()) {
            s.bind_text(1, table);
            if (s.step() == SQLITE_ROW) {
                auto a = s.real(0), b = s.real(1), d = s.real(2), e = s.real(3);
                if (a && b && d && e && *a <= *d && *b <= *e) extent = geom::Extent{*a, *b, *d, *e};
            }
        }
        if (stopped(c)) return c.error();
    }
    if (!extent && rtree) {
        Statement s(c, "SELECT min(minx), min(miny), max(maxx), max(maxy) FROM " +
                           sql::quote_identifier(*rtree));
        if (s.ok() && s.step() == SQLITE_ROW) {
            auto a = s.real(0), b = s.real(1), d = s.real(2), e = s.real(3);
            if (a && b && d && e) extent = geom::Extent{*a, *b, *d, *e};
        }
        if (stopped(c)) return c.error();
    }
    info.extent = extent ? source_crs::extent_to_lonlat(crs, *extent) : geom::Extent::empty();

    // 9. The row count: the one the file keeps beside the table, as GDAL
    // keeps it (and trusts it), else counted. Counting walks every page of
    // the table once: a small page cache meanwhile keeps those pages from
    // filling the large one that the queries use. A table whose declared type
    // admits curves or collections is walked in step 12 anyway, which counts
    // its rows then.
    const std::string upper = text::ascii_uppercase(type_name);
    const bool scanned = !geometry_column.empty() &&
                         std::find(std::begin(kSimpleTypes), std::end(kSimpleTypes), upper) ==
                             std::end(kSimpleTypes);
    bool count_kept = false;
    if (!scanned) {
        info.feature_count = kept_count(c, table);
        if (stopped(c)) return c.error();
        count_kept = info.feature_count.has_value();
    }
    if (!scanned && !info.feature_count) {
        const SmallPageCache small(c);
        Statement s(c, "SELECT COUNT(*) FROM " + sql::quote_identifier(table));
        if (s.ok() && s.step() == SQLITE_ROW) {
            if (auto n = s.integer(0); n && *n >= 0)
                info.feature_count = static_cast<std::uint64_t>(*n);
        }
        if (stopped(c)) return c.error();
        s.reset();
    }

    // 10-11. The geometry type: declared, else sampled.
    std::optional<geom::GeometryType> declared;
    for (const auto& [name, kind] : kDeclaredKinds)
        if (upper == name) declared = kind;
    info.geometry_type = declared.value_or(geom::GeometryType::None);
    GeoPackageSource source(std::move(info), std::move(table), std::move(geometry_column),
                            std::move(fid_column), std::move(rtree), std::move(crs),
                            std::move(guarded));
    source.binary_fields_ = std::move(binary_fields);
    source.count_kept_ = count_kept;
    if (!declared && !source.geometry_column_.empty())
        source.info_.geometry_type = source.sample_geometry_type();

    // 12. What reading does to the geometries: only a table whose declared
    // type admits curves or collections can hold them, so only such a table
    // is scanned, and the same walk gives its row count.
    if (scanned) {
        std::optional<std::uint64_t> rows;
        auto notes = source.reading_notes(&rows);
        if (auto* e = std::get_if<DataError>(&notes)) return std::move(*e);
        if (rows) source.info_.feature_count = *rows;
        for (std::string& note : std::get<std::vector<std::string>>(notes))
            source.info_.warnings.push_back(std::move(note));
    }
    return source;
}

std::variant<std::vector<std::string>, DataError> GeoPackageSource::reading_notes(
    std::optional<std::uint64_t>* rows) const {
    std::vector<std::string> notes;
    if (!guarded_) return notes;
    Held held(*guarded_);
    if (guarded_->poisoned || !guarded_->connection) return notes;
    gpkg::ConnectionState& c = guarded_->connection.state();
    const std::string g = sql::quote_identifier(geometry_column_);
    const SmallPageCache small(c);  // the walk passes every page once
    Statement s(c, "SELECT " + g + " FROM " + sql::quote_identifier(table_));
    if (!s.ok()) return c.error();
    std::uint64_t curved = 0, left_out = 0, walked = 0;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        ++walked;
        const auto blob = s.blob(0);
        if (!blob) continue;
        const gpkg::GpkgHeader header = gpkg::geometry_header(*blob);
        if (header.status == gpkg::GpkgHeader::Status::Unusable ||
            !geom::wkb::is_curve_or_collection(header.wkb))
            continue;
        geom::wkb::ReadNotes read;
        (void)geom::wkb::parse(header.wkb, &read);
        curved += read.curved ? 1 : 0;
        left_out += read.left_out;
    }
    if (rc != SQLITE_DONE) return c.error();
    if (rows) *rows = walked;
    if (curved > 0) notes.push_back(io::linearised_note(curved));
    if (left_out > 0) notes.push_back(io::mixed_collection_note(left_out));
    return notes;
}

namespace {

// A 64-bit mix of the time and a process-wide counter under a random key.
std::uint64_t temp_name_hash() {
    static const std::uint64_t key = [] {
        std::random_device rd;
        return (std::uint64_t{rd()} << 32) ^ rd();
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t z =
        key ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

DataError errno_error() {
    return DataError::io(std::error_code(errno, std::generic_category()));
}

// The bytes in a new private file of the system's temporary folder.
std::variant<gpkg::TempFile, DataError> write_temp_copy(std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) return DataError::io(ec);
    constexpr int kAttempts = 9;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "orvella-%ld-%016llx.gpkg", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(temp_name_hash()));
        const std::filesystem::path path = folder / name;
        const int fd =
            ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST && attempt + 1 < kAttempts) continue;
            return errno_error();
        }
        gpkg::TempFile file(path);
        // A database in write-ahead-log mode needs its log's index to be read
        // read-only; the copy has no log, so it is marked as a plain one.
        std::vector<std::uint8_t> head(bytes.begin(),
                                       bytes.begin() + std::min<std::size_t>(bytes.size(), 100));
        const bool wal = head.size() == 100 &&
                         std::equal(head.begin(), head.begin() + 16, "SQLite format 3") &&
                         head[18] == 2 && head[19] == 2;
        if (wal) head[18] = head[19] = 1;
        auto write_all = [&](std::span<const std::uint8_t> part) {
            while (!part.empty()) {
                const ssize_t n = ::write(fd, part.data(), part.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                part = part.subspan(static_cast<std::size_t>(n));
            }
            return true;
        };
        const bool ok =
            write_all(head) && write_all(bytes.subspan(head.size())) && ::fsync(fd) == 0;
        const DataError failure = ok ? DataError::message("") : errno_error();
        if (::close(fd) != 0 && ok) return errno_error();
        if (!ok) return failure;
        return file;
    }
    return DataError::io(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::variant<GeoPackageSource, DataError> open_geopackage_bytes(
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& table) {
    auto copied = write_temp_copy(bytes);
    if (auto* e = std::get_if<DataError>(&copied)) return std::move(*e);
    gpkg::TempFile file = std::get<gpkg::TempFile>(std::move(copied));
    auto opened = open_sqlite_readonly(file.path().string());
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    return open_geopackage(std::get<gpkg::Connection>(std::move(opened)), table, std::move(file));
}

}  // namespace orvella::data
