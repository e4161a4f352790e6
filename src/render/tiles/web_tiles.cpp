/*
 * Draws one map tile layer at a time into a pixmap and gathers what comes besides pixels: label
 * candidates, attributions, a message and a loading flag. A layer becomes a source spec, the spec
 * is resolved, and the target is cut into blocks whose raster tiles are chosen and painted in
 * turn; a style without a raster answer goes to the vector basemap instead. Blend modes other than
 * Normal draw into a scratch pixmap kept by the caller, which is sized and cleared first and then
 * composited onto the target with cairo.
 */
#include "render/tiles/web_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/log.hpp"
#include "map/projection/globe.hpp"
#include "map/projection/projection.hpp"
#include "render/cairo_surface.hpp"
#include "render/tiles/style/basemap.hpp"
#include "render/tiles/tile_labels.hpp"
#include "tiles/fetch/cache.hpp"

namespace orvella::render {

namespace web_tiles_detail {

// Width limit checked before a scratch pixmap is created. At four bytes a pixel such a row takes
// 2,147,483,644 bytes, which still fits a signed 32-bit stride.
constexpr std::uint32_t kWidestPixmap = 0x1fffffff;

// Rounds a fractional position to a whole pixel edge within [lo, hi]. Clamping happens while the
// value is still a double, so an infinite or huge position never reaches the integer cast, where
// it would be undefined. NaN passes through a clamp unchanged and is therefore caught first.
std::int64_t pixel_edge(double v, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(v)) return lo;
    return static_cast<std::int64_t>(
        std::clamp(std::round(v), static_cast<double>(lo), static_cast<double>(hi)));
}

// Source-over of one premultiplied pixel (channels 0..255 as floats) at an
// opacity.
inline std::uint32_t over_word(std::uint32_t dst, float r, float g, float b, float a) {
    // Example for one channel: source 64 at alpha 0.5 over a destination of 200 gives 64 + 200 *
    // 0.5 = 164. The source is not multiplied by alpha here because it already is.
    const float keep = 1.0f - a;
    const auto ch = [&](int shift, float s) {
        const float d = static_cast<float>((dst >> shift) & 0xff);
        const float v = s + d * keep;
        // Adding 0.5 turns the truncating cast into rounding to nearest. The clamp keeps the
        // result within eight bits, so it cannot spill into the neighbouring channel after the
        // shift.
        return static_cast<std::uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)) << shift;
    };
    // Alpha sits in the top byte, then red, green and blue. Only alpha arrives as 0..1 and has to
    // be brought to the 0..255 scale of the colours.
    return ch(24, a * 255.0f) | ch(16, r) | ch(8, g) | ch(0, b);
}

