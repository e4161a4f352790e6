#include "render/text/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "base/order.hpp"
#include "base/text.hpp"

namespace orvella::render::text {

namespace {

// At most this many characters of a line are laid out, found glyph or not:
// it bounds the cost of pathological label texts.
constexpr std::size_t kMaxLayoutChars = 500;

// Installed faces parsed once per (file, face index, synthetic bold), shared
// for the rest of the run. A null face remembers that loading failed.
struct FaceCacheKey {
    std::string path;
    std::uint32_t face_index = 0;
    bool synthetic_bold = false;
    auto operator<=>(const FaceCacheKey&) const = default;
};

struct FaceCache {
    std::mutex mu;
    std::map<FaceCacheKey, std::shared_ptr<const Face>> faces;
};

FaceCache& face_cache() {
    static FaceCache cache;
    return cache;
}

// The face's vertical extent in font units when it is a usable divisor
// (positive and finite), else nothing.
std::optional<float> usable_height(const Face& face) {
    const float height = face.ascender() - face.descender();
    if (std::isfinite(height) && height > 0.0f) return height;
    return std::nullopt;
}

// Pixels per font unit for a face drawn at `scale`. A face without a vertical
// extent (ascender equal to descender, or upside down) would divide by zero or
// by a negative height and throw every glyph to infinity or mirror the line;
// such a face is measured by its em square instead, and by nothing when it has
// none either.
float per_unit(const Face& face, float scale) {
    if (const auto height = usable_height(face)) return scale / *height;
    if (face.units_per_em() != 0) return scale / static_cast<float>(face.units_per_em());
    return 0.0f;
}

std::int32_t add_sat_i32(std::int32_t a, std::int32_t b) {
    const std::int64_t r = std::int64_t{a} + std::int64_t{b};
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        r, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t floor_i32(float v) {
    return base::saturating_cast<std::int32_t>(std::floor(v));
}
std::int32_t ceil_i32(float v) {
    return base::saturating_cast<std::int32_t>(std::ceil(v));
}

bool in_range(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

std::shared_ptr<const Face> load_installed_face(const SystemFace& face, bool synthetic_bold) {
    const FontBytes bytes = fonts::load_face_bytes(face);
    if (!bytes) return nullptr;
    std::unique_ptr<Face> parsed = Face::parse(bytes, face.face_index);
    if (!parsed) return nullptr;
    parsed = fonts::apply_bold_weight(std::move(parsed), synthetic_bold);
    return std::shared_ptr<const Face>(std::move(parsed));
}

// The installed face for a family index and the mode it draws in; nothing when
// the index is outside the catalog or no face of the family can be loaded.
std::optional<SelectedFace> select_installed_face(std::uint16_t family, bool bold, bool italic) {
    const SystemFontCatalog& catalog = fonts::system_catalog();
    if (family >= catalog.families.size()) return std::nullopt;
    const std::optional<FaceChoice> choice =
        fonts::choose_face(catalog.families[family], bold, italic);
    if (!choice) return std::nullopt;
    const ObliqueMode mode =
        choice->synthesize_italic ? ObliqueMode::Synthetic : ObliqueMode::Upright;
    FaceCacheKey key{choice->face.path, choice->face.face_index, bold && choice->face.weight < 600};

    FaceCache& cache = face_cache();
    {
        std::lock_guard lock(cache.mu);
        if (auto it = cache.faces.find(key); it != cache.faces.end()) {
            if (!it->second) return std::nullopt;
            return SelectedFace{it->second, mode};
        }
    }
    // Read and parse with the cache unlocked: a font file can be large.
    std::shared_ptr<const Face> loaded = load_installed_face(choice->face, key.synthetic_bold);
    std::shared_ptr<const Face> face;
    {
        std::lock_guard lock(cache.mu);
        // Another thread may have loaded the same face meanwhile: its entry wins.
        auto [it, inserted] = cache.faces.try_emplace(std::move(key), std::move(loaded));
        face = it->second;
    }
    if (!face) return std::nullopt;
    return SelectedFace{std::move(face), mode};
}

}  // namespace

bool is_invisible_char(char32_t c) {
    if (c <= 0x20 || in_range(c, 0x7F, 0x9F))
        return true;  // C0 controls, space, DEL, C1 controls (U+0085)
    switch (c) {
        case 0x00A0:
        case 0x00AD:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            break;
    }
    return in_range(c, 0x2000, 0x200F) || in_range(c, 0x2060, 0x2064) ||
           in_range(c, 0xFE00, 0xFE0F) || in_range(c, 0xE0100, 0xE01EF);
}

std::array<CjkScript, 3> cjk_fallback_order(char32_t c) {
    const bool hangul = in_range(c, 0x1100, 0x11FF) || in_range(c, 0x3130, 0x318F) ||
                        in_range(c, 0xA960, 0xA97F) || in_range(c, 0xAC00, 0xD7FF);
    if (hangul) return {CjkScript::Korean, CjkScript::Chinese, CjkScript::Japanese};
    const bool kana =
        in_range(c, 0x3040, 0x30FF) || in_range(c, 0x31F0, 0x31FF) || in_range(c, 0xFF66, 0xFF9F);
    if (kana) return {CjkScript::Japanese, CjkScript::Chinese, CjkScript::Korean};
    return {CjkScript::Chinese, CjkScript::Japanese, CjkScript::Korean};
}

std::optional<FaceGlyph> glyph_for_char(char32_t c, const std::shared_ptr<const Face>& primary,
                                        const std::shared_ptr<const Face>& secondary) {
    if (primary) {
        if (const std::uint16_t g = primary->glyph_index(c); g != 0) return FaceGlyph{primary, g};
    }
    // Invisible characters the primary face lacks take no room at all rather
    // than a fallback face's blank glyph.
    if (is_invisible_char(c)) return std::nullopt;
    if (secondary) {
        if (const std::uint16_t g = secondary->glyph_index(c); g != 0)
            return FaceGlyph{secondary, g};
    }
    for (const CjkScript script : cjk_fallback_order(c)) {
        std::shared_ptr<const Face> face = fonts::cjk_face(script);
        if (!face) continue;
        if (const std::uint16_t g = face->glyph_index(c); g != 0)
            return FaceGlyph{std::move(face), g};
    }
    return std::nullopt;
}

SelectedFace select_face(const TextStyle& style) {
    if (style.family) {
        if (auto installed = select_installed_face(*style.family, style.bold, style.italic))
            return *installed;
    }
    if (style.serif) {
        const SerifFaces* serif = fonts::serif_faces();
        if (serif && serif->regular) {
            if (style.italic) {
                const auto& italic = style.bold ? serif->bold_italic : serif->italic;
                if (italic) return SelectedFace{italic, ObliqueMode::Upright};
            }
            const auto& face = (style.bold && serif->bold) ? serif->bold : serif->regular;
            return SelectedFace{face, style.italic ? ObliqueMode::Synthetic : ObliqueMode::Upright};
        }
    }
    std::shared_ptr<const Face> sans =
        style.bold ? fonts::sans_bold_face() : fonts::sans_regular_face();
    if (!sans) return SelectedFace{nullptr, ObliqueMode::NoFont};
    return SelectedFace{std::move(sans),
                        style.italic ? ObliqueMode::Synthetic : ObliqueMode::Upright};
}

float face_scale(const Face& face, float pixel_size) {
    const auto height = usable_height(face);
    if (face.units_per_em() != 0 && height)
        return pixel_size * *height / static_cast<float>(face.units_per_em());
    return pixel_size;
}

float unit_factor(const Face& face, float pixel_size) {
    return per_unit(face, face_scale(face, pixel_size));
}

GlyphLine layout_glyphs(std::string_view text, float pixel_size,
                        const std::shared_ptr<const Face>& primary,
                        const std::shared_ptr<const Face>& secondary) {
    GlyphLine line;
    float pen = 0.0f;
    const Face* previous_face = nullptr;
    std::uint16_t previous_glyph = 0;
    // The unit factor of the face last asked, so a run of one face computes it once.
    const Face* factor_face = nullptr;
    float factor = 0.0f;
    std::size_t chars = 0;
    while (!text.empty() && chars < kMaxLayoutChars) {
        const base::text::Decoded d = base::text::decode_one(text);
        text.remove_prefix(d.len);
        ++chars;
        std::optional<FaceGlyph> found = glyph_for_char(d.cp, primary, secondary);
        if (!found) continue;
        const Face& face = *found->face;
        if (factor_face != &face) {
            factor_face = &face;
            factor = unit_factor(face, pixel_size);
        }
        // Kerning pairs only exist within one face's table.
        if (previous_face == &face) {
            if (const auto kern = face.kerning(previous_glyph, found->glyph))
                pen += static_cast<float>(*kern) * factor;
        }
        line.glyphs.push_back(PlacedGlyph{found->face, found->glyph, pen});
        pen += face.advance(found->glyph) * factor;
        previous_face = &face;
        previous_glyph = found->glyph;
    }
    line.count = line.glyphs.size();
    line.advance = pen;
    return line;
}

std::optional<OutlinedGlyph> outline_glyph(const std::shared_ptr<const Face>& face,
                                           std::uint16_t glyph, float h_scale, float v_scale,
                                           float x, float y) {
    if (!face) return std::nullopt;
    std::shared_ptr<const GlyphOutline> outline = face->outline(glyph);
    if (!outline) return std::nullopt;
    OutlinedGlyph out;
    out.hf = per_unit(*face, h_scale);
    out.vf = per_unit(*face, v_scale);
    const float tx_f = std::trunc(x);
    const float ty_f = std::trunc(y);
    const std::int32_t tx = base::saturating_cast<std::int32_t>(tx_f);
    const std::int32_t ty = base::saturating_cast<std::int32_t>(ty_f);
    // The fraction of an infinite position is 0 (its integer part is the limit).
    const float fx = std::isfinite(x) ? x - tx_f : 0.0f;
    const float fy = std::isfinite(y) ? y - ty_f : 0.0f;
    out.min_x = add_sat_i32(floor_i32(outline->x_min * out.hf + fx), tx);
    out.min_y = add_sat_i32(floor_i32(fy - outline->y_max * out.vf), ty);
    out.max_x = add_sat_i32(ceil_i32(outline->x_max * out.hf + fx), tx);
    out.max_y = add_sat_i32(ceil_i32(fy - outline->y_min * out.vf), ty);
    out.outline = std::move(outline);
    out.x = x;
    out.y = y;
    out.glyph = glyph;
    return out;
}

bool covers(std::string_view text, bool bold) {
    const std::shared_ptr<const Face> face =
        bold ? fonts::sans_bold_face() : fonts::sans_regular_face();
    if (!face) return true;
    while (!text.empty()) {
        const base::text::Decoded d = base::text::decode_one(text);
        text.remove_prefix(d.len);
        if (is_invisible_char(d.cp)) continue;
        if (!glyph_for_char(d.cp, face, nullptr)) return false;
    }
    return true;
}

std::shared_ptr<const Face> secondary_sans(const std::shared_ptr<const Face>& primary, bool bold) {
    std::shared_ptr<const Face> sans = bold ? fonts::sans_bold_face() : fonts::sans_regular_face();
    if (!sans || sans == primary) return nullptr;
    return sans;
}

std::pair<float, float> ink_bounds(std::string_view text, float pixel_size, const TextStyle& style,
                                   float letter_spacing_px) {
    const SelectedFace selected = select_face(style);
    if (selected.mode == ObliqueMode::NoFont || !selected.face) return {0.0f, 0.0f};
    const Face& primary = *selected.face;
    const GlyphLine line =
        layout_glyphs(text, pixel_size, selected.face, secondary_sans(selected.face, style.bold));
    // Drawing centres the text vertically on its y: the baseline sits half the
    // (ascender + descender) extent away from it.
    const float y0 =
        (primary.ascender() + primary.descender()) * unit_factor(primary, pixel_size) / 2.0f;
    float left = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
        const PlacedGlyph& g = line.glyphs[i];
        const float scale = face_scale(*g.face, pixel_size);
        const float x = g.x + static_cast<float>(i) * letter_spacing_px;
        const std::optional<OutlinedGlyph> o = outline_glyph(g.face, g.glyph, scale, scale, x, y0);
        if (!o) continue;
        const bool slanted =
            selected.mode == ObliqueMode::Synthetic || (style.italic && g.face != selected.face);
        float l = static_cast<float>(o->min_x);
        float r = static_cast<float>(o->max_x);
        if (slanted) {
            const float a = (y0 - static_cast<float>(o->min_y)) * kItalicShear;
            const float b = (y0 - static_cast<float>(o->max_y)) * kItalicShear;
            l = l + std::min(a, b);
            r = r + std::max(a, b) + 1.0f;
        }
        left = std::min(left, l);
        right = std::max(right, r);
    }
    if (!std::isfinite(left) || !std::isfinite(right)) return {0.0f, 0.0f};
    return {left, right};
}

}  // namespace orvella::render::text
