#pragma once
// The numeric fields of a dataset and their values as columns of numbers, as
// the data exploration and similarity answers read them.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "data/correlation.hpp"
#include "data/dataset.hpp"

namespace orvella::data::explore {

// Whether the field holds numbers by its type: Integer or Double.
bool is_numeric_field(const Field& field);
// The positions of the dataset's Integer and Double fields, in field order.
std::vector<std::size_t> numeric_fields(const Dataset& dataset);

// One entry per feature in feature order: the numeric reading of its value
// of the field at `field` (`Value::as_f64`: an Int, a finite Float, a
// Text trimmed and read as a finite decimal, a Bool as 1 or 0), none for
// Null and for a feature with no value there.
NumberColumn numeric_column(const Dataset& dataset, std::size_t field);
// One column per position, in the order given.
std::vector<NumberColumn> numeric_columns(const Dataset& dataset,
                                          std::span<const std::size_t> fields);

// The positions of the fields the items of `names` (a JSON array) name, in
// the array's order (a name given twice counts twice). Each item must be a
// text ("fields are names") naming an Integer or Double field, ASCII letter
// case ignored ("no numeric field '<name>'"); the first such field of that
// name is taken. Anything but an array chooses no field.
base::Result<std::vector<std::size_t>> numeric_fields_by_name(const Dataset& dataset,
                                                              const nlohmann::json& names);

}  // namespace orvella::data::explore

namespace orvella::data {

// The numeric reading of a field for every feature in order: a number where
// the value reads as one (valid), none where it does not. The raster and
// imagery commands read fields this way; it is the same reading as the data
// exploration's columns.
inline explore::NumberColumn numeric_value(const Dataset& dataset, std::size_t field) {
    return explore::numeric_column(dataset, field);
}

}  // namespace orvella::data
