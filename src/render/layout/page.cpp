// A layout page into a picture: the map frames' views worked out first, then
// every element drawn in list order (later ones over earlier ones) by the
// drawer of its kind.
#include "render/layout/page.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/text.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/text/draw.hpp"
#include "render/view/view.hpp"

namespace orvella::render::layout {

namespace {

// The widest picture a page drawing makes.
constexpr std::uint32_t kMaxClipWidth = 536'870'911;

const map::Color kPlaceholderFill = map::Color::rgb(0xF0, 0xF1, 0xF3);
const map::Color kPlaceholderEdge = map::Color::rgb(0xA0, 0xA4, 0xAA);
const map::Color kPlaceholderText = map::Color::rgb(0x70, 0x74, 0x7A);

// The element's rectangle on the picture; none when it can't be placed.
std::optional<PixelRect> pixel_rect(const map::Element& e, double px_per_mm, const PageClip& clip) {
    // The clip offset is taken off before narrowing to float, so an element far along a large page
    // keeps its precision. An element at 10 mm with 4 pixels per mm and a clip starting at 15
    // lands at 25.
    const auto x0 = static_cast<float>(e.x * px_per_mm - clip.left);
    const auto y0 = static_cast<float>(e.y * px_per_mm - clip.top);
    // Thin elements are held to at least one pixel, so a line of zero height still gets a
    // rectangle. std::fmax also turns a NaN or negative size into 1.
    const float width = std::fmax(static_cast<float>(e.w * px_per_mm), 1.0f);
    const float height = std::fmax(static_cast<float>(e.h * px_per_mm), 1.0f);
    const float x1 = x0 + width;
    const float y1 = y0 + height;
    constexpr float kLargest = std::numeric_limits<float>::max();
    // The far corner is tested as well as the near one, since two finite floats can add up to
    // infinity.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        !(width < kLargest) || !(height < kLargest)) {
        return std::nullopt;
    }
    return PixelRect{x0, y0, x1, y1};
}

}  // namespace

// Null when the id belongs to no map frame, or to a frame whose map name matched none of the maps,
// because frame_view gives no view for either.
const FrameView* DrawContext::frame(std::uint32_t element_id) const {
    for (const FrameView& f : frames) {
        if (f.element == element_id) return &f;
    }
    return nullptr;
}

map::Map* DrawContext::map_of(const FrameView& view) const {
    return view.map < maps.size() ? &maps[view.map] : nullptr;
}

// Null means nothing was worked out for this frame, while an empty list means it was and no class
// shows. The caller has to tell the two apart.
const std::vector<legend::LayerLegend>* DrawContext::classes_of(std::uint32_t frame_id) const {
    for (const auto& [id, classes] : legend_classes) {
        if (id == frame_id) return &classes;
    }
    return nullptr;
}

// draw_page picks from this table by the index of the element's variant, so a kind added or moved
// there must take the same place here, or elements would go to the wrong drawer.
const std::array<ElementDrawer, kElementKinds>& element_drawers() {
    // In the order of map::ElementKind::Value.
    static const std::array<ElementDrawer, kElementKinds> drawers = {
        &draw_map_frame,          // MapFrame
        &draw_north_arrow,        // NorthArrow
        &draw_scale_bar,          // ScaleBar
        &draw_legend_element,     // Legend
        &draw_colorbar_element,   // Colorbar
        &draw_text_element,       // Text
        &draw_picture_element,    // Picture
        &draw_table_element,      // Table
        &draw_chart_element,      // Chart
        &draw_rectangle_element,  // Rectangle
        &draw_ellipse_element,    // Ellipse
        &draw_line_element,       // Line
    };
    return drawers;
}

map::Camera FrameView::camera() const {
    return CameraModel{width_px, height_px, center_x, center_y, res, bearing, pitch}.camera();
}

// The frame names its map by text, matched without regard to ASCII case. When several maps share a
// name the first one wins. Nothing is returned for other kinds of element or when no map matches.
std::optional<FrameView> frame_view(const map::Element& element, std::span<const map::Map> maps) {
    const auto* frame = element.kind.get_if<map::ElementKind::MapFrame>();
    if (!frame) return std::nullopt;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        if (!base::text::eq_ignore_ascii_case(maps[i].name, frame->map)) continue;
        const map::Camera camera = map::layout::frame_camera(
            maps[i], frame->center.x, frame->center.y, frame->scale, frame->bearing, frame->pitch);
        FrameView view;
        view.map = i;
        view.center_x = camera.center[0];
        view.center_y = camera.center[1];
        view.res = camera.res;
        view.bearing = camera.bearing;
        view.pitch = camera.pitch;
        // The view's size uses the fixed `kPxPerMm`, not the page's own `px_per_mm`, so a frame
        // covers the same ground at any output resolution. Resolution enters later, as the pixel
        // ratio draw_map_frame derives from the page scale.
        view.width_px = element.w * kPxPerMm;
        view.height_px = element.h * kPxPerMm;
        view.element = element.id;
        return view;
    }
    return std::nullopt;
}

