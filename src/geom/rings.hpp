#pragma once
// Polygon rings handed to mesh builders: without the repeated closing point
// and converted into the builder's own plane; and the removal of rings a
// polygon repeats.
#include <cstddef>
#include <string_view>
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

// Removes every ring equal to an earlier ring of the list (the same
// coordinates in the same order), keeping the first of each and the order of
// those kept; answers the number removed. A ring that holds a NaN equals
// nothing and always stays. A polygon that repeats a ring is invalid
// everywhere (its rings would cross or touch along their whole length), and
// one copy draws what the copies meant while the copies, many thousands of
// them, can stall every step after reading. Rings are hashed, and only rings
// of one hash are compared, so the work is O(n log n) in the rings plus one
// pass over their coordinates.
std::size_t drop_repeated_rings(std::vector<Ring>& rings);
// Each polygon's repeated rings, then every polygon equal to an earlier one
// (after its own repeats are gone); answers the rings removed, those of a
// removed polygon included.
std::size_t drop_repeated_rings(MultiPolygon& polygons);
// What a reader's note says after a count of polygons that lost repeated rings.
inline constexpr std::string_view kRepeatedRingsNote = " polygons had repeated rings, drawn once";

}  // namespace orvella::geom
