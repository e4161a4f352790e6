// Web Mercator map tiles of a cloud-optimised GeoTIFF: each of the 256 x 256
// pixels placed in the file through a 17 x 17 lattice of transformed points,
// the coarsest level the map allows, nearest samples, and the colouring into
// the raw RGBA picture the fetch cache takes without decoding.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numparse.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/source/archive_address.hpp"
#include "tiles/source/cog.hpp"

namespace orvella::tiles::cog {

namespace cog_tile_impl {

// Carries a map tile address through opening the file, getting its stretch and drawing the
// picture, each stage started from the callback of the one before, with the reply handed along to
// whichever stage ends the chain. Drawing plans which sample each pixel shows, reads the file
// tiles the plan lists, then colours. The plan's ascending tile list ties reading to colouring,
// since views[k] belongs to tiles[k]. A tile with nothing to show is answered with empty bytes, a
// failure with its message.
constexpr int kSide = 256;
// 17 points bound 16 cells of 16 pixels, 256 in all, so that 289 points are transformed instead of
// 65536.
constexpr int kLattice = 17;
constexpr int kStep = 16;
constexpr double kRadius = data::CrsTransform::kWebMercatorRadius;
constexpr std::size_t kPreferredTiles = 16;
constexpr std::size_t kMaxTiles = 64;

// The sources of the pixels at one level, and the distinct tiles they need.
void place(const CogFile& file, std::size_t level_no, const std::vector<geom::Coord>& positions,
           TilePlan& plan) {
    const auto& info = file.layout;
    const auto& full = info.levels.front();
    const auto& l = info.levels[level_no];
    // Sample size at this level, from the extent of the full level: 10000 samples of 10 units
    // shown as 2500 give 40. The sign of dy is kept, so with a negative dy v grows as y falls.
    const double px = full.width * info.georef.dx / std::max<double>(l.width, 1);
    const double py = full.height * info.georef.dy / std::max<double>(l.height, 1);
    const std::uint64_t tw = std::max<std::uint32_t>(l.tile_width, 1),
                        th = std::max<std::uint32_t>(l.tile_height, 1);
    const std::uint64_t across = (l.width + tw - 1) / tw;
    plan.level = level_no;
    plan.pixels.assign(positions.size(), PixelSource{});
    plan.tiles.clear();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double u = (positions[i].x - info.georef.x0) / px;
        const double v = (positions[i].y - info.georef.y0) / py;
        // Written as a negation so that a NaN position, which fails these comparisons, is left
        // without a source.
        if (!(u >= 0 && v >= 0 && u < l.width && v < l.height)) continue;
        const std::uint64_t column = static_cast<std::uint64_t>(std::floor(u));
        const std::uint64_t row = static_cast<std::uint64_t>(std::floor(v));
        // Tiles, and the samples in them, are numbered row by row. With tiles of 256 and a width
        // of 1000, across is 4; column 700, row 300 lies in tile 2 + 4 * 1 = 6 at offset 188 + 256
        // * 44 = 11452.
        const std::uint64_t tile = column / tw + across * (row / th);
        if (tile > 0xFFFFFFFFull) continue;
        plan.pixels[i] =
            PixelSource{true, static_cast<std::uint32_t>(tile), column % tw + tw * (row % th)};
        plan.tiles.push_back(static_cast<std::uint32_t>(tile));
    }
    // Each placed pixel added its tile, so duplicates are common; sorting lets unique drop them
    // and gives colour_tile's binary search its order.
    std::sort(plan.tiles.begin(), plan.tiles.end());
    plan.tiles.erase(std::unique(plan.tiles.begin(), plan.tiles.end()), plan.tiles.end());
}

// Maps the range to 0..255 and clamps outside it: 150 in {100, 300} is 0.25, which rounds from
// 63.75 to 64.
std::uint8_t channel(float v, std::pair<float, float> range) {
    float t = (v - range.first) / (range.second - range.first);
    // A range whose ends are equal in f32 (or a NaN value) gives no number:
    // the darkest shade, never a NaN turned into a byte.
    if (!(t >= 0.0f)) t = 0.0f;
    t = std::min(t, 1.0f);
    return static_cast<std::uint8_t>(std::round(t * 255.0f));
}

}  // namespace cog_tile_impl

