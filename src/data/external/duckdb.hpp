#pragma once
// SQL queries, DuckDB database files and PostgreSQL databases reach the
// program through the outside "duckdb" program (with its spatial and postgres
// extensions): this bridge builds the scripts, runs them, reads the results
// back and has a query's rows written as GeoParquet files, one per geometry
// family, sorted along a Hilbert curve, in its cache folder. The user's query
// only ever reaches DuckDB inside a quoted literal given to query(...).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/source_kind.hpp"

namespace orvella::data {

// A table of a database: its display name is the table alone in the schema
// "main", else "schema.table".
struct TableRef {
    std::string schema;
    std::string table;
    std::string display_name() const;
    bool operator==(const TableRef&) const = default;
};

struct QueryRequest {
    std::string query;
    std::optional<db::SourceKind> database;
    std::optional<std::string> crs;  // of a geometry that doesn't say its own
};

// One GeoParquet file of a result: family 0 points, 1 lines, 2 polygons.
struct ResultPart {
    std::filesystem::path path;
    std::uint64_t count = 0;
    std::uint8_t family = 0;
};

struct QueryParts {
    std::vector<ResultPart> parts;  // ordered by family
    std::uint64_t skipped = 0;      // rows without a usable geometry
};

// The first rows of a query, for showing.
struct QueryPreview {
    std::vector<std::pair<std::string, std::string>> columns;  // name, DuckDB type (at most 500)
    std::vector<std::string> rows;  // each row a compact JSON array of its values, in column order
    bool has_geometry = false;
    bool truncated = false;
};

struct ColumnRef {
    std::string schema;
    std::string table;
    std::string column;
};

class DuckDbBridge {
  public:
    // A table's rows as GeoParquet parts; a database file's conversion is kept
    // in the cache until the file (or its .wal) changes.
    static base::Outcome<QueryParts, DataError> open_table(const db::SourceKind& target,
                                                           const TableRef& table,
                                                           const std::optional<std::string>& crs);
};

namespace duckdb {

inline constexpr std::string_view kBinVariable = "ORVELLA_DUCKDB_BIN";
inline constexpr std::string_view kCacheVariable = "ORVELLA_DUCKDB_CACHE";
inline constexpr const char* kNoCacheFolder = "no cache folder for DuckDB results";
inline constexpr const char* kMissing =
    "SQL queries and DuckDB databases need DuckDB: install it (the duckdb program on the PATH, or "
    "ORVELLA_DUCKDB_BIN naming its folder) and try again";
inline constexpr const char* kNotForMysql =
    "SQL queries don't run on MySQL, MariaDB or SQL Server databases: add their tables with Add "
    "Data › Database…";
inline constexpr const char* kNoRows = "the query returned no rows";

// The extension is "ddb" or "duckdb" (ASCII case ignored).
bool is_database_path(std::string_view path);
base::Outcome<std::vector<TableRef>, DataError> list_geometry_tables(const db::SourceKind& target);
base::Outcome<std::vector<TableRef>, DataError> list_file_tables(std::string_view path);
base::Outcome<TableRef, DataError> find_table(const db::SourceKind& target, std::string_view name);
base::Outcome<std::vector<ColumnRef>, DataError> list_columns(const db::SourceKind& target);
// A free query's rows as GeoParquet parts (never cached, not confined).
base::Outcome<QueryParts, DataError> run_query(const QueryRequest& request);
base::Outcome<QueryPreview, DataError> preview(const QueryRequest& request, std::uint64_t count);

// Text pieces.
std::string quote_literal(std::string_view text);  // 'it''s'
// Trimmed, trailing ";" removed; "the query is empty", "the query is longer
// than 12000 characters", "the query holds a NUL character".
base::Outcome<std::string, DataError> check_query(std::string_view query);
bool is_cache_file_name(std::string_view name);
bool is_plain_column_type(std::string_view type);
// Checks a crs code: 1 to 64 ASCII letters, digits, ".", "_" or ":".
bool is_crs_code(std::string_view crs);
// "crs '{crs}': give a code such as EPSG:2263".
std::string bad_crs_text(std::string_view crs);

}  // namespace duckdb

}  // namespace orvella::data
