#include "data/io/live_tables.hpp"

#include <utility>

#include "data/db/address.hpp"
#include "data/postgis/session.hpp"
#include "data/postgis/source.hpp"

namespace orvella::data::io {

namespace {

const char* const kNotConnected = "the database is not connected";

}  // namespace

std::string live_table_label(const LiveTable& table) {
    return std::visit([](const auto& t) { return t.label(); }, table);
}

base::Outcome<LiveDatabase, DataError> connect_live_database(const db::SourceKind& target,
                                                             bool explicit_connect) {
    if (!target.is_postgres()) return DataError::unsupported(db::live_database_refusal(target));
    auto session = postgres::connect(target.password_key(), explicit_connect);
    if (!session) return session.error();
    return LiveDatabase{std::move(*session)};
}

base::Outcome<std::vector<LiveTable>, DataError> live_database_tables(const LiveDatabase& db) {
    if (!db.postgres) return DataError::message(kNotConnected);
    auto found = postgis::discover_postgis_layers(*db.postgres);
    if (!found) return found.error();
    std::vector<LiveTable> out;
    out.reserve(found->size());
    for (postgis::PostgisTable& t : *found) out.emplace_back(std::move(t));
    return out;
}

base::Outcome<LiveTable, DataError> find_live_table(const LiveDatabase& db, std::string_view name) {
    if (!db.postgres) return DataError::message(kNotConnected);
    auto found = postgis::find_table(*db.postgres, name);
    if (!found) return found.error();
    return LiveTable(std::move(*found));
}

base::Outcome<std::vector<GeometryFamily>, DataError> live_table_families(const LiveDatabase& db,
                                                                          const LiveTable& table) {
    if (!db.postgres) return DataError::message(kNotConnected);
    return postgis::geometry_families(*db.postgres, std::get<postgis::PostgisTable>(table));
}

base::Outcome<std::shared_ptr<FeatureProvider>, DataError> open_live_table(
    const LiveDatabase& db, const LiveTable& table, std::optional<GeometryFamily> family,
    std::optional<std::string_view> crs) {
    if (!db.postgres) return DataError::message(kNotConnected);
    auto opened = postgis::PostgisSource::open(db.postgres, std::get<postgis::PostgisTable>(table),
                                               family, crs);
    if (!opened) return opened.error();
    return std::shared_ptr<FeatureProvider>(std::move(*opened));
}

}  // namespace orvella::data::io
