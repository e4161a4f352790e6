#pragma once
// The 1-based "band" parameter of the visibility and suitability commands,
// checked against the raster it picks from.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"
#include "base/text.hpp"
#include "data/raster.hpp"
#include "engine/params.hpp"

namespace orvella::engine::cmd::workflow_band {

// `band` of `params` when it is a whole JSON number from 0, else band 1;
// the 0-based index, or "<raster name> has bands 1 to <band count>" for 0
// or a band the raster does not have.
inline base::Result<std::size_t> band_index(const nlohmann::json& params,
                                            const data::RasterGrid& raster) {
    std::uint64_t band = 1;
    if (params.is_object()) {
        const auto it = params.find("band");
        if (it != params.end()) band = params::whole_index(*it).value_or(1);
    }
    if (band == 0 || band > raster.band_count())
        return base::fail(base::text::quoted_prefix(raster.name) + " has bands 1 to " +
                          std::to_string(raster.band_count()));
    return static_cast<std::size_t>(band - 1);
}

}  // namespace orvella::engine::cmd::workflow_band
