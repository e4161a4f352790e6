#pragma once
// Rebuilding the parts of a line or polygon geometry with every point moved
// by one point step (a move, rotation or scaling). Points and multipoints
// take the step directly; these keep the part, ring and point structure.
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::geom::edit {

// Each line, in order, as a line of the same length of stepped points.
template <class Step>
std::vector<Line> transform_lines(const std::vector<Line>& lines, Step&& step) {
    std::vector<Line> out;
    out.reserve(lines.size());
    for (const Line& line : lines) {
        Line moved;
        moved.reserve(line.size());
        for (const Coord& c : line) moved.push_back(step(c));
        out.push_back(std::move(moved));
    }
    return out;
}

// Each polygon, in order, with each of its rings stepped as a line is.
template <class Step>
std::vector<Polygon> transform_polygons(const std::vector<Polygon>& polygons, Step&& step) {
    std::vector<Polygon> out;
    out.reserve(polygons.size());
    for (const Polygon& polygon : polygons) out.push_back(transform_lines(polygon, step));
    return out;
}

}  // namespace orvella::geom::edit
