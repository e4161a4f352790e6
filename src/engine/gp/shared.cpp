#include "engine/gp/shared.hpp"

#include "base/text.hpp"
#include "map/layer.hpp"

namespace orvella::engine::gp {

void extent_candidates(const geom::Extent& extent, const map::Layer* layer,
                       const OverrideDatasets& overrides, ExtentCandidates& candidates) {
    if (layer == nullptr || layer->is_raster() || !layer->selection.empty()) return;
    std::string key = base::text::ascii_lowercase(layer->name);
    const auto stand_in = overrides.find(key);
    const data::Dataset& dataset = stand_in != overrides.end() ? stand_in->second : layer->dataset;
    std::vector<std::uint64_t> rows;
    const std::vector<data::Feature>& features = dataset.features();
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto& geometry = features[i].geometry;
        if (geometry && geometry->extent().touches_or_overlaps(extent)) rows.push_back(i);
    }
    candidates.insert_or_assign(std::move(key), std::move(rows));
}

}  // namespace orvella::engine::gp
