#pragma once
// Graticule and map-grid lines sampled in longitude/latitude degrees (x the
// longitude, y the latitude) with a fixed number of segments, so that a line
// stays smooth once projected.
#include <cstdint>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::render {

// An inclusive range of step numbers; `exhausted` marks a range already used
// up, which gives no step at all.
struct StepRange {
    std::int32_t first = 0;
    std::int32_t last = 0;
    bool exhausted = false;
};

// (λ, φ0 + i × (φ1 − φ0) / 36) for each step i.
std::vector<geom::Coord> graticule_meridian(double lon, double lat0, double lat1, StepRange steps);
// (i × 5 − 180, φ) for each step i.
std::vector<geom::Coord> graticule_parallel(double lat, StepRange steps);

namespace graticule {
// The frame's lines: a meridian from one latitude to another in 36 equal
// segments (37 points), a parallel from −180 to 180 in 5° segments (73 points).
std::vector<geom::Coord> meridian(double lon, double lat0, double lat1);
std::vector<geom::Coord> parallel(double lat);
// Such lines from longitude/latitude to Web Mercator metres, in place.
void to_web_mercator(std::vector<geom::Line>& lines);
}  // namespace graticule

namespace layout {
// (x, y0 + i × (y1 − y0) / 48) for each step i.
std::vector<geom::Coord> grid_meridian(double x, double y0, double y1, StepRange steps);
// (x0 + i × (x1 − x0) / 48, y) for each step i.
std::vector<geom::Coord> grid_parallel(double y, double x0, double x1, StepRange steps);
}  // namespace layout

}  // namespace orvella::render
