/*
 * Opens one geometry column of a MySQL or MariaDB table and builds the row filter its statements
 * share. The opening fills a fresh source in stages: the SRID, the system the layer is read in,
 * then the fields and key. It then moves the table and session into the source, because the row
 * count and the extent read go through the source's own methods. A failed column listing,
 * first-row SRID read or "crs" option ends the opening, while other failed probes leave a value
 * unset or add a warning. Names reach catalogue queries as bound parameters and other statements
 * as quoted identifiers.
 */
#include "data/mysql/source.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/db/sql.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/values.hpp"

namespace orvella::data::mysql {

namespace {

// SRS_ID is NULL for a column without an SRID attribute, which reads as undeclared and leads to
// the first row being asked.
constexpr std::string_view kDeclaredSridMysql =
    "SELECT SRS_ID FROM information_schema.ST_GEOMETRY_COLUMNS WHERE TABLE_SCHEMA = ? AND "
    "TABLE_NAME = ? AND COLUMN_NAME = ?";
// NULLIF makes a catalogue SRID of 0 read as NULL, so on MariaDB 0 counts as undeclared and the
// first row decides.
constexpr std::string_view kDeclaredSridMariadb =
    "SELECT NULLIF(SRID, 0) FROM information_schema.GEOMETRY_COLUMNS WHERE G_TABLE_SCHEMA = ? "
    "AND G_TABLE_NAME = ? AND G_GEOMETRY_COLUMN = ?";
// The opening reads these four columns by position, and the ordinal order becomes the order of the
// layer's fields.
constexpr std::string_view kColumns =
    "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, COLUMN_KEY FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
constexpr std::string_view kSpatialIndex =
    "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? AND "
    "COLUMN_NAME = ? AND INDEX_TYPE = 'SPATIAL' LIMIT 1";
constexpr std::string_view kTableRows =
    "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";

// From this many rows the server's estimate stands for the count.
constexpr std::uint64_t kEstimateTrustedFrom = 2000000;
constexpr std::uint64_t kExtentSampleFeatures = 20000;
// Starts with a comma because it is appended as a further argument inside a call that is already
// open.
constexpr std::string_view kAxisOrder = ", 'axis-order=long-lat'";
// Already in backticks, which the space in it requires, so it goes into the select list without
// passing through quote_name.
constexpr std::string_view kRowNumberId = "`orvella rn`";

constexpr std::string_view kPlainNote =
    "the connection isn't encrypted: the server offers no TLS (ssl-mode=REQUIRED refuses such a "
    "server)";
constexpr std::string_view kExtentNote =
    "the table's extent couldn't be measured in time: zooming to the layer does nothing";

// MariaDB 10.1 fails, 10.2 passes on the minor version, and 11.0 passes on the major version
// alone.
bool server_supported(const MysqlSession& s) {
    if (s.is_mariadb()) return s.major() > 10 || (s.major() == 10 && s.minor() >= 2);
    return s.major() >= 8;
}

// MySQL 8 reads geographic coordinates latitude first unless told otherwise.
bool needs_axis_order(const MysqlSession& s) {
    return !s.is_mariadb() && s.major() > 7;
}

// Range-checked before the cast so that nothing wraps: 4294967295 passes, while -1 and 4294967296
// give none.
std::optional<std::uint32_t> as_u32(const Value& v) {
    const std::optional<std::int64_t> n = mysql_value_as_i64(v);
    if (!n || *n < 0 || *n > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// The pointer refers into `rows`, so it must not outlive them. A NULL cell still gives a non-null
// pointer; null means there was no cell at all.
const Value* first_value(const std::vector<Row>& rows) {
    if (rows.empty() || rows.front().empty()) return nullptr;
    return &rows.front().front();
}

// The system of an SRID with its transform; none (read as longitude/latitude)
// for 0, for a code without a definition and when no transform can be built,
// the last two with a warning.
std::optional<source_crs::SourceCrs> crs_of(std::uint32_t srid,
                                            std::vector<std::string>& warnings) {
    if (srid == 0) return std::nullopt;
    // from_code hands back a system either way, so failure is recognised by the warnings having
    // grown during the call.
    const std::size_t before = warnings.size();
    source_crs::SourceCrs made = source_crs::from_code(true, srid, warnings);
    if (warnings.size() != before) return std::nullopt;
    return made;
}

bool is_integer_type(std::string_view t) {
    // Matches whole lower-case names, so callers lower the type first. DATA_TYPE carries no sign
    // or width: a BIGINT UNSIGNED column arrives as "bigint".
    static constexpr std::array<std::string_view, 6> kIntegers = {
        "int", "integer", "tinyint", "smallint", "mediumint", "bigint"};
    for (std::string_view i : kIntegers)
        if (t == i) return true;
    return false;
}

bool is_geometry_type(std::string_view t) {
    return std::ranges::find(kSpatialTypes, t) != kSpatialTypes.end();
}

// The expression goes into the select list, and the type later decides which reader row_values
// applies to that cell.
struct ColumnReading {
    FieldType type = FieldType::Text;
    std::string expression;
};

// How a column is read as a field, or none when it never becomes one.
std::optional<ColumnReading> column_reading(std::string_view data_type,
                                            std::string_view column_type,
                                            const std::string& quoted) {
    if (is_geometry_type(data_type)) return std::nullopt;
    // Searching for a part of the name covers the whole group, such as "tinyblob", "longblob" and
    // "varbinary".
    if (data_type.find("blob") != std::string_view::npos ||
        data_type.find("binary") != std::string_view::npos)
        return std::nullopt;
    if (is_integer_type(data_type) || data_type == "year") {
        // The width appears only in the full column type. The prefix test also takes "tinyint(1)
        // unsigned" as a flag, while "tinyint(4)" and plain "tinyint" stay integers.
        const bool flag = data_type == "tinyint" &&
                          base::text::ascii_lowercase(column_type).starts_with("tinyint(1)");
        return ColumnReading{flag ? FieldType::Boolean : FieldType::Integer, quoted};
    }
    // BIT values are delivered as raw bytes; the cast turns them into a number the integer reader
    // understands.
    if (data_type == "bit")
        return ColumnReading{FieldType::Integer, "CAST(" + quoted + " AS UNSIGNED)"};
    if (data_type == "float" || data_type == "double" || data_type == "real" ||
        data_type == "decimal" || data_type == "numeric")
        return ColumnReading{FieldType::Double, quoted};
    return ColumnReading{FieldType::Text, "CAST(" + quoted + " AS CHAR)"};
}

}  // namespace

base::Outcome<std::shared_ptr<MysqlSource>, DataError> MysqlSource::open(
    std::shared_ptr<MysqlSession> session, MysqlTable table, std::optional<GeometryFamily> family,
    std::optional<std::string_view> requested_crs) {
    // Refers to the session object rather than the pointer, so `db` stays usable after the pointer
    // is moved into the source below. The session must not be null.
    MysqlSession& db = *session;
    if (!server_supported(db)) return DataError::unsupported_file_type(std::string(kTooOld));

    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<MysqlSource> source(new MysqlSource());
    MysqlSource& s = *source;
    std::vector<std::string> warnings;
    const std::string g = quote_name(table.geometry_column);
    const std::string t = table.sql_name();

    // The SRID the server's catalogue declares for the column.
    {
        const std::array<std::string, 3> params = {table.schema, table.table,
                                                   table.geometry_column};
        auto declared =
            db.prepared(db.is_mariadb() ? kDeclaredSridMariadb : kDeclaredSridMysql, params);
        if (!declared) {
            warnings.push_back("the column's coordinate system couldn't be read (" +
                               declared.error().to_text() + "): the first row's is used");
        } else if (const Value* v = first_value(*declared)) {
            // A NULL cell gives no number, so the column stays undeclared and the first row is
            // asked next.
            if (auto srid = as_u32(*v)) {
                s.srid_ = *srid;
                s.srid_declared_ = true;
            }
        }
    }
    // Else the first row's, and rows in other systems are left out.
    if (!s.srid_declared_) {
        // Identifiers can't be bound as parameters, hence the quoted names in the text. An empty
        // table returns no row and leaves the SRID at 0.
        auto first = db.query("SELECT ST_SRID(" + g + ") FROM " + t + " WHERE " + g +
                              " IS NOT NULL LIMIT 1");
        if (!first) return first.error();
        if (const Value* v = first_value(*first)) s.srid_ = as_u32(*v).value_or(0);
        if (s.srid_ != 0)
            warnings.push_back(
                "the column doesn't fix a coordinate system: rows in one other than EPSG:" +
                std::to_string(s.srid_) + " are left out");
    }

    // The system the layer is read in: the table's, else the "crs" option's.
    std::uint32_t effective = s.srid_;
    // Kept apart from srid_, which must stay the table's own because where_clause writes it into
    // SQL. With a table SRID of 0 and the option 3857, the filter still uses 0 while the layer is
    // read as 3857.
    if (effective == 0) {
        const std::string_view option =
            requested_crs ? base::text::trim(*requested_crs) : std::string_view();
        if (!option.empty()) {
            auto code = source_crs::option_srid(option);
            if (!code) return code.error();
            effective = *code;
        } else {
            warnings.emplace_back(source_crs::kLonLatNote);
        }
    }
    if (db.plaintext_accepted()) warnings.emplace_back(kPlainNote);
    s.crs_ = crs_of(effective, warnings);

    const bool axis = needs_axis_order(db);
    const std::string geometry = "ST_AsBinary(" + g + (axis ? std::string(kAxisOrder) : "") + ")";

    // Fields and the key.
    std::vector<std::string> expressions;
    std::vector<Field> fields;
    // The "t." prefix, also used in the row order, needs the statement that takes this list to
    // alias the table as t.
    std::string inner = "t." + g;
    std::vector<std::pair<std::string, std::string>> keys;  // name, lower-case data type
    {
        const std::array<std::string, 2> params = {table.schema, table.table};
        auto columns = db.prepared(kColumns, params);
        if (!columns) return columns.error();
        for (const Row& row : *columns) {
            auto text_at = [&](std::size_t i) -> std::optional<std::string> {
                return i < row.size() ? mysql_value_text(row[i]) : std::nullopt;
            };
            std::optional<std::string> name = text_at(0);
            std::optional<std::string> data_type = text_at(1);
            std::optional<std::string> column_type = text_at(2);
            const std::optional<std::string> key = text_at(3);
            if (!name || !data_type || !column_type) continue;
            const std::string lower = base::text::ascii_lowercase(*data_type);
            // Noted before the skips below, so that key columns which never become fields still
            // count. A key over (id, part) gives two entries and is therefore not taken as a
            // single id.
            if (key && *key == "PRI") keys.emplace_back(*name, lower);
            if (*name == table.geometry_column) continue;
            const std::string quoted = quote_name(*name);
            std::optional<ColumnReading> reading = column_reading(lower, *column_type, quoted);
            if (!reading) continue;
            // Expressions and fields grow together, so field i sits at select-list position i + 2,
            // where row_values looks for it.
            expressions.push_back(std::move(reading->expression));
            inner += ", t." + quoted;
            fields.push_back(Field::make(std::move(*name), reading->type));
        }
    }
    std::string id;
    // An integer column always gets a reading above, so the key chosen here is also present in the
    // inner column list. Otherwise order_by_ stays empty and the ids are row numbers.
    if (keys.size() == 1 && is_integer_type(keys.front().second)) {
        id = quote_name(keys.front().first);
        s.order_by_ = "ORDER BY t." + id;
    } else {
        warnings.emplace_back(sql::kNumberedNote);
        id = std::string(kRowNumberId);
        s.numbered_ids_ = true;
    }
    // Two extra places for the id and the geometry, which must come first and in this order.
    s.select_list_.reserve(expressions.size() + 2);
    s.select_list_.push_back(std::move(id));
    s.select_list_.push_back(geometry);
    for (std::string& e : expressions) s.select_list_.push_back(std::move(e));
    s.inner_columns_ = std::move(inner);
    // Without a requested family, the dimension of the declared type stands in; it can stay none
    // when that type fixes no dimension.
    s.family_ = family ? family : type_dimension(table.geometry_type);

    SourceInfo& info = s.info_;
    info.name = table.label();
    info.fields = std::move(fields);
    info.crs = "EPSG:" + std::to_string(effective != 0 ? effective : 4326);
    info.kind = db.is_mariadb() ? "MariaDB" : "MySQL";
    info.geometry_type = family_geometry_type(s.family_);
    // `table` and `session` are spent from here on. where_clause and query read the members, so
    // both moves must come before the count and the extent.
    s.table_ = std::move(table);
    s.session_ = std::move(session);

    // The spatial index; a failed probe means none.
    {
        const std::array<std::string, 3> params = {s.table_.schema, s.table_.table,
                                                   s.table_.geometry_column};
        auto index = db.prepared(kSpatialIndex, params);
        info.has_index = index && !index->empty();
    }

    // The count: the server's estimate for a large table, else counted within
    // the probe limit (unknown when that stops it).
    {
        const std::array<std::string, 2> params = {s.table_.schema, s.table_.table};
        if (auto rows = db.prepared(kTableRows, params)) {
            if (const Value* v = first_value(*rows)) {
                const std::optional<std::int64_t> n = mysql_value_as_i64(*v);
                // An estimate of 2000000 is taken as it is; 1999999 is dropped and the rows are
                // counted below.
                if (n && *n >= std::int64_t(kEstimateTrustedFrom))
                    info.feature_count = static_cast<std::uint64_t>(*n);
            }
        }
    }
    if (!info.feature_count) {
        // Counts with the same filter the rows are read with, so rows without geometry or of
        // another family are left out.
        const std::string count = "SELECT COUNT(*) FROM " + s.table_.sql_name() + " WHERE " +
                                  s.where_clause(std::nullopt);
        if (auto rows = db.query(with_time_limit(count, true, kProbeLimitSeconds, db))) {
            if (const Value* v = first_value(*rows)) {
                if (auto n = mysql_value_as_i64(*v))
                    info.feature_count = *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
            }
        }
    }

    // The extent, from a first sampled read of the table.
    if (!(info.feature_count && *info.feature_count == 0)) {
        // An unknown count still gets here; only a known count of zero skips the read.
        FeatureQuery first;
        first.limit = kExtentSampleFeatures;
        auto read = s.query(first, true);
        if (auto* got = std::get_if<FeatureQueryResult>(&read)) {
            geom::Extent extent;
            for (const Feature& f : got->features)
                if (f.geometry) extent.include(f.geometry->extent());
            // Covers the features that were read, at most kExtentSampleFeatures of them, in the
            // coordinates query returned.
            info.extent = extent;
        }
        if (info.extent.is_empty()) warnings.emplace_back(kExtentNote);
    }

    info.warnings = std::move(warnings);
    return source;
}

// Conditions are joined with AND after the NULL test, so the result is never empty. For an
// undeclared column `geom` whose first row has SRID 25832, it gives "`geom` IS NOT NULL AND
// ST_SRID(`geom`) = 25832".
std::string MysqlSource::where_clause(std::optional<std::string_view> polygon) const {
    const std::string g = quote_name(table_.geometry_column);
    std::string out = g + " IS NOT NULL";
    if (!srid_declared_ && srid_ != 0) out += " AND ST_SRID(" + g + ") = " + std::to_string(srid_);
    if (polygon) {
        // The polygon is placed in the literal as it stands, so it must contain no quote. It
        // carries the table's SRID because MySQL refuses to compare geometries of different SRIDs.
        out += " AND MBRIntersects(" + g + ", ST_GeomFromText('";
        out += *polygon;
        out += "', " + std::to_string(srid_);
        if (needs_axis_order(*session_)) out += kAxisOrder;
        out += "))";
    }
    // Compares the enum's number with ST_Dimension, which gives 0 for points, 1 for lines and 2
    // for areas, so the enum values must keep to those numbers. Skipped when the column type
    // already fixes the dimension.
    if (family_ && !type_dimension(table_.geometry_type))
        out += " AND ST_Dimension(" + g + ") = " + std::to_string(static_cast<unsigned>(*family_));
    return out;
}

}  // namespace orvella::data::mysql
