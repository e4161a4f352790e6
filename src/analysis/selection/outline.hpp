#pragma once
// A drawn outline as segments for the selection of what lies inside it.
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis::selection {

struct Segment {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    bool operator==(const Segment&) const = default;
};

// One segment per pair of consecutive points, its end that comes first by x
// and then y (in the total order of floats: -0 before +0, every NaN placed)
// first; equal ends keep their order.
std::vector<Segment> outline_segments(std::span<const geom::Coord> ring);

}  // namespace orvella::analysis::selection
