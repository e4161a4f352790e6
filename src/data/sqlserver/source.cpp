/*
 * Opens a spatial column as a layer by running a fixed series of statements and storing the SQL
 * pieces that later reads are built from. The SRID, column and key statements go through
 * `required_rows`, so a failure there ends `open`; the index and count go through `run_statement`,
 * where a failure only leaves a value unset. The column loop builds the inner select, the outer
 * expressions and the field list in step. `where_clause` and `sample_extent` read members of the
 * source, so `open` calls them only after the table, family and SRID are stored.
 */
#include "data/sqlserver/source.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/db/sql.hpp"
#include "data/sqlserver/client.hpp"

namespace orvella::data::sqlserver {

namespace {

constexpr std::uint32_t kFirstVersion = 11;  // SQL Server 2012
constexpr std::uint32_t kGeographySrid = 4326;
// From this many rows the partition count stands for the count.
constexpr std::int64_t kPartitionCountTrustedFrom = 2000000;

// `column_reading` compares lower-case type names, hence LOWER; the ordinal order becomes the
// order of the layer's fields.
constexpr std::string_view kColumns =
    "SELECT COLUMN_NAME, LOWER(DATA_TYPE) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = "
    "@P1 AND TABLE_NAME = @P2 ORDER BY ORDINAL_POSITION";
// Gives one row per key column, so the number of rows tells a single-column key from a composite
// one.
constexpr std::string_view kPrimaryKey =
    "SELECT k.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS c JOIN "
    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE k ON k.CONSTRAINT_SCHEMA = c.CONSTRAINT_SCHEMA AND "
    "k.CONSTRAINT_NAME = c.CONSTRAINT_NAME WHERE c.CONSTRAINT_TYPE = 'PRIMARY KEY' AND "
    "c.TABLE_SCHEMA = @P1 AND c.TABLE_NAME = @P2";
// @P1 is the bracketed, qualified name that OBJECT_ID parses, while @P2 is the bare column name as
// sys.columns holds it.
constexpr std::string_view kSpatialIndex =
    "SELECT TOP (1) 1 FROM sys.spatial_indexes si JOIN sys.index_columns ic ON ic.object_id = "
    "si.object_id AND ic.index_id = si.index_id JOIN sys.columns c ON c.object_id = "
    "ic.object_id AND c.column_id = ic.column_id WHERE si.object_id = OBJECT_ID(@P1) AND c.name "
    "= @P2";
// Index 0 is a heap and 1 a clustered index. A table has one or the other, so its rows aren't
// counted again for each further index.
constexpr std::string_view kPartitionRows =
    "SELECT SUM(p.rows) FROM sys.partitions p WHERE p.object_id = OBJECT_ID(@P1) AND p.index_id "
    "IN (0, 1)";

constexpr std::string_view kUnencryptedNote =
    "the connection isn't encrypted after login (encrypt=false)";
constexpr std::string_view kUncheckedNote =
    "the server's certificate isn't checked (trust-server-certificate=true)";
constexpr std::string_view kExtentNote =
    "the table's extent couldn't be measured in time: zooming to the layer does nothing";
constexpr std::string_view kRowNumberId = "[orvella rn]";
// STCurveToLine replaces circular arcs with line segments, so the WKB holds no curve types. `i0`
// is the alias `open` gives the geometry in the inner select.
constexpr std::string_view kGeometryItem = "i0.STCurveToLine().STAsBinary()";

// None when there are no rows, as when TOP (1) finds no geometry; callers then fall back to a
// default or leave the value unknown.
std::optional<std::int64_t> first_integer(const std::vector<SqlServerRow>& rows) {
    if (rows.empty()) return std::nullopt;
    return cell_integer(cell(rows.front(), 0));
}

// These types all fit BIGINT without loss. The same test decides whether a primary key can serve
// as the feature id.
bool is_integer_type(std::string_view t) {
    return t == "int" || t == "bigint" || t == "tinyint" || t == "smallint";
}

template <std::size_t N>
bool one_of(std::string_view t, const std::array<std::string_view, N>& names) {
    for (std::string_view n : names)
        if (t == n) return true;
    return false;
}

// The layer's type for a column together with the SQL that delivers it; the expression must yield
// a value of that type.
struct ColumnReading {
    FieldType type = FieldType::Text;
    std::string expression;
};

// How a column of `type` (lower case) is read through its alias; none for
// the binary and spatial types, which never become fields.
std::optional<ColumnReading> column_reading(std::string_view type, const std::string& alias) {
    // Money and decimal values pass through FLOAT too, so digits beyond its precision of about 15
    // are rounded.
    static constexpr std::array<std::string_view, 6> kFloats = {"real",    "float",   "money",
                                                                "decimal", "numeric", "smallmoney"};
    static constexpr std::array<std::string_view, 6> kTimes = {
        "date", "time", "datetime", "datetime2", "smalldatetime", "datetimeoffset"};
    // `timestamp` is SQL Server's older name for `rowversion`, a binary counter and not a time,
    // which is why it is here and not in `kTimes`.
    static constexpr std::array<std::string_view, 7> kLeftOut = {
        "image", "binary", "varbinary", "geometry", "geography", "timestamp", "rowversion"};
    if (type == "bit") return ColumnReading{FieldType::Boolean, alias};
    if (is_integer_type(type))
        return ColumnReading{FieldType::Integer, "CAST(" + alias + " AS BIGINT)"};
    if (one_of(type, kFloats))
        return ColumnReading{FieldType::Double, "CAST(" + alias + " AS FLOAT)"};
    // Style 126 is ISO 8601.
    if (one_of(type, kTimes))
        return ColumnReading{FieldType::Text, "CONVERT(NVARCHAR(40), " + alias + ", 126)"};
    if (one_of(type, kLeftOut)) return std::nullopt;
    // Types not named above, such as uniqueidentifier or nvarchar, are read as text, so the
    // left-out test has to come before this line.
    return ColumnReading{FieldType::Text, "CAST(" + alias + " AS NVARCHAR(MAX))"};
}

}  // namespace

base::Outcome<std::shared_ptr<SqlServerSource>, DataError> SqlServerSource::open(
    std::shared_ptr<SqlServerClient> client, SqlServerTable table,
    std::optional<GeometryFamily> family, std::optional<std::string_view> requested_crs) {
    SqlServerClient& db = *client;
    if (db.server_major_version() < kFirstVersion)
        return DataError::unsupported_file_type(std::string(kTooOld));

    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<SqlServerSource> source(new SqlServerSource());
    SqlServerSource& s = *source;
    std::vector<std::string> notes;
    const std::string g = sql::quote_bracketed(table.column);
    const std::string q = table.qualified_name();
    s.geography_ = table.type == "geography";

    // A column holds its SRID per row: the first row's is the layer's, and
    // rows in other systems are left out by every read.
    {
        auto rows = required_rows(
            db, "SELECT TOP (1) " + g + ".STSrid FROM " + q + " WHERE " + g + " IS NOT NULL", {},
            kStatementSeconds);
        if (!rows) return rows.error();
        const std::optional<std::int64_t> v = first_integer(*rows);
        // The SRID has to fit 32 unsigned bits. A table with no geometry yet gives no value and
        // gets 4326 for geography or 0 for geometry.
        if (v && *v >= 0 && *v <= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
            s.stored_srid_ = static_cast<std::uint32_t>(*v);
        else
            s.stored_srid_ = s.geography_ ? kGeographySrid : 0;
        if (s.stored_srid_ != 0)
            notes.push_back(
                "the column doesn't fix a coordinate system: rows in one other than EPSG:" +
                std::to_string(s.stored_srid_) + " are left out");
    }

    // The system the layer is read in: the rows', else the "crs" option's.
    std::uint32_t srid = s.stored_srid_;
    // The option is looked at only for SRID 0. A blank one counts as absent after trimming, while
    // one that `option_srid` rejects ends the opening.
    if (srid == 0) {
        const std::string_view option =
            requested_crs ? base::text::trim(*requested_crs) : std::string_view();
        if (!option.empty()) {
            auto code = source_crs::option_srid(option);
            if (!code) return code.error();
            srid = *code;
        } else {
            notes.emplace_back(source_crs::kLonLatNote);
        }
    }

    const SqlServerSettings& settings = db.settings();
    if (settings.encryption == SqlServerEncryption::Off) notes.emplace_back(kUnencryptedNote);
    if (settings.trust_server_certificate) notes.emplace_back(kUncheckedNote);

    s.projection_ = source_crs::from_code(srid != 0, srid, notes);

    // Fields, their SQL and the key.
    const std::array<std::string, 2> names = {table.schema, table.table};
    auto columns = required_rows(db, kColumns, names, kStatementSeconds);
    if (!columns) return columns.error();
    auto keys = required_rows(db, kPrimaryKey, names, kStatementSeconds);
    if (!keys) return keys.error();
    std::optional<std::string> key_column;
    // A composite key or none leaves this unset, as one column of several wouldn't identify a row.
    if (keys->size() == 1) key_column = cell_text(cell(keys->front(), 0));

    // The geometry takes `i0`, so the next alias is always the vector's size. With columns id
    // (int), shape (the geometry), photo (varbinary) and name (nvarchar), id becomes `i1` and name
    // `i2`; skipped columns use up no number.
    std::vector<std::string> inner = {"t." + g + " AS i0"};
    std::vector<std::string> expressions;
    std::vector<Field> fields;
    std::optional<std::string> key_quoted;
    std::optional<std::string> key_alias;
    for (const SqlServerRow& row : *columns) {
        std::optional<std::string> name = cell_text(cell(row, 0));
        const std::optional<std::string> type = cell_text(cell(row, 1));
        if (!name || !type) continue;
        if (*name == table.column) continue;
        const std::string alias = "i" + std::to_string(inner.size());
        std::optional<ColumnReading> reading = column_reading(*type, alias);
        if (!reading) continue;
        const std::string quoted = sql::quote_bracketed(*name);
        // The key must be an integer to become the id. It still goes on to be listed as an
        // ordinary field.
        if (key_column && *name == *key_column && is_integer_type(*type)) {
            key_quoted = quoted;
            key_alias = alias;
        }
        expressions.push_back(std::move(reading->expression));
        inner.push_back("t." + quoted + " AS " + alias);
        fields.push_back(Field::make(std::move(*name), reading->type));
    }
    std::string id;
    if (key_quoted) {
        s.order_by_ = "ORDER BY t." + *key_quoted;
        id = "CAST(" + *key_alias + " AS BIGINT)";
    } else {
        // SQL Server demands an ORDER BY when numbering rows but refuses a plain constant there;
        // this subquery satisfies it without asking for any order.
        s.order_by_ = "ORDER BY (SELECT NULL)";
        id = std::string(kRowNumberId);
        s.numbered_ = true;
        notes.emplace_back(sql::kNumberedNote);
    }
    s.select_list_.reserve(expressions.size() + 2);
    // Position matters: the id is item 0, the geometry item 1, and field k is item k + 2, which is
    // also why two extra places are reserved.
    s.select_list_.push_back(std::move(id));
    s.select_list_.emplace_back(kGeometryItem);
    for (std::string& e : expressions) s.select_list_.push_back(std::move(e));
    s.inner_select_ = base::text::join(inner, ", ");
    s.family_ = family;

    SourceInfo& info = s.info_;
    info.name = table.label();
    info.fields = std::move(fields);
    // With neither a stored SRID nor an option the layer is labelled EPSG:4326, in line with the
    // longitude/latitude note added above.
    info.crs = "EPSG:" + std::to_string(srid != 0 ? srid : kGeographySrid);
    info.kind = "SQL Server";
    info.geometry_type = family_geometry_type(family);
    s.table_ = std::move(table);
    // `db` stays valid after this move because the source now holds the same client. The table was
    // moved just before, so from here its names come from `s.table_` or the earlier copies `g` and
    // `q`.
    s.client_ = std::move(client);

    // The spatial index; a failed probe means none.
    {
        const std::array<std::string, 2> params = {q, s.table_.column};
        const StatementOutcome index = run_statement(db, kSpatialIndex, params, kStatementSeconds);
        const auto* rows = std::get_if<std::vector<SqlServerRow>>(&index);
        info.has_index = rows && !rows->empty();
    }

    // The count: the partitions' for a large table, else counted within the
    // short limit (unknown when that stops it).
    {
        const std::array<std::string, 1> params = {q};
        const StatementOutcome counted =
            run_statement(db, kPartitionRows, params, kStatementSeconds);
        if (const auto* rows = std::get_if<std::vector<SqlServerRow>>(&counted)) {
            const std::optional<std::int64_t> n = first_integer(*rows);
            // The partitions count whole-table rows, including those `where_clause` leaves out, so
            // the figure is approximate. At 2000000 it is taken; at 1999999 the filtered count
            // below runs instead.
            if (n && *n >= kPartitionCountTrustedFrom)
                info.feature_count = static_cast<std::uint64_t>(*n);
        }
    }
    if (!info.feature_count) {
        // If this times out, `run_statement` drops the session and the extent read that follows
        // opens a new one.
        const StatementOutcome counted = run_statement(
            db, "SELECT COUNT_BIG(*) FROM " + q + " WHERE " + s.where_clause(std::nullopt), {},
            kShortSeconds);
        if (const auto* rows = std::get_if<std::vector<SqlServerRow>>(&counted)) {
            const std::optional<std::int64_t> n = first_integer(*rows);
            if (n && *n >= 0) info.feature_count = static_cast<std::uint64_t>(*n);
        }
    }

    // The extent, from a first sampled read of the table.
    if (!(info.feature_count && *info.feature_count == 0)) {
        // An unknown count still gets its extent measured; only a count known to be zero skips the
        // read, and with it the note.
        info.extent = s.sample_extent();
        if (info.extent.is_empty()) notes.emplace_back(kExtentNote);
    }

    // Moved last, since the extent step may still add a note.
    info.warnings = std::move(notes);
    return source;
}

// For a geometry column `shape` with SRID 25832 and no polygon or family this gives `[shape] IS
// NOT NULL AND [shape].STSrid = 25832`.
std::string SqlServerSource::where_clause(std::optional<std::string_view> polygon) const {
    const std::string g = sql::quote_bracketed(table_.column);
    const std::string srid = std::to_string(stored_srid_);
    std::string out = g + " IS NOT NULL AND " + g + ".STSrid = " + srid;
    if (polygon) {
        // Filter may let through rows that only come near the box, as it can answer from the index
        // cells alone. The polygon carries the rows' own SRID because spatial methods give NULL
        // for two different ones.
        out += " AND " + g + ".Filter(";
        out += geography_ ? "geography" : "geometry";
        out += "::STGeomFromText('";
        out += *polygon;
        out += "', " + srid + ")) = 1";
    }
    // The enum's number goes straight into the SQL, so its values must stay equal to what
    // STDimension returns: 0 for points, 1 for lines, 2 for areas.
    if (family_)
        out += " AND " + g + ".STDimension() = " + std::to_string(static_cast<unsigned>(*family_));
    return out;
}

// A failed read isn't reported as an error: the extent just stays empty, and `open` turns that
// into a note.
geom::Extent SqlServerSource::sample_extent() const {
    FeatureQuery sample;
    sample.limit = kExtentSample;
    geom::Extent extent;
    auto read = query(sample, true);
    if (const auto* got = std::get_if<FeatureQueryResult>(&read)) {
        for (const Feature& f : got->features)
            if (f.geometry) {
                const geom::Extent e = f.geometry->extent();
                // Features without a geometry or with an empty one add nothing to the union.
                if (!e.is_empty()) extent.include(e);
            }
    }
    return extent;
}

}  // namespace orvella::data::sqlserver
