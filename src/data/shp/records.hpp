#pragma once
// The record readers behind the spatial index: each record the index offers
// (by position, content offset and content length) is read from the .shp,
// decoded, converted to longitude/latitude and given its .dbf row, and the
// feature goes either into budget-bounded chunks for a walk over a view or
// into one list for a bounded query. A record that cannot be read is counted
// and skipped, never an error; a row marked deleted drops its record without
// being counted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/read_file.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/provider.hpp"
#include "data/shp/dbf.hpp"
#include "data/shp/encoding.hpp"
#include "data/shp/index.hpp"
#include "data/shp/window_file.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::shp {

// Both files of a set read through one window each, of at most 1 MiB, reused
// for every record of a walk: records that follow one another are read in
// blocks, scattered ones (a small view of a large set) one by one.
inline constexpr std::size_t kRecordBufferBytes = 1'048'576;

// The .shp and the .dbf of one walk or query, open for reading. Each walk
// opens its own: the readers keep a position.
class RecordFiles {
  public:
    // Opening errors are input/output errors.
    static base::Outcome<RecordFiles, DataError> open(const std::filesystem::path& shp,
                                                      const std::filesystem::path& dbf);

    WindowFile& shp() { return shp_; }
    WindowFile& dbf() { return dbf_; }
    // The .shp's size when it was opened: no record reaches past it.
    std::uint64_t shp_size() const { return shp_handle_.size(); }

  private:
    RecordFiles(base::ReadHandle shp_handle, base::ReadHandle dbf_handle);

    // The handles own the descriptors; the readers borrow them.
    base::ReadHandle shp_handle_;
    base::ReadHandle dbf_handle_;
    WindowFile shp_;
    WindowFile dbf_;
};

// What one walk reads records with: the open files, the table's layout, its
// text encoding and the coordinate system, with a record buffer and a row
// buffer reused for every record. Borrowed by one sink on one thread.
class RecordReader {
  public:
    RecordReader(RecordFiles& files, const dbf::DbfLayout& layout, const ShpEncoding& encoding,
                 const source_crs::SourceCrs& crs);

    // The feature of record `id` (0-based), numbered id + 1: its geometry in
    // longitude/latitude (none for a null shape) and one value per field (all
    // Null past the table's last row). None when the record is skipped (the
    // .shp bytes or the row cannot be read, the content is no readable shape,
    // a converted coordinate is not finite; each counted in `skipped`) or its
    // row is marked deleted (not counted).
    std::optional<Feature> read(std::uint32_t id, std::uint32_t offset, std::uint32_t len);

    // Records that failed to become features.
    std::uint64_t skipped() const { return skipped_; }

  private:
    RecordFiles& files_;
    const dbf::DbfLayout& layout_;
    const ShpEncoding& encoding_;
    const source_crs::SourceCrs& crs_;
    std::vector<std::uint8_t> record_;
    std::vector<std::uint8_t> row_;
    std::uint64_t skipped_ = 0;
};

// A walk over a view handed on in chunks: a chunk goes to the consumer as
// soon as the next feature would take its estimated size past the budget, so
// features in flight stay within about one budget. A single feature larger
// than the budget travels in a chunk of its own.
class RecordChunkSink final : public RecordSink {
  public:
    // `budget` is never 0 (the source refuses a zero budget first).
    RecordChunkSink(RecordReader& reader, std::uint64_t budget, const ChunkCallback& consumer);

    std::optional<DataError> push(std::uint32_t id, std::uint32_t offset,
                                  std::uint32_t len) override;
    // One feature into the chunks (the step after reading a record).
    std::optional<DataError> take(Feature feature);
    // Hands over the last chunk when it holds features.
    std::optional<DataError> finish();

    // The estimated size of the chunk being filled.
    std::uint64_t chunk_bytes() const { return chunk_bytes_; }
    std::uint64_t skipped() const { return reader_.skipped(); }

  private:
    std::optional<DataError> hand_over();

    RecordReader& reader_;
    std::vector<Feature> chunk_;
    std::uint64_t chunk_bytes_ = 0;
    std::uint64_t budget_;
    const ChunkCallback& consumer_;
};

// A bounded query: every record offered becomes one feature of the list.
class RecordListSink final : public RecordSink {
  public:
    explicit RecordListSink(RecordReader& reader) : reader_(reader) {}

    std::optional<DataError> push(std::uint32_t id, std::uint32_t offset,
                                  std::uint32_t len) override;

    std::vector<Feature>& features() { return features_; }
    std::uint64_t skipped() const { return reader_.skipped(); }

  private:
    RecordReader& reader_;
    std::vector<Feature> features_;
};

}  // namespace orvella::data::shp
