/*
 * Finds the layer a workflow's parameters name and gathers the features to work on. The lookups
 * build on each other: any layer, then feature layers only, then that layer's data, with errors
 * passed up unchanged. The data result borrows the layer and owns a dataset only when one had to
 * be read.
 */
#include "engine/workflows/layers.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/session.hpp"

namespace orvella::engine::workflows {

base::Result<const map::Layer*> layer_in_map(const Session& s, const nlohmann::json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail("no such layer");
    return layer;
}

base::Result<const map::Layer*> vector_layer_param(const Session& s, const nlohmann::json& params) {
    auto layer = layer_in_map(s, params);
    if (!layer) return layer;
    if ((*layer)->is_raster()) return base::fail("this works on feature layers");
    return layer;
}

// The positions index `dataset()`, which is not always the layer's own dataset. A mask of 1, 0, 1
// gives rows 0 and 2.
std::vector<std::uint64_t> FeatureData::passing() const {
    const std::vector<std::uint8_t> mask = layer->definition_query_mask(dataset());
    std::vector<std::uint64_t> rows;
    rows.reserve(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) rows.push_back(i);
    }
    return rows;
}

base::Result<FeatureData> layer_data(const map::Layer& layer) {
    FeatureData out;
    // Only a pointer is kept, so the layer must outlive the result.
    out.layer = &layer;
    // A layer read in place holds only the features of the current view:
    // the workflows cover everything its source yields.
    if (layer.is_read_in_place()) {
        // An error here fails the whole call, so a workflow never runs on the current view's
        // features alone.
        auto all = layer.read_all_features();
        if (!all) return base::fail(base::text::quoted_prefix(layer.name) + ": " + all.error());
        out.whole = std::move(*all);
    }
    return out;
}

base::Result<FeatureData> feature_layer(const Session& s, const nlohmann::json& params) {
    auto layer = vector_layer_param(s, params);
    if (!layer) return base::fail(std::move(layer.error()));
    return layer_data(**layer);
}

base::Result<std::size_t> field_named(const data::Dataset& dataset, std::string_view name) {
    if (const auto found = dataset.field_index(name)) return *found;
    return base::fail("no field named '" + base::text::quoted_prefix(name) + "'");
}

}  // namespace orvella::engine::workflows
