// Hostile part files: loaded, then read whole over their kept ranges, opened
// for tile access and every tile's first level read with its kept bytes.
// Never crash; a requested range is never empty; tiles have their size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "data/raster/cog.hpp"
#include "data/raster/geotiff.hpp"
#include "data/raster/kept_parts.hpp"

namespace data = orvella::data;
namespace gt = orvella::data::geotiff;

namespace {

// The kept bytes of [start, start + count), or nothing when they are not all
// in one kept range.
std::span<const std::uint8_t> kept_span(const gt::KeptPartsReader& r, std::uint64_t start,
                                        std::uint64_t count) {
    const auto& parts = r.kept().parts;
    auto it = parts.upper_bound(start);
    if (it == parts.begin()) return {};
    --it;
    const std::uint64_t inside = start - it->first;
    if (!it->second || inside > it->second->size() || count > it->second->size() - inside)
        return {};
    return std::span<const std::uint8_t>(it->second->data() + inside,
                                         static_cast<std::size_t>(count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    auto reader = gt::read_part_file(std::span<const std::uint8_t>(bytes, size));
    if (!reader) return 0;
    if (reader->position() != 0 || reader->miss()->get()) __builtin_trap();

    auto whole = gt::read_kept_parts(*reader, "fuzz");
    if (whole) {
        if (const gt::NeedsBytes* n = whole->needs_bytes(); n && n->end <= n->start)
            __builtin_trap();
        if (whole->read_whole()) __builtin_trap();
    }

    auto opened = data::open_geotiff(*reader);
    if (!opened || !opened->ready()) return 0;
    const data::CogInfo& info = *opened->ready();
    if (info.levels.empty() || info.levels.size() > data::kMaxLevels) __builtin_trap();
    const data::CogInfoLevel& level = info.levels.front();
    if (level.tile_offsets.size() != level.tile_byte_counts.size()) __builtin_trap();
    const std::size_t tiles = level.tile_offsets.size() < 4 ? level.tile_offsets.size() : 4;
    for (std::size_t t = 0; t < tiles; ++t) {
        auto grids = data::cog::read_tile(
            *reader, info, 0, t,
            kept_span(*reader, level.tile_offsets[t], level.tile_byte_counts[t]));
        if (!grids) continue;
        for (const std::vector<float>& g : *grids)
            if (g.size() != std::size_t{level.tile_width} * level.tile_height) __builtin_trap();
    }
    return 0;
}
