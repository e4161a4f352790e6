#pragma once
// The native nested geometry encodings of GeoParquet: coordinates as
// separate x and y columns inside a struct, the struct nested in zero to
// three lists (point; linestring and multipoint; polygon and
// multilinestring; multipolygon). The lists' levels come from the schema,
// the geometries of a row group's rows from the levels and values of the two
// coordinate columns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/parquet/format.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::parquet {

struct ColumnValues;

enum class GeometryEncoding : std::uint8_t {
    Wkb,
    Point,
    LineString,
    Polygon,
    MultiPoint,
    MultiLineString,
    MultiPolygon,
};

// The encoding of a column metadata's "encoding" text, ASCII case ignored;
// none for a name this reader does not know.
std::optional<GeometryEncoding> geometry_encoding_of_name(std::string_view name);
// How many lists hold the coordinates of an encoding (0 for points and WKB).
int list_depth(GeometryEncoding encoding);

// The definition levels that tell a row's nesting apart: the level from
// which the geometry is present (not null), and per list, outermost first,
// the level from which that list has an element.
struct NestedLevels {
    std::int16_t present = 0;
    std::vector<std::int16_t> element;
};
// The levels of the leaf at `schema_index` of a schema (depth first, the
// root first); none when the index is no leaf of it.
std::optional<NestedLevels> nested_levels(std::span<const SchemaElement> schema,
                                          std::size_t schema_index);

// The x and y leaves of the nested geometry column `name`: the number leaves
// below it named "x" and "y", held in exactly `depth` lists.
struct CoordinateLeaves {
    std::size_t x = 0;
    std::size_t y = 0;
};
std::optional<CoordinateLeaves> coordinate_leaves(std::span<const LeafColumn> leaves,
                                                  std::string_view name, int depth);

// The geometry of each row that the two columns' slots hold, in row order:
// none for a null or empty geometry and for one with a missing coordinate.
// Lines, rings and polygons without coordinates are left out. The two
// columns must have the same levels; an error otherwise.
std::variant<std::vector<std::optional<geom::Geometry>>, std::string> assemble_geometries(
    GeometryEncoding encoding, const NestedLevels& levels, const ColumnValues& x,
    const ColumnValues& y);

}  // namespace orvella::data::parquet
