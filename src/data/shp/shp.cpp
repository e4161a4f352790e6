#include "data/shp/shp.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "base/bytes.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/crs/prj.hpp"
#include "data/crs/reproject.hpp"
#include "data/read/forward_file.hpp"
#include "data/read/limits.hpp"
#include "data/read/names.hpp"
#include "data/read/opened.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rings.hpp"
#include "data/read/rules.hpp"
#include "data/record_values.hpp"
#include "data/shp/dbf_codec_internal.hpp"
#include "data/shp/encoding.hpp"
#include "data/shp/record.hpp"
#include "data/shp/set_files.hpp"
#include "data/shp/shp_internal.hpp"
#include "data/shp/window_file.hpp"

namespace orvella::data::shp {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Largest magnitude a whole Float may have to make its column Integer.
constexpr double kMaxWholeFloat = 9e15;

DataError codec_error(std::string description) {
    return DataError::message("Shapefile: " + description);
}

// The file length a main-file or index header declares, in bytes; an error
// description when the header cannot be read. `which` is "shp" or "shx".
base::Result<std::uint64_t> header_length(Bytes file, std::string_view which) {
    auto header = parse_header(file, which);
    if (!header) return base::fail(std::move(header.error()));
    if (auto length = header->declared_length()) return *length;
    return base::fail("the ." + std::string(which) + " header is damaged");
}

// The record positions the .shx gives, in entry order.
class IndexEntries {
  public:
    static base::Result<IndexEntries> open(Bytes shx) {
        auto length = header_length(shx, "shx");
        if (!length) return base::fail(std::move(length.error()));
        const std::uint64_t count = (*length - kHeaderBytes) / 8;
        if ((shx.size() - kHeaderBytes) / 8 < count)
            return base::fail("the .shx holds fewer index entries than its header announces");
        return IndexEntries(shx, count);
    }
    std::uint64_t count() const { return count_; }
    // Position of entry i in the .shp, or none when its offset or content
    // length is negative.
    std::optional<std::uint64_t> position(std::uint64_t i) const {
        const std::size_t at = kHeaderBytes + std::size_t(i) * 8;
        const std::int32_t offset = base::load_be<std::int32_t>(shx_.data() + at);
        const std::int32_t length = base::load_be<std::int32_t>(shx_.data() + at + 4);
        if (offset < 0 || length < 0) return std::nullopt;
        return std::uint64_t(offset) * 2;
    }

  private:
    IndexEntries(Bytes shx, std::uint64_t count) : shx_(shx), count_(count) {}
    Bytes shx_;
    std::uint64_t count_ = 0;
};

// One visit of the walk.
struct Visit {
    // Away: the record lies outside the part of the .shp held now.
    enum class Kind : std::uint8_t { Content, Unreadable, Stop, Away };
    Kind kind = Kind::Stop;
    Bytes content;
};

// The part of the .shp a walk may look at: bytes [at, at + held.size()) of a
// file of `file_size` bytes (all of it for a set in memory).
struct ShpWindow {
    Bytes held;
    std::uint64_t at = 0;
    std::uint64_t file_size = 0;

    // The bytes [pos, pos + n) of the file, when held.
    std::optional<Bytes> bytes(std::uint64_t pos, std::uint64_t n) const {
        if (pos < at || pos - at > held.size() || n > held.size() - (pos - at)) return std::nullopt;
        return held.subspan(std::size_t(pos - at), std::size_t(n));
    }
};

// Walks the records of the .shp in file order, or in .shx order when the
// index was given, never past the declared length or the real end. A record
// outside the window's bytes is a visit Away, which leaves the walk where it
// stands: once the window holds `wanted()`, the same record comes again.
class RecordWalk {
  public:
    RecordWalk(const ShpWindow& shp, std::uint64_t declared_end, std::optional<IndexEntries> index)
        : shp_(shp),
          end_(std::min<std::uint64_t>(declared_end, shp.file_size)),
          index_(std::move(index)) {}

