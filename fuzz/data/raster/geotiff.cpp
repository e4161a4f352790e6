// Hostile GeoTIFF bytes read whole from memory with a small sample budget
// (a large image is read at a step or from a reduced image, as a real open
// would, without the memory of a full-budget read): never crash, and a grid
// that opens holds as many samples per band as it has cells.
#include "data/raster/geotiff.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace data = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    namespace gt = orvella::data::geotiff;
    auto source = gt::PaletteAsGrayReader::make(
        gt::memory_source(std::span<const std::uint8_t>(bytes, size)));
    if (!source) return 0;
    auto grid = gt::read_raster(std::move(*source), "fuzz", 1'000'000, std::nullopt);
    if (!grid) return 0;
    const std::size_t cells = std::size_t{grid->width} * grid->height;
    if (cells == 0 || grid->bands.empty()) __builtin_trap();
    for (const data::RasterBand& b : grid->bands)
        if (b.samples.size() != cells) __builtin_trap();
    return 0;
}
