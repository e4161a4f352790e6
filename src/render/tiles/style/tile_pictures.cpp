// Styled tile pictures: one web tile painted into a square picture of its
// own, many painted on scoped workers that take tiles one at a time, and a
// tile picture blended onto a frame (resampled by the rasteriser when its
// scale is off, copied pixel for pixel when it is not).
#include "render/tiles/style/tile_pictures.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/cores.hpp"
#include "render/draw/batch.hpp"
#include "render/tiles/style/style_paint.hpp"

namespace orvella::render {

namespace {

constexpr unsigned kMaxWorkers = 16;

// The rasteriser's words (A<<24 | R<<16 | G<<8 | B) as RGBA bytes.
std::vector<std::uint8_t> rgba_bytes(const Pixmap& pm) {
    const std::size_t count = std::size_t{pm.width()} * pm.height();
    std::vector<std::uint8_t> out(count * 4);
    const std::uint32_t* words = pm.words();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = words[i];
        out[i * 4] = static_cast<std::uint8_t>(w >> 16);
        out[i * 4 + 1] = static_cast<std::uint8_t>(w >> 8);
        out[i * 4 + 2] = static_cast<std::uint8_t>(w);
        out[i * 4 + 3] = static_cast<std::uint8_t>(w >> 24);
    }
    return out;
}

// Whole frame pixels [c0, c1) × [r0, r1), each from its nearest source pixel,
// in integer arithmetic.
void blend_exact(Pixmap& frame, const tiles::PictureAnswer& picture, double scale, double ox,
                 double oy, std::int64_t c0, std::int64_t r0, std::int64_t c1, std::int64_t r1,
                 float opacity) {
    if (auto* batch = DrawBatch::recording(frame)) batch->flush();
    const auto last_x = static_cast<std::int64_t>(picture.width) - 1;
    const auto last_y = static_cast<std::int64_t>(picture.height) - 1;
    const auto source_index = [](double v, std::int64_t last) {
        const double f = std::floor(v);
        if (std::isnan(f)) return std::int64_t{0};
        return static_cast<std::int64_t>(std::clamp(f, 0.0, static_cast<double>(last)));
    };
    std::vector<std::int64_t> columns;
    columns.reserve(static_cast<std::size_t>(c1 - c0));
    for (std::int64_t c = c0; c < c1; ++c) {
        columns.push_back(source_index((static_cast<double>(c) + 0.5 - ox) / scale, last_x));
    }
    const float kept = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    const auto o = static_cast<std::uint32_t>(std::lround(kept * 255.0f));
    const std::uint8_t* src = picture.pixels.data();
    std::uint32_t* words = frame.words();
    const std::size_t stride = frame.width();
    for (std::int64_t r = r0; r < r1; ++r) {
        const std::int64_t sr = source_index((static_cast<double>(r) + 0.5 - oy) / scale, last_y);
        const std::uint8_t* row = src + static_cast<std::size_t>(sr) * picture.width * 4;
        std::uint32_t* out = words + static_cast<std::size_t>(r) * stride;
        for (std::int64_t c = c0; c < c1; ++c) {
            const std::uint8_t* px =
                row + static_cast<std::size_t>(columns[static_cast<std::size_t>(c - c0)]) * 4;
            const std::uint32_t a = px[3] * o / 255;
            if (a == 0) continue;
            const std::uint32_t red = px[0] * o / 255, green = px[1] * o / 255,
                                blue = px[2] * o / 255;
            std::uint32_t& word = out[c];
            if (a == 255) {
                word = (255u << 24) | (red << 16) | (green << 8) | blue;
                continue;
            }
            const std::uint32_t keep = 255 - a;
            const auto mix = [&](std::uint32_t s, int shift) {
                const std::uint32_t d = (word >> shift) & 0xff;
                return std::min<std::uint32_t>(255, s + d * keep / 255) << shift;
            };
            word = mix(a, 24) | mix(red, 16) | mix(green, 8) | mix(blue, 0);
        }
    }
}

}  // namespace

std::optional<TilePicture> draw_styled_tile(const tiles::MapStyle& style,
                                            const tiles::PlacedTile& tile, std::uint32_t side,
                                            double metres_per_pixel, float pixel_ratio,
                                            float padding) {
    if (side == 0 || side > kMaxTilePictureSide) return std::nullopt;
    // The rasteriser's own bound on a picture side is far below the cap above:
    // a picture it cannot hold is not drawn.
    auto pixmap = Pixmap::create(side, side);
    if (!pixmap) return std::nullopt;
    const tiles::MercatorBox bounds = tiles::tile_box(tile.column, tile.tile.y, tile.tile.z);
    const double pad = static_cast<double>(pixel_ratio) * padding * metres_per_pixel;
    const tiles::MercatorBox area{bounds.west - pad, bounds.south - pad, bounds.east + pad,
                                  bounds.north + pad};
    const tiles::PaintView view{bounds.west, bounds.north, metres_per_pixel, pixel_ratio};
    tiles::SymbolCollector collector;
    paint_style_layers(&*pixmap, side, side, area, style, view, PaintMode::AllButSymbols,
                       collector);
    TilePicture out;
    out.picture.width = side;
    out.picture.height = side;
    out.picture.pixels = rgba_bytes(*pixmap);
    out.incomplete = collector.pending;
    return out;
}

