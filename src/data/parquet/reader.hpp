#pragma once
// The Apache Parquet codec's reading side: the footer (Thrift compact
// protocol, nesting capped), the schema's leaf columns with their levels, and
// column readers that decode the pages of one column chunk (data pages v1 and
// v2; PLAIN, dictionary, RLE/bit-packed levels and values,
// DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY,
// BYTE_STREAM_SPLIT; Snappy, gzip, Zstandard, Brotli, LZ4 in Hadoop framing
// or raw, LZ4_RAW) for the rows a mask selects.
//
// Every length, count and offset read from the file is checked against the
// bytes that remain before anything is allocated for it; a decompressed page
// must come out at exactly its declared size. Errors are plain texts; the
// GeoParquet source puts "GeoParquet: " before them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/format.hpp"

namespace orvella::data::parquet {

// Largest footer read from a file on disk or in memory (the remote road has
// its own, smaller limit).
inline constexpr std::uint64_t kMaxFooterBytes = std::uint64_t{256} << 20;
// Deepest nesting of Thrift structs, lists and maps accepted in a footer or
// page header.
inline constexpr int kMaxThriftDepth = 64;
// Largest total of byte-array values (text, WKB) one column read returns;
// dictionary and shared-prefix encodings could otherwise expand a few bytes
// into any size.
inline constexpr std::uint64_t kMaxColumnBytes = std::uint64_t{1} << 28;
// Most value slots (levels) one column read decodes: runs of levels cost a
// few bytes for any count. A row group is never read past 16,777,216 rows.
inline constexpr std::uint64_t kMaxColumnSlots = std::uint64_t{1} << 24;
// Largest page (compressed or not) accepted: no read can use more than the
// values and levels the caps above allow, so room for a larger declared size
// would only ever be taken to be thrown away.
inline constexpr std::uint64_t kMaxPageBytes = std::uint64_t{1} << 28;
// Most schema elements, and column chunks over all row groups, a footer may
// hold; the memory a parsed footer takes is also budgeted against its size.
inline constexpr std::uint64_t kMaxSchemaElements = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxColumnChunks = std::uint64_t{1} << 22;
// Deepest schema nesting accepted, and the most path names (and bytes of
// them) over all leaf columns: each leaf keeps its whole path.
inline constexpr std::size_t kMaxSchemaDepth = 64;
inline constexpr std::uint64_t kMaxSchemaPathNames = std::uint64_t{1} << 21;
inline constexpr std::uint64_t kMaxSchemaPathBytes = std::uint64_t{1} << 26;

// Bytes of a source, valid while `keep` lives.
struct SourceBytes {
    std::shared_ptr<const void> keep;
    std::span<const std::uint8_t> bytes;
};

// The bytes of a Parquet file, read at absolute offsets. Shared by the file
// and its readers; `read` may be called from several threads at once.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The file's size in bytes, when known (a remote file may not know it).
    virtual std::uint64_t size() const = 0;
    // `length` bytes at `offset`, or the reason there are none (a remote
    // source answers "waiting for the file's bytes" while they are missing,
    // and "the file ends early" when fewer arrived than asked).
    virtual std::variant<SourceBytes, std::string> read(std::uint64_t offset,
                                                        std::uint64_t length) const = 0;
};

// A source over bytes held in memory.
std::shared_ptr<const ByteSource> memory_source(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes);
// A source over a file on disk, opened read-only (a regular file only);
// errors are the system's text.
std::variant<std::shared_ptr<const ByteSource>, std::string> file_source(const std::string& path);

// Parses `bytes` as a Thrift-compact FileMetaData (the footer without its
// length and magic).
std::variant<FileMetaData, std::string> parse_file_metadata(std::span<const std::uint8_t> bytes);
// Parses one page header at the start of `bytes`; `consumed` gets its length.
std::variant<PageHeader, std::string> parse_page_header(std::span<const std::uint8_t> bytes,
                                                        std::size_t& consumed);

