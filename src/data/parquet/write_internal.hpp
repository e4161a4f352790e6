#pragma once
// The GeoParquet writer's conversion of one attribute value into each column
// type; none is a null cell.
#include <cstdint>
#include <optional>
#include <string>

#include "data/dataset.hpp"

namespace orvella::data::parquet::write_cells {

std::optional<std::int64_t> int64_cell(const Value& v);
std::optional<double> double_cell(const Value& v);
std::optional<bool> bool_cell(const Value& v);
// Appends the text cell to `out`; false for a null cell.
bool text_cell(const Value& v, std::string& out);

}  // namespace orvella::data::parquet::write_cells
