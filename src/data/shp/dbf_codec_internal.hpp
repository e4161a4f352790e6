#pragma once
// The whole-file dBase reader behind the whole-set shapefile read: a .dbf held
// in memory, read row after row into (column name, cell value) records. It
// differs from the row-at-a-time cell parsing of the streamed source on
// purpose: Numeric cells are read by value (the reader decides integer
// columns afterwards), Float cells keep their single precision, and a Numeric
// or Float cell that is not a number makes its whole row unreadable.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/record_values.hpp"
#include "data/shp/dbf.hpp"
#include "data/shp/encoding.hpp"

namespace orvella::data::dbf {

class DbfTable {
  public:
    // Reads the header and the column descriptors. Every column's type letter
    // must be one the whole-set read knows (C, D, F, N, L, Y, T, I, B, M), and
    // the fixed-size binary columns (I: 4 bytes; Y, T, B: 8 bytes) must be wide
    // enough. The error is a description to show after "the .dbf: ".
    static base::Result<DbfTable> open(std::span<const std::uint8_t> bytes,
                                       const shp::ShpEncoding& encoding);
    // The same over the leading bytes of a .dbf of `size` bytes (at least its
    // header, or the whole file when shorter); its rows are read elsewhere
    // and handed to `row_values`, and `next` reads none.
    static base::Result<DbfTable> open_head(std::span<const std::uint8_t> head, std::uint64_t size,
                                            const shp::ShpEncoding& encoding);

    // Column names as decoded, in column order.
    const std::vector<std::string>& names() const { return names_; }
    std::span<const DbfField> columns() const { return layout_.fields; }

    // No further row: the header's row count is reached or no whole row is
    // left in the bytes.
    bool at_end() const;

    enum class Row : std::uint8_t { Read, Unreadable, End };
    // Reads the next row into `record` (one pair per column, named, in column
    // order; the names are set on the first call and kept); End at the end.
    Row next(shp::DbfRecord& record);

    const DbfLayout& layout() const { return layout_; }
    // The rows `next` reads in all, from the first.
    std::uint64_t row_count() const;
    // The bytes of the rows from `first`, `count` of them, all below
    // `row_count()`, when the table holds the whole file.
    std::span<const std::uint8_t> rows(std::uint64_t first, std::uint64_t count) const;
    // A row's bytes (`layout().record_length` of them) as attribute values,
    // the value of column `cell_of[k]` (Null past the last column) as the
    // k-th, each equal to `dbf_value` of what `next` reads for that row;
    // false, `values` then unspecified, when the row is unreadable. `cells`
    // is room for the row's values, reused from call to call. Safe on many
    // threads at once.
    bool row_values(std::span<const std::uint8_t> row, std::span<const std::size_t> cell_of,
                    std::vector<Value>& cells, std::vector<Value>& values) const;

  private:
    DbfTable(std::span<const std::uint8_t> bytes, std::uint64_t size, DbfLayout layout,
             std::vector<std::string> names, shp::ShpEncoding encoding)
        : bytes_(bytes),
          size_(size),
          layout_(std::move(layout)),
          names_(std::move(names)),
          encoding_(encoding) {}

    std::span<const std::uint8_t> bytes_;
    std::uint64_t size_ = 0;  // of the whole file
    DbfLayout layout_;
    std::vector<std::string> names_;
    shp::ShpEncoding encoding_;
    std::uint64_t row_ = 0;
};

// One cell of a whole-file read by its column's type letter; none when the
// cell cannot be read (a Numeric or Float text that is not a number).
std::optional<shp::DbfValue> read_cell(const DbfField& column, std::span<const std::uint8_t> cell,
                                       const shp::ShpEncoding& encoding);

}  // namespace orvella::data::dbf
