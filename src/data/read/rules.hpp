#pragma once
// Small, pure rules that readers and writers of many formats share: naming
// and value rules, ring and byte-range rules, program look-ups, and the cheap
// heap estimates of features and geometries. They answer nothing (or none)
// rather than fail, except where a comment says otherwise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/crs/wkt.hpp"
#include "data/dataset.hpp"
#include "data/provider.hpp"
#include "data/raster.hpp"
#include "data/zip/zip.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

// ---- programs ----

// The first absolute folder in which `file_name` names an existing entry,
// links followed, that is neither a folder nor a symbolic link.
std::optional<std::filesystem::path> find_program_in(std::span<const std::string> folders,
                                                     std::string_view file_name);

// True when the provider's query with no box and a maximum of one feature
// succeeds with a feature; a failing query counts as no feature. The provider
// is released before the answer is returned.
bool has_any_feature(std::unique_ptr<FeatureProvider> provider);

// The error of a conversion that gave nothing to read: the plain message
// "GDAL found no features to read".
DataError no_features_error();

namespace duckdb {
struct DuckdbTable {
    std::string schema;
    std::string name;
    bool operator==(const DuckdbTable&) const = default;
};
// The first table whose qualified name ("name" for schema "main", else
// "schema.name") or bare name equals `wanted`, ASCII case ignored.
std::optional<DuckdbTable> match_table(std::vector<DuckdbTable> tables, std::string_view wanted);
}  // namespace duckdb

// ---- metadata and naming ----

namespace mbtiles {
enum class TileDataFormat : std::uint8_t { Png, Jpeg, Webp, Pbf, Other };
TileDataFormat tile_format_from_name(std::string_view value);
struct MetadataRow {
    std::string name;
    std::string value;
};
// The first row named `key` (ASCII case ignored) read as a number, clamped to
// 0..24 and cut to a whole level.
std::optional<std::uint8_t> zoom_value(std::span<const MetadataRow> rows, std::string_view key);
}  // namespace mbtiles

namespace wkt {
// The first node naming a geographic, projected or bound coordinate system.
std::optional<WktNode> find_crs_node(std::vector<WktValue> items);
}  // namespace wkt

namespace filegdb {
struct CatalogRow {
    std::optional<std::string> name;
    std::optional<double> file_format;
};
// Names of user tables: named, not starting with "GDB_", file format absent, 0 or 1.
std::vector<std::string> user_table_names(std::vector<CatalogRow> rows, std::size_t max_count);
}  // namespace filegdb

namespace zarr {
std::vector<std::string> texts_not_in(std::vector<std::string> fresh,
                                      std::span<const std::string> collected);
}  // namespace zarr

namespace wcs {
std::optional<std::string> first_tiff_format(std::span<const std::string> formats);
}  // namespace wcs

namespace kml {
// The candidates that no defined field already names (ASCII case ignored).
std::vector<std::string> new_field_names(std::span<const std::string> candidates,
                                         std::span<const Field> defined);
}  // namespace kml

namespace raster {
// "Band 1", "Band 2", ... with statistics over the samples that are not the
// (finite) no-data value.
std::vector<RasterBand> name_bands(std::vector<std::vector<float>> bands,
                                   std::optional<double> nodata);
}  // namespace raster

// The text with every character other than a letter or digit (ASCII or
// Unicode), a space, a hyphen or an underscore replaced by "_"; bytes that are
// not UTF-8 count as such characters, one "_" per maximal ill-formed subpart.
std::string safe_file_stem(std::string_view text);

namespace exports {
// The stem of the members of a zipped export: the dataset name made safe, or
// "layer" when that is empty or only white space. A non-blank stem keeps its
// leading and trailing spaces.
std::string zip_member_stem(std::string_view dataset_name);

struct Piece {
    std::string ext;
    std::vector<std::uint8_t> bytes;
};
// One member "{stem}.{ext}" per piece, bytes unchanged.
std::vector<zip::ZipMember> zip_members(std::string_view stem, std::vector<Piece> pieces);
}  // namespace exports

namespace parquet {
std::vector<std::optional<std::vector<std::uint8_t>>> byte_values(
    std::vector<std::optional<std::vector<std::uint8_t>>> values);
// Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subpart.
std::vector<std::optional<std::string>> text_values(
    std::vector<std::optional<std::vector<std::uint8_t>>> values);
}  // namespace parquet

// IEEE binary16 samples as the binary32 values equal to them (NaN payloads kept
// in the high fraction bits).
std::vector<float> half_to_single(std::vector<std::uint16_t> halves);
float half_to_single(std::uint16_t half);

// ---- geometry and byte ranges ----