    Visit next() {
        if (index_) {
            // An entry that cannot lead to a record makes that one record
            // unreadable; the entries after it are still followed.
            if (entry_ >= index_->count()) return {};
            const auto pos = index_->position(entry_);
            if (!pos) {
                ++entry_;
                return {Visit::Kind::Unreadable, {}};
            }
            Visit visit = at(*pos).first;
            if (visit.kind == Visit::Kind::Away) return visit;
            ++entry_;
            if (visit.kind != Visit::Kind::Content) return visit;
            // Entries may point at one record many times over, and each visit
            // becomes a shape of its own. In a sound file every record is
            // visited once, so the records visited never add up to more than
            // the file: past that, the entries repeat records and are refused,
            // which keeps the shapes made in proportion to the bytes present.
            visited_ += 8 + visit.content.size();
            if (visited_ > shp_.file_size) return {Visit::Kind::Unreadable, {}};
            return visit;
        }
        if (pos_ >= end_) return {};
        auto [visit, next] = at(pos_);
        if (visit.kind == Visit::Kind::Away) return visit;
        // A record whose length cannot be known ends a walk in file order.
        if (!next) {
            pos_ = end_;
        } else {
            pos_ = *next;
        }
        return visit;
    }

    // The bytes (offset, count) of the .shp the last visit Away needed.
    std::pair<std::uint64_t, std::uint64_t> wanted() const { return wanted_; }

  private:
    // The record at `pos` and the position after it (none when unknown).
    std::pair<Visit, std::optional<std::uint64_t>> at(std::uint64_t pos) {
        if (pos > end_ || end_ - pos < 8) return {{Visit::Kind::Unreadable, {}}, std::nullopt};
        const auto head = shp_.bytes(pos, 8);
        if (!head) return away(pos, 8);
        const std::int32_t words = base::load_be<std::int32_t>(head->data() + 4);
        if (words < 0) return {{Visit::Kind::Unreadable, {}}, std::nullopt};
        const std::uint64_t bytes = std::uint64_t(words) * 2;
        const std::uint64_t start = pos + 8;
        if (bytes > end_ - start) return {{Visit::Kind::Unreadable, {}}, std::nullopt};
        const auto content = shp_.bytes(start, bytes);
        if (!content) return away(pos, 8 + bytes);
        return {{Visit::Kind::Content, *content}, start + bytes};
    }
    std::pair<Visit, std::optional<std::uint64_t>> away(std::uint64_t pos, std::uint64_t bytes) {
        wanted_ = {pos, bytes};
        return {{Visit::Kind::Away, {}}, std::nullopt};
    }

    const ShpWindow& shp_;
    std::uint64_t end_;
    std::optional<IndexEntries> index_;
    std::uint64_t entry_ = 0;
    std::uint64_t pos_ = kHeaderBytes;
    std::uint64_t visited_ = 0;  // record bytes visited in .shx order
    std::pair<std::uint64_t, std::uint64_t> wanted_{0, 0};
};

// Where a read takes the bytes of the .shp and of the .dbf rows: the whole
// files in memory, or windows read from the files as the walk moves on.
class SetBytes {
  public:
    virtual ~SetBytes() = default;
    // The part of the .shp held now.
    const ShpWindow& shp() const { return window_; }
    // Holds bytes [pos, pos + count) of the .shp, which lie inside the file.
    virtual std::optional<DataError> hold_shp(std::uint64_t pos, std::uint64_t count) = 0;
    // Bytes [pos, pos + count) of the .dbf, which lie inside the file; good
    // until the next call.
    virtual base::Outcome<Bytes, DataError> dbf(std::uint64_t pos, std::uint64_t count) = 0;

  protected:
    ShpWindow window_;
};

class BytesInMemory final : public SetBytes {
  public:
    BytesInMemory(Bytes shp, Bytes dbf) : dbf_(dbf) { window_ = {shp, 0, shp.size()}; }
    std::optional<DataError> hold_shp(std::uint64_t, std::uint64_t) override {
        // The whole file is held: no record is ever away.
        return codec_error("the .shp is held whole");
    }
    base::Outcome<Bytes, DataError> dbf(std::uint64_t pos, std::uint64_t count) override {
        return dbf_.subspan(std::size_t(pos), std::size_t(count));
    }

  private:
    Bytes dbf_;
};

// The .shp and the .dbf of a set on disk read a window at a time: the .shp
// `shp_window` bytes at once (more for a larger record), the .dbf the rows
// of one block at once, each into room reused from window to window. A file
// found shorter than it was when opened (changed while it was read) fails
// the read, and `changed` tells so.
class BytesFromFiles final : public SetBytes {
  public:
    BytesFromFiles(base::ReadHandle shp, base::ReadHandle dbf, std::size_t shp_window)
        : shp_window_(shp_window),
          shp_handle_(std::move(shp)),
          dbf_handle_(std::move(dbf)),
          shp_(shp_handle_.fd(), 1, 0, false),
          dbf_(dbf_handle_.fd(), 1, 0, false) {
        window_.file_size = shp_handle_.size();
    }

