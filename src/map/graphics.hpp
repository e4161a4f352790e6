#pragma once
// Graphics layers: features that carry their own look in their attributes
// (kind, text, colours, widths, font settings) instead of taking it from a
// renderer. These readers never fail: a missing field, a feature past the
// end or a value of the wrong kind gives the documented default.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/dataset.hpp"
#include "map/style/color.hpp"
#include "map/style/renderer.hpp"

namespace orvella::map {

enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };
// "left"; "center" or "centre"; "right". Trimmed (Unicode white space), ASCII
// case ignored; any other word gives none.
std::optional<TextAlign> parse_text_align(std::string_view text);

namespace graphics {

// An empty graphics layer's dataset: the twelve fields (kind, text, fill,
// outline, width, size, font_size, image, bold, italic, align,
// letter_spacing) of the table geometry type, no features, no source and no
// coordinate system.
data::Dataset new_dataset(std::string name);

// Fields are found by name with ASCII case ignored (the first match). Numbers
// are read from Int, finite Float, a trimmed decimal text that is finite, and
// Bool as 1 or 0; anything else takes the reader's default.

// The `kind` text, or the empty text when it is not a text.
std::string feature_kind(const data::Dataset& ds, std::size_t feature);
// Whether the feature's kind text is exactly (letter case included) one of the
// drawn graphics: text, line, point, curve, lasso, polygon, ellipse, picture,
// freehand, rectangle or circle. False for a feature without a kind.
bool is_graphic_kind(const data::Dataset& ds, std::size_t feature);
// The non-empty `text` of a feature whose kind is exactly "text".
std::optional<std::string> feature_text(const data::Dataset& ds, std::size_t feature);
// The `align` word; Left when missing or not recognised.
TextAlign text_align(const data::Dataset& ds, std::size_t feature);
// Bool as it is; a number (Int, Float or numeric text) that is finite and not
// 0 is true; anything else false.
bool italic(const data::Dataset& ds, std::size_t feature);
bool bold(const data::Dataset& ds, std::size_t feature);
// `font_size`, 14 by default, held within 2..400.
float font_size(const data::Dataset& ds, std::size_t feature);
// `fill` as "#RRGGBB" or "#RRGGBBAA"; opaque #202020 otherwise.
Color text_fill(const data::Dataset& ds, std::size_t feature);
// `letter_spacing`, 0 by default, held within -5..50.
float letter_spacing(const data::Dataset& ds, std::size_t feature);
// Fill (default #4A90D9 at alpha 0x5A), outline (default opaque #1F4E8C),
// width (1.5, held within 0..50) and size (10, held within 0..200) as a
// circle-marker symbol. Text and picture graphics draw no symbol (all zero);
// lines, curves and freehand lines take the outline colour as fill too.
Symbol symbol_from_attributes(const data::Dataset& ds, std::size_t feature);

}  // namespace graphics

}  // namespace orvella::map
