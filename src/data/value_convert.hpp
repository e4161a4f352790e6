#pragma once
// Conversions into attribute values that several readers and writers share:
// fitting a value to a column type and deciding a column's type from texts.
// (`Value::from_json` and `Value::parse_typed` are defined beside these.)
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "data/dataset.hpp"

namespace orvella::data {

namespace io {

// The value fitted to a column type: an Int in a Double column becomes the
// equal Float; an Int, Float or Bool in a Text column becomes its display
// text; everything else (Null included) is returned unchanged.
Value fit_value_to_field(Value value, FieldType ty);

}  // namespace io

namespace gml {

// One GML feature's attribute texts by name (names compared byte for byte).
using Record = std::map<std::string, std::string, std::less<>>;

// The column type that the texts of `name` across the records fit: Integer,
// Double or Text (Text when no record has a non-blank text for it). A text
// with a leading zero followed by a digit (007, -01) is Text.
FieldType infer_field_type(std::span<const Record> records, std::string_view name);

}  // namespace gml

}  // namespace orvella::data