    std::uint64_t dbf_size() const { return dbf_handle_.size(); }
    // The set is better read whole: it changed while it was read, or its
    // index sent the windows back and forth until they read more than
    // kMostRereads times the files.
    bool fall_back() const { return changed_ || over_read_; }

    std::optional<DataError> hold_shp(std::uint64_t pos, std::uint64_t count) override {
        const std::uint64_t n = std::min<std::uint64_t>(
            window_.file_size - pos, std::max<std::uint64_t>(shp_window_, count));
        if (auto e = take(shp_taken_, n, window_.file_size)) return e;
        if (shp_room_.size() < n) shp_room_.resize(std::size_t(n));
        const auto into = std::span(shp_room_).first(std::size_t(n));
        window_.held = {};
        if (auto e = shp_.read_at(pos, into)) return failed(e);
        window_.held = into;
        window_.at = pos;
        return std::nullopt;
    }

    base::Outcome<Bytes, DataError> dbf(std::uint64_t pos, std::uint64_t count) override {
        if (auto e = take(dbf_taken_, count, dbf_handle_.size())) return std::move(*e);
        if (dbf_room_.size() < count) dbf_room_.resize(std::size_t(count));
        const auto into = std::span(dbf_room_).first(std::size_t(count));
        if (auto e = dbf_.read_at(pos, into)) return failed(e);
        return Bytes(into);
    }

  private:
    // What a whole read of the set would take, at most this many times over,
    // may go through the windows: an .shx whose entries jump back and forth
    // across a large .shp cannot make the read go on for hours.
    static constexpr std::uint64_t kMostRereads = 4;

    std::optional<DataError> take(std::uint64_t& taken, std::uint64_t n, std::uint64_t file_size) {
        taken += n;
        if (taken <= kMostRereads * file_size + shp_window_) return std::nullopt;
        over_read_ = true;
        return codec_error("the set's index sends the read back and forth");
    }

    DataError failed(std::error_code e) {
        if (e == io::ForwardFileError::cut_short) {
            changed_ = true;
            return codec_error("the set changed while it was read");
        }
        return DataError::io(e);
    }

    std::size_t shp_window_;
    base::ReadHandle shp_handle_;
    base::ReadHandle dbf_handle_;
    // Requests go straight to the files, each into the room it names.
    WindowFile shp_;
    WindowFile dbf_;
    std::vector<std::uint8_t> shp_room_;
    std::vector<std::uint8_t> dbf_room_;
    std::uint64_t shp_taken_ = 0, dbf_taken_ = 0;
    bool changed_ = false;
    bool over_read_ = false;
};

// The set as the read walks it, whatever holds the bytes: the .shp and the
// .dbf rows through `bytes` (whose window starts at the file's start), the
// leading bytes of the .dbf (at least its header, or all of it), the .shx.
struct PartsView {
    SetBytes* bytes = nullptr;
    Bytes dbf_head;
    std::uint64_t dbf_size = 0;
    std::optional<Bytes> shx;
    const std::optional<std::string>* prj = nullptr;
    const std::optional<std::vector<std::uint8_t>>* cpg = nullptr;
};

// The coordinate system the data is read from, and the transform when one is used.
struct ReadCrs {
    std::optional<Crs> crs;
    std::optional<CrsTransform> transform;
};

base::Outcome<ReadCrs, DataError> choose_crs(const std::optional<std::string>& prj,
                                             const std::optional<Crs>& crs_override,
                                             std::vector<std::string>& warnings) {
    if (crs_override) {
        auto made = CrsTransform::make(*crs_override);
        if (!made) return DataError::message(made.error());
        if (crs_override->kind() == CrsKind::LonLat) return ReadCrs{};
        return ReadCrs{*crs_override, std::move(*made)};
    }
    std::optional<Crs> system = prj_system(prj, warnings);
    if (!system || system->kind() == CrsKind::LonLat) return ReadCrs{};
    auto made = CrsTransform::make(*system);
    if (!made) {
        warnings.push_back(unusable_prj_warning(made.error()));
        return ReadCrs{};
    }
    return ReadCrs{std::move(*system), std::move(*made)};
}

// Double columns whose every Float is a whole number below 9e15 become Integer.
void settle_integer_columns(Dataset& ds) {
    const std::size_t n = ds.fields.size();
    std::vector<std::uint8_t> candidate(n, 0);
    std::vector<std::uint8_t> seen(n, 0);
    for (std::size_t i = 0; i < n; ++i) candidate[i] = ds.fields[i].ty == FieldType::Double;
    for (const Feature& f : ds.features()) {
        for (std::size_t i = 0; i < n && i < f.attrs.size(); ++i) {
            if (!candidate[i]) continue;
            if (auto v = f.attrs[i].as_float(); v && f.attrs[i].kind() == Value::Kind::Float) {
                seen[i] = 1;
                if (!(std::trunc(*v) == *v && std::fabs(*v) < kMaxWholeFloat)) candidate[i] = 0;
            }
        }
    }
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        candidate[i] = candidate[i] && seen[i];
        any = any || candidate[i];
    }
    if (!any) return;
    for (std::size_t i = 0; i < n; ++i)
        if (candidate[i]) ds.fields[i].ty = FieldType::Integer;
    for (Feature& f : ds.features_mut()) {
        for (std::size_t i = 0; i < n && i < f.attrs.size(); ++i) {
            if (!candidate[i] || f.attrs[i].kind() != Value::Kind::Float) continue;
            f.attrs[i] = Value::integer(static_cast<std::int64_t>(*f.attrs[i].as_float()));
        }
    }
}

