#pragma once
// What the raster command family shares with other families: finding the
// raster layer a command works on, band numbers, the GeoTIFF of a layer and
// the default raster style's answer.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "map/style/raster_style.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::cmd {

// The layer "layer" names (default: the active layer) and its opened raster:
// "no such layer", "{name} isn't a raster layer", "{name}: the raster's data
// couldn't be read".
base::Result<std::pair<std::uint32_t, std::shared_ptr<const data::RasterGrid>>> raster_layer_param(
    const Session& s, const nlohmann::json& params);
// A band number counted from 1 as a 0-based index: "{key} {value}: the
// raster has bands 1–{count}" outside 1..count; a fraction is cut toward zero.
base::Result<std::uint64_t> band_index(double value, std::string_view key, std::size_t count);
// The target layer's raster written as GeoTIFF bytes (cloud-optimised when
// "cog" is true) for the band "band" names (the first when none).
base::Result<std::vector<std::uint8_t>> raster_layer_geotiff(const Session& s,
                                                             const nlohmann::json& params);
// "{w} × {h} overview of the {full w} × {full h} raster", as the adding and
// export notes name a reduced grid.
std::string overview_note(const data::RasterGrid& grid);
// {"ramp", "invert", "stretch", "resampling", and "low"/"high" or "n"}.
nlohmann::json default_raster_style_json(const map::RasterDefaults& d);

}  // namespace orvella::engine::cmd
