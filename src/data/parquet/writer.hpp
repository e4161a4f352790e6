#pragma once
// The Apache Parquet codec's writing side: the Thrift compact serialisation of
// the footer and page headers, and a file writer that lays out row groups of
// PLAIN-encoded data pages (v1) with RLE/bit-packed definition levels,
// compressed per page, into a growable buffer held in memory.
//
// A column's values are handed over per row group as one batch: one
// definition flag per row (for columns whose maximum definition level is 1)
// and the present values in row order. Pages are cut at about
// `WriterSettings::page_bytes` of encoded values. Statistics (null count, and
// minimum and maximum for INT64, DOUBLE and FLOAT) are written for every chunk
// so that readers can skip row groups.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/format.hpp"

namespace orvella::data::parquet {

// The Thrift compact bytes of a footer (without its length and magic) and of
// one page header.
std::vector<std::uint8_t> serialize_file_metadata(const FileMetaData& meta);
std::vector<std::uint8_t> serialize_page_header(const PageHeader& header);

// The RLE/bit-packed hybrid encoding of levels of at most one bit (0 or 1),
// without the 4-byte length prefix of data page v1.
void encode_bit_levels(std::span<const std::uint8_t> levels, std::vector<std::uint8_t>& out);

struct WriterSettings {
    Codec codec = Codec::Snappy;  // Uncompressed or Snappy
    std::optional<std::string> created_by;
    std::vector<KeyValue> key_value_metadata;
    std::size_t page_bytes = std::size_t{1} << 20;  // encoded values per page, about
};

// One row group's values of one leaf column.
struct ColumnBatch {
    // One flag per row, non-zero when the value is present. Must be empty for
    // a column whose maximum definition level is 0 (every row present).
    std::span<const std::uint8_t> defined;
    // The present values, in row order, in the member that matches the
    // column's physical type (BOOLEAN: `bools`, one byte per value).
    std::span<const std::int64_t> int64s;
    std::span<const std::int32_t> int32s;
    std::span<const double> doubles;
    std::span<const float> floats;
    std::span<const std::uint8_t> bools;
    // BYTE_ARRAY: value i is bytes[ends[i - 1], ends[i]) (from 0 for i = 0).
    std::span<const std::uint8_t> bytes;
    std::span<const std::uint64_t> ends;
};

class FileWriter {
  public:
    // A writer for the schema (depth first, the root first). Refused when the
    // schema is inconsistent, uses repetition (lists are not written), nests
    // optional levels deeper than one definition level, or has a leaf type or
    // logical type the writer cannot write.
    static std::variant<FileWriter, std::string> create(std::vector<SchemaElement> schema,
                                                        WriterSettings settings);

    std::size_t leaf_count() const { return leaves_.size(); }
    const std::vector<LeafColumn>& leaves() const { return leaves_; }

    // Starts a row group of `rows` rows; its columns are then written in schema
    // order, each once.
    std::optional<std::string> start_row_group(std::int64_t rows);
    // Whether the current row group still expects a column.
    bool has_next_column() const;
    // Writes the next column of the current row group.
    std::optional<std::string> write_column(const ColumnBatch& batch);
    // Closes the current row group; every column must have been written.
    std::optional<std::string> end_row_group();
    // Bytes written so far, and room for the file to grow to `total` bytes
    // without moving (a hint; the buffer still grows past it when needed).
    std::size_t written_bytes() const { return out_.size(); }
    void reserve(std::size_t total);
    // The whole file; the writer is spent afterwards.
    std::variant<std::vector<std::uint8_t>, std::string> finish();

  private:
    FileWriter() = default;

    std::optional<std::string> write_page(const LeafColumn& leaf,
                                          std::span<const std::uint8_t> defined, std::size_t rows,
                                          std::size_t values_begin, std::size_t values_end,
                                          const ColumnBatch& batch, ColumnMetaData& meta);

    WriterSettings settings_;
    FileMetaData meta_;
    std::vector<LeafColumn> leaves_;
    std::vector<std::uint8_t> out_;
    std::optional<RowGroup> group_;
    std::size_t next_column_ = 0;
    bool finished_ = false;
    // Reused between pages.
    std::vector<std::uint8_t> page_;
    std::vector<std::uint8_t> levels_;
    std::string compressed_;
};

}  // namespace orvella::data::parquet
