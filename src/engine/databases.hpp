#pragma once
// Database addresses as the commands take them (sorted by
// data::db::connection::parse_address), the DuckDB roads that turn a
// database file's tables or a query's result into layers, and the live road
// that adds the geometry tables of a PostGIS, MySQL, MariaDB or SQL Server
// database as streamed layers.
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/db/source_kind.hpp"
#include "data/external/duckdb.hpp"
#include "data/geometry_family.hpp"
#include "data/io/live_tables.hpp"
#include "data/provider.hpp"
#include "engine/adding/adding.hpp"
#include "engine/command.hpp"
#include "map/source.hpp"

namespace orvella::engine {

// At most this many tables of one database are added by one call without
// "layer"; the answer names at most `kSkippedNamesShown` of the others.
inline constexpr std::size_t kMaxTablesAdded = 64;
inline constexpr std::size_t kSkippedNamesShown = 100;

inline constexpr const char* kDatabaseRequired = "database is required";
inline constexpr const char* kRunResultGone =
    "that query result is no longer kept: run the query again";
inline constexpr const char* kRunResultOther =
    "that query result came from another query or database: run the query again";
inline constexpr const char* kQueryResultLost =
    "the query's result is no longer in the cache: run the query again (Add Data From SQL)";

// The "database" parameter sorted: none when it is no text or blank. A file
// path is made absolute. A non-empty "password" is remembered (untrimmed)
// under the connection's password key for PostgreSQL, MySQL and SQL Server
// targets and ignored for files.
std::optional<data::db::SourceKind> database_param(const nlohmann::json& params);
// `database_param` for the SQL commands, which refuse MySQL, MariaDB and SQL
// Server connections (after the password has been remembered).
base::Result<std::optional<data::db::SourceKind>> sql_database_param(const nlohmann::json& params);

// One layer per part of a DuckDB result, each with `origin` for its family:
// named `name` alone when there is one part, else followed by " (points)",
// " (lines)" or " (polygons)".
std::vector<ResultLayer> duckdb_result_layers(const data::QueryParts& result, std::string_view name,
                                              const map::DuckdbOrigin& origin);

// What the DuckDB database road asks of DuckDB. `standard()` is the DuckDB
// bridge; another source serves results the build cannot read yet.
struct DuckDbTableSource {
    std::function<base::Outcome<std::vector<data::TableRef>, data::DataError>(
        const data::db::SourceKind&)>
        list_tables;
    std::function<base::Outcome<data::TableRef, data::DataError>(const data::db::SourceKind&,
                                                                 std::string_view)>
        find_table;
    std::function<base::Outcome<data::QueryParts, data::DataError>(
        const data::db::SourceKind&, const data::TableRef&, const std::optional<std::string>&)>
        open_table;

    static DuckDbTableSource standard();
};

// Adds the geometry tables of a sorted database: a file through DuckDB, a
// PostgreSQL, MySQL, MariaDB or SQL Server database through
// `add_live_tables`. `label` names a file in messages (default: its path).
CommandResult add_database_tables(Session& s, const nlohmann::json& params,
                                  const data::db::SourceKind& target,
                                  std::optional<std::string_view> label = std::nullopt);
// The geometry tables of a DuckDB database file ("layer" picks one, else the
// first 64 listed) added as layers, one per table and geometry family.
CommandResult add_duckdb_database_with(Session& s, const nlohmann::json& params,
                                       const data::db::SourceKind& file, std::string_view label,
                                       const DuckDbTableSource& duckdb);

// ---- live databases ----

// One geometry table of a live database, and the name the user sees and
// gives back as "layer".
using data::io::live_table_label;
using data::io::LiveTable;

// What the live road asks of one connected database. `live_connection`
// gives the database's own; tests give tables and providers of their own.
struct LiveTables {
    std::function<base::Outcome<std::vector<LiveTable>, data::DataError>()> list;
    std::function<base::Outcome<LiveTable, data::DataError>(std::string_view name)> find;
    std::function<base::Outcome<std::vector<data::GeometryFamily>, data::DataError>(
        const LiveTable&)>
        families;
    std::function<base::Outcome<std::shared_ptr<data::FeatureProvider>, data::DataError>(
        const LiveTable&, data::GeometryFamily, const std::optional<std::string>& crs)>
        open;
};

// The connection of a live target, asked for now by the user (its password
// from the session table, else PGPASSWORD or the password file for
// PostgreSQL, MYSQL_PWD for MySQL, SQLCMDPASSWORD for SQL Server), as the
// live road reads it.
base::Outcome<LiveTables, data::DataError> live_connection(const data::db::SourceKind& target);

// The geometry tables of a connected database, in listing order.
base::Outcome<std::vector<LiveTable>, data::DataError> list_live_tables(const LiveTables& db);

// The failure of one table: with `one_table` the command fails with `error`
// unchanged (returned); otherwise "{label}: {table label}: {error}" is
// logged as an Error and none is returned (the table is skipped).
std::optional<std::string> skip_or_fail_table(Session& s, bool one_table, std::string_view label,
                                              const LiveTable& table, std::string_view error);

// Adds the geometry tables of a live database ("layer" picks one, else the
// first 64 listed), one layer per table and geometry family, read in place
// a view at a time unless small (or "stream" says otherwise).
// `connection` is the outcome of connecting; its failure fails the command
// as "{label}: {error}".
CommandResult add_live_tables(Session& s, const nlohmann::json& params,
                              const data::db::SourceKind& target,
                              const base::Outcome<LiveTables, data::DataError>& connection);

// The labels of every geometry table of a live database (no limit), as
// info.databaseTables answers them: {"count", "layers"}.
CommandResult live_table_names(const data::db::SourceKind& target,
                               const base::Outcome<LiveTables, data::DataError>& connection);

// After the user connected to `target` (a password may just have been
// given): the layers of the session's maps that read that database and
// failed for want of a password are opened again, still with the session's
// password only. Answers how many now read.
std::size_t reopen_layers_wanting_password(Session& s, const data::db::SourceKind& target);

// Makes the file of a DuckDB table layer again after its cached result went:
// the table is exported anew and the part of the origin's family is taken.
base::Result<std::string> reexport_duckdb_table(const map::DuckdbOrigin& origin);
base::Result<std::string> reexport_duckdb_table_with(const map::DuckdbOrigin& origin,
                                                     const DuckDbTableSource& duckdb);

}  // namespace orvella::engine
