#pragma once
// Small drawing operations of a frame: the picture (icon) carried by a text
// item, an isolated canvas for layers blended as a whole, turning a label
// along a line by half a turn, a solid paint with a scaled alpha, and the
// attribution line at the foot of the map.
#include <span>
#include <string>
#include <vector>

#include "map/style/color.hpp"
#include "render/draw/path.hpp"
#include "render/pixmap.hpp"
#include "render/text/draw.hpp"

namespace orvella::render {

// Draws the item's icon picture (kind Upright or Rotated) centred on its icon
// position at its display size (a Rotated one turned clockwise by icon_angle),
// scaled to device pixels by the ratio; bilinear, source-over. Nothing for no
// icon or a non-finite placement.
void draw_item_picture(Pixmap& target, const TextItem& item, float ratio);

// When `isolate` is set: pushes the canvas on the stack, gives the canvas a
// fresh transparent picture of the same size and clears the flag. False only
// when the canvas cannot be set aside (too wide, or no memory for the fresh
// picture), in which case nothing changes.
bool begin_isolated_layer(Pixmap& canvas, std::vector<Pixmap>& stack, bool& isolate);

// A solid source-over paint of the colour with its alpha byte scaled
// (rounded half away from zero, clamped to 0..255); anti-aliasing follows the
// running render.
Paint with_alpha_scaled(map::Color color, float factor);

// The attribution texts joined with " | ", size 9, #333333 with a white
// halo, centred near the lower right corner. Nothing for an empty list.
void draw_attribution(Pixmap& target, std::span<const std::string> texts, float ratio);

namespace text {

// Turns a label set along a line (its runs) to read the other way: each
// glyph moves to the mirrored distance along the original glyph frame and
// turns by π. Advances are measured at the item's size and style.
void flip_path_label(TextItem& item);
// The same on glyphs with known advance widths (one per glyph; extra glyphs
// without an advance are left alone).
void flip_glyphs(std::span<TextRun> glyphs, std::span<const float> advances);

}  // namespace text

}  // namespace orvella::render
