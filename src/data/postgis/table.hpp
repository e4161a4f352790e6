#pragma once
// One geometry or geography column of a PostGIS database and the SQL text
// pieces built from it: the table and column as SQL, the label the user sees
// and names it by, the geometry family of its PostGIS type, and the WHERE
// text every read of a layer made from it uses. Names come from the
// database's own catalogue; every one written into SQL is quoted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/geometry_family.hpp"

namespace orvella::data::postgis {

// One geometry or geography column of a PostGIS table, as the catalogue
// lists it.
struct PostgisTable {
    std::string schema;
    std::string table;
    std::string column;
    // The column's type as the catalogue names it ("POINT", "GEOMETRY", ...).
    std::string type;
    // The declared SRID; 0 when the column does not fix one.
    std::int32_t srid = 0;
    // True for a column of geography_columns.
    bool geography = false;
    // The same schema and table hold more than one such column, so that the
    // label names the column too.
    bool several_columns = false;

    bool operator==(const PostgisTable&) const = default;

    // "schema"."table", each quoted as an SQL identifier: the FROM text.
    std::string qualified_name() const;
    // The quoted column, with "::geometry" after it for a geography column:
    // the expression the spatial functions take.
    std::string geometry_sql() const;
    // The name shown to the user: the table alone in schema "public" (exact
    // case), else schema.table, unquoted; ":column" after it when the table
    // has several such columns.
    std::string label() const;
};

// The family a PostGIS type name stands for: suffixed names (POINTM,
// MULTIPOLYGONZ) count with their base type, curve polygons are polygons
// and multi-curves lines; GEOMETRY, GEOMETRYCOLLECTION, the empty text and
// any other name have none.
std::optional<GeometryFamily> geometry_family(std::string_view type);

// The condition of every read of a layer made from `table`: geometry present
// and not empty; for a column that does not fix its SRID, only the rows in
// `stored_srid` (when that is known); with `with_box`, the box filter on the
// raw column with the four coordinates as the parameters $1 to $4 (minimum x,
// minimum y, maximum x, maximum y, in the column's system); and, for a column
// of mixed type opened for one `family`, only geometries of that family.
std::string where_clause(const PostgisTable& table, std::int32_t stored_srid,
                         std::optional<GeometryFamily> family, bool with_box);

}  // namespace orvella::data::postgis