geom::GeometryType layer_kind(const Dataset& ds, std::optional<geom::GeometryType> declared,
                              bool any_failed) {
    const geom::GeometryType kind = majority_layer_kind(ds.features());
    if (kind == geom::GeometryType::None && any_failed && declared) return *declared;
    return kind;
}

// What the walk over the records found besides the features.
struct Tally {
    std::uint64_t unreadable = 0;
    std::uint64_t converted = 0;
    std::uint64_t failed = 0;
    // The layer kind of the first shape given a row, before any conversion.
    std::optional<geom::GeometryType> declared;
};

enum class Conversion : std::uint8_t { None, Converted, Failed };

// The geometry converted to longitude/latitude when the data needs it; a
// geometry with a coordinate that does not convert to a finite one is
// dropped.
Conversion to_lonlat(std::optional<geom::Geometry>& geometry, const CrsTransform* transform) {
    if (!geometry || !transform) return Conversion::None;
    geom::Geometry g = geometry_to_lonlat(std::move(*geometry), *transform);
    bool finite = true;
    g.all_finite(finite);
    if (!finite) {
        geometry.reset();
        return Conversion::Failed;
    }
    geometry = std::move(g);
    return Conversion::Converted;
}

void count(Tally& tally, Conversion c) {
    if (c == Conversion::Converted) ++tally.converted;
    if (c == Conversion::Failed) ++tally.failed;
}

// The records one after another, each shape paired with its row as it comes.
void read_in_order(RecordWalk& walk, dbf::DbfTable& table, std::span<const std::size_t> cell_of,
                   const std::optional<CrsTransform>& transform, Dataset& ds, Tally& tally) {
    DbfRecord row;
    while (!table.at_end()) {
        const Visit visit = walk.next();
        if (visit.kind == Visit::Kind::Stop) break;
        if (visit.kind == Visit::Kind::Unreadable) {
            ++tally.unreadable;
            continue;
        }
        DecodedRecord shape = decode_record(visit.content);
        const bool multipatch =
            record_shape_type(visit.content) == std::int32_t(ShapeType::MultiPatch);
        if (shape.kind == DecodedRecord::Kind::Unreadable && !multipatch) {
            ++tally.unreadable;
            continue;
        }
        // The shape takes its row, even a MultiPatch that is then left out.
        const auto got = table.next(row);
        if (got == dbf::DbfTable::Row::End) break;
        if (got == dbf::DbfTable::Row::Unreadable || multipatch) {
            ++tally.unreadable;
            continue;
        }
        std::optional<geom::Geometry> geometry = std::move(shape.geometry);
        if (geometry && !tally.declared) tally.declared = geometry->layer_kind();
        count(tally, to_lonlat(geometry, transform ? &*transform : nullptr));
        std::vector<Value> values;
        values.reserve(cell_of.size());
        for (std::size_t c : cell_of)
            values.push_back(c < row.size() ? dbf_value(row[c].second) : Value::null());
        ds.push_feature(std::move(geometry), std::move(values));
    }
}

// The first failure of a parallel step, kept to become the read's error.
class StepFailure {
  public:
    template <class Body>
    void guard(Body&& body) noexcept {
        try {
            body();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!first_) first_ = std::current_exception();
        }
    }
    std::optional<DataError> error() const {
        if (!first_) return std::nullopt;
        try {
            std::rethrow_exception(first_);
        } catch (const std::exception& e) {
            return codec_error(std::string("the read failed: ") + e.what());
        } catch (...) {
            return codec_error("the read failed");
        }
    }

  private:
    std::mutex mutex_;
    std::exception_ptr first_;
};

