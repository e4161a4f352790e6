// Reads arbitrary bytes as a PMTiles directory, plain and through each
// decompression. Nothing may crash; a parsed directory keeps its ids in
// ascending order and never holds more than 1,048,576 entries; decompressed
// output stays within its limits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.hpp"
#include "tiles/source/pmtiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = orvella::tiles::pmtiles;
    if (size == 0) return 0;
    // The first byte picks the compression, the rest is the data.
    const auto compression = static_cast<p::Compression>(data[0] % 4);
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    auto plain = p::decompress(compression, bytes);
    if (plain) {
        const std::uint64_t limit =
            compression == p::Compression::Gzip ? (32ull << 20) : (64ull << 20);
        fuzz::check(plain->size() <= limit || compression == p::Compression::None);
    }
    for (auto input : {bytes, plain ? std::span<const std::uint8_t>(*plain) : bytes}) {
        auto dir = p::parse_directory(input);
        if (!dir) continue;
        fuzz::check(dir->size() <= 0x100000 && dir->size() * 4 <= input.size());
        for (std::size_t i = 1; i < dir->size(); ++i)
            fuzz::check((*dir)[i - 1].tile_id <= (*dir)[i].tile_id);
    }
    return 0;
}
