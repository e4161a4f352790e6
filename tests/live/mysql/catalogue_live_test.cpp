// The catalogue lookups against the fixture's server: the spatial columns of
// the default database or of every schema, names found in any letter case,
// and the families of a generic column.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/mysql/catalogue.hpp"
#include "data/mysql/session.hpp"
#include "live/my_fixture.hpp"

namespace orvella::data::mysql {
namespace {

// The address carries no password; the lookup passed along answers for MYSQL_PWD alone and reports
// every other name as unset, so no other variable can affect the session. An empty db leaves the
// session without a default database. A failed connect throws, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::shared_ptr<MysqlSession> myc_session(std::string_view db) {
    const live::MyFixture& f = live::my_fixture();
    const std::string password = f.password;
    auto s = connect_with(live::my_url(f, f.user, db, ""), true,
                          [password](std::string_view name) -> std::optional<std::string> {
                              if (name == "MYSQL_PWD") return password;
                              return std::nullopt;
                          });
    if (!s) throw std::runtime_error("connect: " + s.error().text());
    return *s;
}

// Labels are what the tests compare, as they show how much of a name is needed: "parcels" in the
// default database, "gis.parcels" outside it, and "two:geom" where the table has several spatial
// columns.
std::vector<std::string> myc_labels(const std::vector<MysqlTable>& tables) {
    std::vector<std::string> out;
    for (const MysqlTable& t : tables) out.push_back(t.label());
    return out;
}

bool myc_has(const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST(MysqlCatalogueLive, DefaultDatabaseOnly) {
    auto s = myc_session("gis");
    auto tables = list_tables(*s);
    ASSERT_TRUE(tables) << tables.error().text();
    // The loop below would pass on an empty list without checking anything.
    ASSERT_FALSE(tables->empty());
    for (const MysqlTable& t : *tables) {
        EXPECT_EQ(t.schema, "gis") << t.label();
        EXPECT_TRUE(t.in_default_database) << t.label();
    }
    const auto labels = myc_labels(*tables);
    EXPECT_TRUE(myc_has(labels, "parcels"));
    EXPECT_TRUE(myc_has(labels, "mixed"));
    EXPECT_TRUE(myc_has(labels, "two:geom"));
    EXPECT_TRUE(myc_has(labels, "two:centre"));
    EXPECT_TRUE(myc_has(labels, "we`ird"));
    EXPECT_FALSE(myc_has(labels, "other.sites"));
    for (const MysqlTable& t : *tables) {
        // column_named goes with the label: false for parcels, whose label is the bare table name,
        // and true for two, whose labels carry the column.
        if (t.table == "parcels") {
            EXPECT_FALSE(t.column_named);
        }
        if (t.table == "mixed") {
            EXPECT_EQ(t.geometry_type, "geometry");
        }
        if (t.table == "two") {
            EXPECT_TRUE(t.column_named);
        }
    }
    // The two columns of `two` in their order in the table.
    const auto geom = std::find(labels.begin(), labels.end(), "two:geom");
    const auto centre = std::find(labels.begin(), labels.end(), "two:centre");
    // Compares positions in the list. A missing centre would be end() and still pass here, so this
    // relies on the two label checks above having found both.
    EXPECT_LT(geom, centre);
}

TEST(MysqlCatalogueLive, EverySchemaButTheSystemOnes) {
    // Without a default database the listing covers all user schemas, so every label is expected
    // to carry its schema.
    auto s = myc_session("");
    auto tables = list_tables(*s);
    ASSERT_TRUE(tables) << tables.error().text();
    const auto labels = myc_labels(*tables);
    EXPECT_TRUE(myc_has(labels, "other.sites"));
    EXPECT_TRUE(myc_has(labels, "gis.parcels"));
    for (const MysqlTable& t : *tables) {
        EXPECT_FALSE(t.in_default_database) << t.label();
        // A system schema that slipped into the listing would fail here.
        EXPECT_TRUE(t.schema == "gis" || t.schema == "other") << t.label();
    }
}

TEST(MysqlCatalogueLive, FindsTablesAndFamilies) {
    auto s = myc_session("gis");
    // The lookup ignores letter case, but the result carries the table's stored spelling, which
    // later statements can use.
    auto parcels = find_table(*s, "PARCELS");
    ASSERT_TRUE(parcels) << parcels.error().text();
    EXPECT_EQ(parcels->table, "parcels");
    // The full form is schema.table:column; the column part picks one of the two spatial columns
    // of two.
    auto centre = find_table(*s, "gis.two:centre");
    ASSERT_TRUE(centre) << centre.error().text();
    EXPECT_EQ(centre->geometry_column, "centre");
    // other.sites is not seen from a session on gis.
    auto missing = find_table(*s, "other.sites");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), DataError::message("no table 'other.sites' with a geometry column"));

    auto mixed = find_table(*s, "mixed");
    ASSERT_TRUE(mixed);
    // mixed has a generic column, so its declared type does not tell the families; the expected
    // list holds each family once, points before polygons, however many rows there are.
    auto families = geometry_dimensions(*s, *mixed);
    ASSERT_TRUE(families) << families.error().text();
    EXPECT_EQ(*families,
              (std::vector<GeometryFamily>{GeometryFamily::Points, GeometryFamily::Polygons}));
    ASSERT_TRUE(centre);
    auto points = geometry_dimensions(*s, *centre);
    ASSERT_TRUE(points);
    EXPECT_EQ(*points, std::vector<GeometryFamily>{GeometryFamily::Points});

    auto weird = find_table(*s, "we`ird");
    ASSERT_TRUE(weird) << weird.error().text();
    // Works on a copy whose type is overwritten, since a specific declared type could settle the
    // answer without a query. Asking the server then tests the quoting: a backtick inside a quoted
    // name must be doubled, so we`ird has to be sent as `we``ird`.
    MysqlTable generic = *weird;
    generic.geometry_type = "geometry";  // asked of the server, through the quoted names
    auto asked = geometry_dimensions(*s, generic);
    ASSERT_TRUE(asked) << asked.error().text();
    EXPECT_EQ(*asked, std::vector<GeometryFamily>{GeometryFamily::Points});
}

}  // namespace
}  // namespace orvella::data::mysql
