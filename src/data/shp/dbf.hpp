#pragma once
// dBase (.dbf) attribute tables read a row at a time: the header and field
// descriptors with their checks, the column names in the table's code page,
// and one cell parsed by its dBase type letter. Nothing here holds state; the
// caller reads the rows and hands their bytes in.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/shp/encoding.hpp"

namespace orvella::data::dbf {

// One column as laid out in a row.
struct DbfField {
    std::uint64_t offset = 0;  // after the row's deletion-flag byte
    std::uint64_t width = 0;
    char letter = 'C';  // the type letter, ASCII upper case
    FieldType kind = FieldType::Text;
    std::uint8_t decimals = 0;
    bool operator==(const DbfField&) const = default;
};

struct DbfLayout {
    std::vector<DbfField> fields;  // descriptor order
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;  // bytes per row, the deletion flag included
    std::uint32_t record_count = 0;
    std::uint8_t language_driver = 0;  // header byte 29
    bool operator==(const DbfLayout&) const = default;
};

// The rows a .dbf of `dbf_bytes` bytes holds after its header: the header's
// count, or fewer when its bytes cannot hold that many whole rows.
std::uint64_t rows_held(const DbfLayout& layout, std::uint64_t dbf_bytes);

// Reads and checks the header and the field descriptors. Fails with
// "Shapefile: the .dbf header is cut short", "Shapefile: the .dbf header is
// damaged", "Shapefile: the .dbf's fields are wider than its rows", or an
// input/output error.
base::Outcome<DbfLayout, DataError> read_layout(const std::filesystem::path& dbf);
// The same over the bytes of a whole .dbf (or at least its header).
base::Outcome<DbfLayout, DataError> layout_from_bytes(std::span<const std::uint8_t> bytes);

// The names of the first `count` columns, decoded with the encoding and
// trimmed; an input/output error when the descriptors cannot be read.
base::Outcome<std::vector<std::string>, DataError> read_field_names(
    const std::filesystem::path& dbf, std::size_t count, const shp::ShpEncoding& encoding);
// The same over the bytes of a .dbf; fails when they hold fewer descriptors.
base::Outcome<std::vector<std::string>, DataError> field_names_from_bytes(
    std::span<const std::uint8_t> bytes, std::size_t count, const shp::ShpEncoding& encoding);

// One cell by the field's letter and kind; what cannot be read is Null.
Value parse_value(const DbfField& field, std::span<const std::uint8_t> cell,
                  const shp::ShpEncoding& encoding);

// One value per field of a row (its deletion-flag byte first); a cell that
// would run past the row reads as empty bytes.
std::vector<Value> row_values(std::span<const std::uint8_t> row, std::span<const DbfField> fields,
                              const shp::ShpEncoding& encoding);

}  // namespace orvella::data::dbf