// Paints one picture stretched over [x0, x1) × [y0, y1) (pixmap pixels,
// fractional) within the pixel rectangle [cx0, cx1) × [cy0, cy1). Sampling
// is nearest when the picture keeps its size, bilinear when it is scaled.
// The cached RGBA bytes are read in place: a frame converts no picture.
void paint_picture(Pixmap& target, const tiles::PictureAnswer& picture, double x0, double y0,
                   double x1, double y1, std::int64_t cx0, std::int64_t cy0, std::int64_t cx1,
                   std::int64_t cy1, float opacity) {
    const std::size_t count = std::size_t{picture.width} * picture.height;
    // Dividing the buffer size avoids a multiplication that could overflow. A buffer too short for
    // its stated dimensions is not drawn, since the loops below index it without further checks.
    if (count == 0 || picture.pixels.size() / 4 < count) return;
    const double pw = picture.width, ph = picture.height;
    // Source pixels per target pixel: a 256-pixel picture stretched over 512 target pixels gives
    // 0.5.
    const double sx = pw / (x1 - x0), sy = ph / (y1 - y0);
    // A zero-sized area gives an infinite scale and a reversed one a negative scale. The
    // comparisons are written negated so that NaN is refused as well.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !(sx > 0) || !(sy > 0)) return;
    // A scale within one percent counts as unscaled: 256 source pixels over 257 target pixels give
    // about 0.996 and are copied without blurring.
    const bool nearest = std::fabs(sx - 1.0) < 0.01 && std::fabs(sy - 1.0) < 0.01;
    const std::uint8_t* src = picture.pixels.data();
    std::uint32_t* dst = target.words();
    const std::size_t stride = target.width();
    const std::size_t row_bytes = std::size_t{picture.width} * 4;
    const auto last_x = static_cast<std::int64_t>(picture.width) - 1;
    const auto last_y = static_cast<std::int64_t>(picture.height) - 1;

    // Per column: the two source columns and the weight of the second.
    const auto columns = static_cast<std::size_t>(cx1 - cx0);
    // The horizontal lookup is the same for every row, so it is worked out once. The caller must
    // pass cx1 > cx0, as a negative difference would become an enormous unsigned count.
    std::vector<std::int64_t> col_a(columns), col_b(columns);
    std::vector<float> col_w(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        // The half pixel samples at the centre of the target pixel, not at its left edge.
        const double u = (static_cast<double>(cx0 + static_cast<std::int64_t>(i)) + 0.5 - x0) * sx;
        if (nearest) {
            col_a[i] = col_b[i] =
                std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(u)), 0, last_x);
            col_w[i] = 0;
        } else {
            // Source pixel centres also lie at halves, hence the shift back. With x0 = 0 and sx =
            // 0.5, target pixel 3 has u = 1.75 and c = 1.25, so it mixes source columns 1 and 2
            // with weight 0.25 on the second. At the border both indices clamp to the same column,
            // which repeats the edge pixel instead of reading outside the row.
            const double c = u - 0.5;
            const double f = std::floor(c);
            col_a[i] = std::clamp<std::int64_t>(static_cast<std::int64_t>(f), 0, last_x);
            col_b[i] = std::clamp<std::int64_t>(static_cast<std::int64_t>(f) + 1, 0, last_x);
            col_w[i] = static_cast<float>(c - f);
        }
    }
    for (std::int64_t y = cy0; y < cy1; ++y) {
        // Rows follow the same mapping as the columns above, with the same clamping at the top and
        // bottom edges.
        const double v = (static_cast<double>(y) + 0.5 - y0) * sy;
        std::int64_t ra = 0, rb = 0;
        float rw = 0;
        if (nearest) {
            ra = rb = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(v)), 0, last_y);
        } else {
            const double c = v - 0.5;
            const double f = std::floor(c);
            ra = std::clamp<std::int64_t>(static_cast<std::int64_t>(f), 0, last_y);
            rb = std::clamp<std::int64_t>(static_cast<std::int64_t>(f) + 1, 0, last_y);
            rw = static_cast<float>(c - f);
        }
        const std::uint8_t* row_a = src + static_cast<std::size_t>(ra) * row_bytes;
        const std::uint8_t* row_b = src + static_cast<std::size_t>(rb) * row_bytes;
        // Points at column 0 of the target row; cx0 is added when the pixel is written.
        std::uint32_t* out = dst + static_cast<std::size_t>(y) * stride;
        for (std::size_t i = 0; i < columns; ++i) {
            float ch[4];
            const std::uint8_t* p00 = row_a + static_cast<std::size_t>(col_a[i]) * 4;
            const std::uint8_t* p01 = row_a + static_cast<std::size_t>(col_b[i]) * 4;
            const std::uint8_t* p10 = row_b + static_cast<std::size_t>(col_a[i]) * 4;
            const std::uint8_t* p11 = row_b + static_cast<std::size_t>(col_b[i]) * 4;
            const float wx = col_w[i], wy = rw;
            // Alpha, red, green, blue: the bytes of an RGBA pixel.
            static constexpr int kByte[4] = {3, 0, 1, 2};
            for (int k = 0; k < 4; ++k) {
                const auto at = [&](const std::uint8_t* p) {
                    return static_cast<float>(p[kByte[k]]);
                };
                // Mixes along x in both source rows, then along y between the results. In the
                // nearest case both weights are 0 and this reduces to the single pixel p00.
                const float top = at(p00) + (at(p01) - at(p00)) * wx;
                const float bottom = at(p10) + (at(p11) - at(p10)) * wx;
                // Opacity scales alpha and colours by the same factor, which keeps the pixel
                // premultiplied as over_word expects.
                ch[k] = (top + (bottom - top) * wy) * opacity;
            }
            // A fully transparent sample leaves the target pixel as it is.
            if (ch[0] <= 0.0f) continue;
            std::uint32_t& d = out[static_cast<std::size_t>(cx0) + i];
            d = over_word(d, ch[1], ch[2], ch[3], ch[0] / 255.0f);
        }
    }
}