base::Result<std::optional<TilePlan>> plan_tile(const CogFile& file, const TileAddress& tile) {
    using namespace cog_tile_impl;
    const auto& levels = file.layout.levels;
    if (levels.empty()) return std::optional<TilePlan>{};
    const MercatorBox box = tile_box(tile.x, tile.y, tile.z);
    const double min_x = box.west, max_x = box.east, max_y = box.north, min_y = box.south;
    const double s = max_x - min_x;
    const auto& b = file.mercator_bounds;
    if (max_x < b[0] || max_y < b[1] || b[2] < min_x || b[3] < min_y)
        return std::optional<TilePlan>{};
    const double p = s / kSide;

    const auto to_lonlat_deg = [](double x, double y) {
        return geom::Coord{x / kRadius * 180.0 / std::numbers::pi,
                           (2 * std::atan(std::exp(y / kRadius)) - std::numbers::pi / 2) * 180.0 /
                               std::numbers::pi};
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Turns map metres into file coordinates in place; a Web Mercator file already uses them.
    const auto into_file = [&](std::vector<geom::Coord>& points) {
        if (file.web_mercator) return;
        for (auto& c : points) c = to_lonlat_deg(c.x, c.y);
        file.transform.from_lonlat_many(points);
    };
    std::vector<geom::Coord> lattice(kLattice * kLattice);
    // Lattice points sit on pixel corners, starting at the north-west one, with y falling as j
    // grows.
    for (int j = 0; j < kLattice; ++j)
        for (int i = 0; i < kLattice; ++i)
            lattice[j * kLattice + i] = {min_x + kStep * i * p, max_y - kStep * j * p};
    into_file(lattice);
    const auto valid = [&](int i, int j) {
        const auto& c = lattice[j * kLattice + i];
        return std::isfinite(c.x) && std::isfinite(c.y);
    };

    std::vector<geom::Coord> positions(kSide * kSide, geom::Coord{nan, nan});
    std::vector<std::size_t> lone;
    std::vector<geom::Coord> lone_points;
    for (int r = 0; r < kSide; ++r) {
        // Pixel centres in lattice units: row 40 gives 40.5 / 16 = 2.53125, so cell 2 and weight
        // 0.53125. The last row, 255, gives 15.97 and stays in cell 15.
        const double ty = (r + 0.5) / kStep;
        const int j = std::min(static_cast<int>(ty), kStep - 1);
        for (int c = 0; c < kSide; ++c) {
            const double tx = (c + 0.5) / kStep;
            const int i = std::min(static_cast<int>(tx), kStep - 1);
            const std::size_t at = static_cast<std::size_t>(r) * kSide + c;
            // One non-finite corner would spoil the whole blend, so the pixels of such a cell are
            // collected and transformed at their own centres instead.
            if (valid(i, j) && valid(i + 1, j) && valid(i, j + 1) && valid(i + 1, j + 1)) {
                const double fx = tx - i, fy = ty - j;
                const auto& a = lattice[j * kLattice + i];
                const auto& bb = lattice[j * kLattice + i + 1];
                const auto& cc = lattice[(j + 1) * kLattice + i];
                const auto& d = lattice[(j + 1) * kLattice + i + 1];
                positions[at] = {
                    (a.x * (1 - fx) + bb.x * fx) * (1 - fy) + (cc.x * (1 - fx) + d.x * fx) * fy,
                    (a.y * (1 - fx) + bb.y * fx) * (1 - fy) + (cc.y * (1 - fx) + d.y * fx) * fy};
            } else {
                lone.push_back(at);
                lone_points.push_back({min_x + (c + 0.5) * p, max_y - (r + 0.5) * p});
            }
        }
    }
    if (!lone.empty()) {
        // lone_points keeps the order of lone, which puts each result back at its pixel; a point
        // that still has no finite position is skipped by place.
        into_file(lone_points);
        for (std::size_t k = 0; k < lone.size(); ++k) positions[lone[k]] = lone_points[k];
    }

    // File units per map pixel along the top edge, with a quarter of slack: an edge of 2560 units
    // allows samples up to 12.5. If an end of the edge has no position, infinity makes the search
    // below take the last level.
    double wanted = std::numeric_limits<double>::infinity();
    if (valid(0, 0) && valid(kStep, 0)) {
        const auto& a = lattice[0];
        const auto& e = lattice[kStep];
        wanted = std::hypot(e.x - a.x, e.y - a.y) / kSide * 1.25;
    }
    const double w0 = levels.front().width;
    std::size_t level = 0;
    // Searches from the last level back for samples small enough: of sizes 5, 10 and 20 with 12.5
    // wanted it takes 10. With none, level 0 stays.
    for (std::size_t li = levels.size(); li-- > 0;) {
        const double size =
            std::abs(w0 * file.layout.georef.dx / std::max<double>(levels[li].width, 1));
        if (size <= wanted) {
            level = li;
            break;
        }
    }

    TilePlan plan;
    // More than 16 tiles moves on to the next level, trading sharpness for fewer reads. The last
    // level may use up to 64, and beyond that the map tile fails. place rewrites the plan on each
    // pass.
    for (;;) {
        place(file, level, positions, plan);
        if (plan.tiles.size() <= kPreferredTiles) break;
        if (level + 1 < levels.size()) {
            ++level;
            continue;
        }
        if (plan.tiles.size() > kMaxTiles)
            return base::fail("too many GeoTIFF tiles for one map tile");
        break;
    }
    if (plan.tiles.empty()) return std::optional<TilePlan>{};
    return std::optional<TilePlan>{std::move(plan)};
}

// Pixels start transparent, and a skipped one stays so. A missing tile, view, plane or sample
// leads to a skip rather than an error.
std::vector<std::uint8_t> colour_tile(const std::vector<PixelSource>& pixels,
                                      const std::vector<std::uint32_t>& tiles,
                                      const std::vector<std::vector<BandView>>& views,
                                      const Stretch& stretch, ColourFlags flags) {
    using namespace cog_tile_impl;
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const std::size_t n = pixels.size();
    std::vector<std::uint8_t> rgba(n * 4, 0);
    const auto range = [&](std::size_t k) {
        return k < stretch.size() ? stretch[k] : std::pair<float, float>{0.0f, 255.0f};
    };
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const PixelSource& src = pixels[i];
        if (!src.has_source) continue;
        const auto it = std::lower_bound(tiles.begin(), tiles.end(), src.tile);
        if (it == tiles.end() || *it != src.tile) continue;
        const std::size_t t = static_cast<std::size_t>(it - tiles.begin());
        if (t >= views.size()) continue;
        const auto& tv = views[t];
        // NaN stands for a sample that is no-data or absent, so the checks below cover both.
        const auto value = [&](std::size_t k) {
            if (k >= tv.size() || !tv[k].tile || tv[k].plane >= tv[k].tile->planes.size())
                return nanf;
            const auto& plane = tv[k].tile->planes[tv[k].plane];
            return src.offset < plane.size() ? plane[static_cast<std::size_t>(src.offset)] : nanf;
        };
        const auto shown = [&](float v) { return flags.dequantize ? dequantize(v) : v; };
        std::uint8_t* out = &rgba[i * 4];
        if (flags.colour) {
            const float r = value(0), g = value(1), b = value(2);
            if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) continue;
            std::uint8_t a = 255;
            if (flags.alpha) {
                const float av = value(3);
                // Alpha is used as stored, neither stretched nor dequantized: NaN, zero and below
                // hide the pixel, 255 and above are opaque, and fractions are cut off.
                if (!(av > 0)) continue;
                a = static_cast<std::uint8_t>(std::min(av, 255.0f));
            }
            out[0] = channel(shown(r), range(0));
            out[1] = channel(shown(g), range(1));
            out[2] = channel(shown(b), range(2));
            out[3] = a;
        } else {
            const float v = value(0);
            if (!std::isfinite(v)) continue;
            const std::uint8_t g = channel(shown(v), range(0));
            out[0] = out[1] = out[2] = g;
            out[3] = 255;
        }
        any = true;
    }
    if (!any) return {};

    // The outline grows by one pixel, each choice made on the picture as
    // coloured, so that a copied pixel never feeds another.
    const std::vector<std::uint8_t> coloured = rgba;
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
    if (static_cast<std::size_t>(side) * side == n) {
        // Side neighbours come before diagonal ones, and the first that qualifies wins.
        static constexpr std::array<std::pair<int, int>, 8> kOrder{
            {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * side + c;
                // Only pixels without a source are filled; one inside the file but without data
                // stays transparent, so gaps in the data keep their shape.
                if (pixels[i].has_source || coloured[i * 4 + 3] != 0) continue;
                for (const auto& [dx, dy] : kOrder) {
                    const int nc = c + dx, nr = r + dy;
                    if (nc < 0 || nr < 0 || nc >= side || nr >= side) continue;
                    const std::size_t k = static_cast<std::size_t>(nr) * side + nc;
                    if (!pixels[k].has_source || coloured[k * 4 + 3] == 0) continue;
                    std::copy_n(&coloured[k * 4], 4, &rgba[i * 4]);
                    break;
                }
            }
    }
    return cache::raw_picture(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side),
                              rgba);
}

