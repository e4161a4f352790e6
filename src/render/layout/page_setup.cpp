// Page sizes in pixels, a frame's scale denominator, where a frame's own data
// lies, and one element drawn alone for the SVG writer's layers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/frame/frame.hpp"
#include "render/layout/page.hpp"

namespace orvella::render::layout {

namespace {

// The most pixels along a page side, and on a whole page: larger pages
// are drawn at a lower resolution.
constexpr double kPageSideMax = 12000.0;
constexpr double kPagePixelsMax = 60'000'000.0;
constexpr double kRatioMin = 0.25;
constexpr double kRatioMax = 8.0;
constexpr std::uint32_t kMaskMin = 8;
constexpr std::uint32_t kMaskMax = 512;

// Whole pixels towards zero; nothing below 0 or not a number.
std::uint32_t whole_pixels(double v) {
    if (!(v > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
}

// A page pixel index from a scaled millimetre, held within 0..limit.
double page_index(double v, std::uint32_t limit) {
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, 0.0, static_cast<double>(limit));
}

// The four settings of a map that are not its own data, set aside while the
// occupancy is drawn and put back however the drawing ends.
class ForeignLayersAside {
  public:
    explicit ForeignLayersAside(map::Map& map)
        : map_(map),
          basemap_(std::exchange(map.basemap, map::Basemap::Blank)),
          tiles_(std::exchange(map.tiles, {})),
          graticule_(std::exchange(map.graticule, false)),
          placements_(std::exchange(map.stored_label_placements, std::nullopt)) {}
    ~ForeignLayersAside() {
        map_.basemap = basemap_;
        map_.tiles = std::move(tiles_);
        map_.graticule = graticule_;
        map_.stored_label_placements = std::move(placements_);
    }
    ForeignLayersAside(const ForeignLayersAside&) = delete;
    ForeignLayersAside& operator=(const ForeignLayersAside&) = delete;

  private:
    map::Map& map_;
    map::Basemap basemap_;
    std::vector<map::TileLayer> tiles_;
    bool graticule_;
    std::optional<std::vector<std::array<std::int64_t, 3>>> placements_;
};

// A north-up, flat camera at a centre and resolution, held within the camera's bounds.
map::Camera flat_camera(double center_x, double center_y, double res) {
    map::Camera camera;
    camera.center = {center_x, center_y};
    camera.res = res;
    camera.bearing = 0.0;
    camera.pitch = 0.0;
    camera.normalize();
    return camera;
}

}  // namespace

PagePixels page_pixel_scale(double width_mm, double height_mm, double dpi) {
    const double ratio = std::clamp(std::isfinite(dpi) ? dpi / 96.0 : 1.0, kRatioMin, kRatioMax);
    const double base = ratio * kPxPerMm;
    // std::fmax and std::fmin keep the other operand when one is not a number.
    const double cap = std::sqrt(kPagePixelsMax / std::fmax(width_mm * height_mm, 1.0));
    const double s = std::isnan(cap) ? base : std::fmin(base, cap);

    const double w = std::fmin(std::fmax(s * width_mm, 1.0), kPageSideMax);
    const double h = std::fmin(std::fmax(s * height_mm, 1.0), kPageSideMax);

    // A side held at 12,000 pixels lowers the scale for both axes. A page
    // side that is not positive gives no ratio to hold the scale by.
    double scale = s;
    for (const double ratio_of_side : {w / width_mm, h / height_mm}) {
        if (ratio_of_side > 0.0) scale = std::fmin(scale, ratio_of_side);
    }
    return PagePixels{scale, whole_pixels(w), whole_pixels(h)};
}

double frame_scale(const map::Map& map, double center_x, double center_y, double res) {
    const map::Camera camera = flat_camera(center_x, center_y, res);
    const double ground = map.ground_scale_at(camera.center[0], camera.center[1]);
    return ground * camera.res / map::kPixelSize;
}

std::optional<FrameOccupancy> frame_occupancy(map::Map& map, double center_x, double center_y,
                                              double res, double width_mm, double height_mm,
                                              std::uint32_t mask_size) {
    if (!(width_mm > 0.0) || !(height_mm > 0.0)) return std::nullopt;
    const double wpx = width_mm * kPxPerMm;
    const double hpx = height_mm * kPxPerMm;
    const double n = std::clamp(mask_size, kMaskMin, kMaskMax);
    const double ratio = n / std::max(wpx, hpx);

    const RenderView view = RenderView::of(flat_camera(center_x, center_y, res), wpx, hpx, ratio);

    std::optional<MapImage> drawn;
    {
        const ForeignLayersAside aside(map);
        drawn = map_image(map, view, false);
    }
    if (!drawn) return std::nullopt;

    FrameOccupancy out;
    out.width = drawn->pixmap.width();
    out.height = drawn->pixmap.height();
    const std::size_t count = std::size_t{out.width} * out.height;
    out.covered.resize(count);
    const std::uint32_t* words = drawn->pixmap.words();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = words[i];
        out.covered[i] = (w >> 24) != 0 && w != 0xFFFFFFFFu ? 1 : 0;
    }
    return out;
}

ElementPicture element_image(const map::Layout& layout, std::span<map::Map> maps,
                             const PageInfo& page, std::uint32_t element_id, double dpi) {
    const auto found = std::find_if(layout.elements.begin(), layout.elements.end(),
                                    [&](const map::Element& e) { return e.id == element_id; });
    if (found == layout.elements.end()) return ElementMissing{};
    const map::Element& element = *found;

    const PagePixels px = page_pixel_scale(layout.width, layout.height, dpi);
    const double s = px.px_per_mm;
    const double left = page_index(std::floor(element.x * s), px.width);
    const double top = page_index(std::floor(element.y * s), px.height);
    const double right = page_index(std::ceil((element.x + element.w) * s), px.width);
    const double bottom = page_index(std::ceil((element.y + element.h) * s), px.height);
    const double width = std::max(right - left, 0.0);
    const double height = std::max(bottom - top, 0.0);
    if (width == 0.0 || height == 0.0) return ElementEmpty{};

    PageClip clip;
    clip.width = static_cast<std::uint32_t>(width);
    clip.height = static_cast<std::uint32_t>(height);
    clip.left = static_cast<std::int32_t>(left);
    clip.top = static_cast<std::int32_t>(top);
    auto drawn = draw_page(layout, maps, page, s, clip, element_id);
    if (!drawn) return ElementMissing{drawn.error()};
    return ElementImage{std::move(*drawn), left / s, top / s, width / s, height / s};
}

}  // namespace orvella::render::layout
