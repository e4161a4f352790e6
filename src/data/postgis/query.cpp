#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "data/postgis/session.hpp"
#include "data/postgis/source.hpp"
#include "data/postgis/source_sql.hpp"

namespace orvella::data::postgis {

namespace {

constexpr std::string_view kBegin = "START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY";

// Views of more rows than this are fetched through a cursor, this many rows
// at a time, each batch decoded before the next arrives: the whole result
// held at once beside its features would double a large view's memory.
constexpr std::uint64_t kFetchRows = 50000;
constexpr std::string_view kCursor = "\"orvella view\"";

// The transaction of one view, its statements' failure given as it is after
// a rollback (when the connection still stands). Small views leave their rows
// in `rows` for decoding once the session is free; larger ones are decoded
// into `out` batch by batch.
std::optional<postgres::ClientError> read_view(postgres::Client& client, const std::string& count,
                                               const std::string& table, const std::string& where,
                                               const std::vector<std::string>& select_list,
                                               const std::vector<postgres::Param>& params,
                                               std::uint64_t limit, postgres::ResultFormat format,
                                               std::span<const Field> fields, const FeatureQuery& q,
                                               std::uint64_t& total, std::uint64_t& pages,
                                               std::uint64_t& returned, postgres::QueryResult& rows,
                                               FeatureQueryResult& out) {
    total = 0;
    pages = 0;
    returned = 0;
    rows = postgres::QueryResult();
    out = FeatureQueryResult();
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
    const std::string statement = rows_query(select_list, table, where, limit, pages);
    if (std::min(total, limit) <= kFetchRows) {
        auto read = client.exec(statement, params, format);
        if (!read) return fail(read.error());
        returned = read->rows();
        rows = std::move(*read);
    } else {
        // A cursor is planned for its first rows unless told that every row
        // will be fetched; the plan of the statement itself is wanted.
        if (auto set = client.exec("SET LOCAL cursor_tuple_fraction = 1.0", {},
                                   postgres::ResultFormat::Text);
            !set)
            return fail(set.error());
        const std::string declare =
            "DECLARE " + std::string(kCursor) + " NO SCROLL CURSOR FOR " + statement;
        if (auto declared = client.exec(declare, params, postgres::ResultFormat::Text); !declared)
            return fail(declared.error());
        const std::string fetch =
            "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + std::string(kCursor);
        // The next batch is asked for before this one is decoded, so that
        // the server reads it meanwhile.
        if (auto failed = client.send(fetch, {}, format)) return fail(*failed);
        for (;;) {
            auto batch = client.receive();
            if (!batch) return fail(batch.error());
            const bool more = batch->rows() >= kFetchRows;
            if (more) {
                if (auto failed = client.send(fetch, {}, format)) return fail(*failed);
            }
            returned += batch->rows();
            append_features(*batch, fields, q, out);
            if (!more) break;
        }
    }
    if (auto committed = client.exec("COMMIT", {}, postgres::ResultFormat::Text); !committed)
        return fail(committed.error());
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
            filter = transform_box(*session_, source_crs::clamp_lonlat(*q.extent), 4326, srid_);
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
    std::uint64_t returned = 0;
    postgres::QueryResult rows;
    FeatureQueryResult out;
    const std::optional<DataError> failure = session_->run([&](postgres::Client& client) {
        return read_view(client, count, table, where, select_list_, params, limit, format,
                         info_.fields, q, total, pages, returned, rows, out);
    });
    if (failure) return *failure;

    // A small view is decoded with the session free for the other layers.
    append_features(rows, info_.fields, q, out);
    out.estimated_total = total;
    out.complete = pages < 2 && returned >= total;
    return out;
}

}  // namespace orvella::data::postgis
