// Drawing the active map, as its camera shows it, to a PNG picture.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/render_view.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "render/frame/frame.hpp"

namespace orvella::engine {

namespace {

std::optional<double> finite_only(std::optional<double> v) {
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

// fmax/fmin keep the bound when the side is not a number.
double picture_side(std::optional<double> given, double fallback) {
    const double side = given.value_or(fallback);
    return std::fmin(std::fmax(side, kMinExportSide), kMaxExportSide);
}

}  // namespace

render::RenderView export_render_view(const map::Camera& camera, std::array<double, 2> export_size,
                                      std::optional<double> width, std::optional<double> height,
                                      std::optional<double> dpi) {
    width = finite_only(width);
    height = finite_only(height);
    dpi = finite_only(dpi);

    render::RenderView view;
    view.width = picture_side(width, export_size[0]);
    view.height = picture_side(height, export_size[1]);

    map::Camera cam = camera;
    if (width || height) {
        // The larger ratio keeps the whole ground of the export size in view;
        // fmax takes the width ratio alone when the height ratio is not a number.
        const double by_width = export_size[0] / view.width;
        const double by_height = export_size[1] / view.height;
        cam.res = camera.res * std::fmax(by_width, by_height);
        cam.normalize();
    }
    view.center_x = cam.center[0];
    view.center_y = cam.center[1];
    view.res = cam.res;
    view.bearing = cam.bearing;
    view.pitch = cam.pitch;
    view.pixel_ratio = std::clamp(dpi.value_or(96.0) / 96.0, 0.5, 6.0);
    view.flags = 0;
    return view;
}

base::Result<std::vector<std::uint8_t>> Session::render_active_map(std::optional<double> width,
                                                                   std::optional<double> height,
                                                                   std::optional<double> dpi,
                                                                   render::PictureFormat format) {
    // The camera is read before a project without maps gets its map, so such
    // a project is drawn with the default map's camera.
    const render::RenderView view =
        export_render_view(map().camera, export_size, width, height, dpi);
    // The map is brought up to date before each frame (sources the view
    // needs opened, finished reads taken) and keeps what the drawing left
    // afterwards; the drawing itself only reads it.
    map::Map& target = map_mut().first;
    render::FrameCache cache;
    auto picture = render::map_picture(
        std::as_const(target), view, cache,
        [&] { return render::prepare_map_image(target, view, true, cache); }, format);
    render::keep_drawn(target, cache);
    return picture;
}

}  // namespace orvella::engine
