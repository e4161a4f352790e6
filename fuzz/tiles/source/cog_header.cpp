// Runs the header steps of a COG open over arbitrary bytes, in process: the
// input is the file, its first 64 KiB the first read, and further ranges are
// answered from it (whole, or 16 bytes at a time when the first input byte is
// odd, which scatters the header). The steps must answer exactly once, ask at
// most 12 further ranges of 1 byte to 16 MiB each, and a file they build must
// be sound enough to place map tiles and decode its first chunk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "data/raster/cog.hpp"
#include "tiles/source/cog.hpp"

namespace {

using namespace orvella;

std::vector<std::uint8_t> slice(std::span<const std::uint8_t> file, std::uint64_t offset,
                                std::uint64_t length) {
    if (offset >= file.size()) return {};
    const std::uint64_t n = std::min<std::uint64_t>(length, file.size() - offset);
    return {file.begin() + static_cast<std::ptrdiff_t>(offset),
            file.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const bool scattered = size > 0 && (data[0] & 1);
    int reads = 0, answers = 0;
    tiles::cog::SharedFile built;
    tiles::cog::read_header(
        "https://fuzz.test/a.tif", slice(file, 0, tiles::cog::kFirstRead),
        [&](std::uint64_t offset, std::uint64_t length, tiles::cog::BytesCallback cb) {
            ++reads;
            fuzz::check(length >= 1 && length <= tiles::cog::kMaxRead);
            cb(slice(file, offset, scattered ? std::min<std::uint64_t>(length, 16) : length));
        },
        [&](base::Result<tiles::cog::SharedFile> r) {
            ++answers;
            if (r) {
                built = *r;
            } else {
                fuzz::check(!r.error().empty());
            }
        });
    fuzz::check(answers == 1);
    fuzz::check(reads <= 12);
    if (!built) return 0;
    const auto& f = *built;
    fuzz::check(!f.layout.levels.empty());
    fuzz::check(f.lonlat_bounds[0] <= f.lonlat_bounds[2] &&
                f.lonlat_bounds[1] <= f.lonlat_bounds[3]);
    fuzz::check(f.max_zoom <= 24);
    for (const auto& tile : {tiles::TileAddress{0, 0, 0}, tiles::TileAddress{1, 1, 2}}) {
        auto plan = tiles::cog::plan_tile(f, tile);
        if (plan && *plan) {
            fuzz::check((*plan)->pixels.size() == 65536);
            fuzz::check((*plan)->tiles.size() <= 64);
        }
    }
    const auto& level = f.layout.levels.front();
    if (!level.tile_offsets.empty() && !level.tile_byte_counts.empty()) {
        const auto bytes = slice(file, level.tile_offsets[0],
                                 std::min<std::uint64_t>(level.tile_byte_counts[0], 1 << 20));
        auto planes = data::cog::read_tile(f.header, f.layout, 0, 0, bytes);
        if (planes) {
            for (const auto& p : *planes)
                fuzz::check(p.size() ==
                            static_cast<std::size_t>(level.tile_width) * level.tile_height);
        }
    }
    return 0;
}