// Ranges of a parallel step of the whole read.
constexpr std::size_t kGrain = 256;
// The most bytes of rows one block holds.
constexpr std::size_t kBlockRowBytes = std::size_t{16} << 20;

// One visit of a block and what became of it.
struct Slot {
    enum class Fate : std::uint8_t { Skipped, Unreadable, Row, Feature };
    Visit visit;
    DecodedRecord shape;
    bool multipatch = false;
    Fate fate = Fate::Skipped;
    std::uint64_t row = 0;
    Conversion conversion = Conversion::None;
    std::optional<geom::GeometryType> kind;  // before conversion
    std::vector<Value> values;
};

// The same records and rows as `read_in_order`, in blocks of `block_visits`
// visits: the shapes of a block are decoded at once, paired with their rows
// in order, and the rows read and the shapes converted at once; the features
// keep the order of the visits.
std::optional<DataError> read_in_blocks(RecordWalk& walk, const dbf::DbfTable& table,
                                        SetBytes& bytes, std::span<const std::size_t> cell_of,
                                        const std::optional<CrsTransform>& transform,
                                        std::size_t block_visits, std::vector<Feature>& out,
                                        Tally& tally) {
    const CrsTransform* convert = transform ? &*transform : nullptr;
    const std::uint64_t rows = table.row_count();
    const dbf::DbfLayout& layout = table.layout();
    // Each feature takes a row and a record of at least 12 bytes, its header
    // and its shape type: room for the most there can be, taken once.
    out.reserve(std::size_t(std::min<std::uint64_t>(rows, bytes.shp().file_size / 12)));
    // The rows of a block are held together: a block of wide rows has fewer.
    block_visits = std::max<std::size_t>(
        1, std::min<std::size_t>(block_visits, kBlockRowBytes / layout.record_length));
    std::uint64_t next_row = 0;
    std::vector<Slot> slots;
    bool walking = true;
    while (walking && next_row < rows) {
        slots.clear();
        bool away = false;
        while (slots.size() < block_visits) {
            Visit visit = walk.next();
            if (visit.kind == Visit::Kind::Away) {
                away = true;
                break;
            }
            if (visit.kind == Visit::Kind::Stop) {
                walking = false;
                break;
            }
            slots.emplace_back().visit = visit;
        }
        StepFailure failure;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slots.size(), kGrain),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              failure.guard([&] {
                                  for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                      Slot& slot = slots[i];
                                      if (slot.visit.kind != Visit::Kind::Content) continue;
                                      slot.shape = decode_record(slot.visit.content);
                                      slot.multipatch = record_shape_type(slot.visit.content) ==
                                                        std::int32_t(ShapeType::MultiPatch);
                                  }
                              });
                          });
        if (auto e = failure.error()) return e;
        // Rows go to the shapes in visit order; the walk ends with the rows.
        const std::uint64_t row_base = next_row;
        std::size_t used = 0;
        for (; used < slots.size() && next_row < rows; ++used) {
            Slot& slot = slots[used];
            if (slot.visit.kind == Visit::Kind::Unreadable ||
                (slot.shape.kind == DecodedRecord::Kind::Unreadable && !slot.multipatch)) {
                ++tally.unreadable;
                continue;
            }
            slot.fate = Slot::Fate::Row;
            slot.row = next_row++;
        }
        if (used < slots.size()) walking = false;
        // The block's rows follow one another: they are taken at once.
        auto held_rows = bytes.dbf(layout.header_length + row_base * layout.record_length,
                                   (next_row - row_base) * layout.record_length);
        if (!held_rows) return held_rows.error();
        const Bytes row_bytes = *held_rows;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, used, kGrain),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              failure.guard([&] {
                                  std::vector<Value> cells;
                                  for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                      Slot& slot = slots[i];
                                      if (slot.fate != Slot::Fate::Row) continue;
                                      const Bytes row = row_bytes.subspan(
                                          std::size_t((slot.row - row_base) * layout.record_length),
                                          layout.record_length);
                                      if (slot.multipatch ||
                                          !table.row_values(row, cell_of, cells, slot.values)) {
                                          slot.fate = Slot::Fate::Unreadable;
                                          continue;
                                      }
                                      if (slot.shape.geometry)
                                          slot.kind = slot.shape.geometry->layer_kind();
                                      slot.conversion = to_lonlat(slot.shape.geometry, convert);
                                      slot.fate = Slot::Fate::Feature;
                                  }
                              });
                          });
        if (auto e = failure.error()) return e;
        for (std::size_t i = 0; i < used; ++i) {
            Slot& slot = slots[i];
            if (slot.fate == Slot::Fate::Unreadable) ++tally.unreadable;
            if (slot.fate != Slot::Fate::Feature) continue;
            if (slot.kind && !tally.declared) tally.declared = slot.kind;
            count(tally, slot.conversion);
            // Numbered as the dataset numbers pushed features: 1, 2, 3, ...
            out.push_back(
                Feature{out.size() + 1, std::move(slot.shape.geometry), std::move(slot.values)});
        }
        if (away && walking) {
            const auto [pos, count] = walk.wanted();
            if (auto e = bytes.hold_shp(pos, count)) return e;
        }
    }
    return std::nullopt;
}

