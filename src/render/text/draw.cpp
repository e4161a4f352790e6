// Text items onto pixmaps: blocks of lines with alignment, highlight box and
// halo, rotated blocks through an offscreen canvas, and runs (pieces of a
// label along a curved line, each turned on its own).
#include "render/text/draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "base/text.hpp"
#include "render/text/fonts.hpp"
#include "render/text/measure.hpp"

namespace orvella::render {

namespace {

// Line step as a share of the pixel size.
constexpr float kLineStep = 1.25f;
// Largest side of the offscreen canvas of a rotated block.
constexpr float kMaxCanvasSide = 4096.0f;
// Rotations this small are drawn upright, without the offscreen canvas.
constexpr float kUprightRotation = 0.001f;

// The highlight box: a translucent cyan fill and an opaque cyan outline.
constexpr map::Color kHighlightFill = map::Color::rgba(0, 229, 255, 40);
constexpr map::Color kHighlightLine = map::Color::rgba(0, 229, 255, 255);
// The halo of layout texts: white at alpha 230.
constexpr map::Color kLayoutHalo = map::Color::from_packed(0xE6FFFFFFu);

// The larger of two widths, a width that is not a number left out.
float max_width(float acc, float w) {
    return std::fmax(acc, w);
}

// Baseline of a line vertically centred on y: the span from descender to
// ascender is centred there (y grows downwards).
float centred_baseline(const Face& face, float y, float pixel_size) {
    return y + (face.ascender() + face.descender()) * text::unit_factor(face, pixel_size) / 2.0f;
}

// A line laid out once for all the copies drawn of it (eight halo copies and
// the fill): its face, how it slants and its glyphs.
struct PreparedLine {
    std::shared_ptr<const Face> face;  // null: nothing is drawn
    ObliqueMode mode = ObliqueMode::NoFont;
    GlyphLine glyphs;
};

// The plain road: the sans face of the weight, no secondary face.
PreparedLine prepare_plain(std::string_view line, float pixel_size, bool bold) {
    PreparedLine p;
    p.face = bold ? fonts::sans_bold_face() : fonts::sans_regular_face();
    if (!p.face) return p;
    p.mode = ObliqueMode::Upright;
    p.glyphs = text::layout_glyphs(line, pixel_size, p.face, nullptr);
    return p;
}

// The styled road: the style's face with the sans face of the weight behind it.
PreparedLine prepare_styled(std::string_view line, float pixel_size, const TextStyle& style) {
    PreparedLine p;
    const SelectedFace sel = text::select_face(style);
    if (!sel.face || sel.mode == ObliqueMode::NoFont) return p;
    p.face = sel.face;
    p.mode = sel.mode;
    p.glyphs =
        text::layout_glyphs(line, pixel_size, sel.face, text::secondary_sans(sel.face, style.bold));
    return p;
}

// A plain line centred on x and vertically centred on y, shifted by (dx, dy).
void draw_prepared_plain(Pixmap& target, const PreparedLine& p, float center_x, float y,
                         float pixel_size, map::Color color, float dx, float dy) {
    if (!p.face) return;
    const float x0 = center_x - p.glyphs.advance / 2.0f + dx;
    const float baseline = centred_baseline(*p.face, y + dy, pixel_size);
    for (const PlacedGlyph& g : p.glyphs.glyphs) {
        const float sc = text::face_scale(*g.face, pixel_size);
        if (auto outlined = text::outline_glyph(g.face, g.glyph, sc, sc, x0 + g.x, baseline)) {
            text::rasterize_glyph(target, *outlined, color, std::nullopt);
        }
    }
}

// A styled line starting at x; glyph i moves right by i letter spacings.
void draw_prepared_styled(Pixmap& target, const PreparedLine& p, float left_x, float y,
                          float pixel_size, map::Color color, bool italic,
                          float letter_spacing_px) {
    if (!std::isfinite(left_x) || !std::isfinite(y) || !std::isfinite(pixel_size) ||
        !std::isfinite(letter_spacing_px) || !(pixel_size > 0)) {
        return;
    }
    if (!p.face) return;
    const float baseline = centred_baseline(*p.face, y, pixel_size);
    const std::vector<PlacedGlyph>& glyphs = p.glyphs.glyphs;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const PlacedGlyph& g = glyphs[i];
        const float sc = text::face_scale(*g.face, pixel_size);
        const float gx = left_x + g.x + static_cast<float>(i) * letter_spacing_px;
        auto outlined = text::outline_glyph(g.face, g.glyph, sc, sc, gx, baseline);
        if (!outlined) continue;
        // A face without italic of its own (a fallback face too) is slanted.
        const bool slanted = p.mode == ObliqueMode::Synthetic || (italic && g.face != p.face);
        text::rasterize_glyph(target, *outlined, color,
                              slanted ? std::optional<float>(baseline) : std::nullopt);
    }
}

}  // namespace

