/*
 * Converts PostGIS result rows into plain values and builds the SQL for a column's dimensions.
 * Rows are read through `RowReader`, so nothing here talks to the database itself. Null row
 * pointers and unreadable values are skipped rather than reported, so a result can be shorter than
 * its input.
 */
#include "data/postgis/catalog.hpp"

#include <map>
#include <utility>

namespace orvella::data::postgis {

namespace {

std::optional<PostgisTable> table_from_row(const RowReader& row) {
    auto schema = row.text(0);
    if (!schema) return std::nullopt;
    auto table = row.text(1);
    if (!table) return std::nullopt;
    auto column = row.text(2);
    if (!column) return std::nullopt;
    const auto srid = row.i32(3);
    if (!srid) return std::nullopt;
    auto type = row.text(4);
    if (!type) return std::nullopt;
    const auto geography = row.boolean(5);
    // Tests whether the flag was read, not its value: false marks a geometry column and is kept,
    // as is an srid of 0.
    if (!geography) return std::nullopt;
    PostgisTable out;
    out.schema = std::move(*schema);
    out.table = std::move(*table);
    out.column = std::move(*column);
    out.type = std::move(*type);
    out.srid = *srid;
    out.geography = *geography;
    return out;
}

}  // namespace

std::vector<PostgisTable> catalog_tables(Rows rows) {
    std::vector<PostgisTable> out;
    out.reserve(rows.size());
    for (const RowReader* row : rows) {
        if (!row) continue;
        if (auto table = table_from_row(*row)) out.push_back(std::move(*table));
    }
    // Counted over the whole list: the catalogue orders by schema and table,
    // but the rule does not depend on it.
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> counts;
    // The keys are views into the strings held by `out`, so `out` must not grow or lose records
    // while `counts` is in use; the next loop changes only the flag.
    for (const PostgisTable& t : out) ++counts[{t.schema, t.table}];
    for (PostgisTable& t : out) t.several_columns = counts[{t.schema, t.table}] > 1;
    return out;
}

std::string dimension_query(const PostgisTable& table) {
    const std::string g = table.geometry_sql();
    return "SELECT DISTINCT ST_Dimension(" + g + ") FROM " + table.qualified_name() + " WHERE " +
           g + " IS NOT NULL AND NOT ST_IsEmpty(" + g + ")";
}

// Kinds are not merged: rows 2 and 3 give Polygon twice, although the query's dimensions are
// distinct.
std::vector<geom::GeometryType> dimension_kinds(Rows rows) {
    std::vector<geom::GeometryType> out;
    for (const RowReader* row : rows) {
        if (!row) continue;
        const auto d = row->i32(0);
        if (!d) continue;
        switch (*d) {
            case 0:
                out.push_back(geom::GeometryType::Point);
                break;
            case 1:
                out.push_back(geom::GeometryType::Polyline);
                break;
            case 2:
            case 3:
                out.push_back(geom::GeometryType::Polygon);
                break;
            default:
                break;
        }
    }
    return out;
}

// Skipped columns close up, so positions in the result need not match columns: with NULL in column
// 1, the range 0 to 4 gives three values. Check the size before indexing.
std::vector<double> row_floats(const RowReader& row, std::size_t first, std::size_t end) {
    std::vector<double> out;
    for (std::size_t c = first; c < end; ++c)
        if (const auto v = row.f64(c)) out.push_back(*v);
    return out;
}

}  // namespace orvella::data::postgis
