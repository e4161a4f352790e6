#include "engine/workflows/rasters.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/adding/adding.hpp"
#include "engine/session.hpp"

namespace orvella::engine::workflows {

using nlohmann::json;

base::Result<std::shared_ptr<const data::RasterGrid>> find_raster_layer(const Session& s,
                                                                        std::string_view name) {
    const map::Layer* layer = s.map().find_layer_by_name(name);
    if (!layer || !layer->raster || !layer->raster->raster)
        return base::fail("no raster layer '" + base::text::quoted_prefix(name) + "'");
    return layer->raster->raster;
}

std::string output_name(const json& params, std::string default_name) {
    if (params.is_object()) {
        const auto it = params.find("name");
        if (it != params.end() && it->is_string()) {
            const std::string_view name = base::text::trim(it->get_ref<const std::string&>());
            if (!name.empty())
                return std::string(base::text::first_chars(name, kMaxOutputNameChars));
        }
    }
    return default_name;
}

CommandResult add_result_raster(Session& s, data::RasterGrid raster) {
    std::string name = raster.name;
    return add_raster_grid(s, std::move(name), std::move(raster));
}

base::Result<std::pair<double, double>> lonlat_param(const json& params, std::string_view key) {
    const auto refuse = [&] { return base::fail(std::string(key) + " is [lon, lat]"); };
    if (!params.is_object()) return refuse();
    const auto it = params.find(key);
    if (it == params.end() || !it->is_array()) return refuse();
    const auto item = [&](std::size_t i) {
        return i < it->size() && (*it)[i].is_number() ? (*it)[i].get<double>() : NAN;
    };
    const double lon = item(0);
    const double lat = item(1);
    if (!std::isfinite(lon) || !std::isfinite(lat) || std::abs(lat) > 90.0) return refuse();
    return std::pair{lon, lat};
}

}  // namespace orvella::engine::workflows
