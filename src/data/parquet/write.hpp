#pragma once
// Writing a dataset as GeoParquet 1.1.0: a WKB geometry column, a per-row
// bounding-box covering column and the "geo" metadata; a dataset without
// geometry is written as a plain Parquet table. Snappy-compressed, row groups
// of at most 65,536 rows.
#include <cstdint>
#include <variant>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::data::parquet {

inline constexpr std::size_t kWriteRowGroupRows = 65536;

// The whole file's bytes, or "GeoParquet: " and the reason.
std::variant<std::vector<std::uint8_t>, DataError> write_dataset(const Dataset& dataset);

}  // namespace orvella::data::parquet
