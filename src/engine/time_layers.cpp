/*
 * Counts, for each layer bound to the time slider, how many features its current window shows, and
 * reports that beside the full count; layers without a binding are left out.
 */
#include "engine/time_layers.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace orvella::engine::time_layers {

nlohmann::json bound_layer_summary(const map::Map& m) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& layer : m.layers) {
        if (!layer.time) continue;
        const std::size_t features = layer.dataset.feature_count();
        std::size_t shown = features;
        // There are flags only when a window applies. Without them `shown` keeps the full count
        // set above; flags 1, 0, 1 give 2.
        if (const auto flags = layer.current_time_flags()) {
            shown = static_cast<std::size_t>(
                std::count_if(flags->begin(), flags->end(), [](std::uint8_t f) { return f != 0; }));
        }
        nlohmann::json entry = nlohmann::json::object();
        entry["layer"] = layer.name;
        entry["field"] = layer.time->field;
        entry["shown"] = shown;
        entry["features"] = features;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace orvella::engine::time_layers
