/*
 * Moves the names out of tile layers already taken from a map and discards the rest.
 */
#include "map/tile_names.hpp"

#include <utility>

namespace orvella::map::tiles {

std::vector<std::string> drained_names(std::vector<TileLayer> removed) {
    std::vector<std::string> names;
    names.reserve(removed.size());
    for (TileLayer& layer : removed) names.push_back(std::move(layer.name));
    return names;
}

}  // namespace orvella::map::tiles
