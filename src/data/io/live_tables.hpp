#pragma once
// What the layers above data need of live databases: the connection of a
// database address, its geometry tables, the geometry families of one table
// and the streamed layer source of one table and family. They ask here, so
// that no database's folder is theirs to include.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/source_kind.hpp"
#include "data/geometry_family.hpp"
#include "data/mysql/catalogue.hpp"
#include "data/postgis/table.hpp"
#include "data/provider.hpp"
#include "data/sqlserver/catalog.hpp"

namespace orvella::data::postgres {
class PostgresSession;
}
namespace orvella::data::mysql {
class MysqlSession;
}
namespace orvella::data::sqlserver {
class SqlServerClient;
}

namespace orvella::data::io {

// One geometry table of a live database, as its kind's catalogue lists it.
using LiveTable = std::variant<postgis::PostgisTable, mysql::MysqlTable, sqlserver::SqlServerTable>;
// The name the user sees and gives back as "layer".
std::string live_table_label(const LiveTable& table);

// The shared connection of one live database: the session or client of its
// kind, the others empty.
struct LiveDatabase {
    std::shared_ptr<postgres::PostgresSession> postgres;
    std::shared_ptr<mysql::MysqlSession> mysql;
    std::shared_ptr<sqlserver::SqlServerClient> sqlserver;
};

// The failure of a table record of another kind than the database's.
inline constexpr const char* kTableOfAnotherDatabase = "the table is of another database";
// The failure of a database file given where a connection is needed.
inline constexpr const char* kNotLiveDatabase = "a database file is not a live connection";

// Connects to a PostgreSQL, MySQL/MariaDB or SQL Server target.
// `explicit_connect` is set when the user asks for the connection now
// (PGPASSWORD and the password file, MYSQL_PWD or SQLCMDPASSWORD may then
// sign it in), clear when a saved layer is opened again. A database file
// fails with kNotLiveDatabase (its tables are read through DuckDB).
base::Outcome<LiveDatabase, DataError> connect_live_database(const db::SourceKind& target,
                                                             bool explicit_connect);
// Whether this build reads the target's tables live: PostgreSQL,
// MySQL/MariaDB and SQL Server (files are not).
bool is_live_database(const db::SourceKind& target);

// Every geometry table, in the catalogue's order.
base::Outcome<std::vector<LiveTable>, DataError> live_database_tables(const LiveDatabase& db);
// The table a label or name designates.
base::Outcome<LiveTable, DataError> find_live_table(const LiveDatabase& db, std::string_view name);
// The geometry families the table holds, in order.
base::Outcome<std::vector<GeometryFamily>, DataError> live_table_families(const LiveDatabase& db,
                                                                          const LiveTable& table);
// The table read a view at a time, for one family (none: every family),
// with the user's coordinate system for geometries that say none.
base::Outcome<std::shared_ptr<FeatureProvider>, DataError> open_live_table(
    const LiveDatabase& db, const LiveTable& table, std::optional<GeometryFamily> family,
    std::optional<std::string_view> crs);

}  // namespace orvella::data::io
