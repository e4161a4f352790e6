#pragma once
// The steps of the DuckDB bridge below its public operations: the SQL text
// pieces, how a failed run's error output becomes a message, how the JSON
// results that duckdb writes are read back, and the cache key of a converted
// table. Only the bridge, its tests and its fuzz target include this.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/source_kind.hpp"
#include "data/external/duckdb.hpp"

namespace orvella::data::duckdb {

// A column of a result as DESCRIBE reports it: name and DuckDB type text.
using Column = std::pair<std::string, std::string>;

inline constexpr std::size_t kMaxQueryBytes = 12000;
inline constexpr std::string_view kDimColumn = "__orvella_dim";
inline constexpr std::uint64_t kLongLimitSeconds = 1800;  // descriptions, conversions, previews
inline constexpr std::uint64_t kListLimitSeconds = 300;   // table and column listings
inline constexpr std::size_t kListRowLimit = 10000;
inline constexpr std::size_t kPreviewMaxRows = 1000;
inline constexpr std::size_t kPreviewMaxColumns = 500;
inline constexpr std::size_t kPreviewTextChars = 300;
inline constexpr std::string_view kFamilyNames[3] = {"points", "lines", "polygons"};

// "GEOMETRY" or any type beginning with "GEOMETRY(" (bytes compared exactly).
bool is_geometry_type(std::string_view type);

// The select item per column with which a conversion reads a result: the
// chosen geometry column as two-dimensional `expression`, other geometry
// columns as WKT, plain types as they are and the rest cast to text.
std::vector<std::string> select_list(const std::vector<Column>& columns, std::optional<std::size_t> geometry,
                                     std::string_view expression);
// The select item per column of a preview, each ending in " AS c{position}",
// positions counting from `first`.
std::vector<std::string> preview_expressions(const std::vector<Column>& columns, std::size_t first);
// The temporary part files of one conversion: "{stem}.{pid}.{sequence}.{family}.tmp.parquet".
std::vector<std::filesystem::path> part_file_paths(const std::filesystem::path& folder, std::string_view stem,
                                                   std::uint64_t sequence, const std::vector<std::uint8_t>& families);

// The script's head: extensions, settings, the attached database and, when
// confined, the file-access lock-down.
base::Outcome<std::string, DataError> preamble(const std::filesystem::path& cache,
                                               const std::optional<db::SourceKind>& target, bool confine);

// The select over `relation` that a conversion stores as its temporary table,
// and the name of its geometry column.
struct GeometrySelect {
    std::string select;
    std::string geometry;
};
base::Outcome<GeometrySelect, DataError> geometry_select(const std::vector<Column>& columns,
                                                         const std::optional<std::string>& crs,
                                                         std::string_view relation);

// Checks a crs code: 1 to 64 ASCII letters, digits, ".", "_" or ":".
bool is_crs_code(std::string_view crs);

// Error output of a failed run.
// Lines trimmed of white space, empty ones dropped.
std::vector<std::string> output_lines(std::string_view text);
// From `start`, at most three lines, stopping before one beginning with "LINE ".
std::vector<std::string> error_excerpt(const std::vector<std::string>& lines, std::size_t start);
// "DuckDB: " and the excerpt of the error output (terminal escapes removed),
// or "DuckDB: duckdb failed ({code})" when it gives nothing.
std::string failure_text(std::string_view err, std::int32_t exit_code);

// Reading results (a JSON array of row objects).
// The members c{first} .. c{end-1} of a row, null where missing.
std::vector<nlohmann::json> row_values(const nlohmann::json& row, std::size_t first, std::size_t end);
std::vector<std::vector<nlohmann::json>> result_rows(const nlohmann::json& result, std::size_t columns);
std::optional<std::pair<std::string, std::string>> parse_table_row(const nlohmann::json& row);
std::optional<std::pair<std::string, std::string>> parse_column_row(const nlohmann::json& row);
// (table label, column name): the label is the table alone in the schema "main".
std::optional<std::pair<std::string, std::string>> parse_table_column_row(const nlohmann::json& row);
std::optional<ColumnRef> parse_column_ref(const nlohmann::json& row);
std::vector<std::pair<std::string, std::string>> table_rows(const nlohmann::json& result);
std::vector<Column> column_rows(const nlohmann::json& result, std::optional<std::size_t> limit);
std::vector<std::pair<std::string, std::string>> table_column_rows(const nlohmann::json& result);

// Runs `query` after `preamble`, its rows copied to a rows file of the cache
// folder that is read back and deleted.
base::Outcome<nlohmann::json, DataError> run_script(const std::filesystem::path& cache, std::string_view preamble,
                                                    const std::optional<db::SourceKind>& target,
                                                    std::string_view query, std::uint64_t limit_seconds);

// A query's rows as GeoParquet parts in the cache folder.
base::Outcome<QueryParts, DataError> materialize(const std::filesystem::path& cache, const QueryRequest& request,
                                                 bool confine);

// The key text of a database file's table (eight lines, no final line end).
std::string table_key_text(const std::filesystem::path& database, const TableRef& table,
                           const std::optional<std::string>& crs, const SourceFingerprint& file,
                           const SourceFingerprint& wal);
// The parts a key file names, when its content is a complete entry for the
// key text whose part files all exist (never through a link) in the folder.
std::optional<QueryParts> read_key_entry(std::string_view content, std::string_view key,
                                         const std::filesystem::path& cache);
// The content of a key file: the key text, one line per part, the skipped count.
std::string key_entry_text(std::string_view key, const QueryParts& parts);

}  // namespace orvella::data::duckdb
