// Results an outside program wrote one file per layer (a vector file
// converted through GDAL, the geometry tables of a DuckDB database, a query
// split by geometry family): each file added through `add_provider_layers`,
// its origin recorded so a reopened project can make the file again.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/adding.hpp"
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
        if (const auto it = params.find("name"); it != params.end() && it->is_string()) sub["name"] = *it;
    }
    if (const auto it = params.find("stream"); it != params.end()) sub["stream"] = *it;
    return sub;
}

// The ids a single add answered: the non-negative whole numbers below 2^32.
std::vector<std::uint32_t> answered_ids(const json& answer) {
    std::vector<std::uint32_t> ids;
    const auto it = answer.find("layers");
    if (it == answer.end() || !it->is_array()) return ids;
    for (const json& v : *it) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
            ids.push_back(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
        } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
                   v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
            ids.push_back(static_cast<std::uint32_t>(v.get<std::int64_t>()));
        }
    }
    return ids;
}

// A feature count as answered: a non-negative whole number, else 0.
std::uint64_t answered_count(const json& answer) {
    const auto it = answer.find("features");
    if (it == answer.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

// Coordinates beyond longitude and latitude, with a degree of slack.
bool beyond_lonlat(const geom::Extent& e) {
    return !e.is_empty() && (e.min_x < -181.0 || e.min_y < -91.0 || e.max_x > 181.0 || e.max_y > 91.0);
}

}  // namespace

CommandResult Session::add_result_layers(const json& params, std::string_view label, std::string_view source_text,
                                         std::vector<ResultLayer> layers) {
    const bool map_was_empty = project.maps.empty() || map().layers.empty();
    const bool only_one = layers.size() == 1;
    std::vector<std::uint32_t> ids;
    std::uint64_t features = 0;
    bool streamed = false;
    geom::Extent joined;

    for (ResultLayer& result : layers) {
        const json sub = single_add_params(params, result, only_one);
        CommandResult added = add_provider_layers(sub, ProviderSource{ProviderSource::File{result.source}}, nullptr);
        if (!added) {
            if (only_one) return added;
            message(result.name + ": " + added.error(), MessageLevel::Error);
            continue;
        }
        const json& answer = *added;
        features += answered_count(answer);
        if (const auto it = answer.find("streamed"); it != answer.end() && it->is_boolean() && it->get<bool>())
            streamed = true;

        const bool from_gdal = std::holds_alternative<map::GdalOrigin>(result.origin);
        for (const std::uint32_t id : answered_ids(answer)) {
            geom::Extent extent;
            if (map::Layer* layer = map_mut().first.find_layer(id)) {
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
                message(result.name + kCrsMissingTail, MessageLevel::Error);
            if (!extent.is_empty()) joined.include(extent);
            ids.push_back(id);
        }
    }

    if (map_was_empty && !ids.empty() && !joined.is_empty()) zoom_to_extent(joined);
    if (ids.empty()) return base::fail(std::string(label) + ": none of its layers could be added");

    json out = json::object();
    out["layer"] = ids.front();
    out["layers"] = ids;
    out["features"] = features;
    out["streamed"] = streamed;
    return out;
}

}  // namespace orvella::engine
