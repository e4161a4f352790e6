// Hostile GeoTIFF bytes read whole from memory: never crash, and a grid that
// opens holds as many samples per band as it has cells.
#include <cstddef>
#include <cstdint>
#include <span>

#include "data/raster/geotiff.hpp"

namespace data = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    auto grid = data::open_geotiff_bytes(std::span<const std::uint8_t>(bytes, size), "fuzz");
    if (!grid) return 0;
    const std::size_t cells = std::size_t{grid->width} * grid->height;
    if (cells == 0 || grid->bands.empty()) __builtin_trap();
    for (const data::RasterBand& b : grid->bands)
        if (b.samples.size() != cells) __builtin_trap();
    return 0;
}
