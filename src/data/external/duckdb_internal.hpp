#pragma once
// The steps of the DuckDB bridge below its public operations: the SQL text
// pieces, how a failed run's error output becomes a message, how the JSON
// results that duckdb writes are read back, and the cache key of a converted
// table. Only the bridge, its tests and its fuzz target include this.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/source_kind.hpp"
#include "data/external/duckdb.hpp"
#include "data/external/runner.hpp"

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

// The layer kinds a result is split into, in this order; a kind's name is
// its entry of kFamilyNames.
enum class LayerKind : std::uint8_t { Points = 0, Lines = 1, Polygons = 2 };
inline constexpr LayerKind kLayerKinds[3] = {LayerKind::Points, LayerKind::Lines,
                                             LayerKind::Polygons};
std::string_view kind_name(LayerKind kind);
// The kind of a family number (0, 1, 2); larger numbers count as polygons.
LayerKind kind_of_family(std::uint8_t family);

// A script reaches duckdb as one argument, which Linux caps at 128 KiB; a
// longer one (a table of thousands of columns) is refused before the run.
inline constexpr std::size_t kMaxScriptBytes = 120 * 1024;
// The most bytes of a rows file read back, by what the run asks: the count of
// a conversion (a few rows), listings and descriptions (at most 10,000 rows
// of a few names), and a preview (up to 1001 rows of 500 cut columns).
inline constexpr std::uint64_t kCountRowsBytes = 1ull << 20;
inline constexpr std::uint64_t kListRowsBytes = 16ull << 20;
inline constexpr std::uint64_t kPreviewRowsBytes = 64ull << 20;

// "GEOMETRY" or any type beginning with "GEOMETRY(" (bytes compared exactly).
bool is_geometry_type(std::string_view type);
// The position of the first column whose type `is_geometry_type`, or none.
std::optional<std::size_t> find_geometry_column(std::span<const Column> columns);
// Whether one of the names is exactly kDimColumn (bytes compared, letter
// case kept).
bool has_dim_column(std::span<const std::string> names);
// Whether the text is exactly the name of one of the kinds.
bool is_kind_name(std::span<const LayerKind> kinds, std::string_view text);
// "FROM " and the schema and the table, each in double quotes with any
// double quote inside doubled, joined by a point.
std::string from_clause(std::string_view schema, std::string_view table);
// The temporary file of one kind of a result:
// "{key}.{process id}.{number}.{kind name}.tmp.parquet" in the folder.
std::filesystem::path temp_result_path(const std::filesystem::path& folder, std::string_view key,
                                       std::uint64_t number, LayerKind kind);

// The select item per column with which a conversion reads a result: the
// chosen geometry column as two-dimensional `expression`, other geometry
// columns as WKT, plain types as they are and the rest cast to text.
std::vector<std::string> select_list(const std::vector<Column>& columns,
                                     std::optional<std::size_t> geometry,
                                     std::string_view expression);
// The select item per column of a preview, each ending in " AS c{position}",
// positions counting from `first`.
std::vector<std::string> preview_expressions(const std::vector<Column>& columns, std::size_t first);
// The temporary part files of one conversion, `temp_result_path` of each family.
std::vector<std::filesystem::path> part_file_paths(const std::filesystem::path& folder,
                                                   std::string_view stem, std::uint64_t sequence,
                                                   const std::vector<std::uint8_t>& families);

// The script's head: extensions, settings, the attached database and, when
// confined, the file-access lock-down. Each run puts its own spill folder in
// front of it. A database path that is not valid UTF-8 is refused: quoting it
// would name another file.
base::Outcome<std::string, DataError> preamble(const std::filesystem::path& cache,
                                               const std::optional<db::SourceKind>& target,
                                               bool confine);

// The select over `relation` that a conversion stores as its temporary table,
// and the name of its geometry column.
struct GeometrySelect {
    std::string select;
    std::string geometry;
};
base::Outcome<GeometrySelect, DataError> geometry_select(const std::vector<Column>& columns,
                                                         const std::optional<std::string>& crs,
                                                         std::string_view relation);

// Error output of a failed run.
// Lines trimmed of white space, empty ones dropped.
std::vector<std::string> output_lines(std::string_view text);
// From `start`, at most three lines, stopping before one beginning with "LINE ".
std::vector<std::string> error_excerpt(const std::vector<std::string>& lines, std::size_t start);
// "DuckDB: " and the excerpt of the error output (terminal escapes removed),
// or "DuckDB: duckdb failed ({code})" when it gives nothing.
std::string failure_text(std::string_view err, std::int32_t exit_code);

// Reading results (a JSON array of row objects).
// Each row's members c0 .. c{columns-1}, null where missing; the values are
// moved out of `result`.
std::vector<std::vector<nlohmann::json>> result_rows(nlohmann::json&& result, std::size_t columns);
std::optional<std::pair<std::string, std::string>> parse_table_row(const nlohmann::json& row);
std::optional<std::pair<std::string, std::string>> parse_column_row(const nlohmann::json& row);
// (table label, column name): the label is the table alone in the schema "main".
std::optional<std::pair<std::string, std::string>> parse_table_column_row(
    const nlohmann::json& row);
std::optional<ColumnRef> parse_column_ref(const nlohmann::json& row);
std::vector<std::pair<std::string, std::string>> table_rows(const nlohmann::json& result);
std::vector<Column> column_rows(const nlohmann::json& result, std::optional<std::size_t> limit);
std::vector<std::pair<std::string, std::string>> table_column_rows(const nlohmann::json& result);

// What every run of one call shares: the program (looked up once), the cache
// folder (created) and the empty init file given to -init, so that no user
// ~/.duckdbrc is read.
struct Runner {
    std::filesystem::path program;
    std::filesystem::path cache;
    std::filesystem::path init;
};
// The bridge's cache folder: the one ORVELLA_DUCKDB_CACHE names, else the
// per-user one; refused when there is none or its path is not valid UTF-8.
base::Outcome<std::filesystem::path, DataError> bridge_cache_folder();
// Finds the program and prepares the cache folder and its init file.
base::Outcome<Runner, DataError> prepare_runner(const std::filesystem::path& cache);

// Runs `query` after `preamble`, its rows copied to a rows file of the cache
// folder that is read back (at most `cap` bytes) and deleted. The run spills
// to a private folder made in the cache folder and removed after it on every
// way out. A script longer than kMaxScriptBytes is refused before the run.
base::Outcome<nlohmann::json, DataError> run_script(const Runner& runner, std::string_view preamble,
                                                    const std::optional<db::SourceKind>& target,
                                                    std::string_view query,
                                                    std::uint64_t limit_seconds, std::uint64_t cap);

// The first half of a conversion and of a preview: the query checked, the
// script's head, the relation that reads the query and its columns (at most
// `limit` of them).
struct Described {
    std::string head;
    std::string relation;
    std::vector<Column> columns;
};
base::Outcome<Described, DataError> describe(const Runner& runner, const QueryRequest& request,
                                             bool confine, std::optional<std::size_t> limit);

// A query's rows as GeoParquet parts in the cache folder.
base::Outcome<QueryParts, DataError> materialize(const Runner& runner, const QueryRequest& request,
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
