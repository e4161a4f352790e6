#pragma once
// One row of the PostGIS discovery query (the geometry and geography columns
// of a database) read into the record the layer list is built from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvella::data::postgis {

// One geometry or geography column of a PostGIS database.
struct PostgisTable {
    std::string schema;
    std::string table;
    std::string column;
    std::string geometry_type;
    std::int32_t srid = 0;
    // True for a column of geography_columns.
    bool geography = false;
    // Set by the discovery when the same schema and table hold more than one
    // such column, so that the layer label names the column too.
    bool name_column = false;

    bool operator==(const PostgisTable&) const = default;
};

// Typed reads of the columns of one result row; the PostgreSQL client adapter
// implements it. Each read gives none for a NULL or for a value that is not of
// the asked type. Columns count from 0.
class RowReader {
  public:
    virtual ~RowReader() = default;
    virtual std::optional<std::string> text(std::size_t column) const = 0;
    virtual std::optional<std::int32_t> i32(std::size_t column) const = 0;
    virtual std::optional<bool> boolean(std::size_t column) const = 0;
};

// The row's schema, table and column names (columns 0 to 2), srid (3),
// geometry type (4) and geography flag (5), read in that order; none as soon
// as one column does not read as its type. `name_column` is false.
std::optional<PostgisTable> read_table_row(const RowReader& row);

}  // namespace orvella::data::postgis
