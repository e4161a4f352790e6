#pragma once
// The byte formats of an Esri file geodatabase table: the variable-length
// integers, the .gdbtable header with its field descriptors, the .gdbtablx
// row index and the body of one row. Pure functions over bytes in memory;
// every length and count is checked against the bytes that remain.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/read/opened.hpp"

namespace orvella::data::filegdb {

// Bytes and a read position that the integer readers advance. A failed read
// leaves the position anywhere; callers give the cursor up then.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    std::size_t left() const { return pos < bytes.size() ? bytes.size() - pos : 0; }
};

// Unsigned, 7 bits a byte, least significant group first; at most 10 bytes,
// the tenth 0 or 1.
std::optional<std::uint64_t> read_varuint(Cursor& c);
// Signed: the first byte holds the continuation bit, the sign bit and 6 bits;
// later bytes 7 bits each. At most 10 bytes, the tenth 0 or 1.
std::optional<std::int64_t> read_varint(Cursor& c);
// An unsigned varint taken as a count of items of at least `item_bytes` bytes:
// at most 16,777,216 and at most max(1, bytes left after it / item_bytes).
std::optional<std::uint64_t> read_count(Cursor& c, std::size_t item_bytes);

// Field type codes of the descriptors.
enum FieldCode : std::uint8_t {
    kInt16 = 0,
    kInt32 = 1,
    kFloat32 = 2,
    kFloat64 = 3,
    kString = 4,
    kDateTime = 5,
    kObjectId = 6,
    kGeometry = 7,
    kBinary = 8,
    kRaster = 9,
    kGuid = 10,
    kGlobalId = 11,
    kXml = 12,
    kInt64 = 13,
    kDateOnly = 14,
    kTimeOnly = 15,
    kDateTimeOffset = 16,
};

enum class GeometryKind : std::uint8_t {
    None,
    Point,
    Multipoint,
    Polyline,
    Polygon,
    Multipatch,
    Unrecognised
};

struct FieldDescriptor {
    std::string name;
    std::string alias;
    std::uint8_t type = 0;
    // The field's bit in each row's null bitmap, for a nullable field.
    std::optional<std::uint32_t> null_bit;
};

// The parameters of the table's first geometry field.
struct GeometryFieldInfo {
    std::string crs_text;
    double x_origin = 0.0;
    double y_origin = 0.0;
    double xy_scale = 1.0;
    double z_origin = 0.0;
    double z_scale = 1.0;
};

struct TableHeader {
    std::vector<FieldDescriptor> fields;
    std::optional<GeometryFieldInfo> geometry;
    std::uint32_t nullable_count = 0;
    GeometryKind kind = GeometryKind::None;
    std::uint8_t type_code = 0;
    bool utf8 = true;
    // The first geometry descriptor's position among the fields.
    std::optional<std::size_t> shape_field;
};

DataResult<TableHeader> read_table_header(std::span<const std::uint8_t> table);

struct RowEntry {
    std::uint64_t row = 0;     // the object id
    std::uint64_t offset = 0;  // where the row starts in the .gdbtable
    bool operator==(const RowEntry&) const = default;
};
// The rows the index lists (offset not 0), in row-number order.
DataResult<std::vector<RowEntry>> read_row_index(std::span<const std::uint8_t> index);

// The index's rows whose bytes are their own: a row (its length and body)
// that overlaps one lying earlier in the file is left out and counted in
// `shared`, so that an index naming one row many times cannot make its
// values, text and shape many times over. Rows whose length cannot be read
// stay, for `read_row` to refuse. Row-number order is kept.
std::vector<RowEntry> rows_of_their_own(std::span<const std::uint8_t> table,
                                        std::vector<RowEntry> rows, std::uint64_t& shared);

// Where the shape blob of a row lies in the table bytes.
struct ShapeSlice {
    std::size_t pos = 0;
    std::size_t len = 0;
};

// One decoded row: a value per field descriptor (Null for object id and
// geometry fields; the caller fills the object id) and the shape column's
// blob when the row holds one.
struct Row {
    std::vector<Value> values;
    std::optional<ShapeSlice> shape;
};
// None when the row does not fit its file or its fields run past its end.
std::optional<Row> read_row(const TableHeader& header, std::span<const std::uint8_t> table,
                            std::uint64_t offset);
// The same into a reused row; false when the row fails.
bool read_row_into(const TableHeader& header, std::span<const std::uint8_t> table,
                   std::uint64_t offset, Row& out);

}  // namespace orvella::data::filegdb
