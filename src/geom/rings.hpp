#pragma once
// Polygon rings handed to mesh builders: without the repeated closing point
// and converted into the builder's own plane.
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::geom {

// Each ring in order, converted point by point by `convert`. A ring of two or
// more points whose last point equals its first (both coordinates equal; a
// NaN is never equal) loses that last point; every other ring keeps all.
template <class Convert>
std::vector<Ring> open_rings(const Polygon& rings, Convert&& convert) {
    std::vector<Ring> out;
    out.reserve(rings.size());
    for (const Ring& ring : rings) {
        std::size_t n = ring.size();
        if (n >= 2 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) --n;
        Ring converted;
        converted.reserve(n);
        for (std::size_t i = 0; i < n; ++i) converted.push_back(convert(ring[i]));
        out.push_back(std::move(converted));
    }
    return out;
}

}  // namespace orvella::geom
