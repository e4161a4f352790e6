#pragma once
// The result rows of the PostGIS catalogue statements turned into the
// program's values: the geometry and geography columns of a database, the
// geometry kinds found in one column, and the floats of an extent row. The
// statements' texts are here too, so that they and their readers agree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/postgis/table.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::postgis {

// Typed reads of the columns of one result row; the PostgreSQL client adapter
// implements it. Each read gives none for a NULL, a missing column or a value
// that does not convert to the asked type. Columns count from 0.
class RowReader {
  public:
    virtual ~RowReader() = default;
    virtual std::optional<std::string> text(std::size_t column) const = 0;
    virtual std::optional<std::int32_t> i32(std::size_t column) const = 0;
    virtual std::optional<bool> boolean(std::size_t column) const = 0;
    virtual std::optional<double> f64(std::size_t column) const = 0;
};

// The rows of one result, in order.
using Rows = std::span<const RowReader* const>;

// Lists every geometry and geography column: schema, table, column, srid,
// type, geography flag, ordered by schema, table and column.
inline constexpr std::string_view kCatalogQuery =
    "SELECT f_table_schema::text, f_table_name::text, f_geometry_column::text, srid, "
    "type::text, false FROM geometry_columns UNION ALL SELECT f_table_schema::text, "
    "f_table_name::text, f_geography_column::text, srid, type::text, true FROM "
    "geography_columns ORDER BY 1, 2, 3";

// The rows of kCatalogQuery as tables, in the query's order: columns 0 to 2
// as text, 3 as a 32-bit integer, 4 as text and 5 as a boolean. A row of
// which any column does not read (a NULL among them) is left out.
// `several_columns` is set on every record whose schema and table occur in
// more than one record.
std::vector<PostgisTable> catalog_tables(Rows rows);

// The distinct dimensions of the non-empty geometries of one column.
std::string dimension_query(const PostgisTable& table);

// The kinds of the dimension rows, in row order: 0 Point, 1 Polyline, 2 and
// 3 (a solid) Polygon. A NULL, an unreadable value and any other dimension
// are left out; an empty result is a table without geometries.
std::vector<geom::GeometryType> dimension_kinds(Rows rows);

// The columns [first, end) of the row read as 64-bit floats, in order; a
// NULL or a column that does not read as a float is left out. An extent row
// (ST_XMin, ST_YMin, ST_XMax, ST_YMax) is an extent only when this gives
// four finite values.
std::vector<double> row_floats(const RowReader& row, std::size_t first, std::size_t end);

}  // namespace orvella::data::postgis
