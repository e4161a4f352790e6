#pragma once
// Text into pixels: `text::draw` puts one `TextItem` (a map label, a
// decoration text, a layout text) onto a pixmap at a drawing scale, as a block
// of lines with an alignment, an optional highlight box, halo and rotation, or
// as runs each turned on its own (labels along curved lines). The single-line
// entries serve layout and report texts, and all text ends in the glyph
// accumulation rasteriser and `text::blend_pixel`.
//
// Item positions are logical pixels and item sizes points; the scale (pixel
// ratio) turns logical into device pixels. The single-line entries take
// device pixels.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/style/color.hpp"
#include "render/pixmap.hpp"
#include "render/text/layout.hpp"

namespace orvella::render {

enum class LineAlignment : std::uint8_t { Left = 0, Center = 1, Right = 2 };
enum class DrawPass : std::uint8_t { HaloOnly = 0, FillOnly = 1, Both = 2 };

struct TextRun {
    std::string text;
    float dx = 0, dy = 0;  // logical pixels from the item's x, y
    float angle = 0;       // radians
};

// What the label placer attaches to an item; text drawing carries it through
// copies and never reads it.
struct LabelTag {
    std::uint32_t kind = 0;
    float value = 0;
    std::shared_ptr<const void> owner;
    std::array<std::uint8_t, 16> extra{};
};

struct TextItem {
    std::string text;               // line feeds separate lines; at most 200 drawn
    std::vector<TextRun> runs;      // when not empty, drawn instead of `text`
    std::optional<float> rotation;  // radians, clockwise, about the block centre
    float x = 0, y = 0;             // anchor, logical pixels
    float size = 10;                // points
    map::Color color = map::Color::rgb(0, 0, 0);
    float anchor = 0;          // block centre at x − anchor × width
    float letter_spacing = 0;  // points
    bool halo = false;
    map::Color halo_color = map::Color::rgb(255, 255, 255);
    std::optional<std::uint16_t> family;
    bool bold = false;
    bool italic = false;
    bool highlight = false;
    LineAlignment alignment = LineAlignment::Center;
    std::optional<LabelTag> tag;     // never read here; dropped by the rotated inner copy
    std::array<float, 4> box_pad{};  // never read here

    // What label placement reads besides the text (never read by drawing):
    // the icon beside the text, the halo width and icon margin of the
    // collision boxes, and the placement switches.
    enum class IconKind : std::uint8_t { Upright = 0, Rotated = 1, None = 2 };
    IconKind icon_kind = IconKind::None;
    float icon_angle = 0;                      // radians, clockwise like rotation, for Rotated
    bool icon_upright = false;                 // a turned view folds icon_angle upright
    std::shared_ptr<const Pixmap> icon_image;  // premultiplied picture
    float icon_x = 0, icon_y = 0;              // centre, logical pixels
    float icon_width = 0, icon_height = 0;     // logical pixels
    float halo_width = 2;
    float icon_margin = 2;
    bool text_optional = false;
    bool icon_optional = false;
    bool text_allow_overlap = false;
    bool icon_allow_overlap = false;
    bool text_ignore_placement = false;
    bool icon_ignore_placement = false;

    TextStyle style() const { return TextStyle{bold, italic, false, family}; }
    // Width of one line in logical pixels × scale, letter spacing included.
    static float line_width(const TextItem& item, std::string_view line, float scale);
    // The widest of the first 200 lines at scale 1.
    static float max_line_width(const TextItem& item);
    // The block drawn upright.
    static void draw_lines(Pixmap& target, const TextItem& item, float scale, DrawPass pass);
};

namespace text {

void draw(Pixmap& target, const TextItem& item, float scale);
void draw_rotated(Pixmap& target, const TextItem& item, float angle, float scale, DrawPass pass);
void draw_line_plain(Pixmap& target, std::string_view text, float center_x, float y,
                     float pixel_size, map::Color color, bool bold, float dx, float dy);
void draw_line_styled(Pixmap& target, std::string_view text, float left_x, float y,
                      float pixel_size, map::Color color, const TextStyle& style,
                      float letter_spacing_px);
void draw_layout_text(Pixmap& target, std::string_view text, float x, float y, float pixel_size,
                      map::Color color, bool bold, bool centred, bool halo);
void rasterize_glyph(Pixmap& target, const OutlinedGlyph& glyph, map::Color color,
                     std::optional<float> slant_baseline);
void blend_pixel(Pixmap& target, std::int64_t column, std::int64_t row, map::Color color,
                 float coverage);

}  // namespace text

}  // namespace orvella::render
