/*
 * Turns the JSON parameters of a raster command into checked values and hands the finished raster
 * to the session's map. raster_param reads the layer text and leaves the lookup to
 * find_raster_layer; band_param then needs that grid to check a band number against it. A bad
 * layer, band or point comes back as a failed result carrying the message, while output_name falls
 * back to the caller's default. Only add_result_raster takes a session it may change.
 */
#include "engine/workflows/rasters.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text.hpp"
#include "engine/adding/adding.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/workflows/readers.hpp"

namespace orvella::engine::workflows {

using nlohmann::json;

base::Result<std::shared_ptr<const data::RasterGrid>> find_raster_layer(const Session& s,
                                                                        std::string_view name) {
    const map::Layer* layer = s.map().find_layer_by_name(name);
    // The handle is tested as well as the layer and its raster part, so a successful result never
    // holds a null pointer.
    if (!layer || !layer->raster || !layer->raster->raster)
        return base::fail("no raster layer '" + base::text::quoted_prefix(name) + "'");
    return layer->raster->raster;
}

base::Result<std::shared_ptr<const data::RasterGrid>> raster_param(const Session& s,
                                                                   const json& params) {
    const std::optional<std::string_view> layer = params::get_str(params, "layer");
    if (!layer) return base::fail("layer is required");
    return find_raster_layer(s, *layer);
}

base::Result<std::size_t> band_param(const json& params, const data::RasterGrid& raster) {
    std::uint64_t band = 1;
    if (params.is_object()) {
        const auto it = params.find("band");
        // An unreadable band becomes 1 here, but a readable 0 passes through to be refused below.
        // With three bands, 3 gives index 2 and 4 gives the error.
        if (it != params.end()) band = params::whole_index(*it).value_or(1);
    }
    // Zero must be refused before the subtraction, because band is unsigned and 0 - 1 would wrap
    // to a huge index. A raster without bands refuses even the default.
    if (band == 0 || band > raster.band_count())
        return base::fail(base::text::quoted_prefix(raster.name) + " has bands 1 to " +
                          std::to_string(raster.band_count()));
    return static_cast<std::size_t>(band - 1);
}

std::string output_name(const json& params, std::string default_name) {
    std::string name = optional_text(params, "name");
    return name.empty() ? default_name : name;
}

CommandResult add_result_raster(Session& s, data::RasterGrid raster) {
    // Copied first because the order in which call arguments are evaluated is not fixed: reading
    // raster.name beside the move could find it already emptied.
    std::string name = raster.name;
    return add_raster_grid(s, std::move(name), std::move(raster));
}

base::Result<std::pair<double, double>> lonlat_param(const json& params, std::string_view key) {
    const auto refuse = [&] { return base::fail(std::string(key) + " is [lon, lat]"); };
    if (!params.is_object()) return refuse();
    const auto it = params.find(key);
    if (it == params.end() || !it->is_array()) return refuse();
    const auto item = [&](std::size_t i) {
        // NAN marks an item that is missing or not a number, so the single finiteness test below
        // also refuses [10] and ["a", 5].
        return i < it->size() && (*it)[i].is_number() ? (*it)[i].get<double>() : NAN;
    };
    const double lon = item(0);
    const double lat = item(1);
    if (!std::isfinite(lon) || !std::isfinite(lat) || std::abs(lat) > 90.0) return refuse();
    return std::pair{lon, lat};
}

}  // namespace orvella::engine::workflows
