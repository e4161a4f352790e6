/*
 * Turns a map style into tile pictures that views can share, or paints the style's layers directly
 * when tiles do not suit the view. A view first resolves its style, then derives a tile level and
 * picture size from its zoom; pictures found in a process-wide cache are reused, and missing ones
 * are painted or replaced by pictures of the same style from nearby zooms. A per-thread budget can
 * limit that painting and is told how well the view was covered. The cache is used under its
 * mutex, which is released while pictures are painted.
 */
#include "render/tiles/style/basemap.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/cores.hpp"
#include "render/tiles/style/style_paint.hpp"
#include "render/tiles/style/tile_pictures.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/vector/draw_routines.hpp"

namespace orvella::render {

namespace basemap_detail {

constexpr std::size_t kMostViewTiles = 400;
constexpr std::uint64_t kPictureBytesKept = 402653184;  // 384 MiB
constexpr std::int32_t kSubstituteReach = 512;          // two zoom levels, in 1/256 steps
constexpr std::uint32_t kLargestFrameForLayer = 536870912;
constexpr std::size_t kMostChunk = 16;

// Null means no limits: each missing visible tile is then painted at once. The pointer does not
// own the budget.
thread_local TileDrawBudget* current_budget = nullptr;

// Identifies a picture by all that shapes it. x is the tile's own column within the world, so
// copies of the world side by side share one picture.
struct PictureKey {
    const void* style = nullptr;
    std::uint32_t x = 0, y = 0;
    std::uint8_t z = 0;
    std::int32_t zoom = 0;  // round(256 × view zoom)
    float ratio = 1;
    bool operator==(const PictureKey&) const = default;
};

struct PictureKeyHash {
    std::size_t operator()(const PictureKey& k) const noexcept {
        std::size_t h = std::hash<const void*>{}(k.style);
        const auto mix = [&h](std::uint64_t v) {
            h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        };
        mix(k.x);
        mix(k.y);
        mix(k.z);
        // A view zoom below 0 gives a negative step; the cast wraps it to an unsigned value of its
        // own.
        mix(static_cast<std::uint32_t>(k.zoom));
        mix(std::hash<float>{}(k.ratio));
        return h;
    }
};

// A complete picture stays usable across generations; an incomplete one is painted again when it
// is visible and the tile cache's generation differs from the one noted here.
struct PictureEntry {
    bool incomplete = false;
    std::uint64_t generation = 0;
    // The style's address is part of the key; the weak reference tells a
    // live style from a freed one whose address was given to a new style.
    std::weak_ptr<const tiles::TileSource> style;
    // Shared with the views that use it, so evicting the entry does not take the picture away from
    // them.
    tiles::SharedAnswer picture;
    std::uint64_t bytes = 0;
    // The number of the last use of the cache that needed this entry; eviction goes from the
    // lowest up.
    std::uint64_t stamp = 0;
};

// bytes is kept equal to the sum of the entries' bytes, so whoever adds, replaces or erases an
// entry must adjust it under the same lock. uses grows by one with each view and is not reset by
// clearing, so that stamps keep their order.
struct TilePictureCache {
    std::mutex lock;
    std::unordered_map<PictureKey, PictureEntry, PictureKeyHash> entries;
    std::uint64_t bytes = 0;
    std::uint64_t uses = 0;
};

// Lives for the whole process: drawing threads may still be using it while
// the process ends.
TilePictureCache& picture_cache() {
    static auto* cache = new TilePictureCache;
    return *cache;
}

// The mutex is not recursive: a thread holding this lock must not call the clear, byte count or
// size functions below, which take it themselves.
std::unique_lock<std::mutex> lock_tile_picture_cache() {
    return std::unique_lock<std::mutex>(picture_cache().lock);
}

struct TileSpot {
    std::uint32_t x = 0, y = 0;
    std::uint8_t z = 0;
    bool operator<(const TileSpot& o) const { return std::tie(z, x, y) < std::tie(o.z, o.x, o.y); }
};

// The picture chosen to stand in at one tile address.
struct Substitute {
    PictureKey key;
    tiles::SharedAnswer picture;
};
using Substitutes = std::map<TileSpot, Substitute>;

// For every tile address, one picture of this style painted at a quantised
// zoom within two levels of `zoom`: the nearest, and of equals the one of
// the larger pixel ratio. The cache must be locked.
Substitutes collect_substitute_pictures(const TilePictureCache& cache,
                                        const tiles::SharedSource& style, std::int32_t zoom) {
    Substitutes out;
    for (const auto& [key, entry] : cache.entries) {
        if (key.style != style.get()) continue;
        // Widened to 64 bits before subtracting, so that two distant 32-bit zooms cannot overflow.
        const std::int64_t distance = std::abs(std::int64_t{key.zoom} - zoom);
        if (distance > kSubstituteReach) continue;
        if (entry.style.lock().get() != style.get()) continue;
        const TileSpot spot{key.x, key.y, key.z};
        auto [at, fresh] = out.try_emplace(spot, Substitute{key, entry.picture});
        if (fresh) continue;
        const std::int64_t held = std::abs(std::int64_t{at->second.key.zoom} - zoom);
        // For a view at step 2688 (zoom 10.5), a picture from step 2560 is 128 away and replaces
        // one from step 2944, which is 256 away.
        if (distance < held || (distance == held && key.ratio > at->second.key.ratio))
            at->second = Substitute{key, entry.picture};
    }
    return out;
}

bool valid_box(const tiles::MercatorBox& b) {
    return b.west <= b.east && b.south <= b.north;
}

// The upper bound is exclusive, so two layers that meet at zoom 12 are not both shown there.
bool shown_at(const tiles::StyleLayer& layer, float zoom) {
    return layer.visible && layer.min_zoom <= zoom && zoom < layer.max_zoom;
}

// Counts a vector source only if a feature layer shown at this zoom draws from it; this decides
// whether tile pictures are used at all.
bool has_vector_tiles(const tiles::MapStyle& style, float zoom) {
    for (const tiles::StyleLayer& layer : style.layers) {
        if (!shown_at(layer, zoom) || !is_feature_layer(layer.kind)) continue;
        const tiles::StyleSource* source =
            layer.source ? style_source(style, *layer.source) : nullptr;
        if (source && source->kind == tiles::StyleSourceKind::Vector) return true;
    }
    return false;
}

// The pixels a picture is painted beyond its tile on every side, so that
// wide lines and circles of neighbouring tiles reach into it.
float picture_padding(const tiles::MapStyle& style, float zoom) {
    const tiles::EvalContext context = tiles::EvalContext::zoom_only(zoom);
    float padding = 0;
    for (const tiles::StyleLayer& layer : style.layers) {
        if (!shown_at(layer, zoom)) continue;
        // A layer without a reach adds nothing; the widest one sets the margin for the whole
        // picture.
        if (const auto reach = stroke_reach(layer, context)) padding = std::max(padding, *reach);
    }
    return padding;
}

// Uses the placed column, not tile.x, so each copy of the world gets its own box.
tiles::MercatorBox square_of(const tiles::PlacedTile& tile) {
    return tiles::tile_box(tile.column, tile.tile.y, tile.tile.z);
}

// The first box is where the picture lies, the second the part of it to show; here they are the
// same.
tiles::SourceTile whole_tile(tiles::SharedAnswer picture, const tiles::PlacedTile& tile) {
    const tiles::MercatorBox square = square_of(tile);
    return tiles::SourceTile{std::move(picture), square, square, tile.tile.z};
}

// The mark can only go up, so a well covered tile cannot hide an uncovered one noted earlier.
void raise(TileDrawBudget::Coverage& mark, TileDrawBudget::Coverage to) {
    if (static_cast<int>(to) > static_cast<int>(mark)) mark = to;
}

// What stands in for one missing tile: pictures with the keys of their
// entries (to stamp them when used).
struct StandIn {
    std::vector<tiles::SourceTile> tiles;
    std::vector<PictureKey> keys;
    bool found() const { return !tiles.empty(); }
};

// Tries the same address at another zoom first, then the nearest ancestor, then the four children.
// The result is empty when none of these serves, and the tile then has to be painted.
StandIn stand_in_for(const Substitutes& substitutes, const tiles::PlacedTile& missing,
                     const tiles::MercatorBox& view) {
    StandIn out;
    const tiles::MercatorBox square = square_of(missing);
    const std::uint8_t z = missing.tile.z;
    if (auto at = substitutes.find(TileSpot{missing.tile.x, missing.tile.y, z});
        at != substitutes.end()) {
        out.tiles.push_back(tiles::SourceTile{at->second.picture, square, square, z});
        out.keys.push_back(at->second.key);
        return out;
    }
    // Stops at three levels up, where a picture is already stretched eightfold, and at level 0,
    // which has no parent.
    for (std::uint8_t up = 1; up <= 3 && up <= z; ++up) {
        const TileSpot spot{missing.tile.x >> up, missing.tile.y >> up,
                            static_cast<std::uint8_t>(z - up)};
        const auto at = substitutes.find(spot);
        if (at == substitutes.end()) continue;
        // Arithmetic shift: floor division keeps world copies west of 0.
        const std::int64_t column = missing.column >> up;
        // In column -1 at level 2 the tile has x = 3; one level up that is column -1 and x = 1, so
        // the ancestor lands in the same copy of the world.
        const tiles::MercatorBox ancestor = tiles::tile_box(column, spot.y, spot.z);
        // The ancestor keeps its full box but is shown only within the missing tile's square, so
        // it does not cover neighbours that have pictures of their own.
        out.tiles.push_back(tiles::SourceTile{at->second.picture, ancestor, square, spot.z});
        out.keys.push_back(at->second.key);
        return out;
    }
    // Capped at 255 so that the level cannot wrap round to 0 in eight bits.
    const auto child_z = static_cast<std::uint8_t>(std::min(255, z + 1));
    for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
            const std::int64_t column = missing.column * 2 + dx;
            const std::uint32_t y = missing.tile.y * 2 + dy;
            const tiles::MercatorBox child = tiles::tile_box(column, y, child_z);
            const auto at = substitutes.find(TileSpot{missing.tile.x * 2 + dx, y, child_z});
            if (at == substitutes.end()) {
                // One child missing inside the view would leave a hole, so the whole set is
                // dropped; a child outside the view may be absent.
                if (child.overlaps(view)) return StandIn{};
                continue;
            }
            out.tiles.push_back(tiles::SourceTile{at->second.picture, child, child, child_z});
            out.keys.push_back(at->second.key);
        }
    }
    return out;
}

