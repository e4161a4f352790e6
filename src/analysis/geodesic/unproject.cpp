#include "analysis/geodesic/unproject.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvella::analysis::geodesic {
namespace {

constexpr int kBisectionSteps = 50;

// The longitude moved by whole turns into -180 ... 180 (180 itself to -180).
double wrapped(double lon) {
    double turn = std::fmod(lon + 180.0, 360.0);
    if (turn < 0.0) turn += 360.0;
    return turn - 180.0;
}

// Whether p lies on the segment a-b (its ends included).
bool on_segment(geom::Coord p, geom::Coord a, geom::Coord b) {
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross != 0.0) return false;
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Crossing count of a ray towards +x over the closed ring's edges; a point on
// an edge is outside.
bool strictly_inside(geom::Coord p, std::span<const geom::Coord> ring) {
    bool inside = false;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const geom::Coord a = ring[i - 1];
        const geom::Coord b = ring[i];
        if (on_segment(p, a, b)) return false;
        if ((a.y > p.y) != (b.y > p.y)) {
            const double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (p.x < x) inside = !inside;
        }
    }
    return inside;
}

}  // namespace

bool pole_in_ring(const AeqdFrame& frame, std::span<const geom::Coord> ring, double pole_lat) {
    if (ring.empty()) return false;
    pole_lat = std::clamp(pole_lat, -90.0, 90.0);
    const geom::Coord pole = frame.forward(0.0, pole_lat);
    // The pole opposite the frame's centre has no one place on the plane
    // (the projection sends it to the centre): it lies inside no ring.
    if (pole.x == 0.0 && pole.y == 0.0 && frame.sin_lat0() * pole_lat < 0.0) return false;
    geom::Ring closed(ring.begin(), ring.end());
    geom::close_ring(closed);
    return strictly_inside(pole, closed);
}

std::vector<geom::Coord> polar_cap_ring(const AeqdFrame& frame, std::span<const geom::Coord> ring,
                                        std::span<const geom::Coord> unprojected, double pole_lat) {
    if (unprojected.empty()) return {};
    std::vector<geom::Coord> w(unprojected.begin(), unprojected.end());
    for (geom::Coord& c : w) c.x = wrapped(c.x);
    std::size_t n = w.size();
    if (n >= 2 && w.back() == w.front()) --n;

    std::size_t k = 0;
    std::size_t p = 0;
    bool found = false;
    for (k = 0; k < n; ++k) {
        p = k == 0 ? n - 1 : k - 1;
        if (std::fabs(w[k].x - w[p].x) > 180.0) {
            found = true;
            break;
        }
    }
    if (!found || k >= ring.size() || p >= ring.size())
        return {unprojected.begin(), unprojected.end()};

    // The side of the meridian the ring leaves from.
    const double s = w[p].x > 0.0 ? 180.0 : -180.0;
    const geom::Coord from = ring[p];
    const geom::Coord to = ring[k];
    const auto along = [&](double t) {
        return frame.inverse(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
    };
    double lo = 0.0;
    double hi = 1.0;
    for (int step = 0; step < kBisectionSteps; ++step) {
        const double t = (lo + hi) / 2.0;
        const double d = wrapped(along(t).x - s);
        if (d * s < 0.0) {
            lo = t;
        } else {
            hi = t;
        }
    }
    const double crossing_lat = along((lo + hi) / 2.0).y;

    std::vector<geom::Coord> cap;
    cap.reserve(n + 5);
    cap.push_back({-s, crossing_lat});
    for (std::size_t i = 0; i < n; ++i) cap.push_back(w[(k + i) % n]);
    cap.push_back({s, crossing_lat});
    cap.push_back({s, pole_lat});
    cap.push_back({-s, pole_lat});
    cap.push_back({-s, crossing_lat});
    return cap;
}

std::vector<geom::Coord> unproject_ring(const AeqdFrame& frame, std::span<const geom::Coord> ring) {
    std::vector<geom::Coord> out;
    out.reserve(ring.size());
    for (const geom::Coord c : ring) out.push_back(frame.inverse(c.x, c.y));
    for (const double pole : {90.0, -90.0}) {
        if (pole_in_ring(frame, ring, pole)) return polar_cap_ring(frame, ring, out, pole);
    }
    for (std::size_t i = 1; i < out.size(); ++i) {
        const double previous = out[i - 1].x;
        // Already within half a turn: kept exactly, so that a closed ring
        // stays closed rather than ending a rounding away from its start.
        const double change = out[i].x - previous;
        if (-180.0 <= change && change < 180.0) continue;
        double step = std::fmod(change + 180.0, 360.0);
        if (step < 0.0) step += 360.0;
        const double lon = step - 180.0 + previous;
        if (std::isfinite(lon)) out[i].x = lon;
    }
    return out;
}

}  // namespace orvella::analysis::geodesic
