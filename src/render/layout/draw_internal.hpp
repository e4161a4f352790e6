#pragma once
// Private to render/layout: what the element loop of `draw_page` hands each
// element's drawing, and the drawing of each kind. The loop looks the drawer
// up by the element kind's position in `map::ElementKind::Value`.
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "map/layout/layout.hpp"
#include "render/layout/legend.hpp"
#include "render/layout/page.hpp"
#include "render/layout/tokens.hpp"
#include "render/pixmap.hpp"

namespace orvella::map {
struct Map;
}  // namespace orvella::map

namespace orvella::render::layout {

struct DrawContext {
    Pixmap& page;
    const map::Layout& layout;
    std::span<map::Map> maps;
    const PageInfo& info;
    PageScale scale;
    // The map frames that can be shown, in element order.
    std::span<const FrameView> frames;
    // The classes each legend without `all_classes` lists, by map frame id
    // (worked out once per frame before any element is drawn).
    std::span<const std::pair<std::uint32_t, std::vector<legend::LayerLegend>>> legend_classes{};
    // Why the page failed, set by the drawer that returns false.
    std::optional<PageFailure> failure{};

    // The frame of an element id, or null.
    const FrameView* frame(std::uint32_t element_id) const;
    // The map of a frame view, or null when its index is outside the maps.
    map::Map* map_of(const FrameView& view) const;
    // The legend classes worked out for a frame id, or null.
    const std::vector<legend::LayerLegend>* classes_of(std::uint32_t frame_id) const;
};

// Draws one element into its rectangle; false makes the whole page fail.
using ElementDrawer = bool (*)(DrawContext& context, const map::Element& element,
                               const PixelRect& rect);
inline constexpr std::size_t kElementKinds = std::variant_size_v<map::ElementKind::Value>;
// One drawer per element kind, in the kinds' order; null where a kind draws
// nothing yet.
const std::array<ElementDrawer, kElementKinds>& element_drawers();

// ---- the kinds ----
bool draw_map_frame(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_text_element(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_picture_element(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_rectangle_element(DrawContext& context, const map::Element& element,
                            const PixelRect& rect);
bool draw_ellipse_element(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_line_element(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_north_arrow(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_scale_bar(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_legend_element(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_colorbar_element(DrawContext& context, const map::Element& element,
                           const PixelRect& rect);
bool draw_table_element(DrawContext& context, const map::Element& element, const PixelRect& rect);
bool draw_chart_element(DrawContext& context, const map::Element& element, const PixelRect& rect);

// The longitude/latitude grid of a map frame onto its own image (W x H
// pixels at frame pixel ratio rf), after the map and before the extent
// indicator and the shape clip.
void draw_frame_grid(Pixmap& image, const map::Map& map, const FrameView& view, double rf,
                     const map::Grid& grid, bool decimal_comma);

// The token context of the layout's texts: the first map frame in element
// order with a view whose map is in the list; no map otherwise.
FrameContext text_frame_context(const DrawContext& context);

}  // namespace orvella::render::layout
