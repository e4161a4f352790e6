#include <algorithm>
#include <utility>

#include "data/postgis/session.hpp"
#include "data/postgis/source.hpp"
#include "data/postgis/source_sql.hpp"

namespace orvella::data::postgis {

namespace {

constexpr std::string_view kBegin = "START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY";

// The transaction of one view, its statements' failure given as it is after
// a rollback (when the connection still stands).
std::optional<postgres::ClientError> read_view(postgres::Client& client, const std::string& count,
                                               const std::string& table, const std::string& where,
                                               const std::vector<std::string>& select_list,
                                               const std::vector<postgres::Param>& params,
                                               std::uint64_t limit, postgres::ResultFormat format,
                                               std::uint64_t& total, std::uint64_t& pages,
                                               postgres::QueryResult& rows) {
    total = 0;
    pages = 0;
    rows = postgres::QueryResult();
    auto fail = [&](postgres::ClientError e) {
        if (client.is_open()) (void)client.exec("ROLLBACK", {}, postgres::ResultFormat::Text);
        return std::optional<postgres::ClientError>(std::move(e));
    };
    if (auto begun = client.exec(kBegin, {}, postgres::ResultFormat::Text); !begun)
        return fail(begun.error());
    auto counted = client.exec(count, params);
    if (!counted) return fail(counted.error());
    const std::optional<std::int64_t> n = counted->i64(0, 0);
    if (!n) {
        postgres::ClientError e;
        e.kind = postgres::ClientError::Kind::Server;
        e.text = "the count of matching rows did not come back as a number";
        return fail(std::move(e));
    }
    total = *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
    pages = query_pages(total, limit);
    auto read = client.exec(rows_query(select_list, table, where, limit, pages), params, format);
    if (!read) return fail(read.error());
    if (auto committed = client.exec("COMMIT", {}, postgres::ResultFormat::Text); !committed)
        return fail(committed.error());
    rows = std::move(*read);
    return std::nullopt;
}

}  // namespace

std::variant<FeatureQueryResult, DataError> PostgisSource::query(const FeatureQuery& q) const {
    return query_as(q, postgres::ResultFormat::Binary);
}

std::variant<FeatureQueryResult, DataError> PostgisSource::query_as(
    const FeatureQuery& q, postgres::ResultFormat format) const {
    const std::uint64_t limit = std::min(q.limit, kQueryLimitCap);
    if (limit == 0) {
        FeatureQueryResult none;
        none.complete = false;
        return none;
    }

    // The box in the layer's own system, as the statements' four parameters.
    std::optional<geom::Extent> filter;
    if (q.extent) {
        if (projection_) {
            const geom::Extent box = source_crs::box_from_lonlat(*projection_, *q.extent);
            if (box.max_x >= box.min_x && box.max_y >= box.min_y) filter = box;
        } else {
            filter = transform_box(*session_, clamp_lonlat(*q.extent), 4326, srid_);
        }
    }
    std::vector<postgres::Param> params;
    if (filter)
        params = {postgres::Param(filter->min_x), postgres::Param(filter->min_y),
                  postgres::Param(filter->max_x), postgres::Param(filter->max_y)};

    const std::string table = table_.qualified_name();
    const std::string where = where_clause(table_, stored_srid_, family_, filter.has_value());
    const std::string count = count_query(table, where);

    std::uint64_t total = 0;
    std::uint64_t pages = 0;
    postgres::QueryResult rows;
    const std::optional<DataError> failure = session_->run([&](postgres::Client& client) {
        return read_view(client, count, table, where, select_list_, params, limit, format, total,
                         pages, rows);
    });
    if (failure) return *failure;

    // Decoded with the session free for the other layers.
    FeatureQueryResult out;
    append_features(rows, info_.fields, q, out);
    out.estimated_total = total;
    out.complete = pages < 2 && rows.rows() >= total;
    return out;
}

}  // namespace orvella::data::postgis
