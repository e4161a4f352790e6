#pragma once
// The description of a GeoParquet file taken from its Parquet footer: which
// column holds the geometry (WKB, or nested lists of x and y), which columns become fields and of
// which type, the coordinate system with its warnings, the optional bbox covering columns, the
// layer kind and the extent. Only the footer is read here; the layer kind may need one probe read,
// made by the source.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "data/parquet/format.hpp"
#include "data/parquet/geoarrow.hpp"
#include "data/source_crs.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::parquet {

// The four covering columns' leaf indices: xmin, ymin, xmax, ymax.
using CoveringColumns = std::array<std::size_t, 4>;

struct GeoParquetSchema {
    std::string name;
    std::optional<std::uint64_t> feature_count;
    std::vector<Field> fields;
    std::vector<std::size_t> field_columns;  // leaf index of each field
    // The WKB column, or the x column of a nested encoding.
    std::size_t geometry_column = 0;
    GeometryEncoding encoding = GeometryEncoding::Wkb;
    // A nested encoding: its y column and the levels of its lists.
    std::size_t geometry_y_column = 0;
    NestedLevels levels;
    std::optional<CoveringColumns> covering_columns;
    source_crs::SourceCrs crs;
    std::string crs_text;
    std::vector<std::string> warnings;
    geom::GeometryType geometry_type = geom::GeometryType::None;
    // Whether the layer kind is still to be found by reading one feature.
    bool needs_probe = false;
    geom::Extent extent;  // longitude/latitude
    bool has_covering = false;
    std::string kind = "GeoParquet";

    // The leaves the geometry is read from: the WKB column, or x and y.
    std::vector<std::size_t> geometry_leaves() const;
};

// Everything but the probe read: the description, or the open's error.
std::variant<GeoParquetSchema, DataError> describe_schema(const FileMetaData& metadata,
                                                          std::span<const LeafColumn> leaves,
                                                          const std::string& name);

// The name of a leaf whose path is one name and which is not repeated.
std::optional<std::string> top_level_column_name(std::span<const LeafColumn> leaves,
                                                 std::size_t index);
// The first leaf whose dotted path is `path` joined with ".".
std::optional<std::size_t> find_column_by_path(std::span<const LeafColumn> leaves,
                                               std::span<const std::string> path);
// The layer kind of the first recognised name of a "geometry_types" array.
std::optional<geom::GeometryType> geometry_kind_from_types(const nlohmann::json& types);
// A "bbox" array of 4 or 6 numbers (non-numbers dropped first) as a box.
std::optional<geom::Extent> bbox_from_json(const nlohmann::json& bbox);
// Whether a "crs" value that gives no EPSG code deserves the warning (it is
// neither null nor OGC:CRS84).
bool crs_is_other_than_crs84(const nlohmann::json& crs);
// The field type of a leaf column; none when it makes no field.
std::optional<FieldType> field_type_of(const LeafColumn& leaf);
// Whether an integer leaf holds decimals (read as value × 10^-scale).
bool is_decimal_integer(const LeafColumn& leaf);

// A statistic's value as a double: DOUBLE as is, FLOAT widened; none for
// other types, a wrong length or NaN.
std::optional<double> statistic_number(PhysicalType type, const std::optional<std::string>& bytes);
// The box of one row group from its covering columns' chunk statistics:
// min of xmin, min of ymin, max of xmax, max of ymax; none when one is
// missing or the box is inverted.
std::optional<geom::Extent> row_group_covering_box(std::span<const RowGroup> row_groups,
                                                   std::size_t row_group,
                                                   const CoveringColumns& covering);
// The union of the row groups' covering boxes, in the file's system, then
// converted to longitude/latitude.
geom::Extent covering_extent(std::span<const RowGroup> row_groups, const CoveringColumns& covering,
                             const source_crs::SourceCrs& crs);

}  // namespace orvella::data::parquet
