#pragma once
// One line of text turned into positioned glyphs: the face for a style, a
// glyph for every character (the primary face, then a secondary one, then the
// CJK fallbacks), kerning from the face's 'kern' table and advances. Text is
// laid out left to right in character order: no bidirectional reordering, no
// shaping, no ligatures. Pixel size means pixels per em (points × 1.33).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "render/text/face.hpp"
#include "render/text/fonts.hpp"

namespace orvella::render {

// The face choice of a text.
struct TextStyle {
    bool bold = false;
    bool italic = false;
    bool serif = false;
    std::optional<std::uint16_t> family;  // index into the installed-font catalog
    bool operator==(const TextStyle&) const = default;
};

enum class ObliqueMode : std::uint8_t {
    Upright,    // glyphs drawn as they are
    Synthetic,  // italic simulated by slanting with the shear 0.2126
    NoFont,     // no face at all
};

inline constexpr float kItalicShear = 0.2126f;
// A font's pixel size (pixels per em) is its point size × this.
inline constexpr float kPixelsPerPoint = 1.33f;

struct PlacedGlyph {
    std::shared_ptr<const Face> face;
    std::uint16_t glyph = 0;
    float x = 0;  // pen position in pixels from the start of the line, kerning included
};

struct GlyphLine {
    std::vector<PlacedGlyph> glyphs;
    std::size_t count = 0;
    float advance = 0;  // pen position after the last glyph
};

// A glyph outline placed at a pixel position.
struct OutlinedGlyph {
    std::shared_ptr<const GlyphOutline> outline;
    float hf = 0, vf = 0;  // pixels per font unit
    // Pixel bounds (y grows downwards).
    std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    float x = 0, y = 0;
    std::uint16_t glyph = 0;
};

struct FaceGlyph {
    std::shared_ptr<const Face> face;
    std::uint16_t glyph = 0;
};

struct SelectedFace {
    std::shared_ptr<const Face> face;  // null with NoFont
    ObliqueMode mode = ObliqueMode::NoFont;
};

namespace text {

// White space, controls, soft hyphen, zero-width and direction marks,
// invisible operators, variation selectors and the byte order mark.
bool is_invisible_char(char32_t c);
// The order in which the CJK fallback faces are tried for a character:
// Korean first for Hangul, Japanese first for kana, Chinese first otherwise.
std::array<CjkScript, 3> cjk_fallback_order(char32_t c);
// The face and glyph that draw a character, or nothing.
std::optional<FaceGlyph> glyph_for_char(char32_t c, const std::shared_ptr<const Face>& primary,
                                        const std::shared_ptr<const Face>& secondary);
SelectedFace select_face(const TextStyle& style);
// Pixels per font unit of a face at a pixel size.
float unit_factor(const Face& face, float pixel_size);
// The line's glyphs, at most 500 characters.
GlyphLine layout_glyphs(std::string_view text, float pixel_size,
                        const std::shared_ptr<const Face>& primary,
                        const std::shared_ptr<const Face>& secondary);
std::optional<OutlinedGlyph> outline_glyph(const std::shared_ptr<const Face>& face,
                                           std::uint16_t glyph, float h_scale, float v_scale,
                                           float x, float y);
// The face's scale of a pixel size (s × height / units per em, or s).
float face_scale(const Face& face, float pixel_size);
// True when the sans face of the weight shows every visible character.
bool covers(std::string_view text, bool bold);
// How far the ink of a text reaches: (left, right) in pixels from its start.
std::pair<float, float> ink_bounds(std::string_view text, float pixel_size, const TextStyle& style,
                                   float letter_spacing_px);
// The sans face chosen by the bold flag as a secondary face of `primary`:
// null when it is missing or is `primary` itself.
std::shared_ptr<const Face> secondary_sans(const std::shared_ptr<const Face>& primary, bool bold);

}  // namespace text

}  // namespace orvella::render