// What one pass over the features finds for `settle_integer_columns`, and
// the extent of their geometries.
struct ColumnScan {
    std::vector<std::uint8_t> candidate;
    std::vector<std::uint8_t> seen;
    geom::Extent extent;
};

// `settle_integer_columns` with the features scanned and changed in
// parallel; the extent of the geometries, as `Dataset::extent` gives it.
base::Outcome<geom::Extent, DataError> settle_integer_columns_in_parallel(Dataset& ds) {
    const std::size_t n = ds.fields.size();
    ColumnScan start;
    start.candidate.assign(n, 0);
    start.seen.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) start.candidate[i] = ds.fields[i].ty == FieldType::Double;
    const std::vector<Feature>& list = ds.features();
    StepFailure failure;
    const ColumnScan scan = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, list.size(), kGrain * 4), start,
        [&](const tbb::blocked_range<std::size_t>& range, ColumnScan part) {
            failure.guard([&] {
                for (std::size_t k = range.begin(); k != range.end(); ++k) {
                    const Feature& f = list[k];
                    if (f.geometry) part.extent.include(f.geometry->extent());
                    for (std::size_t i = 0; i < n && i < f.attrs.size(); ++i) {
                        if (!part.candidate[i] || f.attrs[i].kind() != Value::Kind::Float) continue;
                        const double v = *f.attrs[i].as_float();
                        part.seen[i] = 1;
                        if (!(std::trunc(v) == v && std::fabs(v) < kMaxWholeFloat))
                            part.candidate[i] = 0;
                    }
                }
            });
            return part;
        },
        [](ColumnScan a, const ColumnScan& b) {
            for (std::size_t i = 0; i < a.candidate.size(); ++i) {
                a.candidate[i] = a.candidate[i] && b.candidate[i];
                a.seen[i] = a.seen[i] || b.seen[i];
            }
            a.extent.include(b.extent);
            return a;
        });
    if (auto e = failure.error()) return std::move(*e);
    std::vector<std::uint8_t> settle(n, 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        settle[i] = scan.candidate[i] && scan.seen[i];
        any = any || settle[i];
    }
    if (!any) return scan.extent;
    for (std::size_t i = 0; i < n; ++i)
        if (settle[i]) ds.fields[i].ty = FieldType::Integer;
    std::vector<Feature>& features = ds.features_mut();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, features.size(), kGrain * 4),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          failure.guard([&] {
                              for (std::size_t k = range.begin(); k != range.end(); ++k) {
                                  Feature& f = features[k];
                                  for (std::size_t i = 0; i < n && i < f.attrs.size(); ++i) {
                                      if (!settle[i] || f.attrs[i].kind() != Value::Kind::Float)
                                          continue;
                                      f.attrs[i] = Value::integer(
                                          static_cast<std::int64_t>(*f.attrs[i].as_float()));
                                  }
                              }
                          });
                      });
    if (auto e = failure.error()) return std::move(*e);
    return scan.extent;
}

