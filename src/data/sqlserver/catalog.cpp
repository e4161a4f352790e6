#include "data/sqlserver/catalog.hpp"

#include <map>
#include <optional>
#include <utility>

#include "data/db/sql.hpp"

namespace orvella::data::sqlserver {

std::string SqlServerTable::label() const {
    std::string out = in_default_schema ? table : schema + "." + table;
    if (several_columns) out += ":" + column;
    return out;
}

std::string SqlServerTable::qualified_name() const {
    return sql::quote_bracketed(schema) + "." + sql::quote_bracketed(table);
}

std::string catalog_query() {
    return "SELECT TOP (" + std::to_string(kCatalogLimit) +
           ") TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, LOWER(DATA_TYPE), CASE WHEN TABLE_SCHEMA = "
           "SCHEMA_NAME() THEN 1 ELSE 0 END FROM INFORMATION_SCHEMA.COLUMNS WHERE DATA_TYPE IN "
           "('geometry', 'geography') ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION";
}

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
        t.in_default_schema = *schema == default_schema;
        t.schema = std::move(*schema);
        t.table = std::move(*table);
        t.column = std::move(*column);
        t.type = std::move(*type);
        out.push_back(std::move(t));
    }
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

std::vector<geom::GeometryType> dimension_kinds(std::span<const SqlServerRow> rows) {
    std::vector<geom::GeometryType> out;
    for (const SqlServerRow& row : rows) {
        const std::optional<std::int64_t> d = cell_integer(cell(row, 0));
        if (!d) continue;
        if (*d == 0) out.push_back(geom::GeometryType::Point);
        if (*d == 1) out.push_back(geom::GeometryType::Polyline);
        if (*d == 2) out.push_back(geom::GeometryType::Polygon);
    }
    return out;
}

}  // namespace orvella::data::sqlserver
