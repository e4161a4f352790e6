/*
 * Answers point and segment queries against a fixed set of edges by walking only the height bands
 * the query touches. The constructor drops non-finite edges and orders each band by falling right
 * end; all three queries depend on that order to stop early. Cheap range tests come first, and
 * orientation is worked out only for edges they cannot settle.
 */
#include "analysis/selection/edge_bands.hpp"

#include <algorithm>
#include <cstddef>

#include "analysis/selection/orientation.hpp"

namespace orvella::analysis::selection {
namespace {

bool finite_edge(const BandEdge& e) {
    return geom::is_finite(e.a) && geom::is_finite(e.b);
}

double low_y(const BandEdge& e) {
    return std::min(e.a.y, e.b.y);
}
double high_y(const BandEdge& e) {
    return std::max(e.a.y, e.b.y);
}
double high_x(const BandEdge& e) {
    return std::max(e.a.x, e.b.x);
}

}  // namespace

EdgeBands::EdgeBands(const std::vector<BandEdge>& edges) {
    std::vector<BandEdge> kept;
    kept.reserve(edges.size());
    for (const BandEdge& e : edges) {
        if (finite_edge(e)) kept.push_back(e);
    }
    // Rightmost first in each band: a walk stops at the first edge wholly to
    // the left of what it tests.
    bands_ = HeightBands<BandEdge>(kept, low_y, high_y, [](const BandEdge& l, const BandEdge& r) {
        return high_x(l) > high_x(r);
    });
}

RingSide EdgeBands::locate(geom::Coord p) const {
    if (bands_.empty() || !geom::is_finite(p) || !(p.y >= bands_.min_y() && p.y <= bands_.max_y()))
        return RingSide::Outside;
    bool odd = false;
    for (const BandEdge& e : bands_.band(bands_.band_of(p.y))) {
        if (p.x > high_x(e)) break;
        if (p.y < low_y(e) || p.y > high_y(e)) continue;
        // An end level with p counts as below it, so a vertex at p's height is not counted twice
        // where the ring passes through it, and a horizontal edge never straddles.
        const bool straddles = (e.a.y > p.y) != (e.b.y > p.y);
        // The whole edge is to the right of p, so the ray crosses it exactly when it straddles.
        if (p.x < std::min(e.a.x, e.b.x)) {
            odd ^= straddles;
            continue;
        }
        // Here p is within the edge's x and y ranges, so being on its line means being on the edge
        // itself.
        const int side = orientation(e.a, e.b, p);
        if (side == 0) return RingSide::Boundary;
        // The ray crosses an upward edge that has p on its left, a downward
        // one that has p on its right.
        if (straddles && (side > 0) == (e.b.y > e.a.y)) odd = !odd;
    }
    return odd ? RingSide::Inside : RingSide::Outside;
}

bool EdgeBands::on_edge(geom::Coord p) const {
    if (bands_.empty() || !geom::is_finite(p) || !(p.y >= bands_.min_y() && p.y <= bands_.max_y()))
        return false;
    for (const BandEdge& e : bands_.band(bands_.band_of(p.y))) {
        if (p.x > high_x(e)) break;
        if (p.y < low_y(e) || p.y > high_y(e) || p.x < std::min(e.a.x, e.b.x)) continue;
        if (orientation(e.a, e.b, p) == 0) return true;
    }
    return false;
}

bool EdgeBands::meets(geom::Coord a, geom::Coord b) const {
    const double lo = std::min(a.y, b.y);
    const double hi = std::max(a.y, b.y);
    if (bands_.empty() || !geom::is_finite(a) || !geom::is_finite(b) ||
        !(lo <= bands_.max_y() && hi >= bands_.min_y()))
        return false;
    const double left = std::min(a.x, b.x);
    const double right = std::max(a.x, b.x);
    // An edge filed in several bands may be tested more than once, which cannot change a yes-or-no
    // answer.
    for (std::uint32_t band = bands_.band_of(lo), last = bands_.band_of(hi); band <= last; ++band) {
        for (const BandEdge& e : bands_.band(band)) {
            if (left > high_x(e)) break;
            if (hi < low_y(e) || lo > high_y(e) || right < std::min(e.a.x, e.b.x)) continue;
            if (segments_meet(a, b, e.a, e.b)) return true;
        }
    }
    return false;
}

}  // namespace orvella::analysis::selection