base::Outcome<ShpReadResult, DataError> read_view(const PartsView& parts, std::string_view name,
                                                  const std::optional<Crs>& crs_override,
                                                  std::size_t block_visits) {
    std::vector<std::string> warnings;
    const std::uint8_t language_driver = parts.dbf_head.size() >= 30 ? parts.dbf_head[29] : 0;
    const ShpEncoding encoding = choose_encoding(*parts.cpg, language_driver, warnings);

    auto table = dbf::DbfTable::open_head(parts.dbf_head, parts.dbf_size, encoding);
    if (!table) return DataError::message("Shapefile: the .dbf: " + table.error());
    const auto pairs = dbf_fields(table->names(), table->columns());
    Dataset ds(std::string(name), geom::GeometryType::None, fields_from_names(pairs));

    std::optional<IndexEntries> index;
    if (parts.shx) {
        auto entries = IndexEntries::open(*parts.shx);
        if (!entries) return codec_error(entries.error());
        index = std::move(*entries);
    }
    auto shp_length = header_length(parts.bytes->shp().held, "shp");
    if (!shp_length) return codec_error(shp_length.error());

    auto read_crs = choose_crs(*parts.prj, crs_override, warnings);
    if (!read_crs) return read_crs.error();

    // Each field takes the cell of the first column of its name. The columns
    // never change from row to row, so the names are matched once here rather
    // than for every row (which would cost fields x columns per row).
    std::vector<std::size_t> cell_of;
    cell_of.reserve(ds.fields.size());
    for (const Field& f : ds.fields) {
        const auto& names = table->names();
        cell_of.push_back(
            std::size_t(std::find(names.begin(), names.end(), f.name) - names.begin()));
    }

    RecordWalk walk(parts.bytes->shp(), *shp_length, std::move(index));
    Tally tally;
    geom::Extent extent;
    // One record after another needs the whole files in memory.
    if (block_visits == 0 && parts.dbf_size == parts.dbf_head.size() &&
        parts.bytes->shp().held.size() == parts.bytes->shp().file_size) {
        read_in_order(walk, *table, cell_of, read_crs->transform, ds, tally);
        settle_integer_columns(ds);
        extent = ds.extent();
    } else {
        std::vector<Feature> features;
        if (auto e = read_in_blocks(walk, *table, *parts.bytes, cell_of, read_crs->transform,
                                    std::max<std::size_t>(block_visits, 1), features, tally))
            return std::move(*e);
        // The room taken for the most records there could be is given back
        // when far fewer came (large or unreadable records).
        if (features.capacity() / 2 > features.size()) features.shrink_to_fit();
        ds.set_features(std::move(features));
        auto settled = settle_integer_columns_in_parallel(ds);
        if (!settled) return settled.error();
        extent = *settled;
    }
    const std::uint64_t unreadable = tally.unreadable, converted = tally.converted,
                        failed = tally.failed;

    ds.geometry_type = layer_kind(ds, tally.declared, failed > 0);
    ds.crs = read_crs->crs;
    ds.crs_incomplete = failed > 0;

    if (beyond_lonlat(extent)) warnings.emplace_back(kNotLonLatWarning);
    if (unreadable > 0)
        warnings.push_back(std::to_string(unreadable) + " shapes were unreadable or unsupported");
    if (failed > 0) {
        warnings.push_back(
            converted == 0
                ? std::string("no shape could be converted to longitude/latitude: the .prj "
                              "doesn't seem to match the coordinates")
                : std::to_string(failed) +
                      " shapes couldn't be converted to longitude/latitude and have no "
                      "geometry");
    }
    return ShpReadResult{std::move(ds), std::move(warnings)};
}

// A .shp smaller than the windows' threshold is read one record after
// another: its few records would not pay for the parallel steps.
std::size_t blocks_for(std::size_t shp_bytes) {
    const ReadWindows windows;
    return shp_bytes >= windows.from_bytes ? windows.block_visits : 0;
}

// A whole file of at most 256 MiB.
base::Outcome<std::string, DataError> read_limited(const std::filesystem::path& path) {
    auto read = base::read_capped(path, kMaxReadBytes);
    if (!read) return DataError::io(read.error());
    if (!*read) {
        // Grown past the limit since its size was checked: report the size it has now.
        auto size = io::check_file_size(path);
        if (!size) return size.error();
        return DataError::message("file is too large (more than " + std::to_string(kMaxReadBytes) +
                                  " bytes)");
    }
    return std::move(**read);
}

