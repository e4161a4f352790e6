#pragma once
// The spatial columns a MySQL or MariaDB session can see: the catalogue
// record of one column (`MysqlTable`) with its label, SQL name and name
// matching, the reading of the catalogue's rows, and the lookups the engine
// and the reopening of saved layers make: every column, the column a name
// designates, and the geometry families a column holds.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/geometry_family.hpp"
#include "data/mysql/values.hpp"

namespace orvella::data::mysql {

class MysqlSession;

// The data types of spatial columns, lower case, in the catalogue
// statement's order.
inline constexpr std::array<std::string_view, 9> kSpatialTypes = {
    "geometry",        "point",        "linestring",         "polygon",       "multipoint",
    "multilinestring", "multipolygon", "geometrycollection", "geomcollection"};

// The name in backticks, each backtick inside doubled.
std::string quote_name(std::string_view name);

// The family a column type fixes: point, linestring, polygon and their
// multi- forms (ASCII case ignored); none for geometry, geometrycollection
// and anything else.
std::optional<GeometryFamily> type_dimension(std::string_view type);

struct MysqlTable {
    std::string schema;
    std::string table;
    std::string geometry_column;
    std::string geometry_type;  // the column's data type, lower case
    bool in_default_database = false;
    // The same schema and table has several geometry columns.
    bool column_named = false;
    bool operator==(const MysqlTable&) const = default;

    // `schema`.`table`, each quoted.
    std::string sql_name() const;
    // The table alone in the default database, else schema.table; then
    // ":column" when `column_named`.
    std::string label() const;
    // Whether the text (table or schema.table, then optionally ":column",
    // ASCII case ignored) names this column.
    bool matches_name(std::string_view name) const;
};

// One row of the catalogue statement: schema, table, column, data type and
// whether the schema is the default database.
struct MysqlCatalogueRow {
    std::string schema;
    std::string table;
    std::string geometry_column;
    std::string geometry_type;  // ASCII lower case
    bool in_default_database = false;
    bool operator==(const MysqlCatalogueRow&) const = default;
};
// None (the row is skipped) when one of the four texts is NULL or missing.
std::optional<MysqlCatalogueRow> parse_catalogue_row(const Row& row);

// The catalogue statement (at most 10,000 columns, the four system schemas
// left out, only the default database when the address names one).
std::string catalogue_statement();
// The records of the catalogue rows in row order, unreadable rows skipped,
// `column_named` set where a schema and table appear more than once.
std::vector<MysqlTable> catalogue_columns(std::span<const Row> rows);
// The dimensions (0, 1, 2) of the rows of the dimension statement, one per
// accepted row in row order; NULLs and other numbers are skipped.
std::vector<std::uint8_t> dimension_values(std::span<const Row> rows);

base::Outcome<std::vector<MysqlTable>, DataError> list_tables(MysqlSession& session);
// The first column whose label equals the name (ASCII case ignored), else
// the first that `matches_name`; "no table '{name}' with a geometry column".
base::Outcome<MysqlTable, DataError> find_table(MysqlSession& session, std::string_view name);
// The families the column holds, ascending: the one its type fixes without a
// statement; else those the server finds within ten seconds (all three when
// the limit stops it).
base::Outcome<std::vector<GeometryFamily>, DataError> geometry_dimensions(MysqlSession& session,
                                                                          const MysqlTable& table);

}  // namespace orvella::data::mysql
