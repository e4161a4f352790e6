#pragma once
// The result rows of the SQL Server catalogue statements turned into the
// program's values: the geometry and geography columns of a database and the
// geometry kinds found in one column. The SQL Server client runs the
// statements; the texts are here so that they and their readers agree.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/geometry_family.hpp"
#include "data/sqlserver/cell.hpp"

namespace orvella::data::sqlserver {

class SqlServerClient;

// One geometry or geography column of a SQL Server table.
struct SqlServerTable {
    std::string schema;
    std::string table;
    std::string column;
    // "geometry" or "geography" (lower case).
    std::string type;
    // `schema` equals the connection's default schema, byte for byte.
    bool in_default_schema = false;
    // The same schema and table have more than one spatial column.
    bool several_columns = false;

    bool operator==(const SqlServerTable&) const = default;

    // The table alone in the default schema, else schema.table, unquoted;
    // ":column" after it when the table has several spatial columns.
    std::string label() const;
    // [schema].[table], each bracket-quoted: the FROM text.
    std::string qualified_name() const;
};

// At most this many spatial columns are listed.
inline constexpr std::size_t kCatalogLimit = 10000;

// Lists the spatial columns: schema, table, column, lower-case data type and
// whether the schema is the default one, in schema, table and column order.
std::string catalog_query();

// The rows of catalog_query as tables, in the statement's order: columns 0
// to 3 as texts (a row where one does not read is left out);
// `in_default_schema` when the schema equals `default_schema` byte for byte;
// `several_columns` on every record whose schema and table occur more than
// once.
std::vector<SqlServerTable> catalog_tables(std::span<const SqlServerRow> rows,
                                           std::string_view default_schema);

// The distinct dimensions of the non-null geometries of one column.
std::string dimension_query(const SqlServerTable& table);

// The families of the dimension rows (column 0 read as a whole number, see
// cell_integer: 0 points, 1 lines, 2 polygons), ascending and distinct;
// NULLs, unreadable values and every other number (the -1 of empty
// geometries) are left out.
std::vector<GeometryFamily> dimension_families(std::span<const SqlServerRow> rows);

// The spatial columns of the client's database (the listing under the
// 120-second limit: "the server took longer than 120 s").
base::Outcome<std::vector<SqlServerTable>, DataError> list_tables(SqlServerClient& client);
// The column a label or name designates: first a label equal to `name` with
// ASCII case ignored, then the first whose table matches it (table or
// schema.table, case ignored, optionally ":column"); else "no table '...'
// with a geometry column".
base::Outcome<SqlServerTable, DataError> find_table(SqlServerClient& client, std::string_view name);
// The families the column holds, ascending and distinct; all three when
// the probe outlasts its 10 seconds.
base::Outcome<std::vector<GeometryFamily>, DataError> geometry_dimensions(
    SqlServerClient& client, const SqlServerTable& table);

}  // namespace orvella::data::sqlserver
