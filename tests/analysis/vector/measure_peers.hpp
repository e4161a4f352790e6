// The peers the geometry measures are checked against: PROJ's geod for
// great-circle legs on the measuring sphere, and for areas PROJ's proj into
// the cylindrical equal-area projection of that sphere with the planar area
// SpatiaLite (through ogrinfo) gives the projected ring.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "geom/geometry.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

// One leg as PROJ's geod answers it: the azimuths at both ends (degrees,
// -180 ... 180) and the distance in metres.
struct GeodLeg {
    double azimuth = 0;
    double back_azimuth = 0;
    double distance = 0;
};

// PROJ's geod on the same sphere: the inverse of each leg.
inline std::vector<GeodLeg> geod_inverse(
    const std::vector<std::pair<geom::Coord, geom::Coord>>& legs) {
    TempDir dir;
    std::ostringstream in;
    in.precision(17);
    // geod reads latitude before longitude.
    for (const auto& [a, b] : legs) in << a.y << ' ' << a.x << ' ' << b.y << ' ' << b.x << '\n';
    const auto input = dir.put("legs.txt", in.str());
    const auto run = run_program("/usr/bin/geod", {"+a=6371008.8", "+b=6371008.8", "-I", "+units=m",
                                                   "-f", "%.12f", "-F", "%.9f", input.string()});
    std::vector<GeodLeg> out;
    if (!run.exited) return out;
    std::istringstream lines(run.output);
    GeodLeg leg;
    while (lines >> leg.azimuth >> leg.back_azimuth >> leg.distance) out.push_back(leg);
    return out;
}

// The inverse distance of each leg, in metres.
inline std::vector<double> geod_legs(const std::vector<std::pair<geom::Coord, geom::Coord>>& legs) {
    std::vector<double> out;
    for (const GeodLeg& leg : geod_inverse(legs)) out.push_back(leg.distance);
    return out;
}

// The sum of geod's legs along the points; `closed` adds the leg back to the
// first point. A leg between equal points is left out (it has no length).
inline double geod_path(const std::vector<geom::Coord>& points, bool closed) {
    std::vector<std::pair<geom::Coord, geom::Coord>> legs;
    const std::size_t n = points.size();
    for (std::size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
        const geom::Coord next = points[(i + 1) % n];
        if (next != points[i]) legs.emplace_back(points[i], next);
    }
    const std::vector<double> d = geod_legs(legs);
    EXPECT_EQ(d.size(), legs.size()) << "geod did not answer every leg";
    double total = 0;
    for (const double x : d) total += x;
    return total;
}

inline double geod_ring(const std::vector<geom::Coord>& ring) {
    return geod_path(ring, true);
}

// The area in square metres of the ring (closed for the peer) with straight
// edges on the sphere's cylindrical equal-area plane. Longitudes are given
// to proj as they are (+over), so a ring across the antimeridian is given
// with its longitudes continued past 180.
inline double equal_area(const std::vector<geom::Coord>& ring) {
    const auto plane = proj_points({"+proj=cea", "+R=6371008.8", "+over", "-f", "%.10f"}, ring);
    EXPECT_TRUE(plane) << plane.error();
    if (!plane || plane->size() != ring.size()) return -1;
    std::vector<geom::Coord> closed = *plane;
    closed.push_back(closed.front());
    std::string wkt = "POLYGON (";
    append_ring_wkt(wkt, closed);
    wkt += ")";
    const auto out = run_peer("ogrinfo", {":memory:", "-dialect", "SQLite", "-sql",
                                          "SELECT ST_Area(ST_GeomFromText('" + wkt + "')) AS a"});
    EXPECT_TRUE(out) << out.error();
    if (!out) return -1;
    const std::size_t at = out->find("a (Real) = ");
    EXPECT_NE(at, std::string::npos) << *out;
    if (at == std::string::npos) return -1;
    const std::vector<double> numbers = numbers_in(out->substr(at + 11));
    return numbers.empty() ? -1 : numbers.front();
}

}  // namespace orvella::tests
