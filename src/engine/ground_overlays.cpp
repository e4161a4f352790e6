/*
 * Passes the source and its bytes to the data layer's overlay reader, lends it the tile fetcher
 * for addresses it needs, and repacks the resulting rasters in the same order.
 */
#include "engine/ground_overlays.hpp"

#include "data/io/ground_overlays.hpp"
#include "tiles/fetch/entry.hpp"

namespace orvella::engine {

std::vector<NamedRaster> overlay_rasters(std::string_view source,
                                         std::span<const std::uint8_t> bytes,
                                         std::vector<std::string>& notes,
                                         std::uint64_t raster_budget) {
    auto made = data::io::overlay_rasters(
        source, bytes, notes, raster_budget, [](std::string_view address, std::uint64_t limit) {
            return tiles::fetch::bytes_for_command(address, limit);
        });
    std::vector<NamedRaster> out;
    out.reserve(made.size());
    // Moves the name and grid out, so `made` must not be read after this loop.
    for (auto& r : made) out.push_back(NamedRaster{std::move(r.name), std::move(r.grid)});
    return out;
}

}  // namespace orvella::engine
