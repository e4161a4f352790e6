#pragma once
// The layer parameter of the data workflows.
#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "map/layer.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::workflows {

// The feature layer "layer" names (a name or an id; the active layer when
// missing) in the active map. Errors: the layer parameter's own ("select a
// layer in the Layers pane first" with no active layer), "no such layer",
// and "this works on feature layers" for a raster layer.
base::Result<const map::Layer*> vector_layer_param(const Session& s, const nlohmann::json& params);

}  // namespace orvella::engine::workflows
