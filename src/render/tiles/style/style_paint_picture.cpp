// Pictures as paint: a tile picture or sprite icon turned into the
// rasteriser's words, and laid over an area as a scaled, bilinear pattern.
#include <algorithm>
#include <cmath>

#include "render/cairo_surface.hpp"
#include "render/draw/batch.hpp"
#include "render/tiles/style/style_paint.hpp"

namespace orvella::render {

namespace {

// Far beyond any picture and well inside cairo's fixed-point range.
constexpr double kCoordLimit = 4'000'000.0;

// Infinite coordinates land on the limit as well, so a path running far off the picture still
// reaches cairo as finite numbers.
double held(double v) {
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

}  // namespace

std::optional<Pixmap> picture_pixmap(const tiles::PictureAnswer& picture) {
    return picture_pixmap(picture, PictureWindow{0, 0, picture.width, picture.height});
}

std::optional<Pixmap> picture_pixmap(const tiles::PictureAnswer& picture,
                                     const PictureWindow& window) {
    // Widened before the multiplication, so the pixel count of a large picture cannot wrap in 32
    // bits.
    const std::size_t count = std::size_t{picture.width} * picture.height;
    // Comparing in pixels keeps the right side free of another multiplication; a buffer longer
    // than needed is accepted.
    if (count == 0 || picture.pixels.size() / 4 < count) return std::nullopt;
    if (window.x >= picture.width || window.y >= picture.height) return std::nullopt;
    // The subtraction cannot wrap because the start was just checked: a window 10 wide starting at
    // 250 in a picture 256 wide is cut to 6.
    const std::uint32_t w = std::min(window.width, picture.width - window.x);
    const std::uint32_t h = std::min(window.height, picture.height - window.y);
    auto pm = Pixmap::create(w, h);
    if (!pm) return std::nullopt;
    std::uint32_t* words = pm->words();
    for (std::uint32_t row = 0; row < h; ++row) {
        // Source rows step by the full picture width while the target is filled without gaps, w
        // words per row.
        const std::uint8_t* px =
            picture.pixels.data() + ((std::size_t{window.y} + row) * picture.width + window.x) * 4;
        // Bytes come as R, G, B, A and leave as one word: hex 10, 20, 30, FF becomes FF102030.
        for (std::uint32_t col = 0; col < w; ++col, px += 4) {
            *words++ = (std::uint32_t{px[3]} << 24) | (std::uint32_t{px[0]} << 16) |
                       (std::uint32_t{px[1]} << 8) | px[2];
        }
    }
    return pm;
}

void fill_with_picture(Pixmap& target, const Pixmap& image, const PictureFill& how) {
    // Written as a negated test so that a NaN opacity also draws nothing.
    if (!(how.opacity > 0)) return;
    if (!std::isfinite(how.scale) || !(how.scale > 0) || !std::isfinite(how.offset_x) ||
        !std::isfinite(how.offset_y)) {
        return;
    }
    // Drawing straight into the picture: recorded drawing must land first.
    if (auto* batch = DrawBatch::recording(target)) batch->flush();
    detail::CairoSurface src(image);
    detail::CairoSurface dst(target);
    if (!src.s || !dst.s) return;
    detail::CairoContext ctx(dst.s);
    cairo_t* cr = ctx.cr;
    if (!cr) return;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(src.s);
    if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return;
    }
    // Padding stretches the edge pixels outwards, so bilinear sampling at the border does not fade
    // into transparency.
    cairo_pattern_set_extend(pattern, how.repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    // cairo's pattern matrix maps the target's space to the picture's.
    cairo_matrix_t m;
    // Target x maps to (x − offset) / scale: with scale 2 and offset 10, target pixel 14 reads
    // picture position 2.
    cairo_matrix_init(&m, 1.0 / how.scale, 0, 0, 1.0 / how.scale, -held(how.offset_x) / how.scale,
                      -held(how.offset_y) / how.scale);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source(cr, pattern);
    // The context took its own reference in cairo_set_source, so ours is dropped here and the
    // returns below have no pattern to free.
    cairo_pattern_destroy(pattern);
    if (how.path) {
        // Move and Line each use up one point and Close uses none, so p must advance only in those
        // two cases.
        std::size_t p = 0;
        const auto pts = how.path->points();
        for (const auto verb : how.path->verbs()) {
            switch (verb) {
                case PathBuilder::Verb::Move:
                    cairo_move_to(cr, held(pts[p].x), held(pts[p].y)), ++p;
                    break;
                case PathBuilder::Verb::Line:
                    cairo_line_to(cr, held(pts[p].x), held(pts[p].y)), ++p;
                    break;
                case PathBuilder::Verb::Close:
                    cairo_close_path(cr);
                    break;
            }
        }
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        const auto [x0, y0, x1, y1] = how.rect;
        if (!(x1 > x0) || !(y1 > y0)) return;
        // Both corners are held before the width is taken, which keeps the far edge within the
        // limit too.
        cairo_rectangle(cr, held(x0), held(y0), held(x1) - held(x0), held(y1) - held(y0));
    }
    // The shape becomes a clip because cairo's fill takes no opacity, while painting through a
    // clip does.
    cairo_clip(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
    cairo_paint_with_alpha(cr, std::min(how.opacity, 1.0f));
}

}  // namespace orvella::render
