#pragma once
// A map's camera: where it looks, at what resolution, bearing and pitch, and
// the view geometry that follows (perspective, the flat bands of a pitched
// view, spherical Web Mercator).
#include <array>
#include <optional>

#include "geom/geometry.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// Camera and view geometry
// ---------------------------------------------------------------------------

inline constexpr double kMercatorRadius = geom::kWebMercatorRadius;
inline constexpr double kMercatorMaxLat = geom::kWebMercatorMaxLat;
inline constexpr double kCentreBoundX = 30056262.514183864;
inline constexpr double kCentreBoundY = 20037508.342789244;
inline constexpr double kMinRes = 0.15;
inline constexpr double kMaxRes = 160000.0;
inline constexpr double kDefaultRes = 30000.0;
inline constexpr double kMaxPitch = 85.0;
inline constexpr double kPixelSize = 0.00028;  // metres, for scale denominators

struct ViewBand;

struct Camera {
    std::array<double, 2> center{0.0, 2000000.0};  // map units
    double res = kDefaultRes;                      // map units per pixel
    double bearing = 0.0;                          // degrees, clockwise from north
    double pitch = 0.0;                            // degrees of tilt

    // Brings bearing into (-180, 180], the resolution into its bounds, the
    // pitch to 0 or 1e-6..85 and the centre into its bounds.
    void normalize();
    void set_bearing(double degrees);
    void set_pitch(double degrees);
    // Fits an extent in map units into a view of width x height pixels.
    void fit_extent(const geom::Extent& e, double width, double height);
    // Pads a longitude/latitude extent, projects it with spherical Web
    // Mercator and fits it; nothing happens for an invalid extent or a view
    // side of 1 pixel or less.
    void fit_lon_lat_extent(const geom::Extent& lonlat, double width, double height);

    // ---- perspective of a view of width x height pixels ----
    // A view is pitched when its height is a positive finite number and the
    // pitch is at least 1e-6; otherwise it is flat.

    // The pixel showing a map point; nothing when it lies in front of the
    // near limit of a pitched view.
    std::optional<geom::Coord> map_to_view(double x, double y, double width, double height) const;
    // As `map_to_view`, the depth held at the near limit.
    geom::Coord map_to_view_clamped(double x, double y, double width, double height) const;
    // The map point under a pixel; pixels above the horizon or beyond the far
    // limit land on the far limit.
    geom::Coord view_to_map(double px, double py, double width, double height) const;
    // The ground area seen by the view.
    geom::Extent visible_extent(double width, double height) const;
    // Moves the centre against a drag of the content by (dx, dy) pixels.
    void pan_pixels(double dx, double dy);
    // Zooms by `factor` keeping the map point under the pixel in place.
    void zoom_about(double factor, double px, double py, double width, double height);
    // The flat, north-up bands a pitched view is drawn from (1 to 8).
    std::vector<ViewBand> pitched_bands(double width, double height) const;

    bool operator==(const Camera&) const = default;
};

// One flat part of a pitched view: the depths (over the camera distance) of
// its near and far edges and the north-up view that draws it.
struct ViewBand {
    double near_scale = 1.0;
    double far_scale = 1.0;
    std::array<double, 2> center{0.0, 0.0};
    double res = 0.0;
    double bearing = 0.0;
    double pitch = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const ViewBand&) const = default;
};

// Spherical Web Mercator; nothing for non-finite input.
std::optional<geom::Coord> mercator_forward(double lon, double lat);
std::optional<geom::Coord> mercator_inverse(double x, double y);

}  // namespace orvella::map