// The layer type by majority of geometry kinds (points counting Point and
// MultiPoint): None (a table) when all counts are zero; ties go to the later
// kind in the order point, line, polygon.
geom::GeometryType majority_geometry_type(std::uint64_t points, std::uint64_t lines,
                                          std::uint64_t polygons);
// The same over the kinds of the features' geometries (any list of records
// with an optional `geometry`).
template <class Features>
geom::GeometryType majority_layer_kind(const Features& features) {
    std::uint64_t points = 0, lines = 0, polygons = 0;
    for (const auto& f : features) {
        if (!f.geometry) continue;
        switch (f.geometry->layer_kind()) {
            case geom::GeometryType::Point:
                ++points;
                break;
            case geom::GeometryType::Polyline:
                ++lines;
                break;
            default:
                ++polygons;
                break;
        }
    }
    return majority_geometry_type(points, lines, polygons);
}

// Closes every ring (appending its first coordinate when the last differs) and
// keeps those of at least 4 coordinates.
std::vector<std::vector<geom::Coord>> close_rings(std::vector<std::vector<geom::Coord>> rings);
// Each ring with a flag: true when it runs clockwise (or has no area).
std::vector<std::pair<std::vector<geom::Coord>, bool>> ring_orientations(
    std::vector<std::vector<geom::Coord>> rings);

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const Point3&) const = default;
};
// A 3x4 matrix, row by row; the last column is the translation.
using Affine3x4 = std::array<double, 12>;
// Each point (x, y, z) through the matrix, in order, into a new list.
std::vector<Point3> transform_points_3d(const std::vector<Point3>& points, const Affine3x4& m);
// Every part's points through the matrix, in place.
void transform_parts(std::vector<std::vector<Point3>>& parts, const Affine3x4& m);

namespace remote {
struct ReadRequest {
    std::uint64_t reader = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool exact = false;
};
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const ByteRange&) const = default;
};
inline constexpr std::uint64_t kAlignment = 65536;
// Aligned to 64 KiB unless exact, cut to the known length, empty ones dropped.
std::vector<ByteRange> request_ranges(std::vector<ReadRequest> requests,
                                      std::optional<std::uint64_t> file_length);
}  // namespace remote

namespace fgb {
// Items numbered from `first`; runs of 32 positions; runs whose number is a
// multiple of `step` go to the first list.
std::pair<std::vector<std::pair<std::uint64_t, std::uint64_t>>,
          std::vector<std::pair<std::uint64_t, std::uint64_t>>>
split_runs(std::vector<std::uint64_t> items, std::uint64_t first, std::uint64_t step);
}  // namespace fgb

// ---- record decoding pieces of readers and writers ----

namespace csv {
// Where a field's cell lies in a delimited-text record, and the field's type.
struct FieldSlot {
    std::size_t position = 0;
    FieldType ty = FieldType::Text;
};
// One value per field: its cell (empty when the record is shorter), without
// the formula-guard apostrophe, read as the field's type.
std::vector<Value> record_values(std::span<const std::string> cells,
                                 std::span<const FieldSlot> fields);
}  // namespace csv

namespace osm {
inline constexpr std::size_t kMaxRelationMembers = 100000;
struct RelationMember {
    std::int64_t id = 0;
    std::int32_t type = 0;
    std::string role;
    bool operator==(const RelationMember&) const = default;
};
std::vector<RelationMember> relation_members(std::span<const std::int64_t> ids,
                                             std::span<const std::int32_t> types,
                                             std::span<const std::int32_t> roles,
                                             std::span<const std::string> strings);
}  // namespace osm

namespace filegdb {
// Upper-case hexadecimal of the GUID bytes at `positions` (those past 15 skipped).
std::string guid_hex(std::span<const std::uint8_t> guid, std::span<const std::size_t> positions);
// One open three-point ring per consecutive triple, at most `count` of them.
std::vector<geom::Polygon> triangle_polygons(std::span<const Point3> points, std::size_t count);
// One ring per sliding window of `window` points, at most `count` of them.
std::vector<geom::Polygon> strip_polygons(std::span<const Point3> points, std::size_t window,
                                          std::size_t count);
}  // namespace filegdb

namespace mif {
// `pairs` coordinate pairs from the tokens starting at `first`; none when a
// token is missing, does not read or is not finite.
std::optional<std::vector<geom::Coord>> coordinate_pairs(std::span<const std::string_view> tokens,
                                                         std::size_t first, std::size_t pairs);
}  // namespace mif

namespace shp {
// The widest display text (in bytes) of the field over the features that have
// a value at that position, or `width` when larger.
std::size_t text_field_width(std::span<const Feature> features, std::size_t field,
                             std::size_t width);
}  // namespace shp

namespace crs {
// Only the ASCII letters (upper-cased) and digits of a name, in order.
std::string normalize_name(std::string_view name);
}  // namespace crs

}  // namespace orvella::data
