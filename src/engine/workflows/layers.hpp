#pragma once
// The layer parameter of the data workflows and the analyses over feature
// layers, and the field a parameter names.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "map/layer.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::workflows {

// The layer "layer" names (a name or an id; the active layer when missing)
// in the active map, whatever its kind: the layer parameter's own errors,
// "no such layer".
base::Result<const map::Layer*> layer_in_map(const Session& s, const nlohmann::json& params);

// The feature layer "layer" names (a name or an id; the active layer when
// missing) in the active map. Errors: the layer parameter's own ("select a
// layer in the Layers pane first" with no active layer), "no such layer",
// and "this works on feature layers" for a raster layer.
base::Result<const map::Layer*> vector_layer_param(const Session& s, const nlohmann::json& params);

// A layer's data as the workflow commands read it: its own features, or,
// for a layer read in place (which holds only the current view's), every
// feature its source yields.
struct FeatureData {
    const map::Layer* layer = nullptr;
    std::optional<data::Dataset> whole;

    const data::Dataset& dataset() const { return whole ? *whole : layer->dataset; }
    // The positions of the features that pass the layer's definition query,
    // in order.
    std::vector<std::uint64_t> passing() const;
};

// The data of `layer`: "<layer name>: <error>" when a source read in place
// can't be read whole.
base::Result<FeatureData> layer_data(const map::Layer& layer);

// `workflows::feature_layer`: the data of the feature layer "layer" names,
// with the errors of `vector_layer_param` and of `layer_data`.
base::Result<FeatureData> feature_layer(const Session& s, const nlohmann::json& params);

// The first field of `dataset` whose name equals `name`, ASCII letters
// compared without regard to case, else "no field named '<name>'".
base::Result<std::size_t> field_named(const data::Dataset& dataset, std::string_view name);

}  // namespace orvella::engine::workflows
