/*
 * Builds the quoted SQL names, the user's label and the WHERE text for one geometry column. The
 * WHERE text rests on the other pieces: spatial functions get the cast geometry expression, the
 * box filter gets the bare column, and the family test is added only when the column's type name
 * does not settle the family.
 */
#include "data/postgis/table.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"
#include "data/db/sql.hpp"

namespace orvella::data::postgis {

std::string PostgisTable::qualified_name() const {
    return sql::quote_identifier(schema) + "." + sql::quote_identifier(table);
}

std::string PostgisTable::geometry_sql() const {
    std::string out = sql::quote_identifier(column);
    if (geography) out += "::geometry";
    return out;
}

std::string PostgisTable::label() const {
    std::string out = schema == "public" ? table : schema + "." + table;
    if (several_columns) out += ":" + column;
    return out;
}

std::optional<GeometryFamily> geometry_family(std::string_view type) {
    if (type.empty()) return std::nullopt;
    // Uppercased because the prefixes are compared case-sensitively; `rest` is a view into this
    // copy, so the copy has to outlive the loop.
    const std::string upper = base::text::ascii_uppercase(type);
    std::string_view rest = upper;
    // MULTIPOLYGONZ becomes POLYGONZ here and then matches POLYGON by prefix, so neither the multi
    // forms nor the Z and M suffixes need entries of their own.
    if (rest.starts_with("MULTI")) rest.remove_prefix(5);
    // The first prefix that the name passes wins: CURVEPOLYGON is tested
    // before CURVE, so a curved polygon is a polygon.
    static constexpr std::array<std::pair<std::string_view, GeometryFamily>, 11> kPrefixes = {{
        {"POINT", GeometryFamily::Points},
        {"CURVEPOLYGON", GeometryFamily::Polygons},
        {"LINESTRING", GeometryFamily::Lines},
        {"CIRCULARSTRING", GeometryFamily::Lines},
        {"COMPOUNDCURVE", GeometryFamily::Lines},
        {"CURVE", GeometryFamily::Lines},
        {"POLYGON", GeometryFamily::Polygons},
        {"SURFACE", GeometryFamily::Polygons},
        {"TRIANGLE", GeometryFamily::Polygons},
        {"POLYHEDRALSURFACE", GeometryFamily::Polygons},
        {"TIN", GeometryFamily::Polygons},
    }};
    for (const auto& [prefix, family] : kPrefixes)
        if (rest.starts_with(prefix)) return family;
    return std::nullopt;
}

std::string where_clause(const PostgisTable& table, std::int32_t stored_srid,
                         std::optional<GeometryFamily> family, bool with_box) {
    const std::string g = table.geometry_sql();
    std::string out = g + " IS NOT NULL AND NOT ST_IsEmpty(" + g + ")";
    // A stored SRID of 0 means it is not known, and then no row is filtered out by its system.
    if (table.srid == 0 && !table.geography && stored_srid != 0)
        out += " AND ST_SRID(" + g + ") = " + std::to_string(stored_srid);
    if (with_box) {
        // The column stays uncast so that a spatial index on it can serve the box test. The box
        // takes $1 to $4, so further parameters of a statement start at $5.
        out += " AND " + sql::quote_identifier(table.column);
        if (table.geography)
            out += " && ST_MakeEnvelope($1, $2, $3, $4, 4326)::geography";
        else
            out += " && ST_MakeEnvelope($1, $2, $3, $4, " + std::to_string(stored_srid) + ")";
    }
    // A POINT column already has its family from its name; a GEOMETRY column does not and gets the
    // ST_Dimension test.
    if (family && !geometry_family(table.type)) {
        out += " AND ST_Dimension(" + g + ") IN (";
        out += dimension_list(*family);
        out += ")";
    }
    return out;
}

}  // namespace orvella::data::postgis
