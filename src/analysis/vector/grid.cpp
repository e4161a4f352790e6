#include "analysis/vector/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/raster/idw.hpp"

namespace orvella::analysis {
namespace {

// Kriging solves a system over each cell's neighbours; inverse distance
// weighting only visits every sample, so it affords more work and more cells.
constexpr double kKrigingWork = 40'000'000.0;
constexpr double kKrigingCellsAcross = 250.0;
constexpr double kIdwWork = static_cast<double>(kIdwMostWork);
constexpr double kIdwCellsAcross = 300.0;
constexpr double kSmallestCell = 0.00001;
constexpr double kGrowth = 1.1;
constexpr int kMostGrowths = 200;

double side(double min, double max) {
    if (min > max) return 0.0;
    const double length = max - min;
    return std::isfinite(length) ? length : 0.0;
}

// The samples each cell looks at plus the m^3 / 3 of solving for m neighbours.
double work_per_cell(std::size_t samples, std::size_t neighbours) {
    std::uint64_t m = 0;
    if (neighbours == 0) {
        m = std::min<std::uint64_t>(samples, 12);
    } else if (neighbours == 1) {
        m = 2;
    } else {
        m = std::min<std::uint64_t>(std::max<std::uint64_t>(samples, 2), neighbours);
    }
    // In floating point: m^3 of a large neighbour count must not wrap around
    // and make the work look small.
    const double cube = static_cast<double>(m) * static_cast<double>(m) * static_cast<double>(m);
    return static_cast<double>(samples) + std::floor(cube / 3.0);
}

double cells_along(double length, double size) {
    return std::max(std::ceil(length / size), 1.0);
}

// Starts at the larger side / `across` (at least the smallest cell) and grows
// by a tenth while the cells times `work` per cell exceed `budget`.
double stepped_cell_size(const geom::Extent& extent, double across, double work, double budget) {
    const double width = side(extent.min_x, extent.max_x);
    const double height = side(extent.min_y, extent.max_y);
    double size = std::max(std::max(width, height) / across, kSmallestCell);
    for (int i = 0; i < kMostGrowths; ++i) {
        if (cells_along(width, size) * cells_along(height, size) * work <= budget) break;
        size *= kGrowth;
    }
    return size;
}

}  // namespace

double default_pixel_size(const geom::Extent& extent, std::size_t samples, std::size_t neighbours) {
    return stepped_cell_size(extent, kKrigingCellsAcross, work_per_cell(samples, neighbours),
                             kKrigingWork);
}

double idw_cell_size(const geom::Extent& extent, std::size_t samples) {
    return stepped_cell_size(extent, kIdwCellsAcross, static_cast<double>(samples), kIdwWork);
}

}  // namespace orvella::analysis
