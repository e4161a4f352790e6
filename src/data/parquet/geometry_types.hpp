#pragma once
// The GeoParquet geometry type names ("geometry_types" of the "geo"
// metadata) and the layer kind each one gives, shared by the reader and the
// writer.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::parquet {

// One name per feature that has a geometry, in feature order: "Point",
// "MultiPoint", "MultiLineString" or "MultiPolygon".
std::vector<std::string_view> geometry_type_names(std::span<const Feature> features);
// The layer kind of a name after its " Z", " M" and " ZM" suffixes are taken
// off ("Point", "MultiPoint": Point; "LineString", "MultiLineString":
// Polyline; "Polygon", "MultiPolygon": Polygon); none for any other name.
std::optional<geom::GeometryType> geometry_kind_of_name(std::string_view name);

}  // namespace orvella::data::parquet
