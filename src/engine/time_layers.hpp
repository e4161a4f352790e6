#pragma once
// What the time slider commands tell about the layers bound to the slider.
#include <nlohmann/json_fwd.hpp>

#include "map/map.hpp"

namespace orvella::engine::time_layers {

// One object per time-bound layer of the map, in layer order: "layer" (its
// name), "field" (the bound field), "shown" (features inside the slider's
// current window; every feature when no window applies) and "features".
nlohmann::json bound_layer_summary(const map::Map& m);

}  // namespace orvella::engine::time_layers
