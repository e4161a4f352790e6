#pragma once
// Our own reader of SQLite database files (file format 3) held whole in
// memory, for archives that arrive as bytes and have no file on disk (files
// on disk go through the SQLite library). It never writes and treats the file
// as hostile: every page number, offset, length and count taken from the file
// is checked before use, a walk reads each page at most once, walks use an
// explicit stack (a deep b-tree cannot exhaust the call stack), and every
// failure is a text error.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/sqlite/sqlite_record.hpp"

namespace orvella::data::sqlite {

// One ordinary table of the schema.
struct SqliteTable {
    std::string name;
    TableSchema schema;
    std::uint32_t root_page = 1;
};

class SqliteFileReader {
  public:
    // Called with each row (one value per declared column, valid only during
    // the call; the visitor may move values out); returns true to stop.
    using RowVisitor = std::function<bool(std::vector<RecordValue>& row)>;

    // Checks the header. The image must outlive the reader.
    static base::Result<SqliteFileReader> open(std::span<const std::uint8_t> image);

    // The page_size bytes of page n (numbered from 1), a view into the image.
    base::Result<std::span<const std::uint8_t>> page(std::uint32_t n) const;
    // The ordinary tables of the schema, in the schema table's rowid order.
    base::Result<std::vector<SqliteTable>> tables() const;
    // Every row of a table in b-tree order (rowid order, or key order for a
    // WITHOUT ROWID table); a visitor's stop ends the walk with success.
    base::Result<void> for_each_row(const SqliteTable& table, const RowVisitor& visitor) const;
    // One cell's payload: the local part from `offset` in `page` plus its
    // overflow chain; `visited` is the walk's set of pages already read.
    base::Result<std::vector<std::uint8_t>> read_payload(std::span<const std::uint8_t> cell_page,
                                                         std::size_t offset,
                                                         std::uint64_t payload_size,
                                                         std::uint64_t max_local,
                                                         std::vector<bool>& visited) const;

    std::uint64_t length() const { return bytes_.size(); }
    std::uint32_t page_size() const { return page_size_; }
    std::uint32_t usable_size() const { return usable_size_; }
    std::uint32_t page_count() const { return page_count_; }

  private:
    SqliteFileReader() = default;

    std::span<const std::uint8_t> bytes_;
    std::uint32_t page_size_ = 0;
    std::uint32_t usable_size_ = 0;
    std::uint32_t page_count_ = 0;
};

}  // namespace orvella::data::sqlite
