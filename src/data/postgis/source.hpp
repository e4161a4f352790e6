#pragma once
// One geometry or geography column of a PostGIS table (or view) served as a
// read-only streamed layer. `open` inspects the table once: the coordinate
// system of its rows, the fields and the SQL that reads them, the feature id
// rule, the family kept, the spatial index, a row count and the extent in
// longitude/latitude, with notes telling how the table is read. `query` then
// reads one view: the matching rows counted and read in one read-only
// snapshot, thinned by the server to an even sample when more match than
// were asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/geometry_family.hpp"
#include "data/postgis/client.hpp"
#include "data/postgis/table.hpp"
#include "data/provider.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::postgres {
class PostgresSession;
}

namespace orvella::data::postgis {

// No query reads more rows than this.
inline constexpr std::uint64_t kQueryLimitCap = 2000000;

class PostgisSource final : public FeatureProvider {
  public:
    // Opens `table` on `session` for `family` (none: every family) with the
    // user's "crs" option (used only when the rows say no coordinate
    // system). Fails when the SRID sample or the columns statement fails, or
    // when "crs" is not an EPSG code while the SRID is unknown.
    static base::Outcome<std::shared_ptr<PostgisSource>, DataError> open(
        std::shared_ptr<postgres::PostgresSession> session, PostgisTable table,
        std::optional<GeometryFamily> family, std::optional<std::string_view> crs);

    const SourceInfo& info() const override { return info_; }
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override;
    // `query` with the result values in the given form (the benchmark
    // compares both).
    std::variant<FeatureQueryResult, DataError> query_as(const FeatureQuery& q,
                                                         postgres::ResultFormat format) const;

    const PostgisTable& table() const { return table_; }
    // The geometry in stored coordinates (ST_SetSRID of it when "crs" gave
    // the SRID).
    const std::string& geometry_sql() const { return geometry_sql_; }
    // The feature id, the geometry as WKB in longitude/latitude, then one
    // expression per field.
    const std::vector<std::string>& select_list() const { return select_list_; }
    std::int32_t srid() const { return srid_; }
    std::int32_t stored_srid() const { return stored_srid_; }
    std::optional<GeometryFamily> family() const { return family_; }
    // How the program converts between `srid` and longitude/latitude; none
    // when it cannot (the server converts boxes then).
    const std::optional<source_crs::SourceCrs>& projection() const { return projection_; }
    postgres::PostgresSession& session() const { return *session_; }

  private:
    PostgisSource() = default;
    SourceInfo info_;
    PostgisTable table_;
    std::string geometry_sql_;
    std::vector<std::string> select_list_;
    std::optional<source_crs::SourceCrs> projection_;
    std::shared_ptr<postgres::PostgresSession> session_;
    std::int32_t srid_ = 0;
    std::int32_t stored_srid_ = 0;
    std::optional<GeometryFamily> family_;
};

// The bounding box, in `to_srid`, of `box` in `from_srid` transformed on the
// server (edges segmentized into 16 pieces first). None, with no statement,
// for an empty or NaN box; none when the server cannot do it.
std::optional<geom::Extent> transform_box(postgres::PostgresSession& session,
                                          const geom::Extent& box, std::int32_t from_srid,
                                          std::int32_t to_srid);

}  // namespace orvella::data::postgis
