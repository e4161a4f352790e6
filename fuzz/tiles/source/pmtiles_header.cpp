// Reads arbitrary bytes as the first read of a PMTiles archive. Nothing may
// crash; an accepted header has its zooms in order and within 30, a known
// tile type and a root directory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.hpp"
#include "tiles/source/pmtiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = orvella::tiles::pmtiles;
    auto header = p::parse_header(std::span<const std::uint8_t>(data, size));
    if (!header) return 0;
    fuzz::check(size >= 118);
    fuzz::check(header->min_zoom <= header->max_zoom && header->max_zoom <= 30);
    fuzz::check(header->tile_type < 6);
    fuzz::check(header->root != nullptr);
    fuzz::check(header->metadata.is_null());
    return 0;
}
