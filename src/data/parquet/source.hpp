#pragma once
// A GeoParquet file read in place as a streamed layer, from a file on disk,
// from bytes in memory or by web address: the footer gives the description
// (geometry column, fields, coordinate system, covering columns, kind,
// extent, count), and a query reads only the row groups, rows and columns it
// needs, thinned evenly when more match than it may return.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/reader.hpp"
#include "data/parquet/schema.hpp"
#include "data/provider.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {
class RemoteFile;
}

namespace orvella::data::parquet {

// A GeoParquet file served as a streamed layer. Queries take it read-only,
// so one source may answer queries from several threads at once.
class GeoParquetSource final : public FeatureProvider {
  public:
    // The source around a parsed file: its description from the footer, the
    // layer kind found by a probe read of one feature when undeclared.
    static std::variant<std::shared_ptr<GeoParquetSource>, DataError> build(
        std::shared_ptr<const ParquetFile> file, const std::string& name,
        std::shared_ptr<RemoteFile> remote);

    const SourceInfo& info() const override { return info_; }
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override;
    std::shared_ptr<RemoteFile> remote_file() const override { return remote_; }

    const GeoParquetSchema& schema() const { return schema_; }
    const ParquetFile& file() const { return *file_; }

  private:
    friend void add_columns(GeoParquetSource& source, std::span<const std::string> paths);
    GeoParquetSource() = default;

    GeoParquetSchema schema_;
    SourceInfo info_;
    std::shared_ptr<const ParquetFile> file_;
    std::shared_ptr<RemoteFile> remote_;
};

// Most features one query returns.
inline constexpr std::uint64_t kMaxQueryFeatures = 2000000;
// Most rows read of one row group.
inline constexpr std::uint64_t kMaxRowGroupRows = 16777216;
// The first read of a remote file's end.
inline constexpr std::uint64_t kRemoteTailBytes = 262144;
// Footer lengths from this one on are refused on the remote road.
inline constexpr std::uint64_t kMaxRemoteFooter = 67108857;
// Largest column chunk read in place, and the most bytes of one query before
// its row groups are thinned further.
inline constexpr std::uint64_t kMaxRemoteChunk = 268435456;
// Features the probe of an undeclared layer kind reads.
inline constexpr std::uint64_t kProbeFeatures = 64;
// Most paths `add_columns` looks at.
inline constexpr std::size_t kMaxAddedColumns = 64;

// The footer of a remote file: its metadata over a byte source that reads
// the file's cached ranges ("waiting for the file's bytes" while missing).
std::variant<std::shared_ptr<const ParquetFile>, DataError> read_remote_footer(
    const std::shared_ptr<RemoteFile>& file);
// A byte source over a remote file's cached ranges.
std::shared_ptr<const ByteSource> remote_chunk_reader(std::shared_ptr<RemoteFile> file);
// Marks every chunk of `columns` in `row_groups` as wanted; true when all are
// cached already.
std::variant<bool, DataError> prefetch_column_chunks(const std::shared_ptr<RemoteFile>& file,
                                                     const ParquetFile& pq,
                                                     std::span<const std::size_t> row_groups,
                                                     std::span<const std::size_t> columns);

// The byte string of each selected row of a flat binary column, as an index
// into `values` per row (4 bytes a row); `row(i)` is its view, none for a null.
struct BinaryColumn {
    static constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;
    ColumnValues values;
    std::vector<std::uint32_t> row_values;
    std::size_t size() const { return row_values.size(); }
    std::optional<std::span<const std::uint8_t>> row(std::size_t i) const;
};
// A repeated column is refused ("GeoParquet: the geometry column is repeated").
std::variant<BinaryColumn, DataError> read_geometry_column(const ParquetFile& pq,
                                                           std::size_t row_group, std::size_t leaf,
                                                           std::span<const std::uint8_t> mask,
                                                           std::uint64_t max_rows);
// The lists of numbers of the rows a mask selects (of the first `rows`), in
// row order: row number i's list is values[ends[i-1], ends[i]).
struct ListColumn {
    std::vector<std::uint64_t> rows;
    std::vector<std::size_t> ends;
    std::vector<float> values;
    std::span<const float> list(std::size_t i) const;
};
std::variant<ListColumn, DataError> read_list_column(const ParquetFile& pq, std::size_t row_group,
                                                     std::size_t leaf,
                                                     std::span<const std::uint8_t> mask,
                                                     std::uint64_t rows);
// Most list values read of one row group, most vector values of one answer,
// longest vector.
inline constexpr std::uint64_t kMaxListValues = 16777216;
inline constexpr std::uint64_t kMaxVectorValues = 33554432;
inline constexpr std::uint64_t kMaxVectorLength = 8192;

// The file's whole content in memory; errors "GeoParquet: {}".
std::variant<std::shared_ptr<GeoParquetSource>, DataError> open_local(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& name);
// A file on disk (an input/output error when it cannot be opened).
std::variant<std::shared_ptr<GeoParquetSource>, DataError> open_local_chunked(
    const std::string& path, const std::string& name);
// A file by web address, read by byte ranges; "waiting for the file's bytes"
// while they are missing; a file without a bbox covering is refused.
std::variant<std::shared_ptr<GeoParquetSource>, DataError> open_remote(
    const std::shared_ptr<RemoteFile>& file, const std::string& name);
// Adds the named columns (dotted paths, at most 64) as fields.
void add_columns(GeoParquetSource& source, std::span<const std::string> paths);

// Points of a box with the vectors of a list column (a remote file).
struct PointVectors {
    std::vector<geom::Coord> points;
    std::vector<float> values;
    std::uint32_t dimension = 0;
};
std::variant<PointVectors, DataError> read_point_vectors(const std::shared_ptr<RemoteFile>& file,
                                                         const geom::Extent& box,
                                                         const std::string& list_column,
                                                         std::uint64_t max_row_groups,
                                                         std::uint64_t max_points);

}  // namespace orvella::data::parquet
