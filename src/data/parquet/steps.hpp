#pragma once
// The row-group selection of a GeoParquet read and its small column steps:
// the covering's column paths, which row groups can hold features of a box,
// which of them need a row-by-row test, the thinning of row groups, and the
// points of one row group inside a box.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/parquet/format.hpp"
#include "data/parquet/schema.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::parquet {

// The "bbox" object of a covering as four column paths (xmin, ymin, xmax,
// ymax); none when it is not an object or a key is missing or not an array.
// Non-string members of a path array are passed over.
std::optional<std::array<std::vector<std::string>, 4>> covering_bbox_paths(const nlohmann::json& bbox);

// The row groups that can hold features of `box` (all without a box or a
// covering), ascending. A group without statistics stays; boxes touching
// at an edge meet; an inverted box meets nothing.
std::vector<std::size_t> candidate_row_groups(const std::optional<geom::Extent>& box,
                                              const std::optional<CoveringColumns>& covering,
                                              std::span<const RowGroup> row_groups);
// Positions 0, n, 2n, ... of `groups` (n of 0 reads as 1).
std::vector<std::size_t> thin_row_groups(std::span<const std::size_t> groups, std::uint64_t n);
// The groups whose covering box is missing or not wholly inside `box`; none
// without a box or a covering.
std::vector<std::size_t> partly_covered_row_groups(std::span<const std::size_t> groups,
                                                   const std::optional<geom::Extent>& box,
                                                   const std::optional<CoveringColumns>& covering,
                                                   std::span<const RowGroup> row_groups);
// The groups whose row-hit list (same position) has a hit.
std::vector<std::size_t> row_groups_with_hits(std::span<const std::size_t> groups,
                                              std::span<const std::vector<bool>> hits);

struct RowPoint {
    std::uint64_t row = 0;
    double x = 0;
    double y = 0;
    bool operator==(const RowPoint&) const = default;
};
// The single points inside `box` (edges included) of one group's geometry
// values, numbered from `first_row`; nulls, unreadable values and other
// kinds take a number but give nothing.
std::vector<RowPoint> points_in_box(std::span<const std::optional<std::span<const std::uint8_t>>> values,
                                    std::uint64_t first_row, const geom::Extent& box);

// Single-precision values as doubles, absent ones staying absent.
std::vector<std::optional<double>> widen_floats(std::span<const std::optional<float>> values);

}  // namespace orvella::data::parquet
