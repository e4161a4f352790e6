/*
 * Turns a list of features into tallies per cell by repeating three steps: gather points into a
 * flat block, look up their cells in parallel, then add them up on the calling thread. The runs
 * record which feature each stretch of the block came from, so the last step can walk runs and
 * cells side by side. Only that step touches the shared counts, which is why it needs no lock. The
 * position in the feature list carries over between blocks and lets a multipoint continue where
 * the last block ended.
 */
#include "analysis/vector/a5_points.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/vector/a5_cells.hpp"
#include "base/cores.hpp"

namespace orvella::analysis {
namespace {
namespace a5_points {

// The cell looked up for a point the grid couldn't place: the world's id,
// which no point's cell has.
constexpr a5::CellId kNoCell = a5::kWorldCell;

// One point's cell, or none for a point the grid can't place.
std::optional<a5::CellId> point_cell(geom::Coord c, int r) {
    // Longitudes up to 360 either way are passed on, so a point given as 190 degrees is still
    // looked up.
    if (std::isinf(c.x) || std::isinf(c.y) || std::abs(c.y) > 90.0 || std::abs(c.x) > 360.0) {
        return std::nullopt;
    }
    return a5::cell_of(c.x, c.y, r);
}

// The span looks into the feature's own geometry and holds no copy, so the feature must outlive
// it. Other geometry types give an empty span.
std::span<const geom::Coord> points_of(const data::Feature& feature) {
    if (!feature.geometry) return {};
    const geom::Geometry& g = *feature.geometry;
    if (const auto* point = std::get_if<geom::Point>(&g.value)) return {&point->c, 1};
    if (const auto* many = std::get_if<geom::MultiPoint>(&g.value)) return many->points;
    return {};
}

// The points of one feature that fall in a block.
struct Run {
    std::size_t feature = 0;
    std::size_t points = 0;
};

}  // namespace a5_points
}  // namespace

base::Result<void> a5_count_points(std::span<const data::Feature* const> features,
                                   std::optional<std::size_t> field, int resolution,
                                   A5PointCounts& counts, std::size_t block_points) {
    using namespace a5_points;
    // A block of 0 would take no points and the outer loop would never end.
    const std::size_t block = std::max<std::size_t>(block_points, 1);
    std::vector<geom::Coord> coords;
    std::vector<a5::CellId> cells;
    std::vector<Run> runs;
    // The next point to take: the feature, and the point within it (a
    // multipoint may be cut between blocks).
    std::size_t next = 0;
    std::size_t within = 0;
    while (next < features.size()) {
        coords.clear();
        runs.clear();
        while (next < features.size() && coords.size() < block) {
            const std::span<const geom::Coord> points = points_of(*features[next]);
            // With a block of 4, a multipoint of 10 points is taken as 4, 4 and 2.
            const std::size_t take = std::min(points.size() - within, block - coords.size());
            if (take > 0) {
                runs.push_back({next, take});
                coords.insert(coords.end(), points.begin() + static_cast<std::ptrdiff_t>(within),
                              points.begin() + static_cast<std::ptrdiff_t>(within + take));
            }
            within += take;
            // Also true at once for a feature without points, which is how such features are
            // passed over.
            if (within == points.size()) {
                ++next;
                within = 0;
            }
        }
        cells.resize(coords.size());
        for_each_index(coords.size(), base::usable_cores(), 2048, [&](std::size_t j) {
            // Each index writes its own slot, so the threads don't meet.
            cells[j] = point_cell(coords[j], resolution).value_or(kNoCell);
        });
        counts.looked_up += coords.size();

        std::size_t at = 0;
        for (const Run& run : runs) {
            const data::Feature& feature = *features[run.feature];
            std::optional<double> value;
            if (field && *field < feature.attrs.size()) value = feature.attrs[*field].as_f64();
            for (std::size_t k = 0; k < run.points; ++k) {
                const a5::CellId cell = cells[at++];
                if (cell == kNoCell) {
                    ++counts.skipped;
                    continue;
                }
                const auto [it, created] = counts.cells.try_emplace(cell);
                ++it->second.count;
                // The mark is kept per cell, so a feature whose points alternate between two
                // cells, or run on into the next block, adds its value once to each. The + 1
                // leaves 0 to mean that no value has gone in yet.
                if (value && it->second.valued_by != run.feature + 1) {
                    it->second.valued_by = run.feature + 1;
                    it->second.sum += *value;
                    ++it->second.values;
                }
                // Only a new cell can pass the limit. The cell that does so is already in the map
                // when the call fails.
                if (created && counts.cells.size() > kA5CellLimit) {
                    return base::fail("The points fall in more than " +
                                      std::to_string(kA5CellLimit) + " cells at resolution " +
                                      std::to_string(resolution) + ": use a coarser resolution");
                }
            }
        }
    }
    return {};
}

}  // namespace orvella::analysis
