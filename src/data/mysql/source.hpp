#pragma once
// One geometry column of a MySQL or MariaDB table served as a read-only
// streamed layer. `open` settles the table once: the server is new enough,
// the column's coordinate system, the fields and their SQL, the id rule, the
// spatial index, a row count and the extent, with warnings for what it had
// to compromise on. `query` reads one view; when more rows match than were
// asked for, the server returns an even sample of them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/geometry_family.hpp"
#include "data/mysql/catalogue.hpp"
#include "data/provider.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::mysql {

class MysqlSession;

// No query reads more rows than this.
inline constexpr std::uint64_t kQueryLimitCap = 2000000;
// The refusal of servers older than MySQL 8 and MariaDB 10.2.
inline constexpr std::string_view kTooOld =
    "MySQL tables are read from MySQL 8 or MariaDB 10.2 and later";

class MysqlSource final : public FeatureProvider {
  public:
    // Opens `table` on `session` for `family` (none: every family) with the
    // user's "crs" (used only when the column has no coordinate system).
    static base::Outcome<std::shared_ptr<MysqlSource>, DataError> open(
        std::shared_ptr<MysqlSession> session, MysqlTable table,
        std::optional<GeometryFamily> family, std::optional<std::string_view> requested_crs);

    const SourceInfo& info() const override { return info_; }
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override;
    // `query` with every statement under the ten-second limit when
    // `time_limited` (the opening's first read).
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q,
                                                      bool time_limited) const;

    // The row filter (without WHERE): geometry present, the first row's SRID
    // when the column declares none, the box polygon (WKT built from numbers
    // only) when given, the family when the type does not fix it.
    std::string where_clause(std::optional<std::string_view> polygon) const;

    const MysqlTable& table() const { return table_; }
    // The id, the geometry as WKB, then one expression per field.
    const std::vector<std::string>& select_list() const { return select_list_; }
    const std::string& order_by() const { return order_by_; }
    const std::string& inner_columns() const { return inner_columns_; }
    std::uint32_t srid() const { return srid_; }
    bool srid_declared() const { return srid_declared_; }
    bool numbered_ids() const { return numbered_ids_; }
    std::optional<GeometryFamily> family() const { return family_; }
    MysqlSession& session() const { return *session_; }

  private:
    MysqlSource() = default;
    SourceInfo info_;
    MysqlTable table_;
    std::vector<std::string> select_list_;
    std::string order_by_;
    std::string inner_columns_;
    std::optional<source_crs::SourceCrs> crs_;  // none: read as longitude/latitude
    std::shared_ptr<MysqlSession> session_;
    std::uint32_t srid_ = 0;
    bool srid_declared_ = false;
    bool numbered_ids_ = false;
    std::optional<GeometryFamily> family_;
};

// The sampled statement: every K-th matching row in the row order, at most
// `limit`, each followed by the total.
std::string sampled_select(std::string_view select_list, std::string_view inner_columns,
                           std::string_view order_by, std::string_view table,
                           std::string_view where, std::uint64_t limit,
                           std::string_view total_expression, std::string_view step);
// The box filter polygon of a query box already in the table's system
// ("POLYGON((x y, ...))"), or none when the box gives no filter; `lonlat`
// for sources read as longitude/latitude (steps of 10 degrees, clamped).
std::optional<std::string> filter_polygon(const geom::Extent& box, bool lonlat);

}  // namespace orvella::data::mysql
