#pragma once
// Scripted answers for opening a SQL Server layer source on a scripted
// session: the statements of an opening with chosen answers, and the rows of
// feature reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/sqlserver/source.hpp"
#include "geom/wkb.hpp"
#include "scripted_connection.hpp"

namespace mss_source {

namespace sqlserver = orvella::data::sqlserver;
using mss_test::Facts;
using mss_test::Script;
using sqlserver::BytesCell;
using sqlserver::Cell;
using sqlserver::NullCell;
using sqlserver::SqlServerRow;
using sqlserver::SqlServerTable;

inline SqlServerTable table_of(std::string schema, std::string table, std::string column,
                               std::string type) {
    SqlServerTable t;
    t.in_default_schema = schema == "dbo";
    t.schema = std::move(schema);
    t.table = std::move(table);
    t.column = std::move(column);
    t.type = std::move(type);
    return t;
}

inline BytesCell point_wkb(double x, double y) {
    auto bytes = orvella::geom::wkb::write_geometry(orvella::geom::Geometry::point(x, y));
    return BytesCell{*bytes};
}

// A selected row: id, geometry, then the field values.
inline SqlServerRow feature_row(Cell id, Cell geometry, std::vector<Cell> values = {}) {
    SqlServerRow row = {std::move(id), std::move(geometry)};
    for (Cell& v : values) row.push_back(std::move(v));
    return row;
}

inline std::vector<SqlServerRow> one_value(Cell v) {
    return {SqlServerRow{std::move(v)}};
}

// The statements of an opening of `t`, in the order they run.
inline std::string srid_sql(const SqlServerTable& t) {
    const std::string g = "[" + t.column + "]";
    return "SELECT TOP (1) " + g + ".STSrid FROM " + t.qualified_name() + " WHERE " + g +
           " IS NOT NULL";
}
inline constexpr const char* kColumnsSql =
    "SELECT COLUMN_NAME, LOWER(DATA_TYPE) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = "
    "@P1 AND TABLE_NAME = @P2 ORDER BY ORDINAL_POSITION";
inline constexpr const char* kKeySql =
    "SELECT k.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS c JOIN "
    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE k ON k.CONSTRAINT_SCHEMA = c.CONSTRAINT_SCHEMA AND "
    "k.CONSTRAINT_NAME = c.CONSTRAINT_NAME WHERE c.CONSTRAINT_TYPE = 'PRIMARY KEY' AND "
    "c.TABLE_SCHEMA = @P1 AND c.TABLE_NAME = @P2";
inline constexpr const char* kIndexSql =
    "SELECT TOP (1) 1 FROM sys.spatial_indexes si JOIN sys.index_columns ic ON ic.object_id = "
    "si.object_id AND ic.index_id = si.index_id JOIN sys.columns c ON c.object_id = "
    "ic.object_id AND c.column_id = ic.column_id WHERE si.object_id = OBJECT_ID(@P1) AND c.name "
    "= @P2";
inline constexpr const char* kPartitionsSql =
    "SELECT SUM(p.rows) FROM sys.partitions p WHERE p.object_id = OBJECT_ID(@P1) AND p.index_id "
    "IN (0, 1)";

// How the scripted table answers an opening.
struct TableScript {
    SqlServerTable table = table_of("dbo", "roads", "shape", "geometry");
    std::optional<std::int64_t> srid = 4326;  // none: no row
    std::vector<std::pair<std::string, std::string>> columns = {
        {"id", "int"}, {"shape", "geometry"}, {"name", "nvarchar"}};
    std::vector<std::string> keys = {"id"};
    bool index = false;
    std::optional<std::int64_t> partitions = 2;
    // The answer of every COUNT_BIG (the opening's and the reads').
    std::int64_t count = 2;
    // The rows of every read (the extent sample among them).
    std::vector<SqlServerRow> rows = {feature_row(std::int64_t{1}, point_wkb(1, 2)),
                                      feature_row(std::int64_t{2}, point_wkb(3, 5))};
};

inline void script_table(Script& s, const TableScript& t) {
    s.on_rows(srid_sql(t.table), t.srid ? one_value(*t.srid) : std::vector<SqlServerRow>{});
    std::vector<SqlServerRow> columns;
    for (const auto& [name, type] : t.columns) columns.push_back({name, type});
    s.on_rows(kColumnsSql, columns, std::vector<std::string>{t.table.schema, t.table.table});
    std::vector<SqlServerRow> keys;
    for (const std::string& k : t.keys) keys.push_back({k});
    s.on_rows(kKeySql, keys, std::vector<std::string>{t.table.schema, t.table.table});
    s.on_rows(kIndexSql, t.index ? one_value(std::int32_t{1}) : std::vector<SqlServerRow>{},
              std::vector<std::string>{t.table.qualified_name(), t.table.column});
    s.on_rows(kPartitionsSql, t.partitions ? one_value(*t.partitions) : one_value(NullCell{}),
              std::vector<std::string>{t.table.qualified_name()});
    s.on_rows("SELECT COUNT_BIG(*) FROM ...", one_value(t.count));
    s.on_rows("SELECT TOP (...", t.rows);
}

struct Opened {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<sqlserver::SqlServerClient> client;
    orvella::base::Outcome<std::shared_ptr<sqlserver::SqlServerSource>, orvella::data::DataError>
        result = orvella::data::DataError::message("not opened");
    sqlserver::SqlServerSource* source() const { return result ? result->get() : nullptr; }
};

inline Opened open_table(const TableScript& t, Facts facts = {},
                         std::optional<std::string_view> crs = std::nullopt,
                         std::optional<orvella::data::GeometryFamily> family = std::nullopt,
                         sqlserver::SqlServerSettings settings = {}) {
    Opened o;
    script_table(*o.script, t);
    o.client = mss_test::scripted_client(o.script, std::move(facts), std::move(settings));
    o.result = sqlserver::SqlServerSource::open(o.client, t.table, family, crs);
    return o;
}

}  // namespace mss_source
