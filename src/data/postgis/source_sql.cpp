#include "data/postgis/source_sql.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/db/sql.hpp"
#include "data/postgis/client.hpp"
#include "data/source_crs.hpp"
#include "geom/wkb.hpp"

namespace orvella::data::postgis {

std::string mixed_srid_note(std::int32_t srid) {
    return "the column doesn't fix a coordinate system: rows in one other than EPSG:" +
           std::to_string(srid) + " are left out";
}

std::string srid_sample_query(const PostgisTable& table) {
    const std::string g = table.geometry_sql();
    return "SELECT ST_SRID(" + g + ") FROM " + table.qualified_name() + " WHERE " + g +
           " IS NOT NULL LIMIT 1";
}

std::string count_query(std::string_view table, std::string_view where) {
    std::string out = "SELECT count(*) FROM ";
    out += table;
    out += " WHERE ";
    out += where;
    return out;
}

std::string extent_query(std::string_view geometry, std::string_view table,
                         std::string_view where) {
    std::string out =
        "SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT ST_Extent(";
    out += geometry;
    out += ") AS b FROM ";
    out += table;
    out += " WHERE ";
    out += where;
    out += ") s WHERE b IS NOT NULL";
    return out;
}

std::optional<ColumnCast> column_cast(std::string_view type_name) {
    static constexpr std::array<std::string_view, 4> kIntegers = {"int2", "int4", "int8", "oid"};
    static constexpr std::array<std::string_view, 3> kFloats = {"float4", "float8", "numeric"};
    static constexpr std::array<std::string_view, 7> kLeftOut = {
        "bytea", "box2d", "box3d", "raster", "geometry", "geography", "tsvector"};
    auto among = [&](const auto& names) {
        return std::find(names.begin(), names.end(), type_name) != names.end();
    };
    if (among(kIntegers)) return ColumnCast{FieldType::Integer, "int8"};
    if (among(kFloats)) return ColumnCast{FieldType::Double, "float8"};
    if (type_name == "bool") return ColumnCast{FieldType::Boolean, "bool"};
    if (among(kLeftOut)) return std::nullopt;
    return ColumnCast{FieldType::Text, "text"};
}

SourceColumns source_columns(std::span<const ColumnRow> rows, std::string_view geometry_column) {
    SourceColumns out;
    for (const ColumnRow& row : rows) {
        out.relkind = row.relkind;
        if (row.primary && (row.type == "int2" || row.type == "int4" || row.type == "int8"))
            out.key = row.name;
        if (row.name == geometry_column) continue;
        const std::optional<ColumnCast> cast = column_cast(row.type);
        if (!cast) continue;
        out.fields.push_back(Field::make(row.name, cast->type));
        out.expressions.push_back(sql::quote_identifier(row.name) + "::" + std::string(cast->cast));
    }
    return out;
}

IdRule id_rule(const std::optional<std::string>& key, const std::optional<std::string>& relkind) {
    if (key) return IdRule{sql::quote_identifier(*key) + "::int8", std::nullopt};
    if (relkind && (*relkind == "r" || *relkind == "m"))
        return IdRule{std::string(kCtidId), kCtidNote};
    return IdRule{std::string(kRowNumberId), kRowNumberNote};
}

std::string geometry_select(std::string_view geometry_sql, std::int32_t srid) {
    std::string x(geometry_sql);
    if (srid != 0 && srid != 4326) x = "ST_Transform(" + x + ", 4326)";
    return "ST_AsBinary(ST_CurveToLine(" + x + "))";
}

std::optional<std::uint64_t> trusted_estimate(std::optional<double> reltuples) {
    if (!reltuples || !(*reltuples >= kEstimateTrusted)) return std::nullopt;
    // 2^64 is exactly representable; anything at or past it saturates.
    constexpr double kPastMax = 18446744073709551616.0;
    if (*reltuples >= kPastMax) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*reltuples);
}

base::Outcome<std::int32_t, DataError> option_srid(std::string_view option) {
    auto code = source_crs::option_srid(option);
    if (!code) return code.error();
    // EPSG codes are 16-bit: they fit PostGIS's int4 SRIDs.
    return static_cast<std::int32_t>(*code);
}

