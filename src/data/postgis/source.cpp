#include "data/postgis/source.hpp"

#include <utility>

#include "base/text.hpp"
#include "data/postgis/session.hpp"
#include "data/postgis/source_sql.hpp"

namespace orvella::data::postgis {

namespace {

// How the program converts `srid` itself: none for a negative or unknown
// code, or when no transform can be built for it.
std::optional<source_crs::SourceCrs> projection_of(std::int32_t srid) {
    if (srid == 0 || srid == 4326) return source_crs::SourceCrs{};
    if (srid < 0) return std::nullopt;
    const std::optional<Crs> crs = Crs::from_code(static_cast<std::uint32_t>(srid));
    if (!crs) return std::nullopt;
    std::vector<std::string> dropped;
    source_crs::SourceCrs made = source_crs::transform(*crs, dropped);
    if (!dropped.empty()) return std::nullopt;
    return made;
}

std::vector<ColumnRow> column_rows(const postgres::QueryResult& result) {
    std::vector<ColumnRow> rows;
    rows.reserve(result.rows());
    for (std::size_t r = 0; r < result.rows(); ++r) {
        auto name = result.text(r, 0);
        auto type = result.text(r, 1);
        auto primary = result.boolean(r, 2);
        auto relkind = result.text(r, 3);
        if (!name || !type || !primary || !relkind) continue;
        rows.push_back(
            ColumnRow{std::move(*name), std::move(*type), *primary, std::move(*relkind)});
    }
    return rows;
}

}  // namespace

base::Outcome<std::shared_ptr<PostgisSource>, DataError> PostgisSource::open(
    std::shared_ptr<postgres::PostgresSession> session, PostgisTable table,
    std::optional<GeometryFamily> family, std::optional<std::string_view> crs) {
    std::shared_ptr<PostgisSource> source(new PostgisSource());
    PostgisSource& s = *source;
    postgres::PostgresSession& db = *session;
    const std::string q = table.qualified_name();
    const std::string g = table.geometry_sql();
    std::vector<std::string> notes;

    // The SRID of the rows read.
    if (table.geography) {
        s.stored_srid_ = table.srid != 0 ? table.srid : 4326;
    } else if (table.srid != 0) {
        s.stored_srid_ = table.srid;
    } else {
        auto sample = db.query(srid_sample_query(table));
        if (!sample) return sample.error();
        s.stored_srid_ = sample->i32(0, 0).value_or(0);
        if (s.stored_srid_ != 0) notes.push_back(mixed_srid_note(s.stored_srid_));
    }

    // The layer's SRID: the rows', or the "crs" option's when they give none.
    s.srid_ = s.stored_srid_;
    s.geometry_sql_ = g;
    if (s.srid_ == 0) {
        const std::string_view option = crs ? base::text::trim(*crs) : std::string_view();
        if (!option.empty()) {
            auto code = option_srid(option);
            if (!code) return code.error();
            s.srid_ = *code;
            s.geometry_sql_ = "ST_SetSRID(" + g + ", " + std::to_string(*code) + ")";
        } else {
            notes.emplace_back(kLonLatNote);
        }
    }

    // Fields, their expressions and the key.
    auto columns = db.query(kColumnsQuery, {postgres::Param(q)});
    if (!columns) return columns.error();
    const std::vector<ColumnRow> rows = column_rows(*columns);
    SourceColumns kept = source_columns(rows, table.column);
    const IdRule id = id_rule(kept.key, kept.relkind);
    if (id.note) notes.emplace_back(*id.note);
    s.select_list_.reserve(kept.expressions.size() + 2);
    s.select_list_.push_back(id.sql);
    s.select_list_.push_back(geometry_select(s.geometry_sql_, s.srid_));
    for (std::string& e : kept.expressions) s.select_list_.push_back(std::move(e));

    s.family_ = family ? family : geometry_family(table.type);
    s.projection_ = projection_of(s.srid_);

    SourceInfo& info = s.info_;
    info.name = table.label();
    info.fields = std::move(kept.fields);
    info.crs = "EPSG:" + std::to_string(s.srid_ != 0 ? s.srid_ : 4326);
    info.kind = "PostGIS";
    info.geometry_type = family_geometry_type(s.family_);

    auto index = db.query(kSpatialIndexQuery, {postgres::Param(q), postgres::Param(table.column)});
    info.has_index = index && index->rows() > 0;

    // The planner's estimate for a large table, else the features counted.
    const std::string where = where_clause(table, s.stored_srid_, s.family_, false);
    std::optional<double> reltuples;
    if (auto estimate = db.query(kReltuplesQuery, {postgres::Param(q)}))
        reltuples = estimate->f64(0, 0);
    info.feature_count = trusted_estimate(reltuples);
    if (!info.feature_count) {
        if (auto counted = db.bounded(count_query(q, where))) {
            if (auto n = counted->i64(0, 0)) info.feature_count = *n < 0 ? 0 : std::uint64_t(*n);
        }
    }

    // The extent: the planner's, else measured on a table known to be small.
    // The planner's extent covers every row of the column: for one that
    // does not fix its SRID it would mix rows of other systems with the kept
    // ones, so that column is measured instead.
    std::optional<geom::Extent> extent;
    const bool several_systems = table.srid == 0 && s.stored_srid_ != 0;
    if (!table.geography && !several_systems) {
        auto estimated = db.query(kEstimatedExtentQuery,
                                  {postgres::Param(table.schema), postgres::Param(table.table),
                                   postgres::Param(table.column)});
        if (estimated) extent = extent_of(*estimated, 0);
    }
    if (!extent && info.feature_count && *info.feature_count <= kExactExtentMaxRows) {
        if (auto measured = db.bounded(extent_query(s.geometry_sql_, q, where)))
            extent = extent_of(*measured, 0);
    }
    if (extent) {
        if (s.projection_) {
            info.extent = source_crs::extent_to_lonlat(*s.projection_, *extent);
        } else if (auto lonlat = transform_box(db, *extent, s.srid_, 4326)) {
            info.extent = *lonlat;
        }
    }

    info.warnings = std::move(notes);
    s.table_ = std::move(table);
    s.session_ = std::move(session);
    return source;
}

std::optional<geom::Extent> transform_box(postgres::PostgresSession& session,
                                          const geom::Extent& box, std::int32_t from_srid,
                                          std::int32_t to_srid) {
    // Also true for a NaN side, which is never ordered.
    if (box.is_empty()) return std::nullopt;
    auto result = session.query(
        kTransformBoxQuery,
        {postgres::Param(box.min_x), postgres::Param(box.min_y), postgres::Param(box.max_x),
         postgres::Param(box.max_y), postgres::Param(from_srid),
         postgres::Param(segment_length(box)), postgres::Param(to_srid)});
    if (!result) return std::nullopt;
    return extent_of(*result, 0);
}

}  // namespace orvella::data::postgis
