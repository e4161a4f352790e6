// The points of a box in a remote GeoParquet file with the vectors of a list
// column: the geometry column of every row group is read first, the list
// column only of the row groups that hold points inside the box.
#include <algorithm>
#include <optional>
#include <span>

#include "base/saturate.hpp"
#include "data/parquet/source.hpp"
#include "data/parquet/steps.hpp"
#include "data/remote/remote.hpp"

namespace orvella::data::parquet {

// Joins two columns of a GeoParquet file: the points inside a box and the list values on the same
// rows. read_point_vectors finds both leaves in the footer, prefetches and scans the geometry,
// then turns each kept group's points into a row mask. read_list_column reads the list leaf under
// that mask into a ListColumn, whose list() gives the slice of one row. The geometry pass has to
// come first because it decides which list chunks are fetched. A prefetch that is not ready ends
// the call with a pending error, and no state is kept here between calls.
std::variant<ListColumn, DataError> read_list_column(const ParquetFile& pq, std::size_t row_group,
                                                     std::size_t leaf,
                                                     std::span<const std::uint8_t> mask,
                                                     std::uint64_t rows) {
    auto read = pq.read_column(row_group, leaf, mask, rows);
    if (auto* e = std::get_if<std::string>(&read)) return DataError::message("GeoParquet: " + *e);
    const ColumnValues& v = std::get<ColumnValues>(read);
    if (v.type != PhysicalType::Float && v.type != PhysicalType::Double) {
        return DataError::message("GeoParquet: the list column holds no numbers");
    }
    if (v.value_count() > kMaxListValues)
        return DataError::message("GeoParquet: lists too long to read");
    ListColumn out;
    // The codec hands back the selected rows' slots only, each row's run
    // starting at repetition level 0: walk the selected rows alongside.
    auto selected = [&](std::uint64_t r) {
        return mask.empty() || (r < mask.size() && mask[r] != 0);
    };
    auto next_selected = [&](std::uint64_t from) {
        while (from < rows && !selected(from)) ++from;
        return from;
    };
    const std::size_t slots = v.slot_count();
    std::size_t value = 0;
    std::optional<std::uint64_t> current;
    for (std::size_t s = 0; s < slots; ++s) {
        const std::int16_t rep = v.repetition_levels.empty() ? 0 : v.repetition_levels[s];
        if (rep == 0) {
            // The level stream carries no row numbers, so each new run takes the next selected
            // row. With 4 rows and the mask 0,1,0,1 the first run is row 1 and the second row 3; a
            // third would reach 4 and is refused.
            const std::uint64_t r = next_selected(current ? *current + 1 : 0);
            if (r >= rows)
                return DataError::message(
                    "GeoParquet: the list column has more rows than its group");
            current = r;
            out.rows.push_back(r);
            // The end starts out equal to the list's start and moves only as values arrive, so a
            // null or empty list stays in `rows` with a length of zero.
            out.ends.push_back(out.values.size());
        }
        const bool defined =
            v.definition_levels.empty() || v.definition_levels[s] == v.max_definition_level;
        if (!defined) continue;
        // Counts stored values, not slots: a slot below the maximum definition level has no entry
        // in `floats` or `doubles`, so the two indexes drift apart at the first null.
        const std::size_t i = value++;
        float f = 0;
        if (v.type == PhysicalType::Float) {
            if (i >= v.floats.size()) break;
            f = v.floats[i];
        } else {
            if (i >= v.doubles.size()) break;
            f = static_cast<float>(v.doubles[i]);
        }
        if (current) {
            out.values.push_back(f);
            out.ends.back() = out.values.size();
        }
    }
    return out;
}

// List i runs from the end of the list before it to its own end. With ends 3,3,5 list 0 is values
// 0 to 2, list 1 is empty and list 2 is values 3 and 4. The index counts entries of `rows`, not
// rows of the group, and the span is valid only while `values` is left unchanged.
std::span<const float> ListColumn::list(std::size_t i) const {
    if (i >= ends.size()) return {};
    const std::size_t start = i == 0 ? 0 : ends[i - 1];
    return std::span<const float>(values.data() + start, ends[i] - start);
}

std::variant<PointVectors, DataError> read_point_vectors(const std::shared_ptr<RemoteFile>& file,
                                                         const geom::Extent& box,
                                                         const std::string& list_column,
                                                         std::uint64_t max_row_groups,
                                                         std::uint64_t max_points) {
    auto footer = read_remote_footer(file);
    if (auto* e = std::get_if<DataError>(&footer)) return std::move(*e);
    const ParquetFile& pq = *std::get<0>(footer);
    const auto& leaves = pq.leaves();
    const auto& groups = pq.metadata().row_groups;

    std::optional<std::size_t> geometry;
    std::optional<std::size_t> list;
    // The dot keeps the match to leaves nested under the column: for "v" the prefix "v." takes
    // "v.list.element" but neither "v" itself nor "v2.list.element".
    const std::string prefix = list_column + ".";
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const std::string path = leaves[i].dotted_path();
        // A repeated leaf holds many values a row: never a geometry column.
        if (!geometry && path == "geometry" && leaves[i].type == PhysicalType::ByteArray &&
            leaves[i].max_repetition_level == 0) {
            geometry = i;
        }
        // A maximum repetition level of 1 means a single level of lists. Lists of lists are passed
        // over, because read_list_column starts a list only at level 0 and would flatten the inner
        // ones.
        if (!list && path.starts_with(prefix) && leaves[i].max_repetition_level == 1 &&
            (leaves[i].type == PhysicalType::Float || leaves[i].type == PhysicalType::Double)) {
            list = i;
        }
    }
    if (!geometry) return DataError::message("GeoParquet: no geometry column");
    if (!list)
        return DataError::message("GeoParquet: no list column '" + list_column + "' of numbers");

