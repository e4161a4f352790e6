#pragma once
// Steps of the GeoParquet writer that stand on their own: the per-feature
// bounding boxes stored in the covering column, the covering's schema fields
// and the column paths the 'geo' metadata gives for them.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "data/parquet/format.hpp"

namespace orvella::data::parquet {

// One feature's box; the numbers of an absent box carry no meaning.
struct FeatureBox {
    bool present = false;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool operator==(const FeatureBox&) const = default;
};

// One box per feature, in order: present when the feature has a geometry
// whose extent is a proper box (an empty geometry, or one without any finite
// coordinate, has none).
std::vector<FeatureBox> feature_boxes(std::span<const Feature> features);

namespace geoparquet {

// The covering's members, in the order the covering and its columns use.
inline constexpr std::array<std::string_view, 4> kBboxMembers = {"xmin", "ymin", "xmax", "ymax"};

// One required DOUBLE schema field per member name, without logical type; a
// name the Parquet schema refuses (an empty one) stops the list with
// "GeoParquet: " and the reason.
std::variant<std::vector<SchemaElement>, DataError> bbox_fields(
    std::span<const std::string_view> members);

// For each member the two-part path (column, member), in member order.
std::vector<std::array<std::string, 2>> covering_paths(std::string_view column,
                                                       std::span<const std::string_view> members);

}  // namespace geoparquet

}  // namespace orvella::data::parquet