constexpr std::uint32_t kTileBlockSide = 2048;

// Normal leaves the switch and ends in plain source-over, as would a mode that has no case here.
cairo_operator_t blend_operator(map::BlendMode mode) {
    switch (mode) {
        case map::BlendMode::Multiply:
            return CAIRO_OPERATOR_MULTIPLY;
        case map::BlendMode::Screen:
            return CAIRO_OPERATOR_SCREEN;
        case map::BlendMode::Overlay:
            return CAIRO_OPERATOR_OVERLAY;
        case map::BlendMode::Darken:
            return CAIRO_OPERATOR_DARKEN;
        case map::BlendMode::Lighten:
            return CAIRO_OPERATOR_LIGHTEN;
        case map::BlendMode::Difference:
            return CAIRO_OPERATOR_DIFFERENCE;
        case map::BlendMode::Normal:
            break;
    }
    return CAIRO_OPERATOR_OVER;
}

// The scratch slot made the target's size and cleared; false when no room.
bool ready_scratch(std::optional<Pixmap>& scratch, const Pixmap& target) {
    if (scratch && scratch->width() == target.width() && scratch->height() == target.height()) {
        // A reused scratch still holds the previous layer, which would otherwise be composited a
        // second time.
        std::fill_n(scratch->words(), std::size_t{scratch->width()} * scratch->height(), 0u);
        return true;
    }
    // The old pixmap is released before the new one is created, so the two are not held in memory
    // together. On failure the slot stays empty and the next call tries again.
    scratch.reset();
    if (target.width() > kWidestPixmap) return false;
    scratch = Pixmap::create(target.width(), target.height());
    return scratch.has_value();
}

}  // namespace web_tiles_detail

using namespace web_tiles_detail;

tiles::TileSourceSpec source_spec(const map::TileLayer& layer) {
    tiles::TileSourceSpec spec;
    spec.url = layer.url;
    spec.subdomains = layer.subdomains;
    spec.attribution = layer.attribution;
    spec.layers = layer.layers;
    spec.style_layers = layer.style_layers;
    spec.tile_size = layer.tile_size;
    spec.tms = layer.tms;
    // The kind crosses over by its number, so both enums must number their kinds alike; inserting
    // or reordering a value in one requires the same change in the other.
    spec.kind = static_cast<tiles::SourceKind>(static_cast<std::uint8_t>(layer.kind));
    spec.min_zoom = layer.min_zoom;
    spec.max_zoom = layer.max_zoom;
    return spec;
}

StyleViewAnswer style_view(const map::TileLayer& layer) {
    if (layer.kind != map::TileKind::Style) return tiles::StyleView{};
    const tiles::Resolution resolved = tiles::resolve_tile_source(source_spec(layer));
    if (const auto* source = std::get_if<tiles::SharedSource>(&resolved)) {
        if (*source) return (*source)->style.view;
        return tiles::StyleView{};
    }
    if (std::holds_alternative<tiles::SourcePending>(resolved)) return StyleViewLoading{};
    // With a source and a pending answer ruled out, a message is expected here; std::get throws if
    // the variant holds another type.
    return std::get<std::string>(resolved);
}

void WebTilesOutcome::absorb(TileDrawOutcome outcome, std::string_view layer_name) {
    // Once one layer is loading, the whole frame stays marked as loading.
    loading = loading || outcome.loading;
    // Layers crediting A, B and then B, C leave A, B, C. The outcome was taken by value, so its
    // strings can be moved out.
    for (std::string& text : outcome.attributions)
        if (std::find(attributions.begin(), attributions.end(), text) == attributions.end())
            attributions.push_back(std::move(text));
    if (outcome.message) messages.push_back(std::string(layer_name) + ": " + *outcome.message);
    labels.insert(labels.end(), std::make_move_iterator(outcome.labels.begin()),
                  std::make_move_iterator(outcome.labels.end()));
}

