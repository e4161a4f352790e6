#pragma once
// Which rows of a GeoParquet file's row groups a streamed read decodes: the
// source's row selection thinned to every stride-th candidate across the
// whole read, and the per-row bounding-box covering tested against the query
// extent before any geometry is decoded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::data::parquet {

// Most rows one row group contributes to a mask.
inline constexpr std::uint64_t kMaxMaskRows = 16'777'216;

// One row group to read, as the file's metadata describes it.
struct RowGroupRows {
    std::int64_t rows = 0;
    // Values of the geometry column's chunk in this group; none when the
    // group has no column at the geometry index.
    std::optional<std::int64_t> geometry_values;
    // The source's selection (a byte not 0: candidate); none: every row.
    std::optional<std::span<const std::uint8_t>> mask;
};

// Thinning shared by every row group of one read.
struct ThinningState {
    std::uint64_t stride = 1;
    std::uint64_t counter = 0;  // candidates met so far in this read
    bool all_rows = false;      // thinning off
};

// One list per group, in order: true = decode the row. A group has
// min(rows, geometry values) entries (negatives as 0, at most kMaxMaskRows).
// A candidate is selected when thinning is off, else when the counter, read
// then advanced, is a multiple of the stride (stride 0: only the read's
// first candidate). Rows that are no candidate leave the counter alone.
std::vector<std::vector<bool>> row_group_masks(std::span<const RowGroupRows> groups, ThinningState& state);

// One flag per row: false = the row's covering box (xmin, ymin, xmax, ymax
// columns; a missing or null value reads as NaN) is well formed and misses
// the query extent, so the row is dropped. Rows are kept when fewer than four
// columns are given, and when the box is incomplete or malformed (judged
// later by the geometry). An inverted query extent drops every well-formed box.
std::vector<bool> bbox_row_filter(std::span<const std::vector<std::optional<double>>> covering, std::size_t rows,
                                  const geom::Extent& query);

}  // namespace orvella::data::parquet
