#include "render/view/graticule.hpp"

#include "render/view/pitched.hpp"

namespace orvella::render {

namespace {

// One point per step, each computed on its own from the step number so that
// the last step lands exactly on the far end.
template <typename PointAt>
std::vector<geom::Coord> sample_steps(StepRange steps, PointAt point_at) {
    std::vector<geom::Coord> out;
    if (steps.exhausted || steps.last < steps.first) return out;
    // 64-bit steps: a range ending at the largest 32-bit value must still end.
    const std::int64_t first = steps.first;
    const std::int64_t last = steps.last;
    out.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t i = first; i <= last; ++i) out.push_back(point_at(static_cast<double>(i)));
    return out;
}

// start + i × (end − start) / segments, in that order of operations.
double along(double i, double start, double end, double segments) {
    return i * (end - start) / segments + start;
}

}  // namespace

std::vector<geom::Coord> graticule_meridian(double lon, double lat0, double lat1, StepRange steps) {
    return sample_steps(steps, [&](double i) {
        return geom::Coord{lon, along(i, lat0, lat1, 36.0)};
    });
}

std::vector<geom::Coord> graticule_parallel(double lat, StepRange steps) {
    return sample_steps(steps, [&](double i) { return geom::Coord{i * 5.0 - 180.0, lat}; });
}

namespace graticule {

std::vector<geom::Coord> meridian(double lon, double lat0, double lat1) {
    return graticule_meridian(lon, lat0, lat1, StepRange{0, 36});
}

std::vector<geom::Coord> parallel(double lat) {
    return graticule_parallel(lat, StepRange{0, 72});
}

void to_web_mercator(std::vector<geom::Line>& lines) {
    mercator::lines_from_lon_lat(lines);
}

}  // namespace graticule

namespace layout {

std::vector<geom::Coord> grid_meridian(double x, double y0, double y1, StepRange steps) {
    return sample_steps(steps, [&](double i) { return geom::Coord{x, along(i, y0, y1, 48.0)}; });
}

std::vector<geom::Coord> grid_parallel(double y, double x0, double x1, StepRange steps) {
    return sample_steps(steps, [&](double i) { return geom::Coord{along(i, x0, x1, 48.0), y}; });
}

}  // namespace layout

}  // namespace orvella::render
