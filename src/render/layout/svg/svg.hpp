#pragma once
// One layout page as an SVG document whose user unit is the millimetre:
// every visible element one Inkscape layer, texts, rectangles, ellipses and
// lines as SVG shapes, every other kind drawn alone at the export resolution
// and embedded as a PNG picture.
#include <optional>
#include <span>
#include <string>

#include "render/layout/page.hpp"

namespace orvella::map {
struct Map;
struct Layout;
}  // namespace orvella::map

namespace orvella::render {

// The document as UTF-8 text; nothing when an embedded element can't be
// drawn or encoded (no partial document). Changes nothing.
std::optional<std::string> write_svg(const map::Layout& layout, std::span<map::Map> maps,
                                     double dpi, const layout::PageInfo& page);

}  // namespace orvella::render
