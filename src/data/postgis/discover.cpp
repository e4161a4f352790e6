// The PostGIS catalogue read through a session: the geometry and geography
// columns of a database, one of them by name, and the families a column
// holds.
#include <algorithm>

#include "base/text.hpp"
#include "data/db/sql.hpp"
#include "data/postgis/catalog.hpp"
#include "data/postgis/session.hpp"

namespace orvella::data::postgis {

namespace {

// The SQLSTATE of an undefined table: without PostGIS there is no
// geometry_columns view.
constexpr std::string_view kUndefinedTable = "42P01";
// The server cancelled the statement (its time limit).
constexpr std::string_view kQueryCanceled = "57014";

// Runs `sql` by the statement rule, `bounded` or not, and keeps the SQLSTATE
// of the statement that made the final failure (empty when the failure was
// not the server's answer to that statement on a connection that stayed
// open, such as a refused reconnection).
struct Ran {
    postgres::QueryResult result;
    std::optional<DataError> error;
    std::string sqlstate;
};

Ran run_keeping_state(postgres::PostgresSession& session, std::string_view sql, bool bounded) {
    Ran out;
    out.error = session.run([&](postgres::Client& client) -> std::optional<postgres::ClientError> {
        out.sqlstate.clear();
        out.result = postgres::QueryResult();
        auto r = bounded ? postgres::bounded_statement(client, sql) : client.exec(sql);
        if (!r) {
            // A closed connection means the rule opens another (or ends on
            // this failure as a lost connection): the state says nothing then.
            if (client.is_open()) out.sqlstate = r.error().sqlstate;
            return r.error();
        }
        out.result = std::move(*r);
        return std::nullopt;
    });
    if (!out.error) out.sqlstate.clear();
    return out;
}

}  // namespace

base::Outcome<std::vector<PostgisTable>, DataError> discover_postgis_layers(
    postgres::PostgresSession& session) {
    Ran ran = run_keeping_state(session, kCatalogQuery, false);
    if (ran.error) {
        if (ran.error->kind() == DataError::Kind::Message && ran.sqlstate == kUndefinedTable)
            return DataError::message(
                "the database has no PostGIS (CREATE EXTENSION postgis adds it)");
        return std::move(*ran.error);
    }
    const auto views = ran.result.row_views();
    return catalog_tables(Rows(views));
}

base::Outcome<PostgisTable, DataError> find_table(postgres::PostgresSession& session,
                                                  std::string_view name) {
    auto tables = discover_postgis_layers(session);
    if (!tables) return tables.error();
    for (const PostgisTable& t : *tables) {
        if (base::text::eq_ignore_ascii_case(t.label(), name)) return t;
    }
    for (const PostgisTable& t : *tables) {
        if (sql::table_matches(t, name)) return t;
    }
    return DataError::message("no table '" + base::text::quoted_prefix(name) +
                              "' with a geometry column");
}

base::Outcome<std::vector<GeometryFamily>, DataError> geometry_families(
    postgres::PostgresSession& session, const PostgisTable& table) {
    if (const auto family = geometry_family(table.type)) return std::vector{*family};
    Ran ran = run_keeping_state(session, dimension_query(table), true);
    if (ran.error) {
        if (ran.sqlstate == kQueryCanceled)
            return std::vector{GeometryFamily::Points, GeometryFamily::Lines,
                               GeometryFamily::Polygons};
        return std::move(*ran.error);
    }
    const auto views = ran.result.row_views();
    std::vector<GeometryFamily> out;
    for (const geom::GeometryType kind : dimension_kinds(Rows(views))) {
        switch (kind) {
            case geom::GeometryType::Point:
                out.push_back(GeometryFamily::Points);
                break;
            case geom::GeometryType::Polyline:
                out.push_back(GeometryFamily::Lines);
                break;
            case geom::GeometryType::Polygon:
                out.push_back(GeometryFamily::Polygons);
                break;
            default:
                break;
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace orvella::data::postgis
