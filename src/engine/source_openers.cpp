// A layer converted through GDAL keeps where its data came from (the source
// path, the layer, the geometry family and the coordinate system given); when
// its cached FlatGeobuf file is gone, the same conversion makes it again. A
// DuckDB table layer is exported again the same way. A PostGIS, MySQL or
// SQL Server table layer connects again to its database, with only the
// password given in this session: a saved project never signs in from
// PGPASSWORD, the password file, MYSQL_PWD or SQLCMDPASSWORD by itself.
#include "engine/source_openers.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/text.hpp"
#include "data/db/address.hpp"
#include "data/external/gdal.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/io/live_tables.hpp"
#include "engine/databases.hpp"
#include "map/source.hpp"

namespace orvella::engine {

namespace {

base::Result<std::optional<std::string>> convert_gdal_again(const map::GdalOrigin& origin) {
    auto made = data::GdalVectorBridge::open_layer(origin.path, origin.layer,
                                                   geometry_family_code(origin.family), origin.crs);
    if (!made) return base::fail(origin.path + ": " + made.error().to_text());
    if (!*made) return std::optional<std::string>();
    return std::optional<std::string>((*made)->path.string());
}

}  // namespace

namespace {

// A saved live table layer opened again: `is_kind` checks that the address
// still names a database of the origin's kind ("not a {kind_word}
// connection" otherwise).
map::SourceOpenOutcome open_live_layer(const map::DatabaseOrigin& origin,
                                       bool (*is_kind)(const data::db::SourceKind&),
                                       const char* kind_word) {
    const data::db::SourceKind target = data::db::connection::parse_address(origin.database);
    if (!is_kind(target))
        return map::SourceOpenOutcome::from_error(data::DataError::message(
            base::text::quoted_prefix(origin.database) + ": not a " + kind_word + " connection"));
    // Only the session's password: a saved project never signs in from the
    // environment or a password file by itself.
    auto db = data::io::connect_live_database(target, false);
    if (!db) {
        const data::DataError& e = db.error();
        if (e.kind() != data::DataError::Kind::PasswordRequired)
            return map::SourceOpenOutcome::from_error(e);
        map::SourceOpenOutcome out;
        auto [text, wanted] = map::connect_again_message(e.to_text(), true);
        out.error = std::move(text);
        out.needs_password = wanted;
        return out;
    }
    auto table = data::io::find_live_table(*db, origin.table);
    if (!table) return map::SourceOpenOutcome::from_error(table.error());
    std::optional<std::string_view> crs;
    if (origin.crs) crs = *origin.crs;
    auto opened = data::io::open_live_table(*db, *table, origin.family, crs);
    if (!opened) return map::SourceOpenOutcome::from_error(opened.error());
    map::SourceOpenOutcome out;
    out.provider = std::move(*opened);
    return out;
}

bool is_postgres(const data::db::SourceKind& k) {
    return k.is_postgres();
}
bool is_mysql(const data::db::SourceKind& k) {
    return k.is_mysql();
}
bool is_sqlserver(const data::db::SourceKind& k) {
    return k.is_sqlserver();
}

}  // namespace

map::SourceOpenOutcome open_postgis_layer(const map::PostgisOrigin& origin) {
    return open_live_layer(origin, is_postgres, "PostgreSQL");
}

map::SourceOpenOutcome open_mysql_layer(const map::MysqlOrigin& origin) {
    return open_live_layer(origin, is_mysql, "MySQL");
}

map::SourceOpenOutcome open_sqlserver_layer(const map::SqlServerOrigin& origin) {
    return open_live_layer(origin, is_sqlserver, "SQL Server");
}

bool gdal_reads_large_osm_pbf(const std::string& path) {
    if (!base::text::ends_with_ignore_case(path, ".pbf")) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) > kLargeOsmPbf &&
           data::gdal::vector_programs_found();
}

void install_source_openers() {
    static std::once_flag once;
    std::call_once(once, [] {
        map::SourceOpeners openers;
        openers.gdal_convert = convert_gdal_again;
        openers.postgis = open_postgis_layer;
        openers.mysql = open_mysql_layer;
        openers.sqlserver = open_sqlserver_layer;
        openers.duckdb_reexport = [](const map::DuckdbOrigin& origin) {
            return reexport_duckdb_table(origin);
        };
        map::set_source_openers(std::move(openers));
    });
}

}  // namespace orvella::engine
