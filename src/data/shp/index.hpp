#pragma once
// The spatial index of a large .shp: which records lie in a view, without
// reading the records themselves. For each .shp it keeps, in the shared index
// cache, a small SQLite database of record places and single-precision record
// boxes (an R*Tree), reused while the .shp keeps its path, size and time.
// When no cache folder can be used it falls back to walking the record
// headers on each query. The index never writes beside the dataset.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/shp/record.hpp"

namespace orvella::data::shp {

// Where selected records go: each is offered by its 0-based position in the
// .shp, the byte offset of its content and the content's length. An error
// stops the selection and becomes its result.
struct RecordSink {
    virtual ~RecordSink() = default;
    virtual std::optional<DataError> push(std::uint32_t id, std::uint32_t offset,
                                          std::uint32_t len) = 0;
};

// What a selection found: how many records matched, and whether every one of
// them was offered (false when the limit thinned them).
struct Selection {
    std::uint64_t total = 0;
    bool complete = false;
    bool operator==(const Selection&) const = default;
};

// The most records a chunked traversal offers: in practice all of them.
inline constexpr std::uint64_t kTraversalLimit = 4'294'967'295ull;

class ShpSpatialIndex {
  public:
    // Finds or builds the index of the .shp at `shp`, whose length in bytes
    // (below 2^32) the caller has read and whose 100-byte header it has
    // checked. Notes for the user are appended to `notes`: the cut-record
    // note, and when the cache cannot be used, why the .shp is scanned
    // instead (among the reasons: the file's size is no longer `length`, as
    // when it grew after the caller read it). Fails only when the .shp
    // cannot be opened or its header skipped.
    static base::Outcome<ShpSpatialIndex, DataError> open(const std::filesystem::path& shp,
                                                          std::uint64_t length,
                                                          std::vector<std::string>& notes);

    ShpSpatialIndex(ShpSpatialIndex&& other) noexcept;
    ShpSpatialIndex& operator=(ShpSpatialIndex&& other) noexcept;
    ShpSpatialIndex(const ShpSpatialIndex&) = delete;
    ShpSpatialIndex& operator=(const ShpSpatialIndex&) = delete;
    ~ShpSpatialIndex();

    // The number of complete records of the .shp.
    std::uint64_t count() const { return count_; }
    // True for an index held in the cache, false for the scanning form.
    bool cached() const { return db_ != nullptr; }
    // Cached form only: how many records have a box, and the extent of those
    // boxes (none when no record has one). The scanning form answers 0 and
    // none.
    std::uint32_t covered() const { return covered_; }
    const std::optional<RecordBox>& extent() const { return extent_; }
    // The index database (cached form), for diagnostics and tests.
    std::filesystem::path database_path() const;

    // Offers every record that meets `box` (every record when there is no
    // box), in .shp order. Safe to run on several threads at once, and beside
    // `select`: the cached form reads through a connection of its own.
    base::Outcome<Selection, DataError> for_each_match(const std::optional<RecordBox>& box,
                                                       RecordSink& sink) const;
    // Offers at most `limit` of the records that meet `box`: all of them when
    // they fit, else every step-th in .shp order so that the sample spreads
    // over the whole view. The cached form holds its lock while the sink
    // runs; an exception escaping the sink leaves the lock poisoned, and every
    // later `select` on this index fails.
    base::Outcome<Selection, DataError> select(const std::optional<RecordBox>& box,
                                               std::uint64_t limit, RecordSink& sink) const;

    struct Database;  // the cached form's held entry and connection

  private:
    ShpSpatialIndex() = default;

    std::filesystem::path shp_;  // scanning form
    std::uint64_t length_ = 0;   // scanning form
    std::uint64_t count_ = 0;
    std::uint32_t covered_ = 0;
    std::optional<RecordBox> extent_;
    std::unique_ptr<Database> db_;
};

}  // namespace orvella::data::shp
