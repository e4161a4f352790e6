// The PostGIS catalogue through a session on the real server: the listed
// columns and their labels, the database without PostGIS, finding a table
// by name, and the families a column holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/postgis/session.hpp"
#include "live/pg_fixture.hpp"

namespace orvella::data::postgis {
namespace {

using postgres::PostgresSession;

// Makes a separate session on each call, checked against the fixture's own root certificate. A
// refusal becomes an exception, which GoogleTest reports as a failure of the calling test, so
// callers use the pointer without testing it.
std::shared_ptr<PostgresSession> cat_open(std::string_view db) {
    const live::PgFixture& f = live::pg_fixture();
    postgres::PostgresSettings s;
    s.hosts = {f.host};
    s.ports = {static_cast<std::uint16_t>(f.port)};
    s.user = f.user;
    s.password = f.password;
    s.dbname = std::string(db);
    s.connect_timeout = std::chrono::seconds(10);
    auto made = PostgresSession::create(
        s, postgres::PostgresTls{postgres::PostgresTls::Kind::RootFile, f.ca});
    if (!made) throw std::runtime_error("session: " + made.error().text());
    return *made;
}

TEST(LivePostgisCatalog, ListsEveryGeometryAndGeographyColumn) {
    auto s = cat_open("gis");
    auto tables = discover_postgis_layers(*s);
    ASSERT_TRUE(tables) << tables.error().text();
    // The wanted labels show the naming rule: a table in "public" goes by its bare name, one in
    // another schema carries the schema, and a table with two geometry columns appears once per
    // column as "table:column".
    std::vector<std::string> labels;
    for (const PostgisTable& t : *tables) labels.push_back(t.label());
    for (const char* want :
         {"roads", "other.sites", "parcels", "mixed", "nosrid", "geog", "roads_view", "keyless",
          "two:geom", "two:centroid", "five_k", "empty_lines", "utm", "attrs"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
    // As many as the server's own views list.
    EXPECT_EQ(std::to_string(tables->size()),
              live::psql_super("gis",
                               "SELECT (SELECT count(*) FROM geometry_columns) + (SELECT "
                               "count(*) FROM geography_columns)"));
    // Throws for an unknown label, so the checks below never read through the end iterator.
    const auto find = [&](std::string_view label) {
        const auto at = std::find_if(tables->begin(), tables->end(),
                                     [&](const PostgisTable& t) { return t.label() == label; });
        if (at == tables->end()) throw std::runtime_error("no table " + std::string(label));
        return *at;
    };
    // The type is compared with its exact spelling, which differs between the two views: "Point"
    // for a geography, "POLYGON" for a geometry. The first flag is true for the geography column,
    // the last one tells whether the table has several columns.
    EXPECT_EQ(find("geog"), (PostgisTable{"public", "geog", "geog", "Point", 4326, true, false}));
    EXPECT_EQ(find("utm"), (PostgisTable{"public", "utm", "geom", "POLYGON", 32633, false, false}));
    EXPECT_EQ(find("nosrid").srid, 0);
    EXPECT_TRUE(find("two:centroid").several_columns);
    EXPECT_FALSE(find("roads").several_columns);
    EXPECT_EQ(find("other.sites").schema, "other");
}

TEST(LivePostgisCatalog, ADatabaseWithoutPostgisSaysSo) {
    auto s = cat_open("plain");
    auto tables = discover_postgis_layers(*s);
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error(),
              DataError::message("the database has no PostGIS (CREATE EXTENSION postgis adds it)"));
    // A lookup on such a database says the same.
    EXPECT_EQ(find_table(*s, "roads").error(), tables.error());
}

TEST(LivePostgisCatalog, FindsATableByLabelOrName) {
    auto s = cat_open("gis");
    struct Case {
        const char* name;
        std::optional<std::pair<std::string, std::string>> want;  // table, column
    };
    // Case is ignored in schema, table and column alike, and "public." may be written although the
    // label omits it. A double quote is an ordinary character of the name, not SQL quoting. An
    // empty column after ':' and a table looked up in the wrong schema both find nothing.
    const Case cases[] = {
        {"roads", std::pair{"roads", "geom"}},
        {"ROADS", std::pair{"roads", "geom"}},
        {"Other.Sites", std::pair{"sites", "geom"}},
        {"two:centroid", std::pair{"two", "centroid"}},
        {"public.two:CENTROID", std::pair{"two", "centroid"}},
        {"two:geom", std::pair{"two", "geom"}},
        {"public.geog", std::pair{"geog", "geog"}},
        {"we\"ird", std::pair{"we\"ird", "g\"eom"}},
        {"nope", std::nullopt},
        {"two:", std::nullopt},
        {"public.sites", std::nullopt},
    };
    for (const Case& c : cases) {
        auto t = find_table(*s, c.name);
        if (!c.want) {
            ASSERT_FALSE(t) << c.name;
            EXPECT_EQ(t.error(), DataError::message(std::string("no table '") + c.name +
                                                    "' with a geometry column"));
            continue;
        }
        ASSERT_TRUE(t) << c.name << ": " << t.error().text();
        EXPECT_EQ(t->table, c.want->first) << c.name;
        EXPECT_EQ(t->column, c.want->second) << c.name;
    }
}

TEST(LivePostgisCatalog, FamiliesByTypeOrByTheRows) {
    auto s = cat_open("gis");
    using F = GeometryFamily;
    struct Case {
        PostgisTable table;
        std::vector<F> want;
    };
    // The tables are described by hand, so the declared type can differ from the real one. That is
    // how empty_lines gives Lines when called LINESTRING and nothing when called GEOMETRY.
    const Case cases[] = {
        // The type fixes it: no statement, so even a missing table answers.
        {{"public", "no_such_table", "geom", "MULTIPOLYGON", 4326, false, false}, {F::Polygons}},
        {{"public", "empty_lines", "geom", "LINESTRING", 4326, false, false}, {F::Lines}},
        {{"public", "mixed", "geom", "GEOMETRY", 4326, false, false}, {F::Points, F::Polygons}},
        {{"public", "nosrid", "geom", "GEOMETRY", 0, false, false}, {F::Points}},
        // Read by its rows, a table without any is no family at all.
        {{"public", "empty_lines", "geom", "GEOMETRY", 4326, false, false}, {}},
        {{"public", "geog", "geog", "Geometry", 4326, true, false}, {F::Points}},
    };
    for (const Case& c : cases) {
        auto got = geometry_families(*s, c.table);
        ASSERT_TRUE(got) << c.table.table << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.table.table << " " << c.table.type;
    }
    // The same absent table as in the first case, now with a type that settles nothing: the rows
    // have to be read, and the server's error comes through.
    auto missing = geometry_families(
        *s, PostgisTable{"public", "no_such_table", "geom", "GEOMETRY", 0, false, false});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              DataError::message("relation \"public.no_such_table\" does not exist"));
}

TEST(LivePostgisCatalog, AFamilyQueryCutOffGivesEveryFamily) {
    // A database of its own with a view that takes longer than the limit.
    const std::string db = "session_slow_families";
    // A run that was cut short may have left the database behind. DROP and CREATE go in separate
    // calls because psql sends one -c string as a single transaction, in which CREATE DATABASE is
    // refused.
    live::psql_super("postgres", "DROP DATABASE IF EXISTS " + db);
    live::psql_super("postgres", "CREATE DATABASE " + db);
    // Removes the database on every way out, a failed ASSERT included. It is declared before the
    // session and so destroyed after it. An exception leaving a destructor would end the program,
    // hence the catch.
    struct Drop {
        std::string db;
        ~Drop() {
            try {
                live::psql_super("postgres", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
            } catch (...) {
            }
        }
    } drop{db};
    // The cast names no subtype, so the column is listed as plain GEOMETRY and its families can
    // only come from the rows, which take 11 seconds to arrive. The superuser owns the view, so
    // the login needs the GRANT.
    live::psql_super(db,
                     "CREATE EXTENSION postgis; CREATE VIEW slow AS SELECT 'POINT(1 2)'::geometry "
                     "AS geom FROM (SELECT pg_sleep(11)) z; GRANT SELECT ON slow TO " +
                         live::pg_fixture().user);
    auto s = cat_open(db);
    auto t = find_table(*s, "slow");
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->type, "GEOMETRY");
    auto got = geometry_families(*s, *t);
    ASSERT_TRUE(got) << got.error().text();
    // The view's only row is a point. A finished read would give Points alone, so all three
    // families show that the cut-off was taken.
    EXPECT_EQ(*got, (std::vector{GeometryFamily::Points, GeometryFamily::Lines,
                                 GeometryFamily::Polygons}));
    s.reset();
}

}  // namespace
}  // namespace orvella::data::postgis
