#pragma once
// The cell rules of a shapefile's attribute table: how one attribute becomes
// the number, character or logical value of a dBase record.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "data/dataset.hpp"

namespace orvella::data::shp {

// One value of a dBase record: a number or character text (none = empty), or
// a logical value (none = empty).
struct DbaseValue {
    enum class Kind : std::uint8_t { Numeric, Character, Logical };
    Kind kind = Kind::Character;
    std::optional<std::string> text;
    std::optional<bool> logical;
    bool operator==(const DbaseValue&) const = default;
};

// The dBase value of one attribute in a column of the given type and decimal
// count (the cell rules of a shapefile's attribute table).
DbaseValue dbase_value(const Value& value, FieldType type, std::uint8_t decimals);

// The attribute record of one feature under the dBase field names and decimal
// counts the shapefile writer chose.
std::map<std::string, DbaseValue> dbase_record(std::span<const Value> values,
                                               std::span<const Field> fields,
                                               std::span<const std::string> dbase_names,
                                               std::span<const std::uint8_t> decimals);

}  // namespace orvella::data::shp
