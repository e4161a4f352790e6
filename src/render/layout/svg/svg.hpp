#pragma once
// One layout page as an SVG document whose user unit is the millimetre:
// every visible element one Inkscape layer, texts, rectangles, ellipses and
// lines as SVG shapes, every other kind drawn alone at the export resolution
// and embedded as a PNG picture.
#include <span>
#include <string>

#include "base/result.hpp"
#include "render/layout/page.hpp"

namespace orvella::map {
struct Map;
struct Layout;
}  // namespace orvella::map

namespace orvella::render {

// The document as UTF-8 text, or why an embedded element could not be drawn
// (a picture that can't be encoded counts as too large); never a partial
// document. Changes nothing.
base::Outcome<std::string, layout::PageFailure> write_svg(const map::Layout& layout,
                                                          std::span<map::Map> maps, double dpi,
                                                          const layout::PageInfo& page);

}  // namespace orvella::render
