#pragma once
// Print layout pages into pictures. Layout geometry is millimetres from the
// page's top-left corner, y downward; layout pixels are 96 to the inch, and
// every fixed size of the drawing is a multiple of the page scale r
// (pixels per millimetre over 96 dpi's, 1 at 96 dpi).
//
// `draw_page` is the one drawing routine behind every layout output (PNG and
// PDF pages, the SVG writer's element pictures, report pages that embed a
// layout). Renderers report a failure by giving no picture, never a message:
// the calling command words it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "render/pixmap.hpp"

namespace orvella::map {
struct Map;
struct Layout;
struct Element;
struct Camera;
}  // namespace orvella::map

namespace orvella::render::layout {

// Layout pixels per millimetre (96 / 25.4) and millimetres per layout pixel.
inline constexpr double kPxPerMm = 3.7795275590551185;
inline constexpr double kMmPerPx = 0.26458333333333334;

// What a page is drawn for: its name (the {pageName} token, empty when it
// has none), its number from 1 and the number of pages.
struct PageInfo {
    std::string name{};
    std::uint64_t number = 1;
    std::uint64_t count = 1;
};

// The pixel window of the page that a drawing fills: its size, and the page
// pixel (left, top) that becomes the picture's first column and row.
struct PageClip {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
};

// ---- page setup ----

// Pixels per millimetre for a page of width x height mm at `dpi` (dpi / 96
// held within 0.25..8, a page at most 60 million pixels and 12,000 pixels a
// side), and the page's size in whole pixels.
struct PagePixels {
    double px_per_mm = kPxPerMm;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
PagePixels page_pixel_scale(double width_mm, double height_mm, double dpi);

// The scale denominator of a map frame (ground metres per pixel over a
// 0.28 mm display pixel) at a centre in map units and a resolution in map
// units per pixel. The map is only read.
double frame_scale(const map::Map& map, double center_x, double center_y, double res);

// Where a map frame's own drawing covers it, without basemap, web tiles,
// graticule or remembered labels: flags row by row from the top-left,
// `mask_size` (held within 8..512) pixels along the longer side.
struct FrameOccupancy {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> covered;  // 1 where the map covers the pixel
};
// Nothing for a frame without area or a map that can't be drawn. The map's
// settings are set aside for the call and always put back.
std::optional<FrameOccupancy> frame_occupancy(map::Map& map, double center_x, double center_y,
                                              double res, double width_mm, double height_mm,
                                              std::uint32_t mask_size);

// Why a page gives no picture. The export words it: a page too large to
// draw, or the layer that kept it from being drawn and why.
struct PageFailure {
    enum class Kind : std::uint8_t {
        // The clip is too wide, or its picture can't be made.
        TooLarge = 0,
        // A legend's classes need a layer whose source can't be read.
        LayerUnreadable = 1,
        // A frame's render failed while one of its streamed layers had to be drawn.
        LayerPending = 2,
    };
    Kind kind = Kind::TooLarge;
    std::string layer{};  // the layer's name (LayerUnreadable, LayerPending)
    std::string error{};  // the read error's text (LayerUnreadable)
};

// One element drawn alone, transparent where it draws nothing, with the
// rectangle it covers in millimetres, snapped to whole page pixels.
struct ElementImage {
    Pixmap pixmap;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};
// The element covers no whole pixel of the page.
struct ElementEmpty {};
// No element has the id (a failure of kind TooLarge), or drawing it failed
// for the reason given.
struct ElementMissing {
    PageFailure failure{};
};
using ElementPicture = std::variant<ElementImage, ElementEmpty, ElementMissing>;
ElementPicture element_image(const map::Layout& layout, std::span<map::Map> maps,
                             const PageInfo& page, std::uint32_t element_id, double dpi);

// ---- page drawing ----

// The page's pixels per millimetre and r, its size unit.
struct PageScale {
    double px_per_mm = kPxPerMm;
    double r = 1.0;
    static PageScale of(double px_per_mm) { return PageScale{px_per_mm, px_per_mm / kPxPerMm}; }
};

// A map frame as the elements see it: its map's position in the maps list,
// the camera of `map::layout::frame_camera`, its size in 96-dpi pixels and
// its element id.
struct FrameView {
    std::size_t map = 0;
    double center_x = 0.0;
    double center_y = 0.0;
    double res = 1.0;  // map units per 96-dpi pixel
    double bearing = 0.0;
    double pitch = 0.0;
    double width_px = 0.0;
    double height_px = 0.0;
    std::uint32_t element = 0;

    // The frame's camera (centre, resolution, bearing and pitch).
    map::Camera camera() const;
};
// The pixel ratio a map frame of width_px x height_px layout pixels is drawn
// at on a page of scale r: r, held so the frame image stays within 60
// million pixels, and at least 0.01.
double frame_pixel_ratio(double r, double width_px, double height_px);
// That ratio held as well so that neither side of the frame image passes
// the renderer's longest side; the ratio a frame is drawn at.
double frame_drawn_ratio(double r, double width_px, double height_px);

// Nothing when the element is not a map frame or no map has its map's name
// (ASCII case ignored; the first match wins).
std::optional<FrameView> frame_view(const map::Element& element, std::span<const map::Map> maps);

// A page picture, or why it could not be drawn.
using PageDrawing = base::Outcome<Pixmap, PageFailure>;

// The layout (or, with `only`, the one visible element of that id) into a
// picture of the clip's size. The whole page starts opaque white, one
// element transparent.
PageDrawing draw_page(const map::Layout& layout, std::span<map::Map> maps, const PageInfo& page,
                      double px_per_mm, const PageClip& clip, std::optional<std::uint32_t> only);

// An element's rectangle in picture pixels.
struct PixelRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
};
// The grey box of an element that can't be drawn, with its centred text.
void draw_placeholder(Pixmap& target, const PixelRect& rect, std::string_view text, double r);

}  // namespace orvella::render::layout