// The leaf columns of a schema in schema order, with their levels; an
// inconsistent schema (children past the end, a leaf without a type) is an
// error.
std::variant<std::vector<LeafColumn>, std::string> leaf_columns(
    const std::vector<SchemaElement>& schema);

// Decompresses one page's bytes with `codec` into exactly `expected` bytes;
// anything else is an error.
std::variant<std::vector<std::uint8_t>, std::string> decompress(Codec codec,
                                                                std::span<const std::uint8_t> in,
                                                                std::uint64_t expected);

// The values read from one column chunk.
struct ColumnValues {
    PhysicalType type = PhysicalType::Boolean;
    std::int16_t max_definition_level = 0;
    std::int16_t max_repetition_level = 0;
    // One entry per value slot read; empty when the column's maximum level is
    // 0 (every slot defined, or no repetition). A flat column has one slot per
    // selected row; a repeated one a run of slots per selected row, each run
    // starting with repetition level 0.
    std::vector<std::int16_t> definition_levels;
    std::vector<std::int16_t> repetition_levels;
    // The defined values (slots whose definition level is the maximum), in
    // slot order, in the array of the physical type.
    std::vector<std::uint8_t> booleans;  // 0 or 1
    std::vector<std::int32_t> int32s;
    std::vector<std::int64_t> int64s;
    std::vector<float> floats;
    std::vector<double> doubles;
    // BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY and INT96 (12 bytes each): value i is
    // bytes[i == 0 ? 0 : ends[i - 1], ends[i]).
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> ends;

    // Number of defined values.
    std::size_t value_count() const;
    // Number of slots read (value_count() when no level is kept).
    std::size_t slot_count() const;
};

// A parsed Parquet file: its metadata, leaf columns and source.
class ParquetFile {
  public:
    // Reads and parses the footer of `source` (ends with "PAR1", the footer
    // length within the file and below kMaxFooterBytes).
    static std::variant<std::shared_ptr<const ParquetFile>, std::string> open(
        std::shared_ptr<const ByteSource> source);
    // A file whose footer was parsed elsewhere (the remote road reads it by
    // its own rules).
    static std::variant<std::shared_ptr<const ParquetFile>, std::string> from_metadata(
        FileMetaData metadata, std::shared_ptr<const ByteSource> source);

    const FileMetaData& metadata() const { return metadata_; }
    const std::vector<LeafColumn>& leaves() const { return leaves_; }
    const std::shared_ptr<const ByteSource>& source() const { return source_; }

    // The chunk of leaf `leaf` in row group `row_group`: its metadata, or an
    // error when the group or column is missing or its metadata is absent.
    std::variant<const ColumnMetaData*, std::string> chunk(std::size_t row_group,
                                                           std::size_t leaf) const;
    // The byte range of a chunk: from its dictionary page (when it has one)
    // or first data page, spanning its total compressed size; an error for a
    // negative start or size.
    std::variant<std::pair<std::uint64_t, std::uint64_t>, std::string> chunk_range(
        std::size_t row_group, std::size_t leaf) const;

    // Reads the rows of one column chunk that `row_mask` selects: one byte
    // per row of the group, non-zero = read (rows past the mask's end are not
    // read); an empty mask reads every row. At most `max_rows` rows of the
    // group are looked at (rows past it are never decoded). Unselected rows
    // contribute nothing to the result.
    std::variant<ColumnValues, std::string> read_column(std::size_t row_group, std::size_t leaf,
                                                        std::span<const std::uint8_t> row_mask,
                                                        std::uint64_t max_rows = std::uint64_t{
                                                            16777216}) const;

  private:
    ParquetFile() = default;
    FileMetaData metadata_;
    std::vector<LeafColumn> leaves_;
    std::shared_ptr<const ByteSource> source_;
};

}  // namespace orvella::data::parquet
