/*
 * Checks the text made from a PostgisTable: the quoted names for SQL, the label, and the filter of
 * a read. Tables come from pgt_table, whose defaults describe a column of mixed type with no
 * declared srid. The family cases sort type names into points, lines and polygons, and the
 * where-clause cases show when a family and the stored srid add a condition. Expected SQL is
 * compared as exact text, so order and spacing count.
 */
#include "data/postgis/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/db/sql.hpp"

namespace orvella::data::postgis {
namespace {

// Builds a table from the parts a case cares about. The defaults, type GEOMETRY and srid 0, are
// the state in which where_clause has to test the rows themselves.
PostgisTable pgt_table(std::string schema, std::string table, std::string column,
                       std::string type = "GEOMETRY", std::int32_t srid = 0, bool geography = false,
                       bool several = false) {
    PostgisTable t;
    t.schema = std::move(schema);
    t.table = std::move(table);
    t.column = std::move(column);
    t.type = std::move(type);
    t.srid = srid;
    t.geography = geography;
    t.several_columns = several;
    return t;
}

TEST(PostgisTableText, QualifiedNameGeometryAndLabel) {
    struct Case {
        PostgisTable table;
        std::string qualified, geometry, label;
    };
    // The label drops the schema when it is exactly public and adds the column after a colon when
    // the table has several. A geography column gets a cast to geometry in its SQL.
    const std::vector<Case> cases = {
        {pgt_table("public", "roads", "geom"), "\"public\".\"roads\"", "\"geom\"", "roads"},
        // Letter case counts for "public".
        {pgt_table("Public", "roads", "geom"), "\"Public\".\"roads\"", "\"geom\"", "Public.roads"},
        {pgt_table("public", "roads", "geom", "POINT", 4326, false, true), "\"public\".\"roads\"",
         "\"geom\"", "roads:geom"},
        {pgt_table("gis", "places", "geog", "POINT", 4326, true), "\"gis\".\"places\"",
         "\"geog\"::geometry", "gis.places"},
        // Names with quotes, dots and colons are quoted in SQL, shown as they are.
        {pgt_table("a.b", "x\"y", "g:1", "POINT", 0, false, true), "\"a.b\".\"x\"\"y\"", "\"g:1\"",
         "a.b.x\"y:g:1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.table.qualified_name(), c.qualified) << c.label;
        EXPECT_EQ(c.table.geometry_sql(), c.geometry) << c.label;
        EXPECT_EQ(c.table.label(), c.label);
    }
    // A label with its column names the table again through the shared rule.
    const PostgisTable two = pgt_table("public", "roads", "geom", "POINT", 0, false, true);
    EXPECT_TRUE(sql::table_matches(two, two.label()));
    // This spelling differs from the label in case and names the schema that roads:geom leaves
    // out, yet still matches.
    EXPECT_TRUE(sql::table_matches(two, "PUBLIC.Roads:GEOM"));
    EXPECT_FALSE(sql::table_matches(two, "roads:geom2"));
}

TEST(PostgisTableText, FamilyOfTypeNames) {
    using F = GeometryFamily;
    struct Case {
        std::string type;
        std::optional<F> family;
    };
    // Case, a Z, M or ZM ending and one MULTI prefix do not change the family: MULTILINESTRINGZ
    // comes down to LINESTRING. MULTI alone, a second MULTI or a leading space gives none, and so
    // do the general types, which can hold shapes of more than one family.
    const std::vector<Case> cases = {
        {"POINT", F::Points},
        {"MultiPoint", F::Points},
        {"POINTM", F::Points},
        {"POINTZM", F::Points},
        {"LINESTRING", F::Lines},
        {"MULTILINESTRINGZ", F::Lines},
        {"CIRCULARSTRING", F::Lines},
        {"COMPOUNDCURVE", F::Lines},
        {"MULTICURVE", F::Lines},
        {"CURVE", F::Lines},
        {"CURVEPOLYGON", F::Polygons},
        {"MultiPolygon", F::Polygons},
        {"POLYGONM", F::Polygons},
        {"MULTIPOLYGONZ", F::Polygons},
        {"MULTISURFACE", F::Polygons},
        {"TRIANGLE", F::Polygons},
        {"POLYHEDRALSURFACE", F::Polygons},
        {"TIN", F::Polygons},
        {"tin", F::Polygons},
        {"MULTI", std::nullopt},
        {"GEOMETRY", std::nullopt},
        {"GEOMETRYCOLLECTION", std::nullopt},
        {"GEOMETRYCOLLECTIONM", std::nullopt},
        {"", std::nullopt},
        {"MULTIGEOMETRY", std::nullopt},
        {" POINT", std::nullopt},
        {"MULTIMULTIPOINT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(geometry_family(c.type), c.family) << c.type;
}

TEST(PostgisTableText, WhereClauses) {
    using F = GeometryFamily;
    struct Case {
        std::string name;
        PostgisTable table;
        // The srid the rows are taken to have, which also fills the envelope; 0 means it is not
        // known.
        std::int32_t stored_srid;
        std::optional<F> family;
        bool with_box;
        std::string want;
    };
    // Conditions follow one order: not null and not empty, srid, box, dimension. The srid test
    // appears when the column declares 0, the stored srid is known and the column is not
    // geography, so 0 with 2263 gives ST_SRID = 2263. The box is compared with the bare column,
    // without the geometry cast that the other tests use on geography. The dimension test is left
    // to columns whose type has no family.
    const std::vector<Case> cases = {
        {"declared srid, nothing else", pgt_table("public", "roads", "geom", "LINESTRING", 3857),
         3857, std::nullopt, false, "\"geom\" IS NOT NULL AND NOT ST_IsEmpty(\"geom\")"},
        {"geography with a box", pgt_table("public", "places", "geog", "POINT", 0, true), 4326,
         std::nullopt, true,
         "\"geog\"::geometry IS NOT NULL AND NOT ST_IsEmpty(\"geog\"::geometry) AND \"geog\" && "
         "ST_MakeEnvelope($1, $2, $3, $4, 4326)::geography"},
        {"mixed column, stored srid, family and box",
         pgt_table("public", "parcels", "geom", "GEOMETRY", 0), 2263, F::Polygons, true,
         "\"geom\" IS NOT NULL AND NOT ST_IsEmpty(\"geom\") AND ST_SRID(\"geom\") = 2263 AND "
         "\"geom\" && ST_MakeEnvelope($1, $2, $3, $4, 2263) AND ST_Dimension(\"geom\") IN (2, 3)"},
        {"mixed column, no srid known", pgt_table("public", "t", "g", "GEOMETRY", 0), 0, F::Points,
         false, "\"g\" IS NOT NULL AND NOT ST_IsEmpty(\"g\") AND ST_Dimension(\"g\") IN (0)"},
        {"typed column ignores the family", pgt_table("public", "t", "g", "MULTILINESTRING", 0),
         4326, F::Polygons, false,
         "\"g\" IS NOT NULL AND NOT ST_IsEmpty(\"g\") AND ST_SRID(\"g\") = 4326"},
        {"declared srid with a box", pgt_table("s", "t", "g", "POINT", 32633), 32633, std::nullopt,
         true,
         "\"g\" IS NOT NULL AND NOT ST_IsEmpty(\"g\") AND \"g\" && ST_MakeEnvelope($1, $2, $3, "
         "$4, 32633)"},
        {"geography of mixed type with a family", pgt_table("s", "t", "g", "Geometry", 0, true),
         4326, F::Lines, false,
         "\"g\"::geometry IS NOT NULL AND NOT ST_IsEmpty(\"g\"::geometry) AND "
         "ST_Dimension(\"g\"::geometry) IN (1)"},
        {"quoted column", pgt_table("s", "t", "we\"ird", "POINT", 4326), 4326, std::nullopt, true,
         "\"we\"\"ird\" IS NOT NULL AND NOT ST_IsEmpty(\"we\"\"ird\") AND \"we\"\"ird\" && "
         "ST_MakeEnvelope($1, $2, $3, $4, 4326)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(where_clause(c.table, c.stored_srid, c.family, c.with_box), c.want) << c.name;
}

}  // namespace
}  // namespace orvella::data::postgis