    // The geometry of the whole file is summed before anything of it is fetched. The addition
    // saturates, so huge declared sizes cannot wrap around to a total under the limit.
    std::uint64_t geometry_bytes = 0;
    for (std::size_t rg = 0; rg < groups.size(); ++rg) {
        auto range = pq.chunk_range(rg, *geometry);
        if (std::holds_alternative<std::string>(range)) continue;  // the prefetch below names it
        geometry_bytes = base::sat_add_u64(geometry_bytes, std::get<0>(range).second);
    }
    if (geometry_bytes > kMaxRemoteChunk) {
        return DataError::message("GeoParquet: its geometry is too large to read in place");
    }

    std::vector<std::size_t> all(groups.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const std::size_t geometry_only[1] = {*geometry};
    auto ready = prefetch_column_chunks(file, pq, all, geometry_only);
    if (auto* e = std::get_if<DataError>(&ready)) return std::move(*e);
    if (!std::get<bool>(ready)) return remote_read::pending_error();

    struct Kept {
        std::size_t rg = 0;
        std::uint64_t rows = 0;
        std::vector<RowPoint> points;  // rows numbered within the group
    };
    std::vector<Kept> kept;
    std::uint64_t group_count = 0;
    std::uint64_t point_count = 0;
    for (std::size_t rg = 0; rg < groups.size(); ++rg) {
        const std::int64_t num_rows = groups[rg].num_rows;
        // A negative row count becomes 0 and a huge one is cut to kMaxRowGroupRows. The same
        // figure later sizes the mask.
        const std::uint64_t rows =
            num_rows > 0
                ? std::min<std::uint64_t>(static_cast<std::uint64_t>(num_rows), kMaxRowGroupRows)
                : 0;
        auto column = read_geometry_column(pq, rg, *geometry, {}, rows);
        if (auto* e = std::get_if<DataError>(&column)) return std::move(*e);
        const BinaryColumn& values = std::get<BinaryColumn>(column);
        std::vector<RowPoint> points;
        for (std::size_t r = 0; r < values.size() && r < rows; ++r) {
            const auto bytes = values.row(r);
            if (!bytes) continue;
            if (auto p = point_in_box(*bytes, r, box)) points.push_back(*p);
        }
        if (points.empty()) continue;
        group_count = base::sat_add_u64(group_count, 1);
        point_count = base::sat_add_u64(point_count, points.size());
        // Once a limit is passed no more points are stored, but the scan goes on so that the
        // message below can give the full totals.
        if (group_count > max_row_groups || point_count > max_points) continue;
        kept.push_back(Kept{rg, rows, std::move(points)});
    }
    if (group_count > max_row_groups || point_count > max_points) {
        return DataError::message("the area holds " + std::to_string(point_count) + " points in " +
                                  std::to_string(group_count) +
                                  " row groups, more than are read at once: zoom in");
    }

    std::vector<std::size_t> kept_groups;
    for (const Kept& k : kept) kept_groups.push_back(k.rg);
    const std::size_t list_only[1] = {*list};
    ready = prefetch_column_chunks(file, pq, kept_groups, list_only);
    if (auto* e = std::get_if<DataError>(&ready)) return std::move(*e);
    if (!std::get<bool>(ready)) return remote_read::pending_error();

    PointVectors out;
    for (const Kept& k : kept) {
        // A kept group has at least one point, so its row count is above zero and the mask is not
        // empty. That matters because an empty mask selects every row.
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(k.rows), 0);
        for (const RowPoint& p : k.points) {
            if (p.row < k.rows) mask[static_cast<std::size_t>(p.row)] = 1;
        }
        auto lists = read_list_column(pq, k.rg, *list, mask, k.rows);
        if (auto* e = std::get_if<DataError>(&lists)) return std::move(*e);
        const ListColumn& l = std::get<ListColumn>(lists);
        // Both in row order: the points and the lists of their rows.
        std::size_t at = 0;
        // A merge of two ascending lists: `at` only moves forward. With points on rows 2 and 7 and
        // lists on rows 2 and 7, it stops at 0 and then at 1. A point whose row has no list is
        // left out.
        for (const RowPoint& p : k.points) {
            while (at < l.rows.size() && l.rows[at] < p.row) ++at;
            if (at >= l.rows.size() || l.rows[at] != p.row) continue;
            const std::span<const float> v = l.list(at);
            if (v.empty()) continue;
            // The first list that is neither empty nor too long sets the dimension for the whole
            // result, and later lists of another length are skipped with their points.
            if (out.dimension == 0) {
                if (v.size() > kMaxVectorLength) continue;
                out.dimension = static_cast<std::uint32_t>(v.size());
            }
            if (v.size() != out.dimension) continue;
            if (out.values.size() + out.dimension > kMaxVectorValues) {
                return DataError::message("the area's vectors hold more than " +
                                          std::to_string(kMaxVectorValues) +
                                          " values, more than are read at once: zoom in");
            }
            // Point and vector are added together, so point i owns the values from i * dimension
            // on: with dimension 3, point 2 has values 6 to 8.
            out.points.push_back(geom::Coord{p.x, p.y});
            out.values.insert(out.values.end(), v.begin(), v.end());
        }
    }
    return out;
}

}  // namespace orvella::data::parquet
