#pragma once
// How a map projection distorts the ground at one longitude/latitude, found
// numerically through the projection itself: the scales along the meridian
// and the parallel, the largest and smallest scale, the area scale and the
// largest angular distortion on the WGS 84 ellipsoid (Tissot's indicatrix).
#include <functional>
#include <optional>
#include <utility>

#include "geom/geometry.hpp"

namespace orvella::analysis {

struct Indicatrix {
    double h = 0.0;  // scale along the meridian
    double k = 0.0;  // scale along the parallel
    double a = 0.0;  // largest scale
    double b = 0.0;  // smallest scale
    double area_scale = 0.0;
    double max_angular_distortion = 0.0;  // degrees
};

// A projection as the indicatrix sees it: longitude and latitude in degrees
// to map x, y, or none where it cannot place the point.
using LonLatProjection =
    std::function<std::optional<std::pair<double, double>>(double lon, double lat)>;

// The indicatrix at (lon, lat) in degrees, the longitude first wrapped into
// [-180, 180). None where it means nothing: when the projection fails for any
// of the points around it, when the projection is not smooth there (a seam,
// an interruption or an edge between them), at a pole, and when a figure is
// not finite.
std::optional<Indicatrix> tissot_indicatrix(const LonLatProjection& project, double lon,
                                            double lat);

// Whether p0 and its neighbours p1 and p2 on either side lie as on a smooth
// curve: the steps p1 - p0 and p0 - p2 differ by at most half the longer one
// (plus 1e-9 for rounding). A projection's seam between them breaks it.
bool is_locally_linear(geom::Coord p0, geom::Coord p1, geom::Coord p2);

}  // namespace orvella::analysis
