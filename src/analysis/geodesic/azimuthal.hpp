#pragma once
// The azimuthal equidistant projection on the reference sphere about a
// centre: distances and directions from the centre are true, which is what a
// buffer drawn around a place on the ground needs. Planar coordinates are
// metres, x towards the east and y towards the north at the centre.
#include "geom/geometry.hpp"

namespace orvella::analysis::geodesic {

class AeqdFrame {
  public:
    // The frame about (centre_lon, centre_lat) in degrees. The centre's
    // longitude is moved by whole turns to lie within 180 degrees of
    // `reference_lon`, so that the longitudes the inverse gives continue
    // those of the geometry being buffered; the latitude is held within
    // -90 ... 90.
    AeqdFrame(double centre_lon, double centre_lat, double reference_lon);

    // The point in the frame's metres; latitudes are held within -90 ... 90
    // and longitudes are not wrapped.
    geom::Coord forward(double lon, double lat) const;
    // The longitude/latitude of a planar point; the longitude is the centre's
    // plus the turn from it, not wrapped.
    geom::Coord inverse(double x, double y) const;

    double centre_lon() const { return lon0_; }
    double sin_lat0() const { return sin_lat0_; }
    double cos_lat0() const { return cos_lat0_; }

  private:
    double lon0_ = 0.0;
    double sin_lat0_ = 0.0;
    double cos_lat0_ = 1.0;
};

}  // namespace orvella::analysis::geodesic
