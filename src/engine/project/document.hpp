#pragma once
// Whole texts of single maps and layers: the map and layer item files, and
// maps and layers given as text. The project document itself is read and
// written by `Project::from_text` and `Project::serialize`.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "map/map.hpp"

namespace orvella::engine::document {

// One map or layer record (object or array form) with only white space
// around it. A failed reading takes back the custom coordinate systems it
// registered.
base::Result<map::Map> read_map_text(std::string_view text);
base::Result<map::Layer> read_layer_text(std::string_view text);
// The compact record text.
std::string write_map_text(const map::Map& map);
std::string write_layer_text(const map::Layer& layer);

}  // namespace orvella::engine::document
