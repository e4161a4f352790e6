#pragma once
// What every raster-producing workflow command shares: the raster layer a
// parameter names, the name of the command's output, the result raster
// added to the active map, and a [lon, lat] point parameter.
#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "engine/command.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::workflows {

// The raster of the first layer of the active map whose name equals `name`
// with ASCII letters compared without regard to case. Only that first match
// counts: "no raster layer '<name>'" when it holds no raster (even if a later
// layer of the same name does) or there is none. The layer keeps its own
// handle; the raster itself is shared, never copied.
base::Result<std::shared_ptr<const data::RasterGrid>> find_raster_layer(const Session& s,
                                                                        std::string_view name);

// The raster the "layer" text names: "layer is required" without one, else
// as `find_raster_layer`.
base::Result<std::shared_ptr<const data::RasterGrid>> raster_param(const Session& s,
                                                                   const nlohmann::json& params);

// The 0-based index of the band "band" names: a whole JSON number from 0
// (anything else means band 1); "<raster name> has bands 1 to <count>" for 0
// or a band the raster does not have.
base::Result<std::size_t> band_param(const nlohmann::json& params, const data::RasterGrid& raster);

// The "name" text as an optional text (`optional_text`: trimmed, at most 200
// characters); the default when there is no such text or nothing is left.
std::string output_name(const nlohmann::json& params, std::string default_name);

// The result raster as a new layer of the active map, kept as the GeoTIFF it
// is written to in memory: the answer of the raster layer road
// ({"layer", "width", "height", "bands"}) or the export's error.
CommandResult add_result_raster(Session& s, data::RasterGrid raster);

// The point `key` holds as [lon, lat]: two finite numbers, |lat| <= 90
// (the longitude is not range-checked, further items are ignored), else
// "<key> is [lon, lat]".
base::Result<std::pair<double, double>> lonlat_param(const nlohmann::json& params,
                                                     std::string_view key);

}  // namespace orvella::engine::workflows
