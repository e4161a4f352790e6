// The A5 tools' steps that ask the grid: cell areas, a cell's record values
// and outline, and the size estimate of an area.
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/vector/a5_cells.hpp"

namespace orvella::analysis {

double a5_cell_area_m2(int resolution) {
    return kA5EarthArea / static_cast<double>(a5::cell_count(resolution));
}

double a5_cell_area_km2(int resolution) {
    return a5_cell_area_m2(resolution) / 1e6;
}

std::vector<data::Value> a5_cell_values(a5::CellId id, int resolution) {
    return {data::Value::text(a5::to_hex(id)), data::Value::integer(resolution),
            data::Value::real(a5_cell_area_km2(resolution))};
}

// None either when the grid gives no outline for the id or when the antimeridian cut leaves no
// piece.
std::optional<geom::MultiPolygon> a5_cell_polygon(a5::CellId id) {
    const std::optional<geom::Ring> ring = a5_cell_ring(id);
    if (!ring) return std::nullopt;
    return a5_ring_polygon(*ring);
}

namespace {
namespace a5_estimate_steps {

// The sphere's radius for the estimate: the double just below 6371007.2.
constexpr double kEstimateRadius = 6371007.199999999;

struct RingMeasure {
    double perimeter = 0.0;
    double area = 0.0;
};

// Sums over the edges, the one from last point to first included, so open and closed rings measure
// alike: a repeated first point only adds an edge of length 0. An empty ring gives 0 for both.
RingMeasure measure_ring(const geom::Ring& ring) {
    constexpr double kRad = std::numbers::pi / 180.0;
    RingMeasure out;
    double area_sum = 0.0;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
        const geom::Coord a = ring[i];
        const geom::Coord b = ring[(i + 1) % n];
        const double phi1 = a.y * kRad;
        const double phi2 = b.y * kRad;
        double dlambda = (b.x - a.x) * kRad;
        // Takes the short way round: an edge from 179 to -179 differs by -358 degrees and becomes
        // +2.
        if (dlambda > std::numbers::pi) {
            dlambda -= 2.0 * std::numbers::pi;
        } else if (dlambda < -std::numbers::pi) {
            dlambda += 2.0 * std::numbers::pi;
        }
        const double s_phi = std::sin((phi2 - phi1) / 2.0);
        const double s_lambda = std::sin(dlambda / 2.0);
        double h = s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda;
        // Rounding could push h past 1, where asin gives NaN. fmax also turns a NaN h into 0, so a
        // NaN coordinate shows in the area sum, not in the perimeter.
        h = std::fmin(std::fmax(h, 0.0), 1.0);
        out.perimeter += 2.0 * std::asin(std::sqrt(h)) * kEstimateRadius;
        // For the box 0 to 90 by 0 to 90 degrees the edges give pi, 0, -2 pi and 0; half the sum's
        // size is pi / 2, an eighth of the sphere.
        area_sum += dlambda * (2.0 + std::sin(phi1) + std::sin(phi2));
    }
    out.area = std::abs(0.5 * area_sum) * kEstimateRadius * kEstimateRadius;
    return out;
}

}  // namespace a5_estimate_steps
}  // namespace

double a5_estimate(const std::vector<geom::Polygon>& polygons, int resolution) {
    const double cell_area = a5_cell_area_m2(resolution);
    const double side = std::sqrt(cell_area);
    double total = 0.0;
    for (const geom::Polygon& polygon : polygons) {
        double perimeter = 0.0;
        double area = 0.0;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const a5_estimate_steps::RingMeasure m = a5_estimate_steps::measure_ring(polygon[i]);
            perimeter += m.perimeter;
            area += i == 0 ? m.area : -m.area;
        }
        if (!std::isfinite(perimeter) || !std::isfinite(area)) {
            total = std::numeric_limits<double>::infinity();
            continue;
        }
        // A perimeter of 40 cell sides round an area of 100 cells counts as 140. The floor of 0
        // stops holes larger than their outer ring from lowering the other polygons' share.
        total += perimeter / side + std::fmax(area, 0.0) / cell_area;
    }
    return total;
}

}  // namespace orvella::analysis
