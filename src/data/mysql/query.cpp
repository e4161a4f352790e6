/*
 * Answers a feature query from a table with a capped number of rows, thinned evenly when more
 * match. MysqlSource::query turns the box into a polygon filter, builds the SQL and fetches rows
 * and total inside one with_connection call. With a polygon, a single statement counts and thins;
 * without one, a count taken in a snapshot transaction decides which row statement follows.
 * append_features then decodes the rows once the session lock is released and drops those
 * FeatureQuery::matches rejects. The total finally tells whether the answer is complete.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/db/sql.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source.hpp"
#include "data/mysql/values.hpp"
#include "geom/wkb.hpp"

namespace orvella::data::mysql {

namespace {

// Sources read as longitude/latitude cut the box's long edges into steps of
// this many degrees, at most kMaxSteps of them, so that the server's planar
// rectangle test follows the box closely enough.
constexpr double kStepDegrees = 10.0;
// Reached at a width of 360 degrees; a wider box gets longer steps, not more of them.
constexpr std::uint64_t kMaxSteps = 36;
// Added to a box side of zero length, in the units of the source's coordinates.
constexpr double kWidening = 1e-9;

// The backticks are needed because the name holds a space. The inner alias and the outer
// references share this constant, so they cannot drift apart.
constexpr std::string_view kTotal = "`orvella total`";

std::string select_items(const std::vector<std::string>& select_list) {
    return base::text::join(sql::select_aliases(select_list, 0), ", ");
}

// The id of a row: whole numbers as they are (bit for bit), any other value
// by its trimmed decimal text (the whole-number reading).
std::optional<std::uint64_t> row_id(const Value& v) {
    // The cast keeps the bits, so a signed -1 becomes 18446744073709551615 and casting back gives
    // -1 again.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<std::uint64_t>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return *u;
    const std::optional<std::int64_t> n = mysql_value_as_i64(v);
    if (!n) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

// The rows made features, each row's storage released as soon as it is read
// so that rows and features are not both held whole.
void append_features(std::vector<Row>& rows, std::span<const Field> fields,
                     const std::optional<source_crs::SourceCrs>& crs, const FeatureQuery& q,
                     FeatureQueryResult& out) {
    out.features.reserve(out.features.size() + rows.size());
    for (Row& row : rows) {
        Row taken = std::move(row);
        // Rows are laid out as id, WKB bytes, then attributes. A row without a usable id or
        // without bytes counts as unreadable and does not stop the rest.
        const std::optional<std::uint64_t> id =
            taken.empty() ? std::nullopt : row_id(taken.front());
        const std::string* wkb = taken.size() > 1 ? std::get_if<std::string>(&taken[1]) : nullptr;
        if (!id || !wkb) {
            ++out.unreadable;
            continue;
        }
        geom::wkb::Cursor cursor{std::string_view(*wkb)};
        auto geometry = geom::wkb::read_geometry(cursor);
        // Two checks: the read can fail, or succeed and hold no geometry. Both count as
        // unreadable.
        if (!geometry || !*geometry) {
            ++out.unreadable;
            continue;
        }
        std::optional<geom::Geometry> placed = std::move(**geometry);
        // Reprojection must precede the test below, because q's box is in longitude/latitude. A
        // geometry that cannot be converted is unreadable, too.
        if (crs) placed = source_crs::geometry_to_lonlat(*crs, std::move(*placed));
        if (!placed) {
            ++out.unreadable;
            continue;
        }
        // The server's polygon is only an approximation of the box, so each geometry is tested
        // again here. A rejected one was read correctly and is not counted as unreadable.
        if (!FeatureQuery::matches(*placed, q)) continue;
        Feature feature;
        feature.id = *id;
        feature.geometry = std::move(*placed);
        feature.attrs = row_values(fields, taken);
        out.features.push_back(std::move(feature));
    }
    rows.clear();
    rows.shrink_to_fit();
}

}  // namespace

// Numbers the matching rows in the inner query and keeps every step-th in the outer one. With 25
// matches and step 3 the rows numbered 1, 4, 7 and so on to 25 stay, 9 in all, which fits a limit
// of 10. The total is computed inside, before thinning, so it covers all matches and step may
// refer to it. The pieces go into the SQL unescaped and must already be valid SQL.
std::string sampled_select(std::string_view select_list, std::string_view inner_columns,
                           std::string_view order_by, std::string_view table,
                           std::string_view where, std::uint64_t limit,
                           std::string_view total_expression, std::string_view step) {
    std::string out = "SELECT ";
    out += select_list;
    out += ", ";
    out += kTotal;
    out += " FROM (SELECT ";
    out += inner_columns;
    out += ", ROW_NUMBER() OVER (";
    out += order_by;
    out += ") AS `orvella rn`, ";
    out += total_expression;
    out += " AS ";
    out += kTotal;
    out += " FROM ";
    out += table;
    out += " t WHERE ";
    out += where;
    out += ") s WHERE MOD(`orvella rn` - 1, ";
    out += step;
    out += ") = 0 LIMIT ";
    out += std::to_string(limit);
    return out;
}

// Writes the box as a closed WKT ring in x y order, or gives none for a box that is not finite, is
// inverted, or lies outside the longitude/latitude range after clamping. The caller then sends no
// box filter.
std::optional<std::string> filter_polygon(const geom::Extent& box, bool lonlat) {
    if (!box.is_finite() || box.max_x < box.min_x || box.max_y < box.min_y) return std::nullopt;
    double min_x = box.min_x, min_y = box.min_y, max_x = box.max_x, max_y = box.max_y;
    std::uint64_t n = 1;
    if (lonlat) {
        const double w = max_x - min_x;
        const double steps = std::ceil(w / kStepDegrees);
        // A width of 95 degrees gives 10 steps of 9.5. A width of zero gives 0, raised to 1
        // because n is a divisor below.
        n = steps < 1 ? 1 : steps > double(kMaxSteps) ? kMaxSteps : std::uint64_t(steps);
        // A long edge bulges away from the straight line between its ends;
        // the margin covers that bulge for the step length.
        const double step = (w / double(n)) * (std::numbers::pi / 180.0);
        // The step is squared in radians and the result turned back into degrees: a 10-degree step
        // is about 0.1745 radians and gives a margin of about 0.109 degrees. Only latitude gets
        // it, as only the east-west edges bulge.
        const double margin = step * step * (180.0 / std::numbers::pi) / 16.0;
        min_x = std::max(min_x, -180.0);
        max_x = std::min(max_x, 180.0);
        min_y = std::max(min_y - margin, -90.0);
        max_y = std::min(max_y + margin, 90.0);
    }
    // Clamping can turn a box inside out: x from 190 to 200 ends with min_x 190 and max_x 180.
    if (min_x > max_x || min_y > max_y) return std::nullopt;
    // A point box at 5 5 would make a ring without area; it becomes a box reaching to 5.000000001
    // on both axes.
    if (!(max_x > min_x)) max_x = min_x + kWidening;
    if (!(max_y > min_y)) max_y = min_y + kWidening;

    std::string out = "POLYGON((";
    auto point = [&](double x, double y) {
        base::append_plain_number(out, x);
        out += ' ';
        base::append_plain_number(out, y);
    };
    const double width = max_x - min_x;
    // The bottom edge runs west to east and the top edge east to west, so the ring never crosses
    // itself. With n = 1 that is the four corners, and the first point repeated at the end closes
    // the ring as WKT requires.
    for (std::uint64_t i = 0; i <= n; ++i) {
        point(double(i) * width / double(n) + min_x, min_y);
        out += ", ";
    }
    for (std::uint64_t i = 0; i <= n; ++i) {
        point(double(n - i) * width / double(n) + min_x, max_y);
        out += ", ";
    }
    point(min_x, min_y);
    out += "))";
    return out;
}

// Adds no limit per statement. With time_limited set, kProbeLimitSeconds applies to each SELECT
// separately, so the count and the rows may each use it in full.
std::variant<FeatureQueryResult, DataError> MysqlSource::query(const FeatureQuery& q) const {
    return query(q, false);
}

std::variant<FeatureQueryResult, DataError> MysqlSource::query(const FeatureQuery& q,
                                                               bool time_limited) const {
    FeatureQueryResult nothing;
    nothing.complete = false;
    const std::uint64_t limit = std::min(q.limit, kQueryLimitCap);
    // Returning here also keeps zero out of the divisions by limit below. The empty answer is
    // marked incomplete, as nothing was looked up.
    if (limit == 0) return nothing;
    if (!crs_ && q.extent && source_crs::outside_lonlat(*q.extent)) return nothing;

    // The box filter, unless the box holds the whole measured table.
    std::optional<std::string> polygon;
    if (q.extent) {
        const geom::Extent& extent = info_.extent;
        // An empty measured extent proves nothing about the table, so the filter stays in that
        // case.
        const bool whole = !extent.is_empty() && q.extent->holds(extent);
        if (!whole) {
            const geom::Extent box =
                crs_ ? source_crs::box_from_lonlat(*crs_, *q.extent) : *q.extent;
            polygon = filter_polygon(box, !crs_);
        }
    }

    const std::string table = table_.sql_name();
    const std::string where = where_clause(polygon);
    const std::string items = select_items(select_list_);
    const std::uint32_t seconds = kProbeLimitSeconds;
    MysqlSession& db = *session_;
    auto limited = [&](const std::string& statement) {
        return with_time_limit(statement, time_limited, seconds, db);
    };

    std::vector<Row> rows;
    std::uint64_t total = 0;
    std::optional<DataError> failure;
    if (polygon) {
        // One statement: the server counts the matches and thins them itself.
        const std::string step =
            "GREATEST(CEIL(" + std::string(kTotal) + " / " + std::to_string(limit) + "), 1)";
        // COUNT(*) OVER () puts the number of matches on every row, so the step can be worked out
        // on the server: 25 matches and a limit of 10 give CEIL(2.5) = 3.
        const std::string statement = limited(sampled_select(
            items, inner_columns_, order_by_, table, where, limit, "COUNT(*) OVER ()", step));
        // The total is selected after the whole select list, so the list's size is its index.
        const std::size_t total_at = select_list_.size();
        failure = db.with_connection([&](Connection& c) -> std::optional<ClientError> {
            rows.clear();
            total = 0;
            auto got = c.query(statement);
            if (!got) return got.error();
            rows = std::move(*got);
            return std::nullopt;
        });
        // No rows means no match, and total stays 0.
        if (!rows.empty() && rows.front().size() > total_at) {
            const std::optional<std::int64_t> n = mysql_value_as_i64(rows.front()[total_at]);
            if (n && *n > 0) total = static_cast<std::uint64_t>(*n);
        }
    } else {
        // The count and the rows from one snapshot.
        const std::string count = limited("SELECT COUNT(*) FROM " + table + " WHERE " + where);
        failure = db.with_connection([&](Connection& c) -> std::optional<ClientError> {
            rows.clear();
            total = 0;
            // A refused statement leaves the connection in use, so the transaction must be ended
            // here or the next work would run inside it. The rollback's own result is dropped so
            // that the first error is the one reported.
            auto fail = [&](ClientError e) -> std::optional<ClientError> {
                (void)c.execute("ROLLBACK");
                return e;
            };
            // This setting applies to the next transaction only, so it has to come right before
            // the start.
            if (auto e = c.execute("SET TRANSACTION READ ONLY")) return fail(std::move(*e));
            if (auto e = c.execute("START TRANSACTION WITH CONSISTENT SNAPSHOT"))
                return fail(std::move(*e));
            auto counted = c.query(count);
            if (!counted) return fail(counted.error());
            if (!counted->empty() && !counted->front().empty()) {
                const std::optional<std::int64_t> n = mysql_value_as_i64(counted->front().front());
                if (n && *n > 0) total = static_cast<std::uint64_t>(*n);
            }
            const std::uint64_t pages = sql::query_pages(total, limit);
            std::string statement;
            // The plain statement does without the window function. With numbered_ids_ the
            // numbered form is used even for one page, where step 1 keeps every row up to the
            // limit.
            if (pages <= 1 && !numbered_ids_) {
                statement = "SELECT " + items + " FROM " + table + " WHERE " + where + " LIMIT " +
                            std::to_string(limit);
            } else {
                // The total is already known from the count, so a constant 0 fills its column.
                statement = sampled_select(items, inner_columns_, order_by_, table, where, limit,
                                           "0", std::to_string(std::max<std::uint64_t>(pages, 1)));
            }
            auto got = c.query(limited(statement));
            if (!got) return fail(got.error());
            rows = std::move(*got);
            if (auto e = c.execute("COMMIT")) return fail(std::move(*e));
            return std::nullopt;
        });
    }
    if (failure) return *failure;

    // Decoded with the session free for the other layers.
    const std::uint64_t returned = rows.size();
    FeatureQueryResult out;
    append_features(rows, info_.fields, crs_, q, out);
    out.estimated_total = total;
    // returned was taken before append_features emptied rows. It counts rows fetched, so
    // unreadable or rejected ones do not make the answer incomplete.
    out.complete = sql::query_pages(total, limit) < 2 && returned >= total;
    return out;
}

}  // namespace orvella::data::mysql