void draw_placeholder(Pixmap& target, const PixelRect& rect, std::string_view text, double r) {
    const bool aa = render_antialias();
    target.fill_rect(rect.x0, rect.y0, rect.width(), rect.height(), kPlaceholderFill, aa);
    target.stroke_rect(rect.x0, rect.y0, rect.width(), rect.height(), kPlaceholderEdge,
                       StrokeStyle{r, 4.0}, aa);
    const auto size = static_cast<float>(13.3 * r);
    const float cx = (rect.x0 + rect.x1) / 2.0f;
    const float cy = (rect.y0 + rect.y1) / 2.0f;
    // std::isnormal turns away zero, subnormal, infinite and NaN sizes, and the second test
    // negative ones. The box is drawn either way; only its text is left out.
    if (std::isnormal(size) && size > 0.0f && std::isfinite(cx) && std::isfinite(cy)) {
        text::draw_line_plain(target, text, cx, cy, size, kPlaceholderText, false, 0.0f, 0.0f);
    }
}

// Gives either a complete picture or a failure, never a partly drawn page. With `only` set, just
// that element is drawn, but the views of all frames are still worked out because the element may
// refer to one of them.
PageDrawing draw_page(const map::Layout& layout, std::span<map::Map> maps, const PageInfo& page,
                      double px_per_mm, const PageClip& clip, std::optional<std::uint32_t> only) {
    if (clip.width > kMaxClipWidth) return PageFailure{};
    auto picture = Pixmap::create(clip.width, clip.height);
    if (!picture) return PageFailure{};
    // A single element is drawn without the white page beneath it.
    if (!only) picture->fill(map::Color::rgb(255, 255, 255));

    // Every frame's view, hidden frames included: elements attached to a
    // hidden frame still show what it would.
    std::vector<FrameView> frames;
    for (const map::Element& e : layout.elements) {
        if (auto view = frame_view(e, maps)) frames.push_back(*view);
    }

    DrawContext context{*picture, layout, maps, page, PageScale::of(px_per_mm), frames};

    // The classes each legend lists for what its frame shows, worked out
    // once per frame before any element is drawn: the map's streamed layers
    // first load the frame's view, then the classes are read for it.
    std::vector<std::pair<std::uint32_t, std::vector<legend::LayerLegend>>> legend_classes;
    for (const map::Element& e : layout.elements) {
        // Legends that won't be drawn are passed over, so their layers are not loaded or walked
        // and can't fail the page.
        if (!e.visible || (only && e.id != *only)) continue;
        const auto* lg = e.kind.get_if<map::ElementKind::Legend>();
        if (!lg || lg->all_classes) continue;
        // Several legends may name the same frame. The first one does the work and the others find
        // its result by the frame's id.
        if (std::any_of(legend_classes.begin(), legend_classes.end(),
                        [&](const auto& done) { return done.first == lg->frame; }))
            continue;
        const FrameView* view = context.frame(lg->frame);
        map::Map* map = view ? context.map_of(*view) : nullptr;
        // Nothing is recorded for a legend without a frame or map; draw_legend_element returns
        // early for it on the same two lookups.
        if (!map) continue;
        const RenderView rv = RenderView::of(view->camera(), view->width_px, view->height_px, 1.0);
        const geom::Extent bounds = view_lonlat_bounds(*map, rv);
        const double s = frame_scale(*map, view->center_x, view->center_y, view->res);
        // This must come before visible_classes, which expects the map's view budget to be shared
        // already for the view it is given. Both calls therefore get the same bounds and scale.
        map->refresh_layer_views(bounds, s, /*wait=*/true);
        auto classes = legend::visible_classes(*map, s, bounds);
        if (!classes) {
            const legend::UnreadableLayer& failed = classes.error();
            return PageFailure{PageFailure::Kind::LayerUnreadable, failed.name, failed.error};
        }
        legend_classes.emplace_back(lg->frame, std::move(*classes));
    }
    // Handed over once the list is complete. The loop above only uses the context to look up
    // frames and maps, which were in place when it was built.
    context.legend_classes = legend_classes;

    const auto& drawers = element_drawers();
    for (const map::Element& e : layout.elements) {
        // Tested before `only`, so asking for a hidden element gives an empty picture, not a
        // failure.
        if (!e.visible) continue;
        if (only && e.id != *only) continue;
        const auto rect = pixel_rect(e, px_per_mm, clip);
        // An element whose rectangle can't be placed is left out, and the rest of the page is
        // still drawn.
        if (!rect) continue;
        const ElementDrawer drawer = drawers[e.kind.value.index()];
        // A drawer that returns false ends the page at once. The reason is whatever it left in
        // `context.failure`, as draw_map_frame does for a layer still waiting for data, or a
        // default failure when it left none.
        if (drawer && !drawer(context, e, *rect)) return context.failure.value_or(PageFailure{});
    }
    return std::move(*picture);
}

}  // namespace orvella::render::layout
