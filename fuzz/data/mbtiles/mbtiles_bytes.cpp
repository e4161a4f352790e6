// Hostile MBTiles archives held as bytes: the reader must give an archive or an
// error text, and every tile it keeps must obey its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "data/mbtiles/mbtiles.hpp"

namespace mb = orvella::data::mbtiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reader = mb::MbtilesReader::from_bytes(std::span<const std::uint8_t>(data, size));
    if (!reader) return 0;
    if (reader->tiles.size() > mb::kMaxTiles) std::abort();
    for (const auto& [key, bytes] : reader->tiles) {
        if (key.z > 24 || bytes == nullptr || bytes->size() > mb::kMaxTileBytes) std::abort();
        if (key.x >= (std::uint64_t{1} << key.z) || key.y >= (std::uint64_t{1} << key.z))
            std::abort();
    }
    const auto& info = reader->info;
    if (info.max_zoom < info.min_zoom || info.max_zoom > 24) std::abort();
    if (!(info.bounds[0] < info.bounds[2]) || !(info.bounds[1] < info.bounds[3])) std::abort();
    (void)info.vector_layer_ids();
    return 0;
}