float TextItem::line_width(const TextItem& item, std::string_view line, float scale) {
    const TextStyle style = item.style();
    float w = text::width(line, item.size, style) * scale;
    if (item.letter_spacing != 0.0f) {  // NaN counts as spacing too
        std::size_t n = 0;
        const SelectedFace sel = text::select_face(style);
        if (sel.face) {
            const float pixel_size = item.size * kPixelsPerPoint * scale;
            n = text::layout_glyphs(line, pixel_size, sel.face,
                                    text::secondary_sans(sel.face, item.bold))
                    .glyphs.size();
        } else {
            n = base::text::char_count(line);
        }
        const float gaps = n == 0 ? 0.0f : static_cast<float>(n - 1);
        w = std::fmax(w + item.letter_spacing * kPixelsPerPoint * scale * gaps, 0.0f);
    }
    return w;
}

float TextItem::max_line_width(const TextItem& item) {
    float widest = 0;
    for (std::string_view line : text::block_lines(item.text))
        widest = max_width(widest, line_width(item, line, 1.0f));
    return widest;
}

void TextItem::draw_lines(Pixmap& target, const TextItem& item, float scale, DrawPass pass) {
    const float s = scale;
    const std::vector<std::string_view> lines = text::block_lines(item.text);
    std::vector<float> widths;
    widths.reserve(lines.size());
    float max_w = 0;
    for (std::string_view line : lines) {
        widths.push_back(line_width(item, line, s));
        max_w = max_width(max_w, widths.back());
    }
    const std::size_t n = lines.size();
    const float block_w1 = max_line_width(item);
    const float cx1 = item.x - item.anchor * block_w1;
    const float cx = cx1 * s;
    const float t = item.size * kPixelsPerPoint;
    const float step = kLineStep * t * s;
    const float y0 = item.y * s - 0.5f * step * static_cast<float>(n - 1);

    if (item.highlight) {
        const float h1 = 1.2f * t + kLineStep * t * static_cast<float>(n - 1);
        const float left = s * (cx1 - block_w1 / 2.0f - 3.0f);
        const float top = s * (item.y - h1 / 2.0f - 3.0f);
        const float right = s * (cx1 + block_w1 / 2.0f + 3.0f);
        const float bottom = s * (item.y + h1 / 2.0f + 3.0f);
        const float w = right - left, h = bottom - top;
        constexpr float kMax = std::numeric_limits<float>::max();
        if (std::isfinite(left) && std::isfinite(top) && std::isfinite(right) &&
            std::isfinite(bottom) && w >= 0 && h >= 0 && w < kMax && h < kMax) {
            const bool aa = render_antialias();
            target.fill_rect(left, top, w, h, kHighlightFill, aa);
            target.stroke_rect(left, top, w, h, kHighlightLine, StrokeStyle{2.0 * s, 4.0}, aa);
        }
    }

    const float pixel_size = t * s;
    const bool plain = !item.family && item.letter_spacing == 0.0f && !item.italic;
    const TextStyle style = item.style();
    const float spacing_px = item.letter_spacing * kPixelsPerPoint * s;
    auto line_left = [&](std::size_t i) {
        float a = 0;
        if (item.alignment == LineAlignment::Center) a = (max_w - widths[i]) / 2.0f;
        if (item.alignment == LineAlignment::Right) a = max_w - widths[i];
        return cx - 0.5f * max_w + a;
    };
    // Each line is laid out once for its halo copies and its fill.
    std::vector<PreparedLine> prepared;
    prepared.reserve(n);
    for (std::string_view line : lines) {
        prepared.push_back(plain ? prepare_plain(line, pixel_size, item.bold)
                                 : prepare_styled(line, pixel_size, style));
    }
    auto draw_one = [&](std::size_t i, map::Color color, float dx, float dy) {
        const float xi = line_left(i);
        const float yi = y0 + static_cast<float>(i) * step;
        if (plain) {
            draw_prepared_plain(target, prepared[i], xi + widths[i] / 2.0f, yi, pixel_size, color,
                                dx, dy);
        } else {
            draw_prepared_styled(target, prepared[i], xi + dx, yi + dy, pixel_size, color,
                                 item.italic, spacing_px);
        }
    };

    if (item.halo && pass != DrawPass::FillOnly) {
        const float m = 1.2f * s;
        const float d = 0.7f * m;
        const float offsets[8][2] = {{-m, 0},  {m, 0}, {0, -m}, {0, m},
                                     {-d, -d}, {d, d}, {-d, d}, {d, -d}};
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto& o : offsets) draw_one(i, item.halo_color, o[0], o[1]);
        }
    }
    if (pass != DrawPass::HaloOnly) {
        for (std::size_t i = 0; i < n; ++i) draw_one(i, item.color, 0, 0);
    }
}