// A tile layer's style, or why there is none: still loading, or the
// resolver's message.
struct ResolvedStyle {
    // Null while the style is pending or after an error, so callers can test this field alone
    // before they use the style.
    tiles::SharedSource source;
    bool pending = false;
    std::optional<std::string> error;
};

ResolvedStyle resolve_style(const tiles::TileSourceSpec& address) {
    tiles::Resolution resolved = tiles::resolve_tile_source(address);
    if (std::holds_alternative<tiles::SourcePending>(resolved))
        return ResolvedStyle{nullptr, true, std::nullopt};
    if (auto* message = std::get_if<std::string>(&resolved))
        return ResolvedStyle{nullptr, false, std::move(*message)};
    return ResolvedStyle{std::get<tiles::SharedSource>(std::move(resolved)), false, std::nullopt};
}

}  // namespace basemap_detail

using namespace basemap_detail;

TileDrawBudget* tile_draw_budget() {
    return current_budget;
}

// Remembers the budget in force so that scopes can nest. The budget must outlive the scope, and
// the scope must end on the thread that opened it, because the pointer is per thread.
ScopedTileDrawBudget::ScopedTileDrawBudget(TileDrawBudget* budget) : previous_(current_budget) {
    current_budget = budget;
}

ScopedTileDrawBudget::~ScopedTileDrawBudget() {
    current_budget = previous_;
}

