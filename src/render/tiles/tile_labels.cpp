/*
 * Turns each symbol candidate into a text item the frame can place, carrying its icon and key
 * along. The text is first split into drawable lines, then wrapped or joined, and only then
 * measured, because the block's height enters its vertical position. Icons are converted through
 * picture_pixmap and shared between the items of one call by a map keyed on the picture. Sizes
 * arrive in pixels and are turned into points for the text functions, while positions stay in
 * pixels.
 */
#include "render/tiles/tile_labels.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"
#include "render/tiles/style/style_paint.hpp"

namespace orvella::render {

namespace {

// The lines of a label worth drawing: split at line feeds, trimmed, and
// kept when not empty and the label font draws every visible character.
std::vector<std::string_view> drawable_lines(std::string_view text, bool bold) {
    // The views point into the caller's text and are valid only as long as it is. A text "A\n\nB"
    // yields "A" and "B" if the font covers both.
    std::vector<std::string_view> lines;
    while (true) {
        // Without a further line feed, end is npos and substr takes the whole rest, so the last
        // line is handled before the loop breaks.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = base::text::trim(line);
        if (!line.empty() && text::covers(line, bold)) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string prepared_text(const std::vector<std::string_view>& lines, float size_pt, bool bold,
                          float spacing_pt, float wrap_px) {
    std::string out;
    // With a wrap width each line is wrapped by itself, so its line feed survives as a break.
    // Without one, the lines are joined by spaces into a single line.
    if (wrap_px > 0) {
        for (std::string_view line : lines) {
            for (std::string& piece :
                 text::wrap(line, size_pt, bold ? 1 : 0, spacing_pt, wrap_px)) {
                if (!out.empty()) out += '\n';
                out += piece;
            }
        }
        return out;
    }
    for (std::string_view line : lines) {
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

map::Color color_of(tiles::StyleColor c) {
    return map::Color::rgba(c.r, c.g, c.b, c.a);
}

}  // namespace

std::vector<TileLabelCandidate> frame_label_candidates(
    std::span<const tiles::SymbolCandidate> symbols) {
    std::vector<TileLabelCandidate> out;
    // Sprite icons are shared by many candidates: each is converted once.
    std::map<const tiles::IconPicture*, std::shared_ptr<const Pixmap>> icons;
    for (const tiles::SymbolCandidate& s : symbols) {
        std::shared_ptr<const Pixmap> icon;
        if (s.icon && s.icon->image) {
            // The entry starts as a null pointer and stays null when the conversion fails, so a
            // bad picture is not tried again for later candidates.
            auto [it, fresh] = icons.try_emplace(s.icon->image.get());
            if (fresh) {
                if (auto pm = picture_pixmap(*s.icon->image))
                    it->second = std::make_shared<const Pixmap>(std::move(*pm));
            }
            icon = it->second;
        }
        const std::vector<std::string_view> lines = drawable_lines(s.text, s.bold);
        // An icon that could not be converted counts as no icon here.
        if (lines.empty() && !icon) continue;

        const float size_px = s.text_size;
        const float size_pt = size_px / kPixelsPerPoint;
        // Spacing, wrap width and text offset are multiples of the text size: at 16 pixels, a
        // max_width of 10 wraps at 160 pixels.
        const float spacing_pt = s.letter_spacing * size_pt;
        const float wrap_px = size_px * s.max_width;

        TextItem item;
        item.text = prepared_text(lines, size_pt, s.bold, spacing_pt, wrap_px);
        item.size = size_pt;
        item.letter_spacing = spacing_pt;
        const float height = text::block_height(item.text, size_pt);
        item.x = s.position[0] + size_px * s.text_offset[0];
        // With a height of 20, an anchor of 0.5, a size of 16 and an offset of 1, the item sits 10
        // + 16 = 26 pixels below the position.
        item.y = s.position[1] + height * s.anchor[1] + size_px * s.text_offset[1];
        // The candidate gives the block centre's offset to the right; the
        // item places the centre at x − anchor × width.
        item.anchor = -s.anchor[0];
        // Both measure angles from the x axis towards y on a y-down picture,
        // so a label keeps the slope of its line.
        if (s.text_angle) item.rotation = *s.text_angle;
        // Values from −0.25 to 0.25, both included, are centred.
        item.alignment = s.justify < -0.25f  ? LineAlignment::Left
                         : s.justify > 0.25f ? LineAlignment::Right
                                             : LineAlignment::Center;
        item.color = color_of(s.text_color);
        if (s.halo) {
            item.halo = true;
            item.halo_color = color_of(*s.halo);
        }
        item.bold = s.bold;
        item.italic = s.italic;
        item.halo_width = s.text_padding;
        item.icon_margin = s.icon_padding;
        item.text_optional = s.text_optional;
        item.icon_optional = s.icon_optional;
        item.text_allow_overlap = s.text_allow_overlap;
        item.icon_allow_overlap = s.icon_allow_overlap;
        item.text_ignore_placement = s.text_ignore_placement;
        item.icon_ignore_placement = s.icon_ignore_placement;
        // A converted icon implies that s.icon is set, so its fields can be read without another
        // check.
        if (icon) {
            item.icon_image = std::move(icon);
            item.icon_x = s.position[0] + s.icon->offset[0];
            item.icon_y = s.position[1] + s.icon->offset[1];
            item.icon_width = s.icon->size[0];
            item.icon_height = s.icon->size[1];
            if (s.icon->angle) {
                item.icon_kind = TextItem::IconKind::Rotated;
                item.icon_angle = *s.icon->angle;
                item.icon_upright = s.icon->keep_upright;
            } else {
                item.icon_kind = TextItem::IconKind::Upright;
            }
        }
        out.push_back(TileLabelCandidate{std::move(item), s.key});
    }
    return out;
}

}  // namespace orvella::render
