#pragma once
// One .shp record's content turned into a geometry or a box, and the small
// steps around it that the whole-set reader, the record readers behind the
// spatial index and the index itself share. Every operation works on bytes the
// caller holds; counts read from a record are checked against its length
// before anything is allocated from them.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "data/shp/dbf.hpp"
#include "geom/box_overlap.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::shp {

// Most parts and most points one record may announce.
inline constexpr std::int32_t kMaxRecordCount = 16777216;

// The shape types of the format.
enum class ShapeType : std::int32_t {
    Null = 0,
    Point = 1,
    PolyLine = 3,
    Polygon = 5,
    MultiPoint = 8,
    PointZ = 11,
    PolyLineZ = 13,
    PolygonZ = 15,
    MultiPointZ = 18,
    PointM = 21,
    PolyLineM = 23,
    PolygonM = 25,
    MultiPointM = 28,
    MultiPatch = 31,
};

// The little-endian shape type at the start of a record's content; none when
// the content is shorter than 4 bytes.
std::optional<std::int32_t> record_shape_type(std::span<const std::uint8_t> content);

// What one record's content holds.
struct DecodedRecord {
    enum class Kind : std::uint8_t { Shape, Null, Unreadable };
    Kind kind = Kind::Unreadable;
    // Set exactly when kind is Shape: x and y only, Z and M are never read.
    std::optional<geom::Geometry> geometry;
};

// The content of one record (the bytes after its 8-byte header): a point, a
// multipoint, a multi-line string (one line per part) or a multipolygon
// (rings flagged outer when clockwise, then grouped); none for a null shape;
// unreadable for a short record, counts out of range or past the content,
// disordered part starts, and every other shape type (MultiPatch included).
DecodedRecord decode_record(std::span<const std::uint8_t> content);

// A record's box in single precision, rounded outward so that it always holds
// the double-precision box: min x, min y, max x, max y. Four NaN values when
// the record has none.
struct RecordBox {
    float min_x = std::numeric_limits<float>::quiet_NaN();
    float min_y = std::numeric_limits<float>::quiet_NaN();
    float max_x = std::numeric_limits<float>::quiet_NaN();
    float max_y = std::numeric_limits<float>::quiet_NaN();

    // All four values finite and ordered on both axes.
    bool usable() const;
    // Bitwise-minded equality: NaN equals NaN here, so "no box" compares equal.
    bool same_as(const RecordBox& o) const;
    // Whether the closed boxes share a point, touching edges and corners
    // included (a point record on a query's edge is found); a box holding
    // NaN meets nothing (see geom/box_overlap.hpp).
    bool touches_or_overlaps(const RecordBox& o) const {
        return geom::spans_touch_or_overlap(min_x, max_x, o.min_x, o.max_x) &&
               geom::spans_touch_or_overlap(min_y, max_y, o.min_y, o.max_y);
    }
};

// The box of a record from its leading content bytes: the stored box of
// multi-part, multipoint and multipatch records (36 bytes needed), the point
// itself for point records (20 bytes needed), none for anything else or for a
// non-finite value.
RecordBox record_box(std::span<const std::uint8_t> content);

// A value rounded to single precision downward (for minima) or upward (for
// maxima): the result never lies inside the value's side of the box.
float f32_floor(double v);
float f32_ceil(double v);

// ---- record steps ----

// The points of a multipoint record (from byte 40, 16 bytes each, x then y);
// none when the content ends before the last point's last byte. Values are
// not tested for being finite.
std::optional<std::vector<geom::Coord>> multipoint_points(std::span<const std::uint8_t> content,
                                                          std::uint32_t count);

// Points start..end (end exclusive) of a multi-part record with `parts` part
// starts: point i lies at byte 44 + 4 * parts + 16 * i. Sets `invalid` and
// stops at the first point that does not lie wholly inside the content.
std::vector<geom::Coord> part_points(std::span<const std::uint8_t> content, std::uint32_t parts,
                                     std::uint32_t start, std::uint32_t end, bool& invalid);

// ---- fields ----

// The kind of a column in a whole-set read by its dBase type letter (upper
// case): Integer for I; Double for F, N, Y and B; Boolean for L; Text for C,
// D, T and M; none for any other letter.
std::optional<FieldType> whole_read_field_type(char letter);

// (name, kind) per column of a whole-set read, names and columns paired by
// position; a column named exactly "DeletionFlag" (some dBase libraries list
// the row's deletion flag so) and a column whose letter has no kind are left
// out.
std::vector<std::pair<std::string, FieldType>> dbf_fields(std::span<const std::string> names,
                                                          std::span<const dbf::DbfField> columns);
// One field per pair: the name, the kind, no alias.
std::vector<Field> fields_from_names(std::span<const std::pair<std::string, FieldType>> pairs);
// Decoded names and column descriptors paired by position, as many as the
// shorter list holds: the name, the descriptor's kind, no alias.
std::vector<Field> fields_from_pairs(std::span<const std::string> names,
                                     std::span<const dbf::DbfField> columns);

// ---- errors ----

// An error of the spatial index: "Shapefile: " followed by the text.
DataError index_error(std::string_view text);

}  // namespace orvella::data::shp