namespace text {

void draw(Pixmap& target, const TextItem& item, float scale) {
    if (item.runs.empty()) {
        if (item.rotation && std::isfinite(*item.rotation) &&
            std::fabs(*item.rotation) > kUprightRotation) {
            draw_rotated(target, item, *item.rotation, scale, DrawPass::Both);
        } else {
            TextItem::draw_lines(target, item, scale, DrawPass::Both);
        }
        return;
    }
    // Every halo goes under every run's text: all halos first.
    TextItem piece = item;
    piece.runs.clear();
    const DrawPass with_halo[] = {DrawPass::HaloOnly, DrawPass::FillOnly};
    const DrawPass fill_only[] = {DrawPass::FillOnly};
    const std::span<const DrawPass> passes =
        item.halo ? std::span<const DrawPass>(with_halo) : fill_only;
    for (DrawPass pass : passes) {
        for (const TextRun& run : item.runs) {
            piece.text = run.text;
            piece.x = item.x + run.dx;
            piece.y = item.y + run.dy;
            draw_rotated(target, piece, run.angle, scale, pass);
        }
    }
}

void draw_rotated(Pixmap& target, const TextItem& item, float angle, float scale, DrawPass pass) {
    const float s = scale;
    const float w = TextItem::max_line_width(item);
    const auto n = static_cast<float>(text::block_lines(item.text).size());
    const float g = kPixelsPerPoint * kLineStep * item.size;
    const float h = std::fmax(kLineStep * item.size + (n - 1.0f) * g, g);
    const float pad = item.size + 8.0f;
    const float cw = std::ceil((w + pad) * s);
    const float ch = std::ceil((h + pad) * s);
    if (!(cw <= kMaxCanvasSide) || !(ch <= kMaxCanvasSide)) return;  // also NaN
    auto canvas = Pixmap::create(static_cast<std::uint32_t>(std::max(cw, 1.0f)),
                                 static_cast<std::uint32_t>(std::max(ch, 1.0f)));
    if (!canvas) return;

    // The block centred on the canvas, upright, without highlight or tag.
    TextItem inner = item;
    inner.runs.clear();
    inner.x = cw / (2.0f * s) + item.anchor * w;
    inner.y = ch / (2.0f * s);
    inner.rotation.reset();
    inner.highlight = false;
    inner.tag.reset();
    TextItem::draw_lines(*canvas, inner, s, pass);

    const Affine to_centre =
        Affine::translate(-static_cast<double>(cw) / 2.0, -static_cast<double>(ch) / 2.0);
    const Affine place = Affine::translate(static_cast<double>((item.x - item.anchor * w) * s),
                                           static_cast<double>(item.y * s));
    const Affine transform = Affine::then(Affine::then(to_centre, Affine::rotate(angle)), place);
    target.draw_pixmap(*canvas, transform, 1.0, true);
}

void draw_line_plain(Pixmap& target, std::string_view text, float center_x, float y,
                     float pixel_size, map::Color color, bool bold, float dx, float dy) {
    draw_prepared_plain(target, prepare_plain(text, pixel_size, bold), center_x, y, pixel_size,
                        color, dx, dy);
}

void draw_line_styled(Pixmap& target, std::string_view text, float left_x, float y,
                      float pixel_size, map::Color color, const TextStyle& style,
                      float letter_spacing_px) {
    draw_prepared_styled(target, prepare_styled(text, pixel_size, style), left_x, y, pixel_size,
                         color, style.italic, letter_spacing_px);
}

void draw_layout_text(Pixmap& target, std::string_view text, float x, float y, float pixel_size,
                      map::Color color, bool bold, bool centred, bool halo) {
    if (!std::isfinite(pixel_size) || !(pixel_size > 0) || !std::isfinite(x) || !std::isfinite(y))
        return;
    if (!centred) x += 0.5f * text_width_at_size(text, pixel_size / kPixelsPerPoint, bold ? 1 : 0);
    const PreparedLine line = prepare_plain(text, pixel_size, bold);
    if (halo) {
        const float e = std::fmax(0.09f * pixel_size, 1.0f);
        const float offsets[4][2] = {{-e, 0}, {e, 0}, {0, -e}, {0, e}};
        for (const auto& o : offsets)
            draw_prepared_plain(target, line, x, y, pixel_size, kLayoutHalo, o[0], o[1]);
    }
    draw_prepared_plain(target, line, x, y, pixel_size, color, 0, 0);
}

}  // namespace text

}  // namespace orvella::render
