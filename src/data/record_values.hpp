#pragma once
// Turning the records that individual readers parse (dBase attribute records,
// GML attribute texts, KML ExtendedData pairs, OSM tags, GeoParquet rows,
// SQLite column lists, delimited-text headers) into fields and values.
// None of these fail on data: a missing entry becomes Null or no text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/string_hash.hpp"
#include "data/dataset.hpp"
#include "data/value_convert.hpp"

namespace orvella::data {

namespace shp {

struct DbfDate {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    bool operator==(const DbfDate&) const = default;
};

// One value of a dBase attribute record, by the field's kind.
struct DbfCharacter {
    std::optional<std::string> text;
};
struct DbfNumeric {
    std::optional<double> number;
};
struct DbfLogical {
    std::optional<bool> flag;
};
struct DbfDateValue {
    std::optional<DbfDate> date;
};
struct DbfFloat {
    std::optional<float> number;
};
struct DbfInteger {
    std::int32_t number = 0;
};
struct DbfCurrency {
    double number = 0.0;
};
struct DbfDateTime {
    DbfDate date;
    std::uint32_t millis = 0;  // since midnight
};
struct DbfDouble {
    double number = 0.0;
};
struct DbfMemo {
    std::string text;
};

using DbfValue = std::variant<DbfCharacter, DbfNumeric, DbfLogical, DbfDateValue, DbfFloat,
                              DbfInteger, DbfCurrency, DbfDateTime, DbfDouble, DbfMemo>;

// A dBase attribute record: (field name, value) pairs, looked up by exact name
// (the first pair of a name wins).
using DbfRecord = std::vector<std::pair<std::string, DbfValue>>;

// One value of a dBase record as an attribute value.
Value dbf_value(const DbfValue& v);
// One value per field, in field order; a name the record lacks gives Null.
std::vector<Value> record_values(std::span<const Field> fields, const DbfRecord& record);

}  // namespace shp

namespace gml {

// One value per field: the record's text for the field's name read with
// `Value::parse_typed` as the field's type; Null when the record lacks it.
std::vector<Value> feature_values(std::span<const Field> fields, const Record& record);
// One field per name, in order, with no alias and the inferred type.
std::vector<Field> fields_from_names(std::span<const std::string> names,
                                     std::span<const Record> records);

}  // namespace gml

// A (name, value) text pair of a KML placemark or an OSM element, in document order.
using TextPair = std::pair<std::string, std::string>;

// A list of names prepared once for the records of a whole table: where each
// name first stands in it.
class NameSlots {
  public:
    explicit NameSlots(std::span<const std::string> names);
    std::size_t size() const { return firsts_.size(); }
    // The first position of this exact name, or none.
    std::optional<std::size_t> first(std::string_view name) const;
    // The first position of the name standing at `position`.
    std::size_t first_of(std::size_t position) const { return firsts_[position]; }

  private:
    base::StringMap<std::size_t> index_;
    std::vector<std::size_t> firsts_;
};

namespace kml {

// For each field name the value of the first pair of that exact name, or none.
std::vector<std::optional<std::string>> extended_data_values(
    std::span<const std::string> field_names, std::span<const TextPair> pairs);
// The same over names prepared once; the values are moved out of the pairs.
std::vector<std::optional<std::string>> extended_data_values(const NameSlots& field_names,
                                                             std::vector<TextPair>&& pairs);

}  // namespace kml

namespace osm {

// For each column key the value of the first tag of that exact key, or none.
std::vector<std::optional<std::string>> tag_values(std::span<const std::string> keys,
                                                   std::span<const TextPair> tags);
// The same over keys prepared once for every element of a file.
std::vector<std::optional<std::string>> tag_values(const NameSlots& keys,
                                                   std::span<const TextPair> tags);

}  // namespace osm

namespace geoparquet {

// The value at `position` of each row; Null for a row that is too short.
std::vector<Value> column_values(std::span<const std::vector<Value>> rows, std::size_t position);

}  // namespace geoparquet

namespace sqlite {

// For each key column the position of the first table column of that name
// (only A-Z folded to a-z); none as soon as one key matches no column.
std::optional<std::vector<std::size_t>> key_column_positions(std::span<const std::string> keys,
                                                             std::span<const std::string> columns);

}  // namespace sqlite

namespace csv {

// The header cells with Unicode white space trimmed at both ends.
std::vector<std::string> trimmed_header(std::span<const std::string> cells);

}  // namespace csv

}  // namespace orvella::data
