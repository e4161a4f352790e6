/*
 * Turns one discovery row into a PostgisTable through the RowReader interface. The columns are
 * read into locals and the record is filled only once all are present, so a NULL or mistyped
 * column drops the whole row instead of leaving a half-filled record.
 */
#include "data/postgis/table_row.hpp"

namespace orvella::data::postgis {

std::optional<PostgisTable> read_table_row(const RowReader& row) {
    auto schema = row.text(0);
    if (!schema) return std::nullopt;
    auto table = row.text(1);
    if (!table) return std::nullopt;
    auto column = row.text(2);
    if (!column) return std::nullopt;
    const auto srid = row.i32(3);
    if (!srid) return std::nullopt;
    auto geometry_type = row.text(4);
    if (!geometry_type) return std::nullopt;
    const auto geography = row.boolean(5);
    if (!geography) return std::nullopt;
    PostgisTable out;
    out.schema = std::move(*schema);
    out.table = std::move(*table);
    out.column = std::move(*column);
    out.geometry_type = std::move(*geometry_type);
    out.srid = *srid;
    out.geography = *geography;
    return out;
}

}  // namespace orvella::data::postgis
