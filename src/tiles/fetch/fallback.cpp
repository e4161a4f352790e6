#include "tiles/fetch/fallback.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace orvella::tiles::draw {

namespace {

constexpr std::uint32_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMinColumn = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxColumn = std::numeric_limits<std::int64_t>::max();

// Doubles in 64 bits and clamps instead of wrapping: 5 with plus 1 gives 11, while 2147483648
// gives 4294967295.
std::uint32_t child_index(std::uint32_t v, std::uint32_t plus) {
    const std::uint64_t doubled = std::min<std::uint64_t>(std::uint64_t{v} * 2, kMaxIndex);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(doubled + plus, kMaxIndex));
}

// The parity of child_x picks the west or east half, so column -3 with an odd child_x gives -6 + 1
// = -5. Overflow stops at the end of the range on the column's own side.
std::int64_t child_column(std::int64_t column, std::uint32_t child_x) {
    std::int64_t doubled = 0;
    if (__builtin_mul_overflow(column, 2, &doubled)) return column < 0 ? kMinColumn : kMaxColumn;
    std::int64_t out = 0;
    if (__builtin_add_overflow(doubled, std::int64_t{child_x % 2}, &out)) return kMaxColumn;
    return out;
}

struct Ancestor {
    SharedAnswer answer;
    MercatorBox area;
    std::uint8_t zoom = 0;
};

std::optional<Ancestor> nearest_cached_ancestor(const FallbackContext& context,
                                                const PlacedTile& tile) {
    const std::uint8_t z = tile.tile.z;
    if (z <= context.min_zoom) return std::nullopt;
    const int levels = std::min<int>(z - context.min_zoom, kMaxAncestorLevels);
    // Goes up one level at a time, so the first hit is the closest zoom. From zoom 10 with
    // min_zoom 8 it tries 9, then 8, if kMaxAncestorLevels allows two.
    for (int i = 1; i <= levels; ++i) {
        const TileAddress up{tile.tile.x >> i, tile.tile.y >> i, static_cast<std::uint8_t>(z - i)};
        SharedAnswer found = cache::peek(source_tile_address(context.templates, up));
        if (!found) continue;
        // An arithmetic shift rounds toward minus infinity, so world copies
        // west of the antimeridian keep their place.
        const std::int64_t column = tile.column >> i;
        return Ancestor{std::move(found), tile_box(column, up.y, up.z), up.z};
    }
    return std::nullopt;
}

}  // namespace

std::string source_tile_address(const std::vector<std::string>& templates,
                                const TileAddress& tile) {
    // Also keeps the modulo below from dividing by zero.
    if (templates.empty()) return {};
    // Depends on the tile alone: x 5 and y 6 with three templates give 11 % 3 = 2.
    const std::uint64_t index = (std::uint64_t{tile.x} + std::uint64_t{tile.y}) % templates.size();
    return tile_url::expand(templates[static_cast<std::size_t>(index)], tile, 256);
}

void fallback_draws(const FallbackContext& context, std::vector<TileDraw>& out,
                    const PlacedTile& tile) {
    if (context.templates.empty()) return;
    const std::optional<Ancestor> ancestor = nearest_cached_ancestor(context, tile);
    const TileAddress& at = tile.tile;

    if (context.children_allowed && at.z < context.max_zoom) {
        const std::uint8_t child_zoom = static_cast<std::uint8_t>(at.z + 1);
        // North-west, north-east, south-west, south-east.
        static constexpr std::uint32_t kOffsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (const auto& offset : kOffsets) {
            const TileAddress child{child_index(at.x, offset[0]), child_index(at.y, offset[1]),
                                    child_zoom};
            const MercatorBox child_area =
                tile_box(child_column(tile.column, child.x), child.y, child.z);
            if (SharedAnswer found = cache::peek(source_tile_address(context.templates, child))) {
                out.push_back(TileDraw{std::move(found), child_area, child_area, child.z});
            } else if (ancestor) {
                // The first box is the ancestor's whole area, the second just the quarter to fill.
                out.push_back(
                    TileDraw{ancestor->answer, ancestor->area, child_area, ancestor->zoom});
            }
        }
        // The quarters already cover the tile, so the ancestor must not be added again for all of
        // it.
        return;
    }
    if (ancestor)
        out.push_back(TileDraw{ancestor->answer, ancestor->area, tile_box(tile.column, at.y, at.z),
                               ancestor->zoom});
}

}  // namespace orvella::tiles::draw
