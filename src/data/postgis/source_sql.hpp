#pragma once
// The SQL texts and the small decisions of a PostGIS layer source, apart from
// any connection: the statements that inspect a table when it opens, the
// field and cast each column type becomes, the feature id rule, the geometry
// select item, the planner's estimate, the "crs" option, and the count and
// row statements of one view (plain, or an even sample when more rows match
// than were asked for). Names are quoted by the callers' table pieces; only
// numbers chosen by the program are written into these texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/db/sql.hpp"
#include "data/postgis/table.hpp"
#include "data/provider.hpp"
#include "data/source_crs.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::postgres {
class QueryResult;
}

namespace orvella::data::postgis {

// The notes a source adds to its description.
inline constexpr std::string_view kLonLatNote = source_crs::kLonLatNote;
inline constexpr std::string_view kCtidNote =
    "no single-column integer key: features are numbered by their place in the table, which "
    "changes when rows are updated";
inline constexpr std::string_view kRowNumberNote =
    "a view or partitioned table without a single-column key: its features are numbered as read, "
    "so their ids can change from one read to the next";
// "the column doesn't fix a coordinate system: rows in one other than
// EPSG:{srid} are left out".
std::string mixed_srid_note(std::int32_t srid);

// The feature id of a table without a usable key: its block number times
// 65,536 plus its slot.
inline constexpr std::string_view kCtidId =
    "(((ctid::text::point)[0])::int8 * 65536 + ((ctid::text::point)[1])::int8)";
// The feature id of a view without a key: the row's number in the read.
inline constexpr std::string_view kRowNumberId = "(row_number() OVER ())::int8";

// The columns of the relation $1 (its qualified name, as text): name, type
// name, whether it alone is the primary key, and the relation's kind.
inline constexpr std::string_view kColumnsQuery =
    "SELECT a.attname::text, t.typname::text, COALESCE(i.indisprimary, false), c.relkind::text "
    "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_type t ON t.oid = "
    "a.atttypid LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary AND "
    "i.indnatts = 1 AND a.attnum = i.indkey[0] WHERE a.attrelid = $1::text::regclass AND "
    "a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
// A row when a GiST, SP-GiST or BRIN index of relation $1 covers column $2.
inline constexpr std::string_view kSpatialIndexQuery =
    "SELECT 1 FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid JOIN pg_am am ON am.oid = "
    "x.relam JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE "
    "i.indrelid = $1::text::regclass AND am.amname IN ('gist', 'spgist', 'brin') AND a.attname = "
    "$2 LIMIT 1";
// The planner's row estimate of relation $1.
inline constexpr std::string_view kReltuplesQuery =
    "SELECT reltuples::float8 FROM pg_class WHERE oid = $1::text::regclass";
// The planner's extent of schema $1, table $2, column $3.
inline constexpr std::string_view kEstimatedExtentQuery =
    "SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT ST_EstimatedExtent($1, "
    "$2, $3) AS b) s WHERE b IS NOT NULL";
// The box $1..$4 in SRID $5, edges cut into pieces of at most $6, in SRID $7.
inline constexpr std::string_view kTransformBoxQuery =
    "SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT "
    "ST_Transform(ST_Segmentize(ST_MakeEnvelope($1, $2, $3, $4, $5), $6), $7)::box2d AS b) s";

// The SRID of the first row with a geometry.
std::string srid_sample_query(const PostgisTable& table);
// "SELECT count(*) FROM {table} WHERE {where}".
std::string count_query(std::string_view table, std::string_view where);
// The exact extent of `geometry` over the rows of `where`.
std::string extent_query(std::string_view geometry, std::string_view table, std::string_view where);

// What a column of a PostgreSQL type becomes: the field type and the cast
// that brings its values in that type's form.
struct ColumnCast {
    FieldType type = FieldType::Text;
    std::string_view cast;
    bool operator==(const ColumnCast&) const = default;
};
// Integers and oid as int8, floats and numeric as float8, bool as bool,
// geometry-like and binary types left out (none), every other type as text.
std::optional<ColumnCast> column_cast(std::string_view type_name);

// One row of kColumnsQuery.
struct ColumnRow {
    std::string name;
    std::string type;
    bool primary = false;
    std::string relkind;
};
// The fields of a table and their select expressions, its integer key and
// the relation's kind (none without a column row).
struct SourceColumns {
    std::vector<Field> fields;
    std::vector<std::string> expressions;
    std::optional<std::string> key;
    std::optional<std::string> relkind;
};
// Every column but `geometry_column` (exact case) whose type is kept becomes
// a field; a primary key of int2, int4 or int8 is the key (and a field too).
SourceColumns source_columns(std::span<const ColumnRow> rows, std::string_view geometry_column);

// The feature id expression and the note it brings.
struct IdRule {
    std::string sql;
    std::optional<std::string_view> note;
};
// The key as int8; else, for a table or materialised view, the row's place
// (kCtidId); else its number in the read (kRowNumberId).
IdRule id_rule(const std::optional<std::string>& key, const std::optional<std::string>& relkind);

// The geometry as WKB, curves linearised, in longitude/latitude: transformed
// to 4326 unless `srid` is 0 or 4326.
std::string geometry_select(std::string_view geometry_sql, std::int32_t srid);

// The planner's estimate at or above this is taken as the row count.
inline constexpr double kEstimateTrusted = 2000000.0;
// The estimate as a row count when it is at least kEstimateTrusted (fraction
// dropped, saturating); none otherwise, and the rows are counted instead.
std::optional<std::uint64_t> trusted_estimate(std::optional<double> reltuples);
// The exact extent is measured only when the known count is at most this.
inline constexpr std::uint64_t kExactExtentMaxRows = 1999999;

// The SRID the "crs" option (trimmed, not empty) gives a column without one:
// 4326 for longitude/latitude, 3857 for Web Mercator, else its non-zero EPSG
// code; otherwise "'{option}': give the coordinate system as EPSG:<code>".
base::Outcome<std::int32_t, DataError> option_srid(std::string_view option);

// The four floats of an extent row; none unless all four are present and
// finite.
std::optional<geom::Extent> extent_of(const postgres::QueryResult& result, std::size_t row);

// The piece length that cuts the longer side of `box` into 16, at least
// 1e-9 (also for a NaN).
double segment_length(const geom::Extent& box);

// The rows of one view read in ⌈total / limit⌉ pages: the plain read below 2
// pages, else every pages-th row, at most `limit`.
using sql::query_pages;
// The row statement of a view: "SELECT {items} FROM {table} WHERE {where}
// LIMIT {limit}" below 2 pages; otherwise the sampled form, which numbers the
// matching rows, computes the id inside, and keeps rows 1, 1 + pages, ...
std::string rows_query(std::span<const std::string> select_list, std::string_view table,
                       std::string_view where, std::uint64_t limit, std::uint64_t pages);

// The features of rows read with a source's select list (id, WKB, then one
// column per field) appended to `out`, in row order. A row without an id or
// a readable geometry is counted in `unreadable`; one whose geometry does not
// meet the query's box is dropped uncounted.
void append_features(const postgres::QueryResult& rows, std::span<const Field> fields,
                     const FeatureQuery& query, FeatureQueryResult& out);

}  // namespace orvella::data::postgis