std::vector<std::optional<TilePicture>> draw_styled_tiles(const tiles::MapStyle& style,
                                                          std::span<const tiles::PlacedTile> tiles,
                                                          std::uint32_t side,
                                                          double metres_per_pixel,
                                                          float pixel_ratio, float padding) {
    const std::size_t count = tiles.size();
    const std::size_t workers =
        std::min<std::size_t>({count, std::max(1u, base::usable_cores()), kMaxWorkers});
    std::vector<std::optional<TilePicture>> results(count);
    const auto draw_one = [&](std::size_t i) -> std::optional<TilePicture> {
        // A fault in one tile leaves its slot empty; it never escapes a worker.
        try {
            return draw_styled_tile(style, tiles[i], side, metres_per_pixel, pixel_ratio, padding);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (workers < 2) {
        for (std::size_t i = 0; i < count; ++i) results[i] = draw_one(i);
        return results;
    }
    std::atomic<std::size_t> next{0};
    // Each tile's slot is written by the one worker that took it; the
    // workers are joined before the slots are read.
    const auto drain = [&] {
        try {
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count) return;
                results[i] = draw_one(i);
            }
        } catch (...) {
            // Nothing may leave a thread body; the unfinished slots stay
            // empty.
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                threads.emplace_back(drain);
            } catch (const std::system_error&) {
                // No more threads to be had: the started ones take the rest.
                break;
            }
        }
        // With none started the calling thread paints every tile itself.
        if (threads.empty()) drain();
    }
    return results;
}

void composite_tile_picture(Pixmap& frame, const tiles::SourceTile& tile,
                            const tiles::PaintView& view, float opacity) {
    if (!tile.tile) return;
    const auto* picture = std::get_if<tiles::PictureAnswer>(&tile.tile->value);
    if (!picture || picture->width == 0 || picture->height == 0) return;
    if (picture->pixels.size() / 4 < std::size_t{picture->width} * picture->height) return;

    const auto& clip = tile.clip_area;
    const double left = std::round((clip.west - view.origin_x) / view.resolution);
    const double top = std::round((view.origin_y - clip.north) / view.resolution);
    const double right = std::round((clip.east - view.origin_x) / view.resolution);
    const double bottom = std::round((view.origin_y - clip.south) / view.resolution);
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
        !std::isfinite(bottom))
        return;
    if (left > right || top > bottom) return;
    if (!std::isfinite(static_cast<float>(right - left)) ||
        !std::isfinite(static_cast<float>(bottom - top)))
        return;

    const double scale = (tile_side_at(tile.zoom) / view.resolution) / picture->width;
    if (!std::isfinite(scale) || !(scale > 0)) return;
    const auto ox = static_cast<float>((tile.tile_area.west - view.origin_x) / view.resolution);
    const auto oy = static_cast<float>((view.origin_y - tile.tile_area.north) / view.resolution);
    if (!std::isfinite(ox) || !std::isfinite(oy)) return;

    const double fw = frame.width(), fh = frame.height();
    const double x0 = std::max(left, 0.0), y0 = std::max(top, 0.0);
    const double x1 = std::min(right, fw), y1 = std::min(bottom, fh);
    if (!(x1 > x0) || !(y1 > y0)) return;

    if (std::fabs(scale - 1) >= 0.01) {
        const float alpha = std::clamp(opacity, 0.0f, 1.0f);
        if (!(alpha > 0)) return;
        // Only the source pixels the rectangle can sample (two more on each
        // side for the bilinear neighbours) are converted.
        const auto source_span = [&](double a, double b, double offset, std::uint32_t side) {
            // At least the edge pixel: the rectangle may reach past the
            // picture, where its edge pixels are extended.
            const double lo =
                std::clamp(std::floor((a - offset) / scale) - 2, 0.0, double(side) - 1);
            const double hi = std::clamp(std::ceil((b - offset) / scale) + 2, lo + 1, double(side));
            return std::pair{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi - lo)};
        };
        const auto [u0, uw] = source_span(x0, x1, ox, picture->width);
        const auto [v0, vh] = source_span(y0, y1, oy, picture->height);
        const auto source = picture_pixmap(*picture, PictureWindow{u0, v0, uw, vh});
        if (!source) return;
        PictureFill how;
        how.scale = scale, how.offset_x = ox + u0 * scale, how.offset_y = oy + v0 * scale,
        how.opacity = alpha;
        how.rect = {x0, y0, x1, y1};
        fill_with_picture(frame, *source, how);
        return;
    }
    blend_exact(frame, *picture, scale, ox, oy, static_cast<std::int64_t>(x0),
                static_cast<std::int64_t>(y0), static_cast<std::int64_t>(x1),
                static_cast<std::int64_t>(y1), opacity);
}

}  // namespace orvella::render
