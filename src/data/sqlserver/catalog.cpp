/*
 * Finds the geometry and geography columns of a database and tells which kinds of shape one of
 * them holds. Query texts and the reading of their rows are kept in functions that need no
 * connection; the functions taking a client run the query and hand the rows on. Looking up a table
 * by name reads the whole catalog listing again and picks from it.
 */
#include "data/sqlserver/catalog.hpp"

#include <map>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "data/db/sql.hpp"
#include "data/sqlserver/client.hpp"

namespace orvella::data::sqlserver {

// The flags must already be set by catalog_tables. A lone column of "roads" in the default schema
// gives "roads"; one of several in schema "gis" gives "gis.roads:shape".
std::string SqlServerTable::label() const {
    std::string out = in_default_schema ? table : schema + "." + table;
    if (several_columns) out += ":" + column;
    return out;
}

// The schema is always written out, so the query does not depend on the login's default schema.
std::string SqlServerTable::qualified_name() const {
    return sql::quote_bracketed(schema) + "." + sql::quote_bracketed(table);
}

// catalog_tables reads the first four columns by position, so their order must not change. The
// sorting keeps a table's columns together and decides which rows remain when the limit cuts the
// list.
std::string catalog_query() {
    return "SELECT TOP (" + std::to_string(kCatalogLimit) +
           ") TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, LOWER(DATA_TYPE), CASE WHEN TABLE_SCHEMA = "
           "SCHEMA_NAME() THEN 1 ELSE 0 END FROM INFORMATION_SCHEMA.COLUMNS WHERE DATA_TYPE IN "
           "('geometry', 'geography') ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION";
}

// Gives one entry per spatial column, so a table with two of them appears twice. A row lacking any
// of its four texts is dropped.
std::vector<SqlServerTable> catalog_tables(std::span<const SqlServerRow> rows,
                                           std::string_view default_schema) {
    std::vector<SqlServerTable> out;
    out.reserve(rows.size());
    for (const SqlServerRow& row : rows) {
        auto schema = cell_text(cell(row, 0));
        auto table = cell_text(cell(row, 1));
        auto column = cell_text(cell(row, 2));
        auto type = cell_text(cell(row, 3));
        if (!schema || !table || !column || !type) continue;
        SqlServerTable t;
        // Compared before the next line moves the schema text away.
        t.in_default_schema = *schema == default_schema;
        t.schema = std::move(*schema);
        t.table = std::move(*table);
        t.column = std::move(*column);
        t.type = std::move(*type);
        out.push_back(std::move(t));
    }
    // The keys are views into the strings held by `out`, so it must not grow or be reordered while
    // the map is in use. Flags need a second pass because the totals are known only after all
    // entries are counted.
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> counts;
    for (const SqlServerTable& t : out) ++counts[{t.schema, t.table}];
    for (SqlServerTable& t : out) t.several_columns = counts[{t.schema, t.table}] > 1;
    return out;
}

std::string dimension_query(const SqlServerTable& table) {
    const std::string c = sql::quote_bracketed(table.column);
    return "SELECT DISTINCT " + c + ".STDimension() FROM " + table.qualified_name() + " WHERE " +
           c + " IS NOT NULL";
}

std::vector<GeometryFamily> dimension_families(std::span<const SqlServerRow> rows) {
    bool seen[3] = {false, false, false};
    for (const SqlServerRow& row : rows) {
        const std::optional<std::int64_t> d = cell_integer(cell(row, 0));
        // STDimension gives -1 for an empty shape, which is left out here. Rows 2, -1, 0 yield
        // families 0 and 2, in ascending order whatever the row order.
        if (d && *d >= 0 && *d <= 2) seen[*d] = true;
    }
    std::vector<GeometryFamily> out;
    for (std::uint8_t d = 0; d < 3; ++d)
        if (seen[d]) out.push_back(static_cast<GeometryFamily>(d));
    return out;
}

base::Outcome<std::vector<SqlServerTable>, DataError> list_tables(SqlServerClient& client) {
    auto rows = required_rows(client, catalog_query(), {}, kStatementSeconds);
    if (!rows) return rows.error();
    return catalog_tables(*rows, client.default_schema());
}

base::Outcome<SqlServerTable, DataError> find_table(SqlServerClient& client,
                                                    std::string_view name) {
    auto tables = list_tables(client);
    if (!tables) return tables.error();
    // Labels are tried over the whole list first, so a table whose label equals the name wins over
    // an earlier one that only passes the second test.
    for (const SqlServerTable& t : *tables)
        if (base::text::eq_ignore_ascii_case(t.label(), name)) return t;
    for (const SqlServerTable& t : *tables)
        if (sql::table_matches(t, name)) return t;
    return DataError::message("no table '" + base::text::quoted_prefix(name) +
                              "' with a geometry column");
}

base::Outcome<std::vector<GeometryFamily>, DataError> geometry_dimensions(
    SqlServerClient& client, const SqlServerTable& table) {
    StatementOutcome outcome = run_statement(client, dimension_query(table), {}, kShortSeconds);
    // A probe that outlasts its limit only costs precision: every kind may
    // be there.
    if (std::holds_alternative<TimedOut>(outcome))
        return std::vector<GeometryFamily>{GeometryFamily::Points, GeometryFamily::Lines,
                                           GeometryFamily::Polygons};
    if (auto* e = std::get_if<DataError>(&outcome)) return std::move(*e);
    // Timeout and error have returned above, so the rows are what is left to read. A table without
    // shapes gives an empty list, unlike a timeout, which gives all three kinds.
    return dimension_families(std::get<std::vector<SqlServerRow>>(outcome));
}

}  // namespace orvella::data::sqlserver
