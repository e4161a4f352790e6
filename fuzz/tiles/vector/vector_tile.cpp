// Decodes arbitrary bytes as a (possibly compressed) vector tile. Nothing may
// crash; a decoded tile must hold at most 4096 layers, every feature a known
// type and at least one part, parts of the shape their type asks for, and
// properties within the tile's budget; a failure must say why.
#include "tiles/vector/vector_tile.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "check.hpp"

using fuzz::check;
using namespace orvella::tiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto got = unpack_vector_tile(std::span<const std::uint8_t>(data, size));
    if (!got) {
        check(!got.error().empty());
        return 0;
    }
    check(got->size() <= 4096);
    std::uint64_t spent = 0;
    for (const auto& layer : *got) {
        check(layer.extent >= 1);
        check(layer.features.size() <= 1048576);
        for (const auto& f : layer.features) {
            check(f.geometry_type != TileGeometryType::Unknown);
            check(f.part_count() >= 1 && f.part_ends.back() == f.points.size());
            for (std::size_t p = 0; p < f.part_count(); ++p) {
                const auto part = f.part(p);
                switch (f.geometry_type) {
                    case TileGeometryType::Point:
                        check(part.size() == 1);
                        break;
                    case TileGeometryType::LineString:
                        check(part.size() >= 2);
                        break;
                    default:
                        check(part.size() >= 4 && part.front() == part.back());
                        break;
                }
            }
            for (const auto& prop : f.properties) {
                const auto* text = std::get_if<std::string>(&prop.value);
                spent += prop.key.size() + (text ? text->size() : 8) + 16;
            }
        }
    }
    check(spent <= kTilePropertyBudget);
    check(vector_tile::memory_size(*got) >= sizeof(VectorTile));
    return 0;
}
