/*
 * Gives the layers above one set of calls for three kinds of database, forwarding each call to the
 * code of the kind in use. Connecting fills one pointer of a LiveDatabase, and the later calls
 * find the kind by testing those pointers in a fixed order. Listing or finding yields a LiveTable,
 * which is then passed back with the same connection to ask for its geometry families or to open
 * it as a provider. Failures travel as DataError values.
 */
#include "data/io/live_tables.hpp"

#include <utility>

#include "data/mysql/catalogue.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source.hpp"
#include "data/postgis/session.hpp"
#include "data/postgis/source.hpp"
#include "data/sqlserver/catalog.hpp"
#include "data/sqlserver/client.hpp"
#include "data/sqlserver/source.hpp"

namespace orvella::data::io {

namespace {

const char* const kNotConnected = "the database is not connected";

// The records a listing of one kind gives, as live tables.
template <class Table>
std::vector<LiveTable> as_live_tables(std::vector<Table>& found) {
    // The record type picks the variant's alternative, and the order of the listing is kept. The
    // records are moved out, so the caller's vector holds only emptied elements afterwards and
    // must not be read again.
    std::vector<LiveTable> out;
    out.reserve(found.size());
    for (Table& t : found) out.emplace_back(std::move(t));
    return out;
}

// A source of one kind as the provider the layers keep.
template <class Source>
base::Outcome<std::shared_ptr<FeatureProvider>, DataError> as_provider(
    base::Outcome<std::shared_ptr<Source>, DataError> opened) {
    // The pointer to the base type shares ownership with the one it is made from, so the source
    // itself is neither copied nor reopened.
    if (!opened) return opened.error();
    return std::shared_ptr<FeatureProvider>(std::move(*opened));
}

}  // namespace

std::string live_table_label(const LiveTable& table) {
    // The generic lambda is compiled for each alternative, so a table type added to LiveTable must
    // have a label() too.
    return std::visit([](const auto& t) { return t.label(); }, table);
}

bool is_live_database(const db::SourceKind& target) {
    // These are the same three tests that connect_live_database branches on; a kind added in one
    // place must be added in the other, or the answer here stops matching what can be connected.
    return target.is_postgres() || target.is_mysql() || target.is_sqlserver();
}

base::Outcome<LiveDatabase, DataError> connect_live_database(const db::SourceKind& target,
                                                             bool explicit_connect) {
    // Starts with all three pointers null; a branch sets its own only after its connect succeeded,
    // so a returned value has exactly one set.
    LiveDatabase db;
    if (target.is_postgres()) {
        auto session = postgres::connect(target.password_key(), explicit_connect);
        if (!session) return session.error();
        db.postgres = std::move(*session);
        return db;
    }
    if (target.is_mysql()) {
        auto session = mysql::connect(target.password_key(), explicit_connect);
        if (!session) return session.error();
        db.mysql = std::move(*session);
        return db;
    }
    if (target.is_sqlserver()) {
        auto client = sqlserver::connect(target.password_key(), explicit_connect);
        if (!client) return client.error();
        db.sqlserver = std::move(*client);
        return db;
    }
    return DataError::message(kNotLiveDatabase);
}

base::Outcome<std::vector<LiveTable>, DataError> live_database_tables(const LiveDatabase& db) {
    // The first pointer that is set decides the kind, so a LiveDatabase filled by hand with two
    // connections would use only the earlier one.
    if (db.postgres) {
        auto found = postgis::discover_postgis_layers(*db.postgres);
        if (!found) return found.error();
        return as_live_tables(*found);
    }
    if (db.mysql) {
        auto found = mysql::list_tables(*db.mysql);
        if (!found) return found.error();
        return as_live_tables(*found);
    }
    if (db.sqlserver) {
        auto found = sqlserver::list_tables(*db.sqlserver);
        if (!found) return found.error();
        return as_live_tables(*found);
    }
    // Reached when all three pointers are null, as in a default-constructed LiveDatabase.
    return DataError::message(kNotConnected);
}

base::Outcome<LiveTable, DataError> find_live_table(const LiveDatabase& db, std::string_view name) {
    if (db.postgres) {
        auto found = postgis::find_table(*db.postgres, name);
        if (!found) return found.error();
        // Wrapping the record here fixes its kind, which live_table_families and open_live_table
        // check against the connection later.
        return LiveTable(std::move(*found));
    }
    if (db.mysql) {
        auto found = mysql::find_table(*db.mysql, name);
        if (!found) return found.error();
        return LiveTable(std::move(*found));
    }
    if (db.sqlserver) {
        auto found = sqlserver::find_table(*db.sqlserver, name);
        if (!found) return found.error();
        return LiveTable(std::move(*found));
    }
    return DataError::message(kNotConnected);
}

base::Outcome<std::vector<GeometryFamily>, DataError> live_table_families(const LiveDatabase& db,
                                                                          const LiveTable& table) {
    if (db.postgres) {
        // get_if gives null when the variant holds another kind, so a MysqlTable passed with a
        // PostgreSQL connection ends in an error value, not an exception. Only the kind is
        // compared: the caller has to pass a record that came from this same connection.
        const auto* t = std::get_if<postgis::PostgisTable>(&table);
        if (!t) return DataError::message(kTableOfAnotherDatabase);
        return postgis::geometry_families(*db.postgres, *t);
    }
    if (db.mysql) {
        const auto* t = std::get_if<mysql::MysqlTable>(&table);
        if (!t) return DataError::message(kTableOfAnotherDatabase);
        return mysql::geometry_dimensions(*db.mysql, *t);
    }
    if (db.sqlserver) {
        const auto* t = std::get_if<sqlserver::SqlServerTable>(&table);
        if (!t) return DataError::message(kTableOfAnotherDatabase);
        return sqlserver::geometry_dimensions(*db.sqlserver, *t);
    }
    return DataError::message(kNotConnected);
}

base::Outcome<std::shared_ptr<FeatureProvider>, DataError> open_live_table(
    const LiveDatabase& db, const LiveTable& table, std::optional<GeometryFamily> family,
    std::optional<std::string_view> crs) {
    if (db.postgres) {
        const auto* t = std::get_if<postgis::PostgisTable>(&table);
        if (!t) return DataError::message(kTableOfAnotherDatabase);
        // The shared pointer itself is passed, where the listing calls get a plain reference, so
        // the source can keep the session alive after the LiveDatabase is gone. An empty family or
        // crs is passed on as it is.
        return as_provider(postgis::PostgisSource::open(db.postgres, *t, family, crs));
    }
    if (db.mysql) {
        const auto* t = std::get_if<mysql::MysqlTable>(&table);
        if (!t) return DataError::message(kTableOfAnotherDatabase);
        return as_provider(mysql::MysqlSource::open(db.mysql, *t, family, crs));
    }
    if (db.sqlserver) {
        const auto* t = std::get_if<sqlserver::SqlServerTable>(&table);
        if (!t) return DataError::message(kTableOfAnotherDatabase);
        return as_provider(sqlserver::SqlServerSource::open(db.sqlserver, *t, family, crs));
    }
    return DataError::message(kNotConnected);
}

}  // namespace orvella::data::io