void draw_tile(const SharedFile& file, const std::string& address, const DisplayParams& params,
               const TileAddress& tile, Stretch stretch, fetch::ReplyFn reply) {
    auto plan = plan_tile(*file, tile);
    if (!plan) return reply(plan.error());
    if (!*plan) return reply(fetch::Bytes{});
    // Shared ownership keeps the plan alive until the read's callback colours with it; the read
    // gets its own copy of the tile list.
    auto shared = std::make_shared<const TilePlan>(std::move(**plan));
    const std::vector<std::uint64_t> bands = effective_bands(*file, params);
    // The band count sets the mode: one is grey, three are colour, and four add alpha, which
    // effective_bands returns only as its default for a file with alpha fourth.
    const ColourFlags flags{bands.size() >= 3, bands.size() == 4, params.dequantize};
    read_file_tiles(file, address, shared->level, shared->tiles, bands,
                    [shared, stretch = std::move(stretch), flags, reply = std::move(reply)](
                        base::Result<std::vector<std::vector<BandView>>> views) mutable {
                        if (!views) return reply(views.error());
                        reply(colour_tile(shared->pixels, shared->tiles, *views, stretch, flags));
                    });
}

void fetch_tile(std::string tile_address, fetch::ReplyFn reply) {
    const auto parsed = address::parse_archive_tile(tile_address, fetch::kCogPrefix);
    if (!parsed) return reply(tile_address + ": not a COG tile address");
    auto split = address::split_fragment(parsed->archive);
    std::string address = std::move(split.first);
    DisplayParams params = std::move(split.second);
    const TileAddress tile = parsed->tile;
    open(address,
         [address, params, tile, reply = std::move(reply)](base::Result<SharedFile> file) mutable {
             if (!file) return reply(file.error());
             // The shared pointer passes on into the callbacks, so the record stays alive through
             // the stretch and the read even if the address is forgotten meanwhile.
             SharedFile f = *file;
             stretch(f, address, params,
                     [f, address, params, tile, reply = std::move(reply)](Stretch s) mutable {
                         draw_tile(f, address, params, tile, std::move(s), std::move(reply));
                     });
         });
}

}  // namespace orvella::tiles::cog
