#pragma once
// Scripted answers for opening a MySQL table as a layer: the catalogue
// statements' rows and WKB values, so that the opening and query tests
// script a table in a few lines.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/mysql/scripted_connection.hpp"
#include "data/mysql/source.hpp"
#include "geom/geometry.hpp"
#include "geom/wkb.hpp"

namespace orvella::data::mysql::source_script {

using scripted::Script;

inline constexpr const char* kMaria = "10.11.6-MariaDB";
inline constexpr const char* kMysql = "8.0.36";

// The WKB of a point as the server sends it: a byte string.
inline std::string point_wkb(double x, double y) {
    auto bytes = geom::wkb::write_geometry(geom::Geometry::point(x, y));
    return std::string(bytes->begin(), bytes->end());
}

// A columns-statement row: name, data type, column type, key.
inline Row column(std::string name, std::string data_type, std::string column_type,
                  std::optional<std::string> key = std::nullopt) {
    return Script::text_row(
        {std::move(name), std::move(data_type), std::move(column_type), std::move(key)});
}

// A selected row: id, geometry, then field values.
inline Row feature_row(Value id, Value geometry, std::vector<Value> attrs = {}) {
    Row r{std::move(id), std::move(geometry)};
    for (Value& v : attrs) r.push_back(std::move(v));
    return r;
}

inline MysqlTable table_of(std::string table, std::string column, std::string type) {
    MysqlTable t;
    t.schema = "gis";
    t.table = std::move(table);
    t.geometry_column = std::move(column);
    t.geometry_type = std::move(type);
    t.in_default_database = true;
    return t;
}

// The table `parcels` (id int key, name varchar, geom polygon) with a
// declared SRID 4326 and `rows` rows by its statistics, opened on a server of
// `version`; the opening's first read answers with no rows.
struct Opened {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<MysqlSession> session;
    std::shared_ptr<MysqlSource> source;
};

inline std::vector<Row> one_value(Value v) {
    return {Row{std::move(v)}};
}

inline Opened open_parcels(const std::string& version, std::vector<Row> columns,
                           std::optional<geom::Extent> extent = std::nullopt,
                           std::uint32_t declared_srid = 4326,
                           std::optional<std::string> password = std::nullopt) {
    Opened o;
    const bool maria = version.find("MariaDB") != std::string::npos;
    o.script->on_rows(maria ? "SELECT NULLIF(SRID, 0)" : "SELECT SRS_ID",
                      one_value(std::int64_t{declared_srid}));
    o.script->on_rows("SELECT COLUMN_NAME", std::move(columns));
    o.script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{3000000}));
    // The first read: a feature at each corner of the measured extent.
    std::vector<Row> corners;
    if (extent) {
        corners.push_back(feature_row(std::int64_t{1}, point_wkb(extent->min_x, extent->min_y)));
        corners.push_back(feature_row(std::int64_t{2}, point_wkb(extent->max_x, extent->max_y)));
    }
    MysqlSettings settings;
    o.session = scripted::scripted_session(o.script, version, settings, password);
    // The statistics give the count; the first read counts, then reads.
    const std::string lead = maria ? "SET STATEMENT max_statement_time = 10 FOR SELECT "
                                   : "SELECT /*+ MAX_EXECUTION_TIME(10000) */ ";
    o.script->on_rows(lead + "COUNT(*)", one_value(std::int64_t(corners.size())));
    o.script->on_rows(lead, corners);
    auto opened = MysqlSource::open(o.session, table_of("parcels", "geom", "polygon"), std::nullopt,
                                    std::nullopt);
    if (opened) o.source = *opened;
    o.script->log.clear();
    o.script->rules.clear();
    return o;
}

inline std::vector<Row> parcel_columns() {
    return {column("id", "int", "int(11)", "PRI"), column("name", "varchar", "varchar(40)"),
            column("geom", "polygon", "polygon")};
}

}  // namespace orvella::data::mysql::source_script