Bytes bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool regular_file_at(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// The read of a large set on disk through windows of its files, so that
// neither the .shp nor the .dbf is ever held whole; none when the set is
// better read whole: small, larger than a read may take (the whole read tells
// so), or changed while it was read (the whole read reads what is there
// now). The caller has checked the sizes and found the .dbf.
std::optional<base::Outcome<ShpReadResult, DataError>> read_in_windows(
    const std::filesystem::path& path, const std::filesystem::path& dbf_path, bool has_shx,
    std::string_view name, const std::optional<Crs>& crs_override, const ReadWindows& windows) {
    auto shp_handle = base::ReadHandle::open(path);
    auto dbf_handle = base::ReadHandle::open(dbf_path);
    if (!shp_handle || !dbf_handle) return std::nullopt;
    if (shp_handle->size() < windows.from_bytes || shp_handle->size() > kMaxReadBytes ||
        dbf_handle->size() > kMaxReadBytes)
        return std::nullopt;
    BytesFromFiles bytes(std::move(*shp_handle), std::move(*dbf_handle), windows.shp_window);
    // The .dbf header is at most 65,535 bytes long.
    const std::uint64_t head_size = std::min<std::uint64_t>(bytes.dbf_size(), 65536);
    std::vector<std::uint8_t> head;
    {
        auto read = bytes.dbf(0, head_size);
        if (!read) return bytes.fall_back() ? std::nullopt : std::optional(std::move(read.error()));
        head.assign(read->begin(), read->end());
    }
    if (auto e = bytes.hold_shp(0, 0)) return bytes.fall_back() ? std::nullopt : std::optional(*e);
    std::optional<std::string> shx;
    if (has_shx) {
        auto read = read_limited(side_file(path, "shx"));
        if (!read) return std::optional(std::move(read.error()));
        shx = std::move(*read);
    }
    const std::optional<std::string> prj = read_prj(path.native());
    std::vector<std::string> side_warnings;
    const std::optional<std::vector<std::uint8_t>> cpg = read_cpg(path, side_warnings);

    PartsView view{&bytes, head, bytes.dbf_size(), std::nullopt, &prj, &cpg};
    if (shx) view.shx = bytes_of(*shx);
    auto result = read_view(view, name, crs_override, windows.block_visits);
    if (!result && bytes.fall_back()) return std::nullopt;
    if (result) {
        for (std::string& w : side_warnings) result->warnings.push_back(std::move(w));
    }
    return std::optional(std::move(result));
}

}  // namespace

base::Outcome<ShpReadResult, DataError> read_parts_in_blocks(const ShpParts& parts,
                                                             std::string_view name,
                                                             const std::optional<Crs>& crs_override,
                                                             std::size_t block_visits) {
    BytesInMemory bytes(parts.shp, parts.dbf);
    PartsView view{&bytes, parts.dbf, parts.dbf.size(), std::nullopt, &parts.prj, &parts.cpg};
    if (parts.shx) view.shx = Bytes(*parts.shx);
    return read_view(view, name, crs_override, block_visits);
}

base::Outcome<ShpReadResult, DataError> read_parts(const ShpParts& parts, std::string_view name,
                                                   const std::optional<Crs>& crs_override) {
    return read_parts_in_blocks(parts, name, crs_override, blocks_for(parts.shp.size()));
}

base::Outcome<ShpReadResult, DataError> read(const std::filesystem::path& path,
                                             std::string_view name,
                                             const std::optional<Crs>& crs_override) {
    return read_with_windows(path, name, crs_override, ReadWindows{});
}

base::Outcome<ShpReadResult, DataError> read_with_windows(const std::filesystem::path& path,
                                                          std::string_view name,
                                                          const std::optional<Crs>& crs_override,
                                                          const ReadWindows& windows) {
    if (auto c = io::check_file_size(path); !c) return c.error();
    const std::filesystem::path dbf_path = side_file(path, "dbf");
    if (!regular_file_at(dbf_path))
        return DataError::message("Shapefile: " + base::text::decode_lossy(dbf_path.native()) +
                                  " is missing");
    if (auto c = io::check_file_size(dbf_path); !c) return c.error();
    const std::filesystem::path shx_path = side_file(path, "shx");
    const bool has_shx = regular_file_at(shx_path);
    if (has_shx) {
        if (auto c = io::check_file_size(shx_path); !c) return c.error();
    }

    if (auto streamed = read_in_windows(path, dbf_path, has_shx, name, crs_override, windows))
        return std::move(*streamed);

    auto shp = read_limited(path);
    if (!shp) return shp.error();
    auto dbf = read_limited(dbf_path);
    if (!dbf) return dbf.error();
    std::optional<std::string> shx;
    if (has_shx) {
        auto read = read_limited(shx_path);
        if (!read) return read.error();
        shx = std::move(*read);
    }
    const std::optional<std::string> prj = read_prj(path.native());
    std::vector<std::string> side_warnings;
    const std::optional<std::vector<std::uint8_t>> cpg = read_cpg(path, side_warnings);

    BytesInMemory bytes(bytes_of(*shp), bytes_of(*dbf));
    PartsView view{&bytes, bytes_of(*dbf), dbf->size(), std::nullopt, &prj, &cpg};
    if (shx) view.shx = bytes_of(*shx);
    auto result = read_view(view, name, crs_override, blocks_for(shp->size()));
    if (!result) return result;
    for (std::string& w : side_warnings) result->warnings.push_back(std::move(w));
    return result;
}

}  // namespace orvella::data::shp