std::vector<const map::TileLayer*> drawable_tile_layers(const map::Map& map) {
    std::vector<const map::TileLayer*> out;
    // Walking backwards puts the last stored layer first in the result, where it is drawn beneath
    // the others. The pointers refer to the map's own layers and must not outlive them.
    for (auto it = map.tiles.rbegin(); it != map.tiles.rend(); ++it)
        if (it->visible && !it->out_of_time && it->opacity > 0.0f) out.push_back(&*it);
    return out;
}

TileView web_mercator_tile_view(const RenderView& view) {
    TileView tv;
    // The view is described by its centre, so half its extent leads to the left and top edges.
    // With centre 0, resolution 10 and width 800, west is -4000.
    tv.west = view.center_x - view.res * view.width / 2.0;
    tv.north = view.center_y + view.res * view.height / 2.0;
    // Converts metres per view pixel to metres per pixmap pixel: resolution 10 at pixel ratio 2
    // becomes 5. The lower bound prevents a division by zero.
    tv.res = view.res / std::max(view.pixel_ratio, 0.01);
    tv.pixel_ratio = static_cast<float>(view.pixel_ratio);
    return tv;
}

std::vector<PixelBlock> tile_blocks(std::uint32_t width, std::uint32_t height) {
    std::vector<PixelBlock> out;
    if (width == 0 || height == 0) return out;
    // Each step is cut to what remains, so the counter lands exactly on the end and cannot wrap
    // around. A width of 5000 gives blocks of 2048, 2048 and 904 pixels.
    for (std::uint32_t y = 0; y < height; y += std::min(kTileBlockSide, height - y))
        for (std::uint32_t x = 0; x < width; x += std::min(kTileBlockSide, width - x))
            out.push_back(PixelBlock{x, y, std::min(kTileBlockSide, width - x),
                                     std::min(kTileBlockSide, height - y)});
    return out;
}

void paint_blend_tiles(Pixmap& target, std::span<const tiles::BlendTile> tiles,
                       const TileView& view) {
    paint_blend_tiles_within(target, tiles, view,
                             PixelBlock{0, 0, target.width(), target.height()});
}

void paint_blend_tiles_within(Pixmap& target, std::span<const tiles::BlendTile> tiles,
                              const TileView& view, const PixelBlock& block) {
    if (!(view.res > 0) || !std::isfinite(view.res)) return;
    // The block, cut to the target.
    const auto bx0 = static_cast<std::int64_t>(std::min(block.x, target.width()));
    const auto by0 = static_cast<std::int64_t>(std::min(block.y, target.height()));
    // The sum is formed in 64 bits, so a block reaching past the 32-bit range is cut to the target
    // instead of wrapping.
    const auto bx1 = std::min<std::int64_t>(bx0 + block.width, target.width());
    const auto by1 = std::min<std::int64_t>(by0 + block.height, target.height());
    const auto px = [&](double mx) { return (mx - view.west) / view.res; };
    // Northing grows upwards while pixel rows grow downwards, hence the reversed difference.
    const auto py = [&](double my) { return (view.north - my) / view.res; };
    for (const tiles::BlendTile& blend : tiles) {
        if (!(blend.opacity > 0.0f) || !blend.tile.tile) continue;
        const auto* picture = std::get_if<tiles::PictureAnswer>(&blend.tile.tile->value);
        if (!picture) continue;
        const tiles::MercatorBox& area = blend.tile.tile_area;
        const tiles::MercatorBox& clip = blend.tile.clip_area;
        // Clip edges on whole pixels: neighbouring tiles meet without a seam
        // or an overlap.
        const std::int64_t cx0 = pixel_edge(px(std::max(clip.west, area.west)), bx0, bx1);
        const std::int64_t cx1 = pixel_edge(px(std::min(clip.east, area.east)), bx0, bx1);
        const std::int64_t cy0 = pixel_edge(py(std::min(clip.north, area.north)), by0, by1);
        const std::int64_t cy1 = pixel_edge(py(std::max(clip.south, area.south)), by0, by1);
        // A tile wholly outside the block has both edges clamped to the same bound and ends here.
        // paint_picture depends on this check for its column count.
        if (cx1 <= cx0 || cy1 <= cy0) continue;
        // The scale comes from the full, unrounded tile area while the clip only limits which
        // pixels are written. A clipped tile therefore shows the matching part of its picture
        // instead of the whole picture squeezed in, and a tile crossing two blocks is sampled
        // alike in both.
        paint_picture(target, *picture, px(area.west), py(area.north), px(area.east),
                      py(area.south), cx0, cy0, cx1, cy1, std::min(blend.opacity, 1.0f));
    }
}

