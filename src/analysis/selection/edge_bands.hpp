#pragma once
// Segments filed by horizontal bands of the plane, so that a test of a point
// or a short segment looks only at the segments whose heights it shares. The
// answers are exact: they rest on the exact orientation of three points.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis::selection {

struct BandEdge {
    geom::Coord a;
    geom::Coord b;
};

// Where a point lies against a set of closed rings given as their edges.
enum class RingSide : std::uint8_t { Outside, Inside, Boundary };

class EdgeBands {
  public:
    EdgeBands() = default;
    // Files finite edges; the count of bands keeps the filed copies within a
    // few times the count of edges however long the edges are.
    explicit EdgeBands(const std::vector<BandEdge>& edges);

    // A point or segment with a coordinate that is not finite is outside and
    // meets nothing.
    // Even-odd over every edge: Inside when the ray from p towards +x crosses
    // an odd number of them, Boundary when p lies on one.
    RingSide locate(geom::Coord p) const;
    // Whether p lies on an edge: on its line and within its x and y ranges.
    bool on_edge(geom::Coord p) const;
    // Whether the closed segment a-b has a point in common with an edge.
    bool meets(geom::Coord a, geom::Coord b) const;

  private:
    std::uint32_t band_of(double y) const;

    double min_y_ = 0.0;
    double max_y_ = 0.0;
    double per_unit_ = 0.0;
    std::uint32_t bands_ = 0;  // 0 while nothing is filed
    // The edges of band i are filed[starts[i]] up to filed[starts[i + 1]].
    std::vector<std::size_t> starts_;
    std::vector<BandEdge> filed_;
};

}  // namespace orvella::analysis::selection
