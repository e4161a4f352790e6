// Reading hostile ASCII grids: never crash; a grid that reads holds one band
// of width x height cells, each of a positive width and height (north up).
#include "data/raster/ascii_grid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace data = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto g = data::read_ascii_grid(text, "fuzz", std::nullopt);
    if (!g) return 0;
    if (g->bands.size() != 1) __builtin_trap();
    if (g->bands[0].samples.size() != static_cast<std::uint64_t>(g->width) * g->height)
        __builtin_trap();
    if (!(g->georef.dx > 0.0) || !(g->georef.dy < 0.0)) __builtin_trap();
    return 0;
}
