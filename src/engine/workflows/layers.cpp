#include "engine/workflows/layers.hpp"

#include <nlohmann/json.hpp>

#include "engine/session.hpp"

namespace orvella::engine::workflows {

base::Result<const map::Layer*> vector_layer_param(const Session& s, const nlohmann::json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail("no such layer");
    if (layer->is_raster()) return base::fail("this works on feature layers");
    return layer;
}

}  // namespace orvella::engine::workflows