TileDrawOutcome draw_vector_style(Pixmap& target, const tiles::TileSourceSpec& spec, float opacity,
                                  const TileView& view, bool labels) {
    TileDrawOutcome out;
    const tiles::PaintView paint{view.west, view.north, view.res, view.pixel_ratio};
    BasemapOutcome drawn = draw_style_basemap(target, spec, paint, opacity, labels);
    // Symbols can still be pending when the pictures are complete, and either one keeps the layer
    // loading.
    out.loading = drawn.incomplete || drawn.symbols.pending;
    out.message = std::move(drawn.error);
    if (labels) out.labels = frame_label_candidates(drawn.symbols.candidates);
    return out;
}

TileDrawOutcome draw_tile_layer(Pixmap& target, const tiles::TileSourceSpec& spec, float opacity,
                                const TileView& view, bool draw_vectors) {
    TileDrawOutcome out;
    const tiles::Resolution resolved = tiles::resolve_tile_source(spec);
    if (std::holds_alternative<tiles::SourcePending>(resolved)) {
        out.loading = true;
        return out;
    }
    if (const auto* message = std::get_if<std::string>(&resolved)) {
        out.message = *message;
        return out;
    }
    const tiles::SharedSource& source = std::get<tiles::SharedSource>(resolved);
    // A null source yields an empty outcome: nothing drawn, no message and not loading.
    if (!source) return out;
    for (const std::string& a : source->attributions)
        if (!a.empty()) out.attributions.push_back(a);

    // Tiles are chosen for blocks of at most kTileBlockSide pixels a side:
    // the tile planner serves a bounded number of tiles per extent, so a
    // large target asked for in one piece would lose its outer tiles.
    const tiles::PaintView paint{view.west, view.north, view.res, view.pixel_ratio};
    bool raster_road = true;
    bool pending = false;
    for (const PixelBlock& block : tile_blocks(target.width(), target.height())) {
        const double west = view.west + static_cast<double>(block.x) * view.res;
        // Block rows count downwards, so a block starting at row 2048 with resolution 10 has its
        // top edge 20,480 metres south of the view's.
        const double north = view.north - static_cast<double>(block.y) * view.res;
        const tiles::MercatorBox extent{west, north - static_cast<double>(block.height) * view.res,
                                        west + static_cast<double>(block.width) * view.res, north};
        bool block_pending = false;
        const auto raster = tiles::style_raster_tiles(source->style, opacity, paint, extent,
                                                      std::nullopt, block_pending);
        // No tile list means the style is not drawn from raster tiles, so the layer goes to
        // draw_vector_style below.
        if (!raster) {
            raster_road = false;
            break;
        }
        // One block with tiles outstanding marks the layer as loading, while the tiles already at
        // hand are still painted.
        pending = pending || block_pending;
        paint_blend_tiles_within(target, *raster, view, block);
    }
    if (raster_road) {
        out.loading = pending;
        return out;
    }
    TileDrawOutcome styled = draw_vector_style(target, spec, opacity, view, draw_vectors);
    // The vector path returns a fresh outcome, so the credits collected above have to be carried
    // over; they go in front.
    styled.attributions.insert(styled.attributions.begin(), out.attributions.begin(),
                               out.attributions.end());
    return styled;
}

