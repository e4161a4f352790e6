#pragma once
// How XY Table To Point reads a coordinate from an attribute value.
#include <optional>

#include "data/dataset.hpp"

namespace orvella::analysis::xy_table {

// An integer as a float; a finite float; a text, trimmed, that reads as a
// finite decimal number, or failing that, when it holds no "." and exactly
// one ",", reads so with that comma as the decimal point ("12,5" is 12.5,
// "1,234,5" and "1.234,5" are nothing). Booleans and nulls are nothing.
std::optional<double> coordinate(const data::Value& value);

}  // namespace orvella::analysis::xy_table
