#pragma once
// What is left of web tile layers once a command has taken them out of a map:
// their names, for the command's answer.
#include <string>
#include <vector>

#include "map/map.hpp"

namespace orvella::map::tiles {

// The `name` of each tile layer in its former order; the records themselves
// are discarded.
std::vector<std::string> drained_names(std::vector<TileLayer> removed);

}  // namespace orvella::map::tiles
