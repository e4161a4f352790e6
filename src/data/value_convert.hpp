#pragma once
// Conversions into attribute values that several readers and writers share:
// fitting a value to a column type and deciding a column's type from texts.
// (`Value::from_json` and `Value::parse_typed` are defined beside these.)
#include <cstdint>
#include <map>
#include <optional>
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

// How one trimmed, non-empty text reads as a column value. After one optional
// leading sign: "0" followed by another digit is Text (codes such as 007 keep
// their zeros); all digits within the signed 64-bit range is Integer; a finite
// decimal number (exponent allowed) is Real; anything else, a lone sign
// included, is Text.
enum class TextKind : std::uint8_t { Integer, Real, Text };
TextKind classify_text(std::string_view trimmed);

// The column type that a run of texts fits, fed one text at a time: Integer
// when every non-blank text is an integer, Double when every one is an
// integer or a real number, Text otherwise or when no text was seen.
// Boolean is never the answer.
class FieldTypeGuess {
  public:
    // Trims the text (Unicode white space) and passes over blank ones. False
    // once the answer is Text whatever follows.
    bool see(std::string_view raw);
    FieldType result() const;

  private:
    bool any_ = false;
    bool real_ = false;
    bool text_ = false;
};

// Retypes the Text fields of a freshly read layer from their values, leaving
// alone the fields named in `exempt` (ASCII letter case ignored). Only text
// values are looked at. A field that becomes Integer or Double has each text
// value converted with `Value::parse_typed`; blank texts become Null.
void infer_field_types(Dataset& dataset, std::span<const std::string_view> exempt);

}  // namespace io

// The text without the characters whose code points are below 32 or from 127
// to 159; bytes that are not UTF-8 are kept as they are.
std::string strip_control_chars(std::string_view text);

namespace sqlite {

// The field type of a SQLite column of a declared type, tested in ASCII
// capitals in this order: "BOOL" Boolean, "INT" Integer, "REAL", "FLOA",
// "DOUB", "NUMERIC" or "DECIMAL" Double, "BLOB" none (the column is no
// field), and Text for anything else, the empty type included. So FLOATING
// INT and POINT are Integer.
std::optional<FieldType> declared_field_type(std::string_view declared);

}  // namespace sqlite

namespace gml {

// One GML feature's attribute texts by name (names compared byte for byte).
using Record = std::map<std::string, std::string, std::less<>>;

// The column type that the texts of `name` across the records fit: Integer,
// Double or Text (Text when no record has a non-blank text for it). A text
// with a leading zero followed by a digit (007, -01) is Text.
FieldType infer_field_type(std::span<const Record> records, std::string_view name);

}  // namespace gml

}  // namespace orvella::data
