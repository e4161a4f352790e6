#pragma once
// GeoJSON forms of the vector data model: geometry objects, Feature objects
// and the reverse step from a parsed feature's properties to attribute values.
// JSON objects keep their members in byte order of their keys.
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::data {

namespace io {

// [x, y]; a NaN or infinite ordinate is written as null. No height.
nlohmann::json coord_to_geojson(geom::Coord c);
// {"coordinates": ..., "type": ...}. A multi-line or multipolygon with exactly
// one member is written as "LineString" or "Polygon"; a multipoint always
// stays "MultiPoint". Rings are written as stored. Never fails.
nlohmann::json geometry_to_geojson(const geom::Geometry& g);

// One Feature object: {"geometry", "id", "properties", "type": "Feature"}.
// Properties hold one member per field up to the shorter of the field and
// value lists; a later field of the same name replaces an earlier one; a NaN
// or infinite Float is null.
nlohmann::json feature_to_geojson(std::span<const Field> fields, const Feature& feature);
// One Feature object per feature of the dataset, in order.
std::vector<nlohmann::json> feature_to_geojson(const Dataset& dataset);

}  // namespace io

namespace geojson {

// One value per field, in field order: the property whose key equals the
// field's name exactly, converted with `Value::from_json` and fitted to the
// field's type; Null when absent or when there is no properties object
// (`properties` null, or not a JSON object).
std::vector<Value> properties_to_values(std::span<const Field> fields,
                                        const nlohmann::json* properties);

}  // namespace geojson

}  // namespace orvella::data
