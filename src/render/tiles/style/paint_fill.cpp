// Fill and fill-extrusion features (extrusions drawn flat): the rings cut to
// the tile's own rectangle so that a polygon two tiles carry is filled once,
// filled even-odd with a solid colour or a sprite pattern that keeps its
// place relative to the world origin, and an optional thin outline.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "render/draw/path.hpp"
#include "render/tiles/style/style_paint.hpp"
#include "tiles/vector/sprite.hpp"

namespace orvella::render {

namespace {

// The pass of one boundary: which axis and which side is inside.
struct ClipEdge {
    bool vertical;    // compares x
    bool keep_above;  // inside when the coordinate is at least the bound
    float bound;
};

// Both bounds are inclusive, so a point exactly on the rectangle's edge is kept. A NaN coordinate
// fails either comparison and counts as outside.
bool inside_edge(const PaintPoint& p, const ClipEdge& e) {
    const float v = e.vertical ? p.x : p.y;
    return e.keep_above ? v >= e.bound : v <= e.bound;
}

// Linear interpolation along a → b to the bound. clip_ring calls it only when one end is inside
// and the other is not. From x = -4 to x = 12 with the bound at 0, t is 4 / 16 = 0.25. A NaN t
// falls back to a, and the clamp keeps rounding from leaving the segment.
PaintPoint crossing(const PaintPoint& a, const PaintPoint& b, const ClipEdge& e) {
    const float av = e.vertical ? a.x : a.y;
    const float bv = e.vertical ? b.x : b.y;
    float t = (e.bound - av) / (bv - av);
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return PaintPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

bool inside_rect(const PaintPoint& p, const PixelRect& r) {
    return p.x >= r[0] && p.x <= r[2] && p.y >= r[1] && p.y <= r[3];
}

// The icon as the rasteriser's words: converted once per painting call
// when the call keeps them.
const Pixmap* pattern_pixmap(const tiles::SharedIcon& icon, PatternPixmaps* kept,
                             std::optional<Pixmap>& own) {
    // Without a kept map the converted picture lives in the caller's `own`, so the returned
    // pointer is good only as long as that variable is.
    if (!kept) {
        own = picture_pixmap(*icon);
        return own ? &*own : nullptr;
    }
    // The map is keyed by the icon's address and the entry stores the icon next to its pixels. A
    // failed conversion is stored as an empty picture, so later features get null without another
    // attempt.
    auto [at, fresh] = kept->try_emplace(icon.get());
    if (fresh) at->second = PatternPixmap{icon, picture_pixmap(*icon)};
    return at->second.pixmap ? &*at->second.pixmap : nullptr;
}

}  // namespace

// Sutherland–Hodgman: the ring is cut by one side of the rectangle after another, each pass
// feeding the next. A concave ring that leaves and re-enters comes back as one ring with stretches
// along the rectangle's edge, which is right for filling but not for outlining.
std::vector<PaintPoint> clip_ring(std::span<const PaintPoint> ring, const PixelRect& rect) {
    std::vector<PaintPoint> current(ring.begin(), ring.end());
    const ClipEdge edges[] = {{true, true, rect[0]},
                              {true, false, rect[2]},
                              {false, true, rect[1]},
                              {false, false, rect[3]}};
    std::vector<PaintPoint> next;
    for (const ClipEdge& edge : edges) {
        // back() below needs at least one point, and a ring wholly outside one side has nothing
        // left for the other sides.
        if (current.empty()) return {};
        next.clear();
        // Starting from the last point makes the closing edge, last to first, the first one
        // tested, so the ring need not repeat its first point.
        PaintPoint a = current.back();
        for (const PaintPoint& b : current) {
            const bool a_in = inside_edge(a, edge), b_in = inside_edge(b, edge);
            if (b_in) {
                if (!a_in) next.push_back(crossing(a, b, edge));
                next.push_back(b);
            } else if (a_in) {
                next.push_back(crossing(a, b, edge));
            }
            a = b;
        }
        current.swap(next);
    }
    return current;
}

void paint_fill_feature(Pixmap& pixmap, const tiles::StyleLayer& layer,
                        const tiles::VectorTileFeature& feature, const tiles::EvalContext& context,
                        const TilePaint& tile) {
    const bool extrusion = layer.kind == tiles::StyleLayerKind::FillExtrusion;
    const auto [l, t, r, b] = tile.tile_rect;
    const auto w = static_cast<float>(tile.width), h = static_cast<float>(tile.height);
    // The tile's rectangle, limited to one pixel beyond the drawing area. With a left edge at -300
    // and a width of 512, the fill is cut at -1, so the cut itself stays out of sight.
    const PixelRect fill_rect{std::max(l, -1.0f), std::max(t, -1.0f), std::min(r, w + 1),
                              std::min(b, h + 1)};
    const PixelRect outline_rect{std::max(l, -2.0f), std::max(t, -2.0f), std::min(r, w + 2),
                                 std::min(b, h + 2)};

    const tiles::StyleColor colour = layer.fill_color(context).value_or(tiles::StyleColor{});

    // All rings go into one path, because the even-odd rule turns inner rings into holes only when
    // they are filled together with the outer one.
    PathBuilder path;
    for (std::size_t i = 0; i < feature.part_count(); ++i) {
        std::vector<PaintPoint> ring = tile_to_pixels(feature.part(i), tile);
        // Rings already inside skip the clipping. An empty ring passes this test too and then adds
        // nothing to the path.
        const bool whole = std::all_of(ring.begin(), ring.end(), [&](const PaintPoint& p) {
            return inside_rect(p, fill_rect);
        });
        if (!whole) ring = clip_ring(ring, fill_rect);
        bool started = false;
        for (const PaintPoint& p : ring) {
            // Points that are not finite are dropped and their neighbours joined directly. The
            // flag, not the index, decides which point opens the contour.
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            if (!started) {
                path.move_to(p.x, p.y);
                started = true;
            } else {
                path.line_to(p.x, p.y);
            }
        }
        if (started) path.close();
    }
    // Nothing left to fill also ends the feature before its outline.
    if (path.empty()) return;

    const float opacity = std::clamp(
        layer.paint_number(extrusion ? "fill-extrusion-opacity" : "fill-opacity", context)
            .value_or(1.0f),
        0.0f, 1.0f);

    std::string_view pattern_name;
    if (layer.has_paint("fill-pattern")) {
        pattern_name = "fill-pattern";
    } else if (layer.has_paint("fill-extrusion-pattern")) {
        pattern_name = "fill-extrusion-pattern";
    }
    if (!pattern_name.empty()) {
        std::optional<tiles::sprite::Icon> icon;
        const auto value = layer.paint_value(pattern_name, context);
        const std::string* name = value ? value->as_string() : nullptr;
        if (name && tile.sheet) icon = tiles::sprite::icon(*tile.sheet, *name, std::nullopt);
        // A pattern that cannot be resolved leaves the whole feature undrawn, outline included. It
        // does not fall back to the plain colour.
        if (!icon || !icon->image) return;
        std::optional<Pixmap> own;
        const Pixmap* image = pattern_pixmap(icon->image, tile.patterns, own);
        if (!image) return;
        // Output pixels per sprite pixel: a tile at ratio 2 with an icon at ratio 1 gives k = 2,
        // and a 16 pixel wide icon then repeats every 32 pixels.
        const double k = static_cast<double>(tile.pixel_ratio) / icon->pixel_ratio;
        if (!std::isfinite(k) || !(k > 0)) return;
        const double period_x = std::max(k * image->width(), 1.0);
        const double period_y = std::max(k * image->height(), 1.0);
        double ox = std::fmod(static_cast<double>(tile.world_origin.x), period_x);
        double oy = std::fmod(static_cast<double>(tile.world_origin.y), period_y);
        // fmod keeps the sign of its first operand, so a world origin of -10 with a period of 32
        // gives -10, moved here to 22, the same place in the pattern.
        if (ox < 0) ox += period_x;
        if (oy < 0) oy += period_y;
        if (!std::isfinite(ox) || !std::isfinite(oy)) return;
        PictureFill how;
        how.scale = k, how.offset_x = ox, how.offset_y = oy, how.repeat = true,
        how.opacity = opacity;
        how.path = &path;
        fill_with_picture(pixmap, *image, how);
    } else {
        fill_path(pixmap, path, Paint{paint_color(colour, opacity)}, FillRule::EvenOdd);
    }

    // The outline takes the fill's opacity and is drawn after the fill, so it lies on top.
    const auto outline = layer.paint_color("fill-outline-color", context);
    if (!outline) return;
    PathBuilder lines;
    // The rings are taken afresh from the feature, not from the clipped fill, and cut as lines.
    // Otherwise the edges clip_ring adds along the rectangle would be stroked as if they were
    // borders.
    for (std::size_t i = 0; i < feature.part_count(); ++i) {
        std::vector<PaintPoint> ring = tile_to_pixels(feature.part(i), tile);
        if (ring.empty()) continue;
        const PaintPoint first = ring.front(), last = ring.back();
        // clip_polyline does not join the last point to the first, so the ring is closed by hand
        // unless it already is.
        if (!(last.x == first.x && last.y == first.y)) ring.push_back(first);
        for (const LinePiece& piece : clip_polyline(ring, outline_rect)) {
            lines.move_to(piece.points[0].x, piece.points[0].y);
            for (std::size_t k = 1; k < piece.points.size(); ++k)
                lines.line_to(piece.points[k].x, piece.points[k].y);
        }
    }
    if (lines.empty()) return;
    Stroke stroke;
    // 0.75 pixels at ratio 1 or below, 1.5 at ratio 2.
    stroke.width = 0.75f * std::max(tile.pixel_ratio, 1.0f);
    stroke.miter_limit = 4;
    stroke.cap = LineCap::Butt;
    stroke.join = LineJoin::Miter;
    stroke_path(pixmap, lines, Paint{paint_color(*outline, opacity)}, stroke);
}

}  // namespace orvella::render