namespace web_tiles_detail {

// A layer blended as a whole is made of pictures: the style's tile pictures
// (its symbols collected for the frame's labels) or its raster tiles. A
// target larger than one block, or a style that is neither, is drawn as a
// single layer would be.
TileDrawOutcome draw_layer_pictures(Pixmap& target, const tiles::TileSourceSpec& spec,
                                    float opacity, const TileView& view, bool labels) {
    // A target with a zero side yields no blocks and takes this path too.
    if (tile_blocks(target.width(), target.height()).size() != 1)
        return draw_tile_layer(target, spec, opacity, view, labels);
    const tiles::PaintView paint{view.west, view.north, view.res, view.pixel_ratio};
    const tiles::MercatorBox extent{
        view.west, view.north - static_cast<double>(target.height()) * view.res,
        view.west + static_cast<double>(target.width()) * view.res, view.north};
    std::optional<SymbolsRequest> symbols;
    if (labels) symbols = SymbolsRequest{target.width(), target.height()};
    auto pictures =
        style_tiles_for_layer(spec, opacity, paint, extent, std::nullopt, symbols, true);
    // Nothing has been painted yet, so falling back here cannot draw the layer twice.
    if (!pictures) return draw_tile_layer(target, spec, opacity, view, labels);
    TileDrawOutcome out;
    out.loading = pictures->pending;
    out.message = std::move(pictures->error);
    // An error leaves the target unpainted, but the loading flag is still reported.
    if (out.message) return out;
    // The source resolved above: asking again reads the resolver's memory.
    const tiles::Resolution resolved = tiles::resolve_tile_source(spec);
    if (const auto* source = std::get_if<tiles::SharedSource>(&resolved); source && *source)
        for (const std::string& a : (*source)->attributions)
            if (!a.empty()) out.attributions.push_back(a);
    paint_blend_tiles(target, pictures->tiles, view);
    if (labels) out.labels = frame_label_candidates(pictures->symbols.candidates);
    return out;
}

}  // namespace web_tiles_detail

TileDrawOutcome draw_layer_blended(Pixmap& target, const map::TileLayer& layer,
                                   const TileView& view, bool draw_vectors,
                                   std::optional<Pixmap>& scratch) {
    const tiles::TileSourceSpec spec = source_spec(layer);
    // Plain source-over gives its result directly on the target, so the scratch pixmap is not
    // needed.
    if (layer.blend == map::BlendMode::Normal)
        return draw_tile_layer(target, spec, layer.opacity, view, draw_vectors);
    // Fallback for a missing scratch, surface or context. Each use comes before the target is
    // touched, so the layer is drawn once.
    const auto unblended = [&] {
        base::log::debug("orvella_render::tiles", "no room to blend tile layer '" + layer.name +
                                                      "' (" + std::to_string(target.width()) + "x" +
                                                      std::to_string(target.height()) +
                                                      "): drawing it unblended");
        return draw_tile_layer(target, spec, layer.opacity, view, draw_vectors);
    };
    if (!ready_scratch(scratch, target)) return unblended();
    // Both pixmaps are wrapped before anything is drawn, so that a target
    // cairo refuses still gets the layer, unblended.
    detail::CairoSurface dst(target);
    detail::CairoSurface src(*scratch);
    if (!dst.s || !src.s) return unblended();
    detail::CairoContext ctx(dst.s);
    if (!ctx.cr) return unblended();
    // Only the scratch is drawn on here. Labels are returned as candidates and so take no part in
    // the blending.
    TileDrawOutcome out = draw_layer_pictures(*scratch, spec, layer.opacity, view, draw_vectors);
    // The pixels were written directly into the pixmap's memory, and cairo must be told before it
    // reads the surface again.
    cairo_surface_mark_dirty(src.s);
    cairo_set_source_surface(ctx.cr, src.s, 0, 0);
    // Scratch and target have the same size and are aligned at 0, 0, so each pixel is taken as it
    // is, without filtering.
    cairo_pattern_set_filter(cairo_get_source(ctx.cr), CAIRO_FILTER_NEAREST);
    cairo_set_operator(ctx.cr, blend_operator(layer.blend));
    // Painted without a further alpha, because the opacity already went into the scratch; applying
    // 0.5 again here would leave 0.25.
    cairo_paint(ctx.cr);
    return out;
}

}  // namespace orvella::render
