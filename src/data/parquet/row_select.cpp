/*
 * Picks the rows of each row group to decode, by two separate tests: one thins candidates to every
 * stride-th, the other compares covering boxes with the query extent. The thinning counter lives
 * in the state the caller passes in, so one state must go through every call of a read, with the
 * groups in file order, or the spacing restarts. Neither function reads the file; they work on
 * metadata and values handed to them.
 */
#include "data/parquet/row_select.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvella::data::parquet {

namespace {

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

double value_at(const std::vector<std::optional<double>>& column, std::size_t row) {
    return row < column.size() && column[row] ? *column[row] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::vector<std::vector<bool>> row_group_masks(std::span<const RowGroupRows> groups, ThinningState& state) {
    std::vector<std::vector<bool>> out;
    out.reserve(groups.size());
    for (const RowGroupRows& g : groups) {
        const std::uint64_t values = g.geometry_values ? non_negative(*g.geometry_values) : 0;
        const auto n = static_cast<std::size_t>(std::min({non_negative(g.rows), values, kMaxMaskRows}));
        std::vector<bool> selected(n, false);
        for (std::size_t k = 0; k < n; ++k) {
            // A mask shorter than the group leaves the rows past its end unselected.
            const bool candidate = !g.mask || (k < g.mask->size() && (*g.mask)[k] != 0);
            if (!candidate) continue;
            if (state.all_rows) {
                selected[k] = true;
                continue;
            }
            // With stride 3 and the counter at 4, the next three candidates count 4, 5 and 6, and
            // only the third is selected. Stride 0 is split off first because the modulo would
            // divide by zero.
            const std::uint64_t c = state.counter++;
            selected[k] = state.stride == 0 ? c == 0 : c % state.stride == 0;
        }
        out.push_back(std::move(selected));
    }
    return out;
}

std::vector<bool> bbox_row_filter(std::span<const std::vector<std::optional<double>>> covering, std::size_t rows,
                                  const geom::Extent& query) {
    std::vector<bool> keep(rows, true);
    if (covering.size() < 4) return keep;
    const bool query_ok = query.min_x <= query.max_x && query.min_y <= query.max_y;
    for (std::size_t r = 0; r < rows; ++r) {
        const double xmin = value_at(covering[0], r);
        const double ymin = value_at(covering[1], r);
        const double xmax = value_at(covering[2], r);
        if (r >= covering[3].size() || !covering[3][r]) continue;
        const double ymax = *covering[3][r];
        // An incomplete or malformed box (NaN fails these) is left to the
        // geometry test.
        if (!(xmin <= xmax) || !(ymin <= ymax)) continue;
        keep[r] = query_ok && xmin <= query.max_x && xmax >= query.min_x && ymin <= query.max_y &&
                  ymax >= query.min_y;
    }
    return keep;
}

}  // namespace orvella::data::parquet
