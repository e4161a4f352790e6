#pragma once
// One geometry or geography column of a SQL Server table served as a
// read-only streamed layer. `open` settles the table once: the server is new
// enough, the SRID of the rows, the layer's coordinate system, the fields and
// their SQL, the id rule, the spatial index, a row count and the extent,
// with notes for what it had to compromise on. `query` reads one view; the
// box reaches the server as a Filter on the column, and when more rows match
// than were asked for, the server numbers them and sends an even sample.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/geometry_family.hpp"
#include "data/provider.hpp"
#include "data/source_crs.hpp"
#include "data/sqlserver/catalog.hpp"

namespace orvella::data::sqlserver {

class SqlServerClient;

// No query reads more rows than this.
inline constexpr std::uint64_t kQueryLimitCap = 2000000;
// The features the opening reads to measure the extent.
inline constexpr std::uint64_t kExtentSample = 20000;
// The refusal of servers older than SQL Server 2012 (unsupported-file kind).
inline constexpr std::string_view kTooOld =
    "SQL Server tables are read from SQL Server 2012 and later";

class SqlServerSource final : public FeatureProvider {
  public:
    // Opens `table` on `client` for `family` (none: every family) with the
    // user's "crs" (used only when the rows carry SRID 0).
    static base::Outcome<std::shared_ptr<SqlServerSource>, DataError> open(
        std::shared_ptr<SqlServerClient> client, SqlServerTable table,
        std::optional<GeometryFamily> family, std::optional<std::string_view> requested_crs);

    const SourceInfo& info() const override { return info_; }
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override;
    // `query` with every statement under the ten-second limit when
    // `short_limit` (the extent sample), else the 120-second one.
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q,
                                                      bool short_limit) const;

    // The row filter (without WHERE): geometry present in `stored_srid`, the
    // box polygon (WKT built from numbers only) when given, the family's
    // dimension when set.
    std::string where_clause(std::optional<std::string_view> polygon) const;
    // The union of the extents of an even sample of the features, in
    // longitude/latitude; empty when the read fails.
    geom::Extent sample_extent() const;

    const SqlServerTable& table() const { return table_; }
    // The id, the geometry as WKB, then one expression per field.
    const std::vector<std::string>& select_list() const { return select_list_; }
    const std::string& order_by() const { return order_by_; }
    const std::string& inner_select() const { return inner_select_; }
    bool numbered() const { return numbered_; }
    std::uint32_t stored_srid() const { return stored_srid_; }
    bool geography() const { return geography_; }
    std::optional<GeometryFamily> family() const { return family_; }
    const source_crs::SourceCrs& projection() const { return projection_; }
    SqlServerClient& client() const { return *client_; }

  private:
    SqlServerSource() = default;
    SourceInfo info_;
    SqlServerTable table_;
    std::vector<std::string> select_list_;
    std::string order_by_;
    std::string inner_select_;
    bool numbered_ = false;
    source_crs::SourceCrs projection_;
    std::shared_ptr<SqlServerClient> client_;
    std::uint32_t stored_srid_ = 0;
    bool geography_ = false;
    std::optional<GeometryFamily> family_;
};

// The box filter ring of a query box already in the table's coordinates
// ("POLYGON((x y, ...))", counter-clockwise, numbers in their shortest
// round-trip decimal form); none when the box gives no filter. A geography
// box gets up to 36 segments per horizontal edge and a latitude margin.
std::optional<std::string> filter_polygon(const geom::Extent& box, bool geography);

}  // namespace orvella::data::sqlserver
