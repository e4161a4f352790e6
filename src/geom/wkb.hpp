#pragma once
// Well-Known Binary: reading in both byte orders with ISO and extended (EWKB)
// type codes, writing as little-endian two-dimensional ISO WKB. Reading treats
// the bytes as hostile: every count is checked against the bytes that remain
// before anything is allocated for it, and collections nest at most 8 levels
// below the top record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"
#include "geom/parts.hpp"

namespace orvella::geom::wkb {

// Deepest nesting level a record may sit at (the top record is level 0).
inline constexpr unsigned kMaxDepth = 8;
// A collection reserves room for at most this many members before reading them.
inline constexpr std::size_t kMaxReserve = 65536;

enum class ByteOrder : std::uint8_t { Big = 0, Little = 1 };

// A byte string and a read position in it. Reading a record moves the position
// past it; after an unreadable record the position may be anywhere in the bytes.
struct Cursor {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;

    Cursor() = default;
    Cursor(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}
    Cursor(std::string_view bytes)
        : data(reinterpret_cast<const std::uint8_t*>(bytes.data())), size(bytes.size()) {}
    std::size_t remaining() const { return pos < size ? size - pos : 0; }
};

using ReadNotes = geom::ReadNotes;

// Reads one record at nesting level `depth` (0 for a top-level record). The
// error is the unreadable outcome; an empty optional is a valid record that
// holds nothing usable (an empty point, a one-position line, a collection of
// such); otherwise the geometry:
//   Point → Point; LineString, CircularString, CompoundCurve →
//   MultiLineString of one line; Polygon, CurvePolygon → MultiPolygon of one
//   polygon; collections (MultiPoint, MultiLineString, MultiPolygon,
//   GeometryCollection, MultiCurve, MultiSurface) keep every member: their
//   parts gather by kind, and the geometry is the kind with the most parts
//   (ties to the later kind in the order points, lines, polygons; a single
//   point is a Point), the parts of other kinds counted in `notes`.
// Arcs are linearised as geom/arcs.hpp draws them; an arc list that is no
// chain of arcs makes its curve unusable, like a one-position line.
// Only x and y are kept; records with a non-finite x or y are dropped as
// described above, so a geometry read here holds finite coordinates only.
base::Result<std::optional<Geometry>> read_geometry(Cursor& cursor, unsigned depth = 0,
                                                    ReadNotes* notes = nullptr);

// One top-level record from the start of `bytes`; none both for unreadable
// bytes and for no geometry. Bytes after the record are ignored.
std::optional<Geometry> parse(std::span<const std::uint8_t> bytes, ReadNotes* notes = nullptr);
std::optional<Geometry> parse(std::string_view bytes, ReadNotes* notes = nullptr);

// Whether the record at the start of `bytes` is of a curve or collection
// type (GeometryCollection, CircularString, CompoundCurve, CurvePolygon,
// MultiCurve, MultiSurface in any form): the records whose reading may
// linearise arcs or leave parts out. Reads the type alone.
bool is_curve_or_collection(std::span<const std::uint8_t> bytes);

struct PointList {
    std::vector<Coord> coords;
    bool all_finite = true;  // every x and y is neither NaN nor infinite
};

// A u32 count n followed by n positions of `ordinates` (2 to 4) 64-bit floats in
// `order`, keeping x and y. Unreadable when the positions cannot fit in the
// bytes after the count.
base::Result<PointList> read_points(Cursor& cursor, unsigned ordinates, ByteOrder order);

// Size in bytes of the little-endian 2-D record of `g`; none when a list is too
// long for a u32 count.
std::optional<std::size_t> encoded_size(const Geometry& g);

// The little-endian 2-D ISO record: Point, MultiPoint of points, MultiLineString
// of LineStrings, MultiPolygon of Polygons. Coordinates are written as stored:
// rings are neither closed nor reoriented, non-finite values stay, empty lists
// get count 0. Refused only when a list is longer than a u32 count can say.
base::Result<std::vector<std::uint8_t>> write_geometry(const Geometry& g);
// The same record appended to `out` (for writers that batch many records).
base::Result<void> append_geometry(const Geometry& g, std::vector<std::uint8_t>& out);

}  // namespace orvella::geom::wkb