std::optional<geom::Extent> extent_of(const postgres::QueryResult& result, std::size_t row) {
    if (row >= result.rows()) return std::nullopt;
    std::array<double, 4> v{};
    for (std::size_t c = 0; c < 4; ++c) {
        const std::optional<double> f = result.f64(row, c);
        if (!f || !std::isfinite(*f)) return std::nullopt;
        v[c] = *f;
    }
    return geom::Extent{v[0], v[1], v[2], v[3]};
}

double segment_length(const geom::Extent& box) {
    const double length = std::max(box.max_x - box.min_x, box.max_y - box.min_y) / 16.0;
    // Written so that a NaN also takes the floor.
    return length >= 1e-9 ? length : 1e-9;
}

std::string rows_query(std::span<const std::string> select_list, std::string_view table,
                       std::string_view where, std::uint64_t limit, std::uint64_t pages) {
    std::string out = "SELECT ";
    if (pages < 2) {
        out += base::text::join(sql::select_aliases(select_list, 0), ", ");
        out += " FROM ";
        out += table;
        out += " WHERE ";
        out += where;
    } else {
        const std::string id = select_list.empty() ? std::string("0") : select_list.front();
        out += "\"orvella id\" AS c0";
        if (select_list.size() > 1) {
            out += ", ";
            out += base::text::join(sql::select_aliases(select_list.subspan(1), 1), ", ");
        }
        out += " FROM (SELECT t.*, " + id +
               " AS \"orvella id\", row_number() OVER () AS \"orvella rn\" FROM ";
        out += table;
        out += " t WHERE ";
        out += where;
        out += ") s WHERE (\"orvella rn\" - 1) % " + std::to_string(pages) + " = 0";
    }
    out += " LIMIT " + std::to_string(limit);
    return out;
}

namespace {

Value field_value(const postgres::QueryResult& rows, std::size_t row, std::size_t column,
                  FieldType type) {
    switch (type) {
        case FieldType::Integer:
            if (auto v = rows.i64(row, column)) return Value::integer(*v);
            break;
        case FieldType::Double:
            if (auto v = rows.f64(row, column)) return Value::real(*v);
            break;
        case FieldType::Text:
            if (auto v = rows.text(row, column)) return Value::text(std::move(*v));
            break;
        case FieldType::Boolean:
            if (auto v = rows.boolean(row, column)) return Value::boolean(*v);
            break;
    }
    return Value::null();
}

}  // namespace

void append_features(const postgres::QueryResult& rows, std::span<const Field> fields,
                     const FeatureQuery& query, FeatureQueryResult& out) {
    const std::size_t n = rows.rows();
    // Batches of one view land in the same list: grow it geometrically, not
    // by each batch's exact size, which would move every feature per batch.
    const std::size_t wanted = out.features.size() + n;
    if (wanted > out.features.capacity())
        out.features.reserve(std::max(wanted, 2 * out.features.capacity()));
    for (std::size_t r = 0; r < n; ++r) {
        const std::optional<std::int64_t> id = rows.i64(r, 0);
        const std::optional<std::span<const std::uint8_t>> wkb = rows.bytes(r, 1);
        if (!id || !wkb) {
            ++out.unreadable;
            continue;
        }
        geom::wkb::Cursor cursor(*wkb);
        auto geometry = geom::wkb::read_geometry(cursor);
        if (!geometry || !*geometry) {
            ++out.unreadable;
            continue;
        }
        if (!FeatureQuery::matches(**geometry, query)) continue;
        Feature feature;
        // Negative keys keep their bit pattern, as every reader stores them.
        feature.id = static_cast<std::uint64_t>(*id);
        feature.geometry = std::move(**geometry);
        feature.attrs.reserve(fields.size());
        for (std::size_t f = 0; f < fields.size(); ++f)
            feature.attrs.push_back(field_value(rows, r, f + 2, fields[f].ty));
        out.features.push_back(std::move(feature));
    }
}

}  // namespace orvella::data::postgis
