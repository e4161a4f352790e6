#pragma once
// The JSON pictures of the project's parts that commands answer with: extents,
// web tile layers and layers, plus the display names of the settings they
// carry. Shared by every command that describes what the session holds.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine {

// "Single Symbol", "Unique Values", "Graduated Colors", "Proportional Symbols".
std::string_view renderer_name(const map::Renderer& renderer);
// "Stretch", "RGB", "Classify", "Unique Values", "Colormap", "Shaded Relief".
std::string_view raster_renderer_name(const map::RasterRenderer& renderer);
// A field type as tables show it: "Long", "Double", "Text", "Boolean".
std::string_view field_type_label(data::FieldType type);

// A number, or null when it is not finite.
nlohmann::json number_or_null(double value);

// Null for an empty extent (a minimum above its maximum on either axis, NaN
// included); else [min x, min y, max x, max y], each rounded half away from
// zero to six decimals, a side that is not finite given as null.
nlohmann::json extent_to_json(const geom::Extent& extent);

// One web tile layer at its position in the map's list: index, name, id,
// kind, url (secrets taken out), visible, opacity (null when not finite),
// blend, overlay, attribution, minZoom and maxZoom.
nlohmann::json tile_layer_json(const map::TileLayer& tiles, std::size_t index);

// One layer of `owner` as the project description lists it. Feature layers
// tell their type, feature, selection and label state; raster layers their
// grid size and whether it is loaded. Both give group, source and extent.
// Without `include_fields` the field list is left out.
nlohmann::json layer_json(const map::Map& owner, const map::Layer& layer, bool include_fields);

// The "{name} ({type})" texts of a dataset's fields, in field order.
nlohmann::json field_list_json(const data::Dataset& dataset);

}  // namespace orvella::engine
