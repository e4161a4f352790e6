#pragma once
// Planar rings of a local azimuthal equidistant frame brought back to
// longitude/latitude. Mapped point by point, a ring across the 180th
// meridian would jump by a whole turn between neighbours, and a ring around
// a pole could not close at all: the first comes back with longitudes that
// run on past 180, the second as a cap bounded by the +-180 meridians and the
// pole's latitude.
#include <span>
#include <vector>

#include "analysis/geodesic/azimuthal.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::geodesic {

// The ring (closed or not) in degrees: a polar cap when it encloses the north
// pole, else the south pole; otherwise as many points as given, each
// longitude within half a turn of the one before.
std::vector<geom::Coord> unproject_ring(const AeqdFrame& frame, std::span<const geom::Coord> ring);

// Whether the pole at `pole_lat` (held within -90 ... 90) lies strictly
// inside the planar ring, which is closed first; on the ring counts as
// outside.
bool pole_in_ring(const AeqdFrame& frame, std::span<const geom::Coord> ring, double pole_lat);

// The cap a ring around the pole encloses, from the planar ring and its
// point-by-point inverse: the inverse with longitudes wrapped into
// -180 ... 180, opened where it crosses the 180th meridian and closed along
// that meridian and the pole's latitude. The inverse unchanged when it never
// crosses the meridian.
std::vector<geom::Coord> polar_cap_ring(const AeqdFrame& frame, std::span<const geom::Coord> ring,
                                        std::span<const geom::Coord> unprojected, double pole_lat);

}  // namespace orvella::analysis::geodesic
