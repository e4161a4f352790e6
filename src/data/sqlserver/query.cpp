#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/db/sql.hpp"
#include "data/sqlserver/client.hpp"
#include "data/sqlserver/source.hpp"
#include "geom/wkb.hpp"

namespace orvella::data::sqlserver {

namespace {

// A geography box's long edges are cut into steps of this many degrees, at
// most kMaxSteps of them, so that the server's great-circle edges follow the
// box closely; the latitudes stay inside the poles and the antimeridian.
constexpr double kStepDegrees = 10.0;
constexpr double kMaxSteps = 36;
constexpr double kLongitudeBound = 179.9999;
constexpr double kLatitudeBound = 89.9999;
constexpr double kWidening = 0.000000001;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Below this compatibility level the server refuses geography instances
// larger than a hemisphere, so a wide box could fail the whole read.
constexpr std::uint32_t kGeographyFilterLevel = 101;

constexpr std::string_view kTotal = "[orvella total]";

std::uint64_t total_of(const std::vector<SqlServerRow>& rows, std::size_t column) {
    if (rows.empty()) return 0;
    const std::optional<std::int64_t> n = cell_integer(cell(rows.front(), column));
    return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

// The sampling statement: the server numbers the matching rows in the
// source's order and keeps every `step`-th of them.
std::string sampled_select(const SqlServerSource& s, std::string_view items, std::string_view where,
                           std::uint64_t limit, std::string_view total_expression,
                           std::string_view step) {
    std::string out = "SELECT TOP (" + std::to_string(limit) + ") ";
    out += items;
    out += ", ";
    out += kTotal;
    out += " FROM (SELECT ";
    out += s.inner_select();
    out += ", ROW_NUMBER() OVER (";
    out += s.order_by();
    out += ") AS [orvella rn], ";
    out += total_expression;
    out += " AS ";
    out += kTotal;
    out += " FROM ";
    out += s.table().qualified_name();
    out += " t WHERE ";
    out += where;
    out += ") s WHERE ([orvella rn] - 1) % ";
    out += step;
    out += " = 0 ORDER BY [orvella rn]";
    return out;
}

// The row is the caller's to give up: texts are moved out of it, not copied.
std::vector<Value> row_values(std::span<const Field> fields, SqlServerRow& row) {
    // Positions 0 and 1 are the feature id and the geometry.
    constexpr std::size_t kFirstAttribute = 2;
    std::vector<Value> out;
    out.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t at = kFirstAttribute + i;
        const Cell& v = cell(row, at);
        switch (fields[i].ty) {
            case FieldType::Integer:
                if (const std::optional<std::int64_t> n = cell_integer(v))
                    out.push_back(Value::integer(*n));
                else
                    out.push_back(Value::null());
                break;
            case FieldType::Double:
                if (const std::optional<double> x = cell_float(v))
                    out.push_back(Value::real(*x));
                else
                    out.push_back(Value::null());
                break;
            case FieldType::Boolean:
                if (const auto* bit = std::get_if<BitCell>(&v))
                    out.push_back(Value::boolean(bit->on));
                else
                    out.push_back(Value::null());
                break;
            default:
                if (auto* text = at < row.size() ? std::get_if<std::string>(&row[at]) : nullptr)
                    out.push_back(Value::text(std::move(*text)));
                else if (std::optional<std::string> t = cell_text(v))
                    out.push_back(Value::text(std::move(*t)));
                else
                    out.push_back(Value::null());
                break;
        }
    }
    return out;
}

// The rows made features, each row's storage released as soon as it is read
// so that rows and features are not both held whole.
void append_features(std::vector<SqlServerRow>& rows, std::span<const Field> fields,
                     const source_crs::SourceCrs& projection, const FeatureQuery& q,
                     FeatureQueryResult& out) {
    out.features.reserve(out.features.size() + rows.size());
    for (SqlServerRow& row : rows) {
        SqlServerRow taken = std::move(row);
        const std::optional<std::int64_t> id = cell_integer(cell(taken, 0));
        const auto* wkb = std::get_if<BytesCell>(&cell(taken, 1));
        if (!id || !wkb) {
            ++out.unreadable;
            continue;
        }
        geom::wkb::Cursor cursor{std::span<const std::uint8_t>(wkb->bytes)};
        auto geometry = geom::wkb::read_geometry(cursor);
        if (!geometry || !*geometry) {
            ++out.unreadable;
            continue;
        }
        std::optional<geom::Geometry> placed =
            source_crs::geometry_to_lonlat(projection, std::move(**geometry));
        if (!placed) {
            ++out.unreadable;
            continue;
        }
        if (!FeatureQuery::matches(*placed, q)) continue;
        Feature feature;
        feature.id = static_cast<std::uint64_t>(*id);
        feature.geometry = std::move(*placed);
        feature.attrs = row_values(fields, taken);
        out.features.push_back(std::move(feature));
    }
    rows.clear();
    rows.shrink_to_fit();
}

}  // namespace

std::optional<std::string> filter_polygon(const geom::Extent& box, bool geography) {
    if (box.is_empty() || !box.is_finite()) return std::nullopt;
    double x0 = box.min_x, y0 = box.min_y, x1 = box.max_x, y1 = box.max_y;
    std::uint64_t n = 1;
    if (geography) {
        const double w = box.max_x - box.min_x;
        const double steps = std::ceil(w / kStepDegrees);
        n = !(steps >= 1) ? 1 : steps > kMaxSteps ? std::uint64_t(kMaxSteps) : std::uint64_t(steps);
        x0 = std::max(box.min_x, -kLongitudeBound);
        x1 = std::min(box.max_x, kLongitudeBound);
        if (x0 > x1) return std::nullopt;
        // A great-circle edge bulges towards the pole away from the straight
        // line between its ends; the margin covers that bulge for one step.
        const double step = (w / double(n)) * kRadiansPerDegree;
        const double margin = step * step * kDegreesPerRadian * 0.0625;
        y0 = std::max(box.min_y - margin, -kLatitudeBound);
        y1 = std::min(box.max_y + margin, kLatitudeBound);
        if (y0 > y1) return std::nullopt;
        if (x0 == x1) x0 -= kWidening;
        if (y0 == y1) y0 -= kWidening;
    } else {
        if (!(box.min_x < box.max_x)) x1 = box.min_x + kWidening;
        if (!(box.max_y > box.min_y)) y1 = box.min_y + kWidening;
    }

    std::string out = "POLYGON((";
    auto point = [&](double x, double y) {
        base::append_plain_number(out, x);
        out += ' ';
        base::append_plain_number(out, y);
        out += ", ";
    };
    const double width = x1 - x0;
    for (std::uint64_t i = 0; i <= n; ++i) point(x0 + double(i) * width / double(n), y0);
    for (std::uint64_t i = 0; i <= n; ++i) point(x0 + double(n - i) * width / double(n), y1);
    base::append_plain_number(out, x0);
    out += ' ';
    base::append_plain_number(out, y0);
    out += "))";
    return out;
}

std::variant<FeatureQueryResult, DataError> SqlServerSource::query(const FeatureQuery& q) const {
    return query(q, false);
}

std::variant<FeatureQueryResult, DataError> SqlServerSource::query(const FeatureQuery& q,
                                                                   bool short_limit) const {
    FeatureQueryResult nothing;
    nothing.complete = false;
    const std::uint64_t limit = std::min(q.limit, kQueryLimitCap);
    if (limit == 0) return nothing;
    const bool lonlat = projection_.identity();
    if (lonlat && q.extent && source_crs::outside_lonlat(*q.extent)) return nothing;

    // The box filter, unless the box holds the whole measured table or the
    // database reads geography by the old rules.
    std::optional<std::string> polygon;
    if (q.extent) {
        const geom::Extent& extent = info_.extent;
        const bool whole = !extent.is_empty() && q.extent->holds(extent);
        const bool old_geography =
            geography_ && client_->compatibility_level() < kGeographyFilterLevel;
        if (!whole && !old_geography)
            polygon =
                filter_polygon(source_crs::box_from_lonlat(projection_, *q.extent), geography_);
    }

    const std::uint32_t seconds = short_limit ? kShortSeconds : kStatementSeconds;
    const std::string where = where_clause(polygon);
    const std::string items = base::text::join(sql::select_aliases(select_list_, 0), ", ");
    const std::string l = std::to_string(limit);

    std::uint64_t total = 0;
    std::string statement;
    if (polygon) {
        // One statement: the server counts the matches and thins them itself.
        statement =
            sampled_select(*this, items, where, limit, "COUNT_BIG(*) OVER ()",
                           "CAST(CEILING(" + std::string(kTotal) + " / " + l + ".0) AS BIGINT)");
    } else {
        auto counted = required_rows(
            *client_, "SELECT COUNT_BIG(*) FROM " + table_.qualified_name() + " WHERE " + where, {},
            seconds);
        if (!counted) return counted.error();
        total = total_of(*counted, 0);
        const std::uint64_t step = std::max<std::uint64_t>(sql::query_pages(total, limit), 1);
        if (step == 1 && !numbered_)
            statement = "SELECT TOP (" + l + ") " + items + " FROM (SELECT " + inner_select_ +
                        " FROM " + table_.qualified_name() + " t WHERE " + where + ") s";
        else
            statement = sampled_select(*this, items, where, limit, "0", std::to_string(step));
    }
    auto rows = required_rows(*client_, statement, {}, seconds);
    if (!rows) return rows.error();
    if (polygon) total = total_of(*rows, select_list_.size());

    const std::uint64_t returned = rows->size();
    FeatureQueryResult out;
    append_features(*rows, info_.fields, projection_, q, out);
    out.estimated_total = total;
    out.complete = sql::query_pages(total, limit) <= 1 && returned >= total;
    return out;
}

}  // namespace orvella::data::sqlserver
