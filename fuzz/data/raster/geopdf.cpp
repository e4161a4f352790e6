// Opening hostile GeoPDFs: never crash, and a raster that opens is four bands
// of at most 8192 x 8192 cells whose values are bytes.
#include "data/raster/geopdf.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace data = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto grid = data::open_geopdf(std::span<const std::uint8_t>(bytes, size), "fuzz.pdf");
    if (!grid) return 0;
    if (grid->width < 1 || grid->height < 1 || grid->width > data::kGeoPdfMaxRasterSide ||
        grid->height > data::kGeoPdfMaxRasterSide || grid->bands.size() != 4)
        __builtin_trap();
    for (const data::RasterBand& band : grid->bands) {
        if (band.samples.size() != std::size_t(grid->width) * grid->height) __builtin_trap();
        for (float v : band.samples)
            if (!(v >= 0.0f && v <= 255.0f)) __builtin_trap();
    }
    return 0;
}