// Views still holding pictures keep them through their shared pointers; only later lookups miss.
void clear_tile_picture_cache() {
    TilePictureCache& cache = picture_cache();
    const auto guard = lock_tile_picture_cache();
    cache.entries.clear();
    cache.bytes = 0;
}

std::uint64_t tile_picture_cache_bytes() {
    TilePictureCache& cache = picture_cache();
    const auto guard = lock_tile_picture_cache();
    return cache.bytes;
}

std::size_t tile_picture_cache_size() {
    TilePictureCache& cache = picture_cache();
    const auto guard = lock_tile_picture_cache();
    return cache.entries.size();
}

std::optional<std::vector<tiles::SourceTile>> styled_tiles_for_view(
    const tiles::SharedSource& source, double resolution, float pixel_ratio,
    const tiles::MercatorBox& extent, const std::optional<tiles::MercatorBox>& wider,
    bool& incomplete) {
    if (!source) return std::nullopt;
    if (!(std::isfinite(pixel_ratio) && pixel_ratio > 0.0f)) return std::nullopt;
    if (!(std::isfinite(resolution) && resolution > 0.0)) return std::nullopt;
    if (valid_box(extent) && extent.east - extent.west > tiles::kWorldHalf) return std::nullopt;
    // Read before any painting: if the generation moves on meanwhile, an incomplete picture made
    // here carries the old number and is painted again later.
    const std::uint64_t generation = tiles::cache::generation();
    const tiles::MapStyle& style = source->style;

    const float zoom = tiles::style_view_zoom(resolution, pixel_ratio);
    if (!has_vector_tiles(style, zoom)) return std::nullopt;

    // Pictures are painted for the view zoom in steps of 1/256, one to four
    // levels deeper than the view (deeper for denser screens), so that a
    // picture is drawn at about its own size.
    const auto quantised = static_cast<std::int32_t>(std::round(256.0 * static_cast<double>(zoom)));
    const double q = quantised / 256.0;
    const double whole = std::floor(q);
    const double extra =
        std::clamp(std::round(std::log2(static_cast<double>(pixel_ratio))), 0.0, 3.0) + 1.0;
    // Zoom 10.5 at ratio 1 gives whole 10 and extra 1, so level 11; at ratio 2 extra is 2, so
    // level 12.
    const auto tile_zoom = static_cast<std::uint8_t>(std::clamp(whole + extra, 0.0, 255.0));
    const double side_exact =
        std::exp2(q - whole - extra) * 512.0 * static_cast<double>(pixel_ratio);
    // In both of those cases the side is 362 pixels: 2^-0.5 × 512 at ratio 1 and 2^-1.5 × 1024 at
    // ratio 2.
    const auto side = static_cast<std::uint32_t>(std::clamp(std::round(side_exact), 16.0, 2048.0));
    const double tile_side = tile_side_at(tile_zoom);
    // Taken from the rounded side, so that the picture's pixels span the tile exactly.
    const double metres_per_pixel = tile_side / side;

    // The added one allows for a view that does not start on a tile border: 3.2 tiles across can
    // touch 5 columns.
    const double across = std::ceil((extent.east - extent.west) / tile_side) + 1.0;
    const double down = std::ceil((extent.north - extent.south) / tile_side) + 1.0;
    // Negated so that a NaN count is refused as well, before the cover is built.
    if (!(across * down <= static_cast<double>(kMostViewTiles))) return std::nullopt;

    std::vector<tiles::PlacedTile> cover;
    if (wider) {
        cover = tiles::tile_url::tiles_covering(*wider, tile_zoom);
        // Too many tiles around the view: the empty list makes the next step fall back to the
        // extent alone.
        if (cover.size() >= kMostViewTiles) cover.clear();
    }
    if (cover.empty()) cover = tiles::tile_url::tiles_covering(extent, tile_zoom);

    TilePictureCache& cache = picture_cache();
    // Two cover tiles one world apart get the same key, though their positions in the cover
    // differ.
    const auto key_of = [&](const tiles::PlacedTile& t) {
        return PictureKey{source.get(), t.tile.x, t.tile.y, t.tile.z, quantised, pixel_ratio};
    };

    // The reused and painted tiles by cover position.
    std::vector<std::optional<tiles::SourceTile>> placed(cover.size());
    std::vector<std::size_t> missing;
    std::uint64_t stamp = 0;
    {
        const auto guard = lock_tile_picture_cache();
        // Marks what this view uses; eviction below spares entries that carry this number.
        stamp = ++cache.uses;
        for (std::size_t i = 0; i < cover.size(); ++i) {
            const bool visible = square_of(cover[i]).overlaps(extent);
            const auto at = cache.entries.find(key_of(cover[i]));
            if (at != cache.entries.end()) {
                PictureEntry& entry = at->second;
                const bool same_style = entry.style.lock().get() == source.get();
                // Outside the extent an outdated incomplete picture is good enough, so it is
                // reused rather than painted again.
                const bool stale = visible && entry.incomplete && entry.generation != generation;
                if (same_style && !stale) {
                    entry.stamp = stamp;
                    if (visible && entry.incomplete) incomplete = true;
                    placed[i] = whole_tile(entry.picture, cover[i]);
                    continue;
                }
            }
            // Tiles of the wider area outside the extent are taken from the cache if present but
            // not painted for this view.
            if (visible) missing.push_back(i);
        }
    }

    // The tiles nearest the middle of the view are painted first.
    tiles::sort_tiles_nearest_first(missing, cover, (extent.west + extent.east) / 2.0,
                                    (extent.south + extent.north) / 2.0);
    TileDrawBudget* budget = tile_draw_budget();
    std::vector<StandIn> stand_ins(cover.size());
    std::vector<std::size_t> to_paint;
    if (!budget) {
        to_paint = missing;
    } else {
        {
            const auto guard = lock_tile_picture_cache();
            // The substitutes share ownership of their pictures, so they stay valid once the lock
            // is released. An outdated incomplete picture has distance 0 and can stand in for its
            // own tile.
            const Substitutes substitutes = collect_substitute_pictures(cache, source, quantised);
            for (std::size_t i : missing)
                stand_ins[i] = stand_in_for(substitutes, cover[i], extent);
        }
        // Without paint_all, painting is kept for tiles that would otherwise stay blank.
        for (std::size_t i : missing)
            if (budget->paint_all || !stand_ins[i].found()) to_paint.push_back(i);
    }

    // Painting, without the lock.
    std::vector<std::optional<TilePicture>> pictures(cover.size());
    std::vector<bool> painted(cover.size(), false);
    if (!to_paint.empty()) {
        const float padding = picture_padding(style, zoom);
        // Paints a run of to_paint. Results come back in chunk order, so entry k belongs to cover
        // position to_paint[from + k]; each run writes its own positions.
        const auto paint = [&](std::size_t from, std::size_t count) {
            std::vector<tiles::PlacedTile> chunk;
            chunk.reserve(count);
            for (std::size_t k = from; k < from + count; ++k) chunk.push_back(cover[to_paint[k]]);
            auto made =
                draw_styled_tiles(style, chunk, side, metres_per_pixel, pixel_ratio, padding);
            for (std::size_t k = 0; k < count && k < made.size(); ++k) {
                // A tile that yielded no picture counts as unpainted: it
                // keeps its coverage mark and its stand-ins.
                painted[to_paint[from + k]] = made[k].has_value();
                pictures[to_paint[from + k]] = std::move(made[k]);
            }
        };
        if (!budget || !budget->deadline) {
            paint(0, to_paint.size());
        } else {
            const std::size_t workers = std::max<std::size_t>(base::usable_cores(), 1);
            for (std::size_t done = 0; done < to_paint.size();) {
                // The first chunk is painted even when the deadline has passed, so each call with
                // tiles to paint gets some work done.
                if (done > 0 && std::chrono::steady_clock::now() >= *budget->deadline) break;
                // Small chunks let the deadline be checked often: with 12 cores, 40 tiles go as
                // 12, 12, 12 and 4.
                const std::size_t count = std::min({workers, to_paint.size() - done, kMostChunk});
                paint(done, count);
                done += count;
            }
        }
    }

    std::vector<tiles::SourceTile> substitutes_out;
    {
        const auto guard = lock_tile_picture_cache();
        for (std::size_t i = 0; i < cover.size(); ++i) {
            if (!pictures[i]) continue;
            TilePicture& made = *pictures[i];
            // The 64-bit factor comes first so that the whole product is computed in 64 bits.
            const std::uint64_t bytes = std::uint64_t{4} * made.picture.width * made.picture.height;
            auto answer = std::make_shared<tiles::CachedAnswer>();
            answer->value = std::move(made.picture);
            answer->size = bytes;
            tiles::SharedAnswer shared = std::move(answer);
            PictureEntry entry{made.incomplete, generation, source, shared, bytes, stamp};
            auto [at, fresh] = cache.entries.try_emplace(key_of(cover[i]), entry);
            // The key may already be there: an outdated entry, one stored by another thread during
            // painting, or the same tile in another copy of the world. The old size is taken off
            // before the new one is added.
            if (!fresh) {
                cache.bytes -= std::min(cache.bytes, at->second.bytes);
                at->second = std::move(entry);
            }
            cache.bytes += bytes;
            if (made.incomplete) incomplete = true;
            placed[i] = whole_tile(std::move(shared), cover[i]);
        }
        for (std::size_t i : missing) {
            if (painted[i]) continue;
            StandIn& stand_in = stand_ins[i];
            if (budget) {
                const bool covered = stand_in.found() && !budget->paint_all;
                raise(budget->coverage, covered ? TileDrawBudget::Coverage::AllCovered
                                                : TileDrawBudget::Coverage::SomeUncovered);
            }
            // Stamped before the eviction below, which would otherwise be free to drop them. The
            // entry is looked up again because it may have gone while the lock was released.
            for (const PictureKey& key : stand_in.keys)
                if (auto at = cache.entries.find(key); at != cache.entries.end())
                    at->second.stamp = stamp;
            for (tiles::SourceTile& t : stand_in.tiles) substitutes_out.push_back(std::move(t));
        }

        if (cache.bytes > kPictureBytesKept) {
            std::vector<std::pair<std::uint64_t, PictureKey>> older;
            // Entries used by this view are left out, so the cache can stay above its limit when
            // one view alone needs more.
            for (const auto& [key, entry] : cache.entries)
                if (entry.stamp != stamp) older.emplace_back(entry.stamp, key);
            std::stable_sort(older.begin(), older.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // Oldest first, and only until the total fits. The lock has been held since the keys
            // were gathered, so each lookup finds its entry.
            for (const auto& [_, key] : older) {
                if (cache.bytes <= kPictureBytesKept) break;
                const auto at = cache.entries.find(key);
                cache.bytes -= std::min(cache.bytes, at->second.bytes);
                cache.entries.erase(at);
            }
        }
    }

    std::vector<tiles::SourceTile> out;
    out.reserve(cover.size() + substitutes_out.size());
    for (auto& t : placed)
        if (t) out.push_back(std::move(*t));
    for (auto& t : substitutes_out) out.push_back(std::move(t));
    return out;
}

// Draws the style into the frame at the given opacity and reports symbols, errors and whether
// anything is still to come. Without a style it leaves the frame untouched and returns the pending
// flag or the message.
BasemapOutcome draw_style_basemap(Pixmap& frame, const tiles::TileSourceSpec& address,
                                  const tiles::PaintView& view, float opacity, bool labels) {
    BasemapOutcome out;
    const ResolvedStyle resolved = resolve_style(address);
    out.incomplete = resolved.pending;
    out.error = resolved.error;
    const tiles::SharedSource& source = resolved.source;
    if (!source) return out;
    if (!(std::isfinite(view.resolution) && view.resolution > 0.0) || !(opacity > 0.0f)) return out;

    const std::uint32_t width = frame.width(), height = frame.height();
    // The view's origin is its north-west corner: 800 pixels at 10 metres each reach 8000 m east
    // of it, and rows run south.
    const tiles::MercatorBox extent{view.origin_x, view.origin_y - height * view.resolution,
                                    view.origin_x + width * view.resolution, view.origin_y};
    const auto tiles = styled_tiles_for_view(source, view.resolution, view.pixel_ratio, extent,
                                             std::nullopt, out.incomplete);
    if (!tiles) {
        const PaintMode mode = labels ? PaintMode::All : PaintMode::AllButSymbols;
        std::optional<Pixmap> layer;
        // A separate layer lets the opacity apply once to the finished map; blending each style
        // layer by itself would let lower ones show through upper ones.
        if (opacity < 0.999f && width < kLargestFrameForLayer)
            layer = Pixmap::create(width, height);
        if (layer) {
            paint_style_layers(&*layer, width, height, extent, source->style, view, mode,
                               out.symbols);
            frame.draw_pixmap(*layer, Affine{}, std::clamp(opacity, 0.0f, 1.0f), false);
        } else {
            paint_style_layers(&frame, width, height, extent, source->style, view, mode,
                               out.symbols);
        }
    } else {
        for (const tiles::SourceTile& tile : *tiles)
            composite_tile_picture(frame, tile, view, opacity);
        // The null pixmap means nothing is drawn here; the labels of the whole view are gathered
        // in out.symbols.
        if (labels)
            paint_style_layers(nullptr, width, height, extent, source->style, view,
                               PaintMode::SymbolsOnly, out.symbols);
    }
    out.incomplete = out.incomplete || out.symbols.pending;
    return out;
}

// No value tells the caller that this style gives no tiles for the view, or that it is still
// loading and tile pictures were not asked for. An empty result stands for an error, a pending
// style or nothing visible.
std::optional<StyleLayerTiles> style_tiles_for_layer(const tiles::TileSourceSpec& address,
                                                     float opacity, const tiles::PaintView& view,
                                                     const tiles::MercatorBox& extent,
                                                     const std::optional<tiles::MercatorBox>& wider,
                                                     const std::optional<SymbolsRequest>& symbols,
                                                     bool tile_pictures) {
    StyleLayerTiles out;
    const ResolvedStyle resolved = resolve_style(address);
    if (resolved.pending && !tile_pictures) return std::nullopt;
    out.pending = resolved.pending;
    out.error = resolved.error;
    const tiles::SharedSource& source = resolved.source;
    if (!source) return out;
    if (!(std::isfinite(view.resolution) && view.resolution > 0.0) || !(opacity > 0.0f)) return out;

    if (tile_pictures) {
        // out.pending goes in as the incomplete flag, so pictures that lack data mark the layer as
        // pending.
        if (auto pictures = styled_tiles_for_view(source, view.resolution, view.pixel_ratio, extent,
                                                  wider, out.pending)) {
            const float at = std::min(opacity, 1.0f);
            out.tiles.reserve(pictures->size());
            for (tiles::SourceTile& t : *pictures)
                out.tiles.push_back(tiles::BlendTile{std::move(t), at});
            if (symbols) {
                // Symbols are gathered for the box of the requested symbol size, which need not
                // match the extent the tiles cover.
                const tiles::MercatorBox seen{
                    view.origin_x, view.origin_y - symbols->height * view.resolution,
                    view.origin_x + symbols->width * view.resolution, view.origin_y};
                paint_style_layers(nullptr, symbols->width, symbols->height, seen, source->style,
                                   view, PaintMode::SymbolsOnly, out.symbols);
                out.pending = out.pending || out.symbols.pending;
            }
            return out;
        }
    }
    // A style of raster layers only: their sources' pictures, each at its
    // layer's opacity.
    auto rasters =
        tiles::style_raster_tiles(source->style, opacity, view, extent, wider, out.pending);
    if (!rasters) return std::nullopt;
    out.tiles = std::move(*rasters);
    return out;
}

// Safe to call repeatedly and from several threads: call_once registers each reload callback a
// single time. The first callback takes the picture cache's lock, so a reload must not be started
// while holding it.
void install_style_drawing() {
    static std::once_flag once;
    std::call_once(once, [] {
        tiles::cache::on_reload(clear_tile_picture_cache);
        tiles::cache::on_reload(clear_feature_box_cache);
    });
}

}  // namespace orvella::render
