#pragma once
// The globe view: a map camera read as a perspective camera looking at the
// unit sphere, and the two camera moves that belong to the globe.
//
// A camera's centre (Web Mercator metres), resolution (Web Mercator metres per
// pixel), bearing and pitch place an eye five globe radii from the point under
// the view centre, tilted away from the screen's up direction by the pitch. The
// renderer builds one `GlobeView` per frame and draws everything through
// `project` / `unproject`; `horizon_arc` closes outlines clipped at the
// horizon and `box_visible` skips features that cannot show.
//
// A longitude l and latitude p give the sphere point (cos p cos l, cos p sin l,
// sin p).
#include <optional>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::map {

struct Camera;

namespace globe {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const Vec3&) const = default;
};

// The sphere point of a longitude and latitude in degrees.
Vec3 sphere_point(double lon_deg, double lat_deg);

// The points leading from a to b along the sphere in steps of at most `step`
// radians (at most 360 of them), ending with b and without a.
std::vector<Vec3> arc_points(Vec3 a, Vec3 b, double step);

// The step the renderer bends drawn segments with, in radians.
inline constexpr double kArcStep = 0.035;

}  // namespace globe

struct GlobeView {
    // The frame (right, up_axis, axis) is orthonormal: `right` is the screen's
    // right direction and `axis` points from the globe's centre to the eye.
    globe::Vec3 right;
    globe::Vec3 up_axis;
    globe::Vec3 axis;
    globe::Vec3 target;     // the sphere point under the view centre
    double distance = 6.0;  // eye distance from the centre, in globe radii
    // Rows: screen right, screen up and forward, in the (right, up_axis, axis)
    // frame.
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    double focal = 1.0;  // pixels
    double scale = 1.0;  // pixels per radian of arc at the view centre
    double center_x = 0.0;
    double center_y = 0.0;
    // The ellipse the globe's outline fills, centred at (center_x, disc_center_y).
    double disc_center_y = 0.0;
    double disc_radius_x = 0.0;
    double disc_radius_y = 0.0;

    static GlobeView make(const Camera& camera, double width, double height);

    // Screen pixels (from the top left) of a longitude/latitude; none on the far
    // side of the globe or for non-finite input.
    std::optional<geom::Coord> project(double lon, double lat) const;
    // Longitude/latitude (x, y) of the globe under a pixel; none off the globe.
    std::optional<geom::Coord> unproject(double sx, double sy) const;
    // The horizon points strictly between two horizon points given by their
    // (right, up_axis) coordinates, as (right, up_axis, axis) coordinates.
    std::vector<globe::Vec3> horizon_arc(double ax, double ay, double bx, double by) const;
    // Whether any part of a longitude/latitude box (degrees) may show; cheap,
    // with a margin, so a box near the horizon may pass.
    bool box_visible(double west, double south, double east, double north) const;

    // The eye position and the screen directions, in globe coordinates.
    globe::Vec3 eye() const;
    globe::Vec3 screen_right() const;
    globe::Vec3 screen_up() const;
    globe::Vec3 forward() const;
};

// Fits a longitude/latitude extent on the globe: small extents get the flat
// fit, larger ones centre the globe (latitude held within +-60) so that its
// outline fills 0.44 of the shorter viewport side.
void fit_extent_globe(Camera& camera, const geom::Extent& lonlat, double width, double height);

// Turns the globe under a screen offset of (dx, dy) pixels, keeping the ground
// size of a pixel; the centre latitude stops at +-85.
void pan_globe(Camera& camera, double dx, double dy, double width, double height);

}  // namespace orvella::map
