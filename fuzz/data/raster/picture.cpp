// Decoding hostile pictures: never crash, never allocate past the limits, and
// every grid that comes back is consistent with itself.
#include "data/raster/picture.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace data = orvella::data;

namespace {

void check_grid(const data::RasterGrid& g, std::size_t max_bands) {
    if (g.bands.empty() || g.bands.size() > max_bands) __builtin_trap();
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0.
    const std::uint64_t cells = static_cast<std::uint64_t>(g.width) * g.height;
    // Without this, a grid of no cells with empty bands would pass the size comparison below.
    if (cells == 0) __builtin_trap();
    for (const auto& b : g.bands) {
        if (b.samples.size() != cells) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto g = data::picture::open_bytes("fuzz", bytes)) {
        check_grid(*g, 4);
        // No box is passed to this call, so the grid must not claim a place on the map.
        if (g->georeferenced) __builtin_trap();
    }
    if (const auto g = data::picture::open_in_box("fuzz", bytes,
                                                  data::LonLatBox{-10.0, -5.0, 10.0, 5.0}, 33.0)) {
        check_grid(*g, 4);
        // check_grid accepts one to four bands; exactly four are needed here before bands[3] is
        // read.
        if (g->bands.size() != 4) __builtin_trap();
        for (float v : g->bands[3].samples) {
            // Negated so that NaN, which fails both comparisons, traps too.
            if (!(v >= 0.0f && v <= 255.0f)) __builtin_trap();
        }
    }
    return 0;
}
