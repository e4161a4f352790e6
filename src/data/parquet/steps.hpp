#pragma once
// The row-group selection of a GeoParquet read and its small column steps:
// the covering's column paths, which row groups can hold features of a box,
// which of them need a row-by-row test, the thinning of row groups, and the
// points of one row group inside a box.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/parquet/format.hpp"
#include "data/parquet/schema.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::parquet {

// The "bbox" object of a covering as four column paths (xmin, ymin, xmax,
// ymax); none when it is not an object or a key is missing or not an array.
// Non-string members of a path array are passed over.
std::optional<std::array<std::vector<std::string>, 4>> covering_bbox_paths(
    const nlohmann::json& bbox);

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
// The point of one geometry value when it is a single point record inside
// `box` (edges included), numbered `row`; a null, unreadable value or other
// kind gives nothing.
std::optional<RowPoint> point_in_box(std::span<const std::uint8_t> value, std::uint64_t row,
                                     const geom::Extent& box);

// A column's values row by row: for each row the position of its value among
// the column's present values, or none for a null.
using RowSlots = std::span<const std::optional<std::size_t>>;

// The attribute values of one decoded column, one per row: a null (or a
// position the page did not deliver) gives Null. With a scale factor (decimal
// columns: 10 to the minus the scale) an integer v becomes Float(v * factor);
// without one it stays an Int. `unsigned_values` reads 32-bit integers as
// unsigned (the UINT logical and converted types) instead of sign-extending.
std::vector<Value> boolean_values(RowSlots rows, std::span<const std::uint8_t> values);
std::vector<Value> double_values(RowSlots rows, std::span<const double> values);
std::vector<Value> float_values(RowSlots rows, std::span<const float> values);
std::vector<Value> int32_values(RowSlots rows, std::span<const std::int32_t> values,
                                std::optional<double> scale_factor, bool unsigned_values = false);
std::vector<Value> int64_values(RowSlots rows, std::span<const std::int64_t> values,
                                std::optional<double> scale_factor);

}  // namespace orvella::data::parquet
