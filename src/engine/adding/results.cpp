// Results an outside program wrote one file per layer (a vector file
// converted through GDAL, the geometry tables of a DuckDB database, a query
// split by geometry family): each file added through `add_provider_layers`,
// its origin recorded so a reopened project can make the file again.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/adding/adding.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

namespace {

using nlohmann::json;

constexpr const char* kCrsMissingTail =
    ": the data doesn't say its coordinate system; add it again with \"crs\" (such as EPSG:2263)";

// The parameters of one single add: the layer's own name, or the command's
// "name" when the result is one layer; "stream" passed on as it was given.
json single_add_params(const json& params, const ResultLayer& layer, bool only_one) {
    json sub = json::object();
    sub["name"] = layer.name;
    if (!params.is_object()) return sub;
    if (only_one) {
        if (const auto it = params.find("name"); it != params.end() && it->is_string())
            sub["name"] = *it;
    }
    if (const auto it = params.find("stream"); it != params.end()) sub["stream"] = *it;
    return sub;
}

// Coordinates beyond longitude and latitude, with a degree of slack.
bool beyond_lonlat(const geom::Extent& e) {
    return !e.is_empty() &&
           (e.min_x < -181.0 || e.min_y < -91.0 || e.max_x > 181.0 || e.max_y > 91.0);
}

}  // namespace

CommandResult add_result_layers(Session& s, const json& params, std::string_view label,
                                std::string_view source_text, std::vector<ResultLayer> layers) {
    const bool map_was_empty = s.project.maps.empty() || s.map().layers.empty();
    const bool only_one = layers.size() == 1;
    std::vector<std::uint32_t> ids;
    std::uint64_t features = 0;
    bool streamed = false;
    geom::Extent joined;

    for (ResultLayer& result : layers) {
        const json sub = single_add_params(params, result, only_one);
        CommandResult added = add_provider_layers(
            s, sub, ProviderSource{ProviderSource::File{result.source}}, nullptr);
        if (!added) {
            if (only_one) return added;
            s.message(result.name + ": " + added.error(), MessageLevel::Error);
            continue;
        }
        // The answer of an add in this process, as it wrote it.
        const json& answer = *added;
        features += answer.value("features", std::uint64_t{0});
        streamed = streamed || answer.value("streamed", false);

        const bool from_gdal = std::holds_alternative<map::GdalOrigin>(result.origin);
        for (const std::uint32_t id : answer.value("layers", std::vector<std::uint32_t>{})) {
            geom::Extent extent;
            if (map::Layer* layer = s.map_mut().first.find_layer(id)) {
                layer->dataset.source = std::string(source_text);
                if (layer->source) {
                    std::visit(
                        [&](const auto& origin) {
                            using T = std::decay_t<decltype(origin)>;
                            if constexpr (std::is_same_v<T, map::GdalOrigin>) {
                                layer->source->gdal = origin;
                            } else {
                                layer->source->duckdb = origin;
                            }
                        },
                        result.origin);
                }
                extent = layer->data_extent();
            }
            if (beyond_lonlat(extent) || (result.crs_missing && from_gdal))
                s.message(result.name + kCrsMissingTail, MessageLevel::Error);
            if (!extent.is_empty()) joined.include(extent);
            ids.push_back(id);
        }
    }

    if (map_was_empty && !ids.empty() && !joined.is_empty()) s.zoom_to_extent(joined);
    if (ids.empty()) return base::fail(std::string(label) + ": none of its layers could be added");

    json out = json::object();
    out["layer"] = ids.front();
    out["layers"] = ids;
    out["features"] = features;
    out["streamed"] = streamed;
    return out;
}

}  // namespace orvella::engine
