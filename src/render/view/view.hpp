#pragma once
// The view a frame is drawn for and the camera model every drawing pass
// shares: map points to view pixels and back (bearing, pitch), the view's
// longitude/latitude bounds, directions carried between views, and device
// pixels to longitude/latitude.
//
// Screen y grows downwards, map y upwards. A view is pitched when its pitch
// is finite and at least 1e-6 and its height a positive finite number; the
// pitch used is min(pitch, 85) degrees and the camera stands 1.5 × the height
// from the screen plane.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/geometry.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::map {
struct Map;
struct GlobeView;
struct Camera;
class Projection;
}  // namespace orvella::map

namespace orvella::render {

inline constexpr double kWebMercatorRadius = geom::kWebMercatorRadius;

// The most device pixels on a side of a drawn frame: a view's sides are held
// within 1..kMaxFrameSide when its frame is made.
inline constexpr double kMaxFrameSide = 8192.0;

struct RenderView {
    double width = 0;  // logical (CSS) pixels
    double height = 0;
    double pixel_ratio = 1;  // device pixels per logical pixel
    double center_x = 0;     // map units
    double center_y = 0;
    double res = 1;          // map units per logical pixel
    double bearing = 0;      // degrees
    double pitch = 0;        // degrees
    std::uint8_t flags = 0;  // bit 0: dark surroundings of a globe backdrop

    // A view of width x height logical pixels through a camera, no flags set.
    static RenderView of(const map::Camera& camera, double width, double height,
                         double pixel_ratio);

    // The logical view pixel of a map point (flat and tilted camera; the
    // depth of a tilted view held at the near limit).
    std::array<double, 2> map_to_view(double x, double y) const;

    // Device pixels of longitude/latitude points (x longitude, y latitude),
    // through the map's projection and this camera: one entry per point,
    // nothing for a point the projection refuses, that lies before the near
    // limit of a tilted view, or whose pixel is not finite.
    std::vector<std::optional<std::array<float, 2>>> lon_lat_to_pixels(
        const map::Map& map, std::span<const geom::Coord> lonlat) const;
    // Longitude/latitude shown at a device pixel: through the globe when one
    // is given, else back through the camera (pixels above the horizon land
    // 16 focal distances deep) and the projection (none: spherical Web
    // Mercator). Nothing for a pixel off the globe, a refused inverse, a
    // non-finite answer or a latitude beyond ±90.
    std::optional<std::array<double, 2>> pixels_to_lon_lat(const map::GlobeView* globe,
                                                           const map::Projection* projection,
                                                           double x, double y) const;
};

// The camera part of a view, for the pure camera transforms.
struct CameraModel {
    double width = 0, height = 0;
    double center_x = 0, center_y = 0, res = 1, bearing = 0, pitch = 0;

    static CameraModel of(const RenderView& v) {
        return CameraModel{v.width, v.height, v.center_x, v.center_y, v.res, v.bearing, v.pitch};
    }
    bool pitched() const;
    double focal() const { return 1.5 * height; }
    map::Camera camera() const;
    // Screen (logical pixels) to map; points at or above the horizon, or
    // beyond 16 focal distances, land on the far point.
    std::array<double, 2> screen_to_map(double x, double y) const;
    // Map to screen with the depth of a tilted view; nothing behind the near
    // limit (depth ≤ 0.05 × focal).
    struct Forward {
        double x = 0, y = 0;
        double depth = 0;  // the focal distance for a flat view
    };
    std::optional<Forward> map_to_screen(double mx, double my) const;
    // The same with the depth held at least at the near limit: always an answer.
    std::array<double, 2> map_to_screen_clamped(double mx, double my) const;
};

// Longitude/latitude bounds of a view (-180, -85, 180, 85 on any failure).
geom::Extent view_lonlat_bounds(const map::Map& map, const RenderView& view);

// The target of `view_direction_angle`: camera B and the limit row above
// which nothing of B counts.
struct DirectionContext {
    CameraModel source;  // view A
    CameraModel target;  // camera B
    float limit_y = 0;
};
std::optional<float> view_direction_angle(const DirectionContext& ctx, float x, float y,
                                          float angle);

// Longitude/latitude shown at a device pixel of a frame.
struct PixelContext {
    double pixel_ratio = 1;
    const map::GlobeView* globe = nullptr;        // a globe frame
    const map::Projection* projection = nullptr;  // none: spherical Web Mercator
    RenderView view;
};
std::optional<std::array<double, 2>> pixel_to_lonlat(const PixelContext& ctx, double x, double y);
// The same as a callable over the frame's device pixels (what the view
// effects take). The context's globe and projection must outlive it.
std::function<std::optional<std::array<double, 2>>(double, double)> frame_pixel_to_lon_lat(
    PixelContext ctx);

}  // namespace orvella::render
